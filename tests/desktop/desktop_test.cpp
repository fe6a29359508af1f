// The program's windows together, as an operator uses them: the main window
// records into the history, the history window lists it and hands an order
// back, against the simulator and a real database in a temporary folder.
#include "ui/Desktop.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <string>

#include "app/history_model.hpp"
#include "app/settings.hpp"
#include "batch/sending_window.hpp"
#include "store/store_support.hpp"
#include "support/local_time.hpp"
#include "support/sim_server.hpp"
#include "support/window_helpers.hpp"
#include "ui/BatchWindow.hpp"
#include "ui/HistoryWindow.hpp"
#include "ui/MaskEdit.hpp"

using namespace std::chrono_literals;
using testsupport::Child;
using testsupport::ConfirmNextBox;

namespace {

// Types a scheduled send a day ahead and clicks its button; gives the order.
QString ScheduleSend(TForm1& form, const QString& message) {
    const auto [hora, data] = testsupport::HoraData(std::chrono::system_clock::now() + 24h);
    Child<QLineEdit>(form, "EdtUsuario")->setText(QStringLiteral("demo"));
    Child<QLineEdit>(form, "EdtSenha")->setText(QStringLiteral("demo"));
    Child<QLineEdit>(form, "EdtCelular")->setText(QStringLiteral("11987654321"));
    Child<QPlainTextEdit>(form, "Memo1")->setPlainText(message);
    auto* date = Child<TMaskEdit>(form, "MkData");
    auto* time = Child<TMaskEdit>(form, "MkHora");
    for (TMaskEdit* edit : {date, time}) {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        edit->home(false);
    }
    QTest::keyClicks(date, QString::fromStdString(data).remove(u'/'));
    QTest::keyClicks(time, QString::fromStdString(hora).remove(u':'));
    QSignalSpy finished(&form, &TForm1::ActionFinished);
    form.Button4Click();
    if (!finished.wait(5000)) {
        return {};
    }
    return Child<QLabel>(form, "LblPedido")->text();
}

}  // namespace

class DesktopTest : public QObject {
    Q_OBJECT

private slots:
    void scheduledSendsOutliveTheWindowAndComeBackThroughTheHistory();
    void aHistoryThatCannotBeWrittenIsSaidOnceAndNeverStopsASend();
    void aBatchFromTheMenuIsInTheHistoryWithItsBatch();
    void theOtherWindowsFitTheScreenTheyOpenOn();
};

void DesktopTest::scheduledSendsOutliveTheWindowAndComeBackThroughTheHistory() {
    storetest::TempData data;
    testsupport::SimServer sim;
    QString first;
    QString second;
    {
        Desktop desktop(sim.Base(), nullptr);
        desktop.Main().show();
        first = ScheduleSend(desktop.Main(), QStringLiteral("Lembrete um"));
        second = ScheduleSend(desktop.Main(), QStringLiteral("Lembrete dois"));
    }
    QVERIFY(!first.isEmpty() && !second.isEmpty() && first != second);

    // Closed and opened again: the history lists both, newest first.
    Desktop desktop(sim.Base(), nullptr);
    desktop.Main().show();
    QVERIFY(QTest::qWaitForWindowActive(&desktop.Main()));
    QSignalSpy asked(&desktop.Main(), &TForm1::HistoryRequested);
    QTest::keyClick(&desktop.Main(), Qt::Key_H, Qt::ControlModifier);
    QCOMPARE(asked.count(), 1);
    HistoryWindow& history = desktop.ShowHistory();
    QVERIFY(history.isVisible());
    QCOMPARE(history.windowTitle(), QStringLiteral("Histórico de envios"));
    app::HistoryModel& model = history.Model();
    QTRY_VERIFY_WITH_TIMEOUT(model.rowCount() >= 2, 5000);
    auto cell = [&](int row, int column) { return model.data(model.index(row, column)).toString(); };
    QCOMPARE(cell(0, app::HistoryModel::Order), second);
    QCOMPARE(cell(1, app::HistoryModel::Order), first);

    // "Atualizar estados" asks with the account typed in the main window: both AGENDADO.
    Child<QLineEdit>(desktop.Main(), "EdtUsuario")->setText(QStringLiteral("demo"));
    Child<QLineEdit>(desktop.Main(), "EdtSenha")->setText(QStringLiteral("demo"));
    QSignalSpy done(&history.Queue(), &app::OrderQueue::Finished);
    history.RefreshStates();
    QVERIFY(done.wait(10000));
    QTRY_VERIFY_WITH_TIMEOUT(cell(0, app::HistoryModel::State).startsWith(u"AGENDADO") &&
                                 cell(1, app::HistoryModel::State).startsWith(u"AGENDADO"),
                             5000);

    // "Usar este pedido" makes the first order the main window's: its cancel acts on it.
    int row = -1;
    for (int r = 0; r < model.rowCount(); ++r) {
        if (cell(r, app::HistoryModel::Order) == first && cell(r, app::HistoryModel::Action).startsWith(u"Envio")) {
            row = r;
        }
    }
    QVERIFY(row >= 0);
    Child<QTableView>(history, "Tabela")->selectRow(row);
    history.UseSelectedOrder();
    QCOMPARE(Child<QLabel>(desktop.Main(), "LblPedido")->text(), first);
    QSignalSpy finished(&desktop.Main(), &TForm1::ActionFinished);
    desktop.Main().Button5Click();
    QVERIFY(finished.wait(5000));
    history.RefreshStates();
    QVERIFY(done.wait(10000));
    QTRY_VERIFY_WITH_TIMEOUT(sim.Log().find("cancelaenvio") != std::string::npos, 5000);
    bool cancelled = false;
    for (int r = 0; r < model.rowCount(); ++r) {
        cancelled |=
            cell(r, app::HistoryModel::Order) == first && cell(r, app::HistoryModel::State).startsWith(u"CANCELADO");
    }
    QVERIFY(cancelled);
}

void DesktopTest::aHistoryThatCannotBeWrittenIsSaidOnceAndNeverStopsASend() {
    storetest::TempData data;
    const std::filesystem::path file = data.Data() / "torpedo" / "torpedo.sqlite";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << "not a database, and never to be overwritten";
    testsupport::SimServer sim;
    Desktop desktop(sim.Base(), nullptr);
    desktop.Main().show();
    QVERIFY(!ScheduleSend(desktop.Main(), QStringLiteral("um")).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(desktop.Main().findChild<QMessageBox*>(QStringLiteral("HistoryOffBox")) != nullptr, 5000);
    auto* box = desktop.Main().findChild<QMessageBox*>(QStringLiteral("HistoryOffBox"));
    QVERIFY2(box->text().contains(QString::fromStdString(file.string())), qPrintable(box->text()));
    box->close();
    QVERIFY(!ScheduleSend(desktop.Main(), QStringLiteral("dois")).isEmpty());
    QTest::qWait(200);
    QVERIFY(desktop.Main().findChild<QMessageBox*>(QStringLiteral("HistoryOffBox")) == nullptr);
    const std::string log = sim.Log();
    QCOMPARE(std::count(log.begin(), log.end(), '\n'), 2);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    QCOMPARE(bytes, std::string("not a database, and never to be overwritten"));
}

QTEST_MAIN(DesktopTest)
#include "desktop_test.moc"

void DesktopTest::aBatchFromTheMenuIsInTheHistoryWithItsBatch() {
    storetest::TempData data;
    // No sending window, in a settings file of the test's: the batch goes at
    // once at whatever hour the test runs.
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    const auto restore =
        qScopeGuard([&] { config.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", config); });
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((data.Root() / "config").string()));
    app::Settings().SetDefaultSendingWindow(batch::PresetWindow(batch::WindowPreset::Unrestricted));
    testsupport::SimServer sim;
    Desktop desktop(sim.Base(), nullptr);
    desktop.Main().show();
    QVERIFY(QTest::qWaitForWindowActive(&desktop.Main()));
    HistoryWindow& history = desktop.ShowHistory();

    QSignalSpy asked(&desktop.Main(), &TForm1::BatchRequested);
    QTest::keyClick(&desktop.Main(), Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(asked.count(), 1);
    BatchWindow& batch = desktop.ShowBatch();
    QVERIFY(batch.isVisible());
    QCOMPARE(batch.windowTitle(), QStringLiteral("Envio em lote"));

    // The account is the one typed in the main window.
    Child<QLineEdit>(desktop.Main(), "EdtUsuario")->setText(QStringLiteral("demo"));
    Child<QLineEdit>(desktop.Main(), "EdtSenha")->setText(QStringLiteral("demo"));
    QVERIFY(batch.SetFile(QStringLiteral(TORPEDO_BATCH_DATA "/lista.csv")));
    QSignalSpy finished(&batch, &BatchWindow::JobFinished);
    ConfirmNextBox();
    batch.Send();
    QVERIFY(finished.wait(30000));
    QVERIFY(batch.BatchId().has_value());

    // The history window, open meanwhile, shows each send with its batch.
    const QString lote = QStringLiteral("Envio · lote %1").arg(*batch.BatchId());
    app::HistoryModel& model = history.Model();
    auto sendsOfTheBatch = [&] {
        int n = 0;
        for (int r = 0; r < model.rowCount(); ++r) {
            n += model.data(model.index(r, app::HistoryModel::Action)).toString() == lote ? 1 : 0;
        }
        return n;
    };
    // Every mobile of the fixture (no opt-out list here): five.
    QTRY_COMPARE_WITH_TIMEOUT(sendsOfTheBatch(), 5, 5000);
}

// The offscreen screen is 800x600, smaller than either window's designed size.
void DesktopTest::theOtherWindowsFitTheScreenTheyOpenOn() {
    storetest::TempData data;
    testsupport::SimServer sim;
    Desktop desktop(sim.Base(), nullptr);
    desktop.Main().show();
    for (QWidget* window :
         {static_cast<QWidget*>(&desktop.ShowHistory()), static_cast<QWidget*>(&desktop.ShowBatch())}) {
        const QSize room = window->screen()->availableGeometry().size();
        const QSize size = window->frameGeometry().size();
        QVERIFY2(size.width() <= room.width() && size.height() <= room.height(),
                 qPrintable(QStringLiteral("%1 is %2x%3 on a screen of %4x%5")
                                .arg(window->windowTitle())
                                .arg(size.width())
                                .arg(size.height())
                                .arg(room.width())
                                .arg(room.height())));
    }
}
