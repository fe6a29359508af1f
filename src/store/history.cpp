#include "store/history.hpp"

#include <algorithm>

#include "gateway/windows1252.hpp"
#include "store/names.hpp"
#include "store/sql.hpp"

namespace store {
namespace {

using detail::BindBlob;
using detail::BindText;
using detail::BindTextOrNull;
using detail::Bytes;
using detail::FromMs;
using detail::ToMs;

// The typed inputs and the order numbers are kept as UTF-8 (see schema.cpp).
bool Ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
std::string Utf8(std::string_view windows1252) {
    return Ascii(windows1252) ? std::string(windows1252) : gateway::Windows1252ToUtf8(windows1252);
}
std::string Windows1252(const SQLite::Column& c) {
    std::string text = Bytes(c);
    if (Ascii(text)) {
        return text;
    }
    try {
        return gateway::Utf8ToWindows1252(text);
    } catch (const gateway::EncodingError&) {
        return text;  // written by another tool: as it stands
    }
}

Outcome OutcomeOf(const gateway::ActionRecord& r) {
    return r.failure ? Outcome::Failed : r.Answered() ? Outcome::Answered : Outcome::Pending;
}

constexpr std::string_view kSelect = R"sql(
SELECT h.id, h.started_ms, h.ended_ms, h.base_address, h.action, h.origin, h.user_name, h.number, h.message,
       h.sched_time, h.sched_date, h.parts, h.order_sent, h.reply, h.order_given, h.outcome, h.failure_kind,
       h.failure_message, h.batch_id, s.reply, s.read_ms
FROM history h
LEFT JOIN order_states s ON s.id = (SELECT max(id) FROM order_states
    WHERE order_number = coalesce(h.order_given, h.order_sent) AND base_address = h.base_address)
)sql";

// What a send's answer must hold for its order number to be an order.
constexpr std::string_view kGaveOrder = "h.outcome = 'answered' AND instr(h.reply, CAST('OK ' AS BLOB)) > 0";

std::optional<OrderState> StateAt(SQLite::Statement& s, int column) {
    if (s.getColumn(column).isNull()) {
        return std::nullopt;
    }
    return OrderState{Bytes(s.getColumn(column)), FromMs(s.getColumn(column + 1).getInt64())};
}

Entry ReadEntry(const std::filesystem::path& file, SQLite::Statement& s) {
    Entry e;
    gateway::ActionRecord& r = e.record;
    r.id = s.getColumn(0).getInt64();
    r.started = FromMs(s.getColumn(1).getInt64());
    if (!s.getColumn(2).isNull()) {
        r.ended = FromMs(s.getColumn(2).getInt64());
    }
    r.baseAddress = Bytes(s.getColumn(3));
    const auto action = detail::ActionNamed(Bytes(s.getColumn(4)));
    if (!action) {
        throw detail::MakeError(
            Error::Kind::Corrupt, file,
            "history row " + std::to_string(r.id) + " has the unknown action " + Bytes(s.getColumn(4)));
    }
    r.action = *action;
    r.origin = Bytes(s.getColumn(5));
    r.user = Windows1252(s.getColumn(6));
    r.number = Windows1252(s.getColumn(7));
    r.message = Windows1252(s.getColumn(8));
    r.time = Windows1252(s.getColumn(9));
    r.date = Windows1252(s.getColumn(10));
    r.parts = static_cast<std::size_t>(s.getColumn(11).getInt64());
    r.orderSent = Windows1252(s.getColumn(12));
    const std::string outcome = Bytes(s.getColumn(15));
    if (outcome == "answered") {
        e.outcome = Outcome::Answered;
        r.reply = Bytes(s.getColumn(13));
        if (!s.getColumn(14).isNull() || gateway::OperationOf(r.action).givesOrder) {
            r.order = Windows1252(s.getColumn(14));
        }
    } else if (outcome == "failed") {
        e.outcome = Outcome::Failed;
        r.failure = detail::FetchKindNamed(Bytes(s.getColumn(16)));
        r.failureMessage = Bytes(s.getColumn(17));
    }
    if (!s.getColumn(18).isNull()) {
        e.batchId = s.getColumn(18).getInt64();
    }
    e.state = StateAt(s, 19);
    return e;
}

std::vector<Entry> ReadEntries(const std::filesystem::path& file, SQLite::Statement& s) {
    std::vector<Entry> entries;
    while (s.executeStep()) {
        entries.push_back(ReadEntry(file, s));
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

constexpr const char* kInsert =
    "INSERT INTO history (started_ms, base_address, action, origin, user_name, number, message, sched_time, "
    "sched_date, parts, order_sent, outcome, batch_id) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 'pending', ?12)";
constexpr const char* kFinish =
    "UPDATE history SET ended_ms = ?1, reply = ?2, order_given = ?3, outcome = ?4, failure_kind = ?5, "
    "failure_message = ?6 WHERE id = ?7";
constexpr const char* kState =
    "INSERT INTO order_states (base_address, order_number, reply, read_ms, history_id) VALUES (?1, ?2, ?3, ?4, ?5)";

namespace {

std::int64_t Insert(Database& db, const gateway::ActionRecord& r, std::optional<std::int64_t> batch) {
    SQLite::Statement& s = db.Prepared(kInsert);
    detail::Reuse reuse(s);
    s.bind(1, ToMs(r.started));
    BindText(s, 2, r.baseAddress);
    BindText(s, 3, gateway::to_string(r.action));
    BindText(s, 4, r.origin);
    BindTextOrNull(s, 5, Utf8(r.user));
    BindTextOrNull(s, 6, Utf8(r.number));
    BindTextOrNull(s, 7, Utf8(r.message));
    BindTextOrNull(s, 8, Utf8(r.time));
    BindTextOrNull(s, 9, Utf8(r.date));
    s.bind(10, static_cast<std::int64_t>(r.parts));
    BindTextOrNull(s, 11, Utf8(r.orderSent));
    if (batch) {
        s.bind(12, *batch);
    } else {
        s.bind(12);
    }
    s.exec();
    return db.Sql().getLastInsertRowid();
}

}  // namespace

void History::Started(gateway::ActionRecord& record) {
    record.id = detail::Write(db_, [&] { return Insert(db_, record, batch_); });
}

void History::Finished(const gateway::ActionRecord& record) {
    detail::Write(db_, [&] {
        // A record this sink did not start is kept whole.
        const std::int64_t id = record.id != 0 ? record.id : Insert(db_, record, batch_);
        {
            SQLite::Statement& s = db_.Prepared(kFinish);
            detail::Reuse reuse(s);
            s.bind(1, ToMs(record.ended));
            if (record.reply) {
                BindBlob(s, 2, *record.reply);
            } else {
                s.bind(2);
            }
            BindTextOrNull(s, 3, Utf8(record.order.value_or("")));
            BindText(s, 4, to_string(OutcomeOf(record)));
            if (record.failure) {
                BindText(s, 5, gateway::to_string(*record.failure));
                BindBlob(s, 6, record.failureMessage);
            } else {
                s.bind(5);
                s.bind(6);
            }
            s.bind(7, id);
            s.exec();
        }
        if (record.action == gateway::Action::Status && record.reply && !record.orderSent.empty()) {
            SQLite::Statement& s = db_.Prepared(kState);
            detail::Reuse reuse(s);
            BindText(s, 1, record.baseAddress);
            BindText(s, 2, Utf8(record.orderSent));
            BindBlob(s, 3, *record.reply);
            s.bind(4, ToMs(record.ended));
            s.bind(5, id);
            s.exec();
        }
    });
}

std::vector<Entry> History::List(const HistoryQuery& query) {
    // Only fixed fragments go into the text; every value is bound. A range
    // on the id lets SQLite start the scan at `before`.
    std::string sql(kSelect);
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
        SQLite::Statement s(db_.Sql(), std::string(kSelect) + " WHERE h.id = ?1");
        s.bind(1, id);
        if (!s.executeStep()) {
            return std::nullopt;
        }
        return ReadEntry(db_.Path(), s);
    });
}

std::vector<Entry> History::ByOrder(std::string_view order, std::size_t limit) {
    return detail::Guarded(db_, [&] {
        SQLite::Statement s(
            db_.Sql(),
            std::string(kSelect) + " WHERE h.order_given = ?1 OR h.order_sent = ?1 ORDER BY h.id DESC LIMIT ?2");
        BindText(s, 1, Utf8(order));
        s.bind(2, static_cast<std::int64_t>(limit));
        return ReadEntries(db_.Path(), s);
    });
}

std::vector<Entry> History::ByNumber(std::string_view number, std::size_t limit, std::size_t offset) {
    return detail::Guarded(db_, [&] {
        SQLite::Statement s(db_.Sql(),
                            std::string(kSelect) + " WHERE h.number = ?1 ORDER BY h.id DESC LIMIT ?2 OFFSET ?3");
        BindText(s, 1, Utf8(number));
        s.bind(2, static_cast<std::int64_t>(limit));
        s.bind(3, static_cast<std::int64_t>(offset));
        return ReadEntries(db_.Path(), s);
    });
}

std::vector<OrderState> History::States(std::string_view baseAddress, std::string_view order) {
    return detail::Guarded(db_, [&] {
        SQLite::Statement s(db_.Sql(),
                            "SELECT reply, read_ms FROM order_states WHERE order_number = ?1 AND base_address = ?2 "
                            "ORDER BY id DESC");
        BindText(s, 1, Utf8(order));
        BindText(s, 2, baseAddress);
        std::vector<OrderState> states;
        while (s.executeStep()) {
            states.push_back(*StateAt(s, 0));
        }
        return states;
    });
}

std::vector<OpenOrder> History::OrdersToRefresh() {
    // The states compare as the gateway sends them: bytes, exactly.
    const std::string sql = R"sql(
SELECT h.id, h.base_address, h.order_given, h.action, h.sched_date, h.sched_time, s.reply, s.read_ms
FROM history h
LEFT JOIN order_states s ON s.id = (SELECT max(id) FROM order_states
    WHERE order_number = h.order_given AND base_address = h.base_address)
WHERE h.order_given IS NOT NULL AND h.action IN ('send', 'scheduled-send') AND )sql" +
                            std::string(kGaveOrder) + R"sql(
  AND (s.reply IS NULL OR s.reply NOT IN (CAST('ENVIADO' AS BLOB), CAST('CANCELADO' AS BLOB)))
ORDER BY h.id DESC)sql";
    return detail::Guarded(db_, [&] {
        SQLite::Statement s(db_.Sql(), sql);
        std::vector<OpenOrder> orders;
        while (s.executeStep()) {
            OpenOrder o;
            o.historyId = s.getColumn(0).getInt64();
            o.baseAddress = Bytes(s.getColumn(1));
            o.order = Windows1252(s.getColumn(2));
            o.action = detail::ActionNamed(Bytes(s.getColumn(3))).value_or(gateway::Action::SendNow);
            o.date = Windows1252(s.getColumn(4));
            o.time = Windows1252(s.getColumn(5));
            o.state = StateAt(s, 6);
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
        SQLite::Statement s(db_.Sql(), std::string(kSelect) +
                                           " WHERE h.id IN (SELECT value FROM json_each(?1)) AND h.action = "
                                           "'scheduled-send' AND h.order_given IS NOT NULL AND " +
                                           std::string(kGaveOrder) + " ORDER BY h.id DESC");
        BindText(s, 1, list);
        return ReadEntries(db_.Path(), s);
    });
}

}  // namespace store
