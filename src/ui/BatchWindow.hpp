#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "app/action_runner.hpp"
#include "app/batch_fields.hpp"
#include "app/batch_flow.hpp"
#include "app/batch_follow_up.hpp"
#include "app/batch_job.hpp"
#include "app/batch_notifier.hpp"
#include "app/batch_preview.hpp"
#include "app/batch_rows_model.hpp"
#include "app/earlier_batches.hpp"
#include "app/team_defaults.hpp"
#include "batch/plan.hpp"
#include "gateway/gateway.hpp"
#include "gateway/record.hpp"
#include "store/templates.hpp"

namespace Ui {
class BatchWindow;
}
class TemplatesPanel;

// "Envio em lote": one message to every row of a spreadsheet. A window of
// its own, not modal: the main window stays usable meanwhile. The operator
// picks the file, the number column and the message (a template with the
// columns, or a column that holds it), and sees at once what the first rows
// would become. "Simular" plans the whole file off the window's thread,
// "Enviar" sends it after a confirmation; the table keeps the first
// kShownRows rows, the totals count them all.
class BatchWindow : public QWidget {
    Q_OBJECT

public:
    // The first rows read for the preview.
    static constexpr std::size_t kPreviewRows = 200;
    // The rows the table keeps of a whole file's simulation or send.
    static constexpr std::size_t kShownRows = 1000;
    // The table's rows in sight however small the window is made.
    static constexpr int kRowsAlwaysShown = 3;
    // How long "Parar" waits for the reply of the request in flight before
    // giving it up (the row is then "incerto").
    static constexpr std::chrono::milliseconds kStopGrace{3000};

    // The gateway's base address and the database of opt-outs and batches
    // (store::DefaultPath() for the program's own). Throws
    // gateway::BaseAddressError for a base address the gateway refuses.
    BatchWindow(std::string_view baseAddress, std::filesystem::path databasePath, gateway::FetchOptions options = {},
                QWidget* parent = nullptr);
    ~BatchWindow() override;

    // Where the account (user, password) comes from when a request needs
    // it, asked each time: the main window's fields.
    void SetAccount(std::function<std::pair<QString, QString>()> account);

    // Reads `file` as if the operator had chosen it: the separator and
    // encoding detected again, the columns offered, the preview planned.
    // False when it cannot be read (the reason is shown in the window).
    bool SetFile(const QString& file);
    QString File() const { return file_; }

    // The table's rows: the first ones of the file.
    const app::BatchRowsModel& Rows() const { return *model_; }
    // The totals the window shows, and whether they are the whole file's.
    const batch::PlanTotals& Totals() const { return totals_; }
    bool TotalsCoverTheFile() const { return totalsWhole_; }
    // The last balance a credits query gave.
    std::optional<long long> Balance() const { return balance_; }
    // True while a simulation, a send, a cancel or an export runs.
    bool Busy() const { return job_.Busy(); }
    // The batch the journal knows for the current choices, once a
    // simulation or a send has found it.
    std::optional<std::int64_t> BatchId() const {
        return flow_.Batch() ? std::optional(flow_.Batch()->id) : std::nullopt;
    }

    // The follow-up of the batches this window found or sent, while it is open.
    const app::BatchFollowUp& FollowUp() const { return followUp_; }
    // "Lotes anteriores": the journal's batches, read again at each showing
    // of the tab and after a send.
    const app::EarlierBatchesModel& EarlierBatches() const { return *earlier_; }

public slots:
    // Fills the window with the file, the message and the options of an
    // earlier batch (the list's), as it was last run: Enviar resumes it.
    // False when no such batch is listed or a job runs.
    bool Reopen(std::int64_t batchId);
    // "Reabrir lote": the batch chosen in the list.
    void ReopenChosen();
    // Reads the list of earlier batches again.
    void ListEarlierBatches();
    // Opens the file dialog.
    void ChooseFile();
    // Asks the gateway for the account's credits, to compare with what the batch needs.
    void QueryCredits();
    // "Simular": plans the whole file against the journal, every row's state into the table.
    void Simulate();
    // "Enviar": plans the whole file, asks for a confirmation with the totals, sends.
    void Send();
    // "Parar": a send ends after the reply of the row in flight (given up
    // after kStopGrace); a simulation or an export at once.
    void Stop();
    // "Cancelar agendados": cancels, after a confirmation, the orders this scheduled batch sent.
    void CancelScheduled();
    // "Exportar relatório…": asks where, then ExportReport.
    void ChooseReport();
    // Writes every row's outcome (plan and journal) as CSV into `file`.
    void ExportReport(const QString& file);

protected:
    // Closing the window stops a job as "Parar" does, and the follow-up.
    void closeEvent(QCloseEvent* event) override;
    // Shown again, the follow-up goes on.
    void showEvent(QShowEvent* event) override;

signals:
    // The preview was planned again (a file, a column, the message, an option changed).
    void PreviewChanged();
    // A credits query ended, whatever its outcome.
    void CreditsChecked();
    // A simulation, a send, a cancel or an export ended, whatever its
    // outcome (an error box, if any, is closed by then).
    void JobFinished();

private:
    void Reread();
    void FillColumns();
    void Replan();
    // What the fields say the batch is, unchecked: the preview plans it as it is.
    batch::BatchOptions Fields() const;
    struct Binding;
    static std::span<const Binding> Bindings();
    // The "Horário permitido" chosen, and its description beside it.
    batch::SendingWindow ChosenSendingWindow() const;
    void ShowWindowChoice();
    // The "Limite de envios" chosen; a change kept in the settings.
    std::optional<batch::Rate> ChosenRate() const;
    void RateChanged();
    void ShowRateChoice();
    std::optional<bool> Scheduled() const;
    void InsertColumn(const QString& name);
    // A saved template chosen in "Modelos" becomes the message's template.
    void UseTemplate(const store::SavedTemplate& chosen);
    void ShowTotals();
    void ShowReadProblem(const QString& text);
    void CreditsDone(const gateway::ActionRecord& record);
    // The batch as the fields say, for the runner; nothing (with a box
    // saying why) when the fields do not make one.
    std::optional<batch::BatchOptions> Options();
    std::optional<batch::Credentials> TypedCredentials();
    // What the flow's stage says: the progress line a stage sets, the fields
    // locked while a job reads them, the buttons.
    void ShowStage();
    void ShowBusy();
    void UpdateButtons();
    void ShowPlanned(const app::BatchPlanned& planned);
    void ShowRow(const app::BatchRowView& row);
    void ShowProgress(const app::BatchProgress& progress);
    void JobDone(const app::BatchOutcome& outcome);
    // Asks the account's credits; false when no query is under way (the warning says why).
    bool AskBalance();
    // The balance read again: the confirmation of the flow's plan, then the send.
    void Confirm();
    void ConfirmAndSend(const app::BatchPlanned& planned);
    void ShowError(const QString& text);
    // The widgets as `setup` says (its file read as it was).
    void ApplySetup(const batch::BatchOptions& setup);
    void SetSchedule(const std::string& date, const std::string& time);

    std::unique_ptr<Ui::BatchWindow> ui_;
    std::filesystem::path databasePath_;
    // A shared database's settings for every desk's batches, in place of this desk's.
    app::TeamDefaults team_;
    app::OptOutLookup optOut_;
    std::function<std::pair<QString, QString>()> account_;

    QString file_;
    bool columnsIntoAt_ = false;              // a column clicked goes into "Enviar em", else into the template
    std::optional<char> separator_;           // the operator's choice; detected when empty
    std::vector<app::WindowChoice> windows_;  // the choices of "Horário permitido"
    std::optional<batch::Encoding> encoding_;
    std::optional<app::BatchSample> sample_;
    app::BatchRowsModel* model_;
    app::EarlierBatchesModel* earlier_;
    batch::PlanTotals totals_;
    bool totalsWhole_ = false;
    std::optional<long long> balance_;
    std::optional<std::int64_t> reopened_;  // the batch a simulation after "Reabrir lote" is for
    // Where the job stands, the last whole-file plan and the journal's batch.
    app::BatchFlow flow_;
    QTimer stopGrace_;
    app::ActionRunner credits_;
    TemplatesPanel* modelos_ = nullptr;
    app::BatchNotifier notifier_;
    app::BatchFollowUp followUp_;
    app::BatchJob job_;  // declared last: its worker stops first
};
