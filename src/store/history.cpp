#include "store/history.hpp"

#include <algorithm>

#include "gateway/answers.hpp"
#include "gateway/windows1252.hpp"
#include "store/desk.hpp"
#include "store/names.hpp"
#include "store/sql.hpp"
#include "store/stored_text.hpp"

namespace store::sqlite {
namespace {

using detail::BindBlob;
using detail::BindText;
using detail::BindTextOrNull;
using detail::Bytes;
using detail::FromMs;
using detail::ToMs;

using detail::OutcomeOf;
using detail::Utf8;

// The typed inputs and the order numbers are kept as UTF-8 (see schema.cpp).
std::string Windows1252(const SQLite::Column& c) { return detail::Windows1252Of(Bytes(c)); }

// Every query of entries reads this select list, by the names it gives.
constexpr std::string_view kSelect = R"sql(
SELECT h.id AS id, h.started_ms AS started_ms, h.ended_ms AS ended_ms, h.base_address AS base_address,
       h.action AS action, h.origin AS origin, h.user_name AS user_name, h.number AS number, h.message AS message,
       h.sched_time AS sched_time, h.sched_date AS sched_date, h.parts AS parts, h.order_sent AS order_sent,
       h.reply AS reply, h.order_given AS order_given, h.outcome AS outcome, h.failure_kind AS failure_kind,
       h.failure_message AS failure_message, h.batch_id AS batch_id, s.reply AS state_reply,
       s.read_ms AS state_read_ms, %s AS desk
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

// A file kept at an older schema (Database::Options::schemaVersion) has no
// desk column: its rows read as kept on no desk named.
constexpr int kDeskVersion = 8;
std::string Select(Database& db) {
    std::string sql(kSelect);
    sql.replace(sql.find("%s"), 2, db.MigratedVersion() >= kDeskVersion ? "h.desk" : "NULL");
    return sql;
}

// The columns of kSelect.
struct EntryColumns {
    explicit EntryColumns(const SQLite::Statement& s) : EntryColumns(Columns(s)) {}
    explicit EntryColumns(const Columns& c)
        : id(c("id")),
          started(c("started_ms")),
          ended(c("ended_ms")),
          baseAddress(c("base_address")),
          action(c("action")),
          origin(c("origin")),
          user(c("user_name")),
          number(c("number")),
          message(c("message")),
          time(c("sched_time")),
          date(c("sched_date")),
          parts(c("parts")),
          orderSent(c("order_sent")),
          reply(c("reply")),
          orderGiven(c("order_given")),
          outcome(c("outcome")),
          failureKind(c("failure_kind")),
          failureMessage(c("failure_message")),
          batch(c("batch_id")),
          stateReply(c("state_reply")),
          stateRead(c("state_read_ms")),
          desk(c("desk")) {}
    int id, started, ended, baseAddress, action, origin, user, number, message, time, date, parts, orderSent, reply,
        orderGiven, outcome, failureKind, failureMessage, batch, stateReply, stateRead, desk;
};

Entry ReadEntry(const std::filesystem::path& file, SQLite::Statement& s, const EntryColumns& c) {
    Entry e;
    gateway::ActionRecord& r = e.record;
    r.id = s.getColumn(c.id).getInt64();
    r.started = FromMs(s.getColumn(c.started).getInt64());
    if (!s.getColumn(c.ended).isNull()) {
        r.ended = FromMs(s.getColumn(c.ended).getInt64());
    }
    r.baseAddress = Bytes(s.getColumn(c.baseAddress));
    const auto action = detail::ActionNamed(Bytes(s.getColumn(c.action)));
    if (!action) {
        throw detail::MakeError(
            Error::Kind::Corrupt, file,
            "history row " + std::to_string(r.id) + " has the unknown action " + Bytes(s.getColumn(c.action)));
    }
    r.action = *action;
    r.origin = Bytes(s.getColumn(c.origin));
    r.user = Windows1252(s.getColumn(c.user));
    r.number = Windows1252(s.getColumn(c.number));
    r.message = Windows1252(s.getColumn(c.message));
    r.time = Windows1252(s.getColumn(c.time));
    r.date = Windows1252(s.getColumn(c.date));
    r.parts = static_cast<std::size_t>(s.getColumn(c.parts).getInt64());
    r.orderSent = Windows1252(s.getColumn(c.orderSent));
    const std::string outcome = Bytes(s.getColumn(c.outcome));
    if (outcome == "answered") {
        e.outcome = Outcome::Answered;
        r.reply = Bytes(s.getColumn(c.reply));
        if (!s.getColumn(c.orderGiven).isNull() || gateway::OperationOf(r.action).givesOrder) {
            r.order = Windows1252(s.getColumn(c.orderGiven));
        }
    } else if (outcome == "failed") {
        e.outcome = Outcome::Failed;
        r.failure = detail::FetchKindNamed(Bytes(s.getColumn(c.failureKind)));
        r.failureMessage = Bytes(s.getColumn(c.failureMessage));
    }
    if (!s.getColumn(c.batch).isNull()) {
        e.batchId = s.getColumn(c.batch).getInt64();
    }
    e.state = StateAt(s, c.stateReply, c.stateRead);
    e.desk = Bytes(s.getColumn(c.desk));
    return e;
}

std::vector<Entry> ReadEntries(const std::filesystem::path& file, SQLite::Statement& s) {
    std::vector<Entry> entries;
    const EntryColumns columns(s);
    while (s.executeStep()) {
        entries.push_back(ReadEntry(file, s, columns));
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

constexpr const char* kInsert =
    "INSERT INTO history (started_ms, base_address, action, origin, user_name, number, message, sched_time, "
    "sched_date, parts, order_sent, outcome, batch_id, message_key, delivery_ms, desk) "
    "VALUES (:started_ms, :base_address, :action, :origin, :user_name, :number, :message, :sched_time, "
    ":sched_date, :parts, :order_sent, 'pending', :batch_id, :message_key, :delivery_ms, :desk)";
// Before the desk column.
constexpr const char* kInsertBeforeDesk =
    "INSERT INTO history (started_ms, base_address, action, origin, user_name, number, message, sched_time, "
    "sched_date, parts, order_sent, outcome, batch_id, message_key, delivery_ms) "
    "VALUES (:started_ms, :base_address, :action, :origin, :user_name, :number, :message, :sched_time, "
    ":sched_date, :parts, :order_sent, 'pending', :batch_id, :message_key, :delivery_ms)";
// A file kept at an older schema (Database::Options::schemaVersion) has no
// identity columns: its migration fills them in.
constexpr int kIdentityVersion = 4;
constexpr const char* kInsertBeforeIdentity =
    "INSERT INTO history (started_ms, base_address, action, origin, user_name, number, message, sched_time, "
    "sched_date, parts, order_sent, outcome, batch_id) "
    "VALUES (:started_ms, :base_address, :action, :origin, :user_name, :number, :message, :sched_time, "
    ":sched_date, :parts, :order_sent, 'pending', :batch_id)";
constexpr const char* kFinish =
    "UPDATE history SET ended_ms = :ended_ms, reply = :reply, order_given = :order_given, outcome = :outcome, "
    "failure_kind = :failure_kind, failure_message = :failure_message WHERE id = :id";
constexpr const char* kState =
    "INSERT INTO order_states (base_address, order_number, reply, read_ms, history_id) "
    "VALUES (:base_address, :order_number, :reply, :read_ms, :history_id)";

namespace {

std::int64_t Insert(Database& db, const gateway::ActionRecord& r, std::optional<std::int64_t> batch,
                    std::string_view zone, const std::string& deskName) {
    const bool identity = db.MigratedVersion() >= kIdentityVersion;
    const bool desk = db.MigratedVersion() >= kDeskVersion;
    SQLite::Statement& s = db.Prepared(desk ? kInsert : identity ? kInsertBeforeDesk : kInsertBeforeIdentity);
    detail::Reuse reuse(s);
    s.bind(":started_ms", ToMs(r.started));
    BindText(s, ":base_address", r.baseAddress);
    BindText(s, ":action", gateway::to_string(r.action));
    BindText(s, ":origin", r.origin);
    BindTextOrNull(s, ":user_name", Utf8(r.user));
    BindTextOrNull(s, ":number", Utf8(r.number));
    BindTextOrNull(s, ":message", Utf8(r.message));
    BindTextOrNull(s, ":sched_time", Utf8(r.time));
    BindTextOrNull(s, ":sched_date", Utf8(r.date));
    s.bind(":parts", static_cast<std::int64_t>(r.parts));
    BindTextOrNull(s, ":order_sent", Utf8(r.orderSent));
    if (batch) {
        s.bind(":batch_id", *batch);
    } else {
        s.bind(":batch_id");
    }
    const bool send = r.action == gateway::Action::SendNow || r.action == gateway::Action::ScheduledSend;
    if (identity && send) {
        const MessageIdentity message = IdentityOf(r.number, r.message, r.date, r.time, zone);
        BindText(s, ":message_key", message.key);
        s.bind(":delivery_ms", ToMs(message.scheduled.value_or(r.started)));
    } else if (identity) {
        s.bind(":message_key");
        s.bind(":delivery_ms");
    }
    if (desk) {
        static const std::string here = DeskName();
        BindText(s, ":desk", deskName.empty() ? here : deskName);
    }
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
            SQLite::Statement& s = db_.Prepared(kFinish);
            detail::Reuse reuse(s);
            s.bind(":ended_ms", ToMs(record.ended));
            if (record.reply) {
                BindBlob(s, ":reply", *record.reply);
            } else {
                s.bind(":reply");
            }
            BindTextOrNull(s, ":order_given", Utf8(record.order.value_or("")));
            BindText(s, ":outcome", to_string(OutcomeOf(record)));
            if (record.failure) {
                BindText(s, ":failure_kind", gateway::to_string(*record.failure));
                BindBlob(s, ":failure_message", record.failureMessage);
            } else {
                s.bind(":failure_kind");
                s.bind(":failure_message");
            }
            s.bind(":id", id);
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
        return ReadEntry(db_.Path(), s, EntryColumns(s));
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
