#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

namespace httplib {
class Server;
}

namespace sim {

struct Config {
    std::string user = "demo";
    std::string password = "demo";
    long credits = 100;
};

// The decoded query parameters of one request, as bytes.
using Params = std::multimap<std::string, std::string>;

// An in-memory gateway account: credits, sendings and their states.
// Replies are Windows-1252 text. Safe to call from several threads.
class Simulator {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit Simulator(Config config, Clock now = &std::chrono::system_clock::now, std::ostream* log = nullptr);

    // The reply to a request for `path`, or nothing for an unknown path.
    std::optional<std::string> Handle(const std::string& path, const Params& params);

    // Serves the five addresses on `server`, one log line per request.
    void Mount(httplib::Server& server);

    long Credits() const;

private:
    enum class State { Scheduled, Sent, Cancelled };
    struct Sending {
        long parts = 0;
        std::chrono::system_clock::time_point due;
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
    void Log(const std::string& path, const Params& params, const std::string& reply);

    Config config_;
    Clock now_;
    std::ostream* log_;
    mutable std::mutex mutex_;
    long credits_;
    long nextOrder_ = 1001;
    std::map<long, Sending> sendings_;
};

// Binds `server` to host:port (port 0 picks a free one) with a listen queue
// long enough for many clients at once. Gives the port, or -1.
int Bind(httplib::Server& server, const std::string& host, int port);

}  // namespace sim
