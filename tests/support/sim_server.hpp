#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/simulator.hpp"
#include "support/listening.hpp"

namespace testsupport {

// The gateway simulator on a loopback port the OS picks, with a clock the
// test can move forward. Stopped when the object goes.
class SimServer {
public:
    explicit SimServer(sim::Config config = {})
        : simulator_(
              config, [this] { return std::chrono::system_clock::now() + offset_.load(); },
              [this](const std::string& line) {
                  std::lock_guard lock(logMutex_);
                  log_ += line + '\n';
              }) {
        simulator_.Mount(server_);
        port_ = sim::Bind(server_, "127.0.0.1", 0);
        if (port_ <= 0) {
            throw std::runtime_error("cannot bind the simulator");
        }
        listener_ = std::thread([this] { server_.listen_after_bind(); });
        WaitUntilListening(server_);
        // One request the simulator does not serve (404, not logged), so its
        // worker sets up cpp-httplib's function-local statics before the tests'
        // requests come, maybe several at once: ThreadSanitizer cannot see the
        // statics' guard in the uninstrumented library, but it sees this reply
        // go out before any later request is read (see tests/tsan.supp).
        httplib::Client(Base()).Get("/");
    }
    ~SimServer() {
        server_.stop();
        listener_.join();
    }
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    sim::Simulator& Simulator() { return simulator_; }
    void Advance(std::chrono::system_clock::duration by) { offset_ = offset_.load() + by; }
    // The lines so far, each whole; the simulator writes a request's line before it answers.
    std::string Log() const {
        std::lock_guard lock(logMutex_);
        return log_;
    }

private:
    std::atomic<std::chrono::system_clock::duration> offset_{std::chrono::system_clock::duration::zero()};
    mutable std::mutex logMutex_;
    std::string log_;
    sim::Simulator simulator_;
    httplib::Server server_;
    int port_ = 0;
    std::thread listener_;
};

}  // namespace testsupport
