#include "store/history_sink.hpp"

#include <exception>
#include <utility>

#include "store/database.hpp"
#include "store/history.hpp"

namespace store {

HistorySink::HistorySink(std::optional<std::filesystem::path> file, OffHandler off)
    : file_(std::move(file)), offHandler_(std::move(off)) {}

HistorySink::HistorySink(History& history, OffHandler off) : offHandler_(std::move(off)), history_(&history) {}

// The history goes before the database it reads.
HistorySink::~HistorySink() { own_.reset(); }

template <class Work>
void HistorySink::Record(Work&& work) {
    if (off_.load()) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (off_.load()) {
        return;
    }
    std::filesystem::path file = file_.value_or("torpedo.sqlite");
    std::optional<Error> why;
    try {
        if (history_ == nullptr) {
            if (!file_) {
                file = DefaultLocation();
            }
            db_ = std::make_unique<Database>(file);
            own_ = std::make_unique<History>(*db_);
            history_ = own_.get();
        }
        work(*history_);
        return;
    } catch (const Error& e) {
        why.emplace(e.kind(), e.file().empty() ? file : e.file(), e.what());
    } catch (const std::exception& e) {
        // Out of memory and the like: still never in the way of the sending.
        why.emplace(Error::Kind::Other, db_ ? db_->Path() : file, e.what());
    }
    history_ = nullptr;
    own_.reset();
    db_.reset();
    // Told before Off() says so, so whoever sees it off finds its words.
    if (offHandler_) {
        try {
            offHandler_(*why);
        } catch (...) {
        }
    }
    off_ = true;
}

void HistorySink::Started(gateway::ActionRecord& record) {
    Record([&](History& history) { history.Started(record); });
}

void HistorySink::Finished(const gateway::ActionRecord& record) {
    Record([&](History& history) { history.Finished(record); });
}

}  // namespace store
