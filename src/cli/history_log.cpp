#include "cli/history_log.hpp"

#include <exception>
#include <string>

#include "cli/output.hpp"

namespace cli {

// The history goes before the database it reads.
HistoryLog::~HistoryLog() { own_.reset(); }

store::History* HistoryLog::Open() {
    if (history_ == nullptr && !off_) {
        database_ = std::make_unique<store::Database>();
        own_ = std::make_unique<store::History>(*database_);
        history_ = own_.get();
    }
    return history_;
}

// store::Error is what the store throws; anything else it might let out
// (say, no memory for a row) must not stop a sending either.
void HistoryLog::Started(gateway::ActionRecord& record) {
    try {
        if (store::History* history = Open()) {
            history->Started(record);
        }
    } catch (const std::exception& e) {
        TurnOff(e.what());
    }
}

void HistoryLog::Finished(const gateway::ActionRecord& record) {
    // Off: the store failed this run once already and said so.
    if (off_ || history_ == nullptr) {
        return;
    }
    try {
        history_->Finished(record);
    } catch (const std::exception& e) {
        TurnOff(e.what());
    }
}

void HistoryLog::TurnOff(const char* why) {
    off_ = true;
    history_ = nullptr;
    Complain(std::string("the history is off for this run: ") + why);
}

}  // namespace cli
