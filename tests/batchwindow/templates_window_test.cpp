// The batch window's "Modelos": saved, chosen, renamed and removed from the
// window, kept where torpedo-cli template keeps them. Offscreen, in a
// temporary XDG_DATA_HOME.
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "store/database.hpp"
#include "store/templates.hpp"
#include "support/window_helpers.hpp"
#include "ui/BatchWindow.hpp"

using testsupport::Child;
using testsupport::OnNextDialog;

namespace {

// Answers the next name dialog with `name`, keeping the name it offered.
void TypeNextName(const QString& name, QString* offered = nullptr) {
    OnNextDialog<QInputDialog>([name, offered](QInputDialog* dialog) {
        if (offered != nullptr) {
            *offered = dialog->textValue();
        }
        dialog->setTextValue(name);
        dialog->accept();
    });
}

void ClickEntry(QListView* list, int row) {
    const QModelIndex index = list->model()->index(row, 0);
    QVERIFY(index.isValid());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
}

QStringList Entries(const QListView* list) {
    QStringList names;
    for (int i = 0; i < list->model()->rowCount(); ++i) {
        names << list->model()->index(i, 0).data().toString();
    }
    return names;
}

}  // namespace

class TemplatesWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void savedChosenRenamedAndRemovedFromTheWindow();
    void theListShowsWhatTheCliSaved();

private:
    std::unique_ptr<BatchWindow> MakeWindow();

    QTemporaryDir home_;
    std::filesystem::path database_;
};

void TemplatesWindowTest::initTestCase() {
    QVERIFY(home_.isValid());
    qputenv("XDG_DATA_HOME", home_.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home_.path() + QStringLiteral("/config")).toLocal8Bit());
    database_ = store::DefaultPath();
    QVERIFY(database_.string().starts_with(home_.path().toStdString()));
}

void TemplatesWindowTest::cleanup() {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(database_.string() + suffix);
    }
}

std::unique_ptr<BatchWindow> TemplatesWindowTest::MakeWindow() {
    auto window = std::make_unique<BatchWindow>("http://127.0.0.1:9", database_);
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window.get())) {
        qWarning("the batch window did not become active");
    }
    return window;
}

void TemplatesWindowTest::savedChosenRenamedAndRemovedFromTheWindow() {
    const auto window = MakeWindow();
    auto* memo = Child<QPlainTextEdit>(*window, "MemoModelo");
    auto* list = Child<QListView>(*window, "LstModelos");
    auto* said = Child<QLabel>(*window, "LblModelos");
    auto* rename = Child<QPushButton>(*window, "BtnRenomearModelo");
    auto* remove = Child<QPushButton>(*window, "BtnExcluirModelo");
    QCOMPARE(list->model()->rowCount(), 0);
    QVERIFY(!rename->isEnabled());
    QVERIFY(!remove->isEnabled());

    const QString lembrete = QStringLiteral("Olá {nome}, lembrete: sua consulta é {quando}.");
    memo->setPlainText(lembrete);
    TypeNextName(QStringLiteral("Lembrete de consulta"));
    Child<QPushButton>(*window, "BtnSalvarModelo")->click();
    QCOMPARE(said->text(), QStringLiteral("Modelo “Lembrete de consulta” salvo."));
    QCOMPARE(Entries(list), QStringList{QStringLiteral("Lembrete de consulta")});
    QVERIFY(rename->isEnabled());
    {
        store::Database db(database_);
        const std::optional<store::SavedTemplate> kept = store::Templates(db).Get("Lembrete de consulta");
        QVERIFY(kept);
        QCOMPARE(QString::fromStdString(kept->text), lembrete);
    }

    // Saving another text under the taken name asks first; keeping the old one changes nothing.
    memo->setPlainText(QStringLiteral("Outro texto"));
    QString offered;
    TypeNextName(QStringLiteral("Lembrete de consulta"), &offered);
    QString question;
    testsupport::AnswerNextBox(question, QMessageBox::NoRole);
    Child<QPushButton>(*window, "BtnSalvarModelo")->click();
    QCOMPARE(offered, QStringLiteral("Lembrete de consulta"));  // the selected one's name
    QCOMPARE(question,
             QStringLiteral("Já existe um modelo “Lembrete de consulta”. Substituir o texto dele pelo da mensagem?"));

    // Choosing fills the template, in one step Ctrl+Z takes back.
    Child<QRadioButton>(*window, "RbColuna")->setChecked(true);
    ClickEntry(list, 0);
    QCOMPARE(memo->toPlainText(), lembrete);
    QVERIFY(Child<QRadioButton>(*window, "RbModelo")->isChecked());
    memo->setFocus();
    QTest::keySequence(memo, QKeySequence::Undo);
    QCOMPARE(memo->toPlainText(), QStringLiteral("Outro texto"));

    TypeNextName(QStringLiteral("Consulta"));
    rename->click();
    QCOMPARE(said->text(), QStringLiteral("Modelo “Lembrete de consulta” renomeado para “Consulta”."));
    QCOMPARE(Entries(list), QStringList{QStringLiteral("Consulta")});

    QString asked;
    testsupport::AnswerNextBox(asked, QMessageBox::YesRole);
    remove->click();
    QCOMPARE(asked, QStringLiteral("Excluir o modelo “Consulta”?"));
    QCOMPARE(said->text(), QStringLiteral("Modelo “Consulta” excluído."));
    QCOMPARE(list->model()->rowCount(), 0);
    QVERIFY(!remove->isEnabled());
    store::Database db(database_);
    QVERIFY(store::Templates(db).List().empty());
}

void TemplatesWindowTest::theListShowsWhatTheCliSaved() {
    {
        store::Database db(database_);
        store::Templates templates(db);
        templates.Add("boleto", "Seu boleto vence {vencimento}.", "{vencimento} 09:00");
        templates.Add("Aula", "Amanhã tem aula, {nome}.", std::nullopt);
    }
    const auto window = MakeWindow();
    auto* list = Child<QListView>(*window, "LstModelos");
    QCOMPARE(Entries(list), (QStringList{QStringLiteral("Aula"), QStringLiteral("boleto")}));
    QCOMPARE(list->model()->index(1, 0).data(Qt::ToolTipRole).toString(),
             QStringLiteral("Seu boleto vence {vencimento}.\nEnviar em: {vencimento} 09:00"));
    ClickEntry(list, 1);
    QCOMPARE(Child<QPlainTextEdit>(*window, "MemoModelo")->toPlainText(),
             QStringLiteral("Seu boleto vence {vencimento}."));
    QCOMPARE(Child<QLineEdit>(*window, "EdtEnviarEm")->text(), QStringLiteral("{vencimento} 09:00"));

    // One saved meanwhile shows when the page is seen again.
    window->close();
    {
        store::Database db(database_);
        store::Templates(db).Add("Consulta", "Lembrete: {data}", std::nullopt);
    }
    window->show();
    auto* tabs = Child<QTabWidget>(*window, "AbasLote");
    tabs->setCurrentWidget(Child<QWidget>(*window, "PnlModelos"));
    QCOMPARE(Entries(list),
             (QStringList{QStringLiteral("Aula"), QStringLiteral("boleto"), QStringLiteral("Consulta")}));
}

QTEST_MAIN(TemplatesWindowTest)
#include "templates_window_test.moc"
