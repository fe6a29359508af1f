// store::Leases and store::Repeats on the shared database: the file's rules
// (store/leases.cpp, store/repeats.cpp) over every desk's runs and sends.
#include "store/desk.hpp"
#include "store/pg/journal.hpp"
#include "store/pg/sql.hpp"

namespace store::pg {
namespace {

using detail::FromMs;
using detail::Text;
using detail::ToMs;

// A send now's identity has no moment: 0 stands for none in the claims.
std::int64_t MomentOf(const MessageIdentity& m) { return m.scheduled ? ToMs(*m.scheduled) : 0; }

// Each query using these must name the runs table r. ReadRun takes the seven columns by position,
// so the order is shared with it.
constexpr std::string_view kRunColumns = "r.id, r.host, r.pid, r.os_user, r.started_ms, r.lease_until_ms, r.ended_ms";

// The columns of kRunColumns from `first` on.
RunInfo ReadRun(const pqxx::row& s, int first) {
    // The offset lets a query put columns of its own in front. Claim selects batch_id and
    // row_number first and passes 2, so the id is read from s[2] and ended_ms from s[8].
    RunInfo r;
    r.id = s[first].as<std::int64_t>();
    r.host = Text(s[first + 1]);
    r.pid = s[first + 2].as<std::int64_t>();
    r.user = Text(s[first + 3]);
    r.started = FromMs(s[first + 4].as<std::int64_t>());
    r.leaseUntil = FromMs(s[first + 5].as<std::int64_t>());
    if (!s[first + 6].is_null()) {
        r.ended = FromMs(s[first + 6].as<std::int64_t>());
    }
    return r;
}

// A run of this host whose process is gone (kill -9) is dead before its
// lease runs out; another host's runs go by their leases alone.
bool Held(const RunInfo& r, std::int64_t now) { return !r.ended && ToMs(r.leaseUntil) >= now; }
// The lease bound is inclusive: a lease until 5000 is held at 5000 and not at 5001. The process is
// looked up only for a run that is still held.
bool Live(const RunInfo& r, std::int64_t now) { return Held(r, now) && !ProcessGoneHere(r.host, r.pid); }

std::string Named(const RunInfo& r) {
    return "run " + std::to_string(r.id) + " (" + r.host + ", pid " + std::to_string(r.pid) + ")";
}

// An ended run is returned as well, with ended set; only an unknown id gives nothing.
std::optional<RunInfo> RunOf(pqxx::transaction_base& t, std::int64_t run) {
    const pqxx::result r = t.exec_params("SELECT " + std::string(kRunColumns) + " FROM runs r WHERE r.id = $1", run);
    return r.empty() ? std::nullopt : std::optional(ReadRun(r[0], 0));
}

}  // namespace

Leases::Leases(Connection& connection, std::chrono::milliseconds length, store::Leases::Clock clock)
    : connection_(connection), length_(length), clock_(std::move(clock)) {}

// A clock passed to the constructor replaces the system's. One desk's leases are judged by another
// desk's clock, so their clocks have to agree closely compared with the length of a lease.
Time Leases::Now() const { return clock_ ? clock_() : std::chrono::system_clock::now(); }

// Adds a new run on each call, even for the same host and pid. With now at 10000 and a length of
// 60000 the lease is stored as 70000, and the RunInfo returned is built from the same numbers
// without reading the row back.
RunInfo Leases::Begin(const std::string& host, std::int64_t pid, const std::string& user) {
    const std::int64_t now = ToMs(Now());
    const std::int64_t id = detail::Write(connection_, [&](pqxx::transaction_base& t) {
        return t
            .exec_params1(
                "INSERT INTO runs (host, pid, os_user, started_ms, lease_until_ms) "
                "VALUES ($1, $2, $3, $4, $5) RETURNING id",
                host, pid, user, now, now + length_.count())[0]
            .as<std::int64_t>();
    });
    return RunInfo{id, host, pid, user, FromMs(now), FromMs(now + length_.count()), std::nullopt};
}

std::optional<RunInfo> Leases::Get(std::int64_t run) {
    return detail::Read(connection_, [&](pqxx::transaction_base& t) { return RunOf(t, run); });
}

// Goes by the claims table, not by the run_id of batch_rows, so a row claimed only through Journal
// has no holder here.
std::optional<RunInfo> Leases::HolderOf(std::int64_t batchId, std::int64_t row) {
    const std::int64_t now = ToMs(Now());
    return detail::Read(connection_, [&](pqxx::transaction_base& t) -> std::optional<RunInfo> {
        const pqxx::result r = t.exec_params("SELECT " + std::string(kRunColumns) +
                                                 " FROM claims c JOIN runs r ON r.id = c.run_id "
                                                 "WHERE c.batch_id = $1 AND c.row_number = $2",
                                             batchId, row);
        // Several claims may name the same batch row, so holders that are dead are passed over
        // until a live one is found.
        for (const pqxx::row& holder : r) {
            RunInfo run = ReadRun(holder, 0);
            if (Live(run, now)) {
                return run;
            }
        }
        return std::nullopt;
    });
}

// Throws LeaseLost unless the run exists, is not ended and is still within its lease. Claim calls
// it first and in its own transaction, so a run that has lost its lease takes no message.
void Leases::CheckAndRenew(pqxx::transaction_base& t, std::int64_t run, std::int64_t now) {
    // The run's row locked: a ResolveDead of another desk waits, or is waited for.
    const pqxx::result r =
        t.exec_params("SELECT " + std::string(kRunColumns) + " FROM runs r WHERE r.id = $1 FOR UPDATE", run);
    if (r.empty()) {
        throw LeaseLost(connection_.Url(), "Run " + std::to_string(run) +
                                               " has no lease in the shared torpedo database " + connection_.Where() +
                                               ": it must stop.");
    }
    const RunInfo mine = ReadRun(r[0], 0);
    // Stricter than Journal::Run: a lease that ran out cannot be renewed, even if no desk has
    // ended the run yet. Held is enough here, as the run asking is plainly still alive.
    if (!Held(mine, now)) {
        throw LeaseLost(connection_.Url(), "The lease of " + Named(mine) + " on the shared torpedo database " +
                                               connection_.Where() + (mine.ended ? " was ended" : " ran out") +
                                               " (the run was stopped or cut off from it for too long): it stops "
                                               "without sending what it had claimed.");
    }
    // The new lease counts from now, not from the old end, so frequent renewals do not pile up
    // time.
    t.exec_params("UPDATE runs SET lease_until_ms = $1 WHERE id = $2", now + length_.count(), run);
}

void Leases::Renew(std::int64_t run) {
    const std::int64_t now = ToMs(Now());
    detail::Write(connection_, [&](pqxx::transaction_base& t) { CheckAndRenew(t, run, now); });
}

// A message is identified by number, key and moment together, so the same text to the same number
// at another scheduled moment is a separate claim. An existing claim is looked up first and
// decides the answer; only a free message, or one taken from a dead run, reaches the insert.
ClaimResult Leases::Claim(std::int64_t run, const MessageIdentity& message, std::optional<std::int64_t> batchId,
                          std::int64_t row, bool takeUncertain) {
    const std::int64_t now = ToMs(Now());
    return detail::Write(connection_, [&](pqxx::transaction_base& t) {
        CheckAndRenew(t, run, now);
        // OF c locks the claim alone. Without it the holder's row in runs would be locked too, and
        // its renewals would wait for this transaction.
        const pqxx::result held =
            t.exec_params("SELECT c.batch_id, c.row_number, " + std::string(kRunColumns) +
                              " FROM claims c JOIN runs r ON r.id = c.run_id "
                              "WHERE c.number = $1 AND c.message_key = $2 AND c.moment_ms = $3 FOR UPDATE OF c",
                          message.number, message.key, MomentOf(message));
        ClaimResult result;
        bool replace = false;
        if (!held.empty()) {
            const RunInfo holder = ReadRun(held[0], 2);
            if (!held[0][0].is_null()) {
                result.batchId = held[0][0].as<std::int64_t>();
            }
            if (!held[0][1].is_null()) {
                result.row = held[0][1].as<std::int64_t>();
            }
            // A repeated claim by the same run changes nothing: the stored batch and row are
            // returned, not the ones passed in.
            if (holder.id == run) {
                result.kind = ClaimResult::Kind::HeldByThisRun;
                return result;
            }
            result.holder = holder;
            if (Live(holder, now)) {
                result.kind = ClaimResult::Kind::HeldByLiveRun;
                return result;
            }
            // The dead run may have sent the message before it stopped, so its claim is taken over
            // only when the caller accepts that uncertainty.
            if (!takeUncertain) {
                result.kind = ClaimResult::Kind::HeldByDeadRun;
                return result;
            }
            replace = true;
        }
        // Two desks claiming one new message at once: the second waits for
        // the first's commit and then takes nothing.
        const bool claimed =
            t.exec_params(
                 "INSERT INTO claims (number, message_key, moment_ms, run_id, batch_id, row_number, "
                 "claimed_ms) VALUES ($1, $2, $3, $4, $5, $6, $7) "
                 "ON CONFLICT (number, message_key, moment_ms) DO UPDATE SET run_id = excluded.run_id, "
                 "batch_id = excluded.batch_id, row_number = excluded.row_number, "
                 "claimed_ms = excluded.claimed_ms WHERE $8",
                 message.number, message.key, MomentOf(message), run, batchId,
                 batchId ? std::optional(row) : std::nullopt, now, replace)
                .affected_rows() == 1;
        // replace is the WHERE of the conflict clause. When it is false, a claim that appeared
        // since the look-up is left alone, no row is affected and control comes here; when it is
        // true, the old claim is overwritten and counts as one row.
        if (!claimed) {
            const pqxx::result now_held =
                t.exec_params("SELECT c.batch_id, c.row_number, " + std::string(kRunColumns) +
                                  " FROM claims c JOIN runs r ON r.id = c.run_id "
                                  "WHERE c.number = $1 AND c.message_key = $2 AND c.moment_ms = $3",
                              message.number, message.key, MomentOf(message));
            ClaimResult other;
            // The claim that got in first is reported as live without testing its run. If it has
            // already been settled by the time of this second look-up, the kind stays the same and
            // holder is left unset.
            other.kind = ClaimResult::Kind::HeldByLiveRun;
            if (!now_held.empty()) {
                other.holder = ReadRun(now_held[0], 2);
                if (!now_held[0][0].is_null()) {
                    other.batchId = now_held[0][0].as<std::int64_t>();
                }
                if (!now_held[0][1].is_null()) {
                    other.row = now_held[0][1].as<std::int64_t>();
                }
            }
            return other;
        }
        // After a takeover the caller gets the former holder with its batch and row, which tell
        // where the message may already have been sent. A fresh claim has none of these.
        return replace ? ClaimResult{ClaimResult::Kind::Claimed, result.holder, result.batchId, result.row}
                       : ClaimResult{};
    });
}

// Matching on the run keeps a run whose claim was taken over from deleting the new holder's.
// Finding nothing to delete is not an error, and the lease is not checked.
void Leases::Settle(std::int64_t run, const MessageIdentity& message) {
    detail::Write(connection_, [&](pqxx::transaction_base& t) {
        t.exec_params("DELETE FROM claims WHERE number = $1 AND message_key = $2 AND moment_ms = $3 AND run_id = $4",
                      message.number, message.key, MomentOf(message), run);
    });
}

// Ends the run but leaves its claims in place: messages not settled by then are reported as
// HeldByDeadRun to the next run that claims them. A run already ended keeps its first end time.
void Leases::Release(std::int64_t run) {
    const std::int64_t now = ToMs(Now());
    detail::Write(connection_, [&](pqxx::transaction_base& t) {
        t.exec_params("UPDATE runs SET ended_ms = $1 WHERE id = $2 AND ended_ms IS NULL", now, run);
    });
}

// Covers every batch, where Journal::ResolveInterrupted covers one. Returns the number of rows
// turned to incerto, not of runs ended.
std::int64_t Leases::ResolveDead() {
    const std::int64_t now = ToMs(Now());
    return detail::Write(connection_, [&](pqxx::transaction_base& t) {
        // Runs of this host whose process is gone are dead before their lease runs out.
        const std::string host = HostName();
        // Only leases still running are looked at, because those that ran out are ended further
        // down without asking about their process. This comes before the row update, which would
        // otherwise take these runs for live ones.
        for (const pqxx::row& r : t.exec_params(
                 "SELECT id, pid FROM runs WHERE ended_ms IS NULL AND host = $1 AND lease_until_ms >= $2", host, now)) {
            if (ProcessGoneHere(host, r[1].as<std::int64_t>())) {
                t.exec_params("UPDATE runs SET ended_ms = $1 WHERE id = $2", now, r[0].as<std::int64_t>());
            }
        }
        // As on the file: a row "enviando" that neither a live run's claim
        // nor a live journal run holds was cut off with its request possibly sent.
        const auto resolved = static_cast<std::int64_t>(t.exec_params(R"sql(
UPDATE batch_rows SET state = 'incerto', updated_ms = $1
WHERE state = 'enviando' AND NOT EXISTS (
    SELECT 1 FROM claims c JOIN runs r ON r.id = c.run_id
    WHERE c.batch_id = batch_rows.batch_id AND c.row_number = batch_rows.row_number
      AND r.ended_ms IS NULL AND r.lease_until_ms >= $1)
  AND NOT EXISTS (SELECT 1 FROM runs r WHERE r.id = batch_rows.run_id AND r.ended_ms IS NULL
                  AND r.lease_until_ms >= $1))sql",
                                                                      now)
                                                            .affected_rows());
        // The row update tests the lease itself and does not depend on this. Setting ended_ms
        // makes the end final: a run that comes back is then refused at its next claim or renewal.
        t.exec_params("UPDATE runs SET ended_ms = $1 WHERE ended_ms IS NULL AND lease_until_ms < $1", now);
        return resolved;
    });
}

// Finds the newest earlier send of the same message whose delivery lies close to this one's. A
// send that gave an order always counts. One that is pending, or failed after being reached, is
// skipped when it belongs to the batch in retryUncertainOf, so that batch can retry its own
// uncertain rows; with no batch given, it counts wherever it came from.
std::optional<EarlierSend> Repeats::Earlier(const RepeatQuery& query) {
    // As on the file (store/repeats.cpp), with what the answer rules said of
    // each row kept when it was written: gave_order, reached.
    static constexpr const char* kEarlier = R"sql(
SELECT id, started_ms, delivery_ms, batch_id, outcome FROM history
WHERE number = $1 AND message_key = $2 AND delivery_ms > $3 AND delivery_ms < $4
  AND message_key IS NOT NULL AND action IN ('send', 'scheduled-send')
  AND ((outcome = 'answered' AND gave_order) OR
       ((outcome = 'pending' OR (outcome = 'failed' AND reached))
        AND ($5::bigint IS NULL OR batch_id IS NULL OR batch_id <> $5)))
ORDER BY id DESC LIMIT 1)sql";
    // Both ends of the window are excluded. With delivery at 100000 and a window of 60000, sends
    // delivered from 40001 to 159999 match and one at 40000 does not.
    const std::int64_t delivery = ToMs(query.Delivery());
    const std::int64_t window = query.window.count();
    return detail::Read(connection_, [&](pqxx::transaction_base& t) -> std::optional<EarlierSend> {
        const pqxx::result r = t.exec_params(kEarlier, query.message.number, query.message.key, delivery - window,
                                             delivery + window, query.retryUncertainOf);
        if (r.empty()) {
            return std::nullopt;
        }
        EarlierSend e;
        e.historyId = r[0][0].as<std::int64_t>();
        e.started = FromMs(r[0][1].as<std::int64_t>());
        e.delivery = FromMs(r[0][2].as<std::int64_t>());
        if (!r[0][3].is_null()) {
            e.batchId = r[0][3].as<std::int64_t>();
        }
        // The query lets through only answered, pending and failed, so whatever is not answered is
        // a send whose result is unknown.
        e.uncertain = Text(r[0][4]) != "answered";
        return e;
    });
}

}  // namespace store::pg
