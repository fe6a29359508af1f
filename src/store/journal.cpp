/*
 * Stores batches of messages and the state of their rows in SQLite, so that an interrupted run can
 * tell which rows may still be sent. FindOrCreate gives the batch id, MarkSending or its group
 * form claims rows as "enviando" before their requests go out, and MarkOutcome or its group form
 * then replaces that state with the result. On the leased schema, claims go through Run, which
 * keeps one row in `runs` for this journal in run_; outcomes renew that lease through Renew.
 * ResolveInterrupted belongs at the start of a resumed run: it turns abandoned "enviando" rows
 * into "incerto", which MarkSending then refuses unless asked to retry them.
 */
#include "store/journal.hpp"

#include <array>
#include <optional>

#include "gateway/answers.hpp"
#include "store/desk.hpp"
#include "store/names.hpp"
#include "store/sql.hpp"

namespace store::sqlite {
namespace {

using detail::BindBlob;
using detail::BindText;
using detail::BindTextOrNull;
using detail::Bytes;
using detail::FromMs;
using detail::ToMs;

// From this schema on, a claimed row names the run holding it.
constexpr int kLeasedRowsVersion = 8;

// Indexed by the enumerator's value, so the order must match SendState: Incerto is 4 and
// kStateNames[4] is "incerto". These texts are also what the state column holds, and several SQL
// statements below spell them out, so a changed name has to change there and in stored rows too.
constexpr std::array<std::string_view, 6> kStateNames = {"enviando", "enviado", "recusado",
                                                         "falhou",   "incerto", "aguardando"};

// ReadBatch reads these columns by position, so the two must change together. It stops before any
// WHERE, which lets callers append their own condition or ordering.
constexpr std::string_view kBatchColumns =
    "SELECT id, created_ms, batch_key, file_name, sched_date, sched_time, total_rows, total_parts FROM batches";

// Expects a statement already standing on a row of a kBatchColumns query; it does not step by
// itself.
Batch ReadBatch(SQLite::Statement& s) {
    Batch b;
    b.id = s.getColumn(0).getInt64();
    b.created = FromMs(s.getColumn(1).getInt64());
    b.key = Bytes(s.getColumn(2));
    b.fileName = Bytes(s.getColumn(3));
    b.date = Bytes(s.getColumn(4));
    b.time = Bytes(s.getColumn(5));
    b.rows = s.getColumn(6).getInt64();
    b.parts = s.getColumn(7).getInt64();
    return b;
}

// Tied by position to ReadRow, including the nullable columns it tests at 7 (failure_kind) and 10
// (history_id). Adding a column anywhere but at the end shifts those indexes.
constexpr std::string_view kRowColumns =
    "SELECT row_number, number, message, parts, state, reply, order_number, failure_kind, failure_message, "
    "updated_ms, history_id, sched_date, sched_time FROM batch_rows";

// Turns the current row of a kRowColumns query into a BatchRow. `file` serves just to name the
// database in the error.
BatchRow ReadRow(const std::filesystem::path& file, SQLite::Statement& s) {
    BatchRow r;
    r.row = s.getColumn(0).getInt64();
    r.number = Bytes(s.getColumn(1));
    r.message = Bytes(s.getColumn(2));
    r.parts = static_cast<std::size_t>(s.getColumn(3).getInt64());
    // An unknown state stops the read instead of falling back to a default, because the state
    // decides whether a row may be sent again.
    const auto state = SendStateNamed(Bytes(s.getColumn(4)));
    if (!state) {
        throw detail::MakeError(Error::Kind::Corrupt, file,
                                "a batch row has the unknown state " + Bytes(s.getColumn(4)));
    }
    r.state = *state;
    r.reply = Bytes(s.getColumn(5));
    r.order = Bytes(s.getColumn(6));
    // NULL here means the action ended without a failure, or has not ended, so the optional stays
    // empty.
    if (!s.getColumn(7).isNull()) {
        r.failure = detail::FetchKindNamed(Bytes(s.getColumn(7)));
    }
    r.failureMessage = Bytes(s.getColumn(8));
    r.updated = FromMs(s.getColumn(9).getInt64());
    if (!s.getColumn(10).isNull()) {
        r.historyId = s.getColumn(10).getInt64();
    }
    r.date = Bytes(s.getColumn(11));
    r.time = Bytes(s.getColumn(12));
    return r;
}

std::int64_t NowMs() { return ToMs(std::chrono::system_clock::now()); }

}  // namespace

}  // namespace store::sqlite

namespace store {

// Throws std::out_of_range for a value beyond the table, such as 6, rather than reading past it.
std::string_view to_string(SendState state) { return sqlite::kStateNames.at(static_cast<std::size_t>(state)); }

// Exact, case-sensitive match; the index found is the enumerator's value. What an empty result
// means is up to the caller: ReadRow and StateOf throw on it, while Counts treats it as Incerto.
std::optional<SendState> SendStateNamed(std::string_view name) {
    for (std::size_t i = 0; i < sqlite::kStateNames.size(); ++i) {
        if (sqlite::kStateNames[i] == name) {
            return static_cast<SendState>(i);
        }
    }
    return std::nullopt;
}

// The failure is looked at before the reply, so a record carrying both is judged by its failure. A
// failure that may have reached the gateway gives Incerto, which keeps the row from being sent
// again without an explicit retry.
SendState StateAfter(const gateway::ActionRecord& record) {
    if (record.failure) {
        return gateway::MayHaveReachedGateway(*record.failure) ? SendState::Incerto : SendState::Falhou;
    }
    if (record.reply) {
        return gateway::IsSuccess(*record.reply) ? SendState::Enviado : SendState::Recusado;
    }
    return SendState::Incerto;  // never finished: as unknown as a cut-off request
}

}  // namespace store

namespace store::sqlite {

// Both settings belong to the connection and are not kept in the database file, so they are
// applied for each journal made. SQLite refuses to change `synchronous` inside a transaction, so
// the journal has to be made outside one.
Journal::Journal(Database& db, Durability durability) : db_(db) {
    detail::Guarded(db_, [&] {
        db_.Sql().exec(durability == Durability::PowerLoss ? "PRAGMA synchronous = FULL"
                                                           : "PRAGMA synchronous = NORMAL");
        // A batch commits a few rows at a time, each commit a few pages; a
        // checkpoint every 1000 pages (SQLite's default) copied them back and
        // flushed the disk every hundred or so commits. Every 10,000 it
        // costs a tenth as often, with a write-ahead log of up to 40 MB.
        db_.Sql().exec("PRAGMA wal_autocheckpoint = 10000");
    });
}

// The journal's run ends with it: rows it left "enviando" are then a dead
// run's at once.
Journal::~Journal() {
    // No run was begun, either because nothing was claimed or because the schema has no leases, so
    // there is nothing to end.
    if (!run_) {
        return;
    }
    // An exception leaving a destructor would terminate the program, so a failed write is
    // swallowed here.
    try {
        detail::Write(db_, [&] {
            // The test on ended_ms keeps the earlier end time when another run has already ended
            // this one.
            SQLite::Statement s(db_.Sql(), "UPDATE runs SET ended_ms = ?1 WHERE id = ?2 AND ended_ms IS NULL");
            s.bind(1, NowMs());
            s.bind(2, *run_);
            s.exec();
        });
    } catch (...) {
        // Left to its lease, which runs out.
    }
}

// Gives the id of this journal's run with its lease extended from `now`, beginning the run when
// there is none. It opens no transaction itself: it relies on the caller's, so that the lease and
// the claim it covers are committed or rolled back together.
std::int64_t Journal::Run(std::int64_t now) {
    const std::int64_t until = now + std::chrono::milliseconds(kDefaultLease).count();
    if (run_) {
        // Begun in a transaction that was rolled back: there is none yet.
        SQLite::Statement& known = db_.Prepared("SELECT 1 FROM runs WHERE id = ?1");
        detail::Reuse reuse(known);
        known.bind(1, *run_);
        if (!known.executeStep()) {
            // Forgetting the id sends control to the insert below. Without this, the renewal would
            // change no row and a rolled-back run would be reported as a lost lease.
            run_.reset();
        }
    }
    if (!run_) {
        SQLite::Statement s(
            db_.Sql(), "INSERT INTO runs (host, pid, os_user, started_ms, lease_until_ms) VALUES (?1, ?2, ?3, ?4, ?5)");
        BindText(s, 1, HostName());
        s.bind(2, ProcessId());
        BindText(s, 3, OsUserName());
        s.bind(4, now);
        s.bind(5, until);
        s.exec();
        // Must follow the insert directly, since another insert on this connection would change
        // the value.
        run_ = db_.Sql().getLastInsertRowid();
        return *run_;
    }
    SQLite::Statement& renew = db_.Prepared("UPDATE runs SET lease_until_ms = ?1 WHERE id = ?2 AND ended_ms IS NULL");
    detail::Reuse reuse(renew);
    renew.bind(1, until);
    renew.bind(2, *run_);
    // The run's row was just seen to exist, so no change means its ended_ms is set. The condition
    // ignores lease_until_ms: a lease that has run out but was not ended is simply renewed.
    if (renew.exec() != 1) {
        throw LeaseLost(db_.Path(), "The lease of run " + std::to_string(*run_) + " on the torpedo database " +
                                        db_.Path().string() +
                                        " was ended by another run, which took its rows in flight (the run was "
                                        "stopped or cut off from it for too long): it stops without sending what "
                                        "it had claimed.");
    }
    return *run_;
}

// The insert and the look-up share one write, so both outcomes return the batch as stored. When
// the key is already there, the stored file name, schedule and totals win and those in `wanted`
// are ignored.
Journal::Opened Journal::FindOrCreate(const NewBatch& wanted) {
    return detail::Write(db_, [&] {
        SQLite::Statement s(db_.Sql(),
                            "INSERT INTO batches (created_ms, batch_key, file_name, sched_date, sched_time, "
                            "total_rows, total_parts) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
                            "ON CONFLICT (batch_key) DO NOTHING");
        s.bind(1, NowMs());
        BindText(s, 2, wanted.key);
        BindText(s, 3, wanted.fileName);
        BindTextOrNull(s, 4, wanted.date);
        BindTextOrNull(s, 5, wanted.time);
        s.bind(6, wanted.rows);
        s.bind(7, wanted.parts);
        // The count of changed rows tells the cases apart: 1 when the batch was inserted, 0 when
        // the conflict clause skipped it.
        const bool created = s.exec() == 1;
        SQLite::Statement q(db_.Sql(), std::string(kBatchColumns) + " WHERE batch_key = ?1");
        BindText(q, 1, wanted.key);
        q.executeStep();
        return Opened{ReadBatch(q), created};
    });
}

std::optional<Batch> Journal::Find(std::string_view key) {
    return detail::Guarded(db_, [&]() -> std::optional<Batch> {
        SQLite::Statement q(db_.Sql(), std::string(kBatchColumns) + " WHERE batch_key = ?1");
        BindText(q, 1, key);
        return q.executeStep() ? std::optional(ReadBatch(q)) : std::nullopt;
    });
}

std::optional<Batch> Journal::Get(std::int64_t batchId) {
    return detail::Guarded(db_, [&]() -> std::optional<Batch> {
        SQLite::Statement q(db_.Sql(), std::string(kBatchColumns) + " WHERE id = ?1");
        q.bind(1, batchId);
        return q.executeStep() ? std::optional(ReadBatch(q)) : std::nullopt;
    });
}

std::vector<Batch> Journal::Batches() {
    return detail::Guarded(db_, [&] {
        SQLite::Statement q(db_.Sql(), std::string(kBatchColumns) + " ORDER BY id DESC");
        std::vector<Batch> batches;
        while (q.executeStep()) {
            batches.push_back(ReadBatch(q));
        }
        return batches;
    });
}

std::vector<BatchRow> Journal::Rows(std::int64_t batchId) {
    return detail::Guarded(db_, [&] {
        SQLite::Statement q(db_.Sql(), std::string(kRowColumns) + " WHERE batch_id = ?1 ORDER BY row_number");
        q.bind(1, batchId);
        std::vector<BatchRow> rows;
        while (q.executeStep()) {
            rows.push_back(ReadRow(db_.Path(), q));
        }
        return rows;
    });
}

// Filters in SQL by the stored name of the state, so rows in other states are neither read nor
// checked for an unknown state.
std::vector<BatchRow> Journal::Rows(std::int64_t batchId, SendState state) {
    return detail::Guarded(db_, [&] {
        SQLite::Statement q(db_.Sql(),
                            std::string(kRowColumns) + " WHERE batch_id = ?1 AND state = ?2 ORDER BY row_number");
        q.bind(1, batchId);
        BindText(q, 2, to_string(state));
        std::vector<BatchRow> rows;
        while (q.executeStep()) {
            rows.push_back(ReadRow(db_.Path(), q));
        }
        return rows;
    });
}

std::optional<BatchRow> Journal::Row(std::int64_t batchId, std::int64_t row) {
    return detail::Guarded(db_, [&]() -> std::optional<BatchRow> {
        SQLite::Statement& q = db_.Prepared(std::string(kRowColumns) + " WHERE batch_id = ?1 AND row_number = ?2");
        detail::Reuse reuse(q);
        q.bind(1, batchId);
        q.bind(2, row);
        return q.executeStep() ? std::optional(ReadRow(db_.Path(), q)) : std::nullopt;
    });
}

// Reads one column, sparing the message and reply that Row would load. An empty result means the
// row was never recorded; an unknown state throws, as in ReadRow.
std::optional<SendState> Journal::StateOf(std::int64_t batchId, std::int64_t row) {
    return detail::Guarded(db_, [&]() -> std::optional<SendState> {
        SQLite::Statement& q = db_.Prepared("SELECT state FROM batch_rows WHERE batch_id = ?1 AND row_number = ?2");
        detail::Reuse reuse(q);
        q.bind(1, batchId);
        q.bind(2, row);
        if (!q.executeStep()) {
            return std::nullopt;
        }
        const auto state = SendStateNamed(Bytes(q.getColumn(0)));
        if (!state) {
            throw detail::MakeError(Error::Kind::Corrupt, db_.Path(),
                                    "a batch row has the unknown state " + Bytes(q.getColumn(0)));
        }
        return state;
    });
}

// States without rows produce no group and keep their initial 0.
BatchCounts Journal::Counts(std::int64_t batchId) {
    return detail::Guarded(db_, [&] {
        SQLite::Statement q(db_.Sql(), "SELECT state, count(*) FROM batch_rows WHERE batch_id = ?1 GROUP BY state");
        q.bind(1, batchId);
        BatchCounts c;
        while (q.executeStep()) {
            const std::int64_t n = q.getColumn(1).getInt64();
            // Unlike the row readers, an unknown state is counted as uncertain instead of
            // throwing. Two groups can then land on the same counter, hence the additions: 3 rows
            // "incerto" and 2 with an unknown text give incerto = 5.
            switch (SendStateNamed(Bytes(q.getColumn(0))).value_or(SendState::Incerto)) {
                case SendState::Enviando:
                    c.enviando += n;
                    break;
                case SendState::Enviado:
                    c.enviado += n;
                    break;
                case SendState::Recusado:
                    c.recusado += n;
                    break;
                case SendState::Falhou:
                    c.falhou += n;
                    break;
                case SendState::Incerto:
                    c.incerto += n;
                    break;
                case SendState::Aguardando:
                    c.aguardando += n;
                    break;
            }
        }
        return c;
    });
}

// A sent row counts as scheduled when either the batch or the row itself has a date; the join is
// there to see the batch's.
std::vector<std::string> Journal::ScheduledOrders(std::int64_t batchId) {
    return detail::Guarded(db_, [&] {
        SQLite::Statement q(
            db_.Sql(),
            "SELECT r.order_number FROM batch_rows r JOIN batches b ON b.id = r.batch_id "
            "WHERE r.batch_id = ?1 AND r.state = 'enviado' AND (b.sched_date IS NOT NULL OR r.sched_date IS NOT NULL) "
            "AND r.order_number IS NOT NULL ORDER BY r.row_number");
        q.bind(1, batchId);
        std::vector<std::string> orders;
        while (q.executeStep()) {
            orders.push_back(Bytes(q.getColumn(0)));
        }
        return orders;
    });
}

bool Journal::MarkSending(std::int64_t batchId, std::int64_t row, std::string_view number, std::string_view message,
                          std::size_t parts, bool retryUncertain, bool retryRefused, std::string_view date,
                          std::string_view time) {
    // One statement decides and claims, so two runs of one batch cannot
    // both claim a row. Kept prepared: a batch claims a row per request.
    return detail::Write(db_, [&] {
        const std::int64_t now = NowMs();
        // Below this version there is no holder to record, so the statement without run_id is used
        // and no lease is taken.
        const bool leased = db_.MigratedVersion() >= kLeasedRowsVersion;
        // Within a group, the run was already renewed by MarkSendingGroup and is reused here.
        // Otherwise Run checks the lease in this same write, and a LeaseLost leaves before the row
        // is claimed. The 0 is never bound.
        const std::int64_t run = !leased ? 0 : groupRun_ ? *groupRun_ : Run(now);
        // A new row is inserted; an existing one is overwritten only if the WHERE accepts its
        // state. Taking it over clears the reply, order, failure and history id of the earlier
        // attempt, so they cannot be read as results of the new one. "enviando" and "enviado" are
        // in neither condition, so such rows are never claimed again. The two texts differ in
        // run_id alone and share parameters 1 to 10.
        SQLite::Statement& s = db_.Prepared(leased ? R"sql(
INSERT INTO batch_rows (batch_id, row_number, number, message, parts, state, updated_ms, sched_date, sched_time, run_id)
VALUES (?1, ?2, ?3, ?4, ?5, 'enviando', ?6, ?9, ?10, ?11)
ON CONFLICT (batch_id, row_number) DO UPDATE SET number = excluded.number, message = excluded.message,
    parts = excluded.parts, sched_date = excluded.sched_date, sched_time = excluded.sched_time, state = 'enviando', reply = NULL, order_number = NULL, failure_kind = NULL,
    failure_message = NULL, updated_ms = excluded.updated_ms, history_id = NULL, run_id = excluded.run_id
WHERE batch_rows.state = 'falhou' OR batch_rows.state = 'aguardando' OR (?8 AND batch_rows.state = 'recusado') OR
    (?7 AND batch_rows.state = 'incerto'))sql"
                                                   : R"sql(
INSERT INTO batch_rows (batch_id, row_number, number, message, parts, state, updated_ms, sched_date, sched_time)
VALUES (?1, ?2, ?3, ?4, ?5, 'enviando', ?6, ?9, ?10)
ON CONFLICT (batch_id, row_number) DO UPDATE SET number = excluded.number, message = excluded.message,
    parts = excluded.parts, sched_date = excluded.sched_date, sched_time = excluded.sched_time, state = 'enviando', reply = NULL, order_number = NULL, failure_kind = NULL,
    failure_message = NULL, updated_ms = excluded.updated_ms, history_id = NULL
WHERE batch_rows.state = 'falhou' OR batch_rows.state = 'aguardando' OR (?8 AND batch_rows.state = 'recusado') OR
    (?7 AND batch_rows.state = 'incerto'))sql");
        detail::Reuse reuse(s);
        s.bind(1, batchId);
        s.bind(2, row);
        BindText(s, 3, number);
        // Bound as a blob because the bytes are Windows-1252, which SQLite would otherwise take
        // for UTF-8 text.
        BindBlob(s, 4, message);
        s.bind(5, static_cast<std::int64_t>(parts));
        s.bind(6, now);
        s.bind(7, retryUncertain ? 1 : 0);
        s.bind(8, retryRefused ? 1 : 0);
        BindTextOrNull(s, 9, date);
        BindTextOrNull(s, 10, time);
        // Parameter 11 exists only in the leased statement; binding it on the other would be an
        // error.
        if (leased) {
            s.bind(11, run);
        }
        // A rejected conflict changes 0 rows. For example, a row "incerto" with retryUncertain
        // false fails the WHERE, keeps its data and gives false.
        return s.exec() == 1;
    });
}

// Extends the lease without checking whether it was still held, unlike Run. The request has
// already gone out by then, so its outcome is recorded even if another run has ended this one.
// Does nothing before the first leased claim, and runs inside the caller's write.
void Journal::Renew(std::int64_t now) {
    if (!run_) {
        return;
    }
    SQLite::Statement& renew = db_.Prepared("UPDATE runs SET lease_until_ms = ?1 WHERE id = ?2 AND ended_ms IS NULL");
    detail::Reuse reuse(renew);
    renew.bind(1, now + std::chrono::milliseconds(kDefaultLease).count());
    renew.bind(2, *run_);
    renew.exec();
}

// The row is found by batch and number, whatever its state. An outcome that arrives after another
// run turned the row into "incerto" therefore replaces that with the real result.
SendState Journal::MarkOutcome(std::int64_t batchId, std::int64_t row, const gateway::ActionRecord& record) {
    const SendState state = StateAfter(record);
    detail::Write(db_, [&] {
        Renew(NowMs());
        SQLite::Statement& s = db_.Prepared(
            "UPDATE batch_rows SET state = ?1, reply = ?2, order_number = ?3, failure_kind = ?4, "
            "failure_message = ?5, updated_ms = ?6, history_id = ?7 WHERE batch_id = ?8 AND row_number = ?9");
        detail::Reuse reuse(s);
        BindText(s, 1, to_string(state));
        if (record.reply) {
            BindBlob(s, 2, *record.reply);
        } else {
            // Binding an index without a value stores NULL; the same form is used below for the
            // other absent fields.
            s.bind(2);
        }
        // The order number is kept only for a sent row, so the look-ups of scheduled orders find
        // none on a refused or uncertain one.
        if (state == SendState::Enviado && record.order) {
            BindBlob(s, 3, *record.order);
        } else {
            s.bind(3);
        }
        if (record.failure) {
            BindText(s, 4, gateway::to_string(*record.failure));
            BindBlob(s, 5, record.failureMessage);
        } else {
            s.bind(4);
            s.bind(5);
        }
        s.bind(6, NowMs());
        // An id of 0 means the action has no history row; it is stored as NULL, which ReadRow
        // gives back as an empty historyId.
        if (record.id != 0) {
            s.bind(7, record.id);
        } else {
            s.bind(7);
        }
        s.bind(8, batchId);
        s.bind(9, row);
        // Since the WHERE does not look at the state, zero changes means the batch has no row with
        // this number.
        if (s.exec() != 1) {
            throw detail::MakeError(
                Error::Kind::Other, db_.Path(),
                "row " + std::to_string(row) + " of batch " + std::to_string(batchId) + " was never marked enviando");
        }
    });
    return state;
}

// An upsert like MarkSending's, but it needs no run or lease because no request follows. Its WHERE
// leaves out "enviando", "enviado", "recusado" and "incerto", so a row in flight, answered or
// uncertain cannot be put back to waiting.
bool Journal::MarkWaiting(std::int64_t batchId, std::int64_t row, std::string_view number, std::string_view message,
                          std::size_t parts, std::string_view date, std::string_view time) {
    return detail::Write(db_, [&] {
        SQLite::Statement& s = db_.Prepared(R"sql(
INSERT INTO batch_rows (batch_id, row_number, number, message, parts, state, updated_ms, sched_date, sched_time)
VALUES (?1, ?2, ?3, ?4, ?5, 'aguardando', ?6, ?7, ?8)
ON CONFLICT (batch_id, row_number) DO UPDATE SET number = excluded.number, message = excluded.message,
    parts = excluded.parts, sched_date = excluded.sched_date, sched_time = excluded.sched_time, state = 'aguardando',
    reply = NULL, order_number = NULL, failure_kind = NULL, failure_message = NULL, updated_ms = excluded.updated_ms,
    history_id = NULL
WHERE batch_rows.state = 'aguardando' OR batch_rows.state = 'falhou')sql");
        detail::Reuse reuse(s);
        s.bind(1, batchId);
        s.bind(2, row);
        BindText(s, 3, number);
        BindBlob(s, 4, message);
        s.bind(5, static_cast<std::int64_t>(parts));
        s.bind(6, NowMs());
        BindTextOrNull(s, 7, date);
        BindTextOrNull(s, 8, time);
        return s.exec() == 1;
    });
}

// DISTINCT gives a batch's id once, however many of its rows are waiting.
std::vector<std::int64_t> Journal::WaitingBatches() {
    return detail::Guarded(db_, [&] {
        SQLite::Statement q(db_.Sql(), "SELECT DISTINCT batch_id FROM batch_rows WHERE state = ?1 ORDER BY batch_id");
        BindText(q, 1, to_string(SendState::Aguardando));
        std::vector<std::int64_t> ids;
        while (q.executeStep()) {
            ids.push_back(q.getColumn(0).getInt64());
        }
        return ids;
    });
}

// The state test spares rows of the same number that are in flight or already finished. The number
// is compared as exact text, so it must be written just as it was stored.
std::int64_t Journal::DropWaiting(std::string_view number) {
    return detail::Write(db_, [&] {
        SQLite::Statement s(db_.Sql(), "DELETE FROM batch_rows WHERE state = ?1 AND number = ?2");
        BindText(s, 1, to_string(SendState::Aguardando));
        BindText(s, 2, number);
        return static_cast<std::int64_t>(s.exec());
    });
}

// Each coalesce prefers the row's own moment to the batch's: a row set for 09:00 in a batch set
// for 14:00 is reported at 09:00. Date and time are chosen separately.
std::vector<store::Journal::ScheduledOrder> Journal::ScheduledOrdersOf(std::string_view number) {
    return detail::Guarded(db_, [&] {
        SQLite::Statement q(
            db_.Sql(),
            "SELECT r.batch_id, r.order_number, coalesce(r.sched_date, b.sched_date), "
            "coalesce(r.sched_time, b.sched_time) FROM batch_rows r JOIN batches b ON b.id = r.batch_id "
            "WHERE r.number = ?1 AND r.state = ?2 AND r.order_number IS NOT NULL AND "
            "(r.sched_date IS NOT NULL OR b.sched_date IS NOT NULL) ORDER BY r.batch_id, r.row_number");
        BindText(q, 1, number);
        BindText(q, 2, to_string(SendState::Enviado));
        std::vector<store::Journal::ScheduledOrder> orders;
        while (q.executeStep()) {
            orders.push_back(
                {q.getColumn(0).getInt64(), Bytes(q.getColumn(1)), Bytes(q.getColumn(2)), Bytes(q.getColumn(3))});
        }
        return orders;
    });
}

std::vector<bool> Journal::MarkSendingGroup(std::int64_t batchId, std::span<const Claim> rows, bool retryUncertain,
                                            bool retryRefused) {
    std::vector<bool> claimed;
    claimed.reserve(rows.size());
    // Each MarkSending joins the group's transaction: one commit for all.
    std::optional<Transaction> own;
    // Inside a caller's transaction `own` stays empty, and the claims become durable only when the
    // caller commits. No request of the group may go out before that commit.
    if (!db_.InTransaction()) {
        own.emplace(db_);
    }
    // The lease checked and renewed once for the group, in its transaction.
    if (db_.MigratedVersion() >= kLeasedRowsVersion) {
        // Setting groupRun_ makes the MarkSending calls below skip Run. If Run throws, nothing has
        // been assigned and no row has been claimed.
        groupRun_ = detail::Guarded(db_, [&] { return Run(NowMs()); });
    }
    // Clears groupRun_ on every way out, exceptions included. A value left behind would let later
    // single claims skip the lease check.
    struct GroupEnd {
        std::optional<std::int64_t>& run;
        ~GroupEnd() { run.reset(); }
    } end{groupRun_};
    // A refused row does not stop the group; its place in the result is false, so claimed[i]
    // answers for rows[i]. A repeated row is refused the second time because the first claim is
    // visible in the same transaction: new rows 4, 5, 4 give true, true, false.
    for (const Claim& c : rows) {
        claimed.push_back(
            MarkSending(batchId, c.row, c.number, c.message, c.parts, retryUncertain, retryRefused, c.date, c.time));
    }
    // An exception above leaves before this point, so a partly claimed group is not committed
    // here.
    if (own) {
        own->Commit();
    }
    return claimed;
}

// Takes the state from the Ending instead of calling StateAfter, and otherwise fills the columns
// as MarkOutcome does. The lease is renewed once and one time stamp serves the whole group.
void Journal::MarkOutcomeGroup(std::int64_t batchId, std::span<const Ending> rows) {
    std::optional<Transaction> own;
    if (!db_.InTransaction()) {
        own.emplace(db_);
    }
    detail::Guarded(db_, [&] {
        const std::int64_t now = NowMs();
        Renew(now);
        SQLite::Statement& s = db_.Prepared(
            "UPDATE batch_rows SET state = ?1, reply = ?2, order_number = ?3, failure_kind = ?4, "
            "failure_message = ?5, updated_ms = ?6, history_id = ?7 WHERE batch_id = ?8 AND row_number = ?9");
        for (const Ending& e : rows) {
            // Dereferenced without a test: the caller must set `record`, although it defaults to
            // null, and keep it alive through the call.
            const gateway::ActionRecord& record = *e.record;
            detail::Reuse reuse(s);
            BindText(s, 1, to_string(e.state));
            if (record.reply) {
                BindBlob(s, 2, *record.reply);
            } else {
                s.bind(2);
            }
            if (e.state == SendState::Enviado && record.order) {
                BindBlob(s, 3, *record.order);
            } else {
                s.bind(3);
            }
            if (record.failure) {
                BindText(s, 4, gateway::to_string(*record.failure));
                BindBlob(s, 5, record.failureMessage);
            } else {
                s.bind(4);
                s.bind(5);
            }
            s.bind(6, now);
            if (record.id != 0) {
                s.bind(7, record.id);
            } else {
                s.bind(7);
            }
            s.bind(8, batchId);
            s.bind(9, e.row);
            // One missing row throws before the commit below, so it costs the whole group its
            // outcomes when the transaction is our own.
            if (s.exec() != 1) {
                throw detail::MakeError(Error::Kind::Other, db_.Path(),
                                        "row " + std::to_string(e.row) + " of batch " + std::to_string(batchId) +
                                            " was never marked enviando");
            }
        }
    });
    if (own) {
        own->Commit();
    }
}

// Works in three steps within one write: find the dead runs holding rows of this batch, end them,
// then release the rows no live run holds. The single write keeps a run from renewing its lease
// between the check and the release.
std::int64_t Journal::ResolveInterrupted(std::int64_t batchId) {
    return detail::Write(db_, [&] {
        const std::int64_t now = NowMs();
        // 0 stands for no run yet, which is the usual case for a journal that has just been opened
        // and has claimed nothing.
        const std::int64_t own = run_.value_or(0);
        // Without leases the holder of a row is unknown, so every "enviando" row of the batch is
        // taken as cut off. This could include rows of a run still working on it.
        if (db_.MigratedVersion() < kLeasedRowsVersion) {
            SQLite::Statement s(db_.Sql(),
                                "UPDATE batch_rows SET state = 'incerto', updated_ms = ?2 "
                                "WHERE batch_id = ?1 AND state = 'enviando'");
            s.bind(1, batchId);
            s.bind(2, now);
            return static_cast<std::int64_t>(s.exec());
        }
        // The runs holding rows of the batch in flight that are dead: their
        // lease ran out, or their process on this host is gone (whatever
        // the lease says). They end here, so one that comes back stops at
        // its next claim; a run holding none of the rows is left alone,
        // even past its lease (a run waiting for its sending window).
        std::vector<std::int64_t> dead;
        {
            // Ids are collected first and the inner block closes the query before `runs` is
            // updated. Our own run is left out: its rows are released below without ending it.
            SQLite::Statement q(db_.Sql(), R"sql(
SELECT DISTINCT r.id, r.host, r.pid, r.lease_until_ms FROM batch_rows b JOIN runs r ON r.id = b.run_id
WHERE b.batch_id = ?1 AND b.state = 'enviando' AND r.ended_ms IS NULL AND r.id <> ?2)sql");
            q.bind(1, batchId);
            q.bind(2, own);
            while (q.executeStep()) {
                // Strictly less: with now = 50000, a lease until 49999 has run out, while one
                // until 50000 still holds unless its process is gone.
                if (q.getColumn(3).getInt64() < now ||
                    ProcessGoneHere(Bytes(q.getColumn(1)), q.getColumn(2).getInt64())) {
                    dead.push_back(q.getColumn(0).getInt64());
                }
            }
        }
        // Must come before the row update, whose NOT EXISTS recognises a dead run by its ended_ms.
        for (const std::int64_t id : dead) {
            SQLite::Statement end(db_.Sql(), "UPDATE runs SET ended_ms = ?1 WHERE id = ?2");
            end.bind(1, now);
            end.bind(2, id);
            end.exec();
        }
        // Takes rows without a holder, our own, and those whose run is ended or missing. With own
        // = 3, run 5 live and run 6 just ended, rows held by 3 and 6 become "incerto" and those of
        // 5 stay "enviando". The run_id is left as it was; the next claim overwrites it.
        SQLite::Statement s(db_.Sql(), R"sql(
UPDATE batch_rows SET state = 'incerto', updated_ms = ?2
WHERE batch_id = ?1 AND state = 'enviando' AND (run_id IS NULL OR run_id = ?3 OR NOT EXISTS (
    SELECT 1 FROM runs r WHERE r.id = batch_rows.run_id AND r.ended_ms IS NULL)))sql");
        s.bind(1, batchId);
        s.bind(2, now);
        s.bind(3, own);
        return static_cast<std::int64_t>(s.exec());
    });
}

}  // namespace store::sqlite
