/*
 * Runs the batch window's tasks on a worker thread and words their results and errors in
 * Portuguese. Each task hands Start a function that opens its own database connection on the
 * worker, fills a BatchOutcome and reports through Post, so signals are emitted from posted calls
 * and not from the worker itself. busy_ and task_ are set in Start, and the closing call that
 * Start posts clears busy_ just before Finished. Two stop requests run side by side: afterRow_
 * asks for an end between rows, the worker's own token for an end at once.
 */
#include "app/batch_job.hpp"

#include <utility>
#include <vector>

#include "app/batch_report.hpp"
#include "app/batch_texts.hpp"
#include "app/spreadsheet_csv.hpp"
#include "app/texts.hpp"
#include "batch/csv.hpp"
#include "batch/report_file.hpp"
#include "batch/source.hpp"
#include "gateway/windows1252.hpp"
#include "store/database.hpp"
#include "store/leases.hpp"

namespace app {
namespace {

// Progress is told no more often than this, and always at the end.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

}  // namespace

QString RowStatusText(const batch::RowResult& result, std::string_view baseAddress) {
    using S = batch::RowStatus;
    // There is no default: a value that matches no case drops out of the switch and gets the empty
    // text at the end.
    switch (result.status) {
        case S::Invalid:
        case S::Duplicate:
        case S::OptedOut:
            // These three are worded from the planned row alone; the order, reply and failure of
            // the result play no part.
            return PlannedStateText(result.planned);
        case S::OutsideWindow:
            return QStringLiteral("fora do horário permitido");
        case S::OverLimit:
            return QStringLiteral("limite por número");
        case S::AlreadySent:
            return AlreadySentText(result);
        case S::Pending:
            // A row of its own moment ("Enviar em"): when it goes, on the gateway's clock.
            return result.planned.moment && result.moment ? QStringLiteral("a enviar em %1 %2")
                                                                .arg(QString::fromStdString(result.moment->date),
                                                                     QString::fromStdString(result.moment->time))
                                                          : QStringLiteral("a enviar");
        case S::Aguardando:
            return result.moment ? QStringLiteral("aguardando: vai ao gateway perto de %1 %2")
                                       .arg(QString::fromStdString(result.moment->date),
                                            QString::fromStdString(result.moment->time))
                                 : QStringLiteral("aguardando");
        case S::Enviando:
            return QStringLiteral("enviando");
        case S::Enviado:
            return result.order.empty() ? QStringLiteral("enviado")
                                        : QStringLiteral("enviado (pedido %1)").arg(ShownText(result.order));
        case S::Recusado:
            return QStringLiteral("recusado pelo gateway: %1").arg(ShownText(result.reply).trimmed());
        case S::Falhou: {
            const QString why =
                result.failure ? FailureText(*result.failure, result.failureMessage, baseAddress) : QString();
            // The prefix marks a failed row that is due to go again and has not been requested
            // yet. Once requested is true, the same row reads only "falhou: " and the reason.
            const QString again =
                result.toSend && !result.requested ? QStringLiteral("a enviar de novo · ") : QString();
            return again + QStringLiteral("falhou: ") + why;
        }
        case S::Incerto:
            return QStringLiteral("incerto: o pedido pode ter chegado ao gateway");
    }
    return QString();
}

// Rethrows the exception so that its type picks the text; `error` must hold one, since rethrowing
// a null pointer is undefined. The order of the handlers matters: filesystem_error derives from
// system_error, and that from std::exception, so a base placed earlier would take the derived one
// and lose its path or code.
QString BatchErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const batch::CsvError& e) {
        return CsvErrorText(e);
    } catch (const batch::PlanError& e) {
        return PlanErrorText(e);
    } catch (const batch::TemplateError& e) {
        return TemplateErrorText(e);
    } catch (const batch::FileChangedError&) {
        return QStringLiteral("O arquivo foi alterado enquanto o lote o lia: escolha-o de novo");
    } catch (const batch::OutsideWindowError& e) {
        // Two zones meet in this message: the numbers' own zone is only named, while the opening
        // is given in the zone of this computer.
        const batch::TimeZone desk = batch::TimeZone::System();
        return QStringLiteral(
                   "A data e a hora agendadas estão fora do horário permitido para os números de %1; ele "
                   "abre em %2")
            .arg(QString::fromStdString(e.zone()),
                 QString::fromStdString(batch::ShortMoment(e.opening(), batch::SystemNow(), desk)));
    } catch (const batch::ScheduleError&) {
        return QStringLiteral("A data e a hora agendadas não são um momento futuro (use DD/MM/AAAA e HH:MM)");
    } catch (const store::LeaseLost& e) {
        return StoreLostText(e);
    } catch (const store::Error& e) {
        return StoreErrorText(e);
    } catch (const std::filesystem::filesystem_error& e) {
        return OpenErrorText(e.path1(), e.code());
    } catch (const std::system_error& e) {
        return QStringLiteral("Falha ao ler o arquivo: %1").arg(QString::fromLocal8Bit(e.code().message()));
    } catch (const std::exception& e) {
        return QStringLiteral("Falha inesperada: %1").arg(QString::fromLocal8Bit(e.what()));
    }
}

BatchJob::BatchJob(gateway::Client client, std::filesystem::path databasePath, std::size_t shownRows, QObject* parent)
    : QObject(parent), client_(std::move(client)), databasePath_(std::move(databasePath)), shownRows_(shownRows) {}

// StopNow only asks. The waiting happens when worker_ is destroyed, which joins the thread while
// the mailbox and the other members it uses still exist.
BatchJob::~BatchJob() { StopNow(); }

void BatchJob::Stop() {
    // task_ keeps its value after a job ends, so this may run with nothing in progress. That does
    // no harm: Start gives the next job a new afterRow_ and a new thread with its own token.
    if (task_ == BatchTask::Send || task_ == BatchTask::CancelScheduled) {
        afterRow_.request_stop();
    } else {
        StopNow();
    }
}

void BatchJob::StopNow() {
    // Both are requested, so work that watches only the gentler token ends as well.
    afterRow_.request_stop();
    worker_.request_stop();
}

template <typename F>
void BatchJob::Post(F&& f) {
    mailbox_.Post(std::forward<F>(f));
}

void BatchJob::Show(const batch::RowResult& result, std::size_t& walked) {
    // The count goes up even for rows not shown. With shownRows_ at 2, the rows that find 0 and 1
    // are posted, and the third finds 2 and returns.
    if (walked++ >= shownRows_) {
        return;
    }
    BatchRowView view = BatchRowView::Of(result.planned);
    view.state = RowStatusText(result, client_.BaseAddress());
    view.goes = result.status == batch::RowStatus::Pending || result.toSend;
    // The view is moved into the posted call, which then owns it; `result` is only a reference
    // lent for this callback.
    Post([this, view = std::move(view)] { emit RowDone(view); });
}

bool BatchJob::Start(BatchTask task, Work work) {
    // busy_ is a plain bool with no lock, so Start belongs on the job's thread, where the posted
    // closing call also clears it.
    if (busy_) {
        return false;
    }
    busy_ = true;
    task_ = task;
    if (worker_.joinable()) {
        worker_.join();  // the last job's thread has already ended its work
    }
    // A stop source cannot be reset once requested. Without a new one, a send stopped after a row
    // would leave the next send already told to stop. It must be in place before its token is
    // taken below.
    afterRow_ = std::stop_source();
    worker_ =
        std::jthread([this, task, work = std::move(work), afterRow = afterRow_.get_token()](std::stop_token stop) {
            BatchOutcome outcome;
            outcome.task = task;
            try {
                work(outcome, stop, afterRow);
            } catch (...) {
                // An exception leaving the thread's function would end the program, so it becomes
                // text here. Whatever the work put in `outcome` before throwing stays beside the
                // error.
                outcome.error = BatchErrorText(std::current_exception());
            }
            // Going away, the job drops what is still posted to it.
            outcome.stopped = outcome.stopped || stop.stop_requested();
            // busy_ is cleared before the signal so that a slot of Finished can start the next job
            // directly; Start then joins this thread, whose last step was this post.
            Post([this, outcome = std::move(outcome)] {
                busy_ = false;
                emit Finished(outcome);
            });
        });
    return true;
}

bool BatchJob::Simulate(batch::BatchOptions options) {
    return Start(BatchTask::Simulate,
                 [this, options = std::move(options)](BatchOutcome& outcome, std::stop_token stop, std::stop_token) {
                     store::Database db(databasePath_);
                     batch::Runner runner(options, client_, db);
                     const std::optional<batch::Preview> preview = runner.Plan(stop);
                     if (!preview) {
                         outcome.stopped = true;
                         return;
                     }
                     BatchPlanned planned{*preview, {}};
                     // Posts a copy, because the worker goes on changing its own `planned` during
                     // the review. At this point the totals are complete and the longest message
                     // is still empty.
                     Post([this, planned] { emit Planned(planned); });
                     std::size_t walked = 0;
                     const bool done = runner.Review(
                         [&](const batch::RowResult& result) {
                             planned.longest.Consider(result.planned);
                             Show(result, walked);
                         },
                         stop);
                     outcome.stopped = !done;
                     // Kept even when the review was stopped; the longest message then covers only
                     // the rows walked so far.
                     outcome.planned = std::move(planned);
                 });
}

bool BatchJob::Plan(batch::BatchOptions options) {
    return Start(BatchTask::Plan,
                 [this, options = std::move(options)](BatchOutcome& outcome, std::stop_token stop, std::stop_token) {
                     store::Database db(databasePath_);
                     batch::Runner runner(options, client_, db);
                     if (const std::optional<batch::Preview> preview = runner.Plan(stop)) {
                         // The longest message stays empty, as no row is reviewed here, and the
                         // totals travel only in the outcome, without a Planned signal.
                         outcome.planned = BatchPlanned{*preview, {}};
                     } else {
                         outcome.stopped = true;
                     }
                 });
}

bool BatchJob::Send(batch::BatchOptions options, batch::Credentials account) {
    return Start(BatchTask::Send, [this, options = std::move(options), account = std::move(account)](
                                      BatchOutcome& outcome, std::stop_token stop, std::stop_token afterRow) {
        store::Database db(databasePath_);
        batch::Runner runner(options, client_, db);
        std::size_t walked = 0;
        auto last = std::chrono::steady_clock::time_point();
        batch::RunCallbacks callbacks;
        callbacks.onRow = [&](const batch::RowResult& result) { Show(result, walked); };
        callbacks.onProgress = [&](const batch::Progress& progress) {
            const auto now = std::chrono::steady_clock::now();
            // A skipped report does not move `last`. After one posted at 0 ms, one at 60 ms is
            // dropped and one at 110 ms is posted. When requests reaches toSend, the limit no
            // longer applies.
            if (now - last < kProgressEvery && progress.requests < progress.toSend) {
                return;
            }
            last = now;
            Post([this, p = BatchProgress{progress}] { emit Progressed(p); });
        };
        batch::RunSummary summary = runner.Send(account, callbacks, stop, afterRow);
        outcome.stopped = summary.stopped;
        // Posted without the time limit, since a send stopped early may have had its latest
        // progress dropped above. It reads the summary, so it must come before the move below.
        Post([this, p = BatchProgress{summary.progress}] { emit Progressed(p); });
        outcome.sent = std::move(summary);
    });
}

bool BatchJob::CancelScheduled(std::int64_t batchId, batch::Credentials account) {
    return Start(BatchTask::CancelScheduled,
                 [this, batchId, account = std::move(account)](BatchOutcome& outcome, std::stop_token stop,
                                                               std::stop_token afterRow) {
                     store::Database db(databasePath_);
                     // Between orders either token ends it; a cancel in flight is given up only at once.
                     std::stop_source between;
                     // A stop_callback runs at once if its token was already requested, so an
                     // early stop is not lost. Both are declared after `between` and therefore
                     // destroyed before it.
                     const std::stop_callback now(stop, [&] { between.request_stop(); });
                     const std::stop_callback later(afterRow, [&] { between.request_stop(); });
                     std::size_t done = 0;
                     outcome.cancelled = batch::CancelBatch(
                         db, client_, account, batchId,
                         [&](const batch::CancelOutcome&) { Post([this, n = ++done] { emit CancelProgressed(n); }); },
                         between.get_token());
                     outcome.stopped = outcome.cancelled->stopped;
                 });
}

bool BatchJob::Export(batch::BatchOptions options, std::filesystem::path report) {
    return Start(BatchTask::Export, [this, options = std::move(options), report = std::move(report)](
                                        BatchOutcome& outcome, std::stop_token stop, std::stop_token) {
        store::Database db(databasePath_);
        batch::Runner runner(options, client_, db);
        try {
            // The save dialog asked before replacing a file; never the batch's own.
            const std::vector<std::filesystem::path> own = OwnFiles(databasePath_, {options.content.file});
            batch::ReportFile file(report, true, own);
            const PortugueseReportWords words(client_.BaseAddress());
            const batch::BatchReport lines(words);
            file.Write(lines.Start());
            std::size_t rows = 0;
            const bool done = runner.Review(
                [&](const batch::RowResult& result) {
                    file.Write(lines.Line(result));
                    ++rows;
                },
                stop);
            outcome.stopped = !done;
            // Only a complete review commits the file. A stopped export leaves it uncommitted and
            // reports 0 rows exported.
            if (done) {
                file.Commit();
                outcome.exported = rows;
            }
        } catch (const batch::ReportFileError& e) {
            // Handled here because the message needs the report's name; other exceptions pass on
            // to Start and BatchErrorText.
            outcome.error = QStringLiteral("Não foi possível gravar o relatório “%1”: %2")
                                .arg(QString::fromStdString(report.filename().string()), ExportErrorText(e));
        }
    });
}

}  // namespace app
