// A 10,000-row batch sent through batch::Runner against the gateway
// simulator in this process, against a bare libcurl loop sending the same
// 10,000 requests one at a time (a fresh handle and connection each, the
// same header fields), by the clock. The goal: at most 1.10x. The other
// lines show where the time goes: the gateway library's own fetch without
// any store, the runner with a flush to the disk per row, and the journal
// and the history written as each class writes on its own (four commits a
// row), with synchronous=FULL as the journal had it and with NORMAL.
//
//   bench_batch_run [--rows=N] [--rounds=R] [--modes=a,b,...]
//
// Each round of each mode runs on a new database in a temporary folder;
// the modes take turns, and the median of the rounds is printed.
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bare_get.hpp"
#include "batch/runner.hpp"
#include "bench_support.hpp"
#include "gateway/gateway.hpp"
#include "gateway/record.hpp"
#include "in_process_sim.hpp"
#include "sim/simulator.hpp"
#include "store/database.hpp"
#include "store/history.hpp"
#include "store/journal.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kTemplate = "Olá {nome}, sua consulta é amanhã às {hora}. Responda SIM para confirmar.";

// A clean file: every row a distinct mobile, so every row is one request.
void Generate(const fs::path& path, int rows) {
    std::ofstream out(path, std::ios::binary);
    out << "nome;celular;hora\r\n";
    for (int i = 0; i < rows; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "Cliente %d;(11) 9%04d-%04d;%02d:%02d\r\n", i, 1000 + i / 10000, i % 10000,
                      8 + i % 10, i % 60);
        out << line;
    }
}

batch::BatchOptions Options(const fs::path& file) {
    batch::BatchOptions options;
    options.content.file = file;
    options.content.numberColumn = "celular";
    options.content.message = batch::MessageTemplate{kTemplate};
    return options;
}

const batch::Credentials kAccount{"demo", "demo"};

// The runner's clock: a Wednesday at 10h in São Paulo (13h UTC), inside the
// default sending window for every zone, so that every row goes at once and
// each pays for the window's check, at whatever hour the benchmark runs.
batch::Instant InsideTheWindow() {
    using namespace std::chrono;
    return batch::Instant(sys_days(year(2027) / 1 / 6) + hours(13));
}

struct Request {
    std::string number;
    std::string message;
    std::string address;
};

// The requests the batch makes, built the same way, outside the timing.
std::vector<Request> Requests(const fs::path& file, const std::string& base, const fs::path& folder) {
    std::vector<Request> requests;
    const gateway::Client client(base);
    store::Database db(folder / "addresses.sqlite");
    batch::Runner runner(Options(file), client, db, InsideTheWindow);
    gateway::Inputs in{kAccount.user, kAccount.password, "", "", "", ""};
    runner.Review([&](const batch::RowResult& r) {
        in.number = r.planned.number;
        in.message = r.planned.gatewayMessage;
        requests.push_back({in.number, in.message, client.Address(gateway::Action::SendNow, in, "")});
    });
    return requests;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One round of `mode`; its seconds, or a negative number when a request failed.
double Round(const std::string& mode, const fs::path& file, const std::vector<Request>& requests,
             const std::string& base) {
    benchsupport::TempFolder folder;
    const fs::path database = folder.Path() / "torpedo.sqlite";
    const gateway::Client client(base);
    if (mode == "bare") {
        const auto start = std::chrono::steady_clock::now();
        for (const Request& request : requests) {
            std::string body;
            if (!benchsupport::BareGet(request.address, body) || !body.starts_with("OK ")) {
                return -1;
            }
        }
        return Seconds(start);
    }
    if (mode == "fetch") {
        const auto start = std::chrono::steady_clock::now();
        for (const Request& request : requests) {
            if (!client.Fetch(request.address).starts_with("OK ")) {
                return -1;
            }
        }
        return Seconds(start);
    }
    if (mode == "batch" || mode == "batch-full") {
        store::Database db(database);
        batch::BatchOptions options = Options(file);
        options.run.durability = mode == "batch" ? store::Durability::ProgramKill : store::Durability::PowerLoss;
        const auto start = std::chrono::steady_clock::now();
        batch::Runner runner(options, client, db, InsideTheWindow);
        const batch::RunSummary summary = runner.Send(kAccount, {});
        const double seconds = Seconds(start);
        return summary.AllSent() && summary.sentRows == requests.size() ? seconds : -1;
    }
    if (mode == "apart-full" || mode == "apart-normal") {
        // The journal's claim, the history's two writes and the outcome, each its own commit.
        store::Database db(database);
        store::Journal journal(db,
                               mode == "apart-full" ? store::Durability::PowerLoss : store::Durability::ProgramKill);
        store::History history(db);
        const auto start = std::chrono::steady_clock::now();
        const std::int64_t batch = journal.FindOrCreate({"k", "f", "", "", 0, 0}).batch.id;
        history.SetBatch(batch);
        gateway::Inputs in{kAccount.user, kAccount.password, "", "", "", ""};
        std::int64_t row = 0;
        for (const Request& request : requests) {
            in.number = request.number;
            in.message = request.message;
            journal.MarkSending(batch, ++row, in.number, in.message, 1);
            gateway::ActionRecord r = gateway::BeginRecord(client, gateway::Action::SendNow, in, "", "batch");
            history.Started(r);
            r.reply = client.Fetch(request.address);
            r.ended = std::chrono::system_clock::now();
            history.Finished(r);
            if (journal.MarkOutcome(batch, row, r) != store::SendState::Enviado) {
                return -1;
            }
        }
        return Seconds(start);
    }
    std::fprintf(stderr, "bench_batch_run: unknown mode %s\n", mode.c_str());
    std::exit(2);
}

std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from <= list.size()) {
        const std::size_t comma = std::min(list.find(',', from), list.size());
        out.push_back(list.substr(from, comma - from));
        from = comma + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int rows = 10000;
    int rounds = 5;
    std::vector<std::string> modes = {"bare", "batch", "fetch", "batch-full", "apart-normal", "apart-full"};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--rows=")) {
            rows = std::stoi(arg.substr(7));
        } else if (arg.starts_with("--rounds=")) {
            rounds = std::stoi(arg.substr(9));
        } else if (arg.starts_with("--modes=")) {
            modes = Split(arg.substr(8));
        } else {
            std::fprintf(stderr, "usage: bench_batch_run [--rows=N] [--rounds=R] [--modes=a,b,...]\n");
            return 2;
        }
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchsupport::InProcessSimulator simulator;
    benchsupport::TempFolder folder;
    const fs::path file = folder.Path() / "lista.csv";
    Generate(file, rows);
    const std::vector<Request> requests = Requests(file, simulator.Base(), folder.Path());

    std::map<std::string, std::vector<double>> times;
    for (int round = 0; round < rounds; ++round) {
        for (const std::string& mode : modes) {
            const double seconds = Round(mode, file, requests, simulator.Base());
            if (seconds < 0) {
                std::fprintf(stderr, "bench_batch_run: a request of %s failed\n", mode.c_str());
                return 1;
            }
            times[mode].push_back(seconds);
        }
    }
    const auto median = [&](const std::string& mode) {
        std::vector<double> t = times[mode];
        std::sort(t.begin(), t.end());
        return t[t.size() / 2];
    };
    const double bare = median(modes.front());
    std::printf("   %d rows, median of %d rounds; per request, and against %s:\n", rows, rounds, modes.front().c_str());
    for (const std::string& mode : modes) {
        const double m = median(mode);
        std::printf("   %-13s %7.3f s  %6.1f us  %.3fx  (rounds %.3fx to %.3fx)\n", mode.c_str(), m, m / rows * 1e6,
                    m / bare, *std::min_element(times[mode].begin(), times[mode].end()) / bare,
                    *std::max_element(times[mode].begin(), times[mode].end()) / bare);
    }
    return 0;
}
