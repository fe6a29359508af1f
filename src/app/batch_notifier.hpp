#pragma once

#include <QObject>
#include <QString>
#include <cstddef>
#include <filesystem>
#include <optional>

#include "app/batch_job.hpp"
#include "app/notifications.hpp"
#include "store/journal.hpp"

// The batch window's desktop notifications: when a send ends by itself
// or on an error, and when every scheduled message of a followed batch
// has gone out. Without a notification service, or a session bus, nothing
// is shown and nothing waits (app::ShowDesktopNotice).
namespace app {

class BatchFollowUp;

// The notice the end of a send calls for: every row gone (finished), or
// stopped on an error or for lack of credits; none when the operator
// stopped it (Parar, or closing the window). `known` is the batch the
// window knew before the send, and its counts in the journal now: what an
// error that left no summary is told with.
std::optional<Notice> SendEndNotice(const BatchOutcome& outcome, bool stoppedByOperator, const BatchEnd& known);

class BatchNotifier : public QObject {
    Q_OBJECT

public:
    explicit BatchNotifier(std::filesystem::path databasePath, QObject* parent = nullptr);

    // Says when every scheduled message of a batch `followUp` follows has gone out.
    void Watch(const BatchFollowUp& followUp);
    // A send ended: says how when SendEndNotice calls for it. `batch` is
    // the one the window knew for it, if any. True when a notice was shown.
    bool SendEnded(const BatchOutcome& outcome, bool stoppedByOperator, const std::optional<store::Batch>& batch);

signals:
    // A notice was handed to the notification service.
    void Shown(const app::Notice& notice);

private:
    bool Show(const Notice& notice);

    std::filesystem::path databasePath_;
};

}  // namespace app
Q_DECLARE_METATYPE(app::Notice)
