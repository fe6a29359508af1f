/*
 * Drives the window that turns a CSV file into a batch of messages: a file is read as a sample,
 * changed choices plan that sample again on the spot, and the buttons start jobs over the whole
 * file. Most options live only in the widgets; one table of bindings reads them into BatchOptions
 * and sets them back from an earlier batch. flow_ holds the stage a job is in, and job_ reports by
 * signals that end in JobDone, which picks the next step. A send goes through a plan, a credits
 * query, the question, the send itself and a second plan for the totals. JobFinished is emitted
 * when such a chain ends, whether it was done, declined or failed.
 */
#include "ui/BatchWindow.hpp"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTextCursor>
#include <algorithm>
#include <climits>
#include <initializer_list>
#include <string>

#include "app/batch_texts.hpp"
#include "app/settings.hpp"
#include "app/texts.hpp"
#include "ui/GatewayStatesBar.hpp"
#include "ui/TemplatesPanel.hpp"
#include "ui_BatchWindow.h"

namespace {

// Keeps the combo's choice when the new header has it too.
void FillCombo(QComboBox* combo, const batch::Columns& header, std::optional<std::size_t> guess) {
    // The choice is taken as text before clear() wipes it. Signals stay blocked while the combo is
    // refilled, because a change of index is connected to Replan; the caller plans once when the
    // columns are in.
    const QString before = combo->currentText();
    const QSignalBlocker quiet(combo);
    combo->clear();
    for (const std::string& name : header.Names()) {
        combo->addItem(QString::fromStdString(name));
    }
    // The old choice is found by name, not by position: a column that was third and is now first
    // stays chosen. The guess counts only when the old name is gone, and with neither of them the
    // combo rests on its first item.
    if (const int kept = combo->findText(before); !before.isEmpty() && kept >= 0) {
        combo->setCurrentIndex(kept);
    } else if (guess) {
        combo->setCurrentIndex(static_cast<int>(*guess));
    }
}

// An empty text clears the message but leaves the palette dark red, which is why Reread gives
// LblLeitura the window's palette back before it shows an ordinary reading.
void SetWarning(QLabel* label, const QString& text) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Qt::darkRed);
    label->setPalette(p);
    label->setText(text);
}

// A question with the window's title and its two buttons named; No is the
// default. With `checked`, a box `checkText` in it, unticked, whose state
// `checked` gets.
bool Ask(QWidget* parent, const QString& question, const app::Answers& answers, const QString& details = QString(),
         const QString& checkText = QString(), bool* checked = nullptr) {
    // The standard Yes and No are used and only renamed below, so Qt still knows their roles:
    // Escape or closing the box counts as No, and the function returns true for a click on Yes
    // alone.
    QMessageBox box(QMessageBox::Question, parent->windowTitle(), question, QMessageBox::Yes | QMessageBox::No, parent);
    QCheckBox* check = nullptr;
    if (checked != nullptr) {
        check = new QCheckBox(checkText, &box);
        check->setObjectName(QStringLiteral("ChkRepetir"));
        box.setCheckBox(check);
        // The box writes straight through the caller's pointer, which has to stay valid until
        // exec() returns. The value is set to false before the box is shown, so whatever the
        // caller had in it does not matter.
        QObject::connect(check, &QCheckBox::toggled, &box, [checked](bool on) { *checked = on; });
        *checked = false;
    }
    if (!details.isEmpty()) {
        box.setInformativeText(details);
        // As plain text, a "<" or "&" in the details is shown as typed and not taken for markup.
        box.setTextFormat(Qt::PlainText);
    }
    box.button(QMessageBox::Yes)->setText(answers.yes);
    box.button(QMessageBox::No)->setText(answers.no);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace

// Every option the window shows: how its widgets give it (Fields), how a
// batch's kept setup sets them (ApplySetup, in this order: the file first,
// read as it was, then its columns) and what a change of them starts (the
// preview planned again, a choice kept in the settings). An option the
// window takes from the settings or the team has no setting back.
struct BatchWindow::Binding {
    // Present in every entry. Fields calls them in table order on one shared object, so an entry
    // can leave alone a member that already holds its default.
    void (*read)(const BatchWindow& w, batch::BatchOptions& o);
    // Null for an option that a kept setup does not bring back; ApplySetup skips it.
    void (*set)(BatchWindow& w, const batch::BatchOptions& o) = nullptr;
    // Called once, by the constructor, to make the connections. Null when a change needs no
    // reaction, because the next Fields() reads the widget anyway.
    void (*watch)(BatchWindow& w) = nullptr;
};

// The initialisers after databasePath_ read the member and not the moved-from parameter, so the
// class has to declare databasePath_ ahead of them. The credits query, the follow-up and the job
// each get a gateway client of their own.
BatchWindow::BatchWindow(std::string_view baseAddress, std::filesystem::path databasePath,
                         gateway::FetchOptions options, QWidget* parent)
    : QWidget(parent),
      ui_(std::make_unique<Ui::BatchWindow>()),
      databasePath_(std::move(databasePath)),
      team_(app::ReadTeamDefaultsAt(databasePath_)),
      optOut_(databasePath_),
      model_(new app::BatchRowsModel(kShownRows, this)),
      earlier_(new app::EarlierBatchesModel(this)),
      credits_(gateway::Client(baseAddress, options), app::kBatchOrigin),
      notifier_(databasePath_),
      followUp_(gateway::Client(baseAddress, options), databasePath_),
      job_(gateway::Client(baseAddress, options), databasePath_, kShownRows) {
    ui_->setupUi(this);
    // A window of its own even with a parent, and never modal.
    setWindowFlag(Qt::Window);
    setWindowModality(Qt::NonModal);

    for (const char separator : {';', ',', '\t', '|'}) {
        // The character travels as an int in the item's data: Reread looks the item up by it, and
        // the binding casts it back to a char when the operator picks one.
        ui_->CmbSeparador->addItem(app::SeparatorName(separator), QVariant::fromValue(static_cast<int>(separator)));
    }
    for (const batch::Encoding encoding : {batch::Encoding::Utf8, batch::Encoding::Windows1252}) {
        ui_->CmbCodificacao->addItem(app::EncodingName(encoding), QVariant::fromValue(static_cast<int>(encoding)));
    }
    // A line kept for the counter and for what is wrong, empty or not: the
    // fields below do not move as the operator types.
    for (QLabel* label : {ui_->LblContador, ui_->LblModeloErro}) {
        label->setMinimumHeight(label->fontMetrics().lineSpacing());
    }
    ui_->TblLinhas->setModel(model_);
    QHeaderView* header = ui_->TblLinhas->horizontalHeader();
    ui_->TblLinhas->verticalHeader()->hide();
    // Rows of one line each, as many as a small screen has room for.
    ui_->TblLinhas->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ui_->TblLinhas->verticalHeader()->setDefaultSectionSize(ui_->TblLinhas->fontMetrics().lineSpacing() + 6);
    // Under its header, a few rows are kept on any screen: the options above give way first.
    ui_->TblLinhas->setMinimumHeight(header->sizeHint().height() +
                                     kRowsAlwaysShown * ui_->TblLinhas->verticalHeader()->defaultSectionSize() +
                                     2 * ui_->TblLinhas->frameWidth());
    header->setSectionResizeMode(app::BatchRowsModel::MessageColumn, QHeaderView::Stretch);
    for (const int column : {app::BatchRowsModel::RowColumn, app::BatchRowsModel::NumberColumn,
                             app::BatchRowsModel::PartsColumn, app::BatchRowsModel::StateColumn}) {
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }

    // The allowed hours (Horário permitido): the presets, the settings' choice shown; a choice
    // becomes the default of the next batches.
    const batch::SendingWindow stored = team_.window.value_or(app::Settings().DefaultSendingWindow());
    // windows_ and the combo's items run in parallel: the item at index 2 stands for windows_[2].
    // Whatever adds to one has to add to the other in the same order, because ChosenSendingWindow
    // goes by the index.
    windows_ = app::WindowChoices(stored);
    for (const app::WindowChoice& choice : windows_) {
        ui_->CmbHorario->addItem(choice.label);
    }
    ui_->CmbHorario->setCurrentIndex(static_cast<int>(app::ChosenWindow(stored)));
    ShowWindowChoice();

    // The pace (Envios simultâneos, Limite de envios): the settings' shown,
    // a change kept for the next batches.
    app::Settings settings;
    ui_->SpnSimultaneos->setValue(static_cast<int>(settings.BatchParallel()));
    for (const std::chrono::seconds per : app::kRateUnits) {
        ui_->CmbLimiteUnidade->addItem(app::RateUnitText(per));
    }
    ui_->SpnLimite->setSpecialValueText(app::NoRateText());
    const std::optional<batch::Rate> rate = settings.BatchRate();
    // 0 stands for no cap, here and when a kept setup is applied; ShowRateChoice then disables the
    // unit beside it.
    ui_->SpnLimite->setValue(rate ? static_cast<int>(rate->count) : 0);
    ui_->CmbLimiteUnidade->setCurrentIndex(static_cast<int>(app::RateUnitIndex(rate)));
    ShowRateChoice();

    // Lotes anteriores: read when the tab is shown, reopened by a click on Reabrir, a double click or Enter.
    ui_->TblLotes->setModel(earlier_);
    ui_->TblLotes->verticalHeader()->hide();
    ui_->TblLotes->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    for (const int column : {app::EarlierBatchesModel::MessageColumn, app::EarlierBatchesModel::OptionsColumn}) {
        ui_->TblLotes->horizontalHeader()->setSectionResizeMode(column, QHeaderView::Stretch);
    }
    connect(ui_->AbasLote, &QTabWidget::currentChanged, this, [this](int page) {
        // The page is compared by widget and not by number, since the templates page inserted
        // further down shifts the numbers of the tabs after it.
        if (ui_->AbasLote->widget(page) == ui_->AbaLotes) {
            ListEarlierBatches();
        }
    });
    // Made after setModel, which gives the view a new selection model; a connection to the earlier
    // one would never fire for this list.
    connect(ui_->TblLotes->selectionModel(), &QItemSelectionModel::selectionChanged, this, &BatchWindow::UpdateButtons);
    connect(ui_->TblLotes, &QTableView::activated, this, &BatchWindow::ReopenChosen);
    connect(ui_->BtnReabrir, &QPushButton::clicked, this, &BatchWindow::ReopenChosen);
    // Filled once now as well, so that Reopen can find a batch by its id before the tab has ever
    // been shown.
    ListEarlierBatches();

    connect(ui_->BtnArquivo, &QPushButton::clicked, this, &BatchWindow::ChooseFile);
    // Each option's widgets tell the preview, and the settings, when they change.
    for (const Binding& binding : Bindings()) {
        if (binding.watch) {
            binding.watch(*this);
        }
    }
    // "Enviar em": the columns go where the operator typed last.
    ui_->EdtEnviarEm->setToolTip(app::SendAtHint());
    ui_->EdtAntecedencia->setToolTip(app::SendAtOffsetHint());
    // A flag is kept instead of asking which field has the focus, because a click on the list of
    // columns may have taken the focus away by then.
    connect(ui_->EdtEnviarEm, &QLineEdit::cursorPositionChanged, this, [this] { columnsIntoAt_ = true; });
    connect(ui_->MemoModelo, &QPlainTextEdit::cursorPositionChanged, this, [this] { columnsIntoAt_ = false; });
    connect(ui_->LstColunas, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { InsertColumn(item->text()); });
    connect(ui_->LstColunas, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { InsertColumn(item->text()); });
    // "Modelos" as a page of its own beside the template's (the window must
    // fit a small screen); choosing one shows the template it filled in.
    auto* modelos = new TemplatesPanel(databasePath_, ui_->AbasLote);
    ui_->AbasLote->insertTab(ui_->AbasLote->indexOf(ui_->AbaMensagem) + 1, modelos, app::TemplatesPageTitle());
    // Kept as a member so that ShowBusy can disable the page along with the other options.
    modelos_ = modelos;
    // A template keeps the "Enviar em" rule it was saved with.
    modelos->SetCurrent([this] {
        return TemplatesPanel::Current{ui_->MemoModelo->toPlainText(), ui_->EdtEnviarEm->text().trimmed()};
    });
    connect(modelos, &TemplatesPanel::Chosen, this, [this](const store::SavedTemplate& chosen) {
        UseTemplate(chosen);
        ui_->AbasLote->setCurrentWidget(ui_->AbaMensagem);
    });
    // The follow-up of the batch's orders, its states under the totals, and the desktop notices.
    followUp_.UseSettings(app::Settings());
    // The order matters: whatever UseSettings takes from the operator's settings, the team's final
    // states are set after it.
    if (team_.finalStates) {
        followUp_.SetFinalStates(*team_.finalStates);
    }
    // The account is asked for at each call, so the follow-up uses what is typed then. account_ is
    // empty until SetAccount is called, and calling an empty std::function throws, hence the test
    // and the pair of empty strings.
    followUp_.SetAccount([this] {
        const auto [user, password] = account_ ? account_() : std::pair<QString, QString>();
        return app::AccountOf(user, password, false).account;
    });
    notifier_.Watch(followUp_);
    auto* states = new GatewayStatesBar(
        followUp_, [this] { return BatchId(); }, this);
    ui_->LayoutJanela->insertWidget(ui_->LayoutJanela->indexOf(ui_->LblTotais) + 1, states);
    connect(this, &BatchWindow::PreviewChanged, states, &GatewayStatesBar::Refresh);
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
    connect(&job_, &app::BatchJob::CancelProgressed, this,
            [this](std::size_t done) { ui_->LblProgresso->setText(app::CancellingText(done)); });
    connect(&job_, &app::BatchJob::Finished, this, &BatchWindow::JobDone);
    // Stopping has two steps: Stop() asks the job to end, and if it is still running when this
    // timer fires, StopNow() follows. JobDone stops the timer, so it cannot fire into the next
    // job.
    stopGrace_.setSingleShot(true);
    stopGrace_.setInterval(kStopGrace);
    stopGrace_.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire 5 % early
    connect(&stopGrace_, &QTimer::timeout, this, [this] { job_.StopNow(); });
    ShowTotals();
    UpdateButtons();
}

// Defined here, where ui_BatchWindow.h has made Ui::BatchWindow a complete type: the unique_ptr
// needs that to delete it.
BatchWindow::~BatchWindow() = default;

// Keeps a function and not a copy of the account: it is called anew for each query or send, so
// what is typed later counts. Without one, user and password read as empty, and a finished
// simulation does not ask for the credits.
void BatchWindow::SetAccount(std::function<std::pair<QString, QString>()> account) { account_ = std::move(account); }

void BatchWindow::ChooseFile() {
    const QString start = file_.isEmpty() ? QString() : QFileInfo(file_).absolutePath();
    const app::FileDialogTexts dialog = app::BatchFileDialog(windowTitle());
    const QString chosen = QFileDialog::getOpenFileName(this, dialog.title, start, dialog.filter);
    // A cancelled dialog gives an empty name, and the present file and its preview stay as they
    // are.
    if (!chosen.isEmpty()) {
        SetFile(chosen);
    }
}

// Returns whether a sample could be opened. A file that opens but has a bad row further down still
// gives true, because its sample exists and carries the error. Choices made for the file before
// are dropped first, since Reread hands separator_ and encoding_ to the reader.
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

// Dropping the sample is what empties the rest: FillColumns then has no columns, Replan shows no
// rows, and UpdateButtons disables what needs a file.
void BatchWindow::ShowReadProblem(const QString& text) {
    sample_.reset();
    SetWarning(ui_->LblLeitura, text);
}

// Reads the first rows again with the separator and encoding chosen, or detected when none is,
// then refills the columns and plans. It is the one path for a new file, a changed separator or
// encoding, and a kept setup. Without a file it returns before planning.
void BatchWindow::Reread() {
    if (file_.isEmpty()) {
        return;
    }
    const batch::CsvOptions options = batch::CsvOptionsOf(Fields().content);
    const std::filesystem::path path = QFile::encodeName(file_).toStdString();
    try {
        // A failed constructor leaves the optional empty, so no sample of the previous file
        // survives an error. The handlers only turn the failure into text, and the refill below
        // then runs for the empty case too.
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
            // The combo shows the separator the file was read with, but separator_ is not touched:
            // a detected one stays undecided in Fields(), and only the operator's own pick is kept
            // as a choice.
            const QSignalBlocker quiet(ui_->CmbSeparador);
            const int at = ui_->CmbSeparador->findData(static_cast<int>(sample_->Separator()));
            if (at < 0) {
                // A separator outside the four offered at the start gets an item of its own. The
                // next reading finds that item by its data, so it is added once.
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
        // A sample with an error is still a sample: its rows are previewed, and Replan then does
        // not call the totals whole.
        if (sample_->Error()) {
            SetWarning(ui_->LblLeitura, app::ReadErrorText(rows, *sample_->Error()));
        } else {
            ui_->LblLeitura->setPalette(palette());
            ui_->LblLeitura->setText(app::ReadText(rows, sample_->WholeFile(), !sample_->FileEncoding() && !encoding_));
        }
    }
    // The columns come first, because planning takes the names of the number and message columns
    // from the combos' current text.
    FillColumns();
    Replan();
}

// Runs without a sample as well, with an empty header, and then leaves both combos and the list
// empty. The guesses do not override a choice whose name the new file also has.
void BatchWindow::FillColumns() {
    const batch::Columns empty;
    const batch::Columns& header = sample_ ? sample_->Header() : empty;
    FillCombo(ui_->CmbNumero, header, app::GuessNumberColumn(header));
    const auto message = app::GuessMessageColumn(header);
    FillCombo(ui_->CmbMensagem, header, message);
    ui_->LstColunas->clear();
    for (const std::string& name : header.Names()) {
        ui_->LstColunas->addItem(QString::fromStdString(name));
    }
    // A file with its message ready in a column is sent as it is, unless a
    // template is already written.
    if (message && ui_->MemoModelo->document()->isEmpty()) {
        // Checking one radio button unchecks the other, and it is RbModelo's signal that starts a
        // plan. It is blocked because the only caller, Reread, plans right after this.
        const QSignalBlocker quiet(ui_->RbModelo);
        ui_->RbColuna->setChecked(true);
    }
}

void BatchWindow::UseTemplate(const store::SavedTemplate& chosen) {
    // One edit of the whole text: Ctrl+Z brings back what was there.
    QTextCursor all(ui_->MemoModelo->document());
    all.select(QTextCursor::Document);
    all.insertText(QString::fromStdString(chosen.text));
    ui_->RbModelo->setChecked(true);
    // A template saved without a rule leaves the "Enviar em" field as the operator had it.
    if (chosen.at) {
        ui_->EdtEnviarEm->setText(QString::fromStdString(*chosen.at));
    }
}

// Puts the name in braces at the cursor of the field last used: "nome" goes in as "{nome}", in
// place of any selected text. The focus returns to that field so that typing goes on there.
void BatchWindow::InsertColumn(const QString& name) {
    if (columnsIntoAt_) {
        ui_->EdtEnviarEm->insert(u'{' + name + u'}');
        ui_->EdtEnviarEm->setFocus(Qt::OtherFocusReason);
        return;
    }
    ui_->MemoModelo->textCursor().insertText(u'{' + name + u'}');
    ui_->MemoModelo->setFocus(Qt::OtherFocusReason);
}

// Three answers: true when a date and time are given, false when the batch has none, and nothing
// when they are incomplete. Replan and Options report the last case, so it must not be folded into
// false before they have seen it.
std::optional<bool> BatchWindow::Scheduled() const {
    return app::ScheduleGiven(ui_->EdtData->MaskedText(), ui_->EdtHora->MaskedText());
}

// The array is static, so the span stays valid after the return; its entries are lambdas without
// captures and get the window as an argument. The order is part of the contract: setting the file
// resets separator_ and encoding_, so an entry that set them earlier would lose its values.
std::span<const BatchWindow::Binding> BatchWindow::Bindings() {
    static constexpr Binding kBindings[] = {
        {[](const BatchWindow& w, batch::BatchOptions& o) {
             o.content.file = QFile::encodeName(w.file_).toStdString();
         },
         [](BatchWindow& w, const batch::BatchOptions& o) {
             w.SetFile(QFile::decodeName(o.content.file.string().c_str()));
         }},
        // As the preview read it: what the operator chose, else detected again the same way.
        {[](const BatchWindow& w, batch::BatchOptions& o) {
             o.content.separator = w.separator_;
             o.content.encoding = w.encoding_;
         },
         [](BatchWindow& w, const batch::BatchOptions& o) {
             // With neither chosen, the file entry before this one has already read the file by
             // detection, and reading it again would give the same.
             if (o.content.separator || o.content.encoding) {
                 w.separator_ = o.content.separator;
                 w.encoding_ = o.content.encoding;
                 w.Reread();
             }
         },
         [](BatchWindow& w) {
             // activated comes only from the operator's own pick, not from setCurrentIndex, so
             // showing a detected separator never turns it into a choice.
             connect(w.ui_->CmbSeparador, &QComboBox::activated, &w, [self = &w](int index) {
                 self->separator_ = static_cast<char>(self->ui_->CmbSeparador->itemData(index).toInt());
                 self->Reread();
             });
             connect(w.ui_->CmbCodificacao, &QComboBox::activated, &w, [self = &w](int index) {
                 self->encoding_ = static_cast<batch::Encoding>(self->ui_->CmbCodificacao->itemData(index).toInt());
                 self->Reread();
             });
         }},
        {[](const BatchWindow& w, batch::BatchOptions& o) {
             o.content.numberColumn = w.ui_->CmbNumero->currentText().toStdString();
         },
         [](BatchWindow& w, const batch::BatchOptions& o) {
             // A column that the file no longer has leaves the one FillColumns chose.
             if (const int at = w.ui_->CmbNumero->findText(QString::fromStdString(o.content.numberColumn)); at >= 0) {
                 w.ui_->CmbNumero->setCurrentIndex(at);
             }
         },
         [](BatchWindow& w) { connect(w.ui_->CmbNumero, &QComboBox::currentIndexChanged, &w, &BatchWindow::Replan); }},
        {[](const BatchWindow& w, batch::BatchOptions& o) {
             // The radio button alone decides which of the two kinds of message goes in; what the
             // other widgets hold is ignored until it is switched.
             if (w.ui_->RbColuna->isChecked()) {
                 o.content.message = batch::MessageColumn{w.ui_->CmbMensagem->currentText().toStdString()};
             } else {
                 o.content.message = batch::MessageTemplate{w.ui_->MemoModelo->toPlainText().toStdString()};
             }
         },
         [](BatchWindow& w, const batch::BatchOptions& o) {
             if (const auto* column = std::get_if<batch::MessageColumn>(&o.content.message)) {
                 if (const int at = w.ui_->CmbMensagem->findText(QString::fromStdString(column->name)); at >= 0) {
                     w.ui_->CmbMensagem->setCurrentIndex(at);
                 }
                 w.ui_->RbColuna->setChecked(true);
             } else {
                 // Unlike UseTemplate, setPlainText also empties the undo history, so Ctrl+Z does
                 // not lead back to the text of another batch.
                 w.ui_->MemoModelo->setPlainText(
                     QString::fromStdString(std::get<batch::MessageTemplate>(o.content.message).text));
                 w.ui_->RbModelo->setChecked(true);
             }
         },
         [](BatchWindow& w) {
             connect(w.ui_->CmbMensagem, &QComboBox::currentIndexChanged, &w, &BatchWindow::Replan);
             // Picking a message column means using it, but only by hand: with currentIndexChanged
             // here, refilling the combo or applying a setup could switch away from the template.
             connect(w.ui_->CmbMensagem, &QComboBox::activated, &w,
                     [self = &w] { self->ui_->RbColuna->setChecked(true); });
             // One of the two radio buttons is enough, as they change together; connecting both
             // would plan twice for one click.
             connect(w.ui_->RbModelo, &QAbstractButton::toggled, &w, &BatchWindow::Replan);
             connect(w.ui_->MemoModelo, &QPlainTextEdit::textChanged, &w, [self = &w] {
                 if (!self->ui_->RbModelo->isChecked()) {
                     // The signal is held back because a plan follows anyway, and the same
                     // keystroke would otherwise run two.
                     const QSignalBlocker quiet(self->ui_->RbModelo);
                     self->ui_->RbModelo->setChecked(true);  // typing a template means using it
                 }
                 self->Replan();
             });
         }},
        {[](const BatchWindow& w, batch::BatchOptions& o) { o.content.allowLandlines = w.ui_->ChkFixos->isChecked(); },
         [](BatchWindow& w, const batch::BatchOptions& o) { w.ui_->ChkFixos->setChecked(o.content.allowLandlines); },
         [](BatchWindow& w) { connect(w.ui_->ChkFixos, &QAbstractButton::toggled, &w, &BatchWindow::Replan); }},
        {[](const BatchWindow& w, batch::BatchOptions& o) {
             o.content.withoutAccents = w.ui_->ChkSemAcentos->isChecked();
         },
         [](BatchWindow& w, const batch::BatchOptions& o) {
             w.ui_->ChkSemAcentos->setChecked(o.content.withoutAccents);
         },
         [](BatchWindow& w) { connect(w.ui_->ChkSemAcentos, &QAbstractButton::toggled, &w, &BatchWindow::Replan); }},
        // "Enviar em" and its offset, else the batch's own date and time: a
        // batch of each row's own moment has none.
        {[](const BatchWindow& w, batch::BatchOptions& o) {
             o.content.at = w.ui_->EdtEnviarEm->text().trimmed().toStdString();
             if (o.content.EachAtItsMoment()) {
                 o.content.atOffset = app::AtOffsetOf(w.ui_->EdtAntecedencia->text()).value_or(batch::AtOffset{});
             } else if (w.Scheduled().value_or(false)) {
                 // Both are filled together or not at all. A half-typed date leaves them empty
                 // here, and Options() refuses to start a job while it stands.
                 o.content.date = w.ui_->EdtData->MaskedText().toStdString();
                 o.content.time = w.ui_->EdtHora->MaskedText().toStdString();
             }
         },
         [](BatchWindow& w, const batch::BatchOptions& o) {
             w.SetSchedule(o.content.date, o.content.time);
             w.ui_->EdtEnviarEm->setText(QString::fromStdString(o.content.at));
             w.ui_->EdtAntecedencia->setText(o.content.atOffset == batch::AtOffset{}
                                                 ? QString()
                                                 : QString::fromStdString(FormatAtOffset(o.content.atOffset)));
         },
         // A date and time change the request too (a scheduled send is longer).
         [](BatchWindow& w) {
             // The casts give the braced list one element type, which it needs since the fields
             // are not all plain QLineEdit.
             for (QLineEdit* edit :
                  {static_cast<QLineEdit*>(w.ui_->EdtEnviarEm), static_cast<QLineEdit*>(w.ui_->EdtAntecedencia),
                   static_cast<QLineEdit*>(w.ui_->EdtData), static_cast<QLineEdit*>(w.ui_->EdtHora)}) {
                 connect(edit, &QLineEdit::textChanged, &w, &BatchWindow::Replan);
             }
         }},
        {[](const BatchWindow& w, batch::BatchOptions& o) {
             // This entry has no watch: a change of the interval neither plans again nor goes to
             // the settings, and it is picked up by the next Fields().
             o.run.interval = std::chrono::seconds(w.ui_->SpnIntervalo->value());
         },
         [](BatchWindow& w, const batch::BatchOptions& o) {
             w.ui_->SpnIntervalo->setValue(
                 static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(o.run.interval).count()));
         }},
        {[](const BatchWindow& w, batch::BatchOptions& o) {
             o.run.parallel = static_cast<std::size_t>(w.ui_->SpnSimultaneos->value());
         },
         [](BatchWindow& w, const batch::BatchOptions& o) {
             w.ui_->SpnSimultaneos->setValue(static_cast<int>(o.run.parallel));
         },
         [](BatchWindow& w) {
             // valueChanged also fires for values set by code, so applying an earlier batch's
             // setup stores its number in the settings as well.
             connect(w.ui_->SpnSimultaneos, &QSpinBox::valueChanged, &w,
                     [](int parallel) { app::Settings().SetBatchParallel(static_cast<std::size_t>(parallel)); });
         }},
        {[](const BatchWindow& w, batch::BatchOptions& o) { o.run.rate = w.ChosenRate(); },
         [](BatchWindow& w, const batch::BatchOptions& o) {
             w.ui_->SpnLimite->setValue(o.run.rate ? static_cast<int>(o.run.rate->count) : 0);
             w.ui_->CmbLimiteUnidade->setCurrentIndex(static_cast<int>(app::RateUnitIndex(o.run.rate)));
             // Setting the spin box has already stored a rate with the unit shown before, and
             // setting the combo by code emits no activated. This call stores the pair once both
             // are right: for 30 in a new unit, 30 in the old unit is kept for a moment and then
             // replaced.
             w.RateChanged();
         },
         [](BatchWindow& w) {
             connect(w.ui_->SpnLimite, &QSpinBox::valueChanged, &w, &BatchWindow::RateChanged);
             connect(w.ui_->CmbLimiteUnidade, &QComboBox::activated, &w, &BatchWindow::RateChanged);
         }},
        // The batch's sending window, offered as "Personalizado" when it is none of the choices.
        {[](const BatchWindow& w, batch::BatchOptions& o) { o.run.window = w.ChosenSendingWindow(); },
         [](BatchWindow& w, const batch::BatchOptions& o) {
             auto chosen = std::find_if(w.windows_.begin(), w.windows_.end(),
                                        [&](const app::WindowChoice& choice) { return choice.window == o.run.window; });
             // The window is added to windows_ and to the combo together, which keeps their
             // indexes equal: with four choices present, the new one is number 4 in both.
             // push_back may move the vector's storage, so the iterator is taken again.
             if (chosen == w.windows_.end()) {
                 w.windows_.push_back({app::CustomWindowText(o.run.window), o.run.window});
                 w.ui_->CmbHorario->addItem(w.windows_.back().label);
                 chosen = std::prev(w.windows_.end());
             }
             // An index set by code does not fire activated: the default in the settings stays as
             // it was, and the description has to be refreshed by hand.
             w.ui_->CmbHorario->setCurrentIndex(static_cast<int>(chosen - w.windows_.begin()));
             w.ShowWindowChoice();
         },
         // A choice becomes the default of the next batches.
         [](BatchWindow& w) {
             connect(w.ui_->CmbHorario, &QComboBox::activated, &w, [self = &w] {
                 app::Settings().SetDefaultSendingWindow(self->ChosenSendingWindow());
                 self->ShowWindowChoice();
                 self->Replan();
             });
         }},
        {[](const BatchWindow&, batch::BatchOptions& o) {
             // Read from the settings at each call, so a change there counts from the next plan
             // on, with the window still open.
             o.run.horizon = std::chrono::days(app::Settings().HorizonDays());
             o.run.gatewayZone = app::Settings().GatewayTimeZone();
         },
         nullptr},
        {[](const BatchWindow& w, batch::BatchOptions& o) {
             // The team's value goes ahead of the operator's setting. The frequency cap comes from
             // the team alone, and an outsideWindow the team leaves open keeps the default that
             // BatchOptions has.
             o.run.repeatAfter = w.team_.repeatAfter.value_or(app::Settings().RepeatAfter());
             o.run.frequencyCap = w.team_.frequencyCap;
             o.run.outsideWindow = w.team_.outsideWindow.value_or(o.run.outsideWindow);
         },
         nullptr},
    };
    return kBindings;
}

// Builds a fresh set of options each time, so nothing is left over from an earlier choice: after
// "Enviar em" is filled in, for example, the date and time are simply not written and stay empty.
batch::BatchOptions BatchWindow::Fields() const {
    batch::BatchOptions options;
    for (const Binding& binding : Bindings()) {
        binding.read(*this, options);
    }
    return options;
}

// A combo without a current item has index -1, which max() turns into the first unit; at() throws
// for an index outside the table.
std::optional<batch::Rate> BatchWindow::ChosenRate() const {
    const int unit = std::max(ui_->CmbLimiteUnidade->currentIndex(), 0);
    return app::RateChosen(ui_->SpnLimite->value(), app::kRateUnits.at(static_cast<std::size_t>(unit)));
}

// Stores the cap and its unit as one value and does not plan again: the rate is read from the
// widgets when options are next gathered.
void BatchWindow::RateChanged() {
    app::Settings().SetBatchRate(ChosenRate());
    ShowRateChoice();
}

// isEnabled() is false while a parent of the spin box is disabled too. ShowBusy therefore calls
// this after it has switched the pages, or the unit would keep the state it had before.
void BatchWindow::ShowRateChoice() {
    // A unit means nothing without a cap.
    ui_->CmbLimiteUnidade->setEnabled(ui_->SpnLimite->isEnabled() && ui_->SpnLimite->value() > 0);
}

// With no item chosen the first window counts, so windows_ must not be empty; the constructor
// fills it before the first call.
batch::SendingWindow BatchWindow::ChosenSendingWindow() const {
    const int index = ui_->CmbHorario->currentIndex();
    return index >= 0 ? windows_.at(static_cast<std::size_t>(index)).window : windows_.front().window;
}

void BatchWindow::ShowWindowChoice() {
    ui_->LblHorarioDescricao->setText(QString::fromStdString(batch::DescribeWindow(ChosenSendingWindow())));
}

// The single answer to a changed choice: it drops what was found for the old choices, plans the
// sample again on the window's own thread and refreshes table, counter, totals and buttons. Only
// the sample is planned, which keeps this quick enough for each keystroke. Any change also ends
// the wait for a reopened batch, so its special closing text is not shown for other options.
void BatchWindow::Replan() {
    reopened_.reset();
    // What a simulation found was for other choices, and so was what the
    // last job said.
    flow_.ChoicesChanged();
    // A job can be running while the fields are open, as the plan after a send shows. Its text is
    // then left for JobDone, which clears it when the refresh no longer fits the fields.
    if (!flow_.JobRuns()) {
        ui_->LblProgresso->clear();
    }
    ui_->LblModeloErro->clear();
    std::vector<app::BatchRowView> views;
    app::LongestMessage longest;
    // Zero and not whole is what remains when there is no sample; both are overwritten only after
    // a plan.
    totals_ = {};
    totalsWhole_ = false;
    if (sample_) {
        const app::SamplePlan plan = app::PlanSample(*sample_, Fields(), optOut_.Check(), batch::SystemNow());
        views.reserve(plan.rows.size());
        for (const batch::PlannedRow& row : plan.rows) {
            views.push_back(app::BatchRowView::Of(row));
            longest.Consider(row);
        }
        totals_ = plan.totals;
        // The totals are those of the whole file only if the sample reached its end with no read
        // error and the plan had none either. One of the three missing makes ShowTotals present
        // them as a sample's.
        totalsWhole_ = sample_->WholeFile() && !sample_->Error() && !plan.error;
        QStringList problems;
        if (plan.error) {
            problems << *plan.error;
        }
        if (!Scheduled()) {
            problems << app::ScheduleIncompleteText();
        }
        if (!app::AtOffsetOf(ui_->EdtAntecedencia->text())) {
            problems << app::SendAtOffsetError(ui_->EdtAntecedencia->text().trimmed());
        }
        if (!optOut_.Problem().isEmpty()) {
            problems << app::OptOutUncheckedText(optOut_.Problem());
        }
        // One problem to a line. With none, the joined text is empty and the label goes blank.
        SetWarning(ui_->LblModeloErro, problems.join(u'\n'));
    }
    model_->Reset(std::move(views));
    ui_->LblContador->setText(longest.Text());
    ShowTotals();
    UpdateButtons();
    // Emitted last, when table, totals and buttons agree; the states bar refreshes on it.
    emit PreviewChanged();
}

// Has two sources: the plan of the whole file when flow_ holds one, else the sample's totals. A
// changed choice or a new plan decides which, so callers update flow_ or totals_ first and then
// call this.
void BatchWindow::ShowTotals() {
    const std::optional<app::BatchPlanned>& planned = flow_.Planned();
    if (!sample_ && !planned) {
        ui_->LblTotais->clear();
        ui_->LblCreditos->clear();
        ui_->LblAviso->clear();
        return;
    }
    std::size_t needed = totals_.partsToSend;
    if (planned) {
        // Parts still waiting cost credits too, so they count with those to send: 120 to send and
        // 30 waiting need 150.
        needed = planned->preview.partsToSend + planned->preview.partsWaiting;
        ui_->LblTotais->setText(app::TotalsText(planned->preview));
    } else {
        ui_->LblTotais->setText(app::SampleTotalsText(totals_, totalsWhole_));
    }
    ui_->LblCreditos->setText(app::CreditsText(needed, balance_));
    const std::optional<QString> warning = balance_ ? app::CreditsWarning(needed, *balance_) : std::optional<QString>();
    // Writes the label even without a warning, which clears it. Code with a message of its own for
    // LblAviso therefore calls ShowTotals first and writes afterwards.
    SetWarning(ui_->LblAviso, warning.value_or(QString()));
}

void BatchWindow::QueryCredits() { AskBalance(); }

// Returns true when a reply will come and CreditsDone will run, also for a query that was already
// under way. False means no query was started for lack of an account; CreditsChecked has then been
// emitted here, and the caller must go on by itself.
bool BatchWindow::AskBalance() {
    if (credits_.Busy()) {
        return true;  // its reply is as fresh
    }
    const auto [user, password] = account_ ? account_() : std::pair<QString, QString>();
    const app::FieldsAccount account = app::AccountOf(user, password, false);
    if (!account.account) {
        SetWarning(ui_->LblAviso, account.problem);
        emit CreditsChecked();
        return false;
    }
    gateway::Inputs in;
    in.user = account.account->user;
    in.password = account.account->password;
    credits_.Start(gateway::Action::Credits, in, {});
    // One query at a time: the button stays off until CreditsDone, which turns it on for a failure
    // as well.
    ui_->BtnCreditos->setEnabled(false);
    return true;
}

// Takes a reply, a reply without a balance in it, and a failure. In the last two balance_ ends up
// empty, so an old figure is never shown beside the new message.
void BatchWindow::CreditsDone(const gateway::ActionRecord& record) {
    ui_->BtnCreditos->setEnabled(true);
    if (record.Answered()) {
        const QString reply = app::ShownText(*record.reply);
        balance_ = app::CreditsInReply(reply);
        ShowTotals();
        if (!balance_) {
            SetWarning(ui_->LblAviso, app::NoBalanceText(reply));
        }
    } else {
        balance_.reset();
        ShowTotals();
        SetWarning(ui_->LblAviso, app::FailureText(*record.failure, record.failureMessage, record.baseAddress));
    }
    emit CreditsChecked();
    // Only a send that waits for the balance goes on from here, and it does so after a failure
    // too: the question is then asked without a figure. If the operator stopped meanwhile, the
    // stage is another one and the reply just updates the labels.
    if (flow_.Stage() == app::BatchStage::CheckingBalance) {
        Confirm();
    }
}

void BatchWindow::ShowError(const QString& text) {
    QMessageBox box(QMessageBox::Critical, windowTitle(), app::ErrorBoxText(text), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Shows the reason itself when it returns nothing, so callers need only emit JobFinished and
// leave.
std::optional<batch::BatchOptions> BatchWindow::Options() {
    if (!sample_) {
        ShowError(app::NoFileText());
        return std::nullopt;
    }
    const std::optional<bool> scheduled = Scheduled();
    if (!scheduled) {
        ShowError(app::ScheduleIncompleteText());
        return std::nullopt;
    }
    return Fields();
}

std::optional<batch::Credentials> BatchWindow::TypedCredentials() {
    const auto [user, password] = account_ ? account_() : std::pair<QString, QString>();
    app::FieldsAccount account = app::AccountOf(user, password, true);
    if (!account.account) {
        ShowError(account.problem);
    }
    // The move is written out because a member of a local variable, unlike the variable itself,
    // would be copied on return.
    return std::move(account.account);
}

void BatchWindow::ShowStage() {
    // A stage without a text of its own leaves the line as it is, so an earlier message can stay
    // on view.
    if (const std::optional<QString> text = app::StageText(flow_.Stage())) {
        ui_->LblProgresso->setText(*text);
    }
}

// Brings the fields, cursor, progress bar and buttons in line with flow_, so it is called after
// each change of stage, never before it.
void BatchWindow::ShowBusy() {
    const bool busy = flow_.FieldsLocked();
    // The options' group boxes and pages, whatever widgets they hold.
    for (QWidget* w : std::initializer_list<QWidget*>{ui_->GrpArquivo, ui_->GrpMensagem, modelos_, ui_->AbaEnvio}) {
        if (w != nullptr) {
            w->setEnabled(!busy);
        }
    }
    ShowRateChoice();
    if (busy) {
        // A range of 0 to 0 is Qt's sign for a bar that only moves; ShowProgress puts real limits
        // in its place.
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

// Works everything out from flow_, sample_ and the selection and keeps no state, so it can be
// called at any time and has to be called after one of these changes. The handlers test flow_
// again, since they can also be called without a button.
void BatchWindow::UpdateButtons() {
    const bool ready = flow_.CanStart() && sample_.has_value();
    ui_->BtnReabrir->setEnabled(flow_.CanStart() && ui_->TblLotes->selectionModel()->hasSelection());
    ui_->BtnSimular->setEnabled(ready);
    ui_->BtnEnviar->setEnabled(ready);
    ui_->BtnExportar->setEnabled(ready);
    ui_->BtnCancelarAgendados->setEnabled(flow_.CanCancelScheduled());
    ui_->BtnParar->setEnabled(flow_.CanStop());
}

void BatchWindow::Simulate() {
    if (!flow_.CanStart()) {
        return;
    }
    std::optional<batch::BatchOptions> options = Options();
    if (!options) {
        // Nothing was started, yet the signal is emitted: whoever waits for the end of a job is
        // not left waiting.
        emit JobFinished();
        return;
    }
    // The rows of the preview go, because ShowRow appends those the simulation reports.
    model_->Clear();
    job_.Simulate(std::move(*options));
    flow_.Simulating();
    ShowStage();
    ShowBusy();
}

void BatchWindow::Send() {
    if (!flow_.CanStart()) {
        return;
    }
    std::optional<batch::BatchOptions> options = Options();
    // The account is asked for only when the options hold, so one click brings at most one error
    // box.
    std::optional<batch::Credentials> account = options ? TypedCredentials() : std::nullopt;
    if (!account) {
        emit JobFinished();
        return;
    }
    if (const auto refusal =
            app::ScheduleRefusalText(options->content.date, options->content.time, std::chrono::system_clock::now())) {
        ShowError(*refusal);
        emit JobFinished();
        return;
    }
    // The whole file is planned first, for the confirmation's totals.
    job_.Plan(*options);
    // The plan above took its options before they are moved away, so these two calls cannot change
    // places. From here flow_ keeps options and account until the question is answered, and what
    // is sent is what was planned.
    flow_.Planning(std::move(*options), std::move(*account));
    ShowStage();
    ShowBusy();
}

// Reached when the balance is in, or at once when it could not be asked for. A flow without a plan
// has nothing to confirm and simply ends.
void BatchWindow::Confirm() {
    if (flow_.Planned()) {
        // A copy: the question below may replan what the flow holds.
        const app::BatchPlanned planned = *flow_.Planned();
        ConfirmAndSend(planned);
    } else {
        flow_.Ended();
    }
    // A busy job means the send was started, and then JobDone emits the signal at its end.
    // Otherwise this is the end of the chain, and the fields open again.
    if (!job_.Busy()) {
        ShowBusy();
        emit JobFinished();  // declined, or nothing to send
    }
}

void BatchWindow::ConfirmAndSend(const app::BatchPlanned& planned) {
    const batch::Preview& p = planned.preview;
    // The stage changes before a box opens, because a modal box still lets events through, and
    // handlers that run meanwhile must find the right stage.
    flow_.Confirming();
    ui_->LblProgresso->clear();  // the balance is in: the question says what there is
    ShowBusy();
    // Rows already sent can still go if the operator ticks the box. With none new and 40 sent
    // before, the question is therefore asked; only two zeros mean there is nothing to send.
    if (p.toSend == 0 && p.alreadySent == 0) {
        QMessageBox box(QMessageBox::Information, windowTitle(), app::NothingToSendText(), QMessageBox::Ok, this);
        box.exec();
        flow_.Declined();
        ui_->LblProgresso->setText(app::NoticeText(app::BatchNotice::NothingToSend));
        return;
    }
    batch::BatchOptions sending = *flow_.Sending();
    QString details = app::ConfirmSendDetails(p, balance_);
    if (const auto forecast = app::WindowForecastText(p, batch::TimeZone::Named(sending.run.gatewayZone))) {
        details = *forecast + u'\n' + details;
    }
    // The rows whose message went before go only when ticked here.
    bool repeat = false;
    // The check box appears only when some rows were sent before. A null pointer leaves it out,
    // and repeat then stays false.
    if (!Ask(this, app::ConfirmSendText(p, sending.content.date, sending.content.time), app::SendAnswers(), details,
             app::AllowRepeatText(p.alreadySent), p.alreadySent > 0 ? &repeat : nullptr)) {
        flow_.Declined();
        ui_->LblProgresso->setText(app::NoticeText(app::BatchNotice::NotConfirmed));
        return;
    }
    // Set on the local copy alone. The options in flow_, which the plan after the send uses again,
    // do not carry the permission to repeat.
    sending.run.allowRepeat = repeat;
    job_.Send(sending, *flow_.SendingAccount());
    flow_.Confirmed();
    ShowStage();
    ShowBusy();
}

// While the balance is checked the flow counts as running but no job does, so no JobDone would
// come: that case ends here and emits the signal itself. In the other stages the job is asked to
// stop, and JobDone closes the flow.
void BatchWindow::Stop() {
    if (!flow_.JobRuns()) {
        return;
    }
    if (flow_.Stage() == app::BatchStage::CheckingBalance) {
        // Only the credits query runs: its reply changes nothing now.
        flow_.Ended();
        ui_->LblProgresso->setText(app::NoticeText(app::BatchNotice::StoppedBeforeSending));
        ShowBusy();
        emit JobFinished();
        return;
    }
    job_.Stop();
    if (flow_.Stop()) {
        stopGrace_.start();
        ShowStage();
    }
    UpdateButtons();
}

// Works on the batch in flow_, which is dereferenced below on the strength of CanCancelScheduled.
// The account comes before the question, so an operator without one is not asked for nothing. The
// count of orders is left open when there is no plan.
void BatchWindow::CancelScheduled() {
    if (!flow_.CanCancelScheduled()) {
        return;
    }
    std::optional<batch::Credentials> account = TypedCredentials();
    if (!account) {
        emit JobFinished();
        return;
    }
    // The orders are the rows the journal has as sent, as the last plan counted them.
    const std::optional<std::size_t> orders =
        flow_.Planned() ? std::optional(flow_.Planned()->preview.enviado) : std::nullopt;
    if (!Ask(this, app::CancelScheduledQuestion(), app::CancelScheduledAnswers(),
             app::CancelScheduledDetails(orders, *flow_.Batch()))) {
        emit JobFinished();
        return;
    }
    job_.CancelScheduled(flow_.Batch()->id, std::move(*account));
    flow_.Cancelling();
    ShowStage();
    ShowBusy();
}

void BatchWindow::ChooseReport() {
    const app::FileDialogTexts texts = app::ReportFileDialog(windowTitle());
    QFileDialog dialog(this, texts.title, app::ReportPathFor(file_), texts.filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(texts.suffix);  // a name typed without it still opens as a spreadsheet
    // A dialog that was dismissed gives an empty name, and no export starts.
    const QString chosen = dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    if (!chosen.isEmpty()) {
        ExportReport(chosen);
    }
}

// The report covers the options as they stand in the fields now, not those of an earlier
// simulation or send.
void BatchWindow::ExportReport(const QString& file) {
    if (!flow_.CanStart()) {
        return;
    }
    std::optional<batch::BatchOptions> options = Options();
    if (!options) {
        emit JobFinished();
        return;
    }
    job_.Export(std::move(*options), QFile::encodeName(file).toStdString());
    flow_.Exporting();
    ShowStage();
    ShowBusy();
}

// flow_ takes the plan first: both Batch(), which the follow-up needs, and ShowTotals read it from
// there. A plan that belongs to no batch starts no follow-up.
void BatchWindow::ShowPlanned(const app::BatchPlanned& planned) {
    flow_.Plan(planned);
    if (flow_.Batch()) {
        followUp_.Follow(*flow_.Batch(), app::FollowUpPause(Fields().run));
    }
    totals_ = planned.preview.totals;
    totalsWhole_ = true;
    ShowTotals();
}

// During a send SetState changes a row that is already in the table. Where it returns false, and
// for every other task, the row is appended.
void BatchWindow::ShowRow(const app::BatchRowView& row) {
    // A send updates the rows shown, the same first ones of the file.
    if (job_.Running() == app::BatchTask::Send && model_->SetState(row.row, row.state, row.goes)) {
        return;
    }
    model_->Append(row);
}

void BatchWindow::ShowProgress(const app::BatchProgress& progress) {
    const batch::Progress& p = progress.progress;
    // Kept between 1 and INT_MAX. With nothing to send the bar runs from 0 to 1, since 0 to 0
    // would show it as busy, and a larger count could not be held by the bar's int.
    const int total = static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(p.toSend, 1), INT_MAX));
    ui_->PrgEnvio->setRange(0, total);
    // Held to the total, because the bar ignores a value outside its range: 12 requests for 10
    // rows show as 10.
    ui_->PrgEnvio->setValue(static_cast<int>(std::min<std::size_t>(p.requests, static_cast<std::size_t>(total))));
    if (flow_.ShowsProgress()) {
        ui_->LblProgresso->setText(app::ProgressText(p, flow_.Sending() ? flow_.Sending()->run.rate : std::nullopt));
    }
}

// Ended() closes the stage and returns the one that was running. It is kept, because the task
// alone does not tell a first plan from the refresh after a send, or a finished send from one
// being stopped.
void BatchWindow::JobDone(const app::BatchOutcome& outcome) {
    const app::BatchStage ended = flow_.Ended();
    stopGrace_.stop();
    ShowBusy();
    if (ended == app::BatchStage::Refreshing) {
        // The totals after a send: what the send said stays said, unless
        // the fields changed meanwhile: both would be another batch's.
        if (!flow_.RefreshIsCurrent()) {
            ui_->LblProgresso->clear();
        } else if (outcome.planned && !outcome.stopped && !outcome.error) {
            ShowPlanned(*outcome.planned);
        }
        UpdateButtons();
        emit JobFinished();
        return;
    }
    if (outcome.error) {
        // A send that failed is announced as well, with the batch known so far; the notice goes
        // out before the error box, which holds this function until it is closed.
        if (outcome.task == app::BatchTask::Send) {
            notifier_.SendEnded(outcome, false, flow_.Batch());
        }
        ui_->LblProgresso->setText(app::NoticeText(app::BatchNotice::NotDone));
        ShowError(*outcome.error);
        emit JobFinished();
        return;
    }
    switch (outcome.task) {
        case app::BatchTask::Simulate:
            if (outcome.planned) {
                ShowPlanned(*outcome.planned);
                ui_->LblContador->setText(app::WholeFileCounterText(outcome.planned->longest));
            }
            if (reopened_ && !outcome.stopped) {
                // A batch reopened: where it stands is what the simulation was
                // for, unless its file changed since, which makes another batch.
                const bool same = outcome.planned && outcome.planned->preview.batch &&
                                  outcome.planned->preview.batch->id == *reopened_;
                ui_->LblProgresso->setText(same ? app::ReopenedText(*reopened_, true)
                                                : app::ReopenedChangedText(*reopened_));
            } else {
                ui_->LblProgresso->setText(app::NoticeText(outcome.stopped ? app::BatchNotice::SimulationStopped
                                                                           : app::BatchNotice::SimulationDone));
            }
            // Used once: the next simulation gets its ordinary closing text again.
            reopened_.reset();
            // The credits are queried without being waited for, and only if someone supplied an
            // account function.
            if (!outcome.stopped && account_) {
                QueryCredits();
            }
            break;
        case app::BatchTask::Plan:
            if (outcome.planned && !outcome.stopped) {
                // The balance shown may be old (a send since, elsewhere too):
                // the confirmation waits for the gateway's figure now.
                ShowPlanned(*outcome.planned);
                balance_.reset();
                ShowTotals();
                // The stage has to be set before the query starts, because CreditsDone goes by it
                // to know that a confirmation is waiting. JobFinished is not emitted on this path;
                // Confirm or a later JobDone does that.
                flow_.CheckingBalance();
                ShowStage();
                ShowBusy();
                if (AskBalance()) {
                    return;  // Confirm when the balance is in
                }
                Confirm();
                return;
            } else {
                ui_->LblProgresso->setText(app::NoticeText(app::BatchNotice::StoppedBeforeSending));
            }
            break;
        case app::BatchTask::Send: {
            const batch::RunSummary& summary = *outcome.sent;
            flow_.Sent(summary.batch);  // the journal moved on: the plan below says where it stands
            notifier_.SendEnded(outcome, ended == app::BatchStage::Stopping, summary.batch);
            followUp_.Follow(summary.batch, app::FollowUpPause(Fields().run));
            ui_->LblProgresso->setText(
                app::SendSummaryText(summary, summary.stopped || ended == app::BatchStage::Stopping));
            // The batch just sent belongs in the list of earlier ones, so it is read again.
            ListEarlierBatches();
            // The balance too moved with the send: read again.
            balance_.reset();
            ShowTotals();
            // The result is ignored: no confirmation waits for it, and the reply only refreshes
            // the labels.
            AskBalance();
            // The totals shown were the file's before the send: planned
            // again against the journal, off the window's thread.
            if (flow_.Sending() && job_.Plan(*flow_.Sending())) {
                // Marks the plan just started as the refresh, so JobDone handles it in its first
                // branch and does not ask for a confirmation again.
                flow_.Refreshing();
                UpdateButtons();
                return;  // JobFinished when the totals are in
            }
            break;
        }
        case app::BatchTask::CancelScheduled:
            ui_->LblProgresso->setText(app::CancelSummaryText(*outcome.cancelled));
            break;
        case app::BatchTask::Export:
            ui_->LblProgresso->setText(outcome.stopped ? app::NoticeText(app::BatchNotice::ReportStopped)
                                                       : app::ReportWrittenText(outcome.exported));
            break;
    }
    UpdateButtons();
    emit JobFinished();
}

void BatchWindow::ListEarlierBatches() {
    try {
        earlier_->Reset(app::ReadEarlierBatches(databasePath_));
        ui_->LblLotes->setText(earlier_->size() == 0 ? app::NoEarlierBatchesText() : QString());
    } catch (const store::Error& e) {
        // On a failed read the list is emptied, so that no row of an older reading can be
        // reopened.
        earlier_->Reset({});
        SetWarning(ui_->LblLotes, app::StoreErrorText(e));
    }
    // A model that is reset drops its selection without a selectionChanged signal, so the state of
    // Reabrir is worked out here.
    UpdateButtons();
}

void BatchWindow::ReopenChosen() {
    const QModelIndexList chosen = ui_->TblLotes->selectionModel()->selectedRows();
    if (!chosen.isEmpty()) {
        Reopen(earlier_->At(chosen.front().row()).batch.id);
    }
}

// False means that a job is running or that the list has no batch with this id. True says only
// that the fields were filled in, even when the file itself could not be read.
bool BatchWindow::Reopen(std::int64_t batchId) {
    if (!flow_.CanStart()) {
        return false;
    }
    for (int row = 0; row < earlier_->size(); ++row) {
        const app::EarlierBatch& e = earlier_->At(row);
        if (e.batch.id != batchId) {
            continue;
        }
        const app::EarlierBatch kept = e;  // the list is read again meanwhile
        ui_->AbasLote->setCurrentWidget(ui_->AbaMensagem);
        if (!kept.setup) {
            // Only what the journal itself has: the file and the moment.
            SetFile(QString::fromStdString(kept.batch.fileName));
            SetSchedule(kept.batch.date, kept.batch.time);
            ui_->LblProgresso->setText(app::ReopenedText(kept.batch.id, false));
            return true;
        }
        ApplySetup(*kept.setup);
        // Written after ApplySetup, since each plan along the way clears this line.
        ui_->LblProgresso->setText(app::ReopenedText(kept.batch.id, true));
        // The whole file against the journal at once: the totals say what is left, not the file's.
        if (sample_) {
            Simulate();
            // Set last: the plans run by ApplySetup reset it, and JobDone reads it once the
            // simulation ends, to say whether the file still makes the same batch.
            reopened_ = kept.batch.id;
        }
        return true;
    }
    return false;
}

// The entries that change a widget may each start a plan with only half of the setup in place. The
// call at the end makes sure the preview belongs to all of it, also when the last values set were
// those already shown.
void BatchWindow::ApplySetup(const batch::BatchOptions& setup) {
    for (const Binding& binding : Bindings()) {
        if (binding.set) {
            binding.set(*this, setup);
        }
    }
    Replan();
}

// Selecting everything first makes the new text replace the old one whole. An empty date or time
// clears its field, so nothing typed for another batch remains.
void BatchWindow::SetSchedule(const std::string& date, const std::string& time) {
    for (const auto& [edit, text] : {std::pair{ui_->EdtData, &date}, std::pair{ui_->EdtHora, &time}}) {
        edit->selectAll();
        if (text->empty()) {
            edit->DeleteSelection();
        } else {
            edit->PasteText(QString::fromStdString(*text));
        }
    }
}

// The close is not refused: a running job is asked to stop and reports its end to JobDone
// afterwards, for as long as the window object exists.
void BatchWindow::closeEvent(QCloseEvent* event) {
    if (flow_.JobRuns()) {
        Stop();
    }
    followUp_.SetPaused(true);  // followed while the window is open
    QWidget::closeEvent(event);
}

void BatchWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Resumes only what closeEvent paused; at the first show the follow-up is normally not paused,
    // and nothing is done.
    if (followUp_.Paused()) {
        followUp_.SetPaused(false);
    }
}
