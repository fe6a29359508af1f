// A whole send-now action through the gateway library against a bare
// libcurl GET of the same address, both on a fresh handle and connection
// to the same in-process loopback server. With --loop=action N or
// --loop=bare N it makes N requests after one of each, for counting
// instructions under callgrind.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "gateway/gateway.hpp"

namespace {

class Server {
public:
    Server() {
        server_.Get("/api/enviasms/",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("OK 1001", "text/html"); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~Server() {
        server_.stop();
        thread_.join();
    }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

Server& TheServer() {
    static Server server;
    return server;
}

const gateway::Inputs kInputs{"demo", "demo", "11987654321", "Ol\xE1, sua consulta \xE9 amanh\xE3 \xE0s 9h30.", "", ""};

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The same request on the wire as the fetch sends (the gateway expects its
// header fields), so what differs is only the library's own work.
bool BareGet(const std::string& address, std::string& body) {
    curl_slist* headers = curl_slist_append(nullptr, "Accept: text/html, */*");
    headers = curl_slist_append(headers, "Content-Type: text/html");
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Indy Library)");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const bool ok = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return ok;
}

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
        if (!BareGet(address, body)) {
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
            BareGet(address, body);
            for (int round = 0; round < rounds; ++round) {
                if (action) {
                    gw.Run(gateway::Action::SendNow, kInputs);
                } else {
                    BareGet(address, body);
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
