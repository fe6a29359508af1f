// One fetch, for tests that need it in a process of their own (a private
// mount namespace, say). Usage: fetch_probe URL CONNECT_TIMEOUT_MS STOP_AFTER_MS
// (0: no stop). Prints "KIND MILLISECONDS MESSAGE" ("ok" for a success; KIND as gateway::to_string names it) and
// gives up with status 3 if the fetch has not returned after 8 s.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "gateway/fetch.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: fetch_probe URL CONNECT_TIMEOUT_MS STOP_AFTER_MS\n");
        return 2;
    }
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(8));
        std::printf("Stuck 8000 the fetch did not return\n");
        std::fflush(stdout);
        std::_Exit(3);
    }).detach();

    gateway::FetchOptions options;
    options.connectTimeout = std::chrono::milliseconds(std::atol(argv[2]));
    const auto stopAfter = std::chrono::milliseconds(std::atol(argv[3]));
    std::stop_source stop;
    std::jthread stopper;
    if (stopAfter.count() > 0) {
        stopper = std::jthread([&] {
            std::this_thread::sleep_for(stopAfter);
            stop.request_stop();
        });
    }

    const auto start = std::chrono::steady_clock::now();
    std::string kind = "ok";
    std::string message;
    try {
        message = gateway::GetURLAsString(argv[1], options, stop.get_token());
    } catch (const gateway::FetchError& e) {
        kind = gateway::to_string(e.kind());
        message = e.what();
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("%s %lld %s\n", kind.c_str(), static_cast<long long>(elapsed.count()), message.c_str());
    std::fflush(stdout);
    return 0;
}
