// torpedo-cli batch as an operator runs it, a process journaling every row
// in a database of its own, against the gateway simulator (sim::Simulator,
// as torpedo-sim serves it) in this process with 20 ms of latency:
//
// - 10,000 rows at --parallel 16 against a bare libcurl multi loop of the
//   same GETs (the very requests the batch sent) over 16 kept connections,
//   and against `xargs -P 16` running one `curl` per row on them;
// - --parallel 16 against --parallel 1 (fewer rows for 1, compared per row:
//   the program's start and the plan weigh more on the shorter run);
// - --rate 100/s over 2,000 rows: the program's time against 20 s, and the
//   requests the simulator took in each second of the clock, from the times
//   it logged them.
//
//   bench_cli_batch [--rows=N] [--single-rows=N] [--rate-rows=N] [--rounds=R]
//
// The modes take turns each round; the median of the rounds is printed.
// The rate's run is made once.
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bare_get.hpp"
#include "bench_support.hpp"
#include "sim/simulator.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kInFlight = 16;

// The simulator, with the moment of each send it took and, while asked,
// the request targets as they came.
class Simulator {
public:
    Simulator()
        : simulator_(Config(), &std::chrono::system_clock::now, [this](const std::string& line) { Logged(line); }) {
        simulator_.Mount(server_);
        server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
            std::lock_guard lock(mutex_);
            if (capturing_ && req.path == "/api/enviasms/") {
                targets_.push_back(req.target);
            }
        });
        port_ = sim::Bind(server_, "127.0.0.1", 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~Simulator() {
        server_.stop();
        thread_.join();
    }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The sends logged from now on.
    void Reset(bool capture) {
        std::lock_guard lock(mutex_);
        sends_.clear();
        capturing_ = capture;
        targets_.clear();
    }
    std::vector<std::chrono::system_clock::time_point> Sends() {
        std::lock_guard lock(mutex_);
        return sends_;
    }
    std::vector<std::string> Targets() {
        std::lock_guard lock(mutex_);
        return targets_;
    }

private:
    static sim::Config Config() {
        sim::Config config{"demo", "demo", 1000000000};
        config.latency = std::chrono::milliseconds(20);
        return config;
    }
    void Logged(const std::string& line) {
        if (line.starts_with("enviasms ") && line.find(" -> \"OK ") != std::string::npos) {
            std::lock_guard lock(mutex_);
            sends_.push_back(std::chrono::system_clock::now());
        }
    }
    std::mutex mutex_;
    std::vector<std::chrono::system_clock::time_point> sends_;
    bool capturing_ = false;
    std::vector<std::string> targets_;
    sim::Simulator simulator_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// A spreadsheet of `count` clients, as a small business keeps one.
fs::path WriteList(const fs::path& folder, std::size_t count) {
    const fs::path file = folder / ("clientes-" + std::to_string(count) + ".csv");
    std::ofstream out(file, std::ios::binary);
    out << "nome;celular\n";
    for (std::size_t i = 0; i < count; ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "(11) 9%04zu-%04zu", 1000 + i / 10000, i % 10000);
        out << "Cliente " << i << ';' << number << '\n';
    }
    return file;
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `command` through the shell; its time, or -1 when it failed.
double Timed(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double seconds = Seconds(start);
    return status == 0 ? seconds : -1;
}

// torpedo-cli batch over `list` with a database of its own; -1 unless every row went.
double Batch(Simulator& sim, const fs::path& list, std::size_t rows, const std::string& options, bool capture = false) {
    benchsupport::TempFolder home;
    sim.Reset(capture);
    const std::string command = "XDG_DATA_HOME='" + (home.Path() / "data").string() + "' XDG_CONFIG_HOME='" +
                                (home.Path() / "config").string() + "' TORPEDO_GATEWAY='" + sim.Base() +
                                "' TORPEDO_USER=demo TORPEDO_PASSWORD=demo '" TORPEDO_CLI_PATH "' batch '" +
                                list.string() +
                                "' --to-column celular --template 'Olá, {nome}: sua consulta é amanhã às 9h30.' "
                                "--hours any --yes " +
                                options + " >/dev/null 2>'" + (home.Path() / "err").string() + "'";
    const double seconds = Timed(command);
    if (seconds < 0 || sim.Sends().size() != rows) {
        std::ifstream err(home.Path() / "err");
        std::fprintf(stderr, "bench_cli_batch: torpedo-cli batch %s sent %zu of %zu rows:\n%s\n", options.c_str(),
                     sim.Sends().size(), rows, std::string(std::istreambuf_iterator<char>(err), {}).c_str());
        return -1;
    }
    return seconds;
}

// What a shell user would script: one curl a row, 16 at a time.
double Xargs(Simulator& sim, const fs::path& urls, std::size_t rows) {
    sim.Reset(false);
    const double seconds = Timed(
        "xargs -d '\\n' -P 16 -n 1 curl -s -g -o /dev/null -A 'Mozilla/3.0 (compatible; Indy "
        "Library)' < '" +
        urls.string() + "'");
    return seconds >= 0 && sim.Sends().size() == rows ? seconds : -1;
}

double Median(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t rows = 10000;
    std::size_t singleRows = 1000;
    std::size_t rateRows = 2000;
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--rows=")) {
            rows = std::stoul(arg.substr(7));
        } else if (arg.starts_with("--single-rows=")) {
            singleRows = std::stoul(arg.substr(14));
        } else if (arg.starts_with("--rate-rows=")) {
            rateRows = std::stoul(arg.substr(12));
        } else if (arg.starts_with("--rounds=")) {
            rounds = std::stoi(arg.substr(9));
        } else {
            std::fprintf(stderr, "usage: bench_cli_batch [--rows=N] [--single-rows=N] [--rate-rows=N] [--rounds=R]\n");
            return 2;
        }
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Simulator sim;
    benchsupport::TempFolder folder;
    const fs::path many = WriteList(folder.Path(), rows);
    const fs::path few = WriteList(folder.Path(), singleRows);
    const fs::path paced = WriteList(folder.Path(), rateRows);
    const std::string parallel = "--parallel " + std::to_string(kInFlight);

    // A first run, not counted, gives the requests the references make.
    if (Batch(sim, many, rows, parallel, true) < 0) {
        return 1;
    }
    std::vector<std::string> addresses;
    const fs::path urls = folder.Path() / "urls.txt";
    {
        std::ofstream out(urls);
        for (const std::string& target : sim.Targets()) {
            addresses.push_back(sim.Base() + target);
            out << addresses.back() << '\n';
        }
    }
    if (addresses.size() != rows) {
        std::fprintf(stderr, "bench_cli_batch: %zu requests seen of %zu\n", addresses.size(), rows);
        return 1;
    }

    std::map<std::string, std::vector<double>> times;
    for (int round = 0; round < rounds; ++round) {
        for (const char* mode : {"cli-16", "bare-16", "xargs-16", "cli-1"}) {
            const std::string m = mode;
            double seconds = -1;
            if (m == "cli-16") {
                seconds = Batch(sim, many, rows, parallel);
            } else if (m == "bare-16") {
                sim.Reset(false);
                seconds = benchsupport::BareMulti(addresses, kInFlight);
                seconds = sim.Sends().size() == rows ? seconds : -1;
            } else if (m == "xargs-16") {
                seconds = Xargs(sim, urls, rows);
            } else {
                seconds = Batch(sim, few, singleRows, "--parallel 1");
            }
            if (seconds < 0) {
                std::fprintf(stderr, "bench_cli_batch: a row of %s was not sent\n", mode);
                return 1;
            }
            times[m].push_back(seconds);
        }
    }

    const double paceSeconds = Batch(sim, paced, rateRows, parallel + " --rate 100/s");
    if (paceSeconds < 0) {
        return 1;
    }
    const std::vector<std::chrono::system_clock::time_point> sends = sim.Sends();
    std::map<long long, std::size_t> perSecond;  // by the clock's whole seconds
    for (const auto& t : sends) {
        ++perSecond[std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count()];
    }
    std::size_t busiest = 0;
    for (const auto& [second, count] : perSecond) {
        busiest = std::max(busiest, count);
    }
    std::size_t sliding = 0;  // the most in any second from one request on
    for (std::size_t i = 0, j = 0; i < sends.size(); ++i) {
        while (j < sends.size() && sends[j] - sends[i] < std::chrono::seconds(1)) {
            ++j;
        }
        sliding = std::max(sliding, j - i);
    }
    const double span = std::chrono::duration<double>(sends.back() - sends.front()).count();
    const double expected = static_cast<double>(rateRows) / 100;

    const double sixteen = Median(times["cli-16"]);
    const double bare = Median(times["bare-16"]);
    const double xargs = Median(times["xargs-16"]);
    const double one = Median(times["cli-1"]);
    std::printf("   %zu rows, 20 ms latency, median of %d rounds:\n", rows, rounds);
    std::printf(
        "   torpedo-cli batch --parallel 16 %.2f s vs bare libcurl multi loop %.2f s = %.3fx (target <= 1.10x)\n",
        sixteen, bare, sixteen / bare);
    std::printf("   torpedo-cli batch --parallel 16 %.2f s vs xargs -P 16 curl %.2f s = %.3fx (target <= 1.0x)\n",
                sixteen, xargs, sixteen / xargs);
    std::printf("   per row: --parallel 16 %.0f us vs --parallel 1 %.0f us (%zu rows) = %.1fx faster (target >= 12x)\n",
                sixteen / static_cast<double>(rows) * 1e6, one / static_cast<double>(singleRows) * 1e6, singleRows,
                (one / static_cast<double>(singleRows)) / (sixteen / static_cast<double>(rows)));
    std::printf(
        "   --rate 100/s over %zu rows: %.2f s vs %.0f s = %+.1f %% (target within 2 %%); first to last request "
        "%.2f s; at most %zu requests in a second of the clock (target <= 100), %zu in the busiest second "
        "from a request on\n",
        rateRows, paceSeconds, expected, (paceSeconds / expected - 1) * 100, span, busiest, sliding);
    return 0;
}
