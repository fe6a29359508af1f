// A batch's fetches, 2,000 sends 16 at once through gateway::FetchPool over
// its 16 kept connections, against a bare libcurl multi loop of the same
// GETs (the same header fields) over 16 kept connections, both against the
// gateway simulator in this process with 20 ms of latency. Prints the
// medians and the ratio; the goal is at most 1.10x.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bare_get.hpp"
#include "gateway/fetch_pool.hpp"
#include "gateway/gateway.hpp"
#include "in_process_sim.hpp"
#include "sim/simulator.hpp"

namespace {

// At 16 at once, 2000 requests make 125 rounds of 20 ms, so latency alone sets a floor of about
// 2.5 s for either side.
constexpr std::size_t kRequests = 2000;
constexpr std::size_t kInFlight = 16;

// Started on the first call and shared by both benchmarks, so they meet the same server.
benchsupport::InProcessSimulator& TheSimulator() {
    static benchsupport::InProcessSimulator simulator(std::chrono::milliseconds(20));
    return simulator;
}

// The sends of a batch: one address per row, each to its own number.
const std::vector<std::string>& Addresses() {
    // Built once, before either timed loop is entered, so making the addresses is not measured.
    static const std::vector<std::string> addresses = [] {
        gateway::Gateway gw(TheSimulator().Base());
        std::vector<std::string> list;
        for (std::size_t i = 0; i < kRequests; ++i) {
            char number[16];
            // Seven padded digits after 1198 make 11 in all: row 42 gives 11980000042.
            std::snprintf(number, sizeof number, "1198%07zu", i);
            list.push_back(
                gw.Address(gateway::Action::SendNow,
                           {"demo", "demo", number, "Ol\xE1, sua consulta \xE9 amanh\xE3 \xE0s 9h30.", "", ""}));
        }
        return list;
    }();
    return addresses;
}

void BM_FetchPool(benchmark::State& state) {
    const std::vector<std::string>& addresses = Addresses();
    for (auto _ : state) {
        // A new pool in each iteration puts opening its connections inside the measured time, as
        // the new multi handle does for the reference.
        gateway::FetchPool pool(kInFlight);
        std::size_t next = 0;
        std::size_t done = 0;
        while (done < addresses.size()) {
            // Tops the pool up to its capacity before each wait. Once all addresses are submitted,
            // the outer loop only collects what is still in flight.
            while (next < addresses.size() && pool.InFlight() < pool.Capacity()) {
                pool.Submit(addresses[next], next);
                ++next;
            }
            for (const gateway::FetchPool::Completion& c : pool.Wait()) {
                if (c.error) {
                    state.SkipWithError(c.error->what());
                    // SkipWithError only marks the run as failed; leaving the loop is up to the
                    // benchmark.
                    return;
                }
                benchmark::DoNotOptimize(c.body);
                ++done;
            }
        }
    }
}

// The reference: a multi handle and 16 easy handles, each reused for the
// next address as soon as its reply is in.
void BM_BareCurlMulti(benchmark::State& state) {
    const std::vector<std::string>& addresses = Addresses();
    // The handles only point to this list, so it is freed after the last of them is cleaned up.
    curl_slist* headers = curl_slist_append(nullptr, "Accept: text/html, */*");
    headers = curl_slist_append(headers, "Content-Type: text/html");
    for (auto _ : state) {
        CURLM* multi = curl_multi_init();
        curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(kInFlight));
        curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(kInFlight));
        std::vector<CURL*> handles;
        // Map nodes do not move when others are inserted, so the body address given to one handle
        // stays valid while the rest are added.
        std::map<CURL*, std::string> bodies;
        std::size_t next = 0;
        std::size_t done = 0;
        // Needs an address left and a handle that is not in the multi handle at the moment. It
        // takes the next address and empties the handle's body for reuse.
        auto start = [&](CURL* curl) {
            std::string& body = bodies[curl];
            body.clear();
            curl_easy_setopt(curl, CURLOPT_URL, addresses[next++].c_str());
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
            curl_multi_add_handle(multi, curl);
        };
        for (std::size_t i = 0; i < kInFlight; ++i) {
            CURL* curl = curl_easy_init();
            curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Indy Library)");
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &benchsupport::CollectBody);
            handles.push_back(curl);
            start(curl);
        }
        while (done < addresses.size()) {
            int running = 0;
            curl_multi_perform(multi, &running);
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
                if (msg->msg != CURLMSG_DONE) {
                    continue;
                }
                CURL* curl = msg->easy_handle;
                if (msg->data.result != CURLE_OK) {
                    // A failed transfer still counts as done and its handle goes on, so the loop
                    // reaches its end.
                    state.SkipWithError(curl_easy_strerror(msg->data.result));
                }
                benchmark::DoNotOptimize(bodies[curl]);
                ++done;
                // This call invalidates `msg`, so its handle and result are read before it. The
                // handle must be out before it can be added again; its connection stays with the
                // multi handle for reuse.
                curl_multi_remove_handle(multi, curl);
                if (next < addresses.size()) {
                    start(curl);
                }
            }
            // The check spares the last pass a wait of up to a second with no transfer left to
            // wake it.
            if (done < addresses.size()) {
                curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
            }
        }
        for (CURL* curl : handles) {
            curl_easy_cleanup(curl);
        }
        curl_multi_cleanup(multi);
    }
    curl_slist_free_all(headers);
}

// Keeps each benchmark's median, to print the ratio after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // The median comes as an aggregate run of the five repetitions. It is stored under the bare
    // function name, without the suffixes for iterations and repeats, so PrintRatio can find it.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.aggregate_name == "median") {
                medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatio() const {
        const auto pool = medians_.find("BM_FetchPool");
        const auto bare = medians_.find("BM_BareCurlMulti");
        // A filter on the command line can leave one side out, and then there is no ratio to
        // print.
        if (pool == medians_.end() || bare == medians_.end()) {
            return;
        }
        std::printf("%zu requests, %zu at once, 20 ms latency: %.0f ms vs %.0f ms = %.2fx (target <= 1.10x)\n",
                    kRequests, kInFlight, pool->second, bare->second, pool->second / bare->second);
    }

private:
    std::map<std::string, double> medians_;
};

}  // namespace

// One iteration is the whole batch, so each of the five repetitions times all the requests once.
BENCHMARK(BM_FetchPool)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareCurlMulti)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    // Has to come before any other libcurl use, and so before the benchmarks create their handles.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio();
    benchmark::Shutdown();
    return 0;
}
