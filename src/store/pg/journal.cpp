#include "store/pg/journal.hpp"

#include "store/names.hpp"
#include "store/pg/sql.hpp"

namespace store::pg {
namespace {

using detail::Bytes;
using detail::FromMs;
using detail::Hex;
using detail::Text;

constexpr std::string_view kBatchColumns =
    "SELECT id, created_ms, batch_key, file_name, sched_date, sched_time, total_rows, total_parts FROM batches";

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

constexpr std::string_view kRowColumns =
    "SELECT row_number, number, message, parts, state, reply, order_number, failure_kind, failure_message, "
    "updated_ms, history_id FROM batch_rows";

RowState StateNamed(const Connection& connection, const std::string& name) {
    const std::optional<RowState> state = RowStateNamed(name);
    if (!state) {
        throw detail::MakeError(Error::Kind::Corrupt, connection, "a batch row has the unknown state " + name);
    }
    return *state;
}

BatchRow ReadRow(const Connection& connection, const pqxx::row& s) {
    BatchRow r;
    r.row = s[0].as<std::int64_t>();
    r.number = Text(s[1]);
    r.message = Bytes(s[2]);
    r.parts = s[3].as<std::size_t>();
    r.state = StateNamed(connection, Text(s[4]));
    r.reply = Bytes(s[5]);
    r.order = Bytes(s[6]);
    if (!s[7].is_null()) {
        r.failure = store::detail::FetchKindNamed(Text(s[7]));
    }
    r.failureMessage = Bytes(s[8]);
    r.updated = FromMs(s[9].as<std::int64_t>());
    if (!s[10].is_null()) {
        r.historyId = s[10].as<std::int64_t>();
    }
    return r;
}

std::optional<Batch> OneBatch(const pqxx::result& r) {
    return r.empty() ? std::nullopt : std::optional(ReadBatch(r[0]));
}

std::string State(RowState state) { return std::string(to_string(state)); }

}  // namespace

Journal::Journal(Connection& connection, Durability durability) : connection_(connection) {
    detail::Read(connection_, [&](pqxx::transaction_base& t) {
        t.exec_params("SELECT set_config('synchronous_commit', $1, false)",
                      std::string(durability == Durability::PowerLoss ? "on" : "off"));
    });
}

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
            rows.push_back(ReadRow(connection_, r));
        }
        return rows;
    });
}

std::vector<BatchRow> Journal::Rows(std::int64_t batchId, RowState state) {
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

std::optional<RowState> Journal::StateOf(std::int64_t batchId, std::int64_t row) {
    return detail::Read(connection_, [&](pqxx::transaction_base& t) -> std::optional<RowState> {
        const pqxx::result r =
            t.exec_params("SELECT state FROM batch_rows WHERE batch_id = $1 AND row_number = $2", batchId, row);
        return r.empty() ? std::nullopt : std::optional(StateNamed(connection_, Text(r[0][0])));
    });
}

BatchCounts Journal::Counts(std::int64_t batchId) {
    return detail::Read(connection_, [&](pqxx::transaction_base& t) {
        BatchCounts c;
        for (const pqxx::row& r :
             t.exec_params("SELECT state, count(*) FROM batch_rows WHERE batch_id = $1 GROUP BY state", batchId)) {
            const auto n = r[1].as<std::int64_t>();
            switch (RowStateNamed(Text(r[0])).value_or(RowState::Incerto)) {
                case RowState::Enviando:
                    c.enviando += n;
                    break;
                case RowState::Enviado:
                    c.enviado += n;
                    break;
                case RowState::Recusado:
                    c.recusado += n;
                    break;
                case RowState::Falhou:
                    c.falhou += n;
                    break;
                case RowState::Incerto:
                    c.incerto += n;
                    break;
                case RowState::Aguardando:
                    c.aguardando += n;
                    break;
            }
        }
        return c;
    });
}

std::vector<std::string> Journal::ScheduledOrders(std::int64_t batchId) {
    return detail::Read(connection_, [&](pqxx::transaction_base& t) {
        std::vector<std::string> orders;
        for (const pqxx::row& r :
             t.exec_params("SELECT r.order_number FROM batch_rows r JOIN batches b ON b.id = r.batch_id "
                           "WHERE r.batch_id = $1 AND r.state = $2 AND b.sched_date IS NOT NULL "
                           "AND r.order_number IS NOT NULL ORDER BY r.row_number",
                           batchId, State(RowState::Enviado))) {
            orders.push_back(Bytes(r[0]));
        }
        return orders;
    });
}

bool Journal::MarkSending(std::int64_t batchId, std::int64_t row, std::string_view number, std::string_view message,
                          std::size_t parts, bool retryUncertain, bool retryRefused) {
    return detail::Write(connection_, [&](pqxx::transaction_base& t) {
        const std::int64_t now = detail::NowMs();
        // A row already there is claimed under its lock, taken without
        // waiting: one another desk holds (claiming it, or recording how it
        // ended) is that desk's.
        const pqxx::result held =
            t.exec_params("SELECT state FROM batch_rows WHERE batch_id = $1 AND row_number = $2 FOR UPDATE SKIP LOCKED",
                          batchId, row);
        if (held.empty()) {
            // Another desk's lock is skipped at once, where the insert below
            // would wait for its end.
            if (!t.exec_params("SELECT 1 FROM batch_rows WHERE batch_id = $1 AND row_number = $2", batchId, row)
                     .empty()) {
                return false;
            }
            // A new row; one another desk inserts meanwhile makes this do nothing.
            return t.exec_params(
                        "INSERT INTO batch_rows (batch_id, row_number, number, message, parts, state, "
                        "updated_ms) VALUES ($1, $2, $3, decode($4, 'hex'), $5, $6, $7) "
                        "ON CONFLICT (batch_id, row_number) DO NOTHING",
                        batchId, row, std::string(number), Hex(message), static_cast<std::int64_t>(parts),
                        State(RowState::Enviando), now)
                       .affected_rows() == 1;
        }
        const RowState state = StateNamed(connection_, Text(held[0][0]));
        const bool may = state == RowState::Falhou || (retryRefused && state == RowState::Recusado) ||
                         (retryUncertain && state == RowState::Incerto);
        if (!may) {
            return false;
        }
        t.exec_params(
            "UPDATE batch_rows SET number = $3, message = decode($4, 'hex'), parts = $5, state = $6, reply = NULL, "
            "order_number = NULL, failure_kind = NULL, failure_message = NULL, updated_ms = $7, "
            "history_id = NULL WHERE batch_id = $1 AND row_number = $2",
            batchId, row, std::string(number), Hex(message), static_cast<std::int64_t>(parts),
            State(RowState::Enviando), now);
        return true;
    });
}

RowState Journal::MarkOutcome(std::int64_t batchId, std::int64_t row, const gateway::ActionRecord& record) {
    const RowState state = StateAfter(record);
    detail::Write(connection_, [&](pqxx::transaction_base& t) {
        const std::optional<std::string> reply = detail::HexOrNull(record.reply);
        const std::optional<std::string> order =
            detail::HexOrNull(state == RowState::Enviado ? record.order : std::nullopt);
        const std::optional<std::string> kind =
            record.failure ? std::optional(std::string(gateway::to_string(*record.failure))) : std::nullopt;
        const std::optional<std::string> failureMessage =
            record.failure ? std::optional(Hex(record.failureMessage)) : std::nullopt;
        const std::optional<std::int64_t> history = record.id != 0 ? std::optional(record.id) : std::nullopt;
        const pqxx::result r = t.exec_params(
            "UPDATE batch_rows SET state = $1, reply = decode($2, 'hex'), order_number = decode($3, 'hex'), "
            "failure_kind = $4, failure_message = decode($5, 'hex'), updated_ms = $6, history_id = $7 WHERE batch_id = "
            "$8 AND row_number = $9",
            State(state), reply, order, kind, failureMessage, detail::NowMs(), history, batchId, row);
        if (r.affected_rows() != 1) {
            throw detail::MakeError(
                Error::Kind::Other, connection_,
                "row " + std::to_string(row) + " of batch " + std::to_string(batchId) + " was never marked enviando");
        }
    });
    return state;
}

std::int64_t Journal::ResolveInterrupted(std::int64_t batchId) {
    return detail::Write(connection_, [&](pqxx::transaction_base& t) {
        return static_cast<std::int64_t>(
            t.exec_params("UPDATE batch_rows SET state = $3, updated_ms = $2 WHERE batch_id = $1 AND state = $4",
                          batchId, detail::NowMs(), State(RowState::Incerto), State(RowState::Enviando))
                .affected_rows());
    });
}

}  // namespace store::pg
