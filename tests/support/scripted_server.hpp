#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A raw-socket HTTP server on 127.0.0.1 and a port the OS picks. Every
// connection reads one request head, records its bytes, then plays the
// script: bytes to send, pauses, or a hang until the server is stopped.
// The connection is closed when the script ends, and a reply head it sends
// says "Connection: close" (added when the script's head has no Connection
// field). Kept alive (KeptAlive), replies go as scripted and
// a connection reads request after request instead, each playing its own
// script, until the client closes it or a script says Close.
class ScriptedServer {
public:
    struct Step {
        enum class Kind { Send, Pause, Hang, Close, AwaitRequests } kind;
        std::string bytes;
        std::chrono::milliseconds pause{0};
        std::size_t requests = 0;
    };
    static Step Send(std::string bytes) { return {Step::Kind::Send, std::move(bytes), {}}; }
    static Step Pause(std::chrono::milliseconds d) { return {Step::Kind::Pause, {}, d}; }
    static Step Hang() { return {Step::Kind::Hang, {}, {}}; }
    // Closes the connection without reading anything more from it.
    static Step Close() { return {Step::Kind::Close, {}, {}}; }
    // Holds the reply until `n` requests in all have arrived, on any
    // connection; closes the connection if they have not within 10 s.
    static Step AwaitRequests(std::size_t n) { return {Step::Kind::AwaitRequests, {}, {}, n}; }

    // A reply with Content-Length, the usual case.
    static std::string Reply(const std::string& body, const std::string& statusLine = "HTTP/1.1 200 OK");

    // Connection i plays scripts[i]; connections past the end play the last one.
    struct PerConnection {
        std::vector<std::vector<Step>> scripts;
    };

    // Request i, counted over all connections in the order they arrive,
    // plays scripts[i]; requests past the end play the last one. Only
    // requests with bytes count: a connection closed unused is none.
    struct KeptAlive {
        std::vector<std::vector<Step>> scripts;
    };

    explicit ScriptedServer(std::vector<Step> script) : ScriptedServer(PerConnection{{std::move(script)}}) {}
    explicit ScriptedServer(PerConnection scripts);
    explicit ScriptedServer(KeptAlive scripts);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The raw request heads received so far, one per connection (kept
    // alive, one per request).
    std::vector<std::string> requests() const;
    int connections() const { return connections_.load(); }
    // Waits (bounded) until `n` requests have arrived; false if they did not.
    bool waitForRequests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    void acceptLoop();
    void serve(int fd, const std::vector<Step>& script);
    void serveKeptAlive(int fd);
    // Reads one request head into `head`, keeping what follows it in `buffer`; false at end of file.
    bool readHead(int fd, std::string& buffer, std::string& head);
    // Plays a script on the connection; false when the connection is to close.
    bool play(int fd, const std::vector<Step>& script);
    // Sleeps, but wakes when the server stops; false once it is stopping.
    bool sleepFor(std::chrono::milliseconds d);

    std::vector<std::vector<Step>> scripts_;
    bool keptAlive_ = false;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace testsupport
