/*
 * Stores batches and their rows on the PostgreSQL server and moves each row through its send
 * states, so that desks sharing a batch can split it between them. A send begins with a claim,
 * which begins or renews this journal's run and writes the row as enviando under that run; the
 * outcome then replaces the state and adds the reply, order or failure. The outcome calls update a
 * row that must already exist, so a claim has to come first. The only state kept between calls is
 * the run's id in run_, which the claims set, the outcomes use to renew the lease and the
 * destructor uses to end the run. Rows left in flight by a run that died are turned to incerto by
 * ResolveInterrupted, which also takes this journal's own.
 */
#include "store/pg/journal.hpp"

#include "store/desk.hpp"
#include "store/names.hpp"
#include "store/pg/sql.hpp"

namespace store::pg {
namespace {

using detail::Bytes;
using detail::FromMs;
using detail::Hex;
using detail::Text;

// ReadBatch reads these columns by position, so the order here and the indexes there change
// together. The text stops after the table name because callers append their own WHERE or ORDER
// BY.
constexpr std::string_view kBatchColumns =
    "SELECT id, created_ms, batch_key, file_name, sched_date, sched_time, total_rows, total_parts FROM batches";

// Expects a row selected with kBatchColumns. The ids, times and totals are read with as<>, which
// throws on NULL, so those columns must hold a value.
Batch ReadBatch(const pqxx::row& r) {
    Batch b;
    b.id = r[0].as<std::int64_t>();
    b.created = FromMs(r[1].as<std::int64_t>());
    b.key = Text(r[2]);
    b.fileName = Text(r[3]);
    b.date = Text(r[4]);
    b.time = Text(r[5]);
    b.rows = r[6].as<std::int64_t>();
    b.parts = r[7].as<std::int64_t>();
    return b;
}

// The positions are the indexes used in ReadRow: state is 4, history_id is 10. A new column
// belongs at the end, or the indexes after it shift.
constexpr std::string_view kRowColumns =
    "SELECT row_number, number, message, parts, state, reply, order_number, failure_kind, failure_message, "
    "updated_ms, history_id, sched_date, sched_time FROM batch_rows";

// Throws Corrupt on a name it does not know instead of picking a state, since Claim1 decides from
// the result whether a row may be sent again.
SendState StateNamed(const Connection& connection, const std::string& name) {
    const std::optional<SendState> state = SendStateNamed(name);
    if (!state) {
        throw detail::MakeError(Error::Kind::Corrupt, connection, "a batch row has the unknown state " + name);
    }
    return *state;
}

BatchRow ReadRow(const Connection& connection, const pqxx::row& s) {
    BatchRow r;
    r.row = s[0].as<std::int64_t>();
    r.number = Text(s[1]);
    // Message, reply, order number and failure message are written through decode(..., 'hex') and
    // are read back with Bytes; the number, the dates and the names of states are plain text and
    // go through Text.
    r.message = Bytes(s[2]);
    r.parts = s[3].as<std::size_t>();
    r.state = StateNamed(connection, Text(s[4]));
    r.reply = Bytes(s[5]);
    r.order = Bytes(s[6]);
    // NULL here means the row has no recorded failure: a claim clears the column, and Outcome1
    // fills it only for a record that has one.
    if (!s[7].is_null()) {
        r.failure = store::detail::FetchKindNamed(Text(s[7]));
    }
    r.failureMessage = Bytes(s[8]);
    r.updated = FromMs(s[9].as<std::int64_t>());
    // NULL until an outcome arrives whose record has a history id; each new claim of the row
    // clears it again.
    if (!s[10].is_null()) {
        r.historyId = s[10].as<std::int64_t>();
    }
    r.date = Text(s[11]);
    r.time = Text(s[12]);
    return r;
}

// For look-ups by id or by batch_key, where the first row is the whole answer. No row becomes
// nullopt, not an error.
std::optional<Batch> OneBatch(const pqxx::result& r) {
    return r.empty() ? std::nullopt : std::optional(ReadBatch(r[0]));
}

// The text under which a state is stored and compared in SQL. SendStateNamed turns it back, so the
// two must agree on every name.
std::string State(SendState state) { return std::string(to_string(state)); }

}  // namespace

// Every commit waits for the server's log, whatever `durability` asks: the
// server is another process, often another machine, and a claim it loses
// in a crash (an asynchronous commit's last moments) would be sent again
// by the next run, its request already gone. A desk's own death is the
// file's ProgramKill; the server's is the power loss of a file.
Journal::Journal(Connection& connection, Durability /*durability*/) : connection_(connection) {
    // The last argument, false, gives the setting to the session instead of this transaction. With
    // true it would end with this block and the later claims would commit under the server's own
    // setting. Everything else that uses this connection gets it too.
    detail::Read(connection_, [&](pqxx::transaction_base& t) {
        t.exec_params("SELECT set_config('synchronous_commit', $1, false)", std::string("on"));
    });
}

// Inserts first and selects afterwards, so that two desks opening one key both end up with the
// same batch and only one of them sees created as true.
Journal::Opened Journal::FindOrCreate(const NewBatch& wanted) {
    return detail::Write(connection_, [&](pqxx::transaction_base& t) {
        // Another desk creating the same batch meanwhile: this insert waits
        // for its commit and then does nothing, and the select finds its row.
        const bool created = t.exec_params(
                                  "INSERT INTO batches (created_ms, batch_key, file_name, sched_date, sched_time, "
                                  "total_rows, total_parts) VALUES ($1, $2, $3, $4, $5, $6, $7) "
                                  "ON CONFLICT (batch_key) DO NOTHING",
                                  detail::NowMs(), wanted.key, wanted.fileName, detail::TextOrNull(wanted.date),
                                  detail::TextOrNull(wanted.time), wanted.rows, wanted.parts)
                                 .affected_rows() == 1;
        // Returns the stored batch, not the wanted one: if the key exists with 100 rows and the
        // caller asks with 120, the answer has 100 rows and created is false.
        const pqxx::row r = t.exec_params1(std::string(kBatchColumns) + " WHERE batch_key = $1", wanted.key);
        return Opened{ReadBatch(r), created};
    });
}

std::optional<Batch> Journal::Find(std::string_view key) {
    return detail::Read(connection_, [&](pqxx::transaction_base& t) {
        return OneBatch(t.exec_params(std::string(kBatchColumns) + " WHERE batch_key = $1", std::string(key)));
    });
}

std::optional<Batch> Journal::Get(std::int64_t batchId) {
    return detail::Read(connection_, [&](pqxx::transaction_base& t) {
        return OneBatch(t.exec_params(std::string(kBatchColumns) + " WHERE id = $1", batchId));
    });
}

std::vector<Batch> Journal::Batches() {
    return detail::Read(connection_, [&](pqxx::transaction_base& t) {
        std::vector<Batch> batches;
        for (const pqxx::row& r : t.exec(std::string(kBatchColumns) + " ORDER BY id DESC")) {
            batches.push_back(ReadBatch(r));
        }
        return batches;
    });
}

std::vector<BatchRow> Journal::Rows(std::int64_t batchId) {
    return detail::Read(connection_, [&](pqxx::transaction_base& t) {
        std::vector<BatchRow> rows;
        for (const pqxx::row& r :
             t.exec_params(std::string(kRowColumns) + " WHERE batch_id = $1 ORDER BY row_number", batchId)) {
            // One row with an unknown state makes ReadRow throw, so the caller gets the whole
            // batch or an error, never a list with a row left out.
            rows.push_back(ReadRow(connection_, r));
        }
        return rows;
    });
}

std::vector<BatchRow> Journal::Rows(std::int64_t batchId, SendState state) {
    return detail::Read(connection_, [&](pqxx::transaction_base& t) {
        std::vector<BatchRow> rows;
        for (const pqxx::row& r :
             t.exec_params(std::string(kRowColumns) + " WHERE batch_id = $1 AND state = $2 ORDER BY row_number",
                           batchId, State(state))) {
            rows.push_back(ReadRow(connection_, r));
        }
        return rows;
    });
}

std::optional<BatchRow> Journal::Row(std::int64_t batchId, std::int64_t row) {
    return detail::Read(connection_, [&](pqxx::transaction_base& t) -> std::optional<BatchRow> {
        const pqxx::result r =
            t.exec_params(std::string(kRowColumns) + " WHERE batch_id = $1 AND row_number = $2", batchId, row);
        return r.empty() ? std::nullopt : std::optional(ReadRow(connection_, r[0]));
    });
}

// Fetches the state alone, without the message and reply bytes that Row would bring. Nothing comes
// back for a row that was never claimed or set waiting.
std::optional<SendState> Journal::StateOf(std::int64_t batchId, std::int64_t row) {
    return detail::Read(connection_, [&](pqxx::transaction_base& t) -> std::optional<SendState> {
        const pqxx::result r =
            t.exec_params("SELECT state FROM batch_rows WHERE batch_id = $1 AND row_number = $2", batchId, row);
        return r.empty() ? std::nullopt : std::optional(StateNamed(connection_, Text(r[0][0])));
    });
}

BatchCounts Journal::Counts(std::int64_t batchId) {
    return detail::Read(connection_, [&](pqxx::transaction_base& t) {
        // The query gives one line for each state present, so a batch with 3 rows enviado and 2
        // falhou runs the loop twice and the other counters keep their initial value.
        BatchCounts c;
        for (const pqxx::row& r :
             t.exec_params("SELECT state, count(*) FROM batch_rows WHERE batch_id = $1 GROUP BY state", batchId)) {
            const auto n = r[1].as<std::int64_t>();
            // An unknown name is counted as incerto here, while ReadRow and StateOf throw on it,
            // so the counts still add up to the number of rows stored.
            switch (SendStateNamed(Text(r[0])).value_or(SendState::Incerto)) {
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

// A row counts as scheduled when either it or its batch has a date. Only rows in enviado with an
// order number are listed, in row order.
std::vector<std::string> Journal::ScheduledOrders(std::int64_t batchId) {
    return detail::Read(connection_, [&](pqxx::transaction_base& t) {
        std::vector<std::string> orders;
        for (const pqxx::row& r : t.exec_params(
                 "SELECT r.order_number FROM batch_rows r JOIN batches b ON b.id = r.batch_id "
                 "WHERE r.batch_id = $1 AND r.state = $2 AND (b.sched_date IS NOT NULL OR r.sched_date IS NOT NULL) "
                 "AND r.order_number IS NOT NULL ORDER BY r.row_number",
                 batchId, State(SendState::Enviado))) {
            orders.push_back(Bytes(r[0]));
        }
        return orders;
    });
}

// Inserts the row as aguardando, or overwrites one that is still aguardando or falhou, clearing
// what an earlier attempt left. In another state, such as enviado, the WHERE of the conflict
// clause fails, no row is affected and the answer is false. It begins no run and leaves run_id as
// it was: that column counts only while a row is enviando, and a claim sets it anew.
bool Journal::MarkWaiting(std::int64_t batchId, std::int64_t row, std::string_view number, std::string_view message,
                          std::size_t parts, std::string_view date, std::string_view time) {
    return detail::Write(connection_, [&](pqxx::transaction_base& t) {
        return t.exec_params(
                    "INSERT INTO batch_rows (batch_id, row_number, number, message, parts, state, updated_ms, "
                    "sched_date, sched_time) VALUES ($1, $2, $3, decode($4, 'hex'), $5, $6, $7, $8, $9) "
                    "ON CONFLICT (batch_id, row_number) DO UPDATE SET number = excluded.number, "
                    "message = excluded.message, parts = excluded.parts, sched_date = excluded.sched_date, "
                    "sched_time = excluded.sched_time, state = excluded.state, reply = NULL, order_number = NULL, "
                    "failure_kind = NULL, failure_message = NULL, updated_ms = excluded.updated_ms, history_id = NULL "
                    "WHERE batch_rows.state = $6 OR batch_rows.state = $10",
                    batchId, row, std::string(number), Hex(message), static_cast<std::int64_t>(parts),
                    State(SendState::Aguardando), detail::NowMs(), detail::TextOrNull(date), detail::TextOrNull(time),
                    State(SendState::Falhou))
                   .affected_rows() == 1;
    });
}

std::vector<std::int64_t> Journal::WaitingBatches() {
    return detail::Read(connection_, [&](pqxx::transaction_base& t) {
        std::vector<std::int64_t> ids;
        for (const pqxx::row& r :
             t.exec_params("SELECT DISTINCT batch_id FROM batch_rows WHERE state = $1 ORDER BY batch_id",
                           State(SendState::Aguardando))) {
            ids.push_back(r[0].as<std::int64_t>());
        }
        return ids;
    });
}

// Deletes across every batch, not one, and returns how many rows went. A row already claimed is
// enviando and stays, because its request may be on its way.
std::int64_t Journal::DropWaiting(std::string_view number) {
    return detail::Write(connection_, [&](pqxx::transaction_base& t) {
        return static_cast<std::int64_t>(t.exec_params("DELETE FROM batch_rows WHERE state = $1 AND number = $2",
                                                       State(SendState::Aguardando), std::string(number))
                                             .affected_rows());
    });
}

// The row's own date and time win over the batch's, each by itself: a row with a date but no time
// is listed with its date and the batch's time. The filter accepts a date from either side, so the
// date returned is never NULL.
std::vector<store::Journal::ScheduledOrder> Journal::ScheduledOrdersOf(std::string_view number) {
    return detail::Read(connection_, [&](pqxx::transaction_base& t) {
        std::vector<store::Journal::ScheduledOrder> orders;
        for (const pqxx::row& r :
             t.exec_params("SELECT r.batch_id, r.order_number, coalesce(r.sched_date, b.sched_date), "
                           "coalesce(r.sched_time, b.sched_time) FROM batch_rows r JOIN batches b ON b.id = r.batch_id "
                           "WHERE r.number = $1 AND r.state = $2 AND r.order_number IS NOT NULL AND "
                           "(r.sched_date IS NOT NULL OR b.sched_date IS NOT NULL) ORDER BY r.batch_id, r.row_number",
                           std::string(number), State(SendState::Enviado))) {
            orders.push_back({r[0].as<std::int64_t>(), Bytes(r[1]), Text(r[2]), Text(r[3])});
        }
        return orders;
    });
}

// Ending the run here lets other desks resolve its remaining rows at once instead of waiting for
// the lease. A journal that never claimed has no run and writes nothing. The test on ended_ms
// keeps the time another desk may have set already, and an exception must not leave a destructor,
// as it would terminate the program.
Journal::~Journal() {
    if (!run_) {
        return;
    }
    try {
        detail::Write(connection_, [&](pqxx::transaction_base& t) {
            t.exec_params("UPDATE runs SET ended_ms = $1 WHERE id = $2 AND ended_ms IS NULL", detail::NowMs(), *run_);
        });
    } catch (...) {
        // Left to its lease, which runs out.
    }
}

// Must be called in the transaction that claims the rows, before them: they store the id returned
// here, and both then commit or vanish together. The run is begun or renewed even when every claim
// that follows is refused.
std::int64_t Journal::Run(pqxx::transaction_base& t, std::int64_t now) {
    const std::int64_t until = now + std::chrono::milliseconds(kDefaultLease).count();
    // Begun in a transaction that was rolled back: there is none yet.
    if (run_ && t.exec_params("SELECT 1 FROM runs WHERE id = $1", *run_).empty()) {
        run_.reset();
    }
    // run_ is set before the commit and is not undone by a rollback, which is why the check above
    // is needed on the next call.
    if (!run_) {
        run_ = t.exec_params1(
                    "INSERT INTO runs (host, pid, os_user, started_ms, lease_until_ms) "
                    "VALUES ($1, $2, $3, $4, $5) RETURNING id",
                    HostName(), ProcessId(), OsUserName(), now, until)[0]
                   .as<std::int64_t>();
        return *run_;
    }
    // The run's row is known to exist here, so an update that affects nothing means ended_ms is
    // set. The lease time itself is not tested: a run past its lease that no desk has ended is
    // renewed and goes on.
    if (t.exec_params("UPDATE runs SET lease_until_ms = $1 WHERE id = $2 AND ended_ms IS NULL", until, *run_)
            .affected_rows() != 1) {
        throw LeaseLost(connection_.Url(), "The lease of run " + std::to_string(*run_) +
                                               " on the shared torpedo database " + connection_.Where() +
                                               " was ended by another desk, which took its rows in flight (the desk "
                                               "was stopped or cut off from it for too long): it stops without "
                                               "sending what it had claimed.");
    }
    return *run_;
}

// Unlike Run, this neither begins a run nor throws when the run was ended, so the outcome of a
// request already made is still recorded.
void Journal::Renew(pqxx::transaction_base& t, std::int64_t now) {
    if (run_) {
        t.exec_params("UPDATE runs SET lease_until_ms = $1 WHERE id = $2 AND ended_ms IS NULL",
                      now + std::chrono::milliseconds(kDefaultLease).count(), *run_);
    }
}

// Tries to take one row for the given run and returns true when it is now enviando under it. A
// refusal is a plain false, so a group carries on with its next row.
bool Journal::Claim1(pqxx::transaction_base& t, std::int64_t batchId, const Claim& c, bool retryUncertain,
                     bool retryRefused, std::int64_t run, std::int64_t now) {
    // A row already there is claimed under its lock, taken without
    // waiting: one another desk holds (claiming it, or recording how it
    // ended) is that desk's.
    const pqxx::result held = t.exec_params(
        "SELECT state FROM batch_rows WHERE batch_id = $1 AND row_number = $2 FOR UPDATE SKIP LOCKED", batchId, c.row);
    // An empty result has two meanings, a row that does not exist or one whose lock is held
    // elsewhere. The plain select, which takes no lock and does not wait, tells them apart.
    if (held.empty()) {
        // Another desk's lock is skipped at once, where the insert below
        // would wait for its end.
        if (!t.exec_params("SELECT 1 FROM batch_rows WHERE batch_id = $1 AND row_number = $2", batchId, c.row)
                 .empty()) {
            return false;
        }
        // A new row; one another desk inserts meanwhile makes this do nothing.
        return t.exec_params(
                    "INSERT INTO batch_rows (batch_id, row_number, number, message, parts, state, "
                    "updated_ms, sched_date, sched_time, run_id) VALUES ($1, $2, $3, decode($4, 'hex'), $5, "
                    "$6, $7, $8, $9, $10) ON CONFLICT (batch_id, row_number) DO NOTHING",
                    batchId, c.row, std::string(c.number), Hex(c.message), static_cast<std::int64_t>(c.parts),
                    State(SendState::Enviando), now, detail::TextOrNull(c.date), detail::TextOrNull(c.time), run)
                   .affected_rows() == 1;
    }
    // The state was read under the row's lock, so no other desk can change it between this
    // decision and the update below.
    const SendState state = StateNamed(connection_, Text(held[0][0]));
    // Falhou and aguardando can always be claimed, recusado and incerto only when the caller
    // allows it. Enviado and enviando are refused whatever the flags. With retryRefused true and
    // retryUncertain false, a recusado row is taken and an incerto one is not.
    const bool may = state == SendState::Falhou || state == SendState::Aguardando ||
                     (retryRefused && state == SendState::Recusado) || (retryUncertain && state == SendState::Incerto);
    if (!may) {
        return false;
    }
    // Clears the reply, order, failure and history link of the earlier attempt, so that a row in
    // flight never shows an old answer. run_id moves to the claiming run, whose lease protects the
    // row from now on.
    t.exec_params(
        "UPDATE batch_rows SET number = $3, message = decode($4, 'hex'), parts = $5, state = $6, reply = NULL, "
        "order_number = NULL, failure_kind = NULL, failure_message = NULL, updated_ms = $7, "
        "history_id = NULL, sched_date = $8, sched_time = $9, run_id = $10 WHERE batch_id = $1 AND row_number = $2",
        batchId, c.row, std::string(c.number), Hex(c.message), static_cast<std::int64_t>(c.parts),
        State(SendState::Enviando), now, detail::TextOrNull(c.date), detail::TextOrNull(c.time), run);
    return true;
}

// Run is evaluated before Claim1 is entered, so a lost lease throws before the row is touched. One
// value of now serves both the lease and the row.
bool Journal::MarkSending(std::int64_t batchId, std::int64_t row, std::string_view number, std::string_view message,
                          std::size_t parts, bool retryUncertain, bool retryRefused, std::string_view date,
                          std::string_view time) {
    const Claim c{row, number, message, parts, date, time};
    return detail::Write(connection_, [&](pqxx::transaction_base& t) {
        const std::int64_t now = detail::NowMs();
        return Claim1(t, batchId, c, retryUncertain, retryRefused, Run(t, now), now);
    });
}

// Claims all the rows in one transaction with a single lease renewal; the answer at index i
// belongs to rows[i]. A row named twice is refused the second time, since it is enviando by then:
// new rows 5, 6, 5 give true, true, false. The caller must send only the rows marked true.
std::vector<bool> Journal::MarkSendingGroup(std::int64_t batchId, std::span<const Claim> rows, bool retryUncertain,
                                            bool retryRefused) {
    return detail::Write(connection_, [&](pqxx::transaction_base& t) {
        const std::int64_t now = detail::NowMs();
        const std::int64_t run = Run(t, now);
        std::vector<bool> claimed;
        claimed.reserve(rows.size());
        for (const Claim& c : rows) {
            claimed.push_back(Claim1(t, batchId, c, retryUncertain, retryRefused, run, now));
        }
        return claimed;
    });
}

// Finds the row by batch and number alone, without looking at its state, so one that another desk
// has meanwhile turned to incerto still gets its real outcome.
void Journal::Outcome1(pqxx::transaction_base& t, std::int64_t batchId, std::int64_t row,
                       const gateway::ActionRecord& record, SendState state, std::int64_t now) {
    const std::optional<std::string> reply = detail::HexOrNull(record.reply);
    // An order number is kept only for enviado, so the look-ups of scheduled orders never meet one
    // from a send that did not succeed.
    const std::optional<std::string> order =
        detail::HexOrNull(state == SendState::Enviado ? record.order : std::nullopt);
    const std::optional<std::string> kind =
        record.failure ? std::optional(std::string(gateway::to_string(*record.failure))) : std::nullopt;
    const std::optional<std::string> failureMessage =
        record.failure ? std::optional(Hex(record.failureMessage)) : std::nullopt;
    // A record id of 0 means that it has no history entry, and is stored as NULL.
    const std::optional<std::int64_t> history = record.id != 0 ? std::optional(record.id) : std::nullopt;
    // decode of NULL is NULL, so a value that is missing empties its column instead of leaving the
    // old one there.
    const pqxx::result r = t.exec_params(
        "UPDATE batch_rows SET state = $1, reply = decode($2, 'hex'), order_number = decode($3, 'hex'), "
        "failure_kind = $4, failure_message = decode($5, 'hex'), updated_ms = $6, history_id = $7 WHERE batch_id = "
        "$8 AND row_number = $9",
        State(state), reply, order, kind, failureMessage, now, history, batchId, row);
    // No such row means nobody claimed it. Throwing keeps the outcome from being dropped silently.
    if (r.affected_rows() != 1) {
        throw detail::MakeError(
            Error::Kind::Other, connection_,
            "row " + std::to_string(row) + " of batch " + std::to_string(batchId) + " was never marked enviando");
    }
}

// The state is worked out from the record before the transaction starts, and is returned only once
// the write has gone through.
SendState Journal::MarkOutcome(std::int64_t batchId, std::int64_t row, const gateway::ActionRecord& record) {
    const SendState state = StateAfter(record);
    detail::Write(connection_, [&](pqxx::transaction_base& t) {
        const std::int64_t now = detail::NowMs();
        Renew(t, now);
        Outcome1(t, batchId, row, record, state, now);
    });
    return state;
}

// Here the caller supplies each state, and every record pointer must be non-null because it is
// dereferenced. The rows share one transaction, so a single row that was never claimed fails the
// whole group.
void Journal::MarkOutcomeGroup(std::int64_t batchId, std::span<const Ending> rows) {
    detail::Write(connection_, [&](pqxx::transaction_base& t) {
        const std::int64_t now = detail::NowMs();
        Renew(t, now);
        for (const Ending& e : rows) {
            Outcome1(t, batchId, e.row, *e.record, e.state, now);
        }
    });
}

// Works in two steps: end the dead runs that hold rows of this batch, then turn to incerto the
// rows no longer held by another open run. Rows in flight under this journal's own run are turned
// too, so call it before claiming, not while a request is out. Returns the number of rows changed.
std::int64_t Journal::ResolveInterrupted(std::int64_t batchId) {
    return detail::Write(connection_, [&](pqxx::transaction_base& t) {
        const std::int64_t now = detail::NowMs();
        const std::int64_t own = run_.value_or(0);
        // The runs holding rows of the batch in flight that are dead: their
        // lease ran out, or their process on this host is gone (whatever
        // the lease says). They end here, so one that comes back stops at
        // its next claim; a run holding none of the rows is left alone, even
        // past its lease (a desk waiting for its sending window). A lease
        // renewed meanwhile is seen by the update, which then ends nothing.
        for (const pqxx::row& r : t.exec_params(
                 "SELECT DISTINCT r.id, r.host, r.pid, r.lease_until_ms FROM batch_rows b JOIN runs r ON r.id = "
                 "b.run_id WHERE b.batch_id = $1 AND b.state = $2 AND r.ended_ms IS NULL AND r.id <> $3",
                 batchId, State(SendState::Enviando), own)) {
            // A missing process is proof enough whatever the lease says, so this update does not
            // test the lease as the one below does.
            if (ProcessGoneHere(Text(r[1]), r[2].as<std::int64_t>())) {
                t.exec_params("UPDATE runs SET ended_ms = $1 WHERE id = $2 AND ended_ms IS NULL", now,
                              r[0].as<std::int64_t>());
            } else if (r[3].as<std::int64_t>() < now) {
                // The bound is strict: with now at 5000, a lease until 5000 still holds and one
                // until 4999 ends the run.
                t.exec_params(
                    "UPDATE runs SET ended_ms = $1 WHERE id = $2 AND ended_ms IS NULL AND lease_until_ms < $1", now,
                    r[0].as<std::int64_t>());
            }
        }
        // Sees the runs ended just above, being in the same transaction. It takes rows with no
        // run, with this journal's run, or with a run that is ended or absent from the table. Rows
        // of a run still open are left for the desk sending them.
        return static_cast<std::int64_t>(
            t.exec_params("UPDATE batch_rows SET state = $3, updated_ms = $2 WHERE batch_id = $1 AND state = $4 "
                          "AND (run_id IS NULL OR run_id = $5 OR NOT EXISTS (SELECT 1 FROM runs r WHERE "
                          "r.id = batch_rows.run_id AND r.ended_ms IS NULL))",
                          batchId, now, State(SendState::Incerto), State(SendState::Enviando), own)
                .affected_rows());
    });
}

}  // namespace store::pg
