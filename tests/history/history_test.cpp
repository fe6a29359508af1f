/*
 * Checks the sending history from its text helpers up to the window that shows it. The first tests
 * pin plain functions with data rows. The later ones put rows into a file, either through an
 * ActionRunner whose sink is a HistoryRecorder or directly through store::History, and read them
 * back through HistoryModel, HistoryWindow or History::List on that file. Each test that needs a
 * file makes its own TempData, so no rows pass from one test to another. Replies and model updates
 * arrive through the event loop, so results are awaited with QTRY macros under a time limit.
 */
#include "store/history.hpp"

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/action_runner.hpp"
#include "app/history_model.hpp"
#include "app/history_recorder.hpp"
#include "app/history_texts.hpp"
#include "app/order_queue.hpp"
#include "app/spreadsheet_csv.hpp"
#include "store/database.hpp"
#include "store/desk.hpp"
#include "store/store_support.hpp"
#include "support/local_time.hpp"
#include "support/scripted_server.hpp"
#include "support/sim_server.hpp"
#include "support/window_helpers.hpp"
#include "ui/HistoryWindow.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::HistoryModel;
using gateway::Action;
using storetest::ReadBytes;
using storetest::TempData;
using testsupport::AnswerNextBox;
using testsupport::Child;
using testsupport::OnNextDialog;
using testsupport::ScriptedServer;

namespace {

// Reads the default display role, so the tests compare the text the table would show and not the
// stored value.
QString Cell(const QAbstractItemModel& model, int row, int column) {
    return model.data(model.index(row, column)).toString();
}

// The row of the send that gave `order`, -1 when there is none.
int RowOfSend(const QAbstractItemModel& model, const QString& order) {
    for (int row = 0; row < model.rowCount(); ++row) {
        // A state query or a cancel shows the same order number as its send, so the number alone
        // is not enough. The prefix takes in "Envio agendado" too and leaves out "Estado" and
        // "Cancelamento".
        if (Cell(model, row, HistoryModel::Order) == order &&
            Cell(model, row, HistoryModel::Action).startsWith(QStringLiteral("Envio"))) {
            return row;
        }
    }
    return -1;
}

// A scheduled send answered with "OK <order>" on `base`, kept in `file`.
void KeepScheduled(store::History& history, const std::string& base, const std::string& order) {
    // The base address is replaced before the record is kept, so that the row belongs to the same
    // server the test's window is given.
    gateway::ActionRecord r = storetest::Finished(Action::ScheduledSend, "11987654321", "Lembrete", "OK " + order);
    r.baseAddress = base;
    storetest::Keep(history, r);
}

}  // namespace

// QTEST_MAIN runs each private slot as a test, in the order declared here. A slot ending in _data
// is not a test itself: it fills the table for the slot of the same name, which then runs once for
// each row.
class HistoryTest : public QObject {
    Q_OBJECT

private slots:
    void oneLine_data();
    void oneLine();
    void orderOfARow_data();
    void orderOfARow();
    void storeProblemNamesTheFile_data();
    void storeProblemNamesTheFile();
    void stateTextSaysWhenItWasRead();
    void spreadsheetCsv_data();
    void spreadsheetCsv();

    void scheduledSendsThenTheHistoryWindow();
    void recorderThatCannotWriteNeverBlocksASend_data();
    void recorderThatCannotWriteNeverBlocksASend();
    void twoRunnersShareOneRecorder();
    void modelLoadsPageByPage();
    void modelFilters_data();
    void modelFilters();
    void filterFieldFiltersTheTable();
    void modelFollowsChangesOfAnotherConnection();
    void stopDuringRefreshStopsAtOnce();
    void noUserIsRefusedWithABox();
    void unreadableFileIsSaidInTheWindow();
};

void HistoryTest::oneLine_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("expected");
    QTest::newRow("short") << "Bom dia" << 10 << "Bom dia";
    QTest::newRow("exactly the limit") << "0123456789" << 10 << "0123456789";
    // The ellipsis counts towards the limit: 11 characters with a limit of 10 leave 9 of the text
    // plus "…", which makes 10.
    QTest::newRow("cut with an ellipsis") << "0123456789A" << 10 << "012345678…";
    QTest::newRow("CR LF, LF and CR as blanks") << "a\r\nb\nc\rd" << 20 << "a b c d";
    // The length is measured after the breaks are folded: the raw text has 6 characters, but CR LF
    // becomes one blank, so 5 are left and nothing is cut.
    QTest::newRow("a break counts as one blank") << "ab\r\ncd" << 5 << "ab cd";
}

void HistoryTest::oneLine() {
    QFETCH(QString, text);
    QFETCH(int, max);
    QFETCH(QString, expected);
    QCOMPARE(app::OneLine(text, max), expected);
}

// Where the order comes from depends on the action: a send takes it from its "OK" reply, while a
// state query and a cancel take it from the order that was sent.
void HistoryTest::orderOfARow_data() {
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("reply");  // empty: the request failed
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("expected");
    // The action travels as an int, so the enum needs no registration with Qt's meta-type system.
    // The test casts it back.
    const auto row = [](const char* name, Action a, const char* reply, const char* sent, const char* expected) {
        QTest::newRow(name) << static_cast<int>(a) << reply << sent << expected;
    };
    row("a send answered OK", Action::SendNow, "OK 1001", "", "1001");
    row("a scheduled send answered OK", Action::ScheduledSend, "OK 1002", "", "1002");
    // The literal is split because a hex escape takes in every hex digit after it, and the "d"
    // that follows \xE9 is one.
    row("a refused send", Action::SendNow,
        "ERRO: cr\xE9"
        "ditos insuficientes",
        "", "");
    row("a failed send", Action::SendNow, "", "", "");
    row("a state query", Action::Status, "AGENDADO", "1001", "1001");
    row("a cancel answered OK", Action::Cancel, "OK 1001", "1001", "1001");
    // Even a refused cancel belongs to an order, since the number was in the request and the reply
    // is not needed to find it.
    row("a refused cancel", Action::Cancel, "ERRO: pedido n\xE3o est\xE1 agendado", "1001", "1001");
    row("credits", Action::Credits, "100", "", "");
}

void HistoryTest::orderOfARow() {
    QFETCH(int, action);
    QFETCH(QString, reply);
    QFETCH(QString, sent);
    QFETCH(QString, expected);
    const std::string replyBytes = reply.toLatin1().toStdString();
    // The entry is built by hand, without a database, so its outcome has to be set to agree with
    // its reply: an empty column means no reply at all and Failed, anything else Answered.
    store::Entry e;
    e.record = storetest::Finished(static_cast<Action>(action), "11987654321", "Oi",
                                   reply.isEmpty() ? std::nullopt : std::optional(replyBytes), sent.toStdString());
    e.outcome = reply.isEmpty() ? store::Outcome::Failed : store::Outcome::Answered;
    QCOMPARE(QString::fromStdString(app::OrderOf(e)), expected);
}

// Each row pairs an error kind with a fragment that both the "switched off" text and the "cannot
// be read" text must contain.
void HistoryTest::storeProblemNamesTheFile_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("words");
    using Kind = store::Error::Kind;
    QTest::newRow("cannot open") << static_cast<int>(Kind::CannotOpen) << "não pode ser criado, aberto ou gravado";
    QTest::newRow("corrupt") << static_cast<int>(Kind::Corrupt) << "está corrompido";
    QTest::newRow("newer") << static_cast<int>(Kind::NewerVersion) << "versão mais nova";
    QTest::newRow("busy") << static_cast<int>(Kind::Busy) << "bloqueado por outro programa";
    QTest::newRow("full") << static_cast<int>(Kind::Full) << "o disco está cheio";
    QTest::newRow("io") << static_cast<int>(Kind::Io) << "não pôde ser lido ou gravado";
    QTest::newRow("other") << static_cast<int>(Kind::Other) << "falha inesperada";
}

void HistoryTest::storeProblemNamesTheFile() {
    QFETCH(int, kind);
    QFETCH(QString, words);
    // The path is only material for the text; the test creates no file there. The prefix checked
    // below ends with the path and a blank, so the words for the kind must come after it.
    const fs::path file = "/home/ana/.local/share/torpedo/torpedo.sqlite";
    const QString off = app::HistoryOffText(static_cast<store::Error::Kind>(kind), file);
    QVERIFY2(off.startsWith(QStringLiteral("O histórico está desligado nesta execução: o arquivo "
                                           "/home/ana/.local/share/torpedo/torpedo.sqlite ")),
             qPrintable(off));
    QVERIFY2(off.contains(words), qPrintable(off));
    const QString unreadable = app::HistoryUnreadableText(static_cast<store::Error::Kind>(kind), file);
    QVERIFY2(unreadable.contains(words) && unreadable.contains(QString::fromStdString(file.string())),
             qPrintable(unreadable));
}

void HistoryTest::stateTextSaysWhenItWasRead() {
    // The time is built as local time and stored as an instant, so StateText has to turn it back
    // into local time to give 14:05. The 30 seconds are not shown.
    const QDateTime read(QDate(2026, 12, 22), QTime(14, 5, 30));
    const store::OrderState state{
        "AGENDADO", std::chrono::system_clock::time_point(std::chrono::milliseconds(read.toMSecsSinceEpoch()))};
    QCOMPARE(app::StateText(state, QDateTime(QDate(2026, 12, 23), QTime(9, 0))), "AGENDADO (22/12 14:05)");
    // The year appears once the reading and the present fall in different years, not after a
    // certain age: here only 11 days lie between them.
    QCOMPARE(app::StateText(state, QDateTime(QDate(2027, 1, 2), QTime(9, 0))), "AGENDADO (22/12/2026 14:05)");
}

void HistoryTest::spreadsheetCsv_data() {
    QTest::addColumn<QStringList>("row");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("plain") << QStringList{"1001", "Envio"} << QByteArray("1001;Envio\r\n");
    QTest::newRow("UTF-8") << QStringList{"Ação", "Promoção"} << QByteArray("Ação;Promoção\r\n");
    QTest::newRow("a separator is quoted") << QStringList{"a;b", "c"} << QByteArray("\"a;b\";c\r\n");
    // The field gets a quote on each side and every quote inside is doubled, so the three at the
    // end are the doubled inner one and the closing one.
    QTest::newRow("quotes are doubled") << QStringList{"diz \"oi\""} << QByteArray("\"diz \"\"oi\"\"\"\r\n");
    QTest::newRow("line breaks are quoted")
        << QStringList{"um\r\ndois", "x\ny"} << QByteArray("\"um\r\ndois\";\"x\ny\"\r\n");
    QTest::newRow("edge blanks are quoted") << QStringList{" a", "b "} << QByteArray("\" a\";\"b \"\r\n");
    // Three empty fields give two separators and no quotes, so the number of columns is kept.
    QTest::newRow("empty fields") << QStringList{"", "", ""} << QByteArray(";;\r\n");
    // A spreadsheet would calculate a cell that starts like a formula, so an apostrophe is put
    // before it to keep it as text.
    QTest::newRow("formulas are text") << QStringList{"=1+1", "@SOMA(A1)", "-2+cmd|' /C calc'!A0"}
                                       << QByteArray("'=1+1;'@SOMA(A1);'-2+cmd|' /C calc'!A0\r\n");
    // A leading plus or minus does not decide it alone: a phone number or a plain negative number
    // stays as it is, while "-2+cmd..." above gets the apostrophe.
    QTest::newRow("numbers as typed stay")
        << QStringList{"+55 (11) 98765-4321", "-5"} << QByteArray("+55 (11) 98765-4321;-5\r\n");
}

void HistoryTest::spreadsheetCsv() {
    QFETCH(QStringList, row);
    QFETCH(QByteArray, line);
    const QByteArray csv = app::SpreadsheetCsv({"Pedido", "Ação"}, {row});
    // The file opens with the UTF-8 byte order mark, from which spreadsheet programs recognise the
    // encoding. It stands once, before the header, and not on the data rows.
    QCOMPARE(csv, QByteArray("\xEF\xBB\xBFPedido;Ação\r\n") + line);
}

// Two scheduled sends through the main window's runner; later, in a new
// history window on the same file: both listed, their states queried, one
// cancelled, an order taken, copied and exported.
void HistoryTest::scheduledSendsThenTheHistoryWindow() {
    TempData data;
    const fs::path file = data.File();
    testsupport::SimServer sim;
    // A day ahead keeps both orders scheduled for the whole test, so the server can still answer
    // AGENDADO and accept a cancel.
    const auto [hora, dia] = testsupport::HoraData(std::chrono::system_clock::now() + 24h);
    {
        // The runner and this hold on the recorder end with the scope. The window below gets a
        // recorder of its own, so the rows it lists have come through the file.
        auto recorder = app::HistoryRecorder::Create(file);
        app::ActionRunner runner(gateway::Client(sim.Base()), "window");
        runner.SetSink(recorder);
        QSignalSpy finished(&runner, &app::ActionRunner::Finished);
        int sent = 0;
        // Each send is awaited before the next one starts, which fixes the numbering: the first
        // phone number gets order 1001 and the second 1002.
        for (const char* number : {"11987654321", "21987654321"}) {
            QVERIFY(runner.Start(Action::ScheduledSend, {"demo", "demo", number, "Consulta amanh\xE3", hora, dia}, ""));
            ++sent;
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), sent, 10000);
        }
        QCOMPARE(*finished.at(1).at(0).value<gateway::ActionRecord>().reply, "OK 1002");
    }

    HistoryWindow window(gateway::Client(sim.Base()), app::HistoryRecorder::Create(file));
    window.SetAccount([] { return std::pair(QStringLiteral("demo"), QStringLiteral("demo")); });
    std::vector<std::string> chosen;
    connect(&window, &HistoryWindow::OrderChosen, this, [&chosen](const std::string& o) { chosen.push_back(o); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.windowTitle(), "Histórico de envios");
    QVERIFY(window.isWindow());
    const HistoryModel& model = window.Model();
    QCOMPARE(model.rowCount(), 2);
    // The newest row comes first, so the second send is row 0.
    QCOMPARE(Cell(model, 0, HistoryModel::Order), "1002");
    QCOMPARE(Cell(model, 1, HistoryModel::Order), "1001");
    QCOMPARE(Cell(model, 1, HistoryModel::Action), "Envio agendado");
    QCOMPARE(Cell(model, 1, HistoryModel::To), "11987654321");
    // The message went in with the single byte \xE3 and must come out of the model as a proper
    // "ã".
    QCOMPARE(Cell(model, 1, HistoryModel::Message), "Consulta amanhã");
    QCOMPARE(Cell(model, 1, HistoryModel::Scheduled), QString::fromStdString(dia + " " + hora));
    QCOMPARE(Cell(model, 1, HistoryModel::Parts), "1");
    QCOMPARE(Cell(model, 1, HistoryModel::Reply), "OK 1001");
    // A send's own reply is no state: the column stays empty until the order has been queried.
    QCOMPARE(Cell(model, 1, HistoryModel::State), QString());

    auto* table = Child<QTableView>(window, "Tabela");
    auto* refresh = Child<QPushButton>(window, "BtnAtualizar");
    auto* progress = Child<QProgressBar>(window, "Progresso");
    // The spy has to exist before the first click. It counts over the whole test, which is why the
    // later waits ask for 2 and then 3 runs.
    QSignalSpy runs(&window.Queue(), &app::OrderQueue::Finished);

    // Nothing selected: every order still open.
    table->clearSelection();
    QTest::mouseClick(refresh, Qt::LeftButton);
    // "Parar" is a button of its own, enabled while the run goes on.
    QCOMPARE(refresh->text(), "Atualizar estados");
    QVERIFY(!refresh->isEnabled());
    QVERIFY(Child<QPushButton>(window, "BtnParar")->isEnabled());
    QVERIFY(progress->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(runs.count(), 1, 10000);
    // The arguments are the orders done, the orders in the run and whether it was stopped. Here
    // both were done; the stop test below gets 1, 3 and true.
    QCOMPARE(runs.at(0), (QVariantList{2, 2, false}));
    QVERIFY(refresh->isEnabled());
    QVERIFY(!Child<QPushButton>(window, "BtnParar")->isEnabled());
    QVERIFY(!progress->isVisible());
    for (const char* order : {"1001", "1002"}) {
        const QString state = Cell(model, RowOfSend(model, order), HistoryModel::State);
        // The inner parentheses make a QString first; without them two character pointers would be
        // added, which does not compile.
        QVERIFY2(state.startsWith(QStringLiteral("AGENDADO (")), qPrintable(order + (": " + state)));
    }
    QCOMPARE(model.rowCount(), 2);  // the queries' rows are left out at first
    Child<QCheckBox>(window, "ChkConsultas")->setChecked(true);
    QCOMPARE(model.rowCount(), 4);  // and each query is a row of its own
    QCOMPARE(Cell(model, 0, HistoryModel::Action), "Estado");

    // Cancel 1001, after a confirmation that names it alone.
    table->clearSelection();
    table->selectRow(RowOfSend(model, "1001"));
    QString question;
    // The answer has to be arranged before the click, because the box opens during the click and
    // would otherwise wait for a user. The box's text lands in `question`.
    AnswerNextBox(question, QMessageBox::AcceptRole);
    QTest::mouseClick(Child<QPushButton>(window, "BtnCancelar"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(runs.count(), 2, 10000);
    QVERIFY2(question.contains(QStringLiteral("Pedido 1001")) && !question.contains(QStringLiteral("1002")),
             qPrintable(question));
    QCOMPARE(Cell(model, 0, HistoryModel::Action), "Cancelamento");
    QCOMPARE(Cell(model, 0, HistoryModel::Reply), "OK 1001");

    table->clearSelection();
    // The cancel's reply is just "OK 1001", so another round of queries is run before the states
    // are compared. It must change 1001 and leave 1002 as it was.
    QTest::mouseClick(refresh, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(runs.count(), 3, 10000);
    QVERIFY(Cell(model, RowOfSend(model, "1001"), HistoryModel::State).startsWith(QStringLiteral("CANCELADO (")));
    QVERIFY(Cell(model, RowOfSend(model, "1002"), HistoryModel::State).startsWith(QStringLiteral("AGENDADO (")));

    // "Usar este pedido", and a double click.
    table->clearSelection();
    table->selectRow(RowOfSend(model, "1002"));
    QTest::mouseClick(Child<QPushButton>(window, "BtnUsar"), Qt::LeftButton);
    QCOMPARE(chosen, std::vector<std::string>{"1002"});
    // visualRect gives viewport coordinates, and an item view takes its mouse events on the
    // viewport, so the clicks below go there and not to the table itself.
    const QRect cell = table->visualRect(model.index(RowOfSend(model, "1001"), HistoryModel::Message));
    // As the platform reports a double click: a click, then the second press as the double click.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, cell.center());
    // The sequence contains a single click as well, yet only one order is added, so a click alone
    // chooses nothing.
    QCOMPARE(chosen, (std::vector<std::string>{"1002", "1001"}));

    // Ctrl+C: the order numbers, one a line, as the rows go.
    table->clearSelection();
    // The older row is selected first on purpose, so that the order of selection differs from the
    // order of the rows.
    table->selectionModel()->select(model.index(RowOfSend(model, "1001"), 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    table->selectionModel()->select(model.index(RowOfSend(model, "1002"), 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Emptied first, so that text left from before cannot satisfy the comparison.
    QGuiApplication::clipboard()->clear();
    table->setFocus();
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), "1002\n1001");

    // The export through its file dialog.
    const QString csvPath = QString::fromStdString((data.Root() / "historico.csv").string());
    // Arranged before the click, like the box above. accept() is protected in QFileDialog, so it
    // is called by name through the meta-object.
    OnNextDialog<QFileDialog>([&csvPath](QFileDialog* dialog) {
        dialog->selectFile(csvPath);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    QTest::mouseClick(Child<QPushButton>(window, "BtnExportar"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(csvPath), 10000);
    const QByteArray csv = QByteArray::fromStdString(ReadBytes(csvPath.toStdString()));
    QCOMPARE(QFileInfo(csvPath).permissions() &
                 (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
             QFileDevice::Permissions());  // the history's numbers and messages are the operator's alone
    // The byte order mark is a literal of its own, since the "Da" of "Data" would be read as
    // further digits of the hex escape.
    QVERIFY(
        csv.startsWith("\xEF\xBB\xBF"
                       "Data/hora;Gateway;Ação;Para;Mensagem;Agendado para;Partes;Pedido;Último estado;"
                       "Resposta;Mesa\r\n"));
    // Splitting at the line feed leaves the carriage return on each line, which the last check
    // below counts on. It gives one piece for each row only because no field here contains a line
    // break.
    const QList<QByteArray> lines = csv.split('\n');
    QCOMPARE(lines.size(), model.rowCount() + 2);  // the header, the rows, and nothing after the last break
    QVERIFY(lines.last().isEmpty());
    const QByteArray cancelled = lines.at(RowOfSend(model, "1001") + 1);
    QVERIFY2(cancelled.contains(";Envio agendado;11987654321;Consulta amanhã;") &&
                 cancelled.contains(";1;1001;CANCELADO (") &&
                 cancelled.endsWith(";OK 1001;" + QByteArray::fromStdString(store::DeskName()) + "\r"),
             cancelled.constData());
}

void HistoryTest::recorderThatCannotWriteNeverBlocksASend_data() {
    QTest::addColumn<bool>("corrupt");
    QTest::newRow("a corrupt file") << true;
    QTest::newRow("a read-only place") << false;
}

void HistoryTest::recorderThatCannotWriteNeverBlocksASend() {
    QFETCH(bool, corrupt);
    TempData data;
    fs::path file;
    std::string before;
    if (corrupt) {
        file = data.File();
        fs::create_directories(file.parent_path());
        // The fixed seed gives the same 8192 bytes in every run. They stay in `before` for the
        // comparison at the end.
        std::mt19937 random(11);
        before.resize(8192);
        for (char& c : before) {
            c = static_cast<char>(random());
        }
        storetest::WriteBytes(file, before);
    } else if (::geteuid() != 0) {
        const fs::path folder = data.Root() / "readonly";
        fs::create_directory(folder);
        // Mode 0500 lets the owner list and enter the folder but not create anything in it, so the
        // history file cannot come into being.
        fs::permissions(folder, fs::perms(0500));
        file = folder / "torpedo.sqlite";
    } else {
        file = "/proc/self/torpedo/torpedo.sqlite";  // root writes through permissions, not here
    }

    testsupport::SimServer sim;
    // Create hands back a usable object even when the file cannot be used, so the runner is wired
    // up exactly as in the good case.
    auto recorder = app::HistoryRecorder::Create(file);
    QSignalSpy off(recorder.get(), &app::HistoryRecorder::Unavailable);
    app::ActionRunner runner(gateway::Client(sim.Base()), "window");
    runner.SetSink(recorder);
    QSignalSpy finished(&runner, &app::ActionRunner::Finished);
    // The second send shows that sending goes on once the recorder is off, not just that the first
    // one got through.
    for (int i = 1; i <= 2; ++i) {
        QVERIFY(runner.Start(Action::SendNow, {"demo", "demo", "11987654321", "Oi", "", ""}, ""));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), i, 10000);
        const auto record = finished.at(i - 1).at(0).value<gateway::ActionRecord>();
        // value_or turns a failed request into a readable mismatch instead of reading an empty
        // optional. The replies expected are "OK 1001" and "OK 1002".
        QCOMPARE(record.reply.value_or("failed"), "OK " + std::to_string(1000 + i));
    }
    // The balance is read at the simulator, so the sends are confirmed by the server and not only
    // by the runner's records.
    QCOMPARE(sim.Simulator().Credits(), 98);
    // Posted before the first action's end: delivered by now, and only once.
    QCOMPARE(off.count(), 1);
    const QString text = off.at(0).at(0).toString();
    QVERIFY2(text.startsWith(QStringLiteral("O histórico está desligado nesta execução")) &&
                 text.contains(QString::fromStdString(file.string())),
             qPrintable(text));
    // The state and the text stay available after the signal, for a reader that was not connected
    // when it came.
    QVERIFY(recorder->Off());
    QCOMPARE(recorder->OffText(), text);
    if (corrupt) {
        // The damaged file must be left byte for byte as found. SQLite names its write-ahead log
        // by adding "-wal", so such a file would show that the database had been put to use.
        QVERIFY(ReadBytes(file) == before);
        QVERIFY(!fs::exists(file.string() + "-wal"));
    } else {
        QVERIFY(!fs::exists(file));
    }
}

void HistoryTest::twoRunnersShareOneRecorder() {
    TempData data;
    testsupport::SimServer sim;
    auto recorder = app::HistoryRecorder::Create(data.File());
    app::ActionRunner a(gateway::Client(sim.Base()), "window");
    app::ActionRunner b(gateway::Client(sim.Base()), "window");
    a.SetSink(recorder);
    b.SetSink(recorder);
    QSignalSpy aDone(&a, &app::ActionRunner::Finished);
    QSignalSpy bDone(&b, &app::ActionRunner::Finished);
    for (int round = 1; round <= 5; ++round) {
        // Both runners are started before either is awaited, so their records can reach the shared
        // recorder in any order.
        QVERIFY(a.Start(Action::SendNow, {"demo", "demo", "11911111111", "Oi", "", ""}, ""));
        QVERIFY(b.Start(Action::Credits, {"demo", "demo", "", "", "", ""}, ""));
        QTRY_VERIFY_WITH_TIMEOUT(aDone.count() == round && bDone.count() == round, 10000);
    }
    // A failed write would have switched the recorder off, so this is checked before the rows are
    // counted.
    QVERIFY(!recorder->Off());
    store::Database db(data.File());
    store::History history(db);
    const std::vector<store::Entry> rows = history.List({});
    // Five rounds with two actions each: the credit queries are kept as well as the sends. A row
    // that had lost its end would fail the outcome check below.
    QCOMPARE(rows.size(), 10u);
    for (const store::Entry& e : rows) {
        QCOMPARE(e.outcome, store::Outcome::Answered);
    }
}

void HistoryTest::modelLoadsPageByPage() {
    TempData data;
    {
        store::Database db(data.File());
        store::History history(db);
        storetest::AddSends(history, 450);
    }
    HistoryModel model(data.File());
    QCOMPARE(model.Problem(), QString());
    // Row counts after each load: two full pages of 200, then the remaining 50. The last pass
    // calls fetchMore with nothing left, and the count checked after the loop must still be 450.
    const int pages[] = {200, 400, 450};
    for (int expected : pages) {
        QCOMPARE(model.rowCount(), expected);
        QCOMPARE(model.canFetchMore({}), expected < 450);
        model.fetchMore({});
    }
    QCOMPARE(model.rowCount(), 450);
    // Newest first, no row twice or missing at the pages' seams.
    for (int row = 0; row < 450; ++row) {
        // The file is new, so the ids run from 1 to 450: row 0 holds id 450 and row 449 holds id
        // 1. A repeated or skipped row would shift all those after it.
        QCOMPARE(model.data(model.index(row, 0), HistoryModel::IdRole).toLongLong(), 450 - row);
    }
    QCOMPARE(Cell(model, 0, HistoryModel::Order), "1449");
    QCOMPARE(Cell(model, 449, HistoryModel::Order), "1000");
}

void HistoryTest::modelFilters_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("orders");
    // The state query's row is listed too: the model on its own shows queries, and it is the
    // window that leaves them out until its box is ticked.
    QTest::newRow("none") << "" << QStringList{"6003", "5001", "5002", "5001"};
    QTest::newRow("part of a number") << "1111" << QStringList{"5001"};
    // Two rows match: the send whose reply gave 5001 and the state query that sent it.
    QTest::newRow("an order, given or sent") << "5001" << QStringList{"5001", "5001"};
    QTest::newRow("ASCII letters in any case") << "PROMO" << QStringList{"5002"};
    QTest::newRow("accented text") << "Promoção" << QStringList{"5002"};
    // The percent sign and the underscore are wildcards in SQL's LIKE, but a user who types them
    // means the characters: "o_j" has to find "desconto_ja".
    QTest::newRow("% literally") << "100%" << QStringList{"6003"};
    QTest::newRow("_ literally") << "o_j" << QStringList{"6003"};
    QTest::newRow("blanks around are dropped") << "  Ana " << QStringList{"5001"};
    QTest::newRow("nothing") << "nada disso" << QStringList{};
}

void HistoryTest::modelFilters() {
    QFETCH(QString, filter);
    QFETCH(QStringList, orders);
    TempData data;
    {
        store::Database db(data.File());
        store::History history(db);
        storetest::Keep(history, storetest::Finished(Action::SendNow, "11911112222", "Bom dia, Ana", "OK 5001"));
        storetest::Keep(history,
                        storetest::Finished(Action::SendNow, "21933334444", "Promo\xE7\xE3o de ver\xE3o", "OK 5002"));
        storetest::Keep(history, storetest::Finished(Action::Status, "", "", "AGENDADO", "5001"));
        storetest::Keep(history, storetest::Finished(Action::SendNow, "11955556666", "100% de desconto_ja", "OK 6003"));
    }
    HistoryModel model(data.File());
    model.SetFilter(filter);
    // The model keeps the filter without the blanks around it, so "  Ana " reads back as "Ana".
    QCOMPARE(model.Filter(), filter.trimmed());
    QStringList shown;
    for (int row = 0; row < model.rowCount(); ++row) {
        shown << Cell(model, row, HistoryModel::Order);
    }
    QCOMPARE(shown, orders);
}

void HistoryTest::filterFieldFiltersTheTable() {
    TempData data;
    {
        store::Database db(data.File());
        store::History history(db);
        storetest::AddSends(history, 30);
    }
    HistoryWindow window(gateway::Client(), app::HistoryRecorder::Create(data.File()));
    window.show();
    QCOMPARE(window.Model().rowCount(), 30);
    QTest::keyClicks(Child<QLineEdit>(window, "EdtFiltro"), "pedido 2");  // 2, 20 to 29
    // The typed text need not reach the model within the last key press, so the count is awaited.
    QTRY_COMPARE_WITH_TIMEOUT(window.Model().rowCount(), 11, 5000);
}

// Another connection's commits reach the model within seconds: new rows on
// top, with the selection kept on its rows, and changed rows in place.
void HistoryTest::modelFollowsChangesOfAnotherConnection() {
    TempData data;
    store::Database db(data.File());
    store::History history(db);
    storetest::AddSends(history, 3);
    HistoryModel model(data.File());
    // A selection model follows its rows only when the model announces insertions. A full reset on
    // every change would clear the selection and fail the checks below.
    QItemSelectionModel selection(&model);
    selection.select(model.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The id is remembered because the row number will change: each new row on top pushes the
    // selected one down by one.
    const qint64 selectedId = model.data(model.index(1, 0), HistoryModel::IdRole).toLongLong();

    storetest::Keep(history, storetest::Finished(Action::SendNow, "11900000000", "Novo", "OK 7000"));
    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 4, 5000);
    QCOMPARE(Cell(model, 0, HistoryModel::Order), "7000");
    QCOMPARE(selection.selectedRows().size(), 1);
    QCOMPARE(selection.selectedRows().front().row(), 2);
    QCOMPARE(model.data(selection.selectedRows().front(), HistoryModel::IdRole).toLongLong(), selectedId);

    // A row still pending, then its end.
    gateway::ActionRecord pending = storetest::Finished(Action::SendNow, "11900000001", "Outro", "OK 7001");
    // The record already carries its reply, yet after Started alone the row must read as
    // unanswered. Finished then completes that same row, so the count stays at 5.
    history.Started(pending);
    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 5, 5000);
    QVERIFY(Cell(model, 0, HistoryModel::Reply).startsWith(QStringLiteral("sem resposta")));
    history.Finished(pending);
    QTRY_COMPARE_WITH_TIMEOUT(Cell(model, 0, HistoryModel::Reply), QStringLiteral("OK 7001"), 5000);
    QCOMPARE(model.rowCount(), 5);

    // A state read of an older row's order shows on that row.
    const QString order = Cell(model, 3, HistoryModel::Order);
    storetest::Keep(history, storetest::Finished(Action::Status, "", "", "ENVIADO", order.toStdString()));
    // The query adds a row on top, so the order read at row 3 is now at row 4. That is also the
    // selected row: it began at 1 and three rows have come in above it.
    QTRY_VERIFY_WITH_TIMEOUT(Cell(model, 4, HistoryModel::State).startsWith(QStringLiteral("ENVIADO (")), 5000);
    QCOMPARE(Cell(model, 4, HistoryModel::Order), order);
    QCOMPARE(model.data(selection.selectedRows().front(), HistoryModel::IdRole).toLongLong(), selectedId);
}

void HistoryTest::stopDuringRefreshStopsAtOnce() {
    TempData data;
    // The server takes the request and never answers, so the run can end in time only through the
    // stop.
    ScriptedServer server({ScriptedServer::Hang()});
    {
        store::Database db(data.File());
        store::History history(db);
        for (const char* order : {"7001", "7002", "7003"}) {
            KeepScheduled(history, server.base(), order);
        }
    }
    HistoryWindow window(gateway::Client(server.base()), app::HistoryRecorder::Create(data.File()));
    window.SetAccount([] { return std::pair(QStringLiteral("demo"), QStringLiteral("demo")); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* refresh = Child<QPushButton>(window, "BtnAtualizar");
    QSignalSpy runs(&window.Queue(), &app::OrderQueue::Finished);
    QTest::mouseClick(refresh, Qt::LeftButton);
    // The stop has to hit a query already under way, so the test waits until the server has seen
    // it.
    QVERIFY(server.waitForRequests(1));
    auto* stop = Child<QPushButton>(window, "BtnParar");
    QCOMPARE(stop->text(), "Parar");
    QVERIFY(stop->isEnabled());
    QVERIFY(!refresh->isEnabled());
    QVERIFY(!Child<QPushButton>(window, "BtnCancelar")->isEnabled());
    // A second click where "Atualizar estados" is starts nothing and stops nothing.
    QTest::mouseClick(refresh, Qt::LeftButton);
    // The click above lands on a disabled button. This direct call checks that RefreshStates
    // itself also leaves the current run alone.
    window.RefreshStates();
    QVERIFY(window.Queue().Running());
    QTest::mouseClick(stop, Qt::LeftButton);
    // The reply would take the whole read time-out (60 s).
    QTRY_COMPARE_WITH_TIMEOUT(runs.count(), 1, 5000);
    // The interrupted query counts as done, so the result is 1 of 3, stopped. The other two orders
    // were never asked about.
    QCOMPARE(runs.at(0), (QVariantList{1, 3, true}));
    QCOMPARE(server.requests().size(), 1u);
    QVERIFY(refresh->isEnabled());
    QVERIFY(!stop->isEnabled());
    const HistoryModel& model = window.Model();
    Child<QCheckBox>(window, "ChkConsultas")->setChecked(true);
    // Three sends and the one interrupted query. Orders the run did not reach leave no row. The
    // newest order, 7003, was the one asked first.
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(Cell(model, 0, HistoryModel::Action), "Estado");
    QCOMPARE(Cell(model, 0, HistoryModel::Order), "7003");
    QCOMPARE(Cell(model, 0, HistoryModel::Reply), "O pedido foi interrompido");
}

void HistoryTest::noUserIsRefusedWithABox() {
    TempData data;
    // A good reply is ready, so a request sent by mistake would succeed. Only the count of
    // connections, which must be 0, shows that none was made.
    ScriptedServer server({ScriptedServer::Send(ScriptedServer::Reply("AGENDADO"))});
    {
        store::Database db(data.File());
        store::History history(db);
        KeepScheduled(history, server.base(), "7001");
    }
    HistoryWindow window(gateway::Client(server.base()), app::HistoryRecorder::Create(data.File()));
    window.SetAccount([] { return std::pair(QString(), QStringLiteral("segredo")); });
    window.show();
    QString text;
    AnswerNextBox(text, QMessageBox::AcceptRole);
    QTest::mouseClick(Child<QPushButton>(window, "BtnAtualizar"), Qt::LeftButton);
    // Checked without a wait: the box has to open and be answered within the click itself.
    QVERIFY2(text.contains(QStringLiteral("Digite o usuário")), qPrintable(text));
    QVERIFY(!window.Queue().Running());
    QCOMPARE(server.connections(), 0);
    QCOMPARE(window.Model().rowCount(), 1);
}

void HistoryTest::unreadableFileIsSaidInTheWindow() {
    TempData data;
    // The folder has to be made by hand, because the damaged file is put in place before a
    // recorder or model has opened that path.
    fs::create_directories(data.File().parent_path());
    storetest::WriteBytes(data.File(), "isto n\xE3o \xE9 um banco de dados, s\xF3 texto\n");
    const std::string before = ReadBytes(data.File());
    HistoryWindow window(gateway::Client(), app::HistoryRecorder::Create(data.File()));
    window.show();
    auto* notice = Child<QLabel>(window, "LblAviso");
    QVERIFY(notice->isVisible());
    QVERIFY2(notice->text().startsWith(QStringLiteral("O histórico não pode ser lido: o arquivo ")) &&
                 notice->text().contains(QString::fromStdString(data.File().string())) &&
                 notice->text().contains(QStringLiteral("corrompido")),
             qPrintable(notice->text()));
    QCOMPARE(window.Model().rowCount(), 0);
    // The recorder and the window's model have both been given this file by now, and neither may
    // have changed a byte of it.
    QVERIFY(ReadBytes(data.File()) == before);
}

// Supplies main() with the application object that the windows need. The .moc file is included
// below because a class with Q_OBJECT defined in a .cpp file gets its generated code that way.
QTEST_MAIN(HistoryTest)
#include "history_test.moc"
