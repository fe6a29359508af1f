#include "support/notification_listener.hpp"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QThread>

namespace testsupport {
namespace {

constexpr auto kName = "org.freedesktop.Notifications";
constexpr auto kPath = "/org/freedesktop/Notifications";

}  // namespace

NotificationListener::NotificationListener()
    : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notification-listener"))) {
    listening_ = connection_.isConnected() && connection_.registerVirtualObject(QString::fromLatin1(kPath), this) &&
                 connection_.registerService(QString::fromLatin1(kName));
}

NotificationListener::~NotificationListener() {
    connection_.unregisterService(QString::fromLatin1(kName));
    connection_.unregisterObject(QString::fromLatin1(kPath));
    QDBusConnection::disconnectFromBus(QStringLiteral("notification-listener"));
}

std::vector<NotificationListener::Call> NotificationListener::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

bool NotificationListener::WaitFor(std::size_t count) const {
    const QDeadlineTimer deadline(10000);
    while (Calls().size() < count && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    return Calls().size() >= count;
}

QString NotificationListener::introspect(const QString&) const { return {}; }

bool NotificationListener::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    const QList<QVariant> args = message.arguments();
    if (message.interface() != QLatin1String(kName) || message.member() != QLatin1String("Notify") ||
        args.size() != 8) {
        connection.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("not a Notify call")));
        return true;
    }
    std::size_t id = 0;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back({args.at(0).toString(), args.at(3).toString(), args.at(4).toString()});
        id = calls_.size();
    }
    connection.send(message.createReply(QVariant::fromValue(static_cast<uint>(id))));
    return true;
}

}  // namespace testsupport
