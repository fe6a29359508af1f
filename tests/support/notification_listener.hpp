#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>
#include <QStringList>
#include <mutex>
#include <vector>

namespace testsupport {

// A stand-in for the desktop's notification service on the test's own
// session bus: it takes org.freedesktop.Notifications on a connection of
// its own and keeps every Notify call it gets, answering each with an id.
class NotificationListener final : public QDBusVirtualObject {
public:
    struct Call {
        QString appName;
        QString summary;
        QString body;
    };

    NotificationListener();
    ~NotificationListener() override;
    NotificationListener(const NotificationListener&) = delete;
    NotificationListener& operator=(const NotificationListener&) = delete;

    // Whether it holds the service's name.
    bool Listening() const { return listening_; }
    // The calls so far. Qt may deliver them on its D-Bus thread.
    std::vector<Call> Calls() const;
    // Runs the event loop until `count` calls have come, for at most 10 s.
    bool WaitFor(std::size_t count) const;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QDBusConnection connection_;
    bool listening_ = false;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

}  // namespace testsupport
