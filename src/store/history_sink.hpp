#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "gateway/record.hpp"
#include "store/error.hpp"

namespace store {

class Database;
class History;

// Keeps each action in the history as it runs: the RecordSink of
// torpedo-cli and of the windows' runners. Best effort: the history never
// stands in the way of a sending. The first time the file cannot be opened
// or written (damaged, read-only, full disk, a newer torpedo's), the sink
// turns off for the rest of the run, tells its owner once, and records
// nothing more; the file is left as it is. Safe to share between threads
// (one connection behind a mutex).
class HistorySink : public gateway::RecordSink {
public:
    // Told once, on the thread of the action that failed, as the sink
    // turns off (before Off() says so; it must not call the sink): why,
    // with the file it is about. Each program words its own "the history
    // is off" from it.
    using OffHandler = std::function<void(const Error& why)>;

    // Opens `file` (a store's location: a file or a shared database's URL)
    // at the first action; nothing for DefaultLocation() as it stands then.
    explicit HistorySink(std::optional<std::filesystem::path> file = std::nullopt, OffHandler off = {});
    // Writes to a history already open; it outlives the sink.
    explicit HistorySink(History& history, OffHandler off = {});
    ~HistorySink() override;
    HistorySink(const HistorySink&) = delete;
    HistorySink& operator=(const HistorySink&) = delete;

    // The file given, or nothing for the default one.
    const std::optional<std::filesystem::path>& File() const { return file_; }
    // True once the sink has given up for this run.
    bool Off() const { return off_.load(); }

    // Never throw: a failure turns the sink off.
    void Started(gateway::ActionRecord& record) override;
    void Finished(const gateway::ActionRecord& record) override;

private:
    template <class Work>
    void Record(Work&& work);

    const std::optional<std::filesystem::path> file_;
    const OffHandler offHandler_;
    std::atomic<bool> off_{false};
    std::mutex mutex_;  // guards the connection and its use
    std::unique_ptr<Database> db_;
    std::unique_ptr<History> own_;
    History* history_ = nullptr;
};

}  // namespace store
