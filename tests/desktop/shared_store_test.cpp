// "Banco de dados compartilhado…" offscreen, against a throwaway
// PostgreSQL server: the test of the connection, the choice kept in the
// settings, the way back to the file, the menu that opens it.
#include "app/shared_store.hpp"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <memory>

#include "app/settings.hpp"
#include "app/team_defaults.hpp"
#include "store/database.hpp"
#include "store/pg/connection.hpp"
#include "store/team_settings.hpp"
#include "support/pg_cluster.hpp"
#include "ui/BatchWindow.hpp"
#include "ui/Desktop.hpp"
#include "ui/SharedStoreDialog.hpp"

class SharedStoreTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(home_.isValid());
        qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", home_.filePath(QStringLiteral("data")).toUtf8());
        qunsetenv("TORPEDO_STORE");
        // No keyring here: the password typed cannot be kept, which the dialog says.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        if (const auto missing = testsupport::PgCluster::Missing()) {
            QSKIP(missing->c_str());
        }
        cluster_ = std::make_unique<testsupport::PgCluster>();
    }
    void cleanupTestCase() { cluster_.reset(); }
    void testUseAndGoBackToTheFile();
    void aFailureSaysWhyWithoutThePassword();
    void theMenuOpensIt();
    void theTeamsSettingsAreEveryDesksDefaults();

private:
    static QString Result(SharedStoreDialog& d) { return d.findChild<QLabel*>(QStringLiteral("LblResultado"))->text(); }
    static void Click(SharedStoreDialog& d, const char* name) {
        QTest::mouseClick(d.findChild<QPushButton*>(QString::fromLatin1(name)), Qt::LeftButton);
    }
    static void Type(SharedStoreDialog& d, const char* field, const QString& text) {
        auto* edit = d.findChild<QLineEdit*>(QString::fromLatin1(field));
        edit->clear();
        QTest::keyClicks(edit, text);
    }

    QTemporaryDir home_;
    std::unique_ptr<testsupport::PgCluster> cluster_;
};

void SharedStoreTest::testUseAndGoBackToTheFile() {
    const QString url = QString::fromStdString(cluster_->CreateDatabase("escritorio"));
    SharedStoreDialog dialog(QString(), false, nullptr, app::Keyring(std::chrono::milliseconds(300)));
    dialog.show();
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("LblEmUso"))->text(),
             app::SharedStoreInUseText(QString(), false));

    // A password in the address is refused before anything is opened.
    Type(dialog, "EdtEndereco", QStringLiteral("postgresql://torpedo:segredo@127.0.0.1/escritorio"));
    Click(dialog, "BtnTestar");
    QCOMPARE(Result(dialog), app::SharedAddressProblemText(app::SharedAddressProblem::HasPassword));
    Click(dialog, "BtnUsar");
    QVERIFY(!app::Settings().SharedStore());

    Type(dialog, "EdtEndereco", url);
    QSignalSpy tested(&dialog, &SharedStoreDialog::Tested);
    Click(dialog, "BtnTestar");
    QVERIFY(dialog.Testing());
    QVERIFY(tested.wait(20000));
    QCOMPARE(tested.at(0).at(0).toBool(), true);
    QCOMPARE(Result(dialog), app::SharedStoreFoundText(url, store::pg::Connection::kSchemaVersion, 0));
    // The test made torpedo's tables: the database is one a desk opens.
    QCOMPARE(store::Database(url.toStdString()).SchemaVersion(), store::pg::Connection::kSchemaVersion);

    QSignalSpy chosen(&dialog, &SharedStoreDialog::Chosen);
    Click(dialog, "BtnUsar");
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(app::Settings().SharedStore(), std::optional(url));
    QCOMPARE(Result(dialog), app::SharedStoreChosenText(url));
    // The windows' store at the next start, and TORPEDO_STORE over it.
    const app::Keyring keyring(std::chrono::milliseconds(300));
    const app::WindowStore next = app::ChooseWindowStore(app::Settings(), keyring);
    QCOMPARE(QString::fromStdString(next.location.string()), url);
    QCOMPARE(next.shown, url);
    QVERIFY(!next.fromEnvironment);
    qputenv("TORPEDO_STORE", "/tmp/outro.sqlite");
    const app::WindowStore forced = app::ChooseWindowStore(app::Settings(), keyring);
    qunsetenv("TORPEDO_STORE");
    QCOMPARE(QString::fromStdString(forced.location.string()), QStringLiteral("/tmp/outro.sqlite"));
    QVERIFY(forced.fromEnvironment);

    // A password typed goes to the keyring, never to the settings: with no keyring here, it is said so.
    Type(dialog, "EdtSenha", QStringLiteral("s3nh4-da-recepcao"));
    Click(dialog, "BtnUsar");
    QVERIFY2(Result(dialog).startsWith(QStringLiteral("A senha não foi guardada")), qPrintable(Result(dialog)));
    QVERIFY(dialog.findChild<QLineEdit*>(QStringLiteral("EdtSenha"))->text().isEmpty());
    QFile conf(app::Settings().FilePath());
    QVERIFY(conf.open(QIODevice::ReadOnly));
    QVERIFY(!conf.readAll().contains("s3nh4"));

    Click(dialog, "BtnLocal");
    QVERIFY(!app::Settings().SharedStore());
    QCOMPARE(Result(dialog), app::SharedStoreChosenText(QString()));
    QCOMPARE(app::ChooseWindowStore(app::Settings(), keyring).location, store::DefaultPath());
}

void SharedStoreTest::aFailureSaysWhyWithoutThePassword() {
    SharedStoreDialog dialog(QString(), false, nullptr, app::Keyring(std::chrono::milliseconds(300)));
    dialog.show();
    // A database the server does not have, and a password typed for it.
    Type(dialog, "EdtEndereco", QString::fromStdString(cluster_->Url("nao_existe")));
    Type(dialog, "EdtSenha", QStringLiteral("s3nh4-secreta"));
    QSignalSpy tested(&dialog, &SharedStoreDialog::Tested);
    Click(dialog, "BtnTestar");
    QVERIFY(tested.wait(20000));
    QCOMPARE(tested.at(0).at(0).toBool(), false);
    QVERIFY2(Result(dialog).startsWith(app::SharedStoreFailedText(store::Error::Kind::CannotOpen, QString())),
             qPrintable(Result(dialog)));
    QVERIFY2(Result(dialog).contains(QStringLiteral("nao_existe")), qPrintable(Result(dialog)));
    QVERIFY(!Result(dialog).contains(QStringLiteral("s3nh4")));
}

void SharedStoreTest::theMenuOpensIt() {
    Desktop desktop("http://127.0.0.1:1", nullptr);
    desktop.SetStoreInUse(QStringLiteral("postgresql://torpedo@servidor/torpedo"), false);
    QAction* item = nullptr;
    for (QAction* a : desktop.Main().Menu()->actions()) {
        item = a->text() == QStringLiteral("Banco de dados compartilhado…") ? a : item;
    }
    QVERIFY(item != nullptr);
    item->trigger();
    auto* dialog = desktop.Main().findChild<SharedStoreDialog*>();
    QVERIFY(dialog != nullptr);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("LblEmUso"))->text(),
             app::SharedStoreInUseText(QStringLiteral("postgresql://torpedo@servidor/torpedo"), false));
}

// What the team keeps on the shared database is every desk's default: the
// batch window offers its hours, its batches go with its repeat window, cap
// and final states. A desk's own file keeps none.
void SharedStoreTest::theTeamsSettingsAreEveryDesksDefaults() {
    const std::string url = cluster_->CreateDatabase("equipe");
    {
        store::Database db(url);
        store::TeamSettings team(db);
        team.Set(store::TeamSetting::Hours, "08:00-18:00");
        team.Set(store::TeamSetting::Days, "seg-sex");
        team.Set(store::TeamSetting::OutsideWindow, "skip");
        team.Set(store::TeamSetting::RepeatAfter, "48");
        team.Set(store::TeamSetting::MaxPerNumber, "2");
        team.Set(store::TeamSetting::PerDays, "7");
        team.Set(store::TeamSetting::FinalStates, "ENVIADO, CANCELADO, EXPIRADO");
    }
    store::Database db(url);
    const app::TeamDefaults team = app::ReadTeamDefaults(db);
    QVERIFY(team.window == batch::PresetWindow(batch::WindowPreset::StrictestStateLaw));
    QVERIFY(team.outsideWindow == batch::OutsideWindow::Skip);
    QVERIFY(team.repeatAfter == std::chrono::milliseconds(std::chrono::hours(48)));
    QVERIFY(team.frequencyCap == (batch::FrequencyCap{2, std::chrono::days(7)}));
    QVERIFY(team.finalStates == (std::vector<std::string>{"ENVIADO", "CANCELADO", "EXPIRADO"}));

    BatchWindow window("http://127.0.0.1:9", std::filesystem::path(url));
    QCOMPARE(window.findChild<QComboBox*>(QStringLiteral("CmbHorario"))->currentText(),
             QString::fromUtf8(batch::PresetLabel(batch::WindowPreset::StrictestStateLaw)));

    const QString file = home_.filePath(QStringLiteral("mesa.sqlite"));
    store::Database own(file.toStdString());
    store::TeamSettings(own).Set(store::TeamSetting::Hours, "any");
    QVERIFY(!app::ReadTeamDefaults(own).window);
}

QTEST_MAIN(SharedStoreTest)
#include "shared_store_test.moc"
