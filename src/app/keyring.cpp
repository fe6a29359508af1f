#include "app/keyring.hpp"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMap>
#include <QThread>
#include <QTimer>
#include <memory>
#include <optional>
#include <utility>

namespace app {

namespace {

KeyringResult Unavailable(KeyringError error, QString detail) {
    KeyringResult result;
    result.status = KeyringResult::Status::Unavailable;
    result.error = error;
    result.detail = std::move(detail);
    return result;
}

KeyringResult WithStatus(KeyringResult::Status status) {
    KeyringResult result;
    result.status = status;
    return result;
}

// A job needs the application's event loop to run in.
std::optional<KeyringResult> CannotRunHere() {
    const QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return Unavailable(KeyringError::Other, QStringLiteral("no QCoreApplication"));
    }
    if (QThread::currentThread() != application->thread()) {
        return Unavailable(KeyringError::Other, QStringLiteral("called off the application's thread"));
    }
    return std::nullopt;
}

// Starts the job and waits for its end or the time-out. Gives the job back
// when it ended. Otherwise the backend still holds a pointer to it and may
// answer later, so it is left to delete itself when that happens.
std::unique_ptr<QKeychain::Job> RunJob(std::unique_ptr<QKeychain::Job> job, std::chrono::milliseconds timeout) {
    job->setAutoDelete(false);
    job->setInsecureFallback(false);  // never the plain-text store

    QEventLoop loop;
    bool finished = false;
    QObject::connect(job.get(), &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);  // a coarse one may end the wait 5% early
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeout);
    job->start();
    // The window stays painted; clicks wait until the keyring answers.
    loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (!finished) {
        QObject::disconnect(job.get(), nullptr, &loop, nullptr);
        job.release()->setAutoDelete(true);
    }
    return job;
}

KeyringResult TimedOut(std::chrono::milliseconds timeout) {
    return Unavailable(KeyringError::TimedOut,
                       QStringLiteral("no answer within %1 ms").arg(static_cast<qint64>(timeout.count())));
}

// libsecret reads a locked keyring it could not unlock (no prompt could be
// shown, or the user dismissed it) as holding nothing. The Secret Service
// lists locked matches apart, so a "not found" is checked there. The bus has
// just answered, and the call is bounded by what is left of the time-out.
bool StoredButLocked(const QString& service, const QString& user, std::chrono::milliseconds left) {
    using Attributes = QMap<QString, QString>;
    static const bool registered = (qDBusRegisterMetaType<Attributes>(), true);
    Q_UNUSED(registered);
    QDBusMessage search = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    // The attributes QtKeychain stores the password under.
    search << QVariant::fromValue(Attributes{{QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain")},
                                             {QStringLiteral("server"), service},
                                             {QStringLiteral("user"), user}});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(search, QDBus::Block, static_cast<int>(left.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
        return false;
    }
    return !qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1)).isEmpty();
}

KeyringResult Failure(const QKeychain::Job& job) {
    return Unavailable(detail::ClassifyKeyringFailure(job.error(), job.errorString()), job.errorString());
}

}  // namespace

std::string_view to_string(KeyringError error) {
    switch (error) {
        case KeyringError::NoSession:
            return "no D-Bus session";
        case KeyringError::NoService:
            return "no Secret Service";
        case KeyringError::Locked:
            return "keyring locked or access denied";
        case KeyringError::TimedOut:
            return "keyring did not answer in time";
        case KeyringError::Other:
            break;
    }
    return "keyring error";
}

namespace detail {

KeyringError ClassifyKeyringFailure(int qkeychainError, const QString& message) {
    switch (qkeychainError) {
        case QKeychain::AccessDenied:  // libsecret's "is locked" comes as this
        case QKeychain::AccessDeniedByUser:
            return KeyringError::Locked;
        case QKeychain::NoBackendAvailable:
            return KeyringError::NoService;
        default:
            break;
    }
    // Most libsecret failures come as OtherError with a message from GLib or
    // the bus. D-Bus error names and dbus-daemon's words are never
    // translated; GLib's are matched in English (in another language they
    // stay Other, the detail still telling).
    struct Pattern {
        QLatin1StringView text;
        KeyringError error;
    };
    static constexpr Pattern kPatterns[] = {
        {QLatin1StringView("org.freedesktop.DBus.Error.ServiceUnknown"), KeyringError::NoService},
        {QLatin1StringView("org.freedesktop.DBus.Error.NameHasNoOwner"), KeyringError::NoService},
        {QLatin1StringView("was not provided by any .service files"), KeyringError::NoService},  // dbus-daemon's
        {QLatin1StringView("org.freedesktop.Secret.Error.IsLocked"), KeyringError::Locked},
        {QLatin1StringView("Could not connect"), KeyringError::NoSession},
        {QLatin1StringView("autolaunch"), KeyringError::NoSession},
        {QLatin1StringView("Cannot spawn a message bus"), KeyringError::NoSession},
        {QLatin1StringView("D-Bus is not running"), KeyringError::NoSession},  // the KWallet backend's
    };
    for (const Pattern& pattern : kPatterns) {
        if (message.contains(pattern.text, Qt::CaseInsensitive)) {
            return pattern.error;
        }
    }
    return KeyringError::Other;
}

}  // namespace detail

Keyring::Keyring(std::chrono::milliseconds timeout, QString service)
    : timeout_(timeout), service_(std::move(service)) {}

KeyringResult Keyring::Read(const QString& user) const {
    if (auto refusal = CannotRunHere()) {
        return *refusal;
    }
    QElapsedTimer clock;
    clock.start();
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(service_);
    job->setKey(user);
    const std::unique_ptr<QKeychain::Job> ended = RunJob(std::move(job), timeout_);
    if (!ended) {
        return TimedOut(timeout_);
    }
    if (ended->error() == QKeychain::EntryNotFound) {
        const std::chrono::milliseconds left = timeout_ - std::chrono::milliseconds(clock.elapsed());
        if (left.count() > 0 && StoredButLocked(service_, user, left)) {
            return Unavailable(KeyringError::Locked, QStringLiteral("the password is in a locked keyring"));
        }
        return WithStatus(KeyringResult::Status::NotFound);
    }
    if (ended->error() != QKeychain::NoError) {
        return Failure(*ended);
    }
    KeyringResult result = WithStatus(KeyringResult::Status::Found);
    result.password = static_cast<const QKeychain::ReadPasswordJob&>(*ended).textData();
    return result;
}

KeyringResult Keyring::Write(const QString& user, const QString& password) const {
    if (auto refusal = CannotRunHere()) {
        return *refusal;
    }
    auto job = std::make_unique<QKeychain::WritePasswordJob>(service_);
    job->setKey(user);
    job->setTextData(password);
    const std::unique_ptr<QKeychain::Job> ended = RunJob(std::move(job), timeout_);
    if (!ended) {
        return TimedOut(timeout_);
    }
    if (ended->error() != QKeychain::NoError) {
        return Failure(*ended);
    }
    return WithStatus(KeyringResult::Status::Done);
}

KeyringResult Keyring::Delete(const QString& user) const {
    if (auto refusal = CannotRunHere()) {
        return *refusal;
    }
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(service_);
    job->setKey(user);
    const std::unique_ptr<QKeychain::Job> ended = RunJob(std::move(job), timeout_);
    if (!ended) {
        return TimedOut(timeout_);
    }
    // Nothing stored is as good as deleted.
    if (ended->error() != QKeychain::NoError && ended->error() != QKeychain::EntryNotFound) {
        return Failure(*ended);
    }
    return WithStatus(KeyringResult::Status::Done);
}

}  // namespace app
