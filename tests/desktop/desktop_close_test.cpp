// Closing the main window with the other windows open, as an operator ends
// the program: the others close with it, a batch sending is asked about and
// stops as Parar stops it.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "app/batch_rows_model.hpp"
#include "app/texts.hpp"
#include "store/store_support.hpp"
#include "support/scripted_server.hpp"
#include "support/sim_server.hpp"
#include "support/window_helpers.hpp"
#include "ui/BatchWindow.hpp"
#include "ui/Desktop.hpp"
#include "ui/HistoryWindow.hpp"

using testsupport::AnswerNextBox;
using testsupport::Child;
using testsupport::SeenBox;

namespace {

void TypeAccount(TForm1& form) {
    Child<QLineEdit>(form, "EdtUsuario")->setText(QStringLiteral("demo"));
    Child<QLineEdit>(form, "EdtSenha")->setText(QStringLiteral("demo"));
}

}  // namespace

class DesktopCloseTest : public QObject {
    Q_OBJECT

private slots:
    void closingTheMainWindowClosesTheOthers();
    void closingWhileABatchSendsAsksAndStopsItAsPararDoes();
};

void DesktopCloseTest::closingTheMainWindowClosesTheOthers() {
    storetest::TempData data;
    testsupport::SimServer sim;
    Desktop desktop(sim.Base(), nullptr);
    desktop.Main().show();
    QVERIFY(QTest::qWaitForWindowExposed(&desktop.Main()));
    HistoryWindow& history = desktop.ShowHistory();
    BatchWindow& batch = desktop.ShowBatch();
    QVERIFY(history.isVisible() && batch.isVisible());
    QVERIFY(desktop.Main().close());  // nothing sending: no question
    QVERIFY(!desktop.Main().isVisible());
    QVERIFY(!history.isVisible());
    QVERIFY(!batch.isVisible());
}

void DesktopCloseTest::closingWhileABatchSendsAsksAndStopsItAsPararDoes() {
    using testsupport::ScriptedServer;
    storetest::TempData data;
    // The balance read for the confirmation, then the rows.
    ScriptedServer server(ScriptedServer::PerConnection{{
        {ScriptedServer::Send(ScriptedServer::Reply("100"))},
        {ScriptedServer::Send(ScriptedServer::Reply("OK 1001"))},
        {ScriptedServer::Hang()},
    }});
    const auto sends = [&server] {
        std::size_t n = 0;
        for (const std::string& head : server.requests()) {
            n += head.find("/api/enviasms/") != std::string::npos ? 1 : 0;
        }
        return n;
    };
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("numeros.csv"));
    {
        std::ofstream out(file.toStdString());
        out << "celular;mensagem\n";
        for (int i = 0; i < 3; ++i) {
            out << "1198765" << (1000 + i) << ";Mensagem " << i << "\n";
        }
    }
    Desktop desktop(server.base(), nullptr);
    desktop.Main().show();
    QVERIFY(QTest::qWaitForWindowExposed(&desktop.Main()));
    TypeAccount(desktop.Main());
    HistoryWindow& history = desktop.ShowHistory();
    BatchWindow& batch = desktop.ShowBatch();
    QVERIFY(batch.SetFile(file));
    QSignalSpy finished(&batch, &BatchWindow::JobFinished);
    SeenBox confirm;
    AnswerNextBox(confirm, QMessageBox::Yes);
    batch.Send();
    QTRY_VERIFY_WITH_TIMEOUT(sends() >= 2, 20000);
    QVERIFY(batch.Busy());

    // "Não": every window stays, the batch goes on.
    SeenBox asked;
    AnswerNextBox(asked, QMessageBox::No);
    QVERIFY(!desktop.Main().close());
    QVERIFY(asked.seen);
    QCOMPARE(asked.text, app::CloseWhileBatchSendsText());
    QCOMPARE(asked.format, Qt::PlainText);
    QVERIFY(desktop.Main().isVisible() && history.isVisible() && batch.isVisible());
    QVERIFY(batch.Busy());

    // "Sim": all close, and the batch ends as Parar ends it: the request in
    // flight given up as "incerto", the rest left to send.
    asked = {};
    AnswerNextBox(asked, QMessageBox::Yes);
    QVERIFY(desktop.Main().close());
    QVERIFY(asked.seen);
    QVERIFY(!desktop.Main().isVisible() && !history.isVisible() && !batch.isVisible());
    QVERIFY(finished.wait(30000));
    QVERIFY(!batch.Busy());
    QCOMPARE(sends(), 2u);
    QCOMPARE(batch.Rows().At(0).state, QStringLiteral("enviado (pedido 1001)"));
    QCOMPARE(batch.Rows().At(1).state, QStringLiteral("incerto: o pedido pode ter chegado ao gateway"));
    QCOMPARE(batch.Rows().At(2).state, QStringLiteral("a enviar"));
}

QTEST_MAIN(DesktopCloseTest)
#include "desktop_close_test.moc"
