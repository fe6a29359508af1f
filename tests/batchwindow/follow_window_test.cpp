// The batch window after a send: its orders followed (the gateway's states
// under the totals, "Atualizar estados"), and the desktop notice of the
// send's end. Offscreen, against the simulator in process, in the session
// with_keyring.sh makes: "no-service", where the test's listener stands for
// the desktop's notification service, or "no-bus".
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>

#include "app/settings.hpp"
#include "batch/sending_window.hpp"
#include "store/database.hpp"
#include "support/notification_listener.hpp"
#include "support/sim_server.hpp"
#include "support/window_helpers.hpp"
#include "ui/BatchWindow.hpp"
#include "ui/MaskEdit.hpp"

using testsupport::Child;

namespace {

const QString kFixture = QStringLiteral(TORPEDO_BATCH_DATA "/lista.csv");

bool WithListener() { return qgetenv("TORPEDO_TEST_KEYRING") == "no-service"; }

}  // namespace

class FollowWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void aSendIsSaidAndItsOrdersFollowed();
    void aScheduledBatchIsAskedAfterItsMoment();
};

void FollowWindowTest::initTestCase() {
    const QByteArray session = qgetenv("TORPEDO_TEST_KEYRING");
    if (session != "no-service" && session != "no-bus") {
        QSKIP("runs in the sessions of with_keyring.sh");
    }
    // with_keyring.sh made the home fresh; no sending window, the desk on the gateway's zone.
    app::Settings settings;
    settings.SetDefaultSendingWindow(batch::PresetWindow(batch::WindowPreset::Unrestricted));
    QVERIFY(settings.Sync());
    qputenv("TZ", "America/Sao_Paulo");
}

void FollowWindowTest::aSendIsSaidAndItsOrdersFollowed() {
    std::optional<testsupport::NotificationListener> listener;
    if (WithListener()) {
        listener.emplace();
        QVERIFY(listener->Listening());
    }
    testsupport::SimServer sim;
    BatchWindow window(sim.Base(), store::DefaultPath());
    window.SetAccount([] { return std::pair{QStringLiteral("demo"), QStringLiteral("demo")}; });
    window.show();
    QVERIFY(window.SetFile(kFixture));
    auto* states = Child<QLabel>(window, "LblEstadosGateway");
    QVERIFY(!states->isVisibleTo(&window));

    QSignalSpy finished(&window, &BatchWindow::JobFinished);
    testsupport::ConfirmNextBox();
    window.Send();
    QVERIFY(finished.wait(30000));
    QVERIFY(window.BatchId());
    const qint64 id = *window.BatchId();

    if (listener) {
        QVERIFY(listener->WaitFor(1));
        const auto calls = listener->Calls();
        QCOMPARE(calls.size(), 1u);
        QCOMPARE(calls[0].summary, QStringLiteral("Lote concluído: 5 enviados"));
        QCOMPARE(calls[0].body, QStringLiteral("lista.csv · lote %1").arg(id));
    }

    // Just sent: nothing asked yet, the first query a minute after the send.
    QVERIFY(states->isVisibleTo(&window));
    QVERIFY2(states->text().startsWith(QStringLiteral(
                 "Estados no gateway: 0 recusados · 5 sem resposta · 5 em acompanhamento, próxima consulta às ")),
             qPrintable(states->text()));
    QVERIFY(window.FollowUp().NextLook());

    // "Atualizar estados" asks every open order now, one at a time.
    auto* refresh = Child<QPushButton>(window, "BtnAtualizarEstados");
    QVERIFY(refresh->isEnabled());
    refresh->click();
    QTRY_COMPARE_WITH_TIMEOUT(
        states->text(),
        QStringLiteral("Estados no gateway: ENVIADO 5 · 0 recusados · 0 sem resposta · acompanhamento concluído"),
        10000);
    QVERIFY(!refresh->isEnabled());
    QVERIFY(!window.FollowUp().NextLook());
    if (listener) {
        QCOMPARE(listener->Calls().size(), 1u);  // sent now, not scheduled: nothing more to say
    }

    // Closed, the window follows nothing; shown again, it goes on.
    window.close();
    QVERIFY(window.FollowUp().Paused());
    window.show();
    QVERIFY(!window.FollowUp().Paused());

    // Other choices make another batch: its states are not this one's.
    auto* semAcentos = Child<QCheckBox>(window, "ChkSemAcentos");
    semAcentos->click();
    QVERIFY(!states->isVisibleTo(&window));
    // Back to this batch, a simulation finds it, and its states show again.
    semAcentos->click();
    window.Simulate();
    QVERIFY(finished.wait(30000));
    QVERIFY(states->isVisibleTo(&window));
    QCOMPARE(states->text(),
             QStringLiteral("Estados no gateway: ENVIADO 5 · 0 recusados · 0 sem resposta · acompanhamento concluído"));
}

// Scheduled two days ahead: the first query is a minute after the moment;
// asked now, the orders are AGENDADO and still followed.
void FollowWindowTest::aScheduledBatchIsAskedAfterItsMoment() {
    testsupport::SimServer sim;
    BatchWindow window(sim.Base(), store::DefaultPath());
    window.SetAccount([] { return std::pair{QStringLiteral("demo"), QStringLiteral("demo")}; });
    window.show();
    QVERIFY(window.SetFile(kFixture));
    const QDateTime moment(QDate::currentDate().addDays(2), QTime(10, 30));
    Child<TMaskEdit>(window, "EdtData")->PasteText(moment.toString(QStringLiteral("dd/MM/yyyy")));
    Child<TMaskEdit>(window, "EdtHora")->PasteText(moment.toString(QStringLiteral("HH:mm")));
    QSignalSpy finished(&window, &BatchWindow::JobFinished);
    testsupport::ConfirmNextBox();
    window.Send();
    QVERIFY(finished.wait(30000));
    auto* states = Child<QLabel>(window, "LblEstadosGateway");
    const QString next = QStringLiteral(", próxima consulta às 10:31");
    QCOMPARE(states->text(),
             QStringLiteral("Estados no gateway: 0 recusados · 5 sem resposta · 5 em acompanhamento") + next);
    Child<QPushButton>(window, "BtnAtualizarEstados")->click();
    QTRY_COMPARE_WITH_TIMEOUT(
        states->text(),
        QStringLiteral("Estados no gateway: AGENDADO 5 · 0 recusados · 0 sem resposta · 5 em acompanhamento") + next,
        10000);
}

QTEST_MAIN(FollowWindowTest)
#include "follow_window_test.moc"
