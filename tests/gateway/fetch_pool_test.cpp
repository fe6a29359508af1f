#include "gateway/fetch_pool.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <set>
#include <thread>

#include "support/scripted_server.hpp"

using gateway::FetchError;
using gateway::FetchOptions;
using gateway::FetchPool;
using testsupport::ScriptedServer;
using namespace std::chrono_literals;

namespace {

// Waits for every transfer in flight; each completion by its tag.
std::map<std::uint64_t, FetchPool::Completion> Drain(FetchPool& pool, std::stop_token stop = {}) {
    std::map<std::uint64_t, FetchPool::Completion> done;
    while (pool.InFlight() > 0) {
        for (FetchPool::Completion& c : pool.Wait(stop)) {
            const std::uint64_t tag = c.tag;
            EXPECT_TRUE(done.emplace(tag, std::move(c)).second) << "tag " << tag << " completed twice";
        }
    }
    return done;
}

// "ok BODY" or "KIND MESSAGE", comparable between the pool and the single fetch.
std::string OutcomeOf(const FetchPool::Completion& c) {
    return c.error ? std::string(gateway::to_string(c.error->kind())) + " " + c.error->what() : "ok " + c.body;
}

std::string SingleOutcome(const std::string& url, const FetchOptions& options) {
    try {
        return "ok " + gateway::GetURLAsString(url, options);
    } catch (const FetchError& e) {
        return std::string(gateway::to_string(e.kind())) + " " + e.what();
    }
}

// The request head with the server's port (in its Host field) as "PORT".
std::string WithoutPort(std::string head, std::uint16_t port) {
    const std::string number = std::to_string(port);
    if (const auto at = head.find(":" + number + "\r\n"); at != std::string::npos) {
        head.replace(at + 1, number.size(), "PORT");
    }
    return head;
}

// Every transfer reads its reply as the single fetch does: the same body or
// the same failure, with the same message.
TEST(FetchPool, EachTransferEndsAsTheSingleFetchDoes) {
    FetchOptions quick;
    quick.readTimeout = 500ms;
    quick.maxBodyBytes = 16;
    std::vector<ScriptedServer::Step> dripping = {ScriptedServer::Send("HTTP/1.1 200 OK\r\nX-Slow: ")};
    for (char byte : std::string("abcdefghij")) {  // 1 s in all, twice the idle limit, inside one header line
        dripping.push_back(ScriptedServer::Pause(100ms));
        dripping.push_back(ScriptedServer::Send(std::string(1, byte)));
    }
    dripping.push_back(ScriptedServer::Send("\r\nContent-Length: 2\r\n\r\nok"));
    struct Case {
        std::string name;
        std::vector<ScriptedServer::Step> script;
        std::string expected;
    };
    const Case cases[] = {
        {"body", {ScriptedServer::Send(ScriptedServer::Reply("OK 123"))}, "ok OK 123"},
        {"chunked",
         {ScriptedServer::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nOK\r\n0\r\n\r\n")},
         "ok OK"},
        {"404",
         {ScriptedServer::Send(ScriptedServer::Reply("x", "http/1.1 404 Not Found"))},
         "http-status http/1.1 404 Not Found"},
        {"429",
         {ScriptedServer::Send("HTTP/1.1 429 Too Many Requests\r\nRetry-After: 2\r\nContent-Length: 0\r\n\r\n")},
         "rate-limited HTTP/1.1 429 Too Many Requests"},
        {"two lengths",
         {ScriptedServer::Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok")},
         "bad-reply Bad Reply: two different Content-Length values"},
        {"cut in the head",
         {ScriptedServer::Send("HTTP/1.1 200 OK\r\nContent-Len")},
         "bad-reply Bad Reply: the connection closed inside the reply's header block"},
        {"too large",
         {ScriptedServer::Send(ScriptedServer::Reply(std::string(17, 'a')))},
         "body-too-large Reply body larger than 16 bytes"},
        {"silent",
         {ScriptedServer::Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"), ScriptedServer::Hang()},
         "read-timeout Read Timeout"},
        {"dripping", dripping, "ok ok"},
    };
    for (const Case& c : cases) {
        ScriptedServer single(c.script);
        EXPECT_EQ(SingleOutcome(single.base() + "/", quick), c.expected) << c.name;

        std::vector<ScriptedServer::Step> kept = c.script;
        kept.push_back(ScriptedServer::Close());  // as the single server does when its script ends
        ScriptedServer server(ScriptedServer::KeptAlive{{kept}});
        FetchPool pool(2, quick);
        pool.Submit(server.base() + "/", 7);
        const auto done = Drain(pool);
        ASSERT_EQ(done.size(), 1u) << c.name;
        EXPECT_EQ(OutcomeOf(done.at(7)), c.expected) << c.name;
        EXPECT_TRUE(done.at(7).requestStarted) << c.name;
        ASSERT_EQ(server.requests().size(), 1u) << c.name;
        ASSERT_EQ(single.requests().size(), 1u) << c.name;
        EXPECT_EQ(WithoutPort(server.requests()[0], server.port()), WithoutPort(single.requests()[0], single.port()))
            << c.name << ": the same request, header fields and all";
    }
}

TEST(FetchPool, RunsItsCapacityOfTransfersAtOnceOverKeptConnections) {
    // No reply goes out before eight requests are in: fewer at once would never complete.
    ScriptedServer server(ScriptedServer::KeptAlive{
        {{ScriptedServer::AwaitRequests(8), ScriptedServer::Send(ScriptedServer::Reply("OK"))}}});
    FetchPool pool(8);
    for (int round = 1; round <= 2; ++round) {
        for (std::uint64_t tag = 0; tag < 8; ++tag) {
            pool.Submit(server.base() + "/api/enviasms/?para=" + std::to_string(tag), tag);
        }
        EXPECT_EQ(pool.InFlight(), 8u);
        const auto done = Drain(pool);
        ASSERT_EQ(done.size(), 8u);
        for (const auto& [tag, c] : done) {
            EXPECT_EQ(OutcomeOf(c), "ok OK") << tag;
        }
        EXPECT_EQ(server.requests().size(), 8u * round);
        EXPECT_EQ(server.connections(), 8) << "round " << round;
    }
}

TEST(FetchPool, CompletionsNameTheRequestTheyBelongTo) {
    FetchPool pool(4);
    // Each request arrived gets a reply of its own, once all four are in.
    ScriptedServer echo(ScriptedServer::KeptAlive{{
        {ScriptedServer::AwaitRequests(4), ScriptedServer::Send(ScriptedServer::Reply("first"))},
        {ScriptedServer::AwaitRequests(4), ScriptedServer::Send(ScriptedServer::Reply("second"))},
        {ScriptedServer::AwaitRequests(4), ScriptedServer::Send(ScriptedServer::Reply("third"))},
        {ScriptedServer::AwaitRequests(4), ScriptedServer::Send(ScriptedServer::Reply("fourth"))},
    }});
    for (std::uint64_t tag : {40, 10, 30, 20}) {
        pool.Submit(echo.base() + "/tag/" + std::to_string(tag), tag);
    }
    const auto done = Drain(pool);
    ASSERT_EQ(done.size(), 4u);
    // Which reply went to which request the server knows by arrival order.
    const std::vector<std::string> requests = echo.requests();
    const char* replies[] = {"first", "second", "third", "fourth"};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const std::string path = requests[i].substr(4, requests[i].find(' ', 4) - 4);  // "/tag/40"
        const std::uint64_t tag = std::stoull(path.substr(5));
        ASSERT_TRUE(done.contains(tag)) << path;
        EXPECT_EQ(done.at(tag).body, replies[i]) << path;
    }
}

TEST(FetchPool, SequentialRequestsShareOneConnection) {
    ScriptedServer server(ScriptedServer::KeptAlive{{{ScriptedServer::Send(ScriptedServer::Reply("OK"))}}});
    FetchPool pool(4);
    for (std::uint64_t tag = 0; tag < 5; ++tag) {
        pool.Submit(server.base() + "/", tag);
        const auto done = Drain(pool);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(OutcomeOf(done.at(tag)), "ok OK");
    }
    EXPECT_EQ(server.requests().size(), 5u);
    EXPECT_EQ(server.connections(), 1);
}

// A kept connection that dies after the request was written: curl would
// send the request again on a fresh connection and report its reply.
TEST(FetchPool, NeverSendsARequestASecondTime) {
    ScriptedServer server(ScriptedServer::KeptAlive{{
        {ScriptedServer::Send(ScriptedServer::Reply("OK 1001"))},
        {ScriptedServer::Close()},  // reads the second request, answers nothing
        {ScriptedServer::Send(ScriptedServer::Reply("OK 1003"))},
    }});
    FetchPool pool(1);
    pool.Submit(server.base() + "/api/enviasms/?para=1", 1);
    EXPECT_EQ(OutcomeOf(Drain(pool).at(1)), "ok OK 1001");

    pool.Submit(server.base() + "/api/enviasms/?para=2", 2);
    const FetchPool::Completion lost = Drain(pool).at(2);
    ASSERT_TRUE(lost.error);
    EXPECT_EQ(lost.error->kind(), FetchError::Kind::ConnectionLost) << lost.error->what();
    EXPECT_TRUE(gateway::MayHaveReachedGateway(lost.error->kind()));
    EXPECT_TRUE(lost.requestStarted);
    EXPECT_EQ(server.requests().size(), 2u) << "the second request was sent again";
    EXPECT_EQ(server.connections(), 1);

    // The pool goes on with a new connection.
    pool.Submit(server.base() + "/api/enviasms/?para=3", 3);
    EXPECT_EQ(OutcomeOf(Drain(pool).at(3)), "ok OK 1003");
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(FetchPool, AStopLeavesTheGraceThenAbandonsWhatIsInFlight) {
    // One reply comes within the grace, the others never.
    ScriptedServer server(ScriptedServer::KeptAlive{{
        {ScriptedServer::AwaitRequests(4), ScriptedServer::Pause(100ms),
         ScriptedServer::Send(ScriptedServer::Reply("OK"))},
        {ScriptedServer::Hang()},
    }});
    FetchPool pool(4, FetchOptions{}, 2s);  // the default time-outs are far longer than the test
    for (std::uint64_t tag = 0; tag < 4; ++tag) {
        pool.Submit(server.base() + "/", tag);
    }
    std::stop_source stop;
    std::jthread stopper([&] {
        server.waitForRequests(4);
        stop.request_stop();
    });
    const auto done = Drain(pool, stop.get_token());
    ASSERT_EQ(done.size(), 4u);
    std::multiset<std::string> outcomes;
    for (const auto& [tag, c] : done) {
        outcomes.insert(OutcomeOf(c));
        EXPECT_TRUE(c.requestStarted);
    }
    EXPECT_THAT(outcomes, ::testing::ElementsAre("ok OK", "stopped Request stopped", "stopped Request stopped",
                                                 "stopped Request stopped"));
    EXPECT_EQ(pool.InFlight(), 0u);
}

TEST(FetchPool, AbandonEndsEveryTransferAtOnce) {
    ScriptedServer server(ScriptedServer::KeptAlive{{{ScriptedServer::Hang()}}});
    FetchPool pool(3);
    for (std::uint64_t tag = 0; tag < 3; ++tag) {
        pool.Submit(server.base() + "/", tag);
    }
    const std::vector<FetchPool::Completion> abandoned = pool.Abandon();
    ASSERT_EQ(abandoned.size(), 3u);
    for (const FetchPool::Completion& c : abandoned) {
        ASSERT_TRUE(c.error);
        EXPECT_EQ(c.error->kind(), FetchError::Kind::Stopped);
    }
    EXPECT_EQ(pool.InFlight(), 0u);
    EXPECT_TRUE(pool.Wait().empty());
}

TEST(FetchPool, AWaitWithADeadlineGivesNothingWhenItComesAndLeavesTheTransfersRunning) {
    ScriptedServer server(ScriptedServer::KeptAlive{
        {{ScriptedServer::AwaitRequests(3), ScriptedServer::Send(ScriptedServer::Reply("OK 1"))}}});
    FetchPool pool(3);
    pool.Submit(server.base() + "/", 0);
    pool.Submit(server.base() + "/", 1);
    // The transfers run only while Wait does: the two requests go out, and are held.
    EXPECT_TRUE(pool.Wait({}, std::chrono::steady_clock::now() + 200ms).empty());
    EXPECT_EQ(pool.InFlight(), 2u);
    pool.Submit(server.base() + "/", 2);  // the third request lets all three be answered
    std::set<std::uint64_t> ended;
    while (pool.InFlight() > 0) {
        for (const FetchPool::Completion& c : pool.Wait({}, std::chrono::steady_clock::now() + 10s)) {
            EXPECT_EQ(c.body, "OK 1");
            ended.insert(c.tag);
        }
    }
    EXPECT_THAT(ended, ::testing::ElementsAre(0u, 1u, 2u));
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(FetchPool, ARequestThatNeverLeftSaysSo) {
    // A port that was free a moment ago and has no listener now.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ::close(fd);
    FetchPool pool(1);
    pool.Submit("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", 5);
    const FetchPool::Completion refused = Drain(pool).at(5);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->kind(), FetchError::Kind::CouldNotConnect);
    EXPECT_FALSE(refused.requestStarted);
}

TEST(FetchPool, HoldsOneToThirtyTwoTransfers) {
    for (std::size_t capacity : {0u, 33u}) {
        EXPECT_THROW(FetchPool{capacity}, std::invalid_argument) << capacity;
    }
    ScriptedServer server(ScriptedServer::KeptAlive{{{ScriptedServer::Hang()}}});
    FetchPool pool(FetchPool::kMaxCapacity);
    for (std::uint64_t tag = 0; tag < FetchPool::kMaxCapacity; ++tag) {
        pool.Submit(server.base() + "/", tag);
    }
    EXPECT_THROW(pool.Submit(server.base() + "/", 99), std::logic_error);
    EXPECT_EQ(pool.InFlight(), FetchPool::kMaxCapacity);
}

}  // namespace
