#pragma once

#include <QObject>
#include <QString>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "gateway/record.hpp"
#include "store/history_sink.hpp"

namespace app {

// Keeps each action in the history as it runs: the RecordSink of the
// windows' action runners and order queues, on their worker threads
// (several runners may share it). A store::HistorySink, best effort as the
// CLI's: the file is opened at the first action, on that action's thread;
// when it cannot be opened or written, the recorder emits Unavailable once,
// queued to its own thread, and from then on records nothing in this run.
class HistoryRecorder : public QObject, public gateway::RecordSink {
    Q_OBJECT

public:
    // `file` empty: store::DefaultPath(), as it stands at the first action.
    explicit HistoryRecorder(std::optional<std::filesystem::path> file = std::nullopt, QObject* parent = nullptr);
    ~HistoryRecorder() override;

    // One to share with runners: their worker threads may hold the last
    // reference, so the recorder is deleted on its own thread (later, by its
    // event loop, when another thread lets it go).
    static std::shared_ptr<HistoryRecorder> Create(std::optional<std::filesystem::path> file = std::nullopt);

    // The file given, or nothing for the default one.
    const std::optional<std::filesystem::path>& File() const { return sink_.File(); }
    // True once the recorder has given up for this run.
    bool Off() const { return sink_.Off(); }
    // What Unavailable said, for a window opened after it; empty while on.
    QString OffText() const;

    // Never throw: a store error turns the recorder off.
    void Started(gateway::ActionRecord& record) override;
    void Finished(const gateway::ActionRecord& record) override;

signals:
    // Once, on the recorder's thread: a Portuguese sentence that names the
    // file and says the history is off for this run.
    void Unavailable(const QString& text);

private:
    void TurnedOff(const store::Error& why);

    mutable std::mutex mutex_;  // guards offText_
    QString offText_;
    store::HistorySink sink_;  // last: its connection goes first
};

}  // namespace app
