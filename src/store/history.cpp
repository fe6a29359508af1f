#include "store/history.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>
#include <vector>

#include "gateway/answers.hpp"
#include "gateway/windows1252.hpp"
#include "store/history_columns.hpp"
#include "store/names.hpp"
#include "store/sql.hpp"
#include "store/stored_text.hpp"

namespace store::sqlite {
namespace {

using detail::BindBlob;
using detail::BindText;
using detail::Bytes;
using detail::FromMs;
using detail::ToMs;

using detail::Utf8;

// The typed inputs and the order numbers are kept as UTF-8 (see schema.cpp).
std::string Windows1252(const SQLite::Column& c) { return detail::Windows1252Of(Bytes(c)); }

// Every query of entries reads the history's columns (store/history_columns.hpp)
// from here. A row's state is its order's latest: the one it gave, else the
// one it sent.
constexpr std::string_view kFrom = R"sql(
FROM history h
LEFT JOIN order_states s ON s.id = (SELECT max(id) FROM order_states
    WHERE order_number = coalesce(CASE WHEN torpedo_success(h.reply) THEN h.order_given END, h.order_sent)
      AND base_address = h.base_address AND NOT torpedo_refusal(reply))
)sql";

// What a send's answer must hold for its order number to be an order.
constexpr std::string_view kGaveOrder = "h.outcome = 'answered' AND torpedo_success(h.reply)";

// Where a statement's columns are, found by the names its select list gives,
// once per run.
class Columns {
public:
    explicit Columns(const SQLite::Statement& s) : s_(s) {}
    int operator()(const char* name) const { return s_.getColumnIndex(name); }

private:
    const SQLite::Statement& s_;
};

// An order state read from the columns `reply` and `readMs`; nothing when NULL.
std::optional<OrderState> StateAt(SQLite::Statement& s, int reply, int readMs) {
    if (s.getColumn(reply).isNull()) {
        return std::nullopt;
    }
    return OrderState{Bytes(s.getColumn(reply)), FromMs(s.getColumn(readMs).getInt64())};
}

// The statements of a file's history rows, made from the history's columns
// once for each schema a file may be kept at: a file kept at an older one
// (Database::Options::schemaVersion) is written without the columns it
// lacks, and reads them as NULL. Each parameter is its column's name, in
// the columns' order: the k-th column written is parameter k.
struct Statements {
    std::string insert;  // a started action's row
    std::string finish;  // an ended action's, then :id
    std::string select;  // the entries' select list and kFrom
};

Statements StatementsAt(int version) {
    const detail::ColumnLists lists =
        detail::ColumnListsAt(version, [](const detail::HistoryColumn& c, int) { return ":" + std::string(c.name); });
    return {"INSERT INTO history (" + lists.inserted + ") VALUES (" + lists.values + ")",
            "UPDATE history SET " + lists.updated + " WHERE id = :id", "SELECT " + lists.selected + std::string(kFrom)};
}

const Statements& StatementsOf(const Database& db) {
    static const auto kAll = [] {
        std::vector<Statements> all;
        for (int version = 0; version <= Database::kSchemaVersion; ++version) {
            all.push_back(StatementsAt(version));
        }
        return all;
    }();
    return kAll[static_cast<std::size_t>(std::clamp(db.MigratedVersion(), 0, Database::kSchemaVersion))];
}

const std::string& Select(const Database& db) { return StatementsOf(db).select; }

// Binds parameter `index` to `value`, by the value's kind.
void Bind(SQLite::Statement& s, int index, const detail::ColumnValue& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                s.bind(index);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                s.bind(index, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                BindText(s, index, v);
            } else {
                BindBlob(s, index, v.bytes);
            }
        },
        value);
}

// Binds each column `stage` writes on `db`, in order; gives how many.
int BindColumns(SQLite::Statement& s, const Database& db, detail::Stage stage, const detail::RowContext& row) {
    int index = 0;
    detail::ForEachWritten(stage, db.MigratedVersion(), row,
                           [&](const detail::ColumnValue& value) { Bind(s, ++index, value); });
    return index;
}

detail::ColumnValue ValueAt(const SQLite::Column& column, detail::ColumnKind kind) {
    if (column.isNull()) {
        return {};
    }
    if (kind == detail::ColumnKind::Integer) {
        return column.getInt64();
    }
    // The bytes as kept, made in place: a page of entries reads many.
    const char* bytes = static_cast<const char*>(column.getBlob());
    const auto size = static_cast<std::size_t>(column.getBytes());
    if (kind == detail::ColumnKind::Text) {
        return detail::ColumnValue(std::in_place_type<std::string>, size == 0 ? "" : bytes, size);
    }
    return detail::Blob{std::string(size == 0 ? "" : bytes, size)};
}

// A row of Select's, whose k-th column is the k-th the history reads, into `entry`.
void ReadEntry(const std::filesystem::path& file, SQLite::Statement& s, Entry& entry) {
    if (const std::optional<std::string> problem = detail::ReadEntry(
            entry, [&](int index, detail::ColumnKind kind) { return ValueAt(s.getColumn(index), kind); })) {
        throw detail::MakeError(Error::Kind::Corrupt, file, *problem);
    }
}

std::vector<Entry> ReadEntries(const std::filesystem::path& file, SQLite::Statement& s) {
    std::vector<Entry> entries;
    while (s.executeStep()) {
        ReadEntry(file, s, entries.emplace_back());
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

}  // namespace

}  // namespace store::sqlite

namespace store {

std::string OrderOf(const Entry& entry) {
    const gateway::ActionRecord& r = entry.record;
    // A refused send's reply ("ERRO: ...") is no order, though the OK
    // removal left it in the order's place.
    if (r.order && !r.order->empty() && r.reply && gateway::IsSuccess(*r.reply)) {
        return *r.order;
    }
    return r.orderSent;
}

std::string_view to_string(Outcome outcome) {
    switch (outcome) {
        case Outcome::Answered:
            return "answered";
        case Outcome::Failed:
            return "failed";
        case Outcome::Pending:
            break;
    }
    return "pending";
}

}  // namespace store

namespace store::sqlite {

constexpr const char* kState =
    "INSERT INTO order_states (base_address, order_number, reply, read_ms, history_id) "
    "VALUES (:base_address, :order_number, :reply, :read_ms, :history_id)";

namespace {

std::int64_t Insert(Database& db, const gateway::ActionRecord& r, std::optional<std::int64_t> batch,
                    std::string_view zone, const std::string& deskName) {
    SQLite::Statement& s = db.Prepared(StatementsOf(db).insert);
    detail::Reuse reuse(s);
    BindColumns(s, db, detail::Stage::Started, detail::RowContext(r, batch, zone, deskName));
    s.exec();
    return db.Sql().getLastInsertRowid();
}

}  // namespace

void History::Started(gateway::ActionRecord& record) {
    record.id = detail::Write(db_, [&] { return Insert(db_, record, batch_, zone_, desk_); });
}

void History::Finished(const gateway::ActionRecord& record) {
    detail::Write(db_, [&] {
        // A record this sink did not start is kept whole.
        const std::int64_t id = record.id != 0 ? record.id : Insert(db_, record, batch_, zone_, desk_);
        {
            SQLite::Statement& s = db_.Prepared(StatementsOf(db_).finish);
            detail::Reuse reuse(s);
            const int written =
                BindColumns(s, db_, detail::Stage::Finished, detail::RowContext(record, batch_, zone_, desk_));
            s.bind(written + 1, id);
            s.exec();
        }
        // A refusal ("ERRO: pedido não encontrado") is the query's outcome,
        // kept above, not a state of the order.
        if (record.action == gateway::Action::Status && record.reply && !record.orderSent.empty() &&
            !gateway::IsRefusal(*record.reply)) {
            SQLite::Statement& s = db_.Prepared(kState);
            detail::Reuse reuse(s);
            BindText(s, ":base_address", record.baseAddress);
            BindText(s, ":order_number", Utf8(record.orderSent));
            BindBlob(s, ":reply", *record.reply);
            s.bind(":read_ms", ToMs(record.ended));
            s.bind(":history_id", id);
            s.exec();
        }
        // A cancel that went through ends the order: every look-up of its
        // latest state reads CANCELADO from here on, until a query reads another.
        if (record.action == gateway::Action::Cancel && record.reply && !record.orderSent.empty() &&
            gateway::IsSuccess(*record.reply)) {
            SQLite::Statement& s = db_.Prepared(kState);
            detail::Reuse reuse(s);
            BindText(s, ":base_address", record.baseAddress);
            BindText(s, ":order_number", Utf8(record.orderSent));
            BindBlob(s, ":reply", kCancelledState);
            s.bind(":read_ms", ToMs(record.ended));
            s.bind(":history_id", id);
            s.exec();
        }
    });
}

std::vector<Entry> History::List(const HistoryQuery& query) {
    // Only fixed fragments go into the text; every value is bound. A range
    // on the id lets SQLite start the scan at `before`.
    std::string sql = Select(db_);
    sql += " WHERE 1";
    if (query.before) {
        sql += " AND h.id < :before";
    }
    if (!query.filter.empty()) {
        sql +=
            " AND (h.number LIKE :p ESCAPE '\\' OR h.order_given LIKE :p ESCAPE '\\' OR h.order_sent LIKE :p ESCAPE "
            "'\\' OR h.message LIKE :p ESCAPE '\\')";
    }
    sql += " ORDER BY h.id DESC LIMIT :limit OFFSET :offset";
    return detail::Guarded(db_, [&] {
        SQLite::Statement& s = db_.Prepared(sql);
        detail::Reuse reuse(s);
        if (query.before) {
            s.bind(":before", *query.before);
        }
        if (!query.filter.empty()) {
            s.bind(":p", ContainsPattern(query.filter));
        }
        s.bind(":limit", static_cast<std::int64_t>(query.limit));
        s.bind(":offset", static_cast<std::int64_t>(query.offset));
        return ReadEntries(db_.Path(), s);
    });
}

std::optional<Entry> History::Get(std::int64_t id) {
    return detail::Guarded(db_, [&]() -> std::optional<Entry> {
        SQLite::Statement s(db_.Sql(), Select(db_) + " WHERE h.id = :id");
        s.bind(":id", id);
        if (!s.executeStep()) {
            return std::nullopt;
        }
        Entry entry;
        ReadEntry(db_.Path(), s, entry);
        return entry;
    });
}

std::vector<Entry> History::ByOrder(std::string_view order, std::size_t limit) {
    return detail::Guarded(db_, [&] {
        SQLite::Statement s(db_.Sql(), Select(db_) +
                                           " WHERE h.order_given = :order OR h.order_sent = :order ORDER BY h.id DESC "
                                           "LIMIT :limit");
        BindText(s, ":order", Utf8(order));
        s.bind(":limit", static_cast<std::int64_t>(limit));
        return ReadEntries(db_.Path(), s);
    });
}

std::vector<Entry> History::ByNumber(std::string_view number, std::size_t limit, std::size_t offset) {
    return detail::Guarded(db_, [&] {
        SQLite::Statement s(db_.Sql(),
                            Select(db_) + " WHERE h.number = :number ORDER BY h.id DESC LIMIT :limit OFFSET :offset");
        BindText(s, ":number", Utf8(number));
        s.bind(":limit", static_cast<std::int64_t>(limit));
        s.bind(":offset", static_cast<std::int64_t>(offset));
        return ReadEntries(db_.Path(), s);
    });
}

std::vector<OrderState> History::States(std::string_view baseAddress, std::string_view order) {
    return detail::Guarded(db_, [&] {
        // Refusals kept by an older torpedo are no states.
        SQLite::Statement s(db_.Sql(),
                            "SELECT reply, read_ms FROM order_states WHERE order_number = :order AND "
                            "base_address = :base_address AND NOT torpedo_refusal(reply) ORDER BY id DESC");
        BindText(s, ":order", Utf8(order));
        BindText(s, ":base_address", baseAddress);
        const Columns c(s);
        const int reply = c("reply");
        const int read = c("read_ms");
        std::vector<OrderState> states;
        while (s.executeStep()) {
            states.push_back(*StateAt(s, reply, read));
        }
        return states;
    });
}

std::vector<OpenOrder> History::OrdersToRefresh(std::span<const std::string_view> finals) {
    // `unknown`: the orders whose latest state query the gateway refused as
    // not knowing them, with that query's row. Such an order is left out
    // until a later query reads a state of it (`history refresh ORDER`).
    const std::string sql = R"sql(
WITH unknown AS (
    SELECT order_sent AS order_number, base_address, max(id) AS history_id FROM history
    WHERE action = 'status' AND outcome = 'answered' AND order_sent IS NOT NULL AND torpedo_unknown_order(reply)
    GROUP BY order_sent, base_address)
SELECT h.id AS id, h.base_address AS base_address, h.order_given AS order_given, h.action AS action,
       h.sched_date AS sched_date, h.sched_time AS sched_time, s.reply AS state_reply, s.read_ms AS state_read_ms
FROM history h
LEFT JOIN order_states s ON s.id = (SELECT max(id) FROM order_states
    WHERE order_number = h.order_given AND base_address = h.base_address AND NOT torpedo_refusal(reply))
WHERE h.order_given IS NOT NULL AND h.action IN ('send', 'scheduled-send') AND )sql" +
                            std::string(kGaveOrder) + R"sql(
  AND (s.reply IS NULL OR NOT torpedo_final_state(s.reply, :finals))
  AND NOT EXISTS (SELECT 1 FROM unknown u WHERE u.order_number = h.order_given AND u.base_address = h.base_address
                  AND u.history_id > coalesce(s.history_id, 0))
ORDER BY h.id DESC)sql";
    return detail::Guarded(db_, [&] {
        SQLite::Statement s(db_.Sql(), sql);
        BindBlob(s, ":finals", detail::FinalStatesParameter(finals));
        const Columns c(s);
        const int id = c("id"), base = c("base_address"), order = c("order_given"), action = c("action"),
                  date = c("sched_date"), time = c("sched_time"), stateReply = c("state_reply"),
                  stateRead = c("state_read_ms");
        std::vector<OpenOrder> orders;
        while (s.executeStep()) {
            OpenOrder o;
            o.historyId = s.getColumn(id).getInt64();
            o.baseAddress = Bytes(s.getColumn(base));
            o.order = Windows1252(s.getColumn(order));
            o.action = detail::ActionNamed(Bytes(s.getColumn(action))).value_or(gateway::Action::SendNow);
            o.date = Windows1252(s.getColumn(date));
            o.time = Windows1252(s.getColumn(time));
            o.state = StateAt(s, stateReply, stateRead);
            orders.push_back(std::move(o));
        }
        return orders;
    });
}

std::vector<Entry> History::ScheduledAmong(std::span<const std::int64_t> ids) {
    std::string list = "[";
    for (std::int64_t id : ids) {
        list += (list.size() > 1 ? "," : "") + std::to_string(id);
    }
    list += "]";
    return detail::Guarded(db_, [&] {
        SQLite::Statement s(db_.Sql(), Select(db_) +
                                           " WHERE h.id IN (SELECT value FROM json_each(:ids)) AND h.action = "
                                           "'scheduled-send' AND h.order_given IS NOT NULL AND " +
                                           std::string(kGaveOrder) + " ORDER BY h.id DESC");
        BindText(s, ":ids", list);
        return ReadEntries(db_.Path(), s);
    });
}

}  // namespace store::sqlite
