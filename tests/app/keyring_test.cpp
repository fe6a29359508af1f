// The keyring against real sessions. with_keyring.sh makes each one and names
// it in TORPEDO_TEST_KEYRING; a suite whose session is not the current one skips.
#include "app/keyring.hpp"

#include <gtest/gtest.h>
#include <qt6keychain/keychain.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "qt_print.hpp"
#include "support/child_process.hpp"
#include "support/dead_bus_socket.hpp"

namespace app {
// Lets a failed expectation name the status.
void PrintTo(KeyringResult::Status status, std::ostream* out) {
    // The array is indexed by the enumerator's integer value, so the names must stand in the order
    // Status declares them: value 0 prints "Done", value 3 "Unavailable". A status added or moved
    // there needs the same change here, or the index picks a wrong name or runs past the end.
    static const char* const kNames[] = {"Done", "Found", "NotFound", "Unavailable"};
    *out << kNames[static_cast<int>(status)];
}
// GoogleTest finds both PrintTo overloads by argument-dependent lookup, so they have to stay in
// namespace app, where the printed types live.
void PrintTo(KeyringError error, std::ostream* out) { *out << to_string(error); }
}  // namespace app

namespace {

using app::Keyring;
using app::KeyringError;
using app::KeyringResult;
using Status = KeyringResult::Status;
using namespace std::chrono_literals;

// Live answers come in milliseconds; the bound only has to be finite.
constexpr auto kGenerous = 30s;

// An unset variable becomes the empty string, since a std::string cannot be built from a null
// pointer. No suite lists an empty name, so without the variable each suite that asks InSession
// skips.
std::string Session() {
    const char* session = std::getenv("TORPEDO_TEST_KEYRING");
    return session != nullptr ? session : "";
}

// True when the current session is one of `sessions`.
bool InSession(std::initializer_list<const char*> sessions) {
    // Held as a std::string so that == below compares text; two const char* would compare
    // addresses.
    const std::string session = Session();
    return std::any_of(sessions.begin(), sessions.end(), [&](const char* s) { return session == s; });
}
std::string NotInSession() { return "not in the session this needs; TORPEDO_TEST_KEYRING is '" + Session() + "'"; }

// The files under `folder` whose bytes hold `needle`.
QStringList FilesHolding(const QString& folder, const QByteArray& needle) {
    QStringList holding;
    // Hidden is needed for dotfiles and for what lies under dot folders, which the iterator would
    // otherwise pass over. Links to folders are not followed, so the walk stays under `folder`.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // Each file is read whole, so a match cannot be split between two reads. A file that does
        // not open is left out of the result, just like one without the bytes.
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle)) {
            holding << file.fileName();
        }
    }
    return holding;
}

using testsupport::DeadBusSocket;

// The steps share one keyring and build on each other: "ana" goes from absent to written,
// overwritten and deleted, while "bia" is the neighbour that must survive. Both are deleted by the
// end, so a full pass leaves neither name behind.
TEST(KeyringLive, WriteReadOverwriteDelete) {
    if (!InSession({"live"})) {
        GTEST_SKIP() << NotInSession();
    }
    const Keyring keyring(kGenerous);
    const QString first = QStringLiteral("primeira-Senha-ção-7781");
    const QString second = QStringLiteral("segunda senha com espaço e ü-5523");
    const QString other = QStringLiteral("senha-da-bia-9046");

    // Needs a session where "ana" was never stored. NotFound rather than Unavailable also shows
    // that the service answered.
    EXPECT_EQ(keyring.Read(QStringLiteral("ana")).status, Status::NotFound);

    ASSERT_EQ(keyring.Write(QStringLiteral("ana"), first).status, Status::Done);
    KeyringResult read = keyring.Read(QStringLiteral("ana"));
    ASSERT_EQ(read.status, Status::Found) << qPrintable(read.detail);
    // Comparing inside EXPECT_TRUE makes a mismatch print the message alone; EXPECT_EQ would print
    // both passwords.
    EXPECT_TRUE(read.password == first) << "the first password did not come back";

    ASSERT_EQ(keyring.Write(QStringLiteral("ana"), second).status, Status::Done);
    // Written between ana's overwrite and her next read, so that read also shows that one user's
    // entry does not replace another's.
    ASSERT_EQ(keyring.Write(QStringLiteral("bia"), other).status, Status::Done);
    read = keyring.Read(QStringLiteral("ana"));
    ASSERT_EQ(read.status, Status::Found);
    EXPECT_TRUE(read.password == second) << "the overwrite did not replace the password";
    // Same user, other service name: a lookup by user alone would answer Found here.
    EXPECT_EQ(Keyring(kGenerous, QStringLiteral("another-program")).Read(QStringLiteral("ana")).status,
              Status::NotFound)
        << "the service name does not keep programs apart";

    // The Secret Service itself holds it, under the service and user names.
    const std::string tool = QStandardPaths::findExecutable(QStringLiteral("secret-tool")).toStdString();
    ASSERT_FALSE(tool.empty());
    // An independent client looks the item up by its attributes. The Keyring above was given no
    // service name, so finding the item under "torpedo" also pins the default one.
    const testsupport::ChildProcess::Result lookup =
        testsupport::ChildProcess::Run(tool, {"lookup", "server", "torpedo", "user", "ana"});
    EXPECT_EQ(lookup.status, 0) << lookup.err;
    EXPECT_TRUE(QString::fromStdString(lookup.out) == second) << "secret-tool sees another password";

    // Stored, and in no file in the clear: the keyring's own file is encrypted.
    const QString home = qEnvironmentVariable("HOME");
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // The search below walks only HOME. With the data folder elsewhere it would miss the keyring's
    // file and pass without having looked at it.
    ASSERT_TRUE(data.startsWith(home));
    // QFileInfo gives size 0 for a file that does not exist, so this one check covers both a
    // missing and an empty keyring file.
    EXPECT_GT(QFileInfo(data + QStringLiteral("/keyrings/login.keyring")).size(), 0)
        << "the keyring file is missing, so the search below proves nothing";
    // These are the two passwords stored at this point. They are searched for as UTF-8 bytes, so a
    // copy in another encoding would not match.
    for (const QString& password : {second, other}) {
        const QStringList holding = FilesHolding(home, password.toUtf8());
        EXPECT_TRUE(holding.isEmpty()) << "a password in the clear in " << qPrintable(holding.join(u' '));
    }

    ASSERT_EQ(keyring.Delete(QStringLiteral("ana")).status, Status::Done);
    EXPECT_EQ(keyring.Read(QStringLiteral("ana")).status, Status::NotFound);
    // The read above has just answered NotFound, so this delete has nothing to remove and must
    // still report Done: a caller can delete without reading first.
    EXPECT_EQ(keyring.Delete(QStringLiteral("ana")).status, Status::Done) << "deleting nothing is done too";
    read = keyring.Read(QStringLiteral("bia"));
    ASSERT_EQ(read.status, Status::Found) << "deleting one user's password took another's";
    EXPECT_TRUE(read.password == other);
    EXPECT_EQ(keyring.Delete(QStringLiteral("bia")).status, Status::Done);
}

// With its keyring locked and no display for the unlock prompt, the Secret
// Service refuses, and a read says so instead of "not found".
TEST(KeyringLive, LockedKeyringIsUnavailable) {
    // This test leaves the keyring locked and "carla" in it. Tests that need an open keyring must
    // run earlier in the same session, as WriteReadOverwriteDelete does by being defined first; a
    // shuffled order would break it.
    if (!InSession({"live"})) {
        GTEST_SKIP() << NotInSession();
    }
    const Keyring keyring(kGenerous);
    // The entry has to exist before the lock; otherwise NotFound would be a right answer to the
    // read below. Its success also shows that the keyring was open until then.
    ASSERT_EQ(keyring.Write(QStringLiteral("carla"), QStringLiteral("senha-da-carla-6120")).status, Status::Done);
    const std::string tool = QStandardPaths::findExecutable(QStringLiteral("dbus-send")).toStdString();
    ASSERT_FALSE(tool.empty());
    // --print-reply makes dbus-send wait for the service's answer, so the lock request has been
    // handled before the read starts, and an error reply shows in the exit status.
    const testsupport::ChildProcess::Result lock = testsupport::ChildProcess::Run(
        tool, {"--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
               "org.freedesktop.Secret.Service.Lock", "array:objpath:/org/freedesktop/secrets/aliases/default"});
    ASSERT_EQ(lock.status, 0) << lock.err;

    const KeyringResult read = keyring.Read(QStringLiteral("carla"));
    EXPECT_EQ(read.status, Status::Unavailable);
    EXPECT_EQ(read.error, KeyringError::Locked) << qPrintable(read.detail);
    // This would overwrite an existing entry; the lock must refuse it with the same error as the
    // read.
    const KeyringResult write = keyring.Write(QStringLiteral("carla"), QStringLiteral("outra-senha-4471"));
    EXPECT_EQ(write.status, Status::Unavailable);
    EXPECT_EQ(write.error, KeyringError::Locked) << qPrintable(write.detail);
    // Nothing stored for this one, locked or not.
    EXPECT_EQ(keyring.Read(QStringLiteral("davi")).status, Status::NotFound);
}

// No keyring to reach: every call says so, for the right reason, well
// before the time-out, and never claims to have found or stored anything.
TEST(KeyringAbsent, EveryCallUnavailable) {
    if (!InSession({"no-service", "no-bus", "no-address", "refused"})) {
        GTEST_SKIP() << NotInSession();
    }
    // The keys must match the names given to InSession above: at() throws for a session missing
    // here. Only "no-service" expects NoService; in the other three it is the session bus that
    // cannot be reached.
    const std::map<std::string, KeyringError> expected = {
        {"no-service", KeyringError::NoService},
        {"no-bus", KeyringError::NoSession},
        {"no-address", KeyringError::NoSession},
        {"refused", KeyringError::NoSession},
    };
    // Declared at test scope so that the socket, made only in the "refused" session, stays in
    // place until all three calls have returned.
    std::optional<DeadBusSocket> refusing;
    if (Session() == "refused") {
        refusing.emplace(qEnvironmentVariable("TORPEDO_TEST_BUS_SOCKET").toStdString(), false);
    }
    const Keyring keyring(kGenerous);
    // A braced list is evaluated from left to right, so the calls run in this order and results[i]
    // belongs to names[i] below.
    const KeyringResult results[] = {
        keyring.Read(QStringLiteral("ana")),
        keyring.Write(QStringLiteral("ana"), QStringLiteral("nunca-guardada-3310")),
        keyring.Delete(QStringLiteral("ana")),
    };
    const char* const names[] = {"read", "write", "delete"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(results[i].status, Status::Unavailable) << names[i];
        EXPECT_EQ(results[i].error, expected.at(Session())) << names[i] << ": " << qPrintable(results[i].detail);
        EXPECT_FALSE(results[i].detail.isEmpty()) << names[i];
        // A failed call must not carry a password either, even if a caller forgets to look at the
        // status.
        EXPECT_TRUE(results[i].password.isEmpty()) << names[i];
    }
}

// A bus that takes the connection and never answers: only the time-out
// ends the wait, and the next call, queued behind the stuck one, ends too.
TEST(KeyringSilent, TimeOutEndsTheWait) {
    if (!InSession({"silent"})) {
        GTEST_SKIP() << NotInSession();
    }
    const DeadBusSocket silent(qEnvironmentVariable("TORPEDO_TEST_BUS_SOCKET").toStdString(), true);
    // Short because the test sits the wait out in full; kGenerous would hold it for 30 seconds.
    const Keyring keyring(300ms);
    QElapsedTimer clock;
    clock.start();
    const KeyringResult read = keyring.Read(QStringLiteral("ana"));
    // Only the lower bound is checked, so a slow machine cannot fail it, while an error returned
    // early would. The clock starts before the call and so covers the whole wait.
    EXPECT_GE(clock.elapsed(), 300) << "gave up before the time-out";
    EXPECT_EQ(read.status, Status::Unavailable);
    EXPECT_EQ(read.error, KeyringError::TimedOut) << qPrintable(read.detail);
    // The first call's request was never answered, so this one must reach its own time-out instead
    // of hanging behind it.
    const KeyringResult write = keyring.Write(QStringLiteral("ana"), QStringLiteral("nunca-guardada-3310"));
    EXPECT_EQ(write.status, Status::Unavailable);
    EXPECT_EQ(write.error, KeyringError::TimedOut) << qPrintable(write.detail);
}

// Needs no session, so it does not ask InSession. The QCoreApplication lives in main's thread and
// the call is made from another; join() comes before the checks, so `result` is not read while the
// thread writes it.
TEST(KeyringCalls, NeedTheApplicationThread) {
    KeyringResult result;
    std::thread([&] { result = Keyring(kGenerous).Read(QStringLiteral("ana")); }).join();
    EXPECT_EQ(result.status, Status::Unavailable);
    EXPECT_EQ(result.error, KeyringError::Other);
}

// Works on codes and texts alone, without a keyring. The OtherError rows share one code and expect
// three different errors, so there the message has to decide; a text that matches nothing becomes
// Other. The "not provided" text appears with and without its GDBus prefix, so the match must not
// depend on the prefix.
TEST(KeyringFailures, Classified) {
    struct Case {
        QKeychain::Error code;
        const char* message;
        KeyringError error;
    };
    // Messages as GLib, dbus-daemon and QtKeychain word them.
    const Case cases[] = {
        {QKeychain::NoBackendAvailable, "No keychain service available", KeyringError::NoService},
        {QKeychain::AccessDenied, "Access to keychain denied", KeyringError::Locked},
        {QKeychain::OtherError, "Could not connect: No such file or directory", KeyringError::NoSession},
        {QKeychain::OtherError, "Could not connect: Connection refused", KeyringError::NoSession},
        {QKeychain::OtherError, "Cannot autolaunch D-Bus without X11 $DISPLAY", KeyringError::NoSession},
        {QKeychain::OtherError,
         "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.secrets was not provided "
         "by any .service files",
         KeyringError::NoService},
        {QKeychain::OtherError, "The name org.freedesktop.secrets was not provided by any .service files",
         KeyringError::NoService},
        {QKeychain::OtherError,
         "GDBus.Error:org.freedesktop.Secret.Error.IsLocked: Cannot create an item in a locked collection",
         KeyringError::Locked},
        {QKeychain::OtherError, "Unknown error", KeyringError::Other},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::detail::ClassifyKeyringFailure(c.code, QString::fromUtf8(c.message)), c.error)
            << "message: " << c.message;
    }
}

}  // namespace
