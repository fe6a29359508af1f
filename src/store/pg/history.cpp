#include "store/pg/history.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>
#include <vector>

#include "gateway/windows1252.hpp"
#include "store/history_columns.hpp"
#include "store/names.hpp"
#include "store/pg/sql.hpp"
#include "store/stored_text.hpp"

namespace store::pg {
namespace {

using detail::Bytes;
using detail::FromMs;
using detail::Text;
using detail::ToMs;

using store::detail::Utf8;

// The typed inputs and the order numbers are kept as UTF-8, as in the SQLite file.
std::string Windows1252(const pqxx::field& f) { return store::detail::Windows1252Of(Text(f)); }

// Every query of entries reads the history's columns (store/history_columns.hpp)
// from here. A row's state is its order's latest: the one it gave, else the
// one it sent.
constexpr std::string_view kFrom = R"sql(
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

// The statements of the history rows, made from the history's columns once:
// the shared database has every column. The k-th column written is $k, its
// bytes through decode($k, 'hex').
struct Statements {
    std::string insert;  // a started action's row, RETURNING id
    std::string finish;  // an ended action's, then gave_order, unknown_order, reached and the id
    std::string select;  // the entries' select list and kFrom
};

const Statements& StatementsOf() {
    static const Statements kMade = [] {
        const store::detail::ColumnLists lists =
            store::detail::ColumnListsAt(store::detail::kEveryColumn, [](const store::detail::HistoryColumn& c, int n) {
                const std::string p = "$" + std::to_string(n);
                return c.kind == store::detail::ColumnKind::Blob ? "decode(" + p + ", 'hex')" : p;
            });
        // The shared database's own columns, what the gateway's answer rules
        // said of the reply and the failure (pg/schema.cpp), after the
        // history's.
        int updated = lists.updatedCount;
        const auto next = [&] { return " = $" + std::to_string(++updated); };
        std::string finish = "UPDATE history SET " + lists.updated;
        finish += ", gave_order" + next();
        finish += ", unknown_order" + next();
        finish += ", reached" + next();
        finish += " WHERE id" + next();
        return Statements{"INSERT INTO history (" + lists.inserted + ") VALUES (" + lists.values + ") RETURNING id",
                          finish, "SELECT " + lists.selected + std::string(kFrom)};
    }();
    return kMade;
}

// The parameters of a statement: each value as libpqxx passes it, text.
using Parameters = std::vector<std::optional<std::string>>;

void Add(Parameters& parameters, const store::detail::ColumnValue& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                parameters.emplace_back();
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                parameters.emplace_back(std::to_string(v));
            } else if constexpr (std::is_same_v<T, std::string>) {
                parameters.emplace_back(v);
            } else {
                parameters.emplace_back(detail::Hex(v.bytes));
            }
        },
        value);
}

Parameters ParametersOf(store::detail::Stage stage, const store::detail::RowContext& row) {
    Parameters parameters;
    store::detail::ForEachWritten(stage, store::detail::kEveryColumn, row,
                                  [&](const store::detail::ColumnValue& value) { Add(parameters, value); });
    return parameters;
}

store::detail::ColumnValue ValueAt(const pqxx::field& f, store::detail::ColumnKind kind) {
    if (f.is_null()) {
        return {};
    }
    switch (kind) {
        case store::detail::ColumnKind::Integer:
            return f.as<std::int64_t>();
        case store::detail::ColumnKind::Text:
            return Text(f);
        case store::detail::ColumnKind::Blob:
            break;
    }
    return store::detail::Blob{Bytes(f)};
}

// A row of the select list, whose k-th column is the k-th the history reads.
void ReadEntry(const Connection& connection, const pqxx::row& s, Entry& entry) {
    if (const std::optional<std::string> problem =
            store::detail::ReadEntry(entry, [&](int index, store::detail::ColumnKind kind) {
                return ValueAt(s[static_cast<pqxx::row::size_type>(index)], kind);
            })) {
        throw detail::MakeError(Error::Kind::Corrupt, connection, *problem);
    }
}

std::vector<Entry> ReadEntries(const Connection& connection, const pqxx::result& result) {
    std::vector<Entry> entries;
    for (const pqxx::row& r : result) {
        ReadEntry(connection, r, entries.emplace_back());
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
    const Parameters parameters =
        ParametersOf(store::detail::Stage::Started, store::detail::RowContext(r, batch, zone, deskName));
    return t.exec_params1(StatementsOf().insert, pqxx::prepare::make_dynamic_params(parameters))[0].as<std::int64_t>();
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
        Parameters parameters =
            ParametersOf(store::detail::Stage::Finished, store::detail::RowContext(record, batch_, zone_, desk_));
        parameters.emplace_back(pqxx::to_string(record.reply && gateway::IsSuccess(*record.reply)));
        parameters.emplace_back(pqxx::to_string(record.reply && gateway::IsUnknownOrder(*record.reply)));
        parameters.emplace_back(pqxx::to_string(record.failure && gateway::MayHaveReachedGateway(*record.failure)));
        parameters.emplace_back(std::to_string(id));
        t.exec_params(StatementsOf().finish, pqxx::prepare::make_dynamic_params(parameters));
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
    const std::string sql = StatementsOf().select +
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
        const pqxx::result r = t.exec_params(StatementsOf().select + " WHERE h.id = $1", id);
        if (r.empty()) {
            return std::nullopt;
        }
        Entry entry;
        ReadEntry(connection_, r[0], entry);
        return entry;
    });
}

std::vector<Entry> History::ByOrder(std::string_view order, std::size_t limit) {
    return detail::Read(connection_, [&](pqxx::transaction_base& t) {
        return ReadEntries(connection_,
                           t.exec_params(StatementsOf().select + " WHERE h.order_given = $1 OR h.order_sent = $1 "
                                                                 "ORDER BY h.id DESC LIMIT $2",
                                         Utf8(order), static_cast<std::int64_t>(limit)));
    });
}

std::vector<Entry> History::ByNumber(std::string_view number, std::size_t limit, std::size_t offset) {
    return detail::Read(connection_, [&](pqxx::transaction_base& t) {
        return ReadEntries(
            connection_,
            t.exec_params(StatementsOf().select + " WHERE h.number = $1 ORDER BY h.id DESC LIMIT $2 OFFSET $3",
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
        return ReadEntries(connection_, t.exec_params(StatementsOf().select +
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
