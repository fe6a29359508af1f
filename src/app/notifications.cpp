#include "app/notifications.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>

namespace app {
namespace {

constexpr auto kService = "org.freedesktop.Notifications";

QString Count(std::size_t n, const char* one, const char* many) {
    return QString::number(n) + QLatin1Char(' ') + QString::fromUtf8(n == 1 ? one : many);
}

// "clientes.csv · lote 12", the file without its folder; a batch the
// journal had not numbered yet: its file alone.
QString Which(std::int64_t batchId, const QString& file) {
    const QString fileName = QFileInfo(file).fileName();
    if (batchId == 0) {
        return fileName;
    }
    const QString lote = QStringLiteral("lote ") + QString::number(batchId);
    return fileName.isEmpty() ? lote : fileName + QStringLiteral(" · ") + lote;
}

// "398 enviados · 2 recusados · 1 com falha · 1 incerto": the sent ones
// always, the others when there are any.
QString Rows(const BatchEnd& end) {
    QStringList parts = {Count(end.enviado, "enviado", "enviados")};
    if (end.recusado > 0) {
        parts << Count(end.recusado, "recusado", "recusados");
    }
    if (end.falhou > 0) {
        parts << Count(end.falhou, "com falha", "com falha");
    }
    if (end.incerto > 0) {
        parts << Count(end.incerto, "incerto", "incertos");
    }
    return parts.join(QStringLiteral(" · "));
}

bool ServiceAvailable(const QDBusConnection& bus) {
    const QDBusConnectionInterface* daemon = bus.interface();
    if (daemon == nullptr) {
        return false;
    }
    const QDBusReply<bool> running = daemon->isServiceRegistered(QString::fromLatin1(kService));
    if (running.isValid() && running.value()) {
        return true;
    }
    const QDBusReply<QStringList> startable = daemon->activatableServiceNames();
    return startable.isValid() && startable.value().contains(QString::fromLatin1(kService));
}

}  // namespace

BatchEnd BatchEndOf(const batch::RunSummary& summary) {
    const store::BatchCounts& n = summary.counts;
    const auto count = [](std::int64_t c) { return static_cast<std::size_t>(c < 0 ? 0 : c); };
    return {summary.batch.id, QString::fromStdString(summary.batch.fileName),
            count(n.enviado), count(n.recusado),
            count(n.falhou),  count(n.incerto)};
}

Notice BatchFinishedNotice(const BatchEnd& end) {
    return {QStringLiteral("Lote concluído: ") + Rows(end), Which(end.batchId, end.fileName)};
}

Notice BatchStoppedNotice(const BatchEnd& end, const QString& error) {
    QString body = Which(end.batchId, end.fileName);
    if (!error.isEmpty()) {
        body += (body.isEmpty() ? QString() : QStringLiteral("\n")) + error;
    }
    return {QStringLiteral("Lote interrompido por um erro: ") + Rows(end), body};
}

Notice ScheduledSentNotice(std::int64_t batchId, const QString& fileName, std::size_t messages) {
    return {QStringLiteral("Agendados do lote enviados: ") + Count(messages, "mensagem", "mensagens"),
            Which(batchId, fileName) + QStringLiteral(": todas as mensagens agendadas saíram.")};
}

bool ShowDesktopNotice(const Notice& notice) {
    // With no bus at all the pending call of an async call is finished
    // already and no watcher would ever hear of it: ask first.
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !ServiceAvailable(bus)) {
        return false;
    }
    QDBusMessage notify =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QStringLiteral("/org/freedesktop/Notifications"),
                                       QString::fromLatin1(kService), QStringLiteral("Notify"));
    notify << QStringLiteral("torpedo") << 0u << QString() << notice.summary << notice.body << QStringList()
           << QVariantMap() << -1;
    // Never waits: the id it answers with is not needed.
    bus.asyncCall(notify);
    return true;
}

}  // namespace app
