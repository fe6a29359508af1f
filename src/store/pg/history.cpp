#include "store/pg/history.hpp"

#include <algorithm>

#include "gateway/windows1252.hpp"
#include "store/desk.hpp"
#include "store/names.hpp"
#include "store/pg/sql.hpp"
#include "store/stored_text.hpp"

namespace store::pg {
namespace {

using detail::Bytes;
using detail::FromMs;
using detail::Text;
using detail::TextOrNull;
using detail::ToMs;

using store::detail::OutcomeOf;
using store::detail::Utf8;

// The typed inputs and the order numbers are kept as UTF-8, as in the SQLite file.
std::string Windows1252(const pqxx::field& f) { return store::detail::Windows1252Of(Text(f)); }

// Every query of entries reads these columns, in this order. A row's state
// is its order's latest: the one it gave, else the one it sent.
constexpr std::string_view kSelect = R"sql(
SELECT h.id, h.started_ms, h.ended_ms, h.base_address, h.action, h.origin, h.user_name, h.number, h.message,
       h.sched_time, h.sched_date, h.parts, h.order_sent, h.reply, h.order_given, h.outcome, h.failure_kind,
       h.failure_message, h.batch_id, s.reply, s.read_ms, h.desk
FROM history h
LEFT JOIN order_states s ON s.id = (SELECT max(id) FROM order_states
    WHERE order_number = coalesce(CASE WHEN h.gave_order THEN h.order_given END, h.order_sent)
      AND base_address = h.base_address)
)sql";

std::optional<OrderState> StateAt(const pqxx::row& r, int reply, int readMs) {
    if (r[reply].is_null()) {
        return std::nullopt;
    }
    return OrderState{Bytes(r[reply]), FromMs(r[readMs].as<std::int64_t>())};
}

Entry ReadEntry(const Connection& connection, const pqxx::row& s) {
    Entry e;
    gateway::ActionRecord& r = e.record;
    r.id = s[0].as<std::int64_t>();
    r.started = FromMs(s[1].as<std::int64_t>());
    if (!s[2].is_null()) {
        r.ended = FromMs(s[2].as<std::int64_t>());
    }
    r.baseAddress = Text(s[3]);
    const auto action = store::detail::ActionNamed(Text(s[4]));
    if (!action) {
        throw detail::MakeError(Error::Kind::Corrupt, connection,
                                "history row " + std::to_string(r.id) + " has the unknown action " + Text(s[4]));
    }
    r.action = *action;
    r.origin = Text(s[5]);
    r.user = Windows1252(s[6]);
    r.number = Windows1252(s[7]);
    r.message = Windows1252(s[8]);
    r.time = Windows1252(s[9]);
    r.date = Windows1252(s[10]);
    r.parts = s[11].as<std::size_t>();
    r.orderSent = Windows1252(s[12]);
    const std::string outcome = Text(s[15]);
    if (outcome == "answered") {
        e.outcome = Outcome::Answered;
        r.reply = Bytes(s[13]);
        if (!s[14].is_null() || gateway::OperationOf(r.action).givesOrder) {
            r.order = Windows1252(s[14]);
        }
    } else if (outcome == "failed") {
        e.outcome = Outcome::Failed;
        r.failure = store::detail::FetchKindNamed(Text(s[16]));
        r.failureMessage = Bytes(s[17]);
    }
    if (!s[18].is_null()) {
        e.batchId = s[18].as<std::int64_t>();
    }
    e.state = StateAt(s, 19, 20);
    e.desk = Text(s[21]);
    return e;
}

std::vector<Entry> ReadEntries(const Connection& connection, const pqxx::result& result) {
    std::vector<Entry> entries;
    for (const pqxx::row& r : result) {
        entries.push_back(ReadEntry(connection, r));
    }
    return entries;
}

// "%text%" with LIKE's own characters taken literally (ESCAPE '\').
std::string ContainsPattern(std::string_view text) {
    std::string pattern = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') {
            pattern += '\\';
        }
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

std::int64_t Insert(pqxx::transaction_base& t, const gateway::ActionRecord& r, std::optional<std::int64_t> batch,
                    std::string_view zone, const std::string& deskName) {
    std::optional<std::string> key;
    std::optional<std::int64_t> delivery;
    if (r.action == gateway::Action::SendNow || r.action == gateway::Action::ScheduledSend) {
        const MessageIdentity message = IdentityOf(r.number, r.message, r.date, r.time, zone);
        key = message.key;
        delivery = ToMs(message.scheduled.value_or(r.started));
    }
    static const std::string desk = DeskName();
    return t
        .exec_params1(
            "INSERT INTO history (started_ms, base_address, action, origin, user_name, number, message, "
            "sched_time, sched_date, parts, order_sent, outcome, batch_id, message_key, delivery_ms, desk) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, 'pending', $12, $13, $14, $15) RETURNING id",
            ToMs(r.started), r.baseAddress, std::string(gateway::to_string(r.action)), r.origin,
            TextOrNull(Utf8(r.user)), TextOrNull(Utf8(r.number)), TextOrNull(Utf8(r.message)), TextOrNull(Utf8(r.time)),
            TextOrNull(Utf8(r.date)), static_cast<std::int64_t>(r.parts), TextOrNull(Utf8(r.orderSent)), batch, key,
            delivery, deskName.empty() ? desk : deskName)[0]
        .as<std::int64_t>();
}

}  // namespace

void History::Started(gateway::ActionRecord& record) {
    record.id =
        detail::Write(connection_, [&](pqxx::transaction_base& t) { return Insert(t, record, batch_, zone_, desk_); });
}

void History::Finished(const gateway::ActionRecord& record) {
    detail::Write(connection_, [&](pqxx::transaction_base& t) {
        // A record this sink did not start is kept whole.
        const std::int64_t id = record.id != 0 ? record.id : Insert(t, record, batch_, zone_, desk_);
        const bool gaveOrder = record.reply && gateway::IsSuccess(*record.reply);
        const bool unknownOrder = record.reply && gateway::IsUnknownOrder(*record.reply);
        t.exec_params(
            "UPDATE history SET ended_ms = $1, reply = decode($2, 'hex'), order_given = $3, outcome = $4, "
            "failure_kind = $5, failure_message = decode($6, 'hex'), gave_order = $7, unknown_order = $8, "
            "reached = $10 WHERE id = $9",
            ToMs(record.ended), detail::HexOrNull(record.reply), TextOrNull(Utf8(record.order.value_or(""))),
            std::string(to_string(OutcomeOf(record))),
            record.failure ? std::optional(std::string(gateway::to_string(*record.failure))) : std::nullopt,
            record.failure ? std::optional(detail::Hex(record.failureMessage)) : std::nullopt, gaveOrder, unknownOrder,
            id, record.failure && gateway::MayHaveReachedGateway(*record.failure));
        // A refusal ("ERRO: pedido não encontrado") is the query's outcome,
        // kept above, not a state of the order.
        if (record.action == gateway::Action::Status && record.reply && !record.orderSent.empty() &&
            !gateway::IsRefusal(*record.reply)) {
            t.exec_params(
                "INSERT INTO order_states (base_address, order_number, reply, read_ms, history_id) "
                "VALUES ($1, $2, decode($3, 'hex'), $4, $5)",
                record.baseAddress, Utf8(record.orderSent), detail::Hex(*record.reply), ToMs(record.ended), id);
        }
        // A cancel that went through ends the order, as on the SQLite file.
        if (record.action == gateway::Action::Cancel && record.reply && !record.orderSent.empty() &&
            gateway::IsSuccess(*record.reply)) {
            t.exec_params(
                "INSERT INTO order_states (base_address, order_number, reply, read_ms, history_id) "
                "VALUES ($1, $2, decode($3, 'hex'), $4, $5)",
                record.baseAddress, Utf8(record.orderSent), detail::Hex(kCancelledState), ToMs(record.ended), id);
        }
    });
}

std::vector<Entry> History::List(const HistoryQuery& query) {
    // A condition left out is a NULL parameter: the server plans the
    // statement with the values it is given, and drops it.
    const std::string sql = std::string(kSelect) +
                            " WHERE ($1::bigint IS NULL OR h.id < $1) AND ($2::text IS NULL OR h.number ILIKE $2 "
                            "ESCAPE '\\' OR h.order_given ILIKE $2 ESCAPE '\\' OR h.order_sent ILIKE $2 ESCAPE '\\' "
                            "OR h.message ILIKE $2 ESCAPE '\\') ORDER BY h.id DESC LIMIT $3 OFFSET $4";
    return detail::Read(connection_, [&](pqxx::transaction_base& t) {
        return ReadEntries(
            connection_,
            t.exec_params(sql, query.before,
                          query.filter.empty() ? std::nullopt : std::optional(ContainsPattern(query.filter)),
                          static_cast<std::int64_t>(query.limit), static_cast<std::int64_t>(query.offset)));
    });
}

std::optional<Entry> History::Get(std::int64_t id) {
    return detail::Read(connection_, [&](pqxx::transaction_base& t) -> std::optional<Entry> {
        const pqxx::result r = t.exec_params(std::string(kSelect) + " WHERE h.id = $1", id);
        return r.empty() ? std::nullopt : std::optional(ReadEntry(connection_, r[0]));
    });
}

std::vector<Entry> History::ByOrder(std::string_view order, std::size_t limit) {
    return detail::Read(connection_, [&](pqxx::transaction_base& t) {
        return ReadEntries(connection_,
                           t.exec_params(std::string(kSelect) + " WHERE h.order_given = $1 OR h.order_sent = $1 "
                                                                "ORDER BY h.id DESC LIMIT $2",
                                         Utf8(order), static_cast<std::int64_t>(limit)));
    });
}

std::vector<Entry> History::ByNumber(std::string_view number, std::size_t limit, std::size_t offset) {
    return detail::Read(connection_, [&](pqxx::transaction_base& t) {
        return ReadEntries(
            connection_,
            t.exec_params(std::string(kSelect) + " WHERE h.number = $1 ORDER BY h.id DESC LIMIT $2 OFFSET $3",
                          Utf8(number), static_cast<std::int64_t>(limit), static_cast<std::int64_t>(offset)));
    });
}

std::vector<OrderState> History::States(std::string_view baseAddress, std::string_view order) {
    return detail::Read(connection_, [&](pqxx::transaction_base& t) {
        std::vector<OrderState> states;
        for (const pqxx::row& r : t.exec_params("SELECT reply, read_ms FROM order_states WHERE order_number = $1 "
                                                "AND base_address = $2 ORDER BY id DESC",
                                                Utf8(order), std::string(baseAddress))) {
            states.push_back(*StateAt(r, 0, 1));
        }
        return states;
    });
}

std::vector<OpenOrder> History::OrdersToRefresh(std::span<const std::string_view> finals) {
    // `unknown`: the orders whose latest state query the gateway refused as
    // not knowing them, with that query's row. Such an order is left out
    // until a later query reads a state of it. The final states are the
    // caller's, so they are read here, past the query.
    constexpr const char* kSql = R"sql(
WITH unknown AS (
    SELECT order_sent AS order_number, base_address, max(id) AS history_id FROM history
    WHERE action = 'status' AND outcome = 'answered' AND order_sent IS NOT NULL AND unknown_order
    GROUP BY order_sent, base_address)
SELECT h.id, h.base_address, h.order_given, h.action, h.sched_date, h.sched_time, s.reply, s.read_ms
FROM history h
LEFT JOIN order_states s ON s.id = (SELECT max(id) FROM order_states
    WHERE order_number = h.order_given AND base_address = h.base_address)
WHERE h.order_given IS NOT NULL AND h.action IN ('send', 'scheduled-send') AND h.outcome = 'answered'
  AND h.gave_order
  AND NOT EXISTS (SELECT 1 FROM unknown u WHERE u.order_number = h.order_given AND u.base_address = h.base_address
                  AND u.history_id > coalesce(s.history_id, 0))
ORDER BY h.id DESC)sql";
    return detail::Read(connection_, [&](pqxx::transaction_base& t) {
        std::vector<OpenOrder> orders;
        for (const pqxx::row& r : t.exec(kSql)) {
            OpenOrder o;
            o.state = StateAt(r, 6, 7);
            if (o.state && gateway::IsFinalState(o.state->reply, finals)) {
                continue;
            }
            o.historyId = r[0].as<std::int64_t>();
            o.baseAddress = Text(r[1]);
            o.order = Windows1252(r[2]);
            o.action = store::detail::ActionNamed(Text(r[3])).value_or(gateway::Action::SendNow);
            o.date = Windows1252(r[4]);
            o.time = Windows1252(r[5]);
            orders.push_back(std::move(o));
        }
        return orders;
    });
}

std::vector<Entry> History::ScheduledAmong(std::span<const std::int64_t> ids) {
    std::string list = "{";
    for (const std::int64_t id : ids) {
        list += (list.size() > 1 ? "," : "") + std::to_string(id);
    }
    list += "}";
    return detail::Read(connection_, [&](pqxx::transaction_base& t) {
        return ReadEntries(connection_, t.exec_params(std::string(kSelect) +
                                                          " WHERE h.id = ANY ($1::bigint[]) AND h.action = "
                                                          "'scheduled-send' AND h.order_given IS NOT NULL AND "
                                                          "h.outcome = 'answered' AND h.gave_order ORDER BY h.id DESC",
                                                      list));
    });
}

ChangeMark History::Changes() {
    return detail::Read(connection_, [&](pqxx::transaction_base& t) {
        return ChangeMark{
            t.exec("SELECT pg_snapshot_xmax(pg_current_snapshot())::text::bigint")[0][0].as<std::int64_t>(), 0};
    });
}

}  // namespace store::pg
