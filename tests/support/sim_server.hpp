#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "sim/simulator.hpp"

namespace testsupport {

// The gateway simulator on a loopback port the OS picks, with a clock the
// test can move forward. Stopped when the object goes.
class SimServer {
public:
    explicit SimServer(sim::Config config = {})
        : simulator_(
              config, [this] { return std::chrono::system_clock::now() + offset_.load(); }, &log_) {
        simulator_.Mount(server_);
        port_ = sim::Bind(server_, "127.0.0.1", 0);
        if (port_ <= 0) {
            throw std::runtime_error("cannot bind the simulator");
        }
        listener_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {  // stop() is ignored until the server runs
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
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
    // Read once the replies are in: the simulator writes each line before it answers.
    std::string Log() const { return log_.str(); }

private:
    std::atomic<std::chrono::system_clock::duration> offset_{std::chrono::system_clock::duration::zero()};
    std::ostringstream log_;
    sim::Simulator simulator_;
    httplib::Server server_;
    int port_ = 0;
    std::thread listener_;
};

}  // namespace testsupport
