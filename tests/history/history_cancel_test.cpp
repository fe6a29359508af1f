// Cancelling scheduled sends from the history window: the outcome is told,
// and a cancelled send reads CANCELADO without a state query.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <string>

#include "app/history_model.hpp"
#include "app/history_recorder.hpp"
#include "app/history_texts.hpp"
#include "app/order_queue.hpp"
#include "store/database.hpp"
#include "store/store_support.hpp"
#include "support/scripted_server.hpp"
#include "support/window_helpers.hpp"
#include "ui/HistoryWindow.hpp"

using app::HistoryModel;
using gateway::Action;
using storetest::TempData;
using testsupport::Child;
using testsupport::ScriptedServer;

namespace {

QString Cell(const QAbstractItemModel& model, int row, int column) {
    return model.data(model.index(row, column)).toString();
}

int RowOfSend(const QAbstractItemModel& model, const QString& order) {
    for (int row = 0; row < model.rowCount(); ++row) {
        if (Cell(model, row, HistoryModel::Order) == order &&
            Cell(model, row, HistoryModel::Action).startsWith(QStringLiteral("Envio"))) {
            return row;
        }
    }
    return -1;
}

}  // namespace

class HistoryCancelTest : public QObject {
    Q_OBJECT

private slots:
    void cancelSummaryText_data();
    void cancelSummaryText();
    void cancellingTellsTheOutcomeAndTheRowReadsCancelado();
};

void HistoryCancelTest::cancelSummaryText_data() {
    QTest::addColumn<int>("cancelled");
    QTest::addColumn<int>("refused");
    QTest::addColumn<int>("failed");
    QTest::addColumn<int>("notSent");
    QTest::addColumn<QString>("text");
    QTest::newRow("one of each answer") << 1 << 1 << 0 << 0 << "1 cancelado · 1 recusado";
    QTest::newRow("plurals") << 2 << 3 << 0 << 0 << "2 cancelados · 3 recusados";
    QTest::newRow("no answer, stopped") << 0 << 0 << 1 << 2 << "1 sem resposta · 2 não enviados";
    QTest::newRow("all taken") << 4 << 0 << 0 << 0 << "4 cancelados";
    QTest::newRow("nothing") << 0 << 0 << 0 << 0 << "nada cancelado";
}

void HistoryCancelTest::cancelSummaryText() {
    QFETCH(int, cancelled);
    QFETCH(int, refused);
    QFETCH(int, failed);
    QFETCH(int, notSent);
    QFETCH(QString, text);
    QCOMPARE(app::CancelSummaryText({cancelled, refused, failed, notSent}), text);
}

void HistoryCancelTest::cancellingTellsTheOutcomeAndTheRowReadsCancelado() {
    TempData data;
    ScriptedServer server(ScriptedServer::PerConnection{{
        {ScriptedServer::Send(ScriptedServer::Reply("OK 1002"))},
        {ScriptedServer::Send(ScriptedServer::Reply("ERRO: agendamento n\xE3o encontrado"))},
    }});
    {
        store::Database db(data.File());
        store::History history(db);
        for (const char* order : {"1001", "1002"}) {
            gateway::ActionRecord r =
                storetest::Finished(Action::ScheduledSend, "11987654321", "Lembrete", std::string("OK ") + order);
            r.baseAddress = server.base();
            storetest::Keep(history, r);
        }
    }
    HistoryWindow window(gateway::Client(server.base()), app::HistoryRecorder::Create(data.File()));
    window.SetAccount([] { return std::pair(QStringLiteral("demo"), QStringLiteral("demo")); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const HistoryModel& model = window.Model();
    QCOMPARE(model.rowCount(), 2);
    auto* table = Child<QTableView>(window, "Tabela");
    table->selectAll();
    QSignalSpy runs(&window.Queue(), &app::OrderQueue::Finished);
    QString question;
    testsupport::AnswerNextBox(question, QMessageBox::AcceptRole);
    window.CancelSchedules();
    QTRY_COMPARE_WITH_TIMEOUT(runs.count(), 1, 10000);
    QVERIFY2(question.contains(QStringLiteral("Pedido 1001")) && question.contains(QStringLiteral("Pedido 1002")),
             qPrintable(question));
    QCOMPARE(server.requests().size(), 2u);
    auto* result = Child<QLabel>(window, "LblResultado");
    QCOMPARE(result->text(), QStringLiteral("1 cancelado · 1 recusado"));
    QVERIFY2(result->toolTip().contains(QStringLiteral("agendamento não encontrado")), qPrintable(result->toolTip()));
    // The newest send went first (1002): the gateway took it, refused 1001.
    QTRY_VERIFY_WITH_TIMEOUT(RowOfSend(model, "1002") >= 0 &&
                                 Cell(model, RowOfSend(model, "1002"), HistoryModel::State).startsWith(u"CANCELADO ("),
                             5000);
    QVERIFY(!Cell(model, RowOfSend(model, "1001"), HistoryModel::State).startsWith(u"CANCELADO"));
    // A cancelled send is not offered for cancelling again.
    table->clearSelection();
    table->selectRow(RowOfSend(model, "1002"));
    QCOMPARE(window.Model().SchedulesToCancel({RowOfSend(model, "1002")}, server.base()).size(), 0u);
}

QTEST_MAIN(HistoryCancelTest)
#include "history_cancel_test.moc"
