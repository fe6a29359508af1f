#include "store/history.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <thread>

#include "gateway/encode.hpp"
#include "gateway/gateway.hpp"
#include "store/history_columns.hpp"
#include "store_support.hpp"
#include "support/scripted_server.hpp"

namespace fs = std::filesystem;
using gateway::Action;
using gateway::ActionRecord;
using store::Database;
using store::Entry;
using store::History;
using store::Outcome;
using storetest::Finished;
using storetest::Keep;
using storetest::ReadBytes;
using storetest::TempData;
using testsupport::ScriptedServer;

namespace {

std::int64_t Ms(ActionRecord::Time t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::vector<std::int64_t> Ids(const std::vector<Entry>& entries) {
    std::vector<std::int64_t> ids;
    for (const Entry& e : entries) {
        ids.push_back(e.record.id);
    }
    return ids;
}

ScriptedServer::PerConnection Replies(const std::vector<std::string>& bodies) {
    ScriptedServer::PerConnection scripts;
    for (const std::string& body : bodies) {
        scripts.scripts.push_back({ScriptedServer::Send(ScriptedServer::Reply(body))});
    }
    return scripts;
}

TEST(History, KeepsNoTraceOfThePasswordInTheFileOrItsLog) {
    TempData t;
    const std::string password = "Xq7-senha-secreta-\xE9!";
    ScriptedServer server(Replies({"37", "OK 1001", "OK 1002", "AGENDADO", "OK 1002"}));
    const gateway::Client client(server.base());
    const gateway::Inputs in{"demo", password, "11987654321", "Lembrete da consulta amanh\xE3", "09:30", "31/12/2030"};
    const fs::path file = store::DefaultPath();
    auto fileBytes = [&] {
        return ReadBytes(file) + ReadBytes(file.string() + "-wal") + ReadBytes(file.string() + "-shm");
    };
    {
        Database db;
        History history(db);
        for (Action action :
             {Action::Credits, Action::SendNow, Action::ScheduledSend, Action::Status, Action::Cancel}) {
            const ActionRecord r = gateway::RunAction(client, action, in, "1002", "window", &history);
            ASSERT_TRUE(r.Answered()) << gateway::to_string(action) << ": " << r.failureMessage;
        }
        // Every request carried it, and the log holds the rows while open.
        ASSERT_TRUE(fs::file_size(file.string() + "-wal") > 0);
        for (const std::string& request : server.requests()) {
            ASSERT_THAT(request, ::testing::HasSubstr(gateway::EncodeURLParam(password, true)));
        }
        const std::string open = fileBytes();
        ASSERT_THAT(open, ::testing::HasSubstr("Lembrete da consulta"));
        EXPECT_THAT(open, ::testing::Not(::testing::HasSubstr("senha-secreta")));
    }
    const std::string closed = fileBytes();
    ASSERT_THAT(closed, ::testing::HasSubstr("Lembrete da consulta"));
    EXPECT_THAT(closed, ::testing::Not(::testing::HasSubstr("senha-secreta")));
}

TEST(History, TheRowIsCommittedBeforeTheRequestAndKeepsHowItFailed) {
    TempData t;
    ScriptedServer server({ScriptedServer::Hang()});
    const gateway::Client client(server.base());
    Database db;
    History history(db);
    std::stop_source stop;
    ActionRecord record;
    std::thread runner([&] {
        record = gateway::RunAction(client, Action::SendNow, {"demo", "pw", "11987654321", "oi", "", ""}, "", "window",
                                    &history, stop.get_token());
    });
    const bool arrived = server.waitForRequests(1);
    std::vector<Entry> seen;
    if (arrived) {
        Database other;
        seen = History(other).List({});
    }
    stop.request_stop();
    runner.join();
    ASSERT_TRUE(arrived);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].outcome, Outcome::Pending);
    EXPECT_EQ(seen[0].record.number, "11987654321");
    EXPECT_EQ(seen[0].record.ended, ActionRecord::Time{});

    const auto entry = history.Get(record.id);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->outcome, Outcome::Failed);
    EXPECT_EQ(entry->record.failure, gateway::FetchError::Kind::Stopped);
    EXPECT_EQ(entry->record.failureMessage, record.failureMessage);
    EXPECT_EQ(Ms(entry->record.ended), Ms(record.ended));
}

TEST(History, GivesBackWhatRunActionRecordedWithTheLatestStateOfItsOrder) {
    TempData t;
    std::string everyByte;
    for (int b = 0; b < 256; ++b) {
        everyByte += static_cast<char>(b);
    }
    ScriptedServer server(Replies({"OK 1001", "AGENDADO", "ENVIADO", everyByte}));
    const gateway::Client client(server.base());
    const gateway::Inputs in{"jos\xE9", "pw", "11987654321", "Ol\xE1\r\nat\xE9 amanh\xE3 \x80", "09:30", "31/12/2030"};
    Database db;
    History history(db);
    const ActionRecord send = gateway::RunAction(client, Action::ScheduledSend, in, "", "window", &history);
    gateway::RunAction(client, Action::Status, in, "1001", "cli", &history);
    const ActionRecord enviado = gateway::RunAction(client, Action::Status, in, "1001", "cli", &history);
    const ActionRecord credits = gateway::RunAction(client, Action::Credits, in, "", "batch", &history);
    const ActionRecord refused =
        gateway::RunAction(gateway::Client("http://127.0.0.1:1"), Action::SendNow, in, "", "window", &history);

    const std::vector<Entry> all = history.List({});
    ASSERT_EQ(all.size(), 5u);
    EXPECT_THAT(Ids(all), ::testing::ElementsAre(refused.id, credits.id, enviado.id, ::testing::_, send.id));

    const Entry& kept = all[4];
    const ActionRecord& r = kept.record;
    EXPECT_EQ(kept.outcome, Outcome::Answered);
    EXPECT_EQ(r.action, Action::ScheduledSend);
    EXPECT_EQ(r.origin, "window");
    EXPECT_EQ(r.baseAddress, server.base());
    EXPECT_EQ(r.user, in.user);
    EXPECT_EQ(r.number, in.number);
    EXPECT_EQ(r.message, in.message);
    EXPECT_EQ(r.time, in.time);
    EXPECT_EQ(r.date, in.date);
    EXPECT_EQ(r.parts, send.parts);
    EXPECT_EQ(r.reply, "OK 1001");
    EXPECT_EQ(r.order, "1001");
    EXPECT_EQ(Ms(r.started), Ms(send.started));
    EXPECT_EQ(Ms(r.ended), Ms(send.ended));
    ASSERT_TRUE(kept.state.has_value());
    EXPECT_EQ(kept.state->reply, "ENVIADO");
    EXPECT_EQ(Ms(kept.state->read), Ms(enviado.ended));
    EXPECT_FALSE(kept.batchId.has_value());

    EXPECT_EQ(all[1].record.reply, everyByte);
    EXPECT_FALSE(all[1].state.has_value());
    EXPECT_EQ(all[0].outcome, Outcome::Failed);
    EXPECT_EQ(all[0].record.failure, gateway::FetchError::Kind::CouldNotConnect);
    EXPECT_EQ(all[0].record.failureMessage, refused.failureMessage);

    const auto states = history.States(server.base(), "1001");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].reply, "ENVIADO");
    EXPECT_EQ(states[1].reply, "AGENDADO");
    EXPECT_TRUE(history.States("http://other.example", "1001").empty()) << "states belong to one gateway";
}

TEST(History, PagesNewestFirstAndFiltersLiterally) {
    TempData t;
    Database db;
    History history(db);
    std::vector<std::int64_t> ids;  // oldest first
    for (int i = 0; i < 30; ++i) {
        ids.push_back(Keep(history, Finished(Action::SendNow, "219999000" + std::to_string(10 + i),
                                             "lembrete " + std::to_string(i), "OK " + std::to_string(7000 + i))));
    }
    const std::int64_t percent = Keep(history, Finished(Action::SendNow, "1", "desconto de 100% hoje", "OK 1"));
    const std::int64_t underscore = Keep(history, Finished(Action::SendNow, "2", "use o_codigo", "OK 2"));
    const std::int64_t backslash = Keep(history, Finished(Action::SendNow, "3", "pasta C:\\dados", "OK 3"));
    const std::int64_t accented = Keep(history, Finished(Action::SendNow, "4", "Amanh\xE3 \xE0s 9h", "OK 4"));
    const std::int64_t status = Keep(history, Finished(Action::Status, "", "", "ENVIADO", "7017"));

    struct Case {
        std::string filter;
        std::vector<std::int64_t> expected;
    };
    const Case cases[] = {
        {"%", {percent}},
        {"_", {underscore}},
        {"\\", {backslash}},
        {"amanh\xC3\xA3", {accented}},  // UTF-8; ASCII letters in any case
        {"LEMBRETE 2",
         {ids[29], ids[28], ids[27], ids[26], ids[25], ids[24], ids[23], ids[22], ids[21], ids[20], ids[2]}},
        {"21999900015", {ids[5]}},    // the number
        {"7017", {status, ids[17]}},  // the order given, and the one a state query sent
        {"nada disso", {}},
    };
    for (const Case& c : cases) {
        store::HistoryQuery q;
        q.filter = c.filter;
        EXPECT_EQ(Ids(history.List(q)), c.expected) << "filter: " << c.filter;
    }

    store::HistoryQuery first;
    first.limit = 10;
    const auto page1 = history.List(first);
    ASSERT_EQ(page1.size(), 10u);
    EXPECT_EQ(page1.front().record.id, status);
    store::HistoryQuery byOffset = first;
    byOffset.offset = 10;
    store::HistoryQuery byCursor = first;
    byCursor.before = page1.back().record.id;
    const auto page2 = Ids(history.List(byOffset));
    EXPECT_EQ(page2, Ids(history.List(byCursor)));
    EXPECT_EQ(page2.front(), ids[24]);
    EXPECT_EQ(page2.back(), ids[15]);

    EXPECT_THAT(Ids(history.ByOrder("7017")), ::testing::ElementsAre(status, ids[17]));
    EXPECT_THAT(Ids(history.ByNumber("21999900012")), ::testing::ElementsAre(ids[2]));
    EXPECT_TRUE(history.ByNumber("2199990001").empty()) << "a number is matched whole";
}

TEST(History, OrdersToRefreshAreTheSendsNotYetEnviadoOrCancelado) {
    TempData t;
    Database db;
    History history(db);
    auto send = [&](const std::string& reply) { return Keep(history, Finished(Action::SendNow, "1", "m", reply)); };
    auto state = [&](const std::string& order, const std::string& reply) {
        Keep(history, Finished(Action::Status, "", "", reply, order));
    };
    const std::int64_t never = send("OK 1");
    const std::int64_t agendado = Keep(history, Finished(Action::ScheduledSend, "1", "m", "OK 2"));
    state("2", "ENVIADO");
    state("2", "AGENDADO");  // the latest counts
    send("OK 3");
    state("3", "ENVIADO");
    send("OK 4");
    state("4", "AGENDADO");
    state("4", "CANCELADO");
    const std::int64_t lowercase = send("OK 5");
    state("5", "enviado");  // not what the gateway replies: still open
    send("ERRO: mensagem vazia");
    Keep(history, Finished(Action::Cancel, "", "", "ERRO: pedido j\xE1 enviado", "2"));  // refused: still open
    send("OK 6");
    Keep(history, Finished(Action::Cancel, "", "", "OK 6", "6"));  // cancelled: final
    Keep(history, Finished(Action::SendNow, "1", "m", std::nullopt));
    Keep(history, Finished(Action::Credits, "", "", "OK 9"));
    ActionRecord elsewhere = Finished(Action::Status, "", "", "ENVIADO", "1");
    elsewhere.baseAddress = "http://other.example";
    Keep(history, elsewhere);  // another gateway's order 1

    const auto open = history.OrdersToRefresh();
    std::vector<std::int64_t> ids;
    for (const store::OpenOrder& o : open) {
        ids.push_back(o.historyId);
    }
    EXPECT_THAT(ids, ::testing::ElementsAre(lowercase, agendado, never));
    ASSERT_EQ(open.size(), 3u);
    EXPECT_EQ(open[1].order, "2");
    EXPECT_EQ(open[1].action, Action::ScheduledSend);
    EXPECT_EQ(open[1].date, "31/12/2030");
    ASSERT_TRUE(open[1].state.has_value());
    EXPECT_EQ(open[1].state->reply, "AGENDADO");
    EXPECT_FALSE(open[2].state.has_value());
}

TEST(History, ARefusedStateQueryIsTheQuerysOutcomeNotTheOrdersState) {
    TempData t;
    Database db;
    History history(db);
    const std::int64_t send = Keep(history, Finished(Action::ScheduledSend, "1", "m", "OK 7"));
    Keep(history, Finished(Action::Status, "", "", "AGENDADO", "7"));
    struct Case {
        std::string reply;
    };
    const Case refusals[] = {
        {"ERRO: pedido n\xE3o encontrado"},
        {"ERRO: usu\xE1rio ou senha inv\xE1lidos"},
        {"  erro: tente mais tarde\r\n"},
    };
    for (const Case& c : refusals) {
        const std::int64_t query = Keep(history, Finished(Action::Status, "", "", c.reply, "7"));
        const auto kept = history.Get(query);
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->outcome, Outcome::Answered) << c.reply;
        EXPECT_EQ(kept->record.reply, c.reply) << "the query keeps what it was answered";
        ASSERT_TRUE(kept->state.has_value()) << c.reply;
        EXPECT_EQ(kept->state->reply, "AGENDADO") << "the last real state stays: " << c.reply;
        const auto sent = history.Get(send);
        ASSERT_TRUE(sent.has_value() && sent->state.has_value());
        EXPECT_EQ(sent->state->reply, "AGENDADO") << c.reply;
    }
    const auto states = history.States("http://127.0.0.1:8080", "7");
    ASSERT_EQ(states.size(), 1u) << "no refusal among the order's states";
    EXPECT_EQ(states[0].reply, "AGENDADO");
    SQLite::Database raw(store::DefaultPath().string());
    EXPECT_EQ(raw.execAndGet("SELECT count(*) FROM order_states").getInt(), 1);
}

TEST(History, ARefusalAnOlderTorpedoKeptAsAStateIsNoState) {
    TempData t;
    Database db;
    History history(db);
    const std::int64_t send = Keep(history, Finished(Action::SendNow, "1", "m", "OK 8"));
    const std::int64_t query = Keep(history, Finished(Action::Status, "", "", "AGENDADO", "8"));
    {
        SQLite::Database raw(store::DefaultPath().string(), SQLite::OPEN_READWRITE);
        SQLite::Statement s(raw,
                            "INSERT INTO order_states (base_address, order_number, reply, read_ms, history_id) "
                            "VALUES ('http://127.0.0.1:8080', '8', CAST('ERRO: pedido n' || char(227) || 'o "
                            "encontrado' AS BLOB), 1, ?1)");
        s.bind(1, query);
        s.exec();
    }
    const auto sent = history.Get(send);
    ASSERT_TRUE(sent.has_value() && sent->state.has_value());
    EXPECT_EQ(sent->state->reply, "AGENDADO");
    ASSERT_EQ(history.States("http://127.0.0.1:8080", "8").size(), 1u);
    const auto open = history.OrdersToRefresh();
    ASSERT_EQ(open.size(), 1u);
    ASSERT_TRUE(open[0].state.has_value());
    EXPECT_EQ(open[0].state->reply, "AGENDADO");
}

TEST(History, AnOrderTheGatewayDoesNotKnowIsNotAskedAgain) {
    TempData t;
    Database db;
    History history(db);
    auto send = [&](const std::string& order) {
        return Keep(history, Finished(Action::SendNow, "1", "m", "OK " + order));
    };
    auto state = [&](const std::string& order, const std::string& reply) {
        Keep(history, Finished(Action::Status, "", "", reply, order));
    };
    const std::string unknown = "ERRO: pedido n\xE3o encontrado";
    send("1");
    state("1", unknown);  // left out
    const std::int64_t account = send("2");
    state("2", "ERRO: usu\xE1rio ou senha inv\xE1lidos");  // about the account: asked again
    const std::int64_t known = send("3");
    state("3", unknown);
    state("3", "AGENDADO");  // a later query read a state: asked again
    send("4");
    state("4", "AGENDADO");
    state("4", unknown);  // the latest answer counts
    const std::int64_t otherGateway = send("5");
    state("5", "AGENDADO");
    ActionRecord elsewhere = Finished(Action::Status, "", "", unknown, "5");
    elsewhere.baseAddress = "http://other.example";
    Keep(history, elsewhere);  // another gateway's order 5
    ActionRecord failed = Finished(Action::Status, "", "", std::nullopt, "2");
    Keep(history, failed);  // no answer: as before

    std::vector<std::int64_t> ids;
    for (const store::OpenOrder& o : history.OrdersToRefresh()) {
        ids.push_back(o.historyId);
    }
    EXPECT_THAT(ids, ::testing::ElementsAre(otherGateway, known, account));
}

TEST(History, OrdersToRefreshTakeTheConfiguredFinalStates) {
    TempData t;
    Database db;
    History history(db);
    auto sendWithState = [&](const std::string& order, const std::string& reply) {
        const std::int64_t id = Keep(history, Finished(Action::SendNow, "1", "m", "OK " + order));
        Keep(history, Finished(Action::Status, "", "", reply, order));
        return id;
    };
    const std::int64_t enviado = sendWithState("1", "ENVIADO");
    const std::int64_t entregue = sendWithState("2", "ENTREGUE");
    const std::int64_t cancelado = sendWithState("3", "CANCELADO");
    const std::int64_t agendado = sendWithState("4", "AGENDADO");
    auto ids = [&](std::span<const std::string_view> finals) {
        std::vector<std::int64_t> found;
        for (const store::OpenOrder& o : history.OrdersToRefresh(finals)) {
            found.push_back(o.historyId);
        }
        return found;
    };
    EXPECT_THAT(ids(gateway::kDefaultFinalStates), ::testing::ElementsAre(agendado, entregue));
    const std::vector<std::string_view> configured = {"ENTREGUE", "CANCELADO"};
    EXPECT_THAT(ids(configured), ::testing::ElementsAre(agendado, enviado));
    EXPECT_THAT(ids({}), ::testing::ElementsAre(agendado, cancelado, entregue, enviado));
    const std::vector<std::string_view> withEmpty = {"", "AGENDADO"};
    EXPECT_THAT(ids(withEmpty), ::testing::ElementsAre(cancelado, entregue, enviado));
}

TEST(History, ScheduledAmongPicksTheScheduledSendsThatGotAnOrder) {
    TempData t;
    Database db;
    History history(db);
    const std::int64_t scheduled = Keep(history, Finished(Action::ScheduledSend, "1", "m", "OK 10"));
    const std::int64_t refused = Keep(history, Finished(Action::ScheduledSend, "1", "m", "ERRO: data e hora"));
    const std::int64_t failed = Keep(history, Finished(Action::ScheduledSend, "1", "m", std::nullopt));
    const std::int64_t now = Keep(history, Finished(Action::SendNow, "1", "m", "OK 11"));
    const std::int64_t other = Keep(history, Finished(Action::ScheduledSend, "1", "m", "OK 12"));
    const std::vector<std::int64_t> ids = {now, failed, refused, scheduled, 999};
    const auto found = history.ScheduledAmong(ids);
    EXPECT_THAT(Ids(found), ::testing::ElementsAre(scheduled));
    EXPECT_TRUE(history.ScheduledAmong({}).empty());
    EXPECT_THAT(Ids(history.ScheduledAmong(std::vector<std::int64_t>{other, scheduled})),
                ::testing::ElementsAre(other, scheduled));
}

TEST(History, TwentyConnectionsWriteAtOnceWithoutAnError) {
    TempData t;
    constexpr int kThreads = 20;
    constexpr int kActions = 25;
    std::latch start(kThreads);
    std::mutex mutex;
    std::vector<std::string> errors;
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n) {
        threads.emplace_back([&, n] {
            start.arrive_and_wait();  // all open the new file at once, too
            try {
                Database db;
                History history(db);
                for (int i = 0; i < kActions; ++i) {
                    Keep(history, Finished(Action::SendNow, std::to_string(n), "m", "OK " + std::to_string(i)));
                }
            } catch (const std::exception& e) {
                std::lock_guard lock(mutex);
                errors.push_back(e.what());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_THAT(errors, ::testing::IsEmpty());
    Database db;
    store::HistoryQuery all;
    all.limit = 10000;
    const auto entries = History(db).List(all);
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(kThreads * kActions));
    for (const Entry& e : entries) {
        ASSERT_EQ(e.outcome, Outcome::Answered) << e.record.id;
    }
}

// Each backend binds a value by what it holds, and the shared database
// writes a column's bytes through decode() by the column's kind: a column
// written with another kind than its own would keep hex digits, or fail,
// on one backend only.
TEST(HistoryColumns, EachIsWrittenAsNullOrItsOwnKind) {
    using store::detail::ColumnKind;
    using store::detail::ColumnValue;
    const auto holds = [](const ColumnValue& v, ColumnKind kind) {
        switch (kind) {
            case ColumnKind::Integer:
                return std::holds_alternative<std::int64_t>(v);
            case ColumnKind::Text:
                return std::holds_alternative<std::string>(v);
            case ColumnKind::Blob:
                return std::holds_alternative<store::detail::Blob>(v);
        }
        return false;
    };
    const std::vector<ActionRecord> records = {
        Finished(Action::SendNow, "11987654321", "oi", "OK 1"),
        Finished(Action::ScheduledSend, "11987654321", "oi", std::nullopt),
        Finished(Action::Status, "", "", "ENVIADO", "1"),
        Finished(Action::Credits, "", "", ""),
    };
    for (const ActionRecord& r : records) {
        for (const std::optional<std::int64_t> batch :
             {std::optional<std::int64_t>(), std::optional<std::int64_t>(7)}) {
            const store::detail::RowContext row(r, batch, store::kDefaultHistoryZone, "");
            for (const store::detail::HistoryColumn& c : store::detail::HistoryColumns()) {
                for (const auto write : {c.started, c.finished}) {
                    if (write) {
                        const ColumnValue v = write(row);
                        EXPECT_TRUE(std::holds_alternative<std::monostate>(v) || holds(v, c.kind))
                            << c.name << " of " << gateway::to_string(r.action);
                    }
                }
            }
        }
    }
}

}  // namespace
