// A whole send-now action through the gateway library against a bare
// libcurl GET of the same address, both on a fresh handle and connection
// to the same in-process loopback server. With --loop=action N or
// --loop=bare N it makes N requests after one of each, for counting
// instructions under callgrind.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bare_get.hpp"
#include "bench_support.hpp"
#include "gateway/gateway.hpp"

namespace {

benchsupport::OkServer& TheServer() {
    static benchsupport::OkServer server;
    return server;
}

const gateway::Inputs kInputs{"demo", "demo", "11987654321", "Ol\xE1, sua consulta \xE9 amanh\xE3 \xE0s 9h30.", "", ""};

void BM_SendNowAction(benchmark::State& state) {
    gateway::Gateway gw(TheServer().Base());
    for (auto _ : state) {
        benchmark::DoNotOptimize(gw.Run(gateway::Action::SendNow, kInputs));
    }
}

void BM_BareCurlGet(benchmark::State& state) {
    const std::string address = gateway::Gateway(TheServer().Base()).Address(gateway::Action::SendNow, kInputs);
    for (auto _ : state) {
        std::string body;
        if (!benchsupport::BareGet(address, body)) {
            state.SkipWithError("GET failed");
        }
        benchmark::DoNotOptimize(body);
    }
}

}  // namespace

BENCHMARK(BM_SendNowAction)->UseRealTime();
BENCHMARK(BM_BareCurlGet)->UseRealTime();

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        const bool action = std::strcmp(argv[i], "--loop=action") == 0;
        if (action || std::strcmp(argv[i], "--loop=bare") == 0) {
            const int rounds = std::atoi(argv[i + 1]);
            gateway::Gateway gw(TheServer().Base());
            const std::string address = gw.Address(gateway::Action::SendNow, kInputs);
            std::string body;
            gw.Run(gateway::Action::SendNow, kInputs);
            benchsupport::BareGet(address, body);
            for (int round = 0; round < rounds; ++round) {
                if (action) {
                    gw.Run(gateway::Action::SendNow, kInputs);
                } else {
                    benchsupport::BareGet(address, body);
                }
            }
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
