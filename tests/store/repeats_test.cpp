#include "store/repeats.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "batch/zones.hpp"
#include "store/history.hpp"
#include "store_support.hpp"

using gateway::Action;
using gateway::ActionRecord;
using gateway::FetchError;
using store::Database;
using store::RepeatQuery;
using store::Repeats;
using storetest::Finished;
using storetest::TempData;
using namespace std::chrono_literals;

namespace {

// The history reads older rows in the zone a batch schedules in unless told.
static_assert(store::kDefaultHistoryZone == batch::kDefaultGatewayZone);

// 10/03/2030 12:00 UTC, 09:00 in São Paulo.
const store::Time kT0 = std::chrono::sys_days(std::chrono::year(2030) / 3 / 10) + 12h;

// "Olá Ana, sua consulta é amanhã às 9h", Windows-1252 as the gateway gets it.
const std::string kText = "Ol\xE1 Ana, sua consulta \xE9 amanh\xE3 \xE0s 9h";
const std::string kTwoLines = "Ol\xE1 Ana,\nsua consulta \xE9 amanh\xE3 \xE0s 9h";

ActionRecord At(ActionRecord r, store::Time started, std::string date = "", std::string time = "") {
    r.started = started;
    r.ended = started + 1s;
    r.date = std::move(date);
    r.time = std::move(time);
    return r;
}

ActionRecord Send(const std::string& number, const std::string& message, std::optional<std::string> reply) {
    return Finished(Action::SendNow, number, message, std::move(reply));
}

ActionRecord Scheduled(const std::string& number, const std::string& message, std::string date) {
    return At(Finished(Action::ScheduledSend, number, message, "OK 500"), kT0 - 240h, std::move(date), "09:30");
}

ActionRecord FailedSend(const std::string& number, FetchError::Kind kind) {
    ActionRecord r = Send(number, kText, std::nullopt);
    r.failure = kind;
    return r;
}

RepeatQuery Query(const std::string& number, const std::string& message, store::Time now, std::string date = "",
                  std::string time = "") {
    RepeatQuery q;
    q.message = store::IdentityOf(number, message, date, time);
    q.now = now;
    return q;
}

TEST(GatewayMoment, ReadsTheGatewaysClock) {
    EXPECT_EQ(store::GatewayMoment("10/03/2030", "09:00"), kT0);
    EXPECT_EQ(store::GatewayMoment("10/03/2030", "09:00", "UTC"), kT0 - 3h);
    for (const auto& [date, time] : {std::pair{"31/02/2030", "09:00"},
                                     {"10/03/2030", "24:00"},
                                     {"10-03-2030", "09:00"},
                                     {"", ""},
                                     {"1a/03/2030", "09:00"}}) {
        EXPECT_FALSE(store::GatewayMoment(date, time).has_value()) << date << " " << time;
    }
    EXPECT_FALSE(store::GatewayMoment("10/03/2030", "09:00", "Nowhere/Atlantis").has_value());
}

// One history, one table of messages about to be sent: which of them the
// history says went out already.
TEST(Repeats, FindsTheSameMessageSentEarlierWhateverItsWriting) {
    TempData t;
    Database db;
    store::History history(db);
    history.SetBatch(7);
    const std::int64_t sent = storetest::Keep(history, At(Send("11987650001", kTwoLines, "OK 101"), kT0));
    history.SetBatch(std::nullopt);
    storetest::Keep(history, At(Send("11987650002", kText, "ERRO: saldo insuficiente"), kT0));
    const std::int64_t uncertain =
        storetest::Keep(history, At(FailedSend("11987650003", FetchError::Kind::ReadTimeout), kT0));
    storetest::Keep(history, At(FailedSend("11987650004", FetchError::Kind::CouldNotConnect), kT0));
    ActionRecord cutOff = At(Send("11987650005", kText, "OK 1"), kT0);
    history.Started(cutOff);  // never finished: pending
    const std::int64_t reminder = storetest::Keep(history, Scheduled("11987650006", kText, "10/03/2030"));

    struct Case {
        const char* name;
        RepeatQuery query;
        std::optional<std::int64_t> found;
        bool uncertain = false;
    };
    const Case cases[] = {
        {"the same row an hour later", Query("11987650001", kTwoLines, kT0 + 1h), sent},
        {"the file saved with CR LF", Query("11987650001", "Ol\xE1 Ana,\r\nsua consulta \xE9 amanh\xE3 \xE0s 9h", kT0),
         sent},
        {"without accents", Query("11987650001", "Ola Ana,\nsua consulta e amanha as 9h", kT0 + 2h), sent},
        {"a trailing blank", Query("11987650001", kTwoLines + " ", kT0), sent},
        {"a day later", Query("11987650001", kTwoLines, kT0 + 24h), std::nullopt},
        {"the day before", Query("11987650001", kTwoLines, kT0 - 24h - 1min), std::nullopt},
        {"other words", Query("11987650001", "Ol\xE1 Ana, sua consulta \xE9 hoje", kT0), std::nullopt},
        {"another number", Query("11987650009", kTwoLines, kT0), std::nullopt},
        {"a send the gateway refused", Query("11987650002", kText, kT0), std::nullopt},
        {"a read timeout: incerto", Query("11987650003", kText, kT0), uncertain, true},
        {"a send that never reached the gateway", Query("11987650004", kText, kT0), std::nullopt},
        {"a send cut off: incerto", Query("11987650005", kText, kT0), cutOff.id, true},
        {"a reminder on the day after one five days before",
         Query("11987650006", kText, kT0 - 240h, "15/03/2030", "09:30"), std::nullopt},
        {"the same reminder again", Query("11987650006", kText, kT0 - 200h, "10/03/2030", "09:30"), reminder},
        {"a send now at the reminder's moment", Query("11987650006", kText, kT0 + 30min), reminder},
    };
    Repeats repeats(db);
    for (const Case& c : cases) {
        const auto earlier = repeats.Earlier(c.query);
        ASSERT_EQ(earlier.has_value(), c.found.has_value()) << c.name;
        if (earlier) {
            EXPECT_EQ(earlier->historyId, *c.found) << c.name;
            EXPECT_EQ(earlier->uncertain, c.uncertain) << c.name;
        }
    }
    const auto first = repeats.Earlier(Query("11987650001", kTwoLines, kT0));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->batchId, 7);
    EXPECT_EQ(first->started, kT0);
    EXPECT_EQ(first->delivery, kT0);
    EXPECT_EQ(repeats.Earlier(Query("11987650006", kText, kT0))->delivery, kT0 + 30min);
    EXPECT_FALSE(repeats.Earlier(Query("11987650003", kText, kT0))->batchId.has_value());
}

TEST(Repeats, TheWindowIsTheOnesGiven) {
    TempData t;
    Database db;
    store::History history(db);
    storetest::Keep(history, At(Send("11987650001", kText, "OK 1"), kT0));
    Repeats repeats(db);
    RepeatQuery q = Query("11987650001", kText, kT0 + 3h);
    q.window = 2h;
    EXPECT_FALSE(repeats.Earlier(q).has_value());
    q.window = 4h;
    EXPECT_TRUE(repeats.Earlier(q).has_value());
}

// --retry-uncertain sends a batch's own "incerto" rows again; what it sent,
// and what other batches left uncertain, still count.
TEST(Repeats, ABatchRetryingItsUncertainRowsIgnoresOnlyThose) {
    TempData t;
    Database db;
    store::History history(db);
    history.SetBatch(3);
    storetest::Keep(history, At(FailedSend("11987650001", FetchError::Kind::ConnectionLost), kT0));
    storetest::Keep(history, At(Send("11987650002", kText, "OK 2"), kT0));
    history.SetBatch(4);
    storetest::Keep(history, At(FailedSend("11987650003", FetchError::Kind::ConnectionLost), kT0));
    Repeats repeats(db);
    const auto retrying = [&](const std::string& number, std::optional<std::int64_t> batch) {
        RepeatQuery q = Query(number, kText, kT0);
        q.retryUncertainOf = batch;
        return repeats.Earlier(q).has_value();
    };
    EXPECT_TRUE(retrying("11987650001", std::nullopt));
    EXPECT_FALSE(retrying("11987650001", 3));
    EXPECT_TRUE(retrying("11987650002", 3));
    EXPECT_TRUE(retrying("11987650003", 3));
}

// A file kept by a torpedo of schema 3 has no keys: the migration reads them
// from its rows, in the gateway's default zone.
TEST(Repeats, RecordsKeptBeforeTheKeysCountToo) {
    TempData t;
    std::int64_t now = 0;
    std::int64_t scheduled = 0;
    {
        Database old(t.File(), Database::Options{.schemaVersion = 3});
        store::History history(old);
        now = storetest::Keep(history, At(Send("11987650001", kTwoLines, "OK 1"), kT0));
        scheduled = storetest::Keep(history, Scheduled("11987650002", kText, "15/03/2030"));
        storetest::Keep(history, Finished(Action::Credits, "", "", "42"));
    }
    Database db;
    Repeats repeats(db);
    const auto a = repeats.Earlier(Query("11987650001", "ola ana, sua consulta e amanha as 9h", kT0 + 1h));
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->historyId, now);
    const auto b = repeats.Earlier(Query("11987650002", kText, kT0, "15/03/2030", "09:30"));
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->historyId, scheduled);
    EXPECT_EQ(b->delivery, kT0 + 120h + 30min);
    EXPECT_EQ(db.Sql().execAndGet("SELECT count(*) FROM history WHERE message_key IS NULL").getInt(), 1);
}

// The check runs before every row of a batch: on a history of 100,000 rows
// it must read the index, not the table.
TEST(Repeats, IsALookUpInTheIndex) {
    TempData t;
    Database db;
    SQLite::Statement plan(db.Sql(),
                           "EXPLAIN QUERY PLAN SELECT id FROM history WHERE number = '1' AND message_key = 'a' "
                           "AND delivery_ms > 0 AND delivery_ms < 10 AND message_key IS NOT NULL");
    std::string details;
    while (plan.executeStep()) {
        details += plan.getColumn(3).getString() + "\n";
    }
    EXPECT_NE(details.find("SEARCH history USING"), std::string::npos) << details;
    EXPECT_NE(details.find("INDEX history_by_message"), std::string::npos) << details;
}

}  // namespace
