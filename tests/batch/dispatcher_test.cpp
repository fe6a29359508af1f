/*
 * Exercises the batch dispatcher end to end over HTTP, against a server that plays scripted
 * replies or a simulator of the gateway, with a database on which each run is journaled. The
 * fixture's Run creates the batch, wires the callbacks and gathers what the dispatcher reports
 * into an Outcome; States then reads the journal back using the batch id Run stored. The fixture's
 * hooks have to be set before Run, which is where they are picked up. Timing tests pass in a clock
 * that advances by the waits themselves, so starts can be compared exactly and minutes of waiting
 * cost no real time.
 */
#include "batch/dispatcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "store/store_support.hpp"
#include "support/scripted_server.hpp"
#include "support/sim_server.hpp"

using batch::DispatchClock;
using batch::Dispatched;
using batch::Dispatcher;
using batch::DispatchOptions;
using batch::DispatchProgress;
using batch::DispatchRow;
using batch::DispatchSummary;
using store::SendState;
using testsupport::ScriptedServer;
using testsupport::SimServer;
using Fate = batch::Dispatched::Fate;
using Clock = batch::Pace::Clock;

namespace {

// Index 0 gives 11987654000 and index 29 gives 11987654029, so no two rows of a test share a
// number and a number found in a log identifies its row.
std::string NumberOf(std::size_t i) { return "119876" + std::to_string(54000 + i); }

// `count` rows to send, row i to its own number; every row in `passed` only given back.
std::vector<DispatchRow> Rows(std::size_t count, const std::vector<std::size_t>& passed = {}) {
    std::vector<DispatchRow> rows;
    for (std::size_t i = 0; i < count; ++i) {
        DispatchRow r;
        // Rows count from 1 and indexes from 0, so index 3 is row 4. The tests use both: NumberOf
        // takes the index, while fates, attempts, starts and states are looked up by row.
        r.planned.row = i + 1;
        r.planned.number = NumberOf(i);
        r.planned.message = r.planned.gatewayMessage = "Oi " + std::to_string(i);
        r.planned.count.parts = 1;
        r.send = std::find(passed.begin(), passed.end(), i) == passed.end();
        rows.push_back(std::move(r));
    }
    return rows;
}

// Hands out copies of the rows one by one, then nullopt on each further call. The vector is held
// by reference and must outlive the source; the position is kept in the closure, so a new SourceOf
// begins at the first row again.
batch::DispatchSource SourceOf(const std::vector<DispatchRow>& rows) {
    return [&rows, next = std::size_t{0}]() mutable -> std::optional<DispatchRow> {
        if (next == rows.size()) {
            return std::nullopt;
        }
        return rows[next++];
    };
}

// The "para" of each send the simulator answered, from its log.
std::vector<std::string> Sent(const SimServer& sim) {
    std::vector<std::string> numbers;
    std::istringstream log(sim.Log());
    for (std::string line; std::getline(log, line);) {
        if (line.starts_with("enviasms ")) {
            // The 6 is the length of para=" with its quote, so the substring starts at the first
            // digit and ends before the closing quote.
            const auto at = line.find("para=\"") + 6;
            numbers.push_back(line.substr(at, line.find('"', at) - at));
        }
    }
    return numbers;
}

// The number each request the scripted server read was for.
std::vector<std::string> Requested(const ScriptedServer& server) {
    std::vector<std::string> numbers;
    for (const std::string& head : server.requests()) {
        // The value ends at the next parameter or at the space before the HTTP version, whichever
        // comes first. A row requested twice is listed twice, which the tests on retries rely on.
        const auto at = head.find("para=") + 5;
        numbers.push_back(head.substr(at, head.find_first_of("& ", at) - at));
    }
    return numbers;
}

// A clock that moves only when the dispatcher waits with nothing in flight.
struct FakeClock {
    Clock::time_point now = Clock::time_point(std::chrono::hours(1));
    // The functions capture this object by pointer, so it must stay in place for as long as the
    // dispatcher uses them. A sleep returns at once after moving the time on, and the constant 0.5
    // makes the jitter the same for each request.
    DispatchClock Make() {
        DispatchClock c;
        c.now = [this] { return now; };
        c.sleep = [this](Clock::duration d, std::stop_token) { now += d; };
        c.random = [] { return 0.5; };
        return c;
    }
};

class DispatcherTest : public ::testing::Test {
protected:
    std::int64_t NewBatch(store::Database& db) {
        store::NewBatch wanted;
        wanted.key = "k";
        wanted.fileName = "lista.csv";
        return store::Journal(db).FindOrCreate(wanted).batch.id;
    }
    static gateway::Inputs Demo() {
        gateway::Inputs in;
        in.user = in.password = "demo";
        return in;
    }
    // Filled in by the callbacks while the dispatcher runs. A row given back twice would overwrite
    // its entries in the maps, but shows as a duplicate in order.
    struct Outcome {
        DispatchSummary summary;
        std::vector<std::size_t> order;     // rows as given back
        std::map<std::size_t, Fate> fates;  // by row
        std::map<std::size_t, std::size_t> attempts;
        std::map<std::size_t, Clock::time_point> started;
        std::vector<DispatchProgress> progress;
        std::map<std::size_t, SendState> states;  // of the rows sent, as given back
    };
    // Runs one dispatch over the rows from start to finish. An exception from the dispatcher
    // passes through and the Outcome is lost with it, so a test that expects one has to check the
    // journal and the server's log instead.
    Outcome Run(const gateway::Client& client, const std::vector<DispatchRow>& rows, DispatchOptions options,
                DispatchClock clock = {}, std::stop_token stop = {},
                const std::function<void(const Dispatched&)>& also = {}) {
        store::Database db;
        const std::int64_t id = NewBatch(db);
        // Stored before the dispatcher runs, so that States finds the batch even when Run ends in
        // an exception.
        batchId_ = id;
        store::Journal journal(db, store::Durability::ProgramKill);
        store::History history(db);
        if (before_) {
            // The batch exists by now but no row has been read, so whatever the hook journals
            // looks to the dispatcher like the work of an earlier or concurrent run.
            before_(journal, id);
        }
        Dispatcher dispatcher(client, db, journal, history, id, gateway::Action::SendNow, Demo(), options,
                              std::move(clock));
        Outcome out;
        batch::DispatchCallbacks callbacks;
        callbacks.beforeClaim = beforeClaim_;
        // Only the three lease hooks are taken from lease_; an onRow or onProgress set there would
        // have no effect, since Run installs its own below.
        callbacks.holdInCommit = lease_.holdInCommit;
        callbacks.settleInCommit = lease_.settleInCommit;
        callbacks.renew = lease_.renew;
        callbacks.onProgress = [&](const DispatchProgress& p) { out.progress.push_back(p); };
        callbacks.onRow = [&](const Dispatched& d) {
            out.order.push_back(d.row.planned.row);
            out.fates[d.row.planned.row] = d.fate;
            out.attempts[d.row.planned.row] = d.attempts;
            out.started[d.row.planned.row] = d.started;
            // Fate::Sent says that a request went out, not that it succeeded: refused and
            // uncertain rows have it too, and the state tells them apart.
            if (d.fate == Fate::Sent) {
                out.states[d.row.planned.row] = d.state;
            }
            // Called after the row is recorded, so a stop asked for from here still leaves the row
            // in the Outcome.
            if (also) {
                also(d);
            }
        };
        // The two tokens differ in reach: stop gives up the requests in flight once the grace is
        // over, while stopTaking_ only keeps further rows from going out and lets those in flight
        // be answered.
        out.summary = dispatcher.Run(SourceOf(rows), rows.size(), callbacks, stop, stopTaking_);
        batchId_ = id;
        return out;
    }
    // Opens its own database, so it shows what the run committed rather than what it reported.
    // Rows that were passed over or left unclaimed have no record and are missing from the map.
    std::map<std::int64_t, SendState> States() {
        store::Database db;
        std::map<std::int64_t, SendState> states;
        for (const store::BatchRow& row : store::Journal(db).Rows(batchId_)) {
            states[row.row] = row.state;
        }
        return states;
    }
    static std::vector<std::size_t> Sequence(std::size_t count) {
        std::vector<std::size_t> rows;
        for (std::size_t i = 1; i <= count; ++i) {
            rows.push_back(i);
        }
        return rows;
    }

    // Lasts as long as the test, so a database opened after the run reads what the run wrote.
    storetest::TempData data_;
    std::int64_t batchId_ = 0;
    std::function<void(store::Journal&, std::int64_t)> before_;  // on the batch before the run
    // A default token can never be asked to stop, so rows are taken to the end unless a test puts
    // a real one here.
    std::stop_token stopTaking_;
    std::function<void(DispatchRow&)> beforeClaim_;
    batch::DispatchCallbacks lease_;  // its lease hooks go with every run
};

TEST_F(DispatcherTest, KeepsNRequestsInFlightAndGivesRowsBackInFileOrder) {
    constexpr std::size_t kN = 6;
    constexpr std::size_t kRows = 30;
    // The first N requests are answered only once N are in, so they must be
    // out together; the next one only once N more are in, so rows after it
    // end before it.
    ScriptedServer::KeptAlive scripts;
    for (std::size_t i = 0; i < kN; ++i) {
        scripts.scripts.push_back(
            {ScriptedServer::AwaitRequests(kN), ScriptedServer::Send(ScriptedServer::Reply("OK 7"))});
    }
    // With N at 6, the seventh request is held until twelve are in, while those behind it are
    // answered at once. Their rows can finish first and must then be held back until the seventh
    // is done.
    scripts.scripts.push_back(
        {ScriptedServer::AwaitRequests(2 * kN), ScriptedServer::Send(ScriptedServer::Reply("OK 8"))});
    // The last script also serves the requests after it: 28 go out and there are only eight
    // scripts.
    scripts.scripts.push_back({ScriptedServer::Send(ScriptedServer::Reply("OK 9"))});
    ScriptedServer server(scripts);
    const gateway::Client client(server.base());
    // Indexes 3 and 17 are rows 4 and 18, which is how the checks on fates name them.
    const std::vector<DispatchRow> rows = Rows(kRows, {3, 17});
    DispatchOptions options;
    options.parallel = kN;
    const Outcome out = Run(client, rows, options);

    EXPECT_THAT(out.order, ::testing::ElementsAreArray(Sequence(kRows)));
    // Each row's state as given back is the journal's.
    const auto journaled = States();
    for (const auto& [row, state] : out.states) {
        EXPECT_EQ(journaled.at(static_cast<std::int64_t>(row)), state) << "row " << row;
    }
    EXPECT_EQ(out.fates.at(4), Fate::Passed);
    EXPECT_EQ(out.fates.at(18), Fate::Passed);
    EXPECT_EQ(out.summary.progress.requests, kRows - 2);
    EXPECT_EQ(out.summary.progress.enviado, kRows - 2);
    EXPECT_FALSE(out.summary.stopped);
    // Each row's number once, none of the passed ones.
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < kRows; ++i) {
        if (i != 3 && i != 17) {
            expected.push_back(NumberOf(i));
        }
    }
    EXPECT_THAT(Requested(server), ::testing::UnorderedElementsAreArray(expected));
    // 28 requests over at most six connections, so connections have to be reused rather than
    // opened for each request.
    EXPECT_LE(server.connections(), static_cast<int>(kN));
    const auto states = States();
    EXPECT_EQ(states.size(), kRows - 2);
    for (const auto& [row, state] : states) {
        EXPECT_EQ(state, SendState::Enviado) << "row " << row;
    }
    // The progress after each row sent, the counts growing by one.
    ASSERT_EQ(out.progress.size(), kRows - 2 + 2);
    for (std::size_t i = 1; i + 1 < out.progress.size(); ++i) {
        EXPECT_EQ(out.progress[i].requests, i);
    }
}

TEST_F(DispatcherTest, AKilledRunLeavesAtMostNRowsEnviando) {
    constexpr std::size_t kN = 4;
    constexpr std::size_t kRows = 40;
    // The even values kill from the progress callback and the odd ones from the row callback. With
    // 0 the process dies at the first report, before a row is given back; with 9 it dies inside
    // the callback for the ninth row.
    for (const std::size_t killAt :
         {std::size_t{0}, std::size_t{1}, std::size_t{9}, std::size_t{23}, std::size_t{38}}) {
        storetest::TempData data;
        std::int64_t id = 0;
        {
            // The batch is created and the connection closed before the child starts, since an
            // SQLite connection must not be carried into a forked process. The child opens its
            // own.
            store::Database db;
            id = NewBatch(db);
        }
        // A real kill -9, from the row callback or the progress callback, with requests in flight.
        const int status = storetest::InChild([&] {
            sim::Config config;
            // The delay makes it likely that other requests are still out when a callback kills
            // the process.
            config.latency = std::chrono::milliseconds(15);
            config.credits = 1000;
            SimServer sim(config);
            const gateway::Client client(sim.Base());
            store::Database db;
            store::Journal journal(db, store::Durability::ProgramKill);
            store::History history(db);
            DispatchOptions options;
            options.parallel = kN;
            Dispatcher dispatcher(client, db, journal, history, id, gateway::Action::SendNow, Demo(), options);
            const std::vector<DispatchRow> rows = Rows(kRows);
            std::size_t given = 0;
            std::size_t reported = 0;
            batch::DispatchCallbacks callbacks;
            callbacks.onRow = [&](const Dispatched&) {
                if (++given == killAt && killAt % 2 == 1) {
                    ::raise(SIGKILL);
                }
            };
            callbacks.onProgress = [&](const DispatchProgress&) {
                if (reported++ == killAt && killAt % 2 == 0) {
                    ::raise(SIGKILL);
                }
            };
            dispatcher.Run(SourceOf(rows), kRows, callbacks);
            return 0;
        });
        // A child ended by a signal is reported as 128 plus the signal's number, here 128 + 9 =
        // 137. A status of 0 would mean that the run reached its end and the kill never came.
        EXPECT_EQ(status, 128 + SIGKILL) << "kill at " << killAt;
        store::Database db;
        store::Journal journal(db);
        const store::BatchCounts counts = journal.Counts(id);
        EXPECT_LE(counts.enviando, static_cast<std::int64_t>(kN)) << "kill at " << killAt;
        // Every row given back before the kill is on record: sent, or still "enviando".
        EXPECT_GE(counts.enviado + counts.enviando, static_cast<std::int64_t>(killAt > 0 ? killAt - 1 : 0))
            << "kill at " << killAt;
        // There are 1000 credits for 40 rows and nothing asks for a stop, so a claimed row is
        // either sent or still on its way. The kill itself gets no chance to record a failure.
        EXPECT_EQ(counts.incerto + counts.falhou + counts.recusado, 0) << "kill at " << killAt;
        // Every row journaled "enviado" has its history record ended with its order.
        store::History history(db);
        for (const store::BatchRow& row : journal.Rows(id, SendState::Enviado)) {
            ASSERT_TRUE(row.historyId.has_value());
            const auto entry = history.Get(*row.historyId);
            ASSERT_TRUE(entry.has_value());
            EXPECT_EQ(entry->outcome, store::Outcome::Answered);
        }
        // The return value counts the rows resolved, which must be exactly those the kill left
        // enviando.
        EXPECT_EQ(journal.ResolveInterrupted(id), counts.enviando);
    }
}

TEST_F(DispatcherTest, ARowAnswered429GoesAgainAfterRetryAfterAndCountsOnce) {
    const std::string tooMany = "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 2\r\nContent-Length: 0\r\n\r\n";
    // Replies go out in request order: rows 1 and 2 are accepted, row 3 gets the 429, and the last
    // script answers its second attempt and the requests after that. Eight rows therefore take
    // nine requests, while the progress counts eight and puts the 429 under rateLimited.
    ScriptedServer server(ScriptedServer::KeptAlive{{
        {ScriptedServer::Send(ScriptedServer::Reply("OK 1"))},
        {ScriptedServer::Send(ScriptedServer::Reply("OK 2"))},
        {ScriptedServer::Send(tooMany)},
        {ScriptedServer::Send(ScriptedServer::Reply("OK 3"))},
    }});
    const gateway::Client client(server.base());
    const std::vector<DispatchRow> rows = Rows(8);
    DispatchOptions options;
    options.parallel = 1;  // the third request is the third row's
    // With a single slot the wait for Retry-After happens with nothing in flight, so the fake
    // clock moves through the two seconds and the test does not have to.
    FakeClock clock;
    const Clock::time_point begun = clock.now;
    const Outcome out = Run(client, rows, options, clock.Make());

    EXPECT_THAT(out.order, ::testing::ElementsAreArray(Sequence(8)));
    EXPECT_EQ(out.summary.progress.requests, 8u);
    EXPECT_EQ(out.summary.progress.enviado, 8u);
    EXPECT_EQ(out.summary.progress.rateLimited, 1u);
    EXPECT_EQ(out.attempts.at(3), 2u);
    EXPECT_EQ(out.attempts.at(4), 1u);
    // Sent again no earlier than the gateway asked, and before any later row.
    EXPECT_GE(out.started.at(3), begun + std::chrono::seconds(2));
    EXPECT_LE(out.started.at(3), out.started.at(4));
    std::vector<std::string> requested = Requested(server);
    // Index 2 is row 3, requested once for the 429 and once for the attempt that went through.
    EXPECT_EQ(std::count(requested.begin(), requested.end(), NumberOf(2)), 2);
    EXPECT_EQ(requested.size(), 9u);
    for (const auto& [row, state] : States()) {
        EXPECT_EQ(state, SendState::Enviado) << "row " << row;
    }
    // Both requests in the history: the 429 and the send that went through.
    store::Database db;
    store::History history(db);
    const std::vector<store::Entry> entries = history.ByNumber(NumberOf(2));
    ASSERT_EQ(entries.size(), 2u);
    // The newest entry comes first, so the 429 is at index 1 and the accepted send at index 0.
    EXPECT_EQ(entries[1].record.failure, gateway::FetchError::Kind::RateLimited);
    EXPECT_EQ(entries[0].record.reply, "OK 3");
    // The pace slowed: a cap was set after the 429, where there was none.
    EXPECT_TRUE(out.progress.back().timeLeft.has_value());
    EXPECT_FALSE(out.progress.front().cap.has_value());
    EXPECT_TRUE(out.progress.back().cap.has_value()) << "the progress says the cap the 429 set";
    // From row 4 on, neighbouring starts are at least 500 ms apart, which is no faster than two a
    // second.
    for (std::size_t row = 4; row < 8; ++row) {
        EXPECT_GE(out.started.at(row + 1) - out.started.at(row), std::chrono::milliseconds(500)) << row;
    }
    // This clock moves only during waits, so equal times mean that row 2 did not wait at all.
    EXPECT_EQ(out.started.at(2), out.started.at(1)) << "no cap before the 429";
}

TEST_F(DispatcherTest, TheGatewayOutOfCreditsStopsTheBatchAndTheRestStayToSend) {
    sim::Config config;
    // Three credits for ten rows: rows 1 to 3 are accepted, the fourth request brings the refusal
    // that ends the batch, and row 5 and those after it never go out.
    config.credits = 3;
    SimServer sim(config);
    const gateway::Client client(sim.Base());
    const std::vector<DispatchRow> rows = Rows(10);
    DispatchOptions options;
    options.parallel = 1;
    const Outcome out = Run(client, rows, options);

    EXPECT_TRUE(out.summary.outOfCredits);
    // Running out of credits is reported apart from a stop, so a caller can tell which of the two
    // ended the run.
    EXPECT_FALSE(out.summary.stopped);
    EXPECT_EQ(Sent(sim).size(), 4u) << "requests went on after the gateway said there were no credits";
    EXPECT_EQ(out.summary.progress.enviado, 3u);
    EXPECT_EQ(out.summary.progress.falhou, 1u);
    const auto states = States();
    EXPECT_THAT(states,
                ::testing::ElementsAre(::testing::Pair(1, SendState::Enviado), ::testing::Pair(2, SendState::Enviado),
                                       ::testing::Pair(3, SendState::Enviado), ::testing::Pair(4, SendState::Falhou)));
    EXPECT_EQ(out.fates.at(4), Fate::Sent);
    EXPECT_EQ(out.fates.at(5), Fate::Left);
    // Compared with the rows given back rather than with all ten, so the check holds however many
    // rows were read past the fourth.
    EXPECT_EQ(out.summary.left, out.order.size() - 4);
    // The refused row and those after it are claimed again by the next run.
    store::Database db;
    store::Journal journal(db);
    // Row 4 has a record, falhou, and row 5 has none; a claim must succeed from either.
    EXPECT_TRUE(journal.MarkSending(batchId_, 4, NumberOf(3), "Oi 3", 1));
    EXPECT_TRUE(journal.MarkSending(batchId_, 5, NumberOf(4), "Oi 4", 1));
}

TEST_F(DispatcherTest, AStopAbandonsRequestsInFlightAfterTheGraceAsIncerto) {
    constexpr std::size_t kN = 3;
    // The one script serves each request, so no reply ever comes and only the stop can end the
    // run.
    ScriptedServer server(ScriptedServer::KeptAlive{{{ScriptedServer::Hang()}}});
    const gateway::Client client(server.base());
    const std::vector<DispatchRow> rows = Rows(7);
    DispatchOptions options;
    options.parallel = kN;
    options.grace = std::chrono::milliseconds(200);
    std::stop_source stop;
    // Asking for the stop only once all three requests are in makes sure that three are in flight;
    // any earlier and fewer rows might be claimed.
    std::thread stopper([&] {
        server.waitForRequests(kN);
        stop.request_stop();
    });
    const Outcome out = Run(client, rows, options, {}, stop.get_token());
    stopper.join();

    EXPECT_TRUE(out.summary.stopped);
    EXPECT_EQ(server.requests().size(), kN);
    const auto states = States();
    ASSERT_EQ(states.size(), kN);
    for (const auto& [row, state] : states) {
        // The server had read the request and no reply came, so whether the message was sent
        // cannot be told. Falhou would claim that it was not.
        EXPECT_EQ(state, SendState::Incerto) << "row " << row;
    }
    EXPECT_EQ(out.summary.progress.incerto, kN);
    EXPECT_EQ(out.summary.progress.requests, kN);
    for (std::size_t row = 1; row <= kN; ++row) {
        EXPECT_EQ(out.fates.at(row), Fate::Sent);
    }
    EXPECT_THAT(out.order, ::testing::ElementsAreArray(Sequence(out.order.size())));
    EXPECT_EQ(out.summary.left, out.order.size() - kN);
    store::Database db;
    store::Journal journal(db);
    EXPECT_EQ(journal.Row(batchId_, 1)->failure, gateway::FetchError::Kind::Stopped);
}

TEST_F(DispatcherTest, TheRateCapSpacesTheStartsAndGivesThePaceAndTimeLeft) {
    SimServer sim;
    const gateway::Client client(sim.Base());
    constexpr std::size_t kRows = 12;
    const std::vector<DispatchRow> rows = Rows(kRows);
    struct Case {
        const char* name;
        std::size_t parallel;
        std::chrono::milliseconds jitter;
    };
    for (const Case& c : {Case{"one at a time", 1, {}}, Case{"four at once", 4, {}},
                          Case{"with jitter", 4, std::chrono::milliseconds(40)}}) {
        // Fresh data for each case: NewBatch uses the same key every time, and the rows sent by
        // the case before would still be in the journal.
        storetest::TempData data;
        DispatchOptions options;
        options.parallel = c.parallel;
        options.pace.rate = batch::ParseRate("10/s");
        options.pace.jitter = c.jitter;
        FakeClock clock;
        const Clock::time_point begun = clock.now;
        const Outcome out = Run(client, rows, options, clock.Make());
        ASSERT_EQ(out.summary.progress.enviado, kRows) << c.name;
        // Request i starts at the start plus i/rate and half its jitter (the random source gives 0.5).
        for (std::size_t i = 0; i < kRows; ++i) {
            // Row 12 of the case with jitter starts 11 * 100 + 40 / 2 = 1120 ms after the
            // beginning. The number of slots does not enter into it, so the first two cases must
            // give the same times.
            EXPECT_EQ(out.started.at(i + 1),
                      begun + std::chrono::milliseconds(100) * static_cast<int>(i) + c.jitter / 2)
                << c.name << " row " << i + 1;
        }
        ASSERT_TRUE(out.progress.front().timeLeft.has_value()) << c.name;
        // The first report comes before any row is sent and counts a full interval for each: 12 *
        // 100 ms = 1200 ms.
        EXPECT_EQ(*out.progress.front().timeLeft, std::chrono::milliseconds(1200)) << c.name;
        EXPECT_EQ(out.progress.front().cap, batch::ParseRate("10/s")) << c.name;
        // An exact rate can be expected because the fake clock leaves out the time the replies
        // really took.
        EXPECT_DOUBLE_EQ(out.progress.back().perSecond, 10.0) << c.name;
        EXPECT_EQ(out.progress.back().timeLeft, Clock::duration::zero()) << c.name;
    }
}

TEST_F(DispatcherTest, ARowAnotherRunHoldsIsNotSentAndKeepsItsPlace) {
    SimServer sim;
    const gateway::Client client(sim.Base());
    const std::vector<DispatchRow> rows = Rows(6);
    // Row 3 is claimed before the dispatcher exists, so the run cannot claim it in turn and gives
    // it back as Taken, in its place between rows 2 and 4, without a request.
    before_ = [](store::Journal& journal, std::int64_t id) {
        ASSERT_TRUE(journal.MarkSending(id, 3, NumberOf(2), "Oi 2", 1));  // another run's claim
    };
    DispatchOptions options;
    options.parallel = 4;
    const Outcome out = Run(client, rows, options);

    EXPECT_THAT(out.order, ::testing::ElementsAreArray(Sequence(6)));
    EXPECT_EQ(out.fates.at(3), Fate::Taken);
    EXPECT_EQ(out.summary.progress.requests, 5u);
    EXPECT_THAT(Sent(sim), ::testing::Not(::testing::Contains(NumberOf(2))));
    EXPECT_EQ(Sent(sim).size(), 5u);
    // Only the run that holds the claim learns how its request ended, so this one must not write
    // an outcome for it.
    EXPECT_EQ(States().at(3), SendState::Enviando) << "the other run's claim was touched";
}

TEST_F(DispatcherTest, StopTakingLetsTheRequestsInFlightEndAsTheyCome) {
    constexpr std::size_t kN = 3;
    // The first N are answered a while after all N are in; the stop to take
    // more comes meanwhile, however slowly this machine runs the stopper.
    ScriptedServer server(
        ScriptedServer::KeptAlive{{{ScriptedServer::AwaitRequests(kN), ScriptedServer::Pause(std::chrono::seconds(1)),
                                    ScriptedServer::Send(ScriptedServer::Reply("OK 5"))}}});
    const gateway::Client client(server.base());
    const std::vector<DispatchRow> rows = Rows(10);
    std::stop_source stopTaking;
    // The stop token passed to Run stays empty, so the grace plays no part here.
    stopTaking_ = stopTaking.get_token();
    std::thread stopper([&] {
        server.waitForRequests(kN);
        stopTaking.request_stop();
    });
    DispatchOptions options;
    options.parallel = kN;
    const Outcome out = Run(client, rows, options);
    stopper.join();

    EXPECT_TRUE(out.summary.stopped);
    // Every request that went out was answered, none abandoned; the rest stay to send.
    EXPECT_EQ(server.requests().size(), out.summary.progress.requests);
    EXPECT_EQ(out.summary.progress.enviado, out.summary.progress.requests);
    // Three requests were in before the stop. A fourth can go out only if the stopper needs longer
    // than the one-second pause, so the exact number is left open.
    EXPECT_GE(out.summary.progress.requests, kN);
    EXPECT_EQ(out.summary.left + out.summary.progress.requests, out.order.size());
    for (const auto& [row, state] : States()) {
        EXPECT_EQ(state, SendState::Enviado) << "row " << row;
    }
}

TEST_F(DispatcherTest, AnErrorOfTheFileLetsTheRequestsOutEndThenComesOut) {
    constexpr std::size_t kN = 4;
    ScriptedServer server(ScriptedServer::KeptAlive{
        {{ScriptedServer::AwaitRequests(kN), ScriptedServer::Send(ScriptedServer::Reply("OK 5"))}}});
    const gateway::Client client(server.base());
    const std::vector<DispatchRow> rows = Rows(kN);
    // The fixture's Run reads its rows from a vector, which cannot fail halfway, so this test sets
    // up its own dispatcher around a source that throws.
    store::Database db;
    const std::int64_t id = NewBatch(db);
    store::Journal journal(db);
    store::History history(db);
    DispatchOptions options;
    options.parallel = kN;
    Dispatcher dispatcher(client, db, journal, history, id, gateway::Action::SendNow, Demo(), options);
    std::size_t next = 0;
    std::vector<Fate> fates;
    batch::DispatchCallbacks callbacks;
    callbacks.onRow = [&](const Dispatched& d) { fates.push_back(d.fate); };
    // The total promises five rows, but the fifth call throws as a malformed file would. The four
    // rows before it must be answered, given back and journaled before the exception leaves Run.
    EXPECT_THROW(dispatcher.Run(
                     [&]() -> std::optional<DispatchRow> {
                         if (next == rows.size()) {
                             throw std::runtime_error("line 7: quotes opened and never closed");
                         }
                         return rows[next++];
                     },
                     kN + 1, callbacks),
                 std::runtime_error);
    EXPECT_THAT(fates, ::testing::ElementsAre(Fate::Sent, Fate::Sent, Fate::Sent, Fate::Sent));
    EXPECT_EQ(journal.Counts(id).enviado, static_cast<std::int64_t>(kN));
}

TEST_F(DispatcherTest, ARowWithItsOwnMomentGoesAsAScheduledSend) {
    SimServer sim;
    const gateway::Client client(sim.Base());
    std::vector<DispatchRow> rows = Rows(3);
    // Only index 1 gets a moment. The dispatcher's own action stays SendNow, so the switch to a
    // scheduled send has to come from the row itself.
    rows[1].date = "31/12/2030";
    rows[1].time = "09:30";
    DispatchOptions options;
    options.parallel = 2;
    const Outcome out = Run(client, rows, options);

    EXPECT_EQ(out.summary.progress.enviado, 3u);
    std::istringstream log(sim.Log());
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) {
        if (line.starts_with("enviasms ")) {
            lines.push_back(line);
        }
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find("data=\"31/12/2030\"") != std::string::npos &&
                                       l.find("hora=\"09:30\"") != std::string::npos &&
                                       l.find(NumberOf(1)) != std::string::npos;
                            }),
              1);
    // Just one line has a date, so the moment of one row does not carry over to its neighbours.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("data=") != std::string::npos; }),
              1);
    store::Database db;
    store::History history(db);
    EXPECT_EQ(history.ByNumber(NumberOf(1)).at(0).record.action, gateway::Action::ScheduledSend);
    EXPECT_EQ(history.ByNumber(NumberOf(0)).at(0).record.action, gateway::Action::SendNow);
}

TEST_F(DispatcherTest, EachRowIsDecidedJustBeforeItsClaimInFileOrder) {
    SimServer sim;
    const gateway::Client client(sim.Base());
    const std::vector<DispatchRow> rows = Rows(9);
    std::vector<std::size_t> decided;
    // Rows 3, 6 and 9 are kept back, row 5 gets a moment of its own and the other five go as they
    // are, which leaves six requests.
    beforeClaim_ = [&](DispatchRow& row) {
        decided.push_back(row.planned.row);
        if (row.planned.row % 3 == 0) {
            row.send = false;  // outside the window, say
            // The hook changes the dispatcher's copy, and that copy is what comes back in onRow;
            // the vector the rows came from is const and keeps its old values.
            row.note = 7;
        } else if (row.planned.row == 5) {
            row.date = "31/12/2030";
            row.time = "10:00";
        }
    };
    DispatchOptions options;
    options.parallel = 4;
    std::map<std::size_t, int> notes;
    const Outcome out =
        Run(client, rows, options, {}, {}, [&](const Dispatched& d) { notes[d.row.planned.row] = d.row.note; });

    EXPECT_THAT(decided, ::testing::ElementsAreArray(Sequence(9)));
    EXPECT_THAT(out.order, ::testing::ElementsAreArray(Sequence(9)));
    for (const std::size_t row : {3u, 6u, 9u}) {
        EXPECT_EQ(out.fates.at(row), Fate::Passed) << row;
        EXPECT_EQ(notes.at(row), 7) << row;
    }
    EXPECT_EQ(out.summary.progress.enviado, 6u);
    EXPECT_THAT(Sent(sim), ::testing::UnorderedElementsAre(NumberOf(0), NumberOf(1), NumberOf(3), NumberOf(4),
                                                           NumberOf(6), NumberOf(7)));
    EXPECT_NE(sim.Log().find("data=\"31/12/2030\""), std::string::npos);
    EXPECT_EQ(States().count(3), 0u) << "a row kept from going was claimed";
}

TEST_F(DispatcherTest, AStopAskedForAsARowIsGivenBackClaimsNoFurtherRow) {
    SimServer sim;
    const gateway::Client client(sim.Base());
    const std::vector<DispatchRow> rows = Rows(5);
    std::stop_source stopTaking;
    stopTaking_ = stopTaking.get_token();
    DispatchOptions options;
    options.parallel = 1;
    const Outcome out = Run(client, rows, options, {}, {}, [&](const Dispatched& d) {
        // Rows left behind are given back too, so the fate is checked to tie the stop to the row
        // that was sent. With one slot it comes before row 2 is claimed, and that claim must see
        // it.
        if (d.fate == Fate::Sent) {
            stopTaking.request_stop();
        }
    });

    EXPECT_TRUE(out.summary.stopped);
    EXPECT_THAT(Sent(sim), ::testing::ElementsAre(NumberOf(0)));
    EXPECT_EQ(out.summary.progress.requests, 1u);
    EXPECT_THAT(States(), ::testing::ElementsAre(::testing::Pair(1, SendState::Enviado)));
}

TEST_F(DispatcherTest, AStopWhileARowWaitsForRetryAfterLeavesItToSendAgain) {
    ScriptedServer server(ScriptedServer::KeptAlive{
        {{ScriptedServer::Send("HTTP/1.1 429 Too Many Requests\r\nRetry-After: 120\r\nContent-Length: 0\r\n\r\n")}}});
    const gateway::Client client(server.base());
    const std::vector<DispatchRow> rows = Rows(4);
    std::stop_source stop;
    std::thread stopper([&] {
        // The wait asked for is 120 seconds and this test uses no fake clock, so a wait that did
        // not notice the stop would hold the test for two minutes.
        server.waitForRequests(1);
        stop.request_stop();
    });
    DispatchOptions options;
    options.parallel = 1;
    const Outcome out = Run(client, rows, options, {}, stop.get_token());
    stopper.join();

    EXPECT_TRUE(out.summary.stopped);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(out.fates.at(1), Fate::Left);
    // Zero although one request reached the server: a 429 is not counted as a request of the row
    // until another attempt settles it.
    EXPECT_EQ(out.summary.progress.requests, 0u);
    store::Database db;
    const auto row = store::Journal(db).Row(batchId_, 1);
    ASSERT_TRUE(row.has_value());
    // Not "incerto": the gateway said it did not take it.
    EXPECT_EQ(row->state, SendState::Falhou);
    EXPECT_EQ(row->failure, gateway::FetchError::Kind::RateLimited);
    // Rows 2 to 4 were never claimed, so row 1 is the only one on record.
    EXPECT_EQ(States().size(), 1u);
}

TEST_F(DispatcherTest, AKeptConnectionThatDiesUnderARequestLeavesItIncertoNeverSentAgain) {
    // The second request is read, then its connection closed without a reply.
    ScriptedServer server(ScriptedServer::KeptAlive{{{ScriptedServer::Send(ScriptedServer::Reply("OK 1"))},
                                                     {ScriptedServer::Close()},
                                                     {ScriptedServer::Send(ScriptedServer::Reply("OK 2"))}}});
    const gateway::Client client(server.base());
    const std::vector<DispatchRow> rows = Rows(4);
    DispatchOptions options;
    options.parallel = 1;
    const Outcome out = Run(client, rows, options);

    // A second attempt at row 2 would show up here as a fifth request. The server had read the
    // first one, so repeating it could deliver the message twice.
    EXPECT_THAT(Requested(server), ::testing::ElementsAre(NumberOf(0), NumberOf(1), NumberOf(2), NumberOf(3)));
    EXPECT_THAT(States(),
                ::testing::ElementsAre(::testing::Pair(1, SendState::Enviado), ::testing::Pair(2, SendState::Incerto),
                                       ::testing::Pair(3, SendState::Enviado), ::testing::Pair(4, SendState::Enviado)));
    EXPECT_EQ(out.summary.progress.incerto, 1u);
}

TEST_F(DispatcherTest, ALeaseHoldsEachClaimAndSettlesEachOutcomeInTheirCommitsAndIsRenewedWhileWaiting) {
    SimServer sim;
    const gateway::Client client(sim.Base());
    const std::vector<DispatchRow> rows = Rows(5);
    std::vector<std::size_t> held;
    std::vector<std::size_t> settled;
    std::size_t renewals = 0;
    // Returning false refuses the claim for this one row: it is given back as Taken, no request
    // goes out and nothing is settled for it.
    lease_.holdInCommit = [&](const DispatchRow& row) {
        held.push_back(row.planned.row);
        return row.planned.row != 4;  // another live run has row 4
    };
    lease_.settleInCommit = [&](const DispatchRow& row) { settled.push_back(row.planned.row); };
    lease_.renew = [&] { ++renewals; };
    DispatchOptions options;
    options.parallel = 2;
    options.pace.rate = batch::ParseRate("1/min");
    options.renewEvery = std::chrono::seconds(10);
    FakeClock clock;
    const Outcome out = Run(client, rows, options, clock.Make());

    EXPECT_THAT(held, ::testing::ElementsAre(1, 2, 3, 4, 5));
    // Claims are made in file order, but two requests are out at once and may end in either order,
    // so the settled rows are compared without regard to order.
    EXPECT_THAT(settled, ::testing::UnorderedElementsAre(1, 2, 3, 5));
    EXPECT_EQ(out.fates.at(4), Fate::Taken);
    EXPECT_THAT(Sent(sim), ::testing::Not(::testing::Contains(NumberOf(3))));
    // Four minutes of waits between five rows at 1/min: renewed every 10 s of them.
    EXPECT_GE(renewals, 4u * 6u - 1u);
}

TEST_F(DispatcherTest, ALostLeaseEndsTheRunAndSendsNothingMore) {
    SimServer sim;
    const gateway::Client client(sim.Base());
    const std::vector<DispatchRow> rows = Rows(6);
    // A false return gives up one row, whereas an exception ends the whole run. It is thrown
    // within the commit of row 3's claim, so that claim must leave no record, as the check on the
    // states shows.
    lease_.holdInCommit = [&](const DispatchRow& row) -> bool {
        if (row.planned.row == 3) {
            throw store::Error(store::Error::Kind::Other, "torpedo.sqlite", "the run's lease ran out");
        }
        return true;
    };
    DispatchOptions options;
    options.parallel = 1;
    EXPECT_THROW(Run(client, rows, options), store::Error);
    EXPECT_THAT(Sent(sim), ::testing::ElementsAre(NumberOf(0), NumberOf(1)));
    EXPECT_THAT(States(),
                ::testing::ElementsAre(::testing::Pair(1, SendState::Enviado), ::testing::Pair(2, SendState::Enviado)));
}

TEST(Halved, SlowsARateToHalfAtLeastOneAnHour) {
    // 100/s halves evenly and 3/s rounds down to 1/s. A rate of one per unit moves to the next
    // longer unit, 1/s to 30/min and 1/min to 30/h, while 1/h is the floor and stays as it is.
    const struct {
        const char* from;
        const char* to;
    } cases[] = {{"100/s", "50/s"}, {"3/s", "1/s"}, {"1/s", "30/min"}, {"1/min", "30/h"}, {"1/h", "1/h"}};
    for (const auto& c : cases) {
        EXPECT_EQ(batch::to_string(batch::Halved(*batch::ParseRate(c.from))), c.to) << c.from;
    }
}

}  // namespace
