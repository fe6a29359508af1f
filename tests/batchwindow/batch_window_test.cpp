#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/batch_report.hpp"
#include "app/batch_rows_model.hpp"
#include "app/qt_texts.hpp"
#include "app/settings.hpp"
#include "batch/csv.hpp"
#include "batch/sending_window.hpp"
#include "store/database.hpp"
#include "store/journal.hpp"
#include "store/opt_out.hpp"
#include "support/scripted_server.hpp"
#include "support/sim_server.hpp"
#include "support/window_helpers.hpp"
#include "ui/BatchWindow.hpp"
#include "ui/MaskEdit.hpp"

using testsupport::AnswerNextBox;
using testsupport::Child;
using testsupport::OnNextDialog;
using testsupport::SeenBox;

namespace {

const QString kFixture = QStringLiteral(TORPEDO_BATCH_DATA "/lista.csv");

// Picks the item with `data` as the operator does: the combo's activation.
void Choose(QComboBox* combo, const QVariant& data) {
    const int at = combo->findData(data);
    QVERIFY2(at >= 0, qPrintable(data.toString()));
    combo->setCurrentIndex(at);
    emit combo->activated(at);
}

void ChooseText(QComboBox* combo, const QString& text) {
    const int at = combo->findText(text);
    QVERIFY2(at >= 0, qPrintable(text));
    combo->setCurrentIndex(at);
    emit combo->activated(at);
}

// The lines of the simulator's log that are requests of `operation`.
QStringList Requests(const testsupport::SimServer& sim, const QString& operation) {
    QStringList lines;
    for (const QString& line : QString::fromStdString(sim.Log()).split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(operation + u' ')) {
            lines << line;
        }
    }
    return lines;
}

QString Para(const QString& line) {
    const QString key = QStringLiteral(" para=\"");
    const qsizetype at = line.indexOf(key);
    return at < 0 ? QString() : line.mid(at + key.size(), line.indexOf(u'"', at + key.size()) - at - key.size());
}

// The send requests a scripted gateway received (the credits queries apart).
std::size_t Sends(const testsupport::ScriptedServer& server) {
    std::size_t sends = 0;
    for (const std::string& head : server.requests()) {
        sends += head.find("/api/enviasms/") != std::string::npos ? 1 : 0;
    }
    return sends;
}

// A scripted gateway's first connection: the balance the window reads
// before its confirmation.
std::vector<testsupport::ScriptedServer::Step> Balance() {
    using testsupport::ScriptedServer;
    return {ScriptedServer::Send(ScriptedServer::Reply("100"))};
}

// A file of `rows` mobiles, one message each.
// `first` numbers the rows' phones on: a batch of other numbers than an
// earlier one's, whose messages would be "já enviado".
QString WriteNumbers(const QTemporaryDir& dir, int rows, int first = 0) {
    const QString file = dir.filePath(QStringLiteral("numeros.csv"));
    std::ofstream out(file.toStdString());
    out << "celular;mensagem\n";
    for (int i = first; i < first + rows; ++i) {
        out << "1198765" << (1000 + i) << ";Mensagem " << i << "\n";
    }
    return file;
}

struct Shown {
    std::size_t row;
    QString number;
    QString state;
};

// What the fixture's rows become with its number and message columns.
const std::vector<Shown> kFixtureRows = {
    {2, "11987654321", "a enviar"},
    {3, "21998765432", "a enviar"},
    {4, "011 3456-7890", "número inválido: fixo"},
    {5, "(11) 8765-4321", "número inválido: falta o nono dígito"},
    {6, "11987654321", "duplicado da linha 2"},
    {8, "11912345678", "descadastrado"},
    {9, "31991234567", "mensagem vazia"},
    {10, "abc", "número inválido: não é um número"},
    {11, "11999990000", "a enviar"},
    {12, "11977771111", "a enviar"},
};

// The table's rows as (row, number, state), with the failing row named.
void ExpectRows(const app::BatchRowsModel& model, const std::vector<Shown>& expected) {
    QCOMPARE(model.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const app::BatchRowView& got = model.At(i);
        const QByteArray where = QByteArray("row ") + QByteArray::number(static_cast<qulonglong>(expected[i].row)) +
                                 ": " + got.state.toUtf8();
        QVERIFY2(got.row == expected[i].row, where.constData());
        QVERIFY2(got.number == expected[i].number, (where + " number " + got.number.toUtf8()).constData());
        QVERIFY2(got.state == expected[i].state, where.constData());
    }
}

}  // namespace

class BatchWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void readsTheFileAndShowsWhatEachRowBecomes();
    void separatorAndEncodingCanBeChangedAndTheFileIsReadAgain();
    void columnsAreInsertedIntoTheTemplateWhereTheCursorIs();
    void counterShowsTheLongestMessage();
    void templateProblemsAreSaidAndNothingIsPlanned();
    void landlinesAndCharactersTheGatewayCannotCarry();
    void bigFileShowsItsFirstRows();
    void fileThatCannotBeOpenedIsSaid();
    void creditsAreComparedWithWhatTheBatchNeeds();
    void windowIsNotModal();
    void simulationPlansTheWholeFileAndAsksTheBalance();
    void simulationOfABigFileKeepsItsFirstRows();
    void sendAsksFirstAndSendsEachNumberOnce();
    void stopLetsTheRequestInFlightFinish();
    void stopDuringAHangingRequestEndsPromptly();
    void scheduledBatchIsSentAndCancelled();
    void reportHoldsEveryRowsOutcome();
    void reportNeverReplacesTheSpreadsheetNorFollowsALink();
    void reportWordsInPortuguese();
    void resumedBatchEndsCountingTheWholeBatch();
    void cancelQuestionSaysHowManyOrdersAndForWhen();
    void finishedSimulationIsNotSaidOnceTheTemplateChanges();
    void reportNamedWithoutSuffixGetsCsv();
    void refusedByTheGatewayIsNotRefusedByThePlan();
    void typingADateDoesNotMoveTheFields();
    void theSendingWindowIsChosenFromItsPresetsAndKept();
    void simultaneousSendsAndTheirCapAreKeptAndSentWith();
    void dialogsSpeakPortugueseUnderTheWindowsTitle();
    void balanceIsReadAgainForEachConfirmationAndAfterTheBatch();
    void aMessageSentBeforeGoesAgainOnlyWhenTicked();
    void sendAtGivesEachRowItsOwnMoment();
    void anEarlierBatchIsListedAndResumedAfterARestart();
    void aBatchKeptBeforeSetupsReopensWithWhatTheJournalHas();
    void aBatchWhoseFileChangedSaysItIsAnotherOne();

private:
    std::unique_ptr<BatchWindow> MakeWindow(const std::string& base = "http://127.0.0.1:9");

    QTemporaryDir home_;
    std::filesystem::path database_;
};

void BatchWindowTest::initTestCase() {
    QVERIFY(home_.isValid());
    // As the program does: Qt's own texts (its dialogs' buttons) in Portuguese.
    QVERIFY(app::InstallQtPortuguese());
    qputenv("XDG_DATA_HOME", home_.path().toLocal8Bit());
    // The clock pinned out of these tests: no sending window (the settings'
    // the window takes), and the desk on the gateway's zone, so what the
    // gateway reads is what the test typed, at any hour CI runs.
    qputenv("XDG_CONFIG_HOME", (home_.path() + QStringLiteral("/config")).toLocal8Bit());
    app::Settings settings;
    settings.SetDefaultSendingWindow(batch::PresetWindow(batch::WindowPreset::Unrestricted));
    QVERIFY(settings.Sync());
    qputenv("TZ", "America/Sao_Paulo");
    tzset();
    database_ = store::DefaultPath();
    QVERIFY(database_.string().starts_with(home_.path().toStdString()));
}

// Each test starts with the fixture's one opt-out, Elisa's number.
void BatchWindowTest::init() {
    app::Settings settings;
    settings.SetBatchParallel(1);
    settings.SetBatchRate(std::nullopt);
    store::Database db(database_);
    store::OptOutList optOut(db);
    optOut.Add("11912345678");
}

void BatchWindowTest::cleanup() {
    std::filesystem::remove(database_);
    std::filesystem::remove(database_.string() + "-wal");
    std::filesystem::remove(database_.string() + "-shm");
}

std::unique_ptr<BatchWindow> BatchWindowTest::MakeWindow(const std::string& base) {
    auto window = std::make_unique<BatchWindow>(base, database_);
    window->SetAccount([] { return std::pair{QStringLiteral("demo"), QStringLiteral("demo")}; });
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window.get())) {
        qWarning("the batch window did not become active");
    }
    return window;
}

void BatchWindowTest::readsTheFileAndShowsWhatEachRowBecomes() {
    const auto window = MakeWindow();
    QSignalSpy changed(window.get(), &BatchWindow::PreviewChanged);
    QVERIFY(window->SetFile(kFixture));
    QVERIFY(!changed.isEmpty());
    QCOMPARE(Child<QComboBox>(*window, "CmbSeparador")->currentData().toInt(), int(';'));
    QCOMPARE(Child<QComboBox>(*window, "CmbCodificacao")->currentText(), QStringLiteral("Windows-1252"));
    QCOMPARE(Child<QLabel>(*window, "LblLeitura")->text(), QStringLiteral("10 linhas no arquivo"));
    // The file's message column is taken as it is; the number column is found by its name.
    QCOMPARE(Child<QComboBox>(*window, "CmbNumero")->currentText(), QStringLiteral("celular"));
    QVERIFY(Child<QRadioButton>(*window, "RbColuna")->isChecked());
    QCOMPARE(Child<QComboBox>(*window, "CmbMensagem")->currentText(), QStringLiteral("mensagem"));

    const app::BatchRowsModel& rows = window->Rows();
    ExpectRows(rows, kFixtureRows);
    // A quoted field's line break and doubled quotes, and Windows-1252 text, as they go.
    QCOMPARE(rows.At(1).message, QStringLiteral("Bruno, lembrete:\r\nfatura dia 11."));
    QCOMPARE(rows.At(9).message, QStringLiteral("Obrigado, Ivo: “pagamento recebido” €"));
    const QModelIndex parts = rows.index(8, app::BatchRowsModel::PartsColumn);
    QCOMPARE(rows.data(parts).toInt(), 2);
    QCOMPARE(rows.data(rows.index(1, app::BatchRowsModel::MessageColumn)).toString(),
             QStringLiteral("Bruno, lembrete: ↵ fatura dia 11."));

    QVERIFY(window->TotalsCoverTheFile());
    QCOMPARE(Child<QLabel>(*window, "LblTotais")->text(),
             QStringLiteral("10 linhas · 4 a enviar · 4 recusadas · 1 duplicada · 1 descadastrada · 5 SMS"));
    QCOMPARE(Child<QLabel>(*window, "LblCreditos")->text(), QStringLiteral("Créditos necessários: 5"));
    QCOMPARE(Child<QLabel>(*window, "LblModeloErro")->text(), QString());
}

void BatchWindowTest::separatorAndEncodingCanBeChangedAndTheFileIsReadAgain() {
    const auto window = MakeWindow();
    QVERIFY(window->SetFile(kFixture));
    auto* separator = Child<QComboBox>(*window, "CmbSeparador");
    auto* encoding = Child<QComboBox>(*window, "CmbCodificacao");
    auto* read = Child<QLabel>(*window, "LblLeitura");

    // Read as UTF-8, the first "Olá" is not text.
    Choose(encoding, int(batch::Encoding::Utf8));
    QCOMPARE(encoding->currentText(), QStringLiteral("UTF-8"));
    QCOMPARE(read->text(), QStringLiteral("Linha 2: o campo 4 tem um byte que não é texto (0xE1)"));
    QCOMPARE(window->Rows().size(), 0u);
    QCOMPARE(window->Totals().rows, 0u);

    // With commas the header is one column, and Bruno's quoted name is followed by more text.
    Choose(encoding, int(batch::Encoding::Windows1252));
    Choose(separator, int(','));
    QCOMPARE(separator->currentData().toInt(), int(','));
    QCOMPARE(read->text(), QStringLiteral("1 linha lida até o erro · Linha 3: texto depois das aspas que fecham o "
                                          "campo 1 (aspas dentro de um campo vão dobradas: \"\")"));
    QCOMPARE(window->Rows().size(), 1u);
    QCOMPARE(Child<QListWidget>(*window, "LstColunas")->count(), 1);
    QCOMPARE(Child<QListWidget>(*window, "LstColunas")->item(0)->text(),
             QStringLiteral("nome;celular;vencimento;mensagem"));

    Choose(separator, int(';'));
    QCOMPARE(read->text(), QStringLiteral("10 linhas no arquivo"));
    QCOMPARE(window->Rows().size(), 10u);
    QCOMPARE(window->Rows().At(0).message, QStringLiteral("Olá Ana; sua fatura vence dia 10."));

    // Another file is detected afresh: the choices made for this one do not carry over.
    QTemporaryDir dir;
    const QString utf8 = dir.filePath(QStringLiteral("utf8.csv"));
    std::ofstream(utf8.toStdString()) << "Telefone,Recado\n11987654321,Ação já\n";
    Choose(separator, int('|'));
    QVERIFY(window->SetFile(utf8));
    QCOMPARE(separator->currentData().toInt(), int(','));
    QCOMPARE(encoding->currentText(), QStringLiteral("UTF-8"));
    QCOMPARE(Child<QComboBox>(*window, "CmbNumero")->currentText(), QStringLiteral("Telefone"));
    QCOMPARE(window->Rows().size(), 1u);
}

void BatchWindowTest::columnsAreInsertedIntoTheTemplateWhereTheCursorIs() {
    const auto window = MakeWindow();
    QVERIFY(window->SetFile(kFixture));
    auto* memo = Child<QPlainTextEdit>(*window, "MemoModelo");
    auto* columns = Child<QListWidget>(*window, "LstColunas");
    QCOMPARE(columns->count(), 4);
    const auto click = [&](const QString& name) {
        const auto found = columns->findItems(name, Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        columns->scrollToItem(found.front());
        QTest::mouseClick(columns->viewport(), Qt::LeftButton, {}, columns->visualItemRect(found.front()).center());
    };
    memo->setFocus();
    QTest::keyClicks(memo, QStringLiteral("Oi , vence em ."));
    QTextCursor cursor = memo->textCursor();
    cursor.setPosition(3);
    memo->setTextCursor(cursor);
    click(QStringLiteral("nome"));
    // The focus is back in the template, after what was inserted.
    QCOMPARE(QApplication::focusWidget(), memo);
    cursor = memo->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::Left);
    memo->setTextCursor(cursor);
    click(QStringLiteral("vencimento"));
    QCOMPARE(memo->toPlainText(), QStringLiteral("Oi {nome}, vence em {vencimento}."));

    // Writing a template means using it, and the preview follows it.
    QVERIFY(Child<QRadioButton>(*window, "RbModelo")->isChecked());
    const app::BatchRowsModel& rows = window->Rows();
    QCOMPARE(rows.At(0).message, QStringLiteral("Oi Ana Souza, vence em 10/01/2027."));
    QCOMPARE(rows.At(1).message, QStringLiteral("Oi Bruno \"Bé\" Lima, vence em 11/01/2027."));
    // "Ana de novo" is no longer the same message, and Fábio's is not empty.
    QCOMPARE(rows.At(4).state, QStringLiteral("a enviar"));
    QCOMPARE(rows.At(6).state, QStringLiteral("a enviar"));
    QCOMPARE(Child<QLabel>(*window, "LblTotais")->text(),
             QStringLiteral("10 linhas · 6 a enviar · 3 recusadas · 0 duplicadas · 1 descadastrada · 6 SMS"));

    // The message column again: the template stays as written.
    ChooseText(Child<QComboBox>(*window, "CmbMensagem"), QStringLiteral("mensagem"));
    QVERIFY(Child<QRadioButton>(*window, "RbColuna")->isChecked());
    QCOMPARE(rows.At(4).state, QStringLiteral("duplicado da linha 2"));
    QCOMPARE(memo->toPlainText(), QStringLiteral("Oi {nome}, vence em {vencimento}."));
}

void BatchWindowTest::counterShowsTheLongestMessage() {
    const auto window = MakeWindow();
    QVERIFY(window->SetFile(kFixture));
    auto* counter = Child<QLabel>(*window, "LblContador");
    // Helena's: 97 characters with an "á" and an "ê", two UCS-2 parts.
    QCOMPARE(counter->text(), QStringLiteral("Maior mensagem (linha 11): 97 caracteres · 2 SMS · Unicode"));
    // Without accents it fits one GSM part, and the longest is still hers.
    Child<QCheckBox>(*window, "ChkSemAcentos")->setChecked(true);
    QCOMPARE(counter->text(), QStringLiteral("Maior mensagem (linha 11): 97 caracteres · 1 SMS"));
    QCOMPARE(Child<QLabel>(*window, "LblTotais")->text(),
             QStringLiteral("10 linhas · 4 a enviar · 4 recusadas · 1 duplicada · 1 descadastrada · 4 SMS"));

    // A template: the longest is the one with the longest name; a line break counts as CR LF.
    auto* memo = Child<QPlainTextEdit>(*window, "MemoModelo");
    Child<QCheckBox>(*window, "ChkSemAcentos")->setChecked(false);
    memo->setPlainText(QStringLiteral("Caro {nome}"));
    QCOMPARE(counter->text(), QStringLiteral("Maior mensagem (linha 3): 20 caracteres · 1 SMS"));
    memo->setPlainText(QStringLiteral("{nome}\n{nome}"));
    QCOMPARE(counter->text(), QStringLiteral("Maior mensagem (linha 3): 32 caracteres · 1 SMS"));
    memo->clear();
    QCOMPARE(counter->text(), QString());
}

void BatchWindowTest::templateProblemsAreSaidAndNothingIsPlanned() {
    const auto window = MakeWindow();
    QVERIFY(window->SetFile(kFixture));
    auto* memo = Child<QPlainTextEdit>(*window, "MemoModelo");
    auto* problem = Child<QLabel>(*window, "LblModeloErro");
    const struct {
        QString text;
        QString said;
    } cases[] = {
        {QStringLiteral("Olá {nome"), QStringLiteral("Modelo: a chave aberta no caractere 5 não se fecha")},
        {QStringLiteral("Olá {}"),
         QStringLiteral("Modelo: chaves vazias no caractere 5 (escreva o nome de uma coluna)")},
        {QStringLiteral("Olá }"),
         QStringLiteral("Modelo: a chave do caractere 5 fecha nada (para uma chave no texto, use }})")},
        {QStringLiteral("Olá {cidade}"), QStringLiteral("Modelo: o arquivo não tem a coluna “cidade”")},
    };
    for (const auto& c : cases) {
        memo->setPlainText(c.text);
        QVERIFY2(problem->text() == c.said, qPrintable(c.text + QStringLiteral(" → ") + problem->text()));
        QVERIFY2(window->Rows().size() == 0, qPrintable(c.text));
        QCOMPARE(window->Totals().rows, 0u);
        QCOMPARE(Child<QLabel>(*window, "LblContador")->text(), QString());
    }
    memo->setPlainText(QStringLiteral("Olá {{{nome}}}"));
    QCOMPARE(problem->text(), QString());
    QCOMPARE(window->Rows().At(0).message, QStringLiteral("Olá {Ana Souza}"));

    // A date without a time is neither now nor scheduled.
    Child<TMaskEdit>(*window, "EdtData")->PasteText(QStringLiteral("31/12/2030"));
    QCOMPARE(problem->text(),
             QStringLiteral("Data e hora agendadas: preencha as duas, ou deixe as duas vazias para enviar já"));
    Child<TMaskEdit>(*window, "EdtHora")->PasteText(QStringLiteral("09:30"));
    QCOMPARE(problem->text(), QString());
}

void BatchWindowTest::landlinesAndCharactersTheGatewayCannotCarry() {
    const auto window = MakeWindow();
    QVERIFY(window->SetFile(kFixture));
    Child<QCheckBox>(*window, "ChkFixos")->setChecked(true);
    QCOMPARE(window->Rows().At(2).state, QStringLiteral("a enviar"));
    QCOMPARE(window->Rows().At(2).number, QStringLiteral("1134567890"));
    QCOMPARE(window->Rows().At(2).typed, QStringLiteral("011 3456-7890"));

    Child<QPlainTextEdit>(*window, "MemoModelo")->setPlainText(QStringLiteral("Oi {nome} 😀"));
    QCOMPARE(window->Rows().At(0).state, QStringLiteral("caractere que o gateway não aceita: “😀” (U+1F600)"));
    // A bad number is said first.
    QCOMPARE(window->Rows().At(3).state, QStringLiteral("número inválido: falta o nono dígito"));
    QCOMPARE(window->Totals().toSend, 0u);
    QCOMPARE(Child<QLabel>(*window, "LblContador")->text(), QString());
}

void BatchWindowTest::bigFileShowsItsFirstRows() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("grande.csv"));
    {
        std::ofstream out(file.toStdString());
        out << "celular;mensagem\n";
        for (int i = 0; i < 500; ++i) {
            out << "1198765" << (1000 + i) << ";Mensagem " << i << "\n";
        }
    }
    const auto window = MakeWindow();
    QVERIFY(window->SetFile(file));
    QCOMPARE(window->Rows().size(), BatchWindow::kPreviewRows);
    QCOMPARE(window->Rows().At(BatchWindow::kPreviewRows - 1).row, BatchWindow::kPreviewRows + 1);
    QVERIFY(!window->TotalsCoverTheFile());
    QCOMPARE(Child<QLabel>(*window, "LblLeitura")->text(),
             QStringLiteral("mostrando as primeiras 200 linhas · só ASCII até aqui"));
    QVERIFY2(Child<QLabel>(*window, "LblTotais")->text().startsWith(u"Nas linhas mostradas: 200 linhas · 200 a enviar"),
             qPrintable(Child<QLabel>(*window, "LblTotais")->text()));
}

void BatchWindowTest::fileThatCannotBeOpenedIsSaid() {
    const auto window = MakeWindow();
    QVERIFY(window->SetFile(kFixture));
    QVERIFY(!window->SetFile(QStringLiteral("/nonexistent/lista.csv")));
    QCOMPARE(Child<QLabel>(*window, "LblLeitura")->text(),
             QStringLiteral("Não foi possível abrir “lista.csv”: arquivo não encontrado"));
    QCOMPARE(window->Rows().size(), 0u);
    QCOMPARE(Child<QListWidget>(*window, "LstColunas")->count(), 0);
    QCOMPARE(Child<QLabel>(*window, "LblTotais")->text(), QString());

    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("vazio.csv"));
    std::ofstream(empty.toStdString()) << "\n\n";
    QVERIFY(!window->SetFile(empty));
    QCOMPARE(Child<QLabel>(*window, "LblLeitura")->text(),
             QStringLiteral("O arquivo está vazio: falta a linha de cabeçalho com os nomes das colunas"));

    // A FIFO nobody writes to, a device, a folder: said at once, never waited on.
    const QString fifo = dir.filePath(QStringLiteral("fifo.csv"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const std::pair<QString, QString> notFiles[] = {
        {fifo, QStringLiteral("Não foi possível abrir “fifo.csv”: é um pipe (FIFO), não um arquivo")},
        {QStringLiteral("/dev/null"),
         QStringLiteral("Não foi possível abrir “null”: é um dispositivo, não um arquivo")},
        {dir.path(), QStringLiteral("Não foi possível abrir “%1”: é uma pasta").arg(QDir(dir.path()).dirName())},
    };
    for (const auto& [path, text] : notFiles) {
        QVERIFY(!window->SetFile(path));
        QCOMPARE(Child<QLabel>(*window, "LblLeitura")->text(), text);
    }

    // Windows-1252 first, then a name in UTF-8: refused where they disagree.
    const QString mixed = dir.filePath(QStringLiteral("misturado.csv"));
    std::ofstream(mixed.toStdString(), std::ios::binary)
        << "nome;celular\nJo\xE3o;11987654321\nJos\xC3\xA9;11987654322\n";
    window->SetFile(mixed);
    QCOMPARE(Child<QLabel>(*window, "LblLeitura")->text(),
             QStringLiteral("1 linha lida até o erro · Linha 3: o campo 1 está em UTF-8, e o arquivo antes dele em "
                            "Windows-1252: o arquivo mistura codificações (salve-o de novo como CSV UTF-8, ou escolha "
                            "a codificação)"));
}

void BatchWindowTest::creditsAreComparedWithWhatTheBatchNeeds() {
    testsupport::SimServer sim(sim::Config{.credits = 4});
    const auto window = MakeWindow(sim.Base());
    QVERIFY(window->SetFile(kFixture));
    auto* warning = Child<QLabel>(*window, "LblAviso");
    QCOMPARE(warning->text(), QString());
    QSignalSpy checked(window.get(), &BatchWindow::CreditsChecked);
    window->QueryCredits();
    QVERIFY(checked.wait(10000));
    QCOMPARE(window->Balance(), std::optional<long long>(4));
    QCOMPARE(Child<QLabel>(*window, "LblCreditos")->text(), QStringLiteral("Créditos necessários: 5 · saldo: 4"));
    QCOMPARE(warning->text(), QStringLiteral("Créditos insuficientes: faltam 1 para enviar o lote"));
    // Without accents Helena's message is one part: the balance is enough.
    Child<QCheckBox>(*window, "ChkSemAcentos")->setChecked(true);
    QCOMPARE(Child<QLabel>(*window, "LblCreditos")->text(), QStringLiteral("Créditos necessários: 4 · saldo: 4"));
    QCOMPARE(warning->text(), QString());

    // A wrong account: the gateway's answer is said, and there is no balance.
    window->SetAccount([] { return std::pair{QStringLiteral("demo"), QStringLiteral("errada")}; });
    window->QueryCredits();
    QVERIFY(checked.wait(10000));
    QCOMPARE(window->Balance(), std::nullopt);
    QCOMPARE(warning->text(), QStringLiteral("O gateway não deu o saldo: ERRO: usuário ou senha inválidos"));
    QCOMPARE(Child<QLabel>(*window, "LblCreditos")->text(), QStringLiteral("Créditos necessários: 4"));
    // A password the gateway cannot carry is not sent, nor named.
    window->SetAccount([] { return std::pair{QStringLiteral("demo"), QStringLiteral("senha😀")}; });
    window->QueryCredits();
    QCOMPARE(checked.size(), 3);
    QVERIFY2(!warning->text().contains(u"😀"), qPrintable(warning->text()));
    QVERIFY(warning->text().contains(u"Senha"));
}

void BatchWindowTest::windowIsNotModal() {
    QWidget main;
    main.show();
    BatchWindow window("http://127.0.0.1:9", database_, {}, &main);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.isWindow());
    QCOMPARE(window.windowTitle(), QStringLiteral("Envio em lote"));
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(main.isEnabled());
}

void BatchWindowTest::simulationPlansTheWholeFileAndAsksTheBalance() {
    testsupport::SimServer sim;
    const auto window = MakeWindow(sim.Base());
    QVERIFY(window->SetFile(kFixture));
    QSignalSpy finished(window.get(), &BatchWindow::JobFinished);
    QSignalSpy credits(window.get(), &BatchWindow::CreditsChecked);
    QTest::mouseClick(Child<QPushButton>(*window, "BtnSimular"), Qt::LeftButton);
    QVERIFY(window->Busy());
    QVERIFY(Child<QPushButton>(*window, "BtnParar")->isEnabled());
    QVERIFY(!Child<QWidget>(*window, "GrpMensagem")->isEnabled());
    QVERIFY(finished.wait(30000));
    QVERIFY(!window->Busy());
    QVERIFY(Child<QWidget>(*window, "GrpMensagem")->isEnabled());
    ExpectRows(window->Rows(), kFixtureRows);
    QCOMPARE(Child<QLabel>(*window, "LblTotais")->text(),
             QStringLiteral("10 linhas · 4 a enviar · 4 recusadas · 1 duplicada · 1 descadastrada · 5 SMS"));
    QCOMPARE(Child<QLabel>(*window, "LblContador")->text(),
             QStringLiteral("Maior mensagem (linha 11): 97 caracteres · 2 SMS · Unicode · arquivo inteiro"));
    // The balance is asked once the plan is known.
    QVERIFY(credits.wait(10000));
    QCOMPARE(Child<QLabel>(*window, "LblCreditos")->text(), QStringLiteral("Créditos necessários: 5 · saldo: 100"));
    QVERIFY(Requests(sim, QStringLiteral("enviasms")).isEmpty());
    QCOMPARE(window->BatchId(), std::nullopt);  // nothing written: no batch yet
}

void BatchWindowTest::simulationOfABigFileKeepsItsFirstRows() {
    QTemporaryDir dir;
    const auto window = MakeWindow();
    QVERIFY(window->SetFile(WriteNumbers(dir, 3000)));
    QCOMPARE(window->Rows().size(), BatchWindow::kPreviewRows);
    QSignalSpy finished(window.get(), &BatchWindow::JobFinished);
    window->Simulate();
    QVERIFY(finished.wait(60000));
    QCOMPARE(window->Rows().size(), BatchWindow::kShownRows);
    QCOMPARE(window->Rows().At(BatchWindow::kShownRows - 1).row, BatchWindow::kShownRows + 1);
    QVERIFY(window->TotalsCoverTheFile());
    QCOMPARE(window->Totals().rows, 3000u);
    QCOMPARE(Child<QLabel>(*window, "LblTotais")->text(),
             QStringLiteral("3000 linhas · 3000 a enviar · 0 recusadas · 0 duplicadas · 0 descadastradas · 3000 SMS"));
    // Any change goes back to the preview.
    Child<QCheckBox>(*window, "ChkSemAcentos")->setChecked(true);
    QCOMPARE(window->Rows().size(), BatchWindow::kPreviewRows);
    QVERIFY(!window->TotalsCoverTheFile());
}

void BatchWindowTest::sendAsksFirstAndSendsEachNumberOnce() {
    testsupport::SimServer sim;
    const auto window = MakeWindow(sim.Base());
    QVERIFY(window->SetFile(kFixture));
    QSignalSpy finished(window.get(), &BatchWindow::JobFinished);
    auto* progress = Child<QLabel>(*window, "LblProgresso");

    // Declined, nothing goes.
    SeenBox seen;
    AnswerNextBox(seen, QMessageBox::No);
    QTest::mouseClick(Child<QPushButton>(*window, "BtnEnviar"), Qt::LeftButton);
    QVERIFY(finished.wait(30000));
    QVERIFY(seen.seen);
    QCOMPARE(seen.text, QStringLiteral("Enviar 4 mensagens (5 SMS)?"));
    // One count a line.
    QVERIFY2(seen.details.split(u'\n').contains(u"4 a enviar"), qPrintable(seen.details));
    QVERIFY2(seen.details.contains(u"Créditos necessários: 5"), qPrintable(seen.details));
    QCOMPARE(progress->text(), QStringLiteral("Envio não confirmado: nada foi enviado"));
    QVERIFY(Requests(sim, QStringLiteral("enviasms")).isEmpty());

    AnswerNextBox(seen, QMessageBox::Yes);
    window->Send();
    QVERIFY(finished.wait(30000));
    QCOMPARE(progress->text(), QStringLiteral("Lote concluído: 4 enviados."));
    const QStringList sent = Requests(sim, QStringLiteral("enviasms"));
    QStringList numbers;
    for (const QString& line : sent) {
        numbers << Para(line);
    }
    QCOMPARE(numbers, (QStringList{"11987654321", "21998765432", "11999990000", "11977771111"}));
    QVERIFY2(window->Rows().At(0).state.startsWith(u"enviado (pedido "), qPrintable(window->Rows().At(0).state));
    QCOMPARE(window->Rows().At(4).state, QStringLiteral("duplicado da linha 2"));
    QCOMPARE(Child<QProgressBar>(*window, "PrgEnvio")->value(), 4);
    // The totals follow the send, without a simulation.
    QCOMPARE(
        Child<QLabel>(*window, "LblTotais")->text(),
        QStringLiteral("10 linhas · 0 a enviar · 4 já enviadas · 4 recusadas · 1 duplicada · 1 descadastrada · 0 SMS"));
    QCOMPARE(progress->text(), QStringLiteral("Lote concluído: 4 enviados."));

    // Planned again, the batch has nothing left to send, and a send sends nothing.
    window->Simulate();
    QVERIFY(finished.wait(30000));
    QCOMPARE(
        Child<QLabel>(*window, "LblTotais")->text(),
        QStringLiteral("10 linhas · 0 a enviar · 4 já enviadas · 4 recusadas · 1 duplicada · 1 descadastrada · 0 SMS"));
    QVERIFY2(window->Rows().At(1).state.startsWith(u"enviado (pedido "), qPrintable(window->Rows().At(1).state));
    AnswerNextBox(seen, QMessageBox::Ok);
    window->Send();
    QVERIFY(finished.wait(30000));
    QCOMPARE(seen.text, QStringLiteral("Nada a enviar: nenhuma linha deste lote falta enviar."));
    QCOMPARE(Requests(sim, QStringLiteral("enviasms")).size(), 4);
}

void BatchWindowTest::stopLetsTheRequestInFlightFinish() {
    using testsupport::ScriptedServer;
    // The second reply takes a while: "Parar" waits for it, and the third row is not sent.
    ScriptedServer server(ScriptedServer::PerConnection{{
        Balance(),
        {ScriptedServer::Send(ScriptedServer::Reply("OK 1001"))},
        {ScriptedServer::Pause(std::chrono::milliseconds(500)), ScriptedServer::Send(ScriptedServer::Reply("OK 1002"))},
        {ScriptedServer::Send(ScriptedServer::Reply("OK 1003"))},
    }});
    QTemporaryDir dir;
    const auto window = MakeWindow(server.base());
    QVERIFY(window->SetFile(WriteNumbers(dir, 3)));
    QSignalSpy finished(window.get(), &BatchWindow::JobFinished);
    SeenBox seen;
    AnswerNextBox(seen, QMessageBox::Yes);
    window->Send();
    QTRY_VERIFY_WITH_TIMEOUT(Sends(server) >= 2, 20000);
    QTest::mouseClick(Child<QPushButton>(*window, "BtnParar"), Qt::LeftButton);
    QVERIFY(finished.wait(20000));
    QCOMPARE(Sends(server), 2u);
    QCOMPARE(window->Rows().At(1).state, QStringLiteral("enviado (pedido 1002)"));
    QCOMPARE(window->Rows().At(2).state, QStringLiteral("a enviar"));
    QCOMPARE(Child<QLabel>(*window, "LblProgresso")->text(),
             QStringLiteral("Parado: 2 enviados de 3. Enviar continua de onde parou."));
}

void BatchWindowTest::stopDuringAHangingRequestEndsPromptly() {
    using testsupport::ScriptedServer;
    ScriptedServer server(ScriptedServer::PerConnection{{
        Balance(),
        {ScriptedServer::Send(ScriptedServer::Reply("OK 1001"))},
        {ScriptedServer::Hang()},
    }});
    QTemporaryDir dir;
    const auto window = MakeWindow(server.base());
    QVERIFY(window->SetFile(WriteNumbers(dir, 3)));
    QSignalSpy finished(window.get(), &BatchWindow::JobFinished);
    SeenBox seen;
    AnswerNextBox(seen, QMessageBox::Yes);
    window->Send();
    QTRY_VERIFY_WITH_TIMEOUT(Sends(server) >= 2, 20000);
    QElapsedTimer clock;
    clock.start();
    window->Stop();
    QVERIFY(!Child<QPushButton>(*window, "BtnParar")->isEnabled());
    // The gateway never answers: after the grace the request is given up,
    // long before the fetch's own 60 s.
    QVERIFY(finished.wait(30000));
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(clock.elapsed() >= BatchWindow::kStopGrace.count() - 100, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(Sends(server), 2u);
    QCOMPARE(window->Rows().At(0).state, QStringLiteral("enviado (pedido 1001)"));
    QCOMPARE(window->Rows().At(1).state, QStringLiteral("incerto: o pedido pode ter chegado ao gateway"));
    QCOMPARE(window->Rows().At(2).state, QStringLiteral("a enviar"));
    QVERIFY(!window->Busy());
}

void BatchWindowTest::scheduledBatchIsSentAndCancelled() {
    testsupport::SimServer sim;
    const auto window = MakeWindow(sim.Base());
    QVERIFY(window->SetFile(kFixture));
    QSignalSpy finished(window.get(), &BatchWindow::JobFinished);
    auto* cancel = Child<QPushButton>(*window, "BtnCancelarAgendados");
    QVERIFY(!cancel->isEnabled());

    // A moment that has passed is refused before anything is read.
    Child<TMaskEdit>(*window, "EdtData")->PasteText(QStringLiteral("01/01/2020"));
    Child<TMaskEdit>(*window, "EdtHora")->PasteText(QStringLiteral("09:30"));
    SeenBox seen;
    AnswerNextBox(seen, QMessageBox::Ok);
    window->Send();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(seen.text, QStringLiteral("A data e a hora agendadas já passaram."));

    Child<TMaskEdit>(*window, "EdtData")->selectAll();
    Child<TMaskEdit>(*window, "EdtData")->PasteText(QStringLiteral("31/12/2030"));
    AnswerNextBox(seen, QMessageBox::Yes);
    window->Send();
    QVERIFY(finished.wait(30000));
    QCOMPARE(seen.text, QStringLiteral("Enviar 4 mensagens (5 SMS) agendadas para 31/12/2030 às 09:30?"));
    const QStringList sent = Requests(sim, QStringLiteral("enviasms"));
    QCOMPARE(sent.size(), 4);
    QVERIFY2(sent.front().contains(u"hora=\"09:30\" data=\"31/12/2030\""), qPrintable(sent.front()));
    QVERIFY(cancel->isEnabled());

    AnswerNextBox(seen, QMessageBox::Yes);
    QTest::mouseClick(cancel, Qt::LeftButton);
    QVERIFY(finished.wait(30000));
    QCOMPARE(seen.text, QStringLiteral("Cancelar no gateway os envios agendados deste lote?"));
    QCOMPARE(Requests(sim, QStringLiteral("cancelaenvio")).size(), 4);
    QCOMPARE(Child<QLabel>(*window, "LblProgresso")->text(),
             QStringLiteral("Agendados: 4 de 4 cancelados, 0 recusados pelo gateway, 0 sem resposta"));
}

void BatchWindowTest::reportHoldsEveryRowsOutcome() {
    testsupport::SimServer sim;
    const auto window = MakeWindow(sim.Base());
    QVERIFY(window->SetFile(kFixture));
    QSignalSpy finished(window.get(), &BatchWindow::JobFinished);
    SeenBox seen;
    AnswerNextBox(seen, QMessageBox::Yes);
    window->Send();
    QVERIFY(finished.wait(30000));

    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("relatório.csv"));
    window->ExportReport(report);
    QVERIFY(finished.wait(30000));
    QCOMPARE(Child<QLabel>(*window, "LblProgresso")->text(), QStringLiteral("Relatório gravado: 10 linhas"));
    std::ifstream in(QFile::encodeName(report).toStdString(), std::ios::binary);
    QVERIFY(in);
    batch::CsvReader reader(in);
    QCOMPARE(reader.Separator(), ';');
    QCOMPARE(reader.Header().Names(),
             (std::vector<std::string>{"linha", "número no arquivo", "número", "mensagem", "sms", "situação", "pedido",
                                       "resposta ou motivo", "agendada para"}));
    std::vector<std::vector<std::string>> rows;
    for (batch::CsvRow row; reader.Next(row);) {
        rows.push_back(row.fields);
    }
    QCOMPARE(rows.size(), 10u);
    QCOMPARE(rows[1][0], std::string("3"));
    QCOMPARE(rows[1][3], std::string("Bruno, lembrete:\r\nfatura dia 11."));
    QCOMPARE(rows[1][1], std::string("+55 21 99876-5432"));
    QCOMPARE(rows[1][2], std::string("21998765432"));
    QCOMPARE(rows[1][4], std::string("1"));
    QCOMPARE(rows[1][5], std::string("enviado"));
    QVERIFY(!rows[1][6].empty());
    QCOMPARE(rows[1][7], "OK " + rows[1][6]);
    QCOMPARE(rows[2][1], std::string("011 3456-7890"));
    QCOMPARE(rows[2][2], std::string());
    QCOMPARE(rows[2][5], std::string("inválido"));
    QCOMPARE(rows[2][7], std::string("número inválido: fixo"));
    QCOMPARE(rows[4][5], std::string("duplicado"));
    QCOMPARE(rows[4][7], std::string("duplicado da linha 2"));
}

// The batch's own spreadsheet is refused, with the reason; a link at the
// chosen place is replaced by a new 0600 file, its target left as it was.
void BatchWindowTest::reportNeverReplacesTheSpreadsheetNorFollowsALink() {
    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("lista.csv"));
    QVERIFY(QFile::copy(kFixture, list));
    const QByteArray original = QFile::encodeName(list);
    const std::string before = [&] {
        std::ifstream in(original.toStdString(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    const auto window = MakeWindow();
    QVERIFY(window->SetFile(list));
    QSignalSpy finished(window.get(), &BatchWindow::JobFinished);
    SeenBox seen;
    AnswerNextBox(seen, QMessageBox::Ok);
    window->ExportReport(list);
    QVERIFY(finished.wait(30000));
    QVERIFY(seen.seen);
    QVERIFY2(seen.text.contains(QStringLiteral("Não foi possível gravar o relatório “lista.csv”: é um arquivo em uso")),
             qPrintable(seen.text));
    std::ifstream in(original.toStdString(), std::ios::binary);
    QCOMPARE(std::string(std::istreambuf_iterator<char>(in), {}), before);

    const QString target = dir.filePath(QStringLiteral("alvo.txt"));
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("alvo");
    }
    const QString link = dir.filePath(QStringLiteral("relatorio.csv"));
    QVERIFY(QFile::link(target, link));
    window->ExportReport(link);
    QVERIFY(finished.wait(30000));
    QCOMPARE(Child<QLabel>(*window, "LblProgresso")->text(), QStringLiteral("Relatório gravado: 10 linhas"));
    QVERIFY(!QFileInfo(link).isSymLink());
    QCOMPARE(
        QFileInfo(link).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
        QFileDevice::Permissions());
    QFile written(link);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.readAll().startsWith("\xEF\xBB\xBFlinha;número no arquivo;número;"));
    QFile kept(target);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("alvo"));
}

// The state and the reason of each kind of row, as the window's report says them.
void BatchWindowTest::reportWordsInPortuguese() {
    using S = batch::RowStatus;
    struct Case {
        S status;
        std::function<void(batch::PlannedRow&, batch::RowResult&)> set;
        std::string state;
        std::string reason;
    };
    const Case cases[] = {
        {S::Invalid,
         [](batch::PlannedRow& p, batch::RowResult&) {
             p.state = batch::PlanVerdict::Refused;
             p.refusal = batch::Refusal::BadNumber;
             p.numberProblem = batch::NumberProblem::Landline;
         },
         "inválido", "número inválido: fixo"},
        {S::Duplicate,
         [](batch::PlannedRow& p, batch::RowResult&) {
             p.state = batch::PlanVerdict::Duplicate;
             p.duplicateOf = 2;
         },
         "duplicado", "duplicado da linha 2"},
        {S::OptedOut, [](batch::PlannedRow& p, batch::RowResult&) { p.state = batch::PlanVerdict::OptedOut; },
         "descadastrado", "o número pediu para não receber mais mensagens"},
        {S::Pending, [](batch::PlannedRow&, batch::RowResult&) {}, "a enviar", "ainda não enviado"},
        {S::Enviado, [](batch::PlannedRow&, batch::RowResult& r) { r.reply = "OK 1001"; }, "enviado", "OK 1001"},
        {S::Recusado,
         [](batch::PlannedRow&, batch::RowResult& r) {
             r.reply =
                 "ERRO: cr\xE9"
                 "ditos insuficientes";
         },
         "recusado", "ERRO: créditos insuficientes"},
        {S::Falhou,
         [](batch::PlannedRow&, batch::RowResult& r) {
             r.failure = gateway::FetchError::Kind::CouldNotConnect;
             r.failureMessage = "Couldn't connect to server";
         },
         "falhou", "Não foi possível conectar ao gateway em 127.0.0.1:8080"},
        {S::Incerto, [](batch::PlannedRow&, batch::RowResult&) {}, "incerto",
         "a execução foi interrompida durante o envio"},
    };
    const app::PortugueseReportWords words("http://127.0.0.1:8080");
    for (const Case& c : cases) {
        batch::PlannedRow planned;
        batch::RowResult result(planned);
        result.status = c.status;
        c.set(planned, result);
        QCOMPARE(words.State(result), c.state);
        QCOMPARE(words.Reason(result), c.reason);
    }
    QCOMPARE(words.Header(batch::ReportColumn::Reply), std::string("resposta ou motivo"));
}

void BatchWindowTest::resumedBatchEndsCountingTheWholeBatch() {
    using testsupport::ScriptedServer;
    ScriptedServer server(ScriptedServer::PerConnection{{
        Balance(),
        {ScriptedServer::Send(ScriptedServer::Reply("OK 1001"))},
        {ScriptedServer::Pause(std::chrono::milliseconds(500)), ScriptedServer::Send(ScriptedServer::Reply("OK 1002"))},
        {ScriptedServer::Send(ScriptedServer::Reply("OK 1003"))},
    }});
    QTemporaryDir dir;
    const auto window = MakeWindow(server.base());
    QVERIFY(window->SetFile(WriteNumbers(dir, 3)));
    QSignalSpy finished(window.get(), &BatchWindow::JobFinished);
    auto* progress = Child<QLabel>(*window, "LblProgresso");
    SeenBox seen;
    AnswerNextBox(seen, QMessageBox::Yes);
    window->Send();
    QTRY_VERIFY_WITH_TIMEOUT(Sends(server) >= 2, 20000);
    window->Stop();
    QVERIFY(finished.wait(20000));
    QCOMPARE(progress->text(), QStringLiteral("Parado: 2 enviados de 3. Enviar continua de onde parou."));

    // The second run sends the last row: the batch, not the run, is what ended.
    AnswerNextBox(seen, QMessageBox::Yes);
    window->Send();
    QVERIFY(finished.wait(20000));
    QCOMPARE(seen.text, QStringLiteral("Enviar 1 mensagem (1 SMS)?"));
    QCOMPARE(Sends(server), 3u);
    QCOMPARE(progress->text(), QStringLiteral("Lote concluído: 3 enviados."));
}

void BatchWindowTest::cancelQuestionSaysHowManyOrdersAndForWhen() {
    testsupport::SimServer sim;
    const auto window = MakeWindow(sim.Base());
    QVERIFY(window->SetFile(kFixture));
    QSignalSpy finished(window.get(), &BatchWindow::JobFinished);
    Child<TMaskEdit>(*window, "EdtData")->PasteText(QStringLiteral("31/12/2030"));
    Child<TMaskEdit>(*window, "EdtHora")->PasteText(QStringLiteral("09:30"));
    SeenBox seen;
    AnswerNextBox(seen, QMessageBox::Yes);
    window->Send();
    QVERIFY(finished.wait(30000));
    QCOMPARE(Requests(sim, QStringLiteral("enviasms")).size(), 4);

    // Kept: nothing is cancelled.
    AnswerNextBox(seen, QMessageBox::No);
    window->CancelScheduled();
    QCOMPARE(finished.size(), 2);
    QCOMPARE(seen.text, QStringLiteral("Cancelar no gateway os envios agendados deste lote?"));
    QCOMPARE(seen.details, QStringLiteral("4 pedidos agendados para 31/12/2030 às 09:30."));
    QVERIFY(Requests(sim, QStringLiteral("cancelaenvio")).isEmpty());
}

void BatchWindowTest::finishedSimulationIsNotSaidOnceTheTemplateChanges() {
    const auto window = MakeWindow();
    QVERIFY(window->SetFile(kFixture));
    QSignalSpy finished(window.get(), &BatchWindow::JobFinished);
    auto* progress = Child<QLabel>(*window, "LblProgresso");
    window->Simulate();
    QVERIFY(finished.wait(30000));
    QCOMPARE(progress->text(), QStringLiteral("Simulação do arquivo inteiro concluída"));
    // The simulation was of another batch.
    Child<QPlainTextEdit>(*window, "MemoModelo")->setPlainText(QStringLiteral("Oi {nome}"));
    QCOMPARE(progress->text(), QString());
}

void BatchWindowTest::reportNamedWithoutSuffixGetsCsv() {
    const auto window = MakeWindow();
    QVERIFY(window->SetFile(kFixture));
    QSignalSpy finished(window.get(), &BatchWindow::JobFinished);
    QTemporaryDir dir;
    QString offered;
    OnNextDialog<QFileDialog>([&](QFileDialog* dialog) {
        offered = dialog->selectedFiles().value(0);
        dialog->selectFile(dir.filePath(QStringLiteral("envio de hoje")));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    QTest::mouseClick(Child<QPushButton>(*window, "BtnExportar"), Qt::LeftButton);
    QVERIFY(finished.wait(30000));
    QCOMPARE(QFileInfo(offered).fileName(), QStringLiteral("lista-relatorio.csv"));
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("envio de hoje.csv"))));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("envio de hoje"))));
    QCOMPARE(Child<QLabel>(*window, "LblProgresso")->text(), QStringLiteral("Relatório gravado: 10 linhas"));
}

void BatchWindowTest::refusedByTheGatewayIsNotRefusedByThePlan() {
    using testsupport::ScriptedServer;
    ScriptedServer server(ScriptedServer::PerConnection{{
        Balance(),
        {ScriptedServer::Send(ScriptedServer::Reply("OK 1001"))},
        {ScriptedServer::Send(ScriptedServer::Reply("ERRO: n\xfamero bloqueado"))},
        {ScriptedServer::Send(ScriptedServer::Reply("OK 1003"))},
        {ScriptedServer::Send(ScriptedServer::Reply("OK 1004"))},
    }});
    const auto window = MakeWindow(server.base());
    QVERIFY(window->SetFile(kFixture));
    QSignalSpy finished(window.get(), &BatchWindow::JobFinished);
    SeenBox seen;
    AnswerNextBox(seen, QMessageBox::Yes);
    window->Send();
    QVERIFY(finished.wait(30000));
    QCOMPARE(Sends(server), 4u);
    QCOMPARE(window->Rows().At(1).state, QStringLiteral("recusado pelo gateway: ERRO: número bloqueado"));
    // "recusadas": the plan's, never sent; "recusado": the gateway's answer.
    QCOMPARE(Child<QLabel>(*window, "LblProgresso")->text(),
             QStringLiteral("Lote concluído: 3 enviados, 1 recusado pelo gateway."));
    QCOMPARE(Child<QLabel>(*window, "LblTotais")->text(),
             QStringLiteral("10 linhas · 0 a enviar · 3 já enviadas · 1 recusado pelo gateway · 4 recusadas · 1 "
                            "duplicada · 1 descadastrada · 0 SMS"));
}

void BatchWindowTest::typingADateDoesNotMoveTheFields() {
    const auto window = MakeWindow();
    QVERIFY(window->SetFile(kFixture));
    auto* date = Child<TMaskEdit>(*window, "EdtData");
    auto* table = Child<QTableView>(*window, "TblLinhas");
    const auto where = [&] {
        QCoreApplication::sendPostedEvents();
        window->layout()->activate();
        return std::pair{date->mapTo(window.get(), QPoint(0, 0)), table->mapTo(window.get(), QPoint(0, 0))};
    };
    const auto before = where();
    // Half a schedule is said under the message, and the date field stays where it is.
    date->PasteText(QStringLiteral("31/12/2030"));
    QVERIFY(!Child<QLabel>(*window, "LblModeloErro")->text().isEmpty());
    QCOMPARE(where(), before);
    Child<TMaskEdit>(*window, "EdtHora")->PasteText(QStringLiteral("09:30"));
    QCOMPARE(Child<QLabel>(*window, "LblModeloErro")->text(), QString());
    QCOMPARE(where(), before);
}

// "Horário permitido" offers the three presets, shows the settings' choice
// with what it allows, and a choice becomes the next batches' default.
void BatchWindowTest::theSendingWindowIsChosenFromItsPresetsAndKept() {
    {
        const auto window = MakeWindow();
        auto* choice = Child<QComboBox>(*window, "CmbHorario");
        QStringList labels;
        for (int i = 0; i < choice->count(); ++i) {
            labels << choice->itemText(i);
        }
        QCOMPARE(labels, QStringList({QStringLiteral("Comercial (seg–sáb, 8h–20h)"),
                                      QStringLiteral("Lei estadual mais restritiva (seg–sex, 8h–18h)"),
                                      QStringLiteral("Sem restrição")}));
        QCOMPARE(choice->currentText(), QStringLiteral("Sem restrição"));  // as initTestCase set it
        ChooseText(choice, QStringLiteral("Lei estadual mais restritiva (seg–sex, 8h–18h)"));
        QCOMPARE(
            Child<QLabel>(*window, "LblHorarioDescricao")->text(),
            QString::fromStdString(batch::DescribeWindow(batch::PresetWindow(batch::WindowPreset::StrictestStateLaw))));
    }
    QCOMPARE(app::Settings().DefaultSendingWindow(), batch::PresetWindow(batch::WindowPreset::StrictestStateLaw));
    {
        const auto window = MakeWindow();
        QCOMPARE(Child<QComboBox>(*window, "CmbHorario")->currentIndex(), 1);
    }
    // A window set by hand in the settings stays chosen, as "Personalizado".
    batch::SendingWindow custom = batch::PresetWindow(batch::WindowPreset::StrictestStateLaw);
    custom.hours = batch::ParseHours("09:00-17:00");
    app::Settings().SetDefaultSendingWindow(custom);
    {
        const auto window = MakeWindow();
        auto* choice = Child<QComboBox>(*window, "CmbHorario");
        QCOMPARE(choice->count(), 4);
        QCOMPARE(choice->currentIndex(), 3);
        QVERIFY(choice->currentText().startsWith(QStringLiteral("Personalizado: seg–sex, 9h–17h")));
    }
    app::Settings().SetDefaultSendingWindow(batch::PresetWindow(batch::WindowPreset::Unrestricted));
}

// "Envios simultâneos" and "Limite de envios" show the settings' values,
// keep a change for the next batches, and are what a send goes with: three
// requests in flight at once, the pace and the cap in the progress line.
void BatchWindowTest::simultaneousSendsAndTheirCapAreKeptAndSentWith() {
    using testsupport::ScriptedServer;
    {
        app::Settings settings;
        settings.SetBatchParallel(3);
        settings.SetBatchRate(batch::Rate{90, std::chrono::minutes(1)});
    }
    // Each reply waits until the three sends have come (after the balance's
    // query): one at a time would never see them.
    ScriptedServer server(ScriptedServer::PerConnection{
        {Balance(), {ScriptedServer::AwaitRequests(4), ScriptedServer::Send(ScriptedServer::Reply("OK 1001"))}}});
    QTemporaryDir dir;
    const auto window = MakeWindow(server.base());
    auto* parallel = Child<QSpinBox>(*window, "SpnSimultaneos");
    auto* cap = Child<QSpinBox>(*window, "SpnLimite");
    auto* unit = Child<QComboBox>(*window, "CmbLimiteUnidade");
    QCOMPARE(parallel->value(), 3);
    QCOMPARE(cap->value(), 90);
    QCOMPARE(unit->currentText(), QStringLiteral("por minuto"));
    QCOMPARE(parallel->minimum(), 1);
    QCOMPARE(parallel->maximum(), 32);

    // No cap: the spin box says so and its unit means nothing.
    cap->setValue(0);
    QCOMPARE(cap->text(), QStringLiteral("sem limite"));
    QVERIFY(!unit->isEnabled());
    QCOMPARE(app::Settings().BatchRate(), std::nullopt);
    cap->setValue(2);
    QVERIFY(unit->isEnabled());
    ChooseText(unit, QStringLiteral("por segundo"));
    QCOMPARE(app::Settings().BatchRate(), (batch::Rate{2, std::chrono::seconds(1)}));

    QVERIFY(window->SetFile(WriteNumbers(dir, 3)));
    QSignalSpy finished(window.get(), &BatchWindow::JobFinished);
    SeenBox seen;
    AnswerNextBox(seen, QMessageBox::Yes);
    window->Send();
    QVERIFY(!parallel->isEnabled());
    QVERIFY(!cap->isEnabled());
    QVERIFY(!unit->isEnabled());
    QVERIFY(finished.wait(30000));
    QCOMPARE(Sends(server), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        QCOMPARE(window->Rows().At(i).state, QStringLiteral("enviado (pedido 1001)"));
    }
    QVERIFY(parallel->isEnabled());
    QVERIFY(unit->isEnabled());

    // At 2 a second, one at a time, the line says the pace, the cap and the time left by it.
    parallel->setValue(1);
    QCOMPARE(app::Settings().BatchParallel(), 1u);
    testsupport::SimServer sim;
    const auto paced = MakeWindow(sim.Base());
    QCOMPARE(Child<QSpinBox>(*paced, "SpnSimultaneos")->value(), 1);
    QCOMPARE(Child<QSpinBox>(*paced, "SpnLimite")->value(), 2);
    QTemporaryDir other;
    QVERIFY(paced->SetFile(WriteNumbers(other, 6, 100)));
    QSignalSpy pacedFinished(paced.get(), &BatchWindow::JobFinished);
    AnswerNextBox(seen, QMessageBox::Yes);
    paced->Send();
    auto* line = Child<QLabel>(*paced, "LblProgresso");
    QTRY_VERIFY_WITH_TIMEOUT(line->text().contains(u"pedidos/s (limite: 2 por segundo) · faltam cerca de"), 20000);
    QVERIFY2(line->text().contains(u" de 6 enviados · 2 pedidos/s"), qPrintable(line->text()));
    QVERIFY(pacedFinished.wait(30000));
    QCOMPARE(line->text(), QStringLiteral("Lote concluído: 6 enviados."));
}

// The file dialogs and the message boxes speak Portuguese, Qt's own words
// too, and carry the window's title.
void BatchWindowTest::dialogsSpeakPortugueseUnderTheWindowsTitle() {
    const auto window = MakeWindow();
    const auto buttons = [](QDialog* dialog) {
        QStringList texts;
        for (QAbstractButton* b : dialog->findChild<QDialogButtonBox*>()->buttons()) {
            texts << b->text().remove(u'&');
        }
        texts.sort();
        return texts;
    };
    const auto labels = [](QDialog* dialog) {
        QStringList texts;
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            texts << label->text().remove(u'&');
        }
        return texts;
    };
    QString title;
    QStringList seenButtons;
    QStringList seenLabels;
    OnNextDialog<QFileDialog>([&](QFileDialog* dialog) {
        title = dialog->windowTitle();
        seenButtons = buttons(dialog);
        seenLabels = labels(dialog);
        dialog->selectFile(kFixture);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    QTest::mouseClick(Child<QPushButton>(*window, "BtnArquivo"), Qt::LeftButton);
    QCOMPARE(window->File(), kFixture);
    QCOMPARE(title, QStringLiteral("Escolher planilha — Envio em lote"));
    QCOMPARE(seenButtons, (QStringList{QStringLiteral("Abrir"), QStringLiteral("Cancelar")}));
    QVERIFY2(seenLabels.contains(QStringLiteral("Nome do arquivo:")), qPrintable(seenLabels.join(u'|')));

    OnNextDialog<QFileDialog>([&](QFileDialog* dialog) {
        title = dialog->windowTitle();
        seenButtons = buttons(dialog);
        QMetaObject::invokeMethod(dialog, "reject");
    });
    QTest::mouseClick(Child<QPushButton>(*window, "BtnExportar"), Qt::LeftButton);
    QCOMPARE(title, QStringLiteral("Exportar relatório — Envio em lote"));
    QCOMPARE(seenButtons, (QStringList{QStringLiteral("Cancelar"), QStringLiteral("Salvar")}));

    // A question and an error box: the window's title, their buttons in Portuguese.
    QStringList boxButtons;
    SeenBox seen;
    OnNextDialog<QMessageBox>([&](QMessageBox* box) {
        seen.title = box->windowTitle();
        for (QAbstractButton* b : box->buttons()) {
            boxButtons << b->text();
        }
        box->button(QMessageBox::No)->click();
    });
    QSignalSpy finished(window.get(), &BatchWindow::JobFinished);
    window->Send();
    QVERIFY(finished.wait(30000));
    QCOMPARE(seen.title, QStringLiteral("Envio em lote"));
    boxButtons.sort();
    QCOMPARE(boxButtons, (QStringList{QStringLiteral("Enviar"), QStringLiteral("Não enviar")}));
    Child<TMaskEdit>(*window, "EdtData")->PasteText(QStringLiteral("31/12/2030"));
    boxButtons.clear();
    OnNextDialog<QMessageBox>([&](QMessageBox* box) {
        seen.title = box->windowTitle();
        for (QAbstractButton* b : box->buttons()) {
            boxButtons << b->text();
        }
        box->button(QMessageBox::Ok)->click();
    });
    window->Send();
    QCOMPARE(seen.title, QStringLiteral("Envio em lote"));
    QCOMPARE(boxButtons, QStringList{QStringLiteral("OK")});
}

// The balance a confirmation and the totals show is the gateway's at that
// moment: read again before each confirmation and once a batch ends, not
// the one a query gave before other sends spent credits.
void BatchWindowTest::balanceIsReadAgainForEachConfirmationAndAfterTheBatch() {
    testsupport::SimServer sim;
    const auto window = MakeWindow(sim.Base());
    QVERIFY(window->SetFile(kFixture));
    auto* credits = Child<QLabel>(*window, "LblCreditos");
    QSignalSpy checked(window.get(), &BatchWindow::CreditsChecked);
    window->QueryCredits();
    QVERIFY(checked.wait(10000));
    QCOMPARE(credits->text(), QStringLiteral("Créditos necessários: 5 · saldo: 100"));

    // Another batch, from another window, spends 2 credits meanwhile.
    {
        QTemporaryDir dir;
        const auto other = MakeWindow(sim.Base());
        QVERIFY(other->SetFile(WriteNumbers(dir, 2)));
        QSignalSpy done(other.get(), &BatchWindow::JobFinished);
        QSignalSpy otherChecked(other.get(), &BatchWindow::CreditsChecked);
        SeenBox seen;
        AnswerNextBox(seen, QMessageBox::Yes);
        other->Send();
        QVERIFY(done.wait(30000));
        QCOMPARE(sim.Simulator().Credits(), 98);
        // Its own reading after the batch ends before the window goes.
        QTRY_COMPARE_WITH_TIMEOUT(otherChecked.size(), 2, 10000);
    }

    // Declined: the question had the balance read for it.
    QSignalSpy finished(window.get(), &BatchWindow::JobFinished);
    SeenBox seen;
    AnswerNextBox(seen, QMessageBox::No);
    window->Send();
    QVERIFY(finished.wait(30000));
    QVERIFY2(seen.details.contains(u"Créditos necessários: 5 · saldo: 98"), qPrintable(seen.details));
    QVERIFY2(!seen.details.contains(u"saldo: 100"), qPrintable(seen.details));
    QCOMPARE(credits->text(), QStringLiteral("Créditos necessários: 5 · saldo: 98"));
    QCOMPARE(Child<QLabel>(*window, "LblProgresso")->text(), QStringLiteral("Envio não confirmado: nada foi enviado"));
    QVERIFY(Child<QPushButton>(*window, "BtnEnviar")->isEnabled());

    // Sent: the totals end with the balance after the batch.
    checked.clear();
    AnswerNextBox(seen, QMessageBox::Yes);
    window->Send();
    QVERIFY(finished.wait(30000));
    QCOMPARE(Child<QLabel>(*window, "LblProgresso")->text(), QStringLiteral("Lote concluído: 4 enviados."));
    QTRY_COMPARE_WITH_TIMEOUT(credits->text(), QStringLiteral("Créditos necessários: 0 · saldo: 93"), 10000);
    QCOMPARE(checked.size(), 2);  // once for the confirmation, once after the batch
    QCOMPARE(Requests(sim, QStringLiteral("consultarsaldo")).size(), 1 + 2 + 1 + 2);

    // "Parar" while the balance is read ends it there, nothing sent.
    testsupport::ScriptedServer silent({testsupport::ScriptedServer::Hang()});
    const auto waiting = MakeWindow(silent.base());
    QVERIFY(waiting->SetFile(kFixture));
    QSignalSpy waitingFinished(waiting.get(), &BatchWindow::JobFinished);
    waiting->Send();
    QTRY_VERIFY_WITH_TIMEOUT(!silent.requests().empty(), 20000);
    QCOMPARE(Child<QLabel>(*waiting, "LblProgresso")->text(), QStringLiteral("Consultando o saldo…"));
    QVERIFY(!Child<QWidget>(*waiting, "GrpMensagem")->isEnabled());
    QTest::mouseClick(Child<QPushButton>(*waiting, "BtnParar"), Qt::LeftButton);
    QCOMPARE(waitingFinished.size(), 1);
    QCOMPARE(Child<QLabel>(*waiting, "LblProgresso")->text(), QStringLiteral("Parado: nada foi enviado"));
    QVERIFY(Child<QWidget>(*waiting, "GrpMensagem")->isEnabled());
    QCOMPARE(Sends(silent), 0u);
}

// The same file saved again (CR LF) is another batch, but its messages
// went already: "já enviado", unless ticked in the confirmation.
void BatchWindowTest::aMessageSentBeforeGoesAgainOnlyWhenTicked() {
    testsupport::SimServer sim;
    const auto window = MakeWindow(sim.Base());
    QTemporaryDir dir;
    QVERIFY(window->SetFile(WriteNumbers(dir, 3)));
    QSignalSpy finished(window.get(), &BatchWindow::JobFinished);
    SeenBox seen;
    AnswerNextBox(seen, QMessageBox::Yes);
    window->Send();
    QVERIFY(finished.wait(30000));
    QCOMPARE(Requests(sim, QStringLiteral("enviasms")).size(), 3);

    const QString resaved = dir.filePath(QStringLiteral("numeros-crlf.csv"));
    {
        std::ofstream out(resaved.toStdString(), std::ios::binary);
        out << "celular;mensagem\r\n";
        for (int i = 0; i < 3; ++i) {
            out << "1198765" << (1000 + i) << ";Mensagem " << i << "\r\n";
        }
    }
    QVERIFY(window->SetFile(resaved));
    // The box offers them, unticked; confirmed so, nothing goes.
    const auto answer = [](bool tick, QString& text) {
        OnNextDialog<QMessageBox>([tick, &text](QMessageBox* box) {
            QCheckBox* repeat = box->checkBox();
            text = repeat == nullptr ? QString() : repeat->text();
            if (repeat != nullptr) {
                QVERIFY(!repeat->isChecked());
                repeat->setChecked(tick);
            }
            box->button(QMessageBox::Yes)->click();
        });
    };
    QString offered;
    answer(false, offered);
    window->Send();
    QVERIFY(finished.wait(30000));
    QCOMPARE(offered, QStringLiteral("Enviar também as 3 já enviadas antes"));
    QCOMPARE(Requests(sim, QStringLiteral("enviasms")).size(), 3);
    QVERIFY2(window->Rows().At(0).state.startsWith(u"já enviado em "), qPrintable(window->Rows().At(0).state));
    QVERIFY2(window->Rows().At(0).state.contains(u" no lote "), qPrintable(window->Rows().At(0).state));
    QVERIFY2(Child<QLabel>(*window, "LblTotais")->text().contains(u"3 já enviadas antes"),
             qPrintable(Child<QLabel>(*window, "LblTotais")->text()));

    answer(true, offered);
    window->Send();
    QVERIFY(finished.wait(30000));
    QCOMPARE(Requests(sim, QStringLiteral("enviasms")).size(), 6);
}

// After a restart the window lists the batches sent before, with their
// file, message, options, state and counts, and reopens one in one step
// with its own message and options: Enviar sends only what is left.
void BatchWindowTest::anEarlierBatchIsListedAndResumedAfterARestart() {
    QTemporaryDir dir;
    const QString file = WriteNumbers(dir, 4);
    {
        // A gateway with credits for two: the batch stops there, two rows left.
        testsupport::SimServer poor(sim::Config{.credits = 2});
        const auto window = MakeWindow(poor.Base());
        QVERIFY(window->SetFile(file));
        Child<QPlainTextEdit>(*window, "MemoModelo")->setPlainText(QStringLiteral("Olá, {mensagem}"));
        Child<QCheckBox>(*window, "ChkSemAcentos")->setChecked(true);
        Child<QSpinBox>(*window, "SpnLimite")->setValue(50);
        ChooseText(Child<QComboBox>(*window, "CmbLimiteUnidade"), QStringLiteral("por segundo"));
        QSignalSpy finished(window.get(), &BatchWindow::JobFinished);
        SeenBox seen;
        AnswerNextBox(seen, QMessageBox::Yes);
        window->Send();
        QVERIFY(finished.wait(30000));
        QCOMPARE(Requests(poor, QStringLiteral("enviasms")).size(), 3);
    }
    // The program starts again: other settings, an empty window.
    {
        app::Settings settings;
        settings.SetBatchParallel(3);
        settings.SetBatchRate(std::nullopt);
    }
    testsupport::SimServer sim;
    const auto window = MakeWindow(sim.Base());
    QCOMPARE(Child<QLineEdit>(*window, "EdtArquivo")->text(), QString());
    auto* tabs = Child<QTabWidget>(*window, "AbasLote");
    tabs->setCurrentWidget(Child<QWidget>(*window, "AbaLotes"));
    const app::EarlierBatchesModel& list = window->EarlierBatches();
    QCOMPARE(list.rowCount(), 1);
    const auto cell = [&](int column) { return list.data(list.index(0, column)).toString(); };
    QCOMPARE(cell(app::EarlierBatchesModel::FileColumn), QStringLiteral("numeros.csv"));
    QCOMPARE(list.data(list.index(0, app::EarlierBatchesModel::FileColumn), Qt::ToolTipRole).toString(),
             QFileInfo(file).absoluteFilePath());
    QCOMPARE(cell(app::EarlierBatchesModel::MessageColumn), QStringLiteral("Olá, {mensagem}"));
    QCOMPARE(cell(app::EarlierBatchesModel::OptionsColumn),
             QStringLiteral("sem acentos · limite: 50 por segundo · sem restrição"));
    QCOMPARE(cell(app::EarlierBatchesModel::StateColumn), QStringLiteral("incompleto: faltam 2"));
    QCOMPARE(cell(app::EarlierBatchesModel::CountsColumn), QStringLiteral("2 enviados · 1 falhou"));
    auto* reopen = Child<QPushButton>(*window, "BtnReabrir");
    QVERIFY(!reopen->isEnabled());
    Child<QTableView>(*window, "TblLotes")->selectRow(0);
    QVERIFY(reopen->isEnabled());

    // One click: the file, the message and the options are the batch's, not
    // the settings', and the whole file is simulated against the journal.
    QSignalSpy finished(window.get(), &BatchWindow::JobFinished);
    QTest::mouseClick(reopen, Qt::LeftButton);
    QVERIFY(finished.wait(30000));
    QCOMPARE(window->File(), QFileInfo(file).absoluteFilePath());
    QCOMPARE(Child<QPlainTextEdit>(*window, "MemoModelo")->toPlainText(), QStringLiteral("Olá, {mensagem}"));
    QVERIFY(Child<QRadioButton>(*window, "RbModelo")->isChecked());
    QVERIFY(Child<QCheckBox>(*window, "ChkSemAcentos")->isChecked());
    QCOMPARE(Child<QSpinBox>(*window, "SpnSimultaneos")->value(), 1);
    QCOMPARE(Child<QSpinBox>(*window, "SpnLimite")->value(), 50);
    QCOMPARE(Child<QComboBox>(*window, "CmbLimiteUnidade")->currentText(), QStringLiteral("por segundo"));
    QCOMPARE(Child<QComboBox>(*window, "CmbHorario")->currentText(), QStringLiteral("Sem restrição"));
    QCOMPARE(tabs->currentWidget(), Child<QWidget>(*window, "AbaMensagem"));
    auto* progress = Child<QLabel>(*window, "LblProgresso");
    QCOMPARE(progress->text(),
             QStringLiteral("Lote 1 reaberto com a sua mensagem e as suas opções: Enviar continua de onde parou."));
    QCOMPARE(window->Rows().At(0).message, QStringLiteral("Ola, Mensagem 0"));
    QCOMPARE(window->Rows().At(0).state, QStringLiteral("enviado (pedido 1001)"));
    QVERIFY2(Child<QLabel>(*window, "LblTotais")->text().startsWith(u"4 linhas · 2 a enviar · 2 já enviadas"),
             qPrintable(Child<QLabel>(*window, "LblTotais")->text()));

    SeenBox seen;
    AnswerNextBox(seen, QMessageBox::Yes);
    window->Send();
    QVERIFY(finished.wait(30000));
    QCOMPARE(seen.text, QStringLiteral("Enviar 2 mensagens (2 SMS)?"));
    QCOMPARE(progress->text(), QStringLiteral("Lote concluído: 4 enviados."));
    QStringList numbers;
    for (const QString& line : Requests(sim, QStringLiteral("enviasms"))) {
        numbers << Para(line);
    }
    QCOMPARE(numbers, (QStringList{"11987651002", "11987651003"}));
    QCOMPARE(window->BatchId(), std::optional<std::int64_t>(1));
    tabs->setCurrentWidget(Child<QWidget>(*window, "AbaLotes"));
    QCOMPARE(list.rowCount(), 1);
    QCOMPARE(cell(app::EarlierBatchesModel::StateColumn), QStringLiteral("concluído"));
    QCOMPARE(cell(app::EarlierBatchesModel::CountsColumn), QStringLiteral("4 enviados"));
}

// A batch the journal kept before it kept setups: listed, and reopened with
// its file and moment, the window saying the rest is to be checked.
void BatchWindowTest::aBatchKeptBeforeSetupsReopensWithWhatTheJournalHas() {
    {
        store::Database db(database_);
        store::Journal journal(db);
        store::NewBatch old;
        old.key = "antigo";
        old.fileName = kFixture.toStdString();
        old.date = "31/12/2030";
        old.time = "09:30";
        old.rows = 4;
        journal.FindOrCreate(old);
    }
    const auto window = MakeWindow();
    const app::EarlierBatchesModel& list = window->EarlierBatches();
    QCOMPARE(list.rowCount(), 1);
    QCOMPARE(list.data(list.index(0, app::EarlierBatchesModel::MessageColumn)).toString(),
             QStringLiteral("não guardada"));
    QCOMPARE(list.data(list.index(0, app::EarlierBatchesModel::OptionsColumn)).toString(),
             QStringLiteral("agendado para 31/12/2030 às 09:30"));
    QCOMPARE(list.data(list.index(0, app::EarlierBatchesModel::CountsColumn)).toString(),
             QStringLiteral("nenhum envio"));
    QVERIFY(window->Reopen(list.At(0).batch.id));
    QCOMPARE(window->File(), kFixture);
    QCOMPARE(Child<TMaskEdit>(*window, "EdtData")->MaskedText(), QStringLiteral("31/12/2030"));
    QCOMPARE(Child<TMaskEdit>(*window, "EdtHora")->MaskedText(), QStringLiteral("09:30"));
    QVERIFY2(Child<QLabel>(*window, "LblProgresso")->text().contains(u"confira a mensagem e as opções"),
             qPrintable(Child<QLabel>(*window, "LblProgresso")->text()));
    QVERIFY(!window->Reopen(list.At(0).batch.id + 1));
}

// Reopened after its file changed (a row added), the batch is said to be
// another one: the old batch's rows are not what Enviar would resume.
void BatchWindowTest::aBatchWhoseFileChangedSaysItIsAnotherOne() {
    testsupport::SimServer sim;
    QTemporaryDir dir;
    const QString file = WriteNumbers(dir, 2);
    {
        const auto window = MakeWindow(sim.Base());
        QVERIFY(window->SetFile(file));
        QSignalSpy finished(window.get(), &BatchWindow::JobFinished);
        SeenBox seen;
        AnswerNextBox(seen, QMessageBox::Yes);
        window->Send();
        QVERIFY(finished.wait(30000));
    }
    std::ofstream(file.toStdString(), std::ios::app) << "11987659999;Mais uma\n";
    const auto window = MakeWindow(sim.Base());
    QSignalSpy finished(window.get(), &BatchWindow::JobFinished);
    QVERIFY(window->Reopen(window->EarlierBatches().At(0).batch.id));
    QVERIFY(finished.wait(30000));
    QCOMPARE(Child<QLabel>(*window, "LblProgresso")->text(),
             QStringLiteral("Lote 1 reaberto, mas o arquivo mudou desde então: Enviar começaria outro lote."));
    QCOMPARE(window->BatchId(), std::nullopt);
}

QTEST_MAIN(BatchWindowTest)
#include "batch_window_test.moc"

// "Enviar em": each row's moment from its columns (clicked in as into the
// template), moved by the offset; {quando} said from it; a date that is no
// date refused on its row, an offset that does not read said.
void BatchWindowTest::sendAtGivesEachRowItsOwnMoment() {
    const auto window = MakeWindow();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("consultas.csv"));
    // Three days ahead at 15:00, whatever day the test runs on: "amanhã às 15h" from the day before.
    const std::time_t ahead = std::time(nullptr) + 3 * 24 * 3600;
    std::tm tm{};
    localtime_r(&ahead, &tm);
    char day[16];
    std::strftime(day, sizeof day, "%d/%m/%Y", &tm);
    const std::time_t before = ahead - 24 * 3600;
    localtime_r(&before, &tm);
    char sending[16];
    std::strftime(sending, sizeof sending, "%d/%m/%Y", &tm);
    // And one 60 days ahead, beyond the horizon.
    const std::time_t far = std::time(nullptr) + 60 * 24 * 3600;
    localtime_r(&far, &tm);
    char farDay[16];
    std::strftime(farDay, sizeof farDay, "%d/%m/%Y", &tm);
    std::ofstream(file.toStdString()) << "nome;celular;data;hora\nAna;11987654321;" << day
                                      << ";15:00\nBia;11987654322;31/02/2027;10:00\nCai;11987654323;" << farDay
                                      << ";15:00\n";
    QVERIFY(window->SetFile(file));
    auto* at = Child<QLineEdit>(*window, "EdtEnviarEm");
    auto* columns = Child<QListWidget>(*window, "LstColunas");
    const auto click = [&](const QString& name) {
        const auto found = columns->findItems(name, Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        columns->scrollToItem(found.front());
        QTest::mouseClick(columns->viewport(), Qt::LeftButton, {}, columns->visualItemRect(found.front()).center());
    };
    at->setFocus();
    at->setCursorPosition(0);
    click(QStringLiteral("data"));
    at->insert(QStringLiteral(" "));
    click(QStringLiteral("hora"));
    QCOMPARE(at->text(), QStringLiteral("{data} {hora}"));
    Child<QLineEdit>(*window, "EdtAntecedencia")->setText(QStringLiteral("-24h"));
    Child<QPlainTextEdit>(*window, "MemoModelo")->setPlainText(QStringLiteral("Oi {nome}, sua consulta é {quando}."));
    QCOMPARE(window->Rows().size(), 3u);
    QCOMPARE(window->Rows().At(0).message, QStringLiteral("Oi Ana, sua consulta é amanhã às 15h."));
    QCOMPARE(window->Rows().At(0).state, QStringLiteral("a enviar"));
    QCOMPARE(window->Rows().At(1).state, QStringLiteral("data inválida em “Enviar em”: 31/02/2027 10:00"));
    QVERIFY(Child<QLabel>(*window, "LblModeloErro")->text().isEmpty());

    // The simulation says when each row goes, and which waits.
    QSignalSpy finished(window.get(), &BatchWindow::JobFinished);
    window->Simulate();
    QVERIFY(finished.wait(30000));
    QCOMPARE(window->Rows().At(0).state, QStringLiteral("a enviar em %1 15:00").arg(QString::fromLatin1(sending)));
    QVERIFY2(window->Rows().At(2).state.startsWith(QStringLiteral("aguardando: vai ao gateway perto de ")),
             qPrintable(window->Rows().At(2).state));
    QVERIFY2(Child<QLabel>(*window, "LblTotais")->text().contains(QStringLiteral("1 aguardando")),
             qPrintable(Child<QLabel>(*window, "LblTotais")->text()));

    Child<QLineEdit>(*window, "EdtAntecedencia")->setText(QStringLiteral("um dia"));
    QVERIFY(Child<QLabel>(*window, "LblModeloErro")->text().contains(QStringLiteral("Deslocamento inválido")));
}
