#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace httplib {
class Server;
}
namespace date {
class time_zone;
}

namespace sim {

// The account, as requests carry it: user and password are Windows-1252
// bytes (torpedo-sim converts its UTF-8 options).
struct Config {
    std::string user = "demo";
    std::string password = "demo";
    long credits = 100;
    // The zone a scheduled send's data and hora are read in (the system's zoneinfo).
    std::string timezone = "America/Sao_Paulo";
    // Each reply goes out this long after its request arrived; requests
    // served at once wait side by side, not one after the other.
    std::chrono::milliseconds latency{0};
    // Requests taken in any second, at most; one beyond is answered
    // 429 Too Many Requests with a Retry-After field. 0: no limit.
    long maxRatePerSecond = 0;
};

// The decoded query parameters of one request, as bytes.
using Params = std::multimap<std::string, std::string>;

// An in-memory gateway account: credits, sendings and their states.
// Replies are Windows-1252 text. Safe to call from several threads.
class Simulator {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // Takes one log line (no line feed), called with the simulator's lock held,
    // so lines come one at a time and in the order the requests were answered.
    using LogSink = std::function<void(const std::string& line)>;

    // std::runtime_error when the configured time zone is unknown.
    explicit Simulator(Config config, Clock now = &std::chrono::system_clock::now, LogSink log = nullptr);

    // The reply to a request for `path`, or nothing for an unknown path.
    std::optional<std::string> Handle(const std::string& path, const Params& params);

    // Nothing when a request arriving now is within the rate, which then
    // counts it; otherwise the seconds to wait before the next one would be.
    std::optional<std::chrono::seconds> Throttled();

    // Serves the five addresses on `server`, one log line per request, with
    // the configured latency and rate; keeps connections alive for as many
    // requests as come, at least 32 connections at once.
    void Mount(httplib::Server& server);

    long Credits() const;

private:
    enum class State { Scheduled, Sent, Cancelled };
    struct Sending {
        long parts = 0;
        std::chrono::sys_seconds due;  // seconds: a far date would overflow nanoseconds
        State state = State::Sent;
    };

    struct Route {
        const char* path;
        std::string (Simulator::*reply)(const Params&);
    };
    static const Route kRoutes[];

    // Each is called with the account already checked and the lock held.
    std::string CreditsReply(const Params& p);
    std::string StatusReply(const Params& p);
    std::string SendReply(const Params& p);
    std::string CancelReply(const Params& p);
    bool Authorised(const Params& p) const;
    Sending* Find(const std::string& order);
    State StateOf(const Sending& s) const;
    // The clock in whole seconds, to compare with a due moment without overflow.
    std::chrono::sys_seconds Now() const;
    void Log(const std::string& path, const Params& params, const std::string& outcome);

    Config config_;
    const date::time_zone* zone_;
    Clock now_;
    LogSink log_;
    mutable std::mutex mutex_;
    long credits_;
    long nextOrder_ = 1001;
    std::map<long, Sending> sendings_;
    std::mutex rateMutex_;
    std::deque<std::chrono::system_clock::time_point> taken_;  // within the last second
};

// Binds `server` to host:port (port 0 picks a free one) with a listen queue
// long enough for many clients at once. Gives the port, or -1.
int Bind(httplib::Server& server, const std::string& host, int port);

}  // namespace sim
