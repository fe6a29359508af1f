#include "gateway/fetch.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "support/scripted_server.hpp"

using gateway::FetchError;
using gateway::FetchOptions;
using gateway::GetURLAsString;
using testsupport::ScriptedServer;
using namespace std::chrono_literals;

namespace {

// The kind and message of the failure a fetch ends in.
std::pair<FetchError::Kind, std::string> FailureOf(const std::string& url, const FetchOptions& options = {}) {
    try {
        GetURLAsString(url, options);
    } catch (const FetchError& e) {
        return {e.kind(), e.what()};
    }
    ADD_FAILURE() << "fetch succeeded: " << url;
    return {};
}

std::vector<std::string> Lines(const std::string& head) {
    std::vector<std::string> lines;
    std::istringstream in(head);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST(GetURLAsString, SendsExactlyTheRequestLineAndHeaderFields) {
    ScriptedServer server({ScriptedServer::Send(ScriptedServer::Reply("x"))});
    GetURLAsString(server.base() + "/api/enviasms/?para=11&texto=a%0D%0Ab+c&usuario=u&senha=p");
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string head = server.requests()[0];
    EXPECT_THAT(Lines(head), ::testing::UnorderedElementsAre(
                                 "GET /api/enviasms/?para=11&texto=a%0D%0Ab+c&usuario=u&senha=p HTTP/1.1",
                                 "Host: 127.0.0.1:" + std::to_string(server.port()), "Accept: text/html, */*",
                                 "User-Agent: Mozilla/3.0 (compatible; Indy Library)", "Content-Type: text/html"));
    EXPECT_TRUE(head.starts_with("GET /api/enviasms/"));
    EXPECT_TRUE(head.ends_with("\r\n\r\n"));
}

TEST(GetURLAsString, ReadsEveryKindOfBody) {
    std::string allBytes;
    for (int b = 0; b < 256; ++b) {
        allBytes.push_back(static_cast<char>(b));
    }
    struct Case {
        std::string name;
        std::vector<ScriptedServer::Step> script;
        std::string expected;
    };
    const Case cases[] = {
        {"content-length", {ScriptedServer::Send(ScriptedServer::Reply("OK 123"))}, "OK 123"},
        {"several lines",
         {ScriptedServer::Send(ScriptedServer::Reply("linha 1\r\nlinha 2\n"))},
         "linha 1\r\nlinha 2\n"},
        {"every byte", {ScriptedServer::Send(ScriptedServer::Reply(allBytes))}, allBytes},
        {"empty 200", {ScriptedServer::Send(ScriptedServer::Reply(""))}, ""},
        {"204", {ScriptedServer::Send("HTTP/1.1 204 No Content\r\n\r\n")}, ""},
        {"chunked",
         {ScriptedServer::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"),
          ScriptedServer::Pause(50ms), ScriptedServer::Send("4\r\n\r\nde\r\n0\r\n\r\n")},
         "abc\r\nde"},
        {"until close",
         {ScriptedServer::Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nfirst "), ScriptedServer::Pause(50ms),
          ScriptedServer::Send("second")},
         "first second"},
        {"100 continue",
         {ScriptedServer::Send("HTTP/1.1 100 Continue\r\n\r\n"), ScriptedServer::Pause(20ms),
          ScriptedServer::Send(ScriptedServer::Reply("after"))},
         "after"},
        {"2xx with location",
         {ScriptedServer::Send(ScriptedServer::Reply("here", "HTTP/1.1 201 Created\r\nLocation: /x"))},
         "here"},
    };
    for (const Case& c : cases) {
        ScriptedServer server(c.script);
        EXPECT_EQ(GetURLAsString(server.base() + "/"), c.expected) << "case: " << c.name;
    }
}

TEST(GetURLAsString, StatusOutside2xxFailsWithTheStatusLine) {
    struct Case {
        std::string reply;
        std::string message;
        long status;
    };
    const Case cases[] = {
        {"HTTP/1.1 301 Moved Permanently\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 301 Moved Permanently", 301},
        {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 302 Found",
         302},
        {ScriptedServer::Reply("not here", "HTTP/1.1 404 Not Found"), "HTTP/1.1 404 Not Found", 404},
        {ScriptedServer::Reply("oops", "HTTP/1.1 500 Internal Server Error"), "HTTP/1.1 500 Internal Server Error",
         500},
        {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 401 Unauthorized", 401},
        {"HTTP/1.0 503 Fora do ar\r\n\r\nbody until close", "HTTP/1.0 503 Fora do ar", 503},
    };
    for (const Case& c : cases) {
        ScriptedServer server({ScriptedServer::Send(c.reply)});
        try {
            GetURLAsString(server.base() + "/");
            ADD_FAILURE() << "succeeded: " << c.message;
        } catch (const FetchError& e) {
            EXPECT_EQ(e.kind(), FetchError::Kind::HttpStatus) << c.message;
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(e.status(), c.status) << c.message;
        }
        // Neither a redirect nor an authentication challenge is followed up.
        EXPECT_EQ(server.connections(), 1) << c.message;
    }
}

TEST(GetURLAsString, ErrorBodyIsDrainedWithAPerPieceLimit) {
    FetchOptions quick;
    quick.errorBodyTimeout = 1000ms;
    const std::string head = "HTTP/1.1 404 Not Found\r\nContent-Length: 6\r\n\r\n";

    ScriptedServer slowButSteady({ScriptedServer::Send(head + "ab"), ScriptedServer::Pause(100ms),
                                  ScriptedServer::Send("cd"), ScriptedServer::Pause(100ms),
                                  ScriptedServer::Send("ef")});
    EXPECT_EQ(FailureOf(slowButSteady.base() + "/", quick).second, "HTTP/1.1 404 Not Found");

    ScriptedServer stalled({ScriptedServer::Send(head + "ab"), ScriptedServer::Hang()});
    EXPECT_EQ(FailureOf(stalled.base() + "/", quick),
              std::make_pair(FetchError::Kind::ReadTimeout, std::string("Read Timeout")));
}

TEST(GetURLAsString, ServerThatStallsHitsTheReadTimeout) {
    FetchOptions quick;
    quick.readTimeout = 300ms;
    ScriptedServer silent({ScriptedServer::Hang()});
    EXPECT_EQ(FailureOf(silent.base() + "/", quick),
              std::make_pair(FetchError::Kind::ReadTimeout, std::string("Read Timeout")));

    ScriptedServer stopsMidBody(
        {ScriptedServer::Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"), ScriptedServer::Hang()});
    EXPECT_EQ(FailureOf(stopsMidBody.base() + "/", quick).first, FetchError::Kind::ReadTimeout);
}

// A socket bound to 127.0.0.1 on a port the OS picks; its address in `addr`.
int BoundLoopbackSocket(sockaddr_in& addr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ADD_FAILURE() << "cannot bind a loopback socket";
    }
    return fd;
}

std::string UrlOf(const sockaddr_in& addr) { return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/"; }

TEST(GetURLAsString, ConnectionRefusedGivesCurlsText) {
    // A port that was free a moment ago and has no listener now.
    sockaddr_in addr;
    ::close(BoundLoopbackSocket(addr));
    const auto [kind, message] = FailureOf(UrlOf(addr));
    EXPECT_EQ(kind, FetchError::Kind::Transport);
    EXPECT_THAT(message, ::testing::HasSubstr("onnect"));
}

// A listener whose accept queue is full: further connection attempts get no
// answer, as from a host that cannot be reached.
class FullListener {
public:
    FullListener() : listener_(BoundLoopbackSocket(addr_)) {
        ::listen(listener_, 0);
        for (int i = 0; i < 3; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_);
            fillers_.push_back(c);
        }
        std::this_thread::sleep_for(50ms);
    }
    ~FullListener() {
        for (int c : fillers_) {
            ::close(c);
        }
        ::close(listener_);
    }
    std::string Url() const { return UrlOf(addr_); }

private:
    sockaddr_in addr_{};
    int listener_;
    std::vector<int> fillers_;
};

TEST(GetURLAsString, UnreachableHostHitsTheConnectTimeout) {
    FullListener unreachable;
    FetchOptions quick;
    quick.connectTimeout = 300ms;
    EXPECT_EQ(FailureOf(unreachable.Url(), quick),
              std::make_pair(FetchError::Kind::ConnectTimeout, std::string("Connect Timeout")));
}

TEST(GetURLAsString, StopWhileConnectingEndsTheFetch) {
    FullListener unreachable;
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    try {
        GetURLAsString(unreachable.Url(), FetchOptions{}, stop.get_token());  // 30 s to connect
        ADD_FAILURE() << "fetch succeeded";
    } catch (const FetchError& e) {
        EXPECT_EQ(e.kind(), FetchError::Kind::Stopped) << e.what();
    }
}

TEST(GetURLAsString, BodyPastTheCapFails) {
    FetchOptions small;
    small.maxBodyBytes = 1000;
    ScriptedServer atCap({ScriptedServer::Send(ScriptedServer::Reply(std::string(1000, 'a')))});
    EXPECT_EQ(GetURLAsString(atCap.base() + "/", small).size(), 1000u);

    ScriptedServer pastCap({ScriptedServer::Send(ScriptedServer::Reply(std::string(1001, 'a')))});
    EXPECT_EQ(FailureOf(pastCap.base() + "/", small).first, FetchError::Kind::BodyTooLarge);

    // An endless body with no length ends the same way.
    std::vector<ScriptedServer::Step> endless = {ScriptedServer::Send("HTTP/1.1 200 OK\r\n\r\n")};
    for (int i = 0; i < 40; ++i) {
        endless.push_back(ScriptedServer::Send(std::string(64 * 1024, 'z')));
    }
    ScriptedServer unbounded(endless);
    EXPECT_EQ(FailureOf(unbounded.base() + "/").first, FetchError::Kind::BodyTooLarge);
}

TEST(GetURLAsString, EachCallUsesItsOwnConnectionAndKeepsNoCookies) {
    ScriptedServer server(
        {ScriptedServer::Send("HTTP/1.1 200 OK\r\nSet-Cookie: sessao=abc; Path=/\r\nContent-Length: 2\r\n\r\nok")});
    GetURLAsString(server.base() + "/a");
    GetURLAsString(server.base() + "/b");
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.connections(), 2);
    for (const std::string& head : server.requests()) {
        EXPECT_THAT(head, ::testing::Not(::testing::HasSubstr("Cookie")));
        EXPECT_THAT(head, ::testing::Not(::testing::HasSubstr("Connection")));
    }
}

TEST(GetURLAsString, StopFromAnotherThreadEndsTheFetch) {
    ScriptedServer server({ScriptedServer::Hang()});
    std::stop_source stop;
    std::jthread stopper([&] {
        server.waitForRequests(1);
        stop.request_stop();
    });
    FetchOptions patient;  // the default time-outs are far longer than the test
    try {
        GetURLAsString(server.base() + "/", patient, stop.get_token());
        ADD_FAILURE() << "fetch succeeded";
    } catch (const FetchError& e) {
        EXPECT_EQ(e.kind(), FetchError::Kind::Stopped);
    }
}

}  // namespace
