/*
 * Checks app::Settings mostly by setting values through one object and reading them through a
 * fresh one on the same path. A plain QSettings or QFile on that path serves as the outside view,
 * to look at the stored keys or to plant what a person might have typed. Changes are written by
 * Sync or when the object goes, so writers sit in braces or are temporaries that end before the
 * next reader opens. Values that do not read are expected to give the default, not an error. Tests
 * use a temporary folder of their own, except the one for the user's file, which depends on
 * XDG_CONFIG_HOME being set to a temporary place beforehand.
 */
#include "app/settings.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <optional>

#include "qt_print.hpp"

namespace {

// GoogleTest builds a new fixture object for each test, so each starts with an empty folder and
// file names can repeat between tests.
class SettingsTest : public testing::Test {
protected:
    QString PathIn(const QString& name) const { return dir_.filePath(name); }

    // A file as a person might have edited it.
    QString WriteFile(const QString& name, const QByteArray& text) const {
        // Opening with WriteOnly empties an existing file. The QFile closes when the function
        // returns, so the text is on disk before the caller opens the path. The check is an EXPECT
        // because ASSERT cannot be used in a function that returns a value.
        QFile file(PathIn(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(file.fileName());
        file.write(text);
        return file.fileName();
    }

    // Deletes the folder with the fixture, after the test body and the Settings objects in it have
    // gone.
    QTemporaryDir dir_;
};

TEST_F(SettingsTest, DefaultsWhenNothingIsStored) {
    const app::Settings settings(PathIn("absent.conf"));
    // A gateway never set is nullopt, whereas the two account texts are simply empty; callers have
    // to test them differently.
    EXPECT_EQ(settings.Gateway(), std::nullopt);
    EXPECT_EQ(settings.UserName(), QString());
    EXPECT_EQ(settings.AccountGateway(), QString());
    EXPECT_FALSE(settings.RememberAccount());
    EXPECT_FALSE(QFileInfo::exists(PathIn("absent.conf"))) << "reading alone created the file";
}

TEST_F(SettingsTest, RoundTripThroughTheFile) {
    const QString path = PathIn("torpedo.conf");
    {
        app::Settings settings(path);
        settings.SetGateway(QStringLiteral("https://sms.example.com"));
        settings.SetUserName(QStringLiteral("joão.ção@empresa"));
        settings.SetAccountGateway(QStringLiteral("https://sms.example.com"));
        settings.SetRememberAccount(true);
        ASSERT_TRUE(settings.Sync());
    }
    {
        // Starts from stored, non-default values, so the resets below have something to undo. On
        // an empty file the last reads would give the defaults even if the setters did nothing.
        app::Settings settings(path);
        EXPECT_EQ(settings.Gateway(), QStringLiteral("https://sms.example.com"));
        EXPECT_EQ(settings.UserName(), QStringLiteral("joão.ção@empresa"));
        EXPECT_EQ(settings.AccountGateway(), QStringLiteral("https://sms.example.com"));
        EXPECT_TRUE(settings.RememberAccount());
        // Back to the defaults: no gateway, not remembered.
        settings.SetGateway(std::nullopt);
        settings.SetUserName(QString());
        settings.SetAccountGateway(QString());
        settings.SetRememberAccount(false);
    }  // written when the object goes
    const app::Settings settings(path);
    EXPECT_EQ(settings.Gateway(), std::nullopt);
    EXPECT_EQ(settings.UserName(), QString());
    EXPECT_EQ(settings.AccountGateway(), QString());
    EXPECT_FALSE(settings.RememberAccount());

    // Only the user's choices are in the file: no gateway key once it is
    // none, and nothing that could hold a password.
    const QSettings raw(path, QSettings::IniFormat);
    // Resetting leaves two different traces: both gateway addresses lose their keys, while the
    // user name and the remember flag keep theirs with an empty and a false value. The lists are
    // compared in order, too.
    EXPECT_EQ(raw.allKeys(), (QStringList{QStringLiteral("account/remember"), QStringLiteral("account/user")}));
}

TEST_F(SettingsTest, HandEditedValues) {
    struct Case {
        const char* name;
        QByteArray text;
        std::optional<QString> gateway;
        bool remember;
    };
    // Each text is the whole file, so the setting a row leaves out must come back as its default.
    // In the gateway rows the quotes keep the blanks through the INI parser, which would strip
    // them otherwise; the trimming seen is then done by Settings, and three blanks trim to nothing
    // and count as no gateway.
    const Case cases[] = {
        {"true", "[account]\nremember=true\n", std::nullopt, true},
        {"upper case", "[account]\nremember=TRUE\n", std::nullopt, true},
        {"one", "[account]\nremember=1\n", std::nullopt, true},
        {"false", "[account]\nremember=false\n", std::nullopt, false},
        {"zero", "[account]\nremember=0\n", std::nullopt, false},
        {"a word is not true", "[account]\nremember=yes\n", std::nullopt, false},
        {"empty", "[account]\nremember=\n", std::nullopt, false},
        {"blank gateway is none", "[gateway]\naddress=\"   \"\n", std::nullopt, false},
        {"gateway trimmed", "[gateway]\naddress=\" http://10.0.0.1:8080 \"\n", QStringLiteral("http://10.0.0.1:8080"),
         false},
    };
    for (const Case& c : cases) {
        const app::Settings settings(WriteFile(QStringLiteral("case.conf"), c.text));
        EXPECT_EQ(settings.Gateway(), c.gateway) << "case: " << c.name;
        EXPECT_EQ(settings.RememberAccount(), c.remember) << "case: " << c.name;
    }
}

TEST_F(SettingsTest, SyncReportsAFileThatCannotBeWritten) {
    // Its folder would have to be where a plain file is.
    WriteFile(QStringLiteral("plain"), "x");
    // No folder can be made beneath a plain file, whoever runs the test; removed write permission
    // would not stop root.
    app::Settings settings(PathIn("plain/torpedo.conf"));
    // Gives Sync a change to write, and so something that can fail.
    settings.SetUserName(QStringLiteral("ana"));
    EXPECT_FALSE(settings.Sync());
}

TEST(SettingsUserFile, LandsInXdgConfigHome) {
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString home = qEnvironmentVariable("HOME");
    ASSERT_FALSE(config.isEmpty());
    // This test writes the user's own settings file. The assertion stops it before any Settings
    // object exists if the variable points outside the temporary folder, so a real configuration
    // is not overwritten.
    ASSERT_TRUE(config.startsWith(QDir::tempPath())) << "not a temporary folder: " << qPrintable(config);
    const QString expected = config + QStringLiteral("/torpedo/torpedo.conf");
    {
        // Without a path the object picks the user's file itself, here the "torpedo" folder under
        // XDG_CONFIG_HOME.
        app::Settings settings;
        EXPECT_EQ(settings.FilePath(), expected);
        settings.SetUserName(QStringLiteral("maria"));
        settings.SetRememberAccount(true);
        ASSERT_TRUE(settings.Sync());
    }
    EXPECT_TRUE(QFileInfo(expected).isFile());
    // Where the configuration folder is HOME/.config itself, the file belongs there and the check
    // would fail wrongly. Comparing as QDir and not as text lets differently written paths to one
    // folder match.
    if (QDir(config) != QDir(home + QStringLiteral("/.config"))) {
        EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/.config/torpedo"))) << "written under HOME/.config";
    }
    // "maria" stays in the user's file after this test. The other tests pass a path of their own
    // and so do not see it.
    const app::Settings again;
    EXPECT_EQ(again.UserName(), QStringLiteral("maria"));
    EXPECT_TRUE(again.RememberAccount());
}

}  // namespace

namespace {

// The batches' default sending window: the preset "Comercial" until chosen,
// kept as the CLI's option values; a hand-edited value that does not read
// falls back to the default's, the others kept.
TEST(SettingsWindow, TheDefaultSendingWindow) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("torpedo.conf"));
    const batch::SendingWindow commercial = batch::PresetWindow(batch::WindowPreset::Commercial);
    // The temporary Settings ends with the statement, so each such line reads through a new object
    // and leaves none open for the writers that follow.
    EXPECT_EQ(app::Settings(path).DefaultSendingWindow(), commercial);
    {
        app::Settings settings(path);
        settings.SetDefaultSendingWindow(batch::PresetWindow(batch::WindowPreset::StrictestStateLaw));
        ASSERT_TRUE(settings.Sync());
    }
    EXPECT_EQ(app::Settings(path).DefaultSendingWindow(), batch::PresetWindow(batch::WindowPreset::StrictestStateLaw));
    {
        // The braces make this QSettings write its change before the file is read again below.
        QSettings raw(path, QSettings::IniFormat);
        EXPECT_EQ(raw.value(QStringLiteral("batch/window_hours")).toString(), QStringLiteral("08:00-18:00"));
        EXPECT_EQ(raw.value(QStringLiteral("batch/window_days")).toString(), QStringLiteral("seg-sex"));
        raw.setValue(QStringLiteral("batch/window_hours"), QStringLiteral("depois do almoço"));
    }
    // Hours and days are separate keys and fall back separately: "depois do almoço" gives the
    // Commercial preset's hours, while the untouched "seg-sex" still reads as Monday to Friday.
    const batch::SendingWindow read = app::Settings(path).DefaultSendingWindow();
    EXPECT_EQ(read.hours, commercial.hours);
    EXPECT_EQ(read.days, batch::Weekdays::MondayToFriday());
    {
        app::Settings settings(path);
        settings.SetDefaultSendingWindow(batch::PresetWindow(batch::WindowPreset::Unrestricted));
    }
    // Having no hours is a choice of its own and must leave a value in the file: a missing key
    // would read as the Commercial hours.
    EXPECT_FALSE(app::Settings(path).DefaultSendingWindow().hours.has_value()) << "\"any\" read back";
}

// The gateway's zone: São Paulo's until set; a name the zone database lacks is the default's.
TEST(SettingsWindow, TheGatewaysTimeZone) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("torpedo.conf"));
    EXPECT_EQ(app::Settings(path).GatewayTimeZone(), "America/Sao_Paulo");
    // No Sync is needed: the temporary is destroyed at the semicolon and its change is written
    // then, before the next line reads.
    app::Settings(path).SetGatewayTimeZone("America/Manaus");
    EXPECT_EQ(app::Settings(path).GatewayTimeZone(), "America/Manaus");
    // The fallback is the default and not the last good value: Manaus was stored before, yet São
    // Paulo is expected.
    app::Settings(path).SetGatewayTimeZone("America/Atlantida");
    EXPECT_EQ(app::Settings(path).GatewayTimeZone(), "America/Sao_Paulo");
}

// The batches' pace: one request at a time and no cap until chosen; a
// hand-edited value out of range or that does not read is the default's.
TEST(SettingsPace, SimultaneousSendsAndTheirCap) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("torpedo.conf"));
    EXPECT_EQ(app::Settings(path).BatchParallel(), 1u);
    EXPECT_EQ(app::Settings(path).BatchRate(), std::nullopt);
    {
        app::Settings settings(path);
        settings.SetBatchParallel(8);
        settings.SetBatchRate(batch::Rate{100, std::chrono::minutes(1)});
        ASSERT_TRUE(settings.Sync());
    }
    EXPECT_EQ(app::Settings(path).BatchParallel(), 8u);
    EXPECT_EQ(app::Settings(path).BatchRate(), (batch::Rate{100, std::chrono::minutes(1)}));
    // Pins the text form, a count and a unit, since that is what a person finds and edits in the
    // file.
    EXPECT_EQ(QSettings(path, QSettings::IniFormat).value(QStringLiteral("batch/rate")).toString(),
              QStringLiteral("100/min"));
    app::Settings(path).SetBatchRate(std::nullopt);
    EXPECT_EQ(app::Settings(path).BatchRate(), std::nullopt);
    // No cap is stored as no key at all, unlike the sending window's missing hours, because here
    // the default is already no cap.
    EXPECT_FALSE(QSettings(path, QSettings::IniFormat).contains(QStringLiteral("batch/rate")));

    // Each row plants one value of each kind, checked independently. 32 is accepted and 33 reads
    // as 1, so a value past the limit gives the default and is not clamped to 32. For the rate, a
    // zero count, a missing unit ("100") and too high a count ("20000/s") all mean no cap; blanks
    // around a good value are ignored.
    const struct {
        const char* parallel;
        std::size_t read;
        const char* rate;
        std::optional<batch::Rate> rateRead;
    } cases[] = {
        {"32", 32, "5/s", batch::Rate{5, std::chrono::seconds(1)}},
        {" 4 ", 4, " 60/h ", batch::Rate{60, std::chrono::hours(1)}},
        {"0", 1, "0/s", std::nullopt},
        {"33", 1, "100", std::nullopt},
        {"-2", 1, "20000/s", std::nullopt},
        {"muitos", 1, "depressa", std::nullopt},
    };
    for (const auto& c : cases) {
        {
            QSettings raw(path, QSettings::IniFormat);
            raw.setValue(QStringLiteral("batch/parallel"), QString::fromLatin1(c.parallel));
            raw.setValue(QStringLiteral("batch/rate"), QString::fromLatin1(c.rate));
        }
        EXPECT_EQ(app::Settings(path).BatchParallel(), c.read) << c.parallel;
        EXPECT_EQ(app::Settings(path).BatchRate(), c.rateRead) << c.rate;
    }
}

// The follow-up's final states: ENVIADO and CANCELADO until set; the file
// holds them as a comma-separated list, UTF-8, as a person would type them.
TEST(SettingsFollowUp, TheFinalStates) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("torpedo.conf"));
    using States = std::vector<std::string>;
    EXPECT_EQ(app::Settings(path).FinalStates(), (States{"ENVIADO", "CANCELADO"}));
    {
        app::Settings settings(path);
        // In memory the states are Windows-1252 bytes, while the file is UTF-8, so saving and
        // loading must convert both ways for this one to come back unchanged. The escape ends at
        // the "O", which is not a hexadecimal digit.
        settings.SetFinalStates({"ENVIADO", "CANCELADO", "N\xC3O ENTREGUE"});  // Windows-1252 "NÃO"
        ASSERT_TRUE(settings.Sync());
    }
    EXPECT_EQ(app::Settings(path).FinalStates(), (States{"ENVIADO", "CANCELADO", "N\xC3O ENTREGUE"}));
    // Unquoted commas split the value, blanks are trimmed and empty entries dropped, so "ENTREGUE,
    // EXPIRADO ," gives two states. When nothing is left, the default pair returns, which also
    // keeps the list from ever reading as empty. The emoji has no Windows-1252 form, so it ends
    // there as well.
    const struct {
        QByteArray line;
        States states;
    } cases[] = {
        {"final_states=ENTREGUE", {"ENTREGUE"}},
        {"final_states=ENTREGUE, EXPIRADO ,", {"ENTREGUE", "EXPIRADO"}},
        {"final_states=\"ENTREGUE, EXPIRADO\"", {"ENTREGUE, EXPIRADO"}},  // quoted: one state
        {"final_states=", {"ENVIADO", "CANCELADO"}},
        {"final_states=\" \", ,", {"ENVIADO", "CANCELADO"}},
        {"final_states=\xF0\x9F\x98\x80", {"ENVIADO", "CANCELADO"}},  // an emoji no reply carries
    };
    int n = 0;
    for (const auto& c : cases) {
        // A file of its own each: Qt keeps what it read of a file while its time and size stay.
        QFile file(dir.filePath(QStringLiteral("edited%1.conf").arg(++n)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[followup]\n" + c.line + "\n");
        // Flushes the text to disk; until then it may sit in QFile's buffer, where Settings would
        // not find it.
        file.close();
        EXPECT_EQ(app::Settings(file.fileName()).FinalStates(), c.states) << c.line.toStdString();
    }
}

// The batch window's repeat window: 24 hours until set; hours as the file
// has them, a value that is no number of hours up to a year the default's.
TEST(SettingsWindow, TheRepeatWindow) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("torpedo.conf"));
    EXPECT_EQ(app::Settings(path).RepeatAfter(), std::chrono::hours(24));
    // A window that is not a whole number of hours: 90 minutes is 1.5 hours and must not be
    // rounded when stored.
    app::Settings(path).SetRepeatAfter(std::chrono::minutes(90));
    EXPECT_EQ(app::Settings(path).RepeatAfter(), std::chrono::minutes(90));
    using std::chrono::milliseconds;
    // Fractions are allowed, so " 0.5 " is 30 minutes. A year of 365 days has 8760 hours, so
    // "9000" is past the limit and reads as 24, not as the limit. "0" reads as 24 too: zero in the
    // file does not turn the window off.
    const std::pair<const char*, milliseconds> cases[] = {
        {"72", std::chrono::hours(72)}, {" 0.5 ", std::chrono::minutes(30)}, {"muito", std::chrono::hours(24)},
        {"0", std::chrono::hours(24)},  {"-3", std::chrono::hours(24)},      {"9000", std::chrono::hours(24)},
    };
    for (const auto& [typed, expected] : cases) {
        // The temporary QSettings writes as it is destroyed at the end of this line, and each case
        // replaces the previous value under the same key.
        QSettings(path, QSettings::IniFormat).setValue(QStringLiteral("batch/repeat_after_hours"), typed);
        EXPECT_EQ(app::Settings(path).RepeatAfter(), expected) << typed;
    }
}

}  // namespace
