#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "app/batch_preview.hpp"
#include "app/batch_rows_model.hpp"
#include "app/mailbox.hpp"
#include "batch/runner.hpp"
#include "gateway/gateway.hpp"

// The batch window's work off its thread: one batch::Runner at a time, on
// a worker thread of its own (the runner and its database connection are
// made there and used from there only). What it finds comes back to the
// window's thread as signals: the whole file's plan, the first rows with
// their states (the table shows those; a big file's other rows are only
// counted), the progress of a send, and the end.
namespace app {

// What a job found planning the whole file, against the journal.
struct BatchPlanned {
    batch::Preview preview;
    LongestMessage longest;  // after a review: over every row of the file
};

// A send's progress, as often as a person can read it.
struct BatchProgress {
    batch::Progress progress;
};

enum class BatchTask {
    Simulate,  // Plan and Review: every row's state, nothing written
    Plan,      // the totals alone (before a send's confirmation)
    Send,
    CancelScheduled,
    Export,  // every row's outcome into a CSV file
};

struct BatchOutcome {
    BatchTask task = BatchTask::Simulate;
    std::optional<QString> error;  // why it could not run, in Portuguese
    bool stopped = false;
    std::optional<BatchPlanned> planned;    // Simulate, Plan
    std::optional<batch::RunSummary> sent;  // Send
    std::optional<batch::CancelSummary> cancelled;
    std::size_t exported = 0;  // Export: rows written
};

class BatchJob : public QObject {
    Q_OBJECT

public:
    // The client and the database file outlive nothing of the job's: the
    // worker opens its own connection to `databasePath`.
    BatchJob(gateway::Client client, std::filesystem::path databasePath, std::size_t shownRows,
             QObject* parent = nullptr);
    // Stops at once (a request in flight included) and waits for the worker.
    ~BatchJob() override;

    bool Busy() const { return busy_; }
    std::optional<BatchTask> Running() const { return busy_ ? std::optional(task_) : std::nullopt; }

    // Each gives false, and starts nothing, while another job runs.
    bool Simulate(batch::BatchOptions options);
    bool Plan(batch::BatchOptions options);
    bool Send(batch::BatchOptions options, batch::Credentials account);
    bool CancelScheduled(std::int64_t batchId, batch::Credentials account);
    bool Export(batch::BatchOptions options, std::filesystem::path report);

    // Ends a send after the row in flight (its reply is waited for); other
    // jobs end at once.
    void Stop();
    // Ends the job at once: a request in flight is given up ("incerto").
    void StopNow();

signals:
    void Planned(const app::BatchPlanned& planned);
    // One of the first `shownRows` rows, in file order.
    void RowDone(const app::BatchRowView& row);
    void Progressed(const app::BatchProgress& progress);
    void CancelProgressed(std::size_t done);
    void Finished(const app::BatchOutcome& outcome);

private:
    using Work = std::function<void(BatchOutcome&, std::stop_token stop, std::stop_token afterRow)>;
    bool Start(BatchTask task, Work work);
    // From the worker: `f` runs on the job's thread, unless the job is going away.
    template <typename F>
    void Post(F&& f);
    // A row's view for the table, for the first shownRows rows walked.
    void Show(const batch::RowResult& result, std::size_t& walked);

    gateway::Client client_;
    std::filesystem::path databasePath_;
    std::size_t shownRows_;
    bool busy_ = false;
    BatchTask task_ = BatchTask::Simulate;
    std::stop_source afterRow_;
    Mailbox mailbox_{this};  // the worker's findings, to the job's thread
    std::jthread worker_;    // declared last: stopped and joined first
};

// A row's state as the table says it after a review or a send: "enviado
// (pedido 1001)", "recusado pelo gateway: ERRO: créditos insuficientes" ...
QString RowStatusText(const batch::RowResult& result, std::string_view baseAddress);

// Why a batch could not run, from the exception the runner threw.
QString BatchErrorText(const std::exception_ptr& error);

}  // namespace app
