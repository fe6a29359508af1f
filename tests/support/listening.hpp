#pragma once

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace testsupport {

// Waits until `server`, listening on another thread, has started its loop:
// stop() is ignored before that. Throws after `limit`, so a server that
// never starts fails the test instead of hanging it.
inline void WaitUntilListening(const httplib::Server& server,
                               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!server.is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the test server did not start listening");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace testsupport
