#pragma once

#include <memory>

#include "gateway/record.hpp"
#include "store/database.hpp"
#include "store/history.hpp"

namespace cli {

// The sink torpedo-cli runs its actions with: each one goes to the history
// (store::History on the default database) as the window's do. The history
// never stands in an action's way: the first time the store cannot be opened
// or written, one line says so on standard error, and the rest of the run
// goes on without it.
class HistoryLog final : public gateway::RecordSink {
public:
    // Opens the default database at the first action.
    HistoryLog() = default;
    // Writes to a history already open; it outlives this sink.
    explicit HistoryLog(store::History& history) : history_(&history) {}
    HistoryLog(const HistoryLog&) = delete;
    HistoryLog& operator=(const HistoryLog&) = delete;
    ~HistoryLog() override;

    // Never throw.
    void Started(gateway::ActionRecord& record) override;
    void Finished(const gateway::ActionRecord& record) override;

    bool Off() const { return off_; }

private:
    store::History* Open();
    void TurnOff(const char* why);

    std::unique_ptr<store::Database> database_;
    std::unique_ptr<store::History> own_;
    store::History* history_ = nullptr;
    bool off_ = false;
};

}  // namespace cli
