// The remembered account over a real keyring (the "live" session of
// with_keyring.sh) and over none (the "no-bus" session).
#include "app/account.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <string>

namespace {

using namespace std::chrono_literals;

// The address the account is normally stored under. The second test sets it against another one to
// show that a password is given back only to the gateway it was stored for.
const QString kGateway = QStringLiteral("http://127.0.0.1:8080");

// An unset variable matches no session, so a plain run skips these tests before they build a
// keyring. The null check has to come first, because building a std::string from a null pointer is
// undefined.
bool InSession(const char* session) {
    const char* current = std::getenv("TORPEDO_TEST_KEYRING");
    return current != nullptr && std::string(current) == session;
}

TEST(AccountLive, RemembersWhileAskedAndForgetsWhenNot) {
    if (!InSession("live")) {
        GTEST_SKIP() << "needs the live keyring session";
    }
    QTemporaryDir dir;
    // Each block below opens its own Settings on this path, so what one block sees of an earlier
    // one has come through the file, as between two runs.
    const QString file = dir.filePath(QStringLiteral("torpedo.conf"));
    const app::Keyring keyring(10s);
    {
        app::Settings settings(file);
        app::AccountKeeper account(settings, keyring);
        EXPECT_FALSE(account.Remembering());
        // The result is an optional problem, so false means that nothing went wrong, not that the
        // account was stored. The direct keyring read that follows tells the two apart.
        EXPECT_FALSE(account.Remember(QStringLiteral("demo"), QStringLiteral("Segredo-31"), kGateway));
        EXPECT_EQ(keyring.Read(QStringLiteral("demo")).status, app::KeyringResult::Status::NotFound)
            << "stored although not asked to";
        EXPECT_FALSE(account.SetRemembering(true));
        EXPECT_FALSE(account.Remember(QStringLiteral("demo"), QStringLiteral("Segredo-31"), kGateway));
    }
    {
        // A new run finds both.
        app::Settings settings(file);
        const app::AccountKeeper::Loaded loaded = app::AccountKeeper(settings, keyring).Load(kGateway);
        EXPECT_TRUE(loaded.user == QStringLiteral("demo"));
        // Stops the test here when there is no password, since the next line dereferences the
        // optional.
        ASSERT_TRUE(loaded.password.has_value());
        EXPECT_TRUE(*loaded.password == QStringLiteral("Segredo-31"));
        EXPECT_FALSE(loaded.problem.has_value());
    }
    {
        // Another account replaces the first, whose password goes.
        app::Settings settings(file);
        app::AccountKeeper account(settings, keyring);
        // Remembering is not switched on again here: this call relies on the first block's choice
        // having been kept in the file.
        EXPECT_FALSE(account.Remember(QStringLiteral("bia"), QStringLiteral("Outra-82"), kGateway));
        // Asks the keyring by name, because Load reports only the current user and would not
        // reveal a password left behind for demo.
        EXPECT_EQ(keyring.Read(QStringLiteral("demo")).status, app::KeyringResult::Status::NotFound);
        EXPECT_FALSE(account.SetRemembering(false));
        EXPECT_EQ(keyring.Read(QStringLiteral("bia")).status, app::KeyringResult::Status::NotFound);
    }
    app::Settings settings(file);
    EXPECT_FALSE(settings.RememberAccount());
    EXPECT_TRUE(settings.UserName().isEmpty());
    const app::AccountKeeper::Loaded loaded = app::AccountKeeper(settings, keyring).Load(kGateway);
    EXPECT_TRUE(loaded.user.isEmpty());
    EXPECT_FALSE(loaded.password.has_value());
}

TEST(AccountLive, TheAccountIsTheGatewaysThatTookIt) {
    if (!InSession("live")) {
        GTEST_SKIP() << "needs the live keyring session";
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("torpedo.conf"));
    const app::Keyring keyring(10s);
    const QString other = QStringLiteral("https://sms.example.com");
    app::Settings settings(file);
    app::AccountKeeper account(settings, keyring);
    // Remembering was never switched on in this test, a state in which Remember stores nothing, so
    // the account has to go in through Store.
    ASSERT_FALSE(account.Store(QStringLiteral("demo"), QStringLiteral("Segredo-31"), kGateway));
    EXPECT_EQ(settings.AccountGateway(), kGateway);
    EXPECT_EQ(account.Load(kGateway).password, QStringLiteral("Segredo-31"));
    // A different gateway holds back only the password. The name still comes back and no problem
    // is reported, so a mismatch is not treated as a keyring failure.
    const app::AccountKeeper::Loaded elsewhere = account.Load(other);
    EXPECT_EQ(elsewhere.user, QStringLiteral("demo"));
    EXPECT_FALSE(elsewhere.password.has_value()) << "another gateway's account";
    EXPECT_FALSE(elsewhere.problem.has_value());

    // Taken by the other gateway too: it is that one's now.
    EXPECT_FALSE(account.Remember(QStringLiteral("demo"), QStringLiteral("Segredo-31"), other));
    EXPECT_EQ(settings.AccountGateway(), other);
    EXPECT_FALSE(account.Load(kGateway).password.has_value());

    // Remembered before accounts had a gateway: any gateway's.
    settings.SetAccountGateway(QString());
    EXPECT_EQ(account.Load(kGateway).password, QStringLiteral("Segredo-31"));
    // This would find no password if the load before it had claimed the account for kGateway, so
    // loading must leave the stored gateway alone.
    EXPECT_EQ(account.Load(other).password, QStringLiteral("Segredo-31"));

    EXPECT_FALSE(account.Forget());
    EXPECT_EQ(settings.AccountGateway(), QString());
}

TEST(AccountAbsent, NoKeyringMeansNothingRememberedAndAProblem) {
    if (!InSession("no-bus")) {
        GTEST_SKIP() << "needs the session without a bus";
    }
    QTemporaryDir dir;
    app::Settings settings(dir.filePath(QStringLiteral("torpedo.conf")));
    // Written straight to the settings to imitate an earlier run that remembered demo. With
    // remembering off, Remember would report no problem and the later assertion would fail.
    settings.SetRememberAccount(true);
    settings.SetUserName(QStringLiteral("demo"));
    const app::Keyring keyring(10s);
    app::AccountKeeper account(settings, keyring);
    const app::AccountKeeper::Loaded loaded = account.Load(kGateway);
    EXPECT_TRUE(loaded.user == QStringLiteral("demo"));
    EXPECT_FALSE(loaded.password.has_value());
    ASSERT_TRUE(loaded.problem.has_value());
    EXPECT_EQ(loaded.problem->error, app::KeyringError::NoSession);
    const auto stored = account.Remember(QStringLiteral("demo"), QStringLiteral("Segredo-31"), kGateway);
    ASSERT_TRUE(stored.has_value());
    // Unavailable differs from the NotFound of the live tests, where the keyring answered but had
    // no such entry.
    EXPECT_EQ(stored->status, app::KeyringResult::Status::Unavailable);
    // Nothing fell back to a file.
    QDir folder(dir.path());
    // Looks through the directory's files rather than just torpedo.conf, so a password written to
    // a second file beside it is caught too.
    for (const QString& name : folder.entryList(QDir::Files)) {
        QFile f(folder.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(f.readAll().contains("Segredo-31")) << qPrintable(name);
    }
}

}  // namespace
