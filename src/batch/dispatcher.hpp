#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "batch/pace.hpp"
#include "batch/plan.hpp"
#include "gateway/gateway.hpp"
#include "gateway/record.hpp"
#include "store/database.hpp"
#include "store/history.hpp"
#include "store/journal.hpp"

// Sending a batch's rows several at a time: the rows' claims and outcomes
// in groups, up to N requests in flight through one gateway::FetchPool, the
// pace, a gateway's 429 and its refusal for lack of credits, the stop. The
// runner walks the file and decides which rows go; the dispatcher sends
// them and gives every row back in file order.
//
// The journal's promise holds for every N: a row is "enviando", committed,
// before its request goes out, and at no moment are more than N rows of
// the run "enviando" on disk (claimed, in flight, or answered with the
// outcome not yet committed), so a run killed at any moment leaves at most
// N rows for the next run to make "incerto". The claims of a group and the
// outcomes of the rows answered before it go in one transaction, each
// row's history start with its claim and its history end with its outcome.
namespace batch {

// One row of the file, as the source gives it, in file order.
struct DispatchRow {
    PlannedRow planned;
    // False: a row the caller decided not to send (refused by the plan,
    // already sent); it is only given back in its place.
    bool send = true;
    // A row of its own scheduled moment (the gateway's DD/MM/AAAA and
    // HH:MM): it goes as a ScheduledSend then; empty, as the Dispatcher's
    // action with its inputs' date and time.
    std::string date;
    std::string time;
    int note = 0;  // the caller's own, given back as it is
};
// The next row, or nothing at the end of the file.
using DispatchSource = std::function<std::optional<DispatchRow>()>;

// What became of a row, given back in file order.
struct Dispatched {
    enum class Fate {
        Passed,  // DispatchRow::send was false
        Sent,    // its request ended: `record` and `state`
        Taken,   // another run holds it: nothing sent, the journal says where it stands
        Left,    // not sent by this run (a stop, the credits): it stays to send
    };
    const DispatchRow& row;  // valid during the callback only
    Fate fate = Fate::Passed;
    gateway::ActionRecord record;                       // of its last request, for Sent
    store::SendState state = store::SendState::Falhou;  // as journaled, for Sent
    std::size_t attempts = 0;                           // requests made for it: more than one after a 429
    std::chrono::steady_clock::time_point started;      // of its last request, on the dispatcher's clock
};

struct DispatchProgress {
    std::size_t requests = 0;  // rows sent by this run so far (a row sent again after a 429 once)
    std::size_t toSend = 0;    // as given to Run
    std::size_t enviado = 0;
    std::size_t recusado = 0;
    std::size_t falhou = 0;
    std::size_t incerto = 0;
    std::size_t rateLimited = 0;  // 429 answers, each row sent again
    std::size_t inFlight = 0;
    double perSecond = 0;  // requests started a second, lately
    // How long the rows left take: by the rate cap when there is one, else
    // at the pace so far; nothing before the pace is known.
    std::optional<std::chrono::steady_clock::duration> timeLeft;
    std::optional<Rate> cap;  // the pace's cap now: the one asked for, or the slower one a 429 set
    std::chrono::steady_clock::duration elapsed{};
};

struct DispatchCallbacks {
    // Every row taken, in file order, once it is settled. A row sent is
    // given back once answered, before the next row's claim, so a stop
    // asked for here claims no further row; its outcome is committed with
    // that claim or within DispatchOptions::commitDelay (a kill in between
    // leaves it "enviando", counted in the N).
    std::function<void(const Dispatched&)> onRow;
    // At the start and after each row sent.
    std::function<void(const DispatchProgress&)> onProgress;
    // A row to send, just before its claim, as its request is about to
    // start (file order): it may set the row's date and time, or clear
    // `send` (and set its note) to keep it from going, given back Passed.
    std::function<void(DispatchRow&)> beforeClaim;
    // For a run's lease (store::Leases). Inside each claim's transaction,
    // for each row claimed: false keeps it from going (another run holds
    // it: given back Taken); an exception (the lease lost) rolls the group
    // back and ends the run with it, nothing more sent.
    std::function<bool(const DispatchRow&)> holdInCommit;
    // Inside the commit of each claimed row's outcome.
    std::function<void(const DispatchRow&)> settleInCommit;
    // At least every DispatchOptions::renewEvery while the run lasts, waits included.
    std::function<void()> renew;
};

struct DispatchOptions {
    std::size_t parallel = 1;  // requests in flight at most, 1 to gateway::FetchPool::kMaxCapacity
    PaceOptions pace;
    bool retryUncertain = false;  // as store::Journal::MarkSending takes them
    bool retryRefused = true;
    // How long requests in flight get after a stop before they are abandoned ("incerto").
    std::chrono::milliseconds grace{std::chrono::seconds(3)};
    // After a 429 without Retry-After, the first wait; doubled at each one
    // in a row, up to maxBackoff.
    std::chrono::milliseconds backoff{std::chrono::seconds(1)};
    std::chrono::milliseconds maxBackoff{std::chrono::seconds(60)};
    // An outcome waits no longer than this for a group to join.
    std::chrono::milliseconds commitDelay{std::chrono::milliseconds(20)};
    std::chrono::milliseconds renewEvery{std::chrono::seconds(10)};
};

struct DispatchSummary {
    DispatchProgress progress;
    bool stopped = false;       // a stop ended it with rows left
    bool outOfCredits = false;  // the gateway refused for lack of credits: nothing more was sent
    std::size_t left = 0;       // rows given back Left
    // The store's share: its transactions (claims, outcomes and history
    // records in each) and the time spent in them.
    std::size_t commits = 0;
    std::chrono::steady_clock::duration storeTime{};
};

// The clock the pace and the waits read, and the pause with nothing in
// flight; tests put a clock of their own here.
struct DispatchClock {
    Pace::Now now = &Pace::Clock::now;
    // Waits `d` unless `stop` comes first. The default sleeps.
    std::function<void(Pace::Clock::duration d, std::stop_token stop)> sleep;
    Pace::Random random;  // the jitter's, uniform in [0, 1)
};

// Sends the rows of one batch (journal id `batchId`) as `action` (SendNow
// or ScheduledSend) with `base`'s user, password, date and time. The
// client, database, journal and history outlive it; the history's batch
// is set to `batchId`. One thread; Run throws what the store throws, after
// committing what was answered if the store takes it (rows in flight then
// stay "enviando", at most N).
class Dispatcher {
public:
    Dispatcher(const gateway::Client& client, store::Database& db, store::Journal& journal, store::History& history,
               std::int64_t batchId, gateway::Action action, gateway::Inputs base, DispatchOptions options,
               DispatchClock clock = {});

    // Takes every row of `source`, sends those to send, and gives each
    // back in file order (DispatchCallbacks). `stop`: no new request
    // starts, the ones in flight get the grace, then are abandoned and
    // "incerto". `stopTaking`: no new request starts, the ones in flight
    // end as they come. Either way, rows taken but not sent are given back
    // Left and the source is not read further. An exception from `source`
    // (the file's) ends the run as `stopTaking` does, then comes out of Run.
    DispatchSummary Run(const DispatchSource& source, std::size_t toSend, const DispatchCallbacks& callbacks,
                        std::stop_token stop = {}, std::stop_token stopTaking = {});

private:
    const gateway::Client& client_;
    store::Database& db_;
    store::Journal& journal_;
    store::History& history_;
    std::int64_t batchId_;
    gateway::Action action_;
    gateway::Inputs base_;
    DispatchOptions options_;
    DispatchClock clock_;
};

// Counts a request's outcome, as journaled, in `counts` (DispatchProgress,
// the runner's Progress): a row left "enviando" is counted "incerto".
template <class Counts>
void CountOutcome(store::SendState state, Counts& counts) {
    switch (state) {
        case store::SendState::Enviado:
            ++counts.enviado;
            break;
        case store::SendState::Recusado:
            ++counts.recusado;
            break;
        case store::SendState::Falhou:
            ++counts.falhou;
            break;
        case store::SendState::Enviando:
        case store::SendState::Incerto:
            ++counts.incerto;
            break;
        case store::SendState::Aguardando:
            break;
    }
}

// A rate half as fast, at least one an hour.
Rate Halved(const Rate& rate);

}  // namespace batch
