#include "store/repeats.hpp"

#include <date/tz.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>

#include "gateway/windows1252.hpp"
#include "store/message_key.hpp"
#include "store/sql.hpp"
#include "store/stored_text.hpp"

namespace store {
namespace {

using detail::FromMs;
using detail::ToMs;

std::optional<int> Digits(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return value;
}

using detail::Utf8;

std::string_view Text(sqlite3_value* value) {
    const unsigned char* text = sqlite3_value_text(value);
    return text == nullptr ? std::string_view()
                           : std::string_view(reinterpret_cast<const char*>(text),
                                              static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

// torpedo_message_key(message): MessageKey of a UTF-8 message; '' for NULL.
void KeyFunction(sqlite3_context* context, int, sqlite3_value** args) {
    const std::string key = MessageKey(Text(args[0]));
    sqlite3_result_text(context, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
}

// torpedo_delivery_ms(date, time, started_ms): a scheduled send's moment in
// the default zone, else its start.
void DeliveryFunction(sqlite3_context* context, int, sqlite3_value** args) {
    const auto at = sqlite3_value_type(args[0]) == SQLITE_NULL || sqlite3_value_type(args[1]) == SQLITE_NULL
                        ? std::nullopt
                        : GatewayMoment(Text(args[0]), Text(args[1]));
    sqlite3_result_int64(context, at ? ToMs(*at) : sqlite3_value_int64(args[2]));
}

void Add(SQLite::Database& db, const char* name, int arguments, void (*rule)(sqlite3_context*, int, sqlite3_value**)) {
    const int code = sqlite3_create_function_v2(db.getHandle(), name, arguments,
                                                SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, rule,
                                                nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
        throw SQLite::Exception(db.getHandle(), code);
    }
}

}  // namespace

namespace detail {

void AddMessageFunctions(SQLite::Database& db) {
    Add(db, "torpedo_message_key", 1, KeyFunction);
    Add(db, "torpedo_delivery_ms", 3, DeliveryFunction);
}

}  // namespace detail

std::optional<Time> GatewayMoment(std::string_view date, std::string_view time, std::string_view zone) {
    if (date.size() != 10 || date[2] != '/' || date[5] != '/' || time.size() != 5 || time[2] != ':') {
        return std::nullopt;
    }
    const auto d = Digits(date.substr(0, 2));
    const auto m = Digits(date.substr(3, 2));
    const auto y = Digits(date.substr(6, 4));
    const auto hour = Digits(time.substr(0, 2));
    const auto minute = Digits(time.substr(3, 2));
    if (!d || !m || !y || !hour || !minute || *y < 1 || *hour > 23 || *minute > 59) {
        return std::nullopt;
    }
    const date::year_month_day ymd{date::year(*y), date::month(static_cast<unsigned>(*m)),
                                   date::day(static_cast<unsigned>(*d))};
    if (!ymd.ok()) {
        return std::nullopt;
    }
    const date::time_zone* tz = nullptr;
    try {
        tz = date::locate_zone(std::string(zone));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const date::local_seconds local = date::local_days(ymd) + std::chrono::hours(*hour) + std::chrono::minutes(*minute);
    // choose::earliest: the first of a time shown twice, the gap's end for one skipped.
    return Time(tz->to_sys(local, date::choose::earliest));
}

MessageIdentity IdentityOf(std::string_view number, std::string_view message, std::string_view date,
                           std::string_view time, std::string_view zone) {
    MessageIdentity id;
    id.number = std::string(number);
    id.key = MessageKey(Utf8(message));
    if (!date.empty()) {
        id.scheduled = GatewayMoment(date, time, zone);
    }
    return id;
}

std::optional<EarlierSend> sqlite::Repeats::Earlier(const RepeatQuery& query) {
    // The index on (number, message_key, delivery_ms) gives the few rows of
    // the pair in the window; the outcome is read on them alone.
    static constexpr const char* kEarlier = R"sql(
SELECT id, started_ms, delivery_ms, batch_id, outcome FROM history
WHERE number = :number AND message_key = :key AND delivery_ms > :from AND delivery_ms < :to
  AND message_key IS NOT NULL AND (action = 'send' OR action = 'scheduled-send')
  AND ((outcome = 'answered' AND torpedo_success(reply)) OR
       ((outcome = 'pending' OR (outcome = 'failed' AND torpedo_may_have_reached(failure_kind)))
        AND (:own IS NULL OR batch_id IS NULL OR batch_id <> :own)))
ORDER BY id DESC LIMIT 1)sql";
    const std::int64_t delivery = ToMs(query.Delivery());
    const std::int64_t window = query.window.count();
    return detail::Guarded(db_, [&]() -> std::optional<EarlierSend> {
        SQLite::Statement& s = db_.Prepared(kEarlier);
        detail::Reuse reuse(s);
        detail::BindText(s, ":number", Utf8(query.message.number));
        detail::BindText(s, ":key", query.message.key);
        s.bind(":from", delivery - window);
        s.bind(":to", delivery + window);
        if (query.retryUncertainOf) {
            s.bind(":own", *query.retryUncertainOf);
        } else {
            s.bind(":own");
        }
        if (!s.executeStep()) {
            return std::nullopt;
        }
        EarlierSend e;
        e.historyId = s.getColumn(0).getInt64();
        e.started = FromMs(s.getColumn(1).getInt64());
        e.delivery = FromMs(s.getColumn(2).getInt64());
        if (!s.getColumn(3).isNull()) {
            e.batchId = s.getColumn(3).getInt64();
        }
        e.uncertain = s.getColumn(4).getString() != "answered";
        return e;
    });
}

}  // namespace store
