#pragma once
// The gateway simulator on a loopback port of its own, in the benchmark's
// process: no program to start, the same routes torpedo-sim serves.
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

#include "sim/simulator.hpp"

namespace benchsupport {

class InProcessSimulator {
public:
    // Every reply `latency` after its request.
    explicit InProcessSimulator(std::chrono::milliseconds latency = std::chrono::milliseconds(0))
        : simulator_(Config(latency)) {
        simulator_.Mount(server_);
        port_ = sim::Bind(server_, "127.0.0.1", 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~InProcessSimulator() {
        server_.stop();
        thread_.join();
    }
    InProcessSimulator(const InProcessSimulator&) = delete;
    InProcessSimulator& operator=(const InProcessSimulator&) = delete;

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    static sim::Config Config(std::chrono::milliseconds latency) {
        sim::Config config{"demo", "demo", 1000000000};
        config.latency = latency;
        return config;
    }
    sim::Simulator simulator_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace benchsupport
