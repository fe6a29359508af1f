#include "ui/BatchWindow.hpp"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QTextCursor>
#include <initializer_list>
#include <string>

#include "app/batch_texts.hpp"
#include "app/texts.hpp"
#include "batch/columns.hpp"
#include "batch/schedule.hpp"
#include "gateway/windows1252.hpp"
#include "store/database.hpp"
#include "store/error.hpp"
#include "store/opt_out.hpp"
#include "ui_BatchWindow.h"

namespace {

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Rows cut off while being sent count with the uncertain ones.
app::JournalTotals JournalTotalsOf(const batch::Preview& p) {
    return app::JournalTotals{p.toSend, p.partsToSend, p.enviado, p.recusado, p.incerto + p.enviando};
}

// The first column whose name holds one of `words` (as ColumnKey has it).
std::optional<std::size_t> Guess(const batch::Columns& header, std::initializer_list<const char*> words) {
    for (const char* word : words) {
        const std::string key = batch::ColumnKey(word);
        for (std::size_t i = 0; i < header.size(); ++i) {
            if (batch::ColumnKey(header.Names()[i]).find(key) != std::string::npos) {
                return i;
            }
        }
    }
    return std::nullopt;
}

// Keeps the combo's choice when the new header has it too.
void FillCombo(QComboBox* combo, const batch::Columns& header, std::optional<std::size_t> guess) {
    const QString before = combo->currentText();
    const QSignalBlocker quiet(combo);
    combo->clear();
    for (const std::string& name : header.Names()) {
        combo->addItem(FromUtf8(name));
    }
    if (const int kept = combo->findText(before); !before.isEmpty() && kept >= 0) {
        combo->setCurrentIndex(kept);
    } else if (guess) {
        combo->setCurrentIndex(static_cast<int>(*guess));
    }
}

void SetWarning(QLabel* label, const QString& text) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Qt::darkRed);
    label->setPalette(p);
    label->setText(text);
}

bool Filled(const QString& masked) { return !masked.contains(u' '); }
bool Empty(const QString& masked) {
    for (const QChar c : masked) {
        if (c.isDigit() || c == u'+' || c == u'-') {
            return false;
        }
    }
    return true;
}

}  // namespace

BatchWindow::BatchWindow(std::string_view baseAddress, std::filesystem::path databasePath,
                         gateway::FetchOptions options, QWidget* parent)
    : QWidget(parent),
      ui_(std::make_unique<Ui::BatchWindow>()),
      databasePath_(std::move(databasePath)),
      model_(new app::BatchRowsModel(kShownRows, this)),
      credits_(gateway::Client(baseAddress, options), "batch"),
      job_(gateway::Client(baseAddress, options), databasePath_, kShownRows) {
    ui_->setupUi(this);
    // A window of its own even with a parent, and never modal.
    setWindowFlag(Qt::Window);
    setWindowModality(Qt::NonModal);

    for (const char separator : {';', ',', '\t', '|'}) {
        ui_->CmbSeparador->addItem(app::SeparatorName(separator), QVariant::fromValue(static_cast<int>(separator)));
    }
    for (const batch::Encoding encoding : {batch::Encoding::Utf8, batch::Encoding::Windows1252}) {
        ui_->CmbCodificacao->addItem(app::EncodingName(encoding), QVariant::fromValue(static_cast<int>(encoding)));
    }
    ui_->TblLinhas->setModel(model_);
    ui_->TblLinhas->verticalHeader()->hide();
    QHeaderView* header = ui_->TblLinhas->horizontalHeader();
    header->setSectionResizeMode(app::BatchRowsModel::MessageColumn, QHeaderView::Stretch);
    for (const int column : {app::BatchRowsModel::RowColumn, app::BatchRowsModel::NumberColumn,
                             app::BatchRowsModel::PartsColumn, app::BatchRowsModel::StateColumn}) {
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }

    connect(ui_->BtnArquivo, &QPushButton::clicked, this, &BatchWindow::ChooseFile);
    connect(ui_->CmbSeparador, &QComboBox::activated, this, [this](int index) {
        separator_ = static_cast<char>(ui_->CmbSeparador->itemData(index).toInt());
        Reread();
    });
    connect(ui_->CmbCodificacao, &QComboBox::activated, this, [this](int index) {
        encoding_ = static_cast<batch::Encoding>(ui_->CmbCodificacao->itemData(index).toInt());
        Reread();
    });
    for (QComboBox* combo : {ui_->CmbNumero, ui_->CmbMensagem}) {
        connect(combo, &QComboBox::currentIndexChanged, this, &BatchWindow::Replan);
    }
    connect(ui_->CmbMensagem, &QComboBox::activated, this, [this] { ui_->RbColuna->setChecked(true); });
    for (QAbstractButton* b :
         std::initializer_list<QAbstractButton*>{ui_->ChkFixos, ui_->ChkSemAcentos, ui_->RbModelo}) {
        connect(b, &QAbstractButton::toggled, this, &BatchWindow::Replan);
    }
    connect(ui_->MemoModelo, &QPlainTextEdit::textChanged, this, [this] {
        if (!ui_->RbModelo->isChecked()) {
            const QSignalBlocker quiet(ui_->RbModelo);
            ui_->RbModelo->setChecked(true);  // typing a template means using it
        }
        Replan();
    });
    connect(ui_->LstColunas, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { InsertColumn(item->text()); });
    connect(ui_->LstColunas, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { InsertColumn(item->text()); });
    // A date and time change the request (a scheduled send is longer).
    for (TMaskEdit* edit : {ui_->EdtData, ui_->EdtHora}) {
        connect(edit, &QLineEdit::textChanged, this, &BatchWindow::Replan);
    }
    connect(ui_->BtnCreditos, &QPushButton::clicked, this, &BatchWindow::QueryCredits);
    connect(&credits_, &app::ActionRunner::Finished, this, &BatchWindow::CreditsDone);

    connect(ui_->BtnSimular, &QPushButton::clicked, this, &BatchWindow::Simulate);
    connect(ui_->BtnEnviar, &QPushButton::clicked, this, &BatchWindow::Send);
    connect(ui_->BtnParar, &QPushButton::clicked, this, &BatchWindow::Stop);
    connect(ui_->BtnCancelarAgendados, &QPushButton::clicked, this, &BatchWindow::CancelScheduled);
    connect(ui_->BtnExportar, &QPushButton::clicked, this, &BatchWindow::ChooseReport);
    connect(&job_, &app::BatchJob::Planned, this, &BatchWindow::ShowPlanned);
    connect(&job_, &app::BatchJob::RowDone, this, &BatchWindow::ShowRow);
    connect(&job_, &app::BatchJob::Progressed, this, &BatchWindow::ShowProgress);
    connect(&job_, &app::BatchJob::CancelProgressed, this, [this](std::size_t done) {
        ui_->LblProgresso->setText(QStringLiteral("Cancelando agendados: %1 pedidos").arg(done));
    });
    connect(&job_, &app::BatchJob::Finished, this, &BatchWindow::JobDone);
    stopGrace_.setSingleShot(true);
    stopGrace_.setInterval(kStopGrace);
    stopGrace_.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire 5 % early
    connect(&stopGrace_, &QTimer::timeout, this, [this] { job_.StopNow(); });
    ShowTotals();
    UpdateButtons();
}

BatchWindow::~BatchWindow() = default;

void BatchWindow::SetAccount(std::function<std::pair<QString, QString>()> account) { account_ = std::move(account); }

void BatchWindow::ChooseFile() {
    const QString start = file_.isEmpty() ? QString() : QFileInfo(file_).absolutePath();
    const QString chosen =
        QFileDialog::getOpenFileName(this, QStringLiteral("Escolher planilha"), start,
                                     QStringLiteral("Planilhas CSV (*.csv *.txt);;Todos os arquivos (*)"));
    if (!chosen.isEmpty()) {
        SetFile(chosen);
    }
}

bool BatchWindow::SetFile(const QString& file) {
    file_ = file;
    ui_->EdtArquivo->setText(QDir::toNativeSeparators(file));
    // A new file gets its own separator and encoding detected.
    separator_.reset();
    encoding_.reset();
    balance_.reset();
    Reread();
    return sample_.has_value();
}

void BatchWindow::ShowReadProblem(const QString& text) {
    sample_.reset();
    SetWarning(ui_->LblLeitura, text);
}

void BatchWindow::Reread() {
    if (file_.isEmpty()) {
        return;
    }
    const batch::CsvOptions options = batch::CsvOptionsOf(Fields().content);
    const std::filesystem::path path = QFile::encodeName(file_).toStdString();
    try {
        sample_.emplace(path, options, kPreviewRows);
    } catch (const std::system_error& e) {
        ShowReadProblem(app::OpenErrorText(path, e.code()));
    } catch (const batch::CsvError& e) {
        ShowReadProblem(app::CsvErrorText(e));
    } catch (const batch::FileChangedError&) {
        ShowReadProblem(app::BatchErrorText(std::current_exception()));
    }
    if (sample_) {
        {
            const QSignalBlocker quiet(ui_->CmbSeparador);
            const int at = ui_->CmbSeparador->findData(static_cast<int>(sample_->Separator()));
            if (at < 0) {
                ui_->CmbSeparador->addItem(app::SeparatorName(sample_->Separator()),
                                           static_cast<int>(sample_->Separator()));
            }
            ui_->CmbSeparador->setCurrentIndex(ui_->CmbSeparador->findData(static_cast<int>(sample_->Separator())));
        }
        {
            // A file all ASCII reads the same either way: the combo keeps its choice.
            const QSignalBlocker quiet(ui_->CmbCodificacao);
            if (const auto encoding = encoding_ ? encoding_ : sample_->FileEncoding()) {
                ui_->CmbCodificacao->setCurrentIndex(ui_->CmbCodificacao->findData(static_cast<int>(*encoding)));
            }
        }
        const std::size_t rows = sample_->Rows().size();
        QString read = sample_->WholeFile() ? QStringLiteral("%1 %2 no arquivo")
                                                  .arg(rows)
                                                  .arg(rows == 1 ? QStringLiteral("linha") : QStringLiteral("linhas"))
                                            : QStringLiteral("mostrando as primeiras %1 linhas").arg(rows);
        if (!sample_->FileEncoding() && !encoding_) {
            read += QStringLiteral(" · só ASCII até aqui");
        }
        if (sample_->Error()) {
            const QString error = app::CsvErrorText(*sample_->Error());
            SetWarning(ui_->LblLeitura,
                       rows == 0 ? error
                                 : QStringLiteral("%1 %2 até o erro · %3")
                                       .arg(rows)
                                       .arg(rows == 1 ? QStringLiteral("linha lida") : QStringLiteral("linhas lidas"))
                                       .arg(error));
        } else {
            ui_->LblLeitura->setPalette(palette());
            ui_->LblLeitura->setText(read);
        }
    }
    FillColumns();
    Replan();
}

void BatchWindow::FillColumns() {
    const batch::Columns empty;
    const batch::Columns& header = sample_ ? sample_->Header() : empty;
    FillCombo(ui_->CmbNumero, header, Guess(header, {"celular", "telefone", "fone", "número", "numero", "whatsapp"}));
    const auto message = Guess(header, {"mensagem", "texto", "msg", "sms"});
    FillCombo(ui_->CmbMensagem, header, message);
    ui_->LstColunas->clear();
    for (const std::string& name : header.Names()) {
        ui_->LstColunas->addItem(FromUtf8(name));
    }
    // A file with its message ready in a column is sent as it is, unless a
    // template is already written.
    if (message && ui_->MemoModelo->document()->isEmpty()) {
        const QSignalBlocker quiet(ui_->RbModelo);
        ui_->RbColuna->setChecked(true);
    }
}

void BatchWindow::InsertColumn(const QString& name) {
    ui_->MemoModelo->textCursor().insertText(u'{' + name + u'}');
    ui_->MemoModelo->setFocus(Qt::OtherFocusReason);
}

std::optional<bool> BatchWindow::Scheduled() const {
    const QString date = ui_->EdtData->MaskedText();
    const QString time = ui_->EdtHora->MaskedText();
    if (Empty(date) && Empty(time)) {
        return false;
    }
    if (Filled(date) && Filled(time)) {
        return true;
    }
    return std::nullopt;
}

batch::BatchOptions BatchWindow::Fields() const {
    batch::BatchOptions options;
    batch::BatchContent& content = options.content;
    content.file = QFile::encodeName(file_).toStdString();
    content.numberColumn = ui_->CmbNumero->currentText().toStdString();
    if (ui_->RbColuna->isChecked()) {
        content.message = batch::MessageColumn{ui_->CmbMensagem->currentText().toStdString()};
    } else {
        content.message = batch::MessageTemplate{ui_->MemoModelo->toPlainText().toStdString()};
    }
    content.allowLandlines = ui_->ChkFixos->isChecked();
    content.withoutAccents = ui_->ChkSemAcentos->isChecked();
    // As the preview read it: what the operator chose, else detected again the same way.
    content.separator = separator_;
    content.encoding = encoding_;
    if (Scheduled().value_or(false)) {
        content.date = ui_->EdtData->MaskedText().toStdString();
        content.time = ui_->EdtHora->MaskedText().toStdString();
    }
    options.run.interval = std::chrono::seconds(ui_->SpnIntervalo->value());
    return options;
}

store::OptOutList* BatchWindow::OptOut() {
    if (!optOut_ && storeProblem_.isEmpty()) {
        try {
            db_ = std::make_unique<store::Database>(databasePath_);
            optOut_ = std::make_unique<store::OptOutList>(*db_);
        } catch (const store::Error& e) {
            storeProblem_ = app::StoreErrorText(e);
        }
    }
    return optOut_.get();
}

app::OptedOutCheck BatchWindow::OptedOutCheck() {
    store::OptOutList* list = OptOut();
    if (list == nullptr) {
        return {};
    }
    return [this, list](const std::string& number) {
        try {
            return list->Contains(number);
        } catch (const store::Error& e) {
            storeProblem_ = app::StoreErrorText(e);
            return false;
        }
    };
}

void BatchWindow::Replan() {
    // What a simulation found was for other choices.
    planned_.reset();
    batchId_.reset();
    batchScheduled_ = false;
    ui_->LblModeloErro->clear();
    std::vector<app::BatchRowView> views;
    app::LongestMessage longest;
    totals_ = {};
    totalsWhole_ = false;
    if (sample_) {
        const app::SamplePlan plan = app::PlanSample(*sample_, Fields().content, OptedOutCheck());
        views.reserve(plan.rows.size());
        for (const batch::PlannedRow& row : plan.rows) {
            views.push_back(app::BatchRowView::Of(row));
            longest.Consider(row);
        }
        totals_ = plan.totals;
        totalsWhole_ = sample_->WholeFile() && !sample_->Error() && !plan.error;
        QStringList problems;
        if (plan.error) {
            problems << *plan.error;
        }
        if (!Scheduled()) {
            problems << QStringLiteral(
                "Data e hora agendadas: preencha as duas, ou deixe as duas vazias para enviar já");
        }
        if (!storeProblem_.isEmpty()) {
            problems << storeProblem_ + QStringLiteral(": os descadastrados não foram conferidos");
        }
        SetWarning(ui_->LblModeloErro, problems.join(u'\n'));
    }
    model_->Reset(std::move(views));
    ui_->LblContador->setText(longest.Text());
    ShowTotals();
    UpdateButtons();
    emit PreviewChanged();
}

void BatchWindow::ShowTotals() {
    if (!sample_ && !planned_) {
        ui_->LblTotais->clear();
        ui_->LblCreditos->clear();
        ui_->LblAviso->clear();
        return;
    }
    std::size_t needed = totals_.partsToSend;
    if (planned_) {
        const batch::Preview& p = planned_->preview;
        needed = p.partsToSend;
        ui_->LblTotais->setText(app::TotalsText(p.totals, JournalTotalsOf(p)));
    } else {
        const QString scope = totalsWhole_ ? QString() : QStringLiteral("Nas linhas mostradas: ");
        ui_->LblTotais->setText(scope + app::TotalsText(totals_));
    }
    ui_->LblCreditos->setText(app::CreditsText(needed, balance_));
    const std::optional<QString> warning = balance_ ? app::CreditsWarning(needed, *balance_) : std::optional<QString>();
    SetWarning(ui_->LblAviso, warning.value_or(QString()));
}

void BatchWindow::QueryCredits() {
    if (credits_.Busy()) {
        return;
    }
    const auto [user, password] = account_ ? account_() : std::pair<QString, QString>();
    gateway::Inputs in;
    try {
        in.user = gateway::UnicodeToWindows1252(app::CodePoints(user));
    } catch (const gateway::EncodingError& e) {
        SetWarning(ui_->LblAviso, app::EncodingErrorText(QStringLiteral("Usuário"), e.codePoint(), false));
        emit CreditsChecked();
        return;
    }
    try {
        in.password = gateway::UnicodeToWindows1252(app::CodePoints(password));
    } catch (const gateway::EncodingError& e) {
        SetWarning(ui_->LblAviso, app::EncodingErrorText(QStringLiteral("Senha"), e.codePoint(), true));
        emit CreditsChecked();
        return;
    }
    credits_.Start(gateway::Action::Credits, in, {});
    ui_->BtnCreditos->setEnabled(false);
}

void BatchWindow::CreditsDone(const gateway::ActionRecord& record) {
    ui_->BtnCreditos->setEnabled(true);
    if (record.Answered()) {
        const QString reply = app::ShownText(*record.reply);
        balance_ = app::CreditsInReply(reply);
        ShowTotals();
        if (!balance_) {
            SetWarning(ui_->LblAviso, QStringLiteral("O gateway não deu o saldo: %1").arg(reply.trimmed()));
        }
    } else {
        balance_.reset();
        ShowTotals();
        SetWarning(ui_->LblAviso, app::FailureText(*record.failure, record.failureMessage, record.baseAddress));
    }
    emit CreditsChecked();
}

void BatchWindow::ShowError(const QString& text) {
    QMessageBox box(QMessageBox::Critical, windowTitle(), app::ErrorBoxText(text), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

std::optional<batch::BatchOptions> BatchWindow::Options() {
    if (!sample_) {
        ShowError(QStringLiteral("Escolha uma planilha que possa ser lida"));
        return std::nullopt;
    }
    const std::optional<bool> scheduled = Scheduled();
    if (!scheduled) {
        ShowError(QStringLiteral("Data e hora agendadas: preencha as duas, ou deixe as duas vazias para enviar já"));
        return std::nullopt;
    }
    return Fields();
}

std::optional<batch::Account> BatchWindow::Account() {
    const auto [user, password] = account_ ? account_() : std::pair<QString, QString>();
    if (user.isEmpty() || password.isEmpty()) {
        ShowError(QStringLiteral("Preencha o usuário e a senha na janela principal"));
        return std::nullopt;
    }
    batch::Account account;
    for (auto [target, text, name, secret] :
         {std::tuple{&account.user, user, "Usuário", false}, std::tuple{&account.password, password, "Senha", true}}) {
        try {
            *target = gateway::UnicodeToWindows1252(app::CodePoints(text));
        } catch (const gateway::EncodingError& e) {
            ShowError(app::EncodingErrorText(QString::fromUtf8(name), e.codePoint(), secret));
            return std::nullopt;
        }
    }
    return account;
}

void BatchWindow::SetBusy(bool busy) {
    for (QWidget* w : std::initializer_list<QWidget*>{ui_->GrpArquivo, ui_->GrpMensagem, ui_->EdtData, ui_->EdtHora,
                                                      ui_->SpnIntervalo}) {
        w->setEnabled(!busy);
    }
    if (busy) {
        ui_->PrgEnvio->setRange(0, 0);  // busy until a send says how far it is
        setCursor(Qt::BusyCursor);
    } else {
        if (ui_->PrgEnvio->maximum() == 0) {  // a send's last count stays shown
            ui_->PrgEnvio->setRange(0, 1);
        }
        unsetCursor();
    }
    UpdateButtons();
}

void BatchWindow::UpdateButtons() {
    const bool busy = job_.Busy();
    const bool ready = !busy && sample_.has_value();
    ui_->BtnSimular->setEnabled(ready);
    ui_->BtnEnviar->setEnabled(ready);
    ui_->BtnExportar->setEnabled(ready);
    ui_->BtnCancelarAgendados->setEnabled(!busy && batchId_ && batchScheduled_);
    ui_->BtnParar->setEnabled(busy && !stopGrace_.isActive());
}

void BatchWindow::Simulate() {
    if (job_.Busy()) {
        return;
    }
    std::optional<batch::BatchOptions> options = Options();
    if (!options) {
        emit JobFinished();
        return;
    }
    model_->Clear();
    job_.Simulate(std::move(*options));
    ui_->LblProgresso->setText(QStringLiteral("Simulando o arquivo inteiro…"));
    SetBusy(true);
}

void BatchWindow::Send() {
    if (job_.Busy()) {
        return;
    }
    std::optional<batch::BatchOptions> options = Options();
    std::optional<batch::Account> account = options ? Account() : std::nullopt;
    if (!account) {
        emit JobFinished();
        return;
    }
    if (const auto problem =
            batch::CheckSchedule(options->content.date, options->content.time, std::chrono::system_clock::now())) {
        ShowError(*problem == batch::ScheduleProblem::Passed
                      ? QStringLiteral("A data e a hora agendadas já passaram")
                      : QStringLiteral("A data e a hora agendadas não são válidas (DD/MM/AAAA e HH:MM)"));
        emit JobFinished();
        return;
    }
    // The whole file is planned first, for the confirmation's totals.
    sending_ = *options;
    sendingAccount_ = std::move(account);
    confirmAfterPlan_ = true;
    job_.Plan(std::move(*options));
    ui_->LblProgresso->setText(QStringLiteral("Conferindo o arquivo inteiro…"));
    SetBusy(true);
}

void BatchWindow::ConfirmAndSend(const app::BatchPlanned& planned) {
    ShowPlanned(planned);
    const batch::Preview& p = planned.preview;
    if (p.toSend == 0) {
        QMessageBox box(QMessageBox::Information, windowTitle(),
                        QStringLiteral("Nada a enviar: nenhuma linha deste lote falta enviar."), QMessageBox::Ok, this);
        box.exec();
        ui_->LblProgresso->setText(QStringLiteral("Nada a enviar"));
        return;
    }
    QString text = QStringLiteral("Enviar %1 %2 (%3 SMS)%4?")
                       .arg(p.toSend)
                       .arg(p.toSend == 1 ? QStringLiteral("mensagem") : QStringLiteral("mensagens"))
                       .arg(p.partsToSend)
                       .arg(sending_->content.date.empty() ? QString()
                                                           : QStringLiteral(" agendadas para %1 às %2")
                                                                 .arg(QString::fromStdString(sending_->content.date),
                                                                      QString::fromStdString(sending_->content.time)));
    // One count a line: joined, they wrap at odd places in a message box.
    QString details =
        app::TotalsText(p.totals, JournalTotalsOf(p), QStringLiteral("\n")) + u'\n' + ui_->LblCreditos->text();
    if (balance_) {
        if (const auto warning = app::CreditsWarning(p.partsToSend, *balance_)) {
            details += u'\n' + *warning;
        }
    }
    QMessageBox box(QMessageBox::Question, windowTitle(), text, QMessageBox::Yes | QMessageBox::No, this);
    box.setInformativeText(details);
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Enviar"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Não enviar"));
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes) {
        ui_->LblProgresso->setText(QStringLiteral("Envio não confirmado: nada foi enviado"));
        return;
    }
    job_.Send(*sending_, *sendingAccount_);
    ui_->LblProgresso->setText(QStringLiteral("Enviando…"));
    SetBusy(true);
}

void BatchWindow::Stop() {
    if (!job_.Busy()) {
        return;
    }
    const auto task = job_.Running();
    job_.Stop();
    if (task == app::BatchTask::Send || task == app::BatchTask::CancelScheduled) {
        stopGrace_.start();
        ui_->LblProgresso->setText(QStringLiteral("Parando depois da resposta do pedido em curso…"));
    }
    UpdateButtons();
}

void BatchWindow::CancelScheduled() {
    if (job_.Busy() || !batchId_ || !batchScheduled_) {
        return;
    }
    std::optional<batch::Account> account = Account();
    if (!account) {
        emit JobFinished();
        return;
    }
    QMessageBox box(QMessageBox::Question, windowTitle(),
                    QStringLiteral("Cancelar no gateway os envios agendados deste lote?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Cancelar os agendados"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Manter"));
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes) {
        emit JobFinished();
        return;
    }
    job_.CancelScheduled(*batchId_, std::move(*account));
    ui_->LblProgresso->setText(QStringLiteral("Cancelando agendados…"));
    SetBusy(true);
}

void BatchWindow::ChooseReport() {
    const QString start =
        QFileInfo(file_).absoluteDir().filePath(QFileInfo(file_).completeBaseName() + QStringLiteral("-relatorio.csv"));
    const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("Exportar relatório"), start,
                                                        QStringLiteral("Planilhas CSV (*.csv)"));
    if (!chosen.isEmpty()) {
        ExportReport(chosen);
    }
}

void BatchWindow::ExportReport(const QString& file) {
    if (job_.Busy()) {
        return;
    }
    std::optional<batch::BatchOptions> options = Options();
    if (!options) {
        emit JobFinished();
        return;
    }
    job_.Export(std::move(*options), QFile::encodeName(file).toStdString());
    ui_->LblProgresso->setText(QStringLiteral("Exportando o relatório…"));
    SetBusy(true);
}

void BatchWindow::ShowPlanned(const app::BatchPlanned& planned) {
    planned_ = planned;
    totals_ = planned.preview.totals;
    totalsWhole_ = true;
    if (planned.preview.batch) {
        batchId_ = planned.preview.batch->id;
        batchScheduled_ = planned.preview.batch->Scheduled();
    }
    ShowTotals();
}

void BatchWindow::ShowRow(const app::BatchRowView& row) {
    // A send updates the rows shown, the same first ones of the file.
    if (job_.Running() == app::BatchTask::Send && model_->SetState(row.row, row.state, row.goes)) {
        return;
    }
    model_->Append(row);
}

namespace {

QString Duration(std::chrono::seconds left) {
    const auto s = left.count();
    if (s < 60) {
        return QStringLiteral("%1 s").arg(s);
    }
    if (s < 3600) {
        return QStringLiteral("%1 min").arg((s + 59) / 60);
    }
    return QStringLiteral("%1 h %2 min").arg(s / 3600).arg((s % 3600 + 59) / 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

void BatchWindow::ShowProgress(const app::BatchProgress& progress) {
    const batch::Progress& p = progress.progress;
    const int total = static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(p.toSend, 1), INT_MAX));
    ui_->PrgEnvio->setRange(0, total);
    ui_->PrgEnvio->setValue(static_cast<int>(std::min<std::size_t>(p.requests, static_cast<std::size_t>(total))));
    QString text = QStringLiteral("%1 de %2 enviados").arg(p.requests).arg(p.toSend);
    if (p.requests > 0 && p.requests < p.toSend) {
        const auto each = p.elapsed / p.requests;
        const auto left = std::chrono::ceil<std::chrono::seconds>(each * (p.toSend - p.requests));
        text += QStringLiteral(" · faltam cerca de %1").arg(Duration(left));
    }
    if (!stopGrace_.isActive()) {
        ui_->LblProgresso->setText(text);
    }
}

void BatchWindow::JobDone(const app::BatchOutcome& outcome) {
    const bool wasStopping = stopGrace_.isActive();
    stopGrace_.stop();
    SetBusy(false);
    const bool refresh = outcome.task == app::BatchTask::Plan && !confirmAfterPlan_;
    if (refresh) {
        // The totals after a send: what the send said stays said.
        if (outcome.planned && !outcome.stopped && !outcome.error) {
            ShowPlanned(*outcome.planned);
        }
        UpdateButtons();
        emit JobFinished();
        return;
    }
    if (outcome.error) {
        ui_->LblProgresso->setText(QStringLiteral("Não concluído"));
        ShowError(*outcome.error);
        emit JobFinished();
        return;
    }
    switch (outcome.task) {
        case app::BatchTask::Simulate:
            if (outcome.planned) {
                ShowPlanned(*outcome.planned);
                const QString longest = outcome.planned->longest.Text();
                ui_->LblContador->setText(longest.isEmpty() ? longest : longest + QStringLiteral(" · arquivo inteiro"));
            }
            ui_->LblProgresso->setText(outcome.stopped ? QStringLiteral("Simulação parada")
                                                       : QStringLiteral("Simulação do arquivo inteiro concluída"));
            if (!outcome.stopped && account_) {
                QueryCredits();
            }
            break;
        case app::BatchTask::Plan:
            if (outcome.planned && !outcome.stopped) {
                ConfirmAndSend(*outcome.planned);
                if (job_.Busy()) {
                    return;  // the send goes on: JobFinished when it ends
                }
            } else {
                ui_->LblProgresso->setText(QStringLiteral("Parado: nada foi enviado"));
            }
            break;
        case app::BatchTask::Send: {
            const batch::RunSummary& summary = *outcome.sent;
            batchId_ = summary.batch.id;
            batchScheduled_ = summary.batch.Scheduled();
            planned_.reset();  // the journal moved on: the plan below says where it stands
            const batch::Progress& p = summary.progress;
            QString text = QStringLiteral("%1 enviados").arg(p.enviado);
            if (p.recusado != 0) {
                text += QStringLiteral(", %1 recusados pelo gateway").arg(p.recusado);
            }
            if (p.falhou != 0) {
                text += QStringLiteral(", %1 falharam").arg(p.falhou);
            }
            if (p.incerto != 0) {
                text += QStringLiteral(", %1 incertos").arg(p.incerto);
            }
            ui_->LblProgresso->setText(
                summary.stopped || wasStopping
                    ? QStringLiteral("Parado: %1 de %2. Enviar continua de onde parou.").arg(text).arg(p.toSend)
                    : QStringLiteral("Lote concluído: %1.").arg(text));
            // The totals shown were the file's before the send: planned
            // again against the journal, off the window's thread.
            confirmAfterPlan_ = false;
            if (sending_ && job_.Plan(*sending_)) {
                UpdateButtons();
                return;  // JobFinished when the totals are in
            }
            break;
        }
        case app::BatchTask::CancelScheduled: {
            const batch::CancelSummary& c = *outcome.cancelled;
            ui_->LblProgresso->setText(QStringLiteral("Agendados: %1 de %2 cancelados, %3 recusados pelo gateway, %4 "
                                                      "sem resposta%5")
                                           .arg(c.cancelled)
                                           .arg(c.orders)
                                           .arg(c.refused)
                                           .arg(c.failed)
                                           .arg(c.stopped ? QStringLiteral(" (parado)") : QString()));
            break;
        }
        case app::BatchTask::Export:
            ui_->LblProgresso->setText(outcome.stopped
                                           ? QStringLiteral("Relatório interrompido")
                                           : QStringLiteral("Relatório gravado: %1 linhas").arg(outcome.exported));
            break;
    }
    UpdateButtons();
    emit JobFinished();
}

void BatchWindow::closeEvent(QCloseEvent* event) {
    if (job_.Busy()) {
        Stop();
    }
    QWidget::closeEvent(event);
}
