#include "gateway/fetch.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "support/child_process.hpp"
#include "support/scripted_server.hpp"

using gateway::FetchError;
using gateway::FetchOptions;
using gateway::GetURLAsString;
using testsupport::ChildProcess;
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
        {"two blanks in the status line",
         {ScriptedServer::Send(ScriptedServer::Reply("ok", "HTTP/1.1  200 OK"))},
         "ok"},
        {"lower-case status line", {ScriptedServer::Send(ScriptedServer::Reply("ok", "http/1.1 200 OK"))}, "ok"},
        {"the same length twice",
         {ScriptedServer::Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nok")},
         "ok"},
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
        {ScriptedServer::Reply("x", "http/1.1 404 Not Found"), "http/1.1 404 Not Found", 404},
        {ScriptedServer::Reply("x", "HTTP/1.1  404 Not Found"), "HTTP/1.1  404 Not Found", 404},
        {ScriptedServer::Reply("x", "HTTP/1.1 404"), "HTTP/1.1 404", 404},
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

// A 429 says the gateway did not take the request: a kind of its own, with
// the wait its Retry-After asks for, and safe to send again.
TEST(GetURLAsString, TooManyRequestsIsRateLimitedWithItsRetryAfter) {
    struct Case {
        std::string fields;
        std::optional<std::chrono::seconds> retryAfter;
    };
    const Case cases[] = {
        {"Retry-After: 7\r\n", 7s},
        {"retry-after:  0 \r\n", 0s},
        {"Retry-After: 99999999999999999999\r\n", 24h},
        {"Retry-After: 000000000030\r\n", 30s},
        {"Retry-After: Wed, 21 Oct 2015 07:28:00 GMT\r\n", 0s},  // a date already past
        {"Retry-After: soon\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        ScriptedServer server(
            {ScriptedServer::Send("HTTP/1.1 429 Too Many Requests\r\n" + c.fields + "Content-Length: 4\r\n\r\nslow")});
        try {
            GetURLAsString(server.base() + "/");
            ADD_FAILURE() << "succeeded: " << c.fields;
        } catch (const FetchError& e) {
            EXPECT_EQ(e.kind(), FetchError::Kind::RateLimited) << c.fields;
            EXPECT_STREQ(e.what(), "HTTP/1.1 429 Too Many Requests");
            EXPECT_EQ(e.status(), 429);
            EXPECT_EQ(e.retryAfter(), c.retryAfter) << c.fields;
            EXPECT_FALSE(gateway::MayHaveReachedGateway(e.kind()));
            EXPECT_EQ(gateway::to_string(e.kind()), "rate-limited");
        }
    }
    // The field of an interim block is not the final reply's.
    ScriptedServer interim(
        {ScriptedServer::Send("HTTP/1.1 100 Continue\r\nRetry-After: 5\r\n\r\n"
                              "HTTP/1.1 429 Too Many Requests\r\nContent-Length: 0\r\n\r\n")});
    try {
        GetURLAsString(interim.base() + "/");
        ADD_FAILURE() << "succeeded";
    } catch (const FetchError& e) {
        EXPECT_EQ(e.kind(), FetchError::Kind::RateLimited);
        EXPECT_EQ(e.retryAfter(), std::nullopt);
    }
}

TEST(GetURLAsString, ReplyCutOffOrMalformedInItsHeadersFails) {
    struct Case {
        std::string name;
        std::string reply;
    };
    const Case cases[] = {
        {"inside a header line", "HTTP/1.1 200 OK\r\nX-A: b"},
        {"after the status line", "HTTP/1.1 200 OK\r\n"},
        {"before the blank line", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"},
        {"a failure's header block", "HTTP/1.1 404 Not Found\r\nX-A: b"},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 5\r\n\r\nabcde"},
        {"two lengths in one field", "HTTP/1.1 200 OK\r\nContent-Length: 5, 2\r\n\r\nabcde"},
    };
    for (const Case& c : cases) {
        ScriptedServer server({ScriptedServer::Send(c.reply)});
        const auto [kind, message] = FailureOf(server.base() + "/");
        EXPECT_EQ(kind, FetchError::Kind::BadReply) << c.name << ": " << message;
        EXPECT_THAT(message, ::testing::StartsWith("Bad Reply: ")) << c.name;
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

// Every byte received counts as activity, also inside a header line that is
// not complete yet.
TEST(GetURLAsString, BytesDrippingFasterThanTheIdleLimitKeepTheFetchAlive) {
    FetchOptions quick;
    quick.readTimeout = 500ms;
    struct Case {
        std::string name;
        std::string before;
        std::string dripped;
        std::string after;
    };
    const Case cases[] = {
        {"status line", "HTTP/1.1 2", "00 OK_____", "\r\nContent-Length: 2\r\n\r\nok"},
        {"header line", "HTTP/1.1 200 OK\r\nX-Slow: ", "abcdefghij", "\r\nContent-Length: 2\r\n\r\nok"},
        {"body", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\no", "abcdefghij", "k"},
    };
    for (const Case& c : cases) {
        std::vector<ScriptedServer::Step> script = {ScriptedServer::Send(c.before)};
        for (char byte : c.dripped) {  // 1 s in all, twice the idle limit
            script.push_back(ScriptedServer::Pause(100ms));
            script.push_back(ScriptedServer::Send(std::string(1, byte)));
        }
        script.push_back(ScriptedServer::Send(c.after));
        ScriptedServer server(script);
        try {
            EXPECT_EQ(GetURLAsString(server.base() + "/", quick).size(), c.name == "body" ? 12u : 2u) << c.name;
        } catch (const FetchError& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
}

TEST(GetURLAsString, ReplyThatNeverEndsHitsTheTotalLimit) {
    FetchOptions quick;
    quick.readTimeout = 500ms;
    quick.totalTimeout = 1000ms;
    std::vector<ScriptedServer::Step> script = {ScriptedServer::Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n")};
    for (int i = 0; i < 100; ++i) {  // 10 s if it were let through
        script.push_back(ScriptedServer::Pause(100ms));
        script.push_back(ScriptedServer::Send("a"));
    }
    ScriptedServer server(script);
    EXPECT_EQ(
        FailureOf(server.base() + "/", quick),
        std::make_pair(FetchError::Kind::ReplyTimeout, std::string("Reply Timeout: the reply took longer than 1 s")));
    EXPECT_EQ(FetchOptions{}.totalTimeout, std::chrono::minutes(5));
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
    EXPECT_EQ(kind, FetchError::Kind::CouldNotConnect);
    EXPECT_FALSE(gateway::MayHaveReachedGateway(kind));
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

// A name server on a loopback address that reads every query and never
// answers, so that a lookup sent to it stalls.
class SilentNameServer {
public:
    SilentNameServer() {
        for (const char* address : {"127.53.0.1", "127.53.0.2", "127.53.0.3", "127.0.0.53"}) {
            fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(53);
            ::inet_pton(AF_INET, address, &a.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                address_ = address;
                break;
            }
            error_ = std::strerror(errno);
            ::close(fd_);
            fd_ = -1;
        }
        if (fd_ >= 0) {
            reader_ = std::jthread([this](std::stop_token stop) {
                char query[1500];
                while (!stop.stop_requested()) {
                    pollfd p{fd_, POLLIN, 0};
                    if (::poll(&p, 1, 20) > 0 && ::recv(fd_, query, sizeof query, 0) > 0) {
                        ++queries_;
                    }
                }
            });
        }
    }
    ~SilentNameServer() {
        if (reader_.joinable()) {
            reader_.request_stop();
            reader_.join();
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // Empty when no address could be bound; error() says why.
    const std::string& address() const { return address_; }
    const std::string& error() const { return error_; }
    int queries() const { return queries_.load(); }

private:
    int fd_ = -1;
    std::string address_;
    std::string error_;
    std::atomic<int> queries_{0};
    std::jthread reader_;
};

// The kind and the milliseconds in fetch_probe's "KIND MILLISECONDS MESSAGE".
std::pair<std::string, long> ProbeResult(const std::string& out) {
    std::istringstream in(out);
    std::string kind;
    long milliseconds = -1;
    in >> kind >> milliseconds;
    return {kind, milliseconds};
}

// libcurl looks names up on a thread of its own. With a name server that
// never answers, neither a stop nor the connect time-out may wait for it.
// The fetch runs in a private mount namespace whose resolv.conf names the
// silent server (so root is needed).
TEST(GetURLAsString, StalledNameLookupGivesWayToTheStopAndTheConnectTimeout) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: a private mount namespace and port 53";
    }
    if (::access("/usr/bin/unshare", X_OK) != 0) {
        GTEST_SKIP() << "no /usr/bin/unshare";
    }
    SilentNameServer nameServer;
    if (nameServer.address().empty()) {
        GTEST_SKIP() << "cannot bind a loopback name server on port 53: " << nameServer.error();
    }
    char dirTemplate[] = "/tmp/torpedo-lookup-XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
    const std::filesystem::path dir = dirTemplate;
    // One try of 30 s: a lookup that the fetch waited for would outlast the test.
    std::ofstream(dir / "resolv.conf") << "nameserver " << nameServer.address() << "\noptions timeout:30 attempts:1\n";
    // hosts through DNS whatever this machine's nsswitch.conf says.
    std::ofstream(dir / "nsswitch.conf") << "hosts: files dns\n";

    const auto inNamespace = [&](const std::vector<std::string>& command) {
        std::vector<std::string> args = {
            "-m",
            "--propagation",
            "private",
            "/bin/sh",
            "-c",
            "mount --bind \"$1\" /etc/resolv.conf && mount --bind \"$2\" /etc/nsswitch.conf"
            " || exit 97; shift 2; exec \"$@\"",
            "sh",
            (dir / "resolv.conf").string(),
            (dir / "nsswitch.conf").string()};
        args.insert(args.end(), command.begin(), command.end());
        return ChildProcess::Run("/usr/bin/unshare", args);
    };
    const ChildProcess::Result setUp = inNamespace({"/bin/true"});
    if (setUp.status != 0) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "no private mount namespace with its own resolv.conf (status " << setUp.status
                     << "): " << setUp.err;
    }

    const std::string url = "http://gateway.invalid.example:8080/";
    const ChildProcess::Result stopped = inNamespace({TORPEDO_FETCH_PROBE_PATH, url, "30000", "300"});
    const ChildProcess::Result timedOut = inNamespace({TORPEDO_FETCH_PROBE_PATH, url, "500", "0"});
    std::filesystem::remove_all(dir);

    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_EQ(timedOut.status, 0) << timedOut.err;
    const auto [stopKind, stopMs] = ProbeResult(stopped.out);
    EXPECT_EQ(stopKind, "stopped") << stopped.out << stopped.err;
    EXPECT_LT(stopMs, 3000) << stopped.out;
    EXPECT_THAT(timedOut.out, ::testing::StartsWith("connect-timeout ")) << timedOut.err;
    EXPECT_THAT(timedOut.out, ::testing::EndsWith(" Connect Timeout\n"));
    EXPECT_LT(ProbeResult(timedOut.out).second, 3000) << timedOut.out;
    // The lookups went to DNS, not to a file or a cache.
    EXPECT_GT(nameServer.queries(), 0);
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
