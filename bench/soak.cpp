// 10,000 gateway actions in a row against torpedo-sim: reports the failures
// and the growth of resident memory from action 1,000 to 10,000. Fails
// (exit 1) on any failure or on growth of 1 MiB or more.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gateway/gateway.hpp"
#include "resident_memory.hpp"
#include "support/child_process.hpp"
#include "support/local_time.hpp"

namespace {}  // namespace

int main(int argc, char** argv) {
    const int actions = argc > 1 ? std::atoi(argv[1]) : 10000;
    testsupport::ChildProcess sim(TORPEDO_SIM_PATH, {"--port", "0", "--credits", "1000000000"});
    const std::string first = sim.ReadLine();
    if (!first.starts_with("listening on ")) {
        std::fprintf(stderr, "soak: torpedo-sim did not start: %s\n", sim.ErrorOutput().c_str());
        return 1;
    }
    gateway::Gateway gw(first.substr(13));

    // A date a year ahead, so every scheduled sending can be cancelled.
    const auto [hora, data] = testsupport::HoraData(std::chrono::system_clock::now() + std::chrono::hours(24 * 365));
    const gateway::Inputs in{"demo", "demo", "11987654321", "Ol\xE1, teste de carga\r\nsegunda linha", hora, data};

    const gateway::Action cycle[] = {gateway::Action::SendNow, gateway::Action::Status, gateway::Action::ScheduledSend,
                                     gateway::Action::Status,  gateway::Action::Cancel, gateway::Action::Credits};
    int failures = 0;
    long rssAt1000 = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= actions; ++i) {
        try {
            const std::string shown = gw.Run(cycle[(i - 1) % std::size(cycle)], in);
            if (shown.starts_with("ERRO")) {
                ++failures;
            }
        } catch (const std::exception& e) {
            if (failures++ < 5) {
                std::fprintf(stderr, "soak: action %d failed: %s\n", i, e.what());
            }
        }
        if (i == 1000) {
            rssAt1000 = ResidentKiB();
        }
    }
    const long growth = ResidentKiB() - rssAt1000;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("soak: %d actions in %.1f s, %d failures, resident memory growth from action 1000: %ld KiB\n", actions,
                seconds, failures, growth);
    sim.Signal(SIGTERM);
    sim.Wait();
    return failures == 0 && growth < 1024 ? 0 : 1;
}
