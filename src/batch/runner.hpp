#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "batch/csv.hpp"
#include "batch/gateway_moment.hpp"
#include "batch/options.hpp"
#include "batch/plan.hpp"
#include "batch/source.hpp"
#include "gateway/answers.hpp"
#include "gateway/gateway.hpp"
#include "gateway/record.hpp"
#include "store/database.hpp"
#include "store/history.hpp"
#include "store/journal.hpp"
#include "store/leases.hpp"
#include "store/opt_out.hpp"
#include "store/repeats.hpp"

// Sending to every row of a spreadsheet ("envio em lote"): the dry run, the
// sending with its journal, the cancel of a scheduled batch. No Qt: a
// window drives a Runner from a thread of its own through the callbacks
// and stop tokens below.
//
// A batch is known by its key (KeyOf: its BatchContent, the file as its
// bytes). Running the same batch again resumes it: it sends the rows not
// sent yet and the "falhou" ones. Rows the gateway refused ("recusado")
// were answered, so they are sent again only with RunOptions::retryRefused;
// rows that may have reached the gateway ("incerto") only with
// retryUncertain.
//
// Never twice, across batches and runs: a row whose message (its number,
// its folded text and its moment, store::MessageIdentity) went out
// "enviado" or "incerto" within RunOptions::repeatAfter, from any batch or
// single send, is not sent ("já enviado") unless RunOptions::allowRepeat;
// and a run holds the messages it sends through a lease (store::Leases), so
// a second run, of this batch or another, takes only what no live run
// holds. Both are decided in the commit of the row's claim. A run that
// loses its lease, or whose store file is removed or replaced, stops with
// store::LeaseLost.
//
// Each row meets the sending window (RunOptions::window) when its request
// is about to start, on the runner's clock and its recipient's (the zone of
// its area code): inside, it goes at once; outside, it becomes a scheduled
// send at the window's next opening there (spread over the gateway's
// minutes, ScheduledPerMinute), or with OutsideWindow::Skip is left for a
// later run ("fora do horário permitido"). The dry run forecasts the same
// with the clock at its start. A scheduled batch (its own date and time,
// on the desk's clock) must be inside the window for every row's zone.
namespace batch {

// The runner's clock: now, in whole seconds. Tests pin it.
using Clock = std::function<Instant()>;
// The system's clock.
Instant SystemNow();

// The gateway account, as Windows-1252 bytes.
struct Credentials {
    std::string user;
    std::string password;
};

// Where a row stands.
enum class RowStatus {
    // Kept from the gateway by the plan:
    Invalid,        // PlannedRow::refusal says why
    Duplicate,      // PlannedRow::duplicateOf
    OptedOut,       // descadastrado
    OutsideWindow,  // not sent by this run: outside the sending window, with OutsideWindow::Skip
    OverLimit,      // not sent by this run: the number had its RunOptions::frequencyCap of messages
    AlreadySent,    // not sent: the same message went out before (RowResult::earlier), "já enviado"
    // Rows the plan sends:
    Pending,  // no run has sent it yet
    Enviando,
    Enviado,
    Recusado,
    Falhou,
    Incerto,
    Aguardando,  // its own moment is beyond the horizon: kept for a later run
};

// "invalid", "duplicate", "descadastrado", "fora do horário permitido",
// "limite por número", "já enviado", "pending", then the journal's
// own words: "enviando", "enviado", "recusado", "falhou", "incerto", "aguardando".
std::string_view to_string(RowStatus status);

struct RowResult {
    explicit RowResult(const PlannedRow& row) : planned(row) {}

    const PlannedRow& planned;  // valid during the callback only
    RowStatus status = RowStatus::Pending;
    bool requested = false;  // this run made its request; else the status comes from before
    bool toSend = false;     // a review: a run now would send it (new, "falhou", or one retried)
    // From the request or the journal: the reply as received (Windows-1252),
    // the order number of an "enviado" row, the failure.
    std::string reply;
    std::string order;
    std::optional<gateway::FetchError::Kind> failure;
    std::string failureMessage;
    // The gateway's moment of a scheduled send: the one the row went with
    // (from the request or the journal), or for a row to send, the one a run
    // now would give it (a forecast). Nothing for a send at once.
    std::optional<GatewayMoment> moment;
    // AlreadySent: the sending that counts, with when and in which batch.
    std::optional<store::EarlierSend> earlier;
    // Enviando: the live run that holds it, when known.
    std::optional<store::RunInfo> holder;
};
using RowCallback = std::function<void(const RowResult&)>;

// What Plan found: the file's totals, and against the journal what a run
// now would send.
struct Preview {
    PlanTotals totals;
    std::string key;
    char separator = ';';
    std::optional<Encoding> encoding;   // nothing when the file is all ASCII
    std::optional<store::Batch> batch;  // when a run began this batch before
    std::size_t toSend = 0;             // rows a run now would send
    std::size_t partsToSend = 0;
    // Of the rows the plan sends, where an earlier run left them.
    std::size_t enviado = 0;
    std::size_t recusado = 0;
    std::size_t falhou = 0;
    std::size_t incerto = 0;
    std::size_t enviando = 0;
    // Of the rows to send, by the window with the clock at the forecast:
    // those that go at once, those that become scheduled sends (from the
    // first moment to the last, as instants), and those a run would skip as
    // outside the window (OutsideWindow::Skip: not in toSend).
    std::size_t sendNow = 0;
    std::size_t scheduled = 0;
    std::optional<Instant> firstScheduled;
    std::optional<Instant> lastScheduled;
    std::size_t outsideWindow = 0;
    std::size_t overLimit = 0;    // rows a run would skip for the limit per number (not in toSend)
    std::size_t alreadySent = 0;  // rows whose message went out before: "já enviado" (not in toSend)
    // Rows of their own moment (`--at`) beyond the horizon, which a run
    // keeps "aguardando" (not in toSend), and the SMS parts they and the
    // scheduled rows will take when they go.
    std::size_t waiting = 0;
    std::size_t partsWaiting = 0;
    std::size_t partsScheduled = 0;
    Instant forecastAt{};  // the clock of the forecast
};

struct Credits {
    std::optional<long long> value;  // when the reply is a plain number
    gateway::ActionRecord record;    // the query: its reply or failure
};

struct Progress {
    std::size_t requests = 0;  // made by this run so far
    std::size_t toSend = 0;    // this run expects to make in all
    std::size_t enviado = 0;   // of this run's requests
    std::size_t recusado = 0;
    std::size_t falhou = 0;
    std::size_t incerto = 0;
    std::size_t rateLimited = 0;  // 429 answers, each row sent again
    double perSecond = 0;         // requests started a second, lately
    // How long the rows left take, by the rate cap when there is one, else
    // at the pace so far; nothing before the pace is known.
    std::optional<std::chrono::steady_clock::duration> timeLeft;
    std::optional<Rate> cap;  // the cap timeLeft is by: the one asked for, or the slower one a 429 set
    std::chrono::steady_clock::duration elapsed{};
};

struct RunCallbacks {
    RowCallback onRow;                                // every row walked, in file order
    std::function<void(const Progress&)> onProgress;  // at the start and after each request
};

struct RunSummary {
    store::Batch batch;
    bool created = false;          // this run began the batch
    std::int64_t interrupted = 0;  // rows a killed run left "enviando", now "incerto"
    Progress progress;             // this run's requests
    bool stopped = false;          // a stop ended it before the last row
    bool outOfCredits = false;     // the gateway refused for lack of credits: the rest was left (stopped)
    // Of the rows walked: those the plan refused, those it sends, and those
    // of them now "enviado" (by this run or an earlier one).
    std::size_t invalid = 0;
    std::size_t planned = 0;
    std::size_t sentRows = 0;
    std::size_t scheduled = 0;      // of this run's requests: scheduled sends at the window's opening
    std::size_t outsideWindow = 0;  // rows left for a later run, outside the window (OutsideWindow::Skip)
    std::size_t overLimit = 0;      // rows not sent for the limit per number
    std::size_t waiting = 0;        // rows kept "aguardando" for a later run
    std::size_t alreadySent = 0;    // rows not sent: their message went out before ("já enviado")
    std::size_t optedOut = 0;       // rows whose number was taken out (descadastrado) while the run went
    // Rows another live run holds (of this batch or another): not sent by
    // this run, nor made "incerto"; `otherRun` is one of those runs.
    std::size_t heldElsewhere = 0;
    std::optional<store::RunInfo> otherRun;
    store::BatchCounts counts;  // the journal's, after the run
    // Every row of the file sent, by this batch or before ("já enviado"),
    // or kept "aguardando" for its moment: none refused by the plan or
    // taken out during the run, none left over.
    bool AllSent() const {
        return !stopped && invalid == 0 && outsideWindow == 0 && overLimit == 0 && heldElsewhere == 0 &&
               optedOut == 0 && sentRows + alreadySent + waiting == planned;
    }
};

// The date and time of a scheduled batch are not a moment to come, or not
// inside the sending window.
class ScheduleError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A scheduled batch's moment outside the sending window for the rows of
// `zone`: the window opens for all of its rows at `opening`.
class OutsideWindowError : public ScheduleError {
public:
    OutsideWindowError(const std::string& what, std::string zone, Instant opening)
        : ScheduleError(what), zone_(std::move(zone)), opening_(opening) {}
    const std::string& zone() const { return zone_; }
    Instant opening() const { return opening_; }

private:
    std::string zone_;
    Instant opening_;
};

// Runs one batch. Use from one thread at a time, the one that made it; the
// callbacks are called on it. Errors come as exceptions:
// std::filesystem::filesystem_error (the file), CsvError (with its line),
// PlanError (a column the file lacks), TemplateError (a placeholder),
// FileChangedError, ScheduleError, store::Error.
class Runner {
public:
    // Opens the file and checks the template and the gateway's zone
    // (std::invalid_argument). The client and the database outlive the runner.
    Runner(BatchOptions options, const gateway::Client& client, store::Database& db, Clock now = SystemNow);

    const BatchOptions& Options() const { return options_; }
    // A scheduled batch whose moment is not after now.
    bool MomentPassed() const;
    // Whether its rows go now: its moment passed, and RunOptions::sendNowIfPassed.
    bool SendsNowForPassedMoment() const { return sendsNow_; }

    // Reads and plans the whole file, then looks for the batch in the
    // journal; neither sends nor writes anything. Nothing when stopped.
    // Throws ScheduleError for a scheduled batch outside the window.
    std::optional<Preview> Plan(std::stop_token stop = {});
    // Each row with where it stands, as Plan found it; writes nothing.
    // False when stopped. Plans first when Plan was not called.
    bool Review(const RowCallback& onRow, std::stop_token stop = {});
    // Asks the gateway for the account's credits (no journal, no history).
    Credits QueryCredits(const Credentials& account, std::stop_token stop = {}) const;

    // Sends the batch: every row to send, up to RunOptions::parallel
    // requests at a time at the run's pace, reported in file order
    // (batch::Dispatcher). Plans first when Plan was not called: a file
    // with an error sends nothing. `stop` starts no further request and
    // gives the ones in flight a grace of 3 seconds, then abandons them
    // (their rows "incerto"); `stopAfterRow` lets them finish.
    RunSummary Send(const Credentials& account, const RunCallbacks& callbacks, std::stop_token stop = {},
                    std::stop_token stopAfterRow = {});

private:
    struct Walk;
    struct Decision;
    PlanOptions MakePlanOptions(const Credentials* account, Instant now);
    // Where a row to send goes at `now`: at once, scheduled (a minute taken
    // from `slots`), or outside the window.
    Decision Decide(const PlannedRow& row, Instant now, MinuteSlots& slots) const;
    TimeZone RecipientZone(const PlannedRow& row) const;
    static void Tally(Preview& preview, const PlannedRow& row, const Decision& decision);
    // The messages each number (as the plan gives it) received within the
    // frequency cap's days before `now`; nothing read without a cap.
    void LoadRecentSends(Instant now);
    bool OverLimit(const PlannedRow& row) const;
    // The earlier sending that makes the row's message (with `moment`, a
    // scheduled send's; else sent now) one already sent; nothing with
    // allowRepeat. `batchId`: the batch the row is of, whose own "incerto"
    // sendings do not count with retryUncertain.
    std::optional<store::EarlierSend> Repeated(const PlannedRow& row, const std::optional<GatewayMoment>& moment,
                                               std::optional<std::int64_t> batchId);
    store::MessageIdentity IdentityOf(const PlannedRow& row, const std::optional<GatewayMoment>& moment) const;
    // A scheduled batch: its moment passed or outside the window for a zone of `zones`.
    void CheckBatchMoment(const std::vector<std::string_view>& zones) const;
    bool Claimable(store::SendState state) const;
    void FillFromJournal(std::int64_t batchId, RowResult& result);

    BatchOptions options_;
    Clock now_;
    TimeZone gatewayZone_;
    std::optional<Instant> batchMoment_;  // a scheduled batch's, read on the desk's clock
    bool sendsNow_ = false;               // a scheduled batch sent now: its moment passed
    // Turns a scheduled batch whose moment passed into one sent now, when asked to.
    void SendNowIfPassed();
    std::unordered_map<std::string, std::size_t> recentSends_;
    const gateway::Client& client_;
    store::Database& db_;
    store::Journal journal_;
    store::OptOutList optOut_;
    store::History history_;
    store::Repeats repeats_;
    BatchFile file_;
    std::optional<Preview> preview_;
    Sha256 digest_{};
};

// How cancelling one order of a scheduled batch went.
struct CancelOutcome {
    std::string order;  // Windows-1252
    gateway::ActionRecord record;
    bool Cancelled() const { return record.reply && gateway::IsSuccess(*record.reply); }
};

struct CancelSummary {
    std::size_t orders = 0;
    std::size_t cancelled = 0;
    std::size_t refused = 0;  // answered without "OK "
    std::size_t failed = 0;   // no answer
    bool stopped = false;
};

// Cancels the scheduled orders of a batch (store::Journal::ScheduledOrders),
// one request at a time, each kept in the history with the batch.
CancelSummary CancelBatch(store::Database& db, const gateway::Client& client, const Credentials& account,
                          std::int64_t batchId, const std::function<void(const CancelOutcome&)>& onOrder,
                          std::stop_token stop = {});

}  // namespace batch
