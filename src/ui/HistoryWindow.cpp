/*
 * Joins a table over the recorder's history file to a queue of gateway requests that records
 * through the same recorder. A run takes its orders from the model, then the account from a
 * callback, and goes through StartRun; each reply reaches the table by rereading the history, not
 * by being handed to it. Every reread resets the model, so the selection is saved and put back
 * around it. The selection and the queue's state together decide which buttons are enabled.
 */
#include "ui/HistoryWindow.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <tuple>

#include "app/history_texts.hpp"
#include "app/spreadsheet_csv.hpp"
#include "app/texts.hpp"
#include "gateway/windows1252.hpp"
#include "ui_HistoryWindow.h"

using app::HistoryModel;

namespace {

// The constructor calls through the recorder at once to get its file, so a null one is replaced
// before any other member needs it.
std::shared_ptr<app::HistoryRecorder> OrOwn(std::shared_ptr<app::HistoryRecorder> recorder) {
    return recorder ? std::move(recorder) : app::HistoryRecorder::Create();
}

}  // namespace

// recorder_ is declared before model_ and queue_, so it is already set when they are built from
// it, whatever the order written here.
HistoryWindow::HistoryWindow(gateway::Client client, std::shared_ptr<app::HistoryRecorder> recorder, QWidget* parent)
    : QWidget(parent, Qt::Window),
      ui_(std::make_unique<Ui::HistoryWindow>()),
      recorder_(OrOwn(std::move(recorder))),
      model_(recorder_->File()),
      queue_(std::move(client), recorder_) {
    ui_->setupUi(this);
    QTableView* table = ui_->Tabela;
    table->setModel(&model_);

    // Fixed row heights and column widths from the font: measuring the
    // rows' contents would read every row loaded.
    QHeaderView* rows = table->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(fontMetrics().height() + 6);
    // At the default width every column but the reply's shows whole.
    for (int c = 0; c < HistoryModel::ColumnCount; ++c) {
        const auto column = static_cast<HistoryModel::Column>(c);
        const int sample = fontMetrics().horizontalAdvance(HistoryModel::WidthSampleOf(column));
        const int header = fontMetrics().horizontalAdvance(HistoryModel::HeaderOf(column));
        // The wider of the two wins: a sample of 120 pixels under a header of 70 gives a column of
        // 136.
        table->setColumnWidth(c, std::max(sample, header) + 16);  // room for the sort arrow
    }

    // The view's own Ctrl+C copies the current cell: here it copies the
    // orders; Enter does what a double click does.
    table->installEventFilter(this);

    // A click on a header sorts by its column; newest first to begin with.
    table->horizontalHeader()->setSortIndicator(HistoryModel::When, Qt::DescendingOrder);
    table->horizontalHeader()->setSortIndicatorShown(true);
    // Enabling sorting sorts at once by the header's indicator, so the indicator has to be set
    // before this.
    table->setSortingEnabled(true);

    // The state queries' own rows only when asked for: each send shows its latest state.
    model_.SetShowStateQueries(false);
    connect(ui_->ChkConsultas, &QCheckBox::toggled, &model_, &HistoryModel::SetShowStateQueries);
    // A reread of the list (a filter, a new order, a change) keeps the selection on its rows.
    connect(&model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        // Ids and not row numbers, since a row may move: with ids 41 and 43 on rows 4 and 2, a new
        // send on top puts them on rows 5 and 3. The old entries can still be read at this signal.
        selectedIds_.clear();
        for (int row : SelectedRows()) {
            selectedIds_.push_back(model_.EntryAt(row).record.id);
        }
    });
    // Runs after the selection model's own clearing on reset, which setModel connected earlier. An
    // id that the filter now leaves out, or that is not loaded, simply stays unselected.
    connect(&model_, &QAbstractItemModel::modelReset, this, [this] {
        QItemSelection selection;
        for (int row = 0; row < model_.rowCount() && !selectedIds_.empty(); ++row) {
            if (std::find(selectedIds_.begin(), selectedIds_.end(), model_.EntryAt(row).record.id) !=
                selectedIds_.end()) {
                // Spans every column, because selectedRows reports only rows selected in all their
                // columns.
                selection.select(model_.index(row, 0), model_.index(row, HistoryModel::ColumnCount - 1));
            }
        }
        ui_->Tabela->selectionModel()->select(selection, QItemSelectionModel::Select);
        selectedIds_.clear();
    });
    connect(&model_, &QAbstractItemModel::modelReset, this, &HistoryWindow::UpdateCount);
    // Rows can also be added without a reset, and the count has to follow those too.
    connect(&model_, &QAbstractItemModel::rowsInserted, this, &HistoryWindow::UpdateCount);
    UpdateCount();

    connect(ui_->BtnAtualizar, &QPushButton::clicked, this, &HistoryWindow::RefreshStates);
    connect(ui_->BtnParar, &QPushButton::clicked, &queue_, &app::OrderQueue::Stop);
    connect(ui_->BtnCancelar, &QPushButton::clicked, this, &HistoryWindow::CancelSchedules);
    connect(ui_->BtnUsar, &QPushButton::clicked, this, &HistoryWindow::UseSelectedOrder);
    connect(ui_->BtnCopiar, &QPushButton::clicked, this, &HistoryWindow::CopyOrders);
    connect(ui_->BtnExportar, &QPushButton::clicked, this, &HistoryWindow::ExportCsv);
    // Takes the row clicked, not the selection, so it works the same with several rows selected.
    connect(table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) { ChooseRow(index.row()); });

    // The filter waits for a pause in the typing: each look reads the table.
    filterDelay_.setSingleShot(true);
    // Each change restarts the timer: three letters typed 100 ms apart cause one look, 250 ms
    // after the last.
    filterDelay_.setInterval(250);
    connect(ui_->EdtFiltro, &QLineEdit::textChanged, &filterDelay_, qOverload<>(&QTimer::start));
    connect(&filterDelay_, &QTimer::timeout, this, [this] { model_.SetFilter(ui_->EdtFiltro->text()); });
    // Enter looks at once, and stopping the timer keeps the same text from being looked up a
    // second time.
    connect(ui_->EdtFiltro, &QLineEdit::returnPressed, this, [this] {
        filterDelay_.stop();
        model_.SetFilter(ui_->EdtFiltro->text());
    });

    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &HistoryWindow::UpdateButtons);
    // A reset clears the selection without a selectionChanged, so the buttons need this as well.
    // It is connected after the handler that restores the selection and therefore sees the
    // restored one.
    connect(&model_, &QAbstractItemModel::modelReset, this, &HistoryWindow::UpdateButtons);
    connect(&queue_, &app::OrderQueue::Progress, this, &HistoryWindow::ShowProgress);
    connect(&queue_, &app::OrderQueue::Finished, this, [this](int done, int total, bool) { RunEnded(done, total); });
    connect(recorder_.get(), &app::HistoryRecorder::Unavailable, this, &HistoryWindow::ShowNotice);
    connect(&model_, &HistoryModel::Unavailable, this, &HistoryWindow::ShowNotice);
    // A problem met while the members were being built was signalled before the connections above,
    // so it is read here once. The model's problem goes before the recorder being off.
    if (!model_.Problem().isEmpty()) {
        ShowNotice(model_.Problem());
    } else if (recorder_->Off()) {
        ShowNotice(recorder_->OffText());
    }
    UpdateButtons();
}

// Defined here because unique_ptr needs the complete Ui::HistoryWindow to delete it, and the
// header only declares that type.
HistoryWindow::~HistoryWindow() = default;

// The function is kept and called at every later request, so whatever it captures must stay alive
// as long as this window may call it.
void HistoryWindow::SetAccount(std::function<std::pair<QString, QString>()> userAndPassword) {
    account_ = std::move(userAndPassword);
}

void HistoryWindow::UpdateCount() { ui_->LblContagem->setText(app::RowCountText(model_.rowCount(), model_.Whole())); }

bool HistoryWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->Tabela && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
            if (const QModelIndex current = ui_->Tabela->currentIndex(); current.isValid()) {
                ChooseRow(current.row());
            }
            // Swallowed even when there is no current cell, so the table never handles the key
            // itself.
            return true;
        }
    }
    if (watched == ui_->Tabela && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        // Accepting the ShortcutOverride makes Qt deliver Ctrl+C as a key press instead of a
        // shortcut. Both events come through here, and copying only on the second does it once.
        if (event->type() == QEvent::KeyPress) {
            CopyOrders();
        }
        event->accept();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void HistoryWindow::closeEvent(QCloseEvent* event) {
    queue_.Stop();  // a run goes with its window
    QWidget::closeEvent(event);
}

// Gives user and password as Windows-1252 bytes, or nothing after telling the user why, so callers
// just return. Without a callback the pair is empty and is refused like an empty user; an empty
// password is passed on.
std::optional<std::pair<std::string, std::string>> HistoryWindow::ReadAccount() {
    const auto [user, password] = account_ ? account_() : std::pair<QString, QString>();
    if (user.isEmpty()) {
        Tell(QStringLiteral("Digite o usuário e a senha na janela principal para consultar ou cancelar pedidos."));
        return std::nullopt;
    }
    std::pair<std::string, std::string> account;
    // The user is converted first, so when both hold a character Windows-1252 lacks, such as a
    // Greek omega, only the user is reported.
    for (auto [text, target, name] :
         {std::tuple(&user, &account.first, "Usuário"), std::tuple(&password, &account.second, "Senha")}) {
        try {
            *target = gateway::UnicodeToWindows1252(app::CodePoints(*text));
        } catch (const gateway::EncodingError& e) {
            Tell(app::ErrorBoxText(
                app::EncodingErrorText(QString::fromUtf8(name), e.codePoint(), target == &account.second)));
            return std::nullopt;
        }
    }
    return account;
}

std::vector<int> HistoryWindow::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : ui_->Tabela->selectionModel()->selectedRows()) {
        rows.push_back(index.row());
    }
    // The selection model gives no table order; sorted, the copied lines run from top to bottom
    // and the front is the topmost row.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The orders are gathered before the account is read, so with nothing to query the missing account
// is not complained about. An empty selection is passed on as it is and leaves the choice to the
// model.
void HistoryWindow::RefreshStates() {
    if (queue_.Running()) {
        return;
    }
    std::vector<std::string> orders = model_.OrdersToQuery(SelectedRows(), queue_.Client().BaseAddress());
    if (orders.empty()) {
        Tell(
            QStringLiteral("Nenhum pedido a consultar: selecione envios com número de pedido deste gateway, ou "
                           "deixe a seleção vazia para consultar os agendados e os ainda não consultados."));
        return;
    }
    if (auto account = ReadAccount()) {
        StartRun(gateway::Action::Status, std::move(orders), std::move(*account));
    }
}

void HistoryWindow::CancelSchedules() {
    if (queue_.Running()) {
        return;
    }
    // Copies of the entries, because the list may be reread while the question is open: what is
    // cancelled must be what was confirmed.
    const std::vector<store::Entry> schedules = model_.SchedulesToCancel(SelectedRows(), queue_.Client().BaseAddress());
    if (schedules.empty()) {
        Tell(
            QStringLiteral("Nenhum agendamento a cancelar: selecione envios agendados deste gateway que ainda não "
                           "foram enviados nem cancelados."));
        return;
    }
    auto account = ReadAccount();
    if (!account) {
        return;
    }
    QMessageBox box(QMessageBox::Question, windowTitle(), app::CancelQuestionText(schedules), QMessageBox::NoButton,
                    this);
    box.setTextFormat(Qt::PlainText);
    QPushButton* yes = box.addButton(QStringLiteral("Cancelar agendamento"), QMessageBox::AcceptRole);
    QPushButton* no = box.addButton(QStringLiteral("Voltar"), QMessageBox::RejectRole);
    // Enter and Esc both go back, so a cancel takes a deliberate choice of the other button.
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    if (box.clickedButton() != yes) {
        return;
    }
    std::vector<std::string> orders;
    for (const store::Entry& e : schedules) {
        orders.push_back(app::OrderOf(e));
    }
    StartRun(gateway::Action::Cancel, std::move(orders), std::move(*account));
}

void HistoryWindow::StartRun(gateway::Action action, std::vector<std::string> orders,
                             std::pair<std::string, std::string> account) {
    // Counted before the vector is moved into the queue.
    const int total = static_cast<int>(orders.size());
    // Start can still refuse although the callers checked Running, since the question box lets
    // events through in between. Returning before anything is reset leaves the tally of a run
    // under way alone.
    if (!queue_.Start(action, std::move(orders), std::move(account.first), std::move(account.second))) {
        return;
    }
    runAction_ = action;
    tally_ = {};
    refusals_.clear();
    // RunEnded writes a summary only for cancels, so after a state query the label stays empty.
    ui_->LblResultado->clear();
    ui_->LblResultado->setToolTip({});
    ui_->Progresso->setRange(0, total);
    ui_->Progresso->setValue(0);
    ui_->Progresso->setVisible(true);
    UpdateButtons();
}

// Called for each request done. A cancel ends in one of three ways: accepted, refused when there
// is some other reply, or failed when there is none. Only refusals keep their text, one line each
// for the tool tip.
void HistoryWindow::ShowProgress(int done, int total, const gateway::ActionRecord& record) {
    if (runAction_ == gateway::Action::Cancel) {
        if (app::CancelAccepted(record)) {
            ++tally_.cancelled;
        } else if (record.reply) {
            ++tally_.refused;
            refusals_ << QStringLiteral("Pedido %1: %2")
                             .arg(app::FromGateway(record.orderSent),
                                  app::OneLine(app::FromGateway(*record.reply), 100));
        } else {
            ++tally_.failed;
        }
    }
    ui_->Progresso->setRange(0, total);
    ui_->Progresso->setValue(done);
    model_.Refresh();  // the reply is in the history by now
}

void HistoryWindow::RunEnded(int done, int total) {
    if (runAction_ == gateway::Action::Cancel) {
        // What a stop left undone: 5 orders stopped after 3 give 2 not sent, beside the 3 already
        // tallied.
        tally_.notSent = total - done;
        ui_->LblResultado->setText(app::CancelSummaryText(tally_));
        ui_->LblResultado->setToolTip(refusals_.isEmpty() ? QString() : app::WholeReplyToolTip(refusals_.join(u'\n')));
    }
    ui_->Progresso->setVisible(false);
    model_.Refresh();
    UpdateButtons();
}

// Refreshing needs no selection, cancelling does. Using and copying send nothing, so they stay
// available during a run.
void HistoryWindow::UpdateButtons() {
    const bool selected = ui_->Tabela->selectionModel()->hasSelection();
    ui_->BtnCancelar->setEnabled(selected && !queue_.Running());
    ui_->BtnAtualizar->setEnabled(!queue_.Running());
    ui_->BtnParar->setEnabled(queue_.Running());
    ui_->BtnUsar->setEnabled(selected);
    ui_->BtnCopiar->setEnabled(selected);
}

// A reread restores the selection but not the current cell, and the current cell may also lie
// outside the selection; in both cases the topmost selected row is used.
void HistoryWindow::UseSelectedOrder() {
    const QModelIndex current = ui_->Tabela->selectionModel()->currentIndex();
    if (current.isValid() && ui_->Tabela->selectionModel()->isRowSelected(current.row(), {})) {
        ChooseRow(current.row());
    } else if (const std::vector<int> rows = SelectedRows(); !rows.empty()) {
        ChooseRow(rows.front());
    }
}

void HistoryWindow::ChooseRow(int row) {
    if (row < 0 || row >= model_.rowCount()) {
        return;
    }
    const store::Entry& entry = model_.EntryAt(row);
    const std::string order = app::OrderOf(entry);
    if (order.empty()) {
        QApplication::beep();  // a row without an order (credits, a failed send)
        return;
    }
    // An order is passed on only when its recorded address is exactly the queue's; for another
    // gateway the user is told both addresses.
    if (entry.record.baseAddress != queue_.Client().BaseAddress()) {
        Tell(app::OtherGatewayText(app::FromGateway(order), QString::fromStdString(entry.record.baseAddress),
                                   QString::fromStdString(queue_.Client().BaseAddress())));
        return;
    }
    emit OrderChosen(order);
}

// Rows without an order are skipped, and an order on two rows comes out twice. When no row has
// one, the clipboard keeps what it held.
void HistoryWindow::CopyOrders() {
    QStringList lines;
    for (int row : SelectedRows()) {
        const std::string order = app::OrderOf(model_.EntryAt(row));
        if (!order.empty()) {
            lines << app::FromGateway(order);
        }
    }
    if (!lines.isEmpty()) {
        QGuiApplication::clipboard()->setText(lines.join(u'\n'));
    }
}

void HistoryWindow::ExportCsv() {
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Exportar CSV"),
                                                QDir::home().filePath(QStringLiteral("historico.csv")),
                                                QStringLiteral("Planilha CSV (*.csv);;Todos os arquivos (*)"));
    if (path.isEmpty()) {
        return;
    }
    // "lista" becomes "lista.csv", while "lista.txt" keeps its own ending.
    if (QFileInfo(path).suffix().isEmpty()) {
        path += QStringLiteral(".csv");
    }
    ExportCsvTo(path);
}

bool HistoryWindow::ExportCsvTo(const QString& path) {
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // Loads the rows not read yet; otherwise the export would hold only those the table had loaded
    // so far.
    model_.FetchAll();
    const QByteArray csv = app::SpreadsheetCsv(model_.ExportHeader(), model_.ExportRows());
    const std::optional<QString> problem =
        app::SaveExport(QFile::encodeName(path).toStdString(), csv, app::OwnFiles(recorder_->File()));
    // Override cursors stack, so this pairs with the set above, and it comes before the message so
    // that the box does not open under a busy cursor.
    QApplication::restoreOverrideCursor();
    if (problem) {
        Tell(QStringLiteral("Não foi possível gravar o arquivo %1: %2.").arg(path, *problem));
    }
    return !problem;
}

// The model and the recorder share this one label: a later notice replaces the earlier, and an
// empty text hides it.
void HistoryWindow::ShowNotice(const QString& text) {
    ui_->LblAviso->setText(text);
    ui_->LblAviso->setVisible(!text.isEmpty());
}

void HistoryWindow::Tell(const QString& text) {
    QMessageBox box(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    // Texts may carry gateway replies or file names, and plain text shows a "<" or "&" in them as
    // it is.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
