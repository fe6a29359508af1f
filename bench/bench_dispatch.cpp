// A batch's rows sent through batch::Dispatcher, 16 at once with every row
// journaled (claims and outcomes in groups, each with its history record),
// against a bare libcurl multi loop of the same GETs over 16 kept
// connections, both against the gateway simulator in this process with
// 20 ms of latency; then the dispatcher at 16 at once against 1 at a time
// (fewer rows for 1, compared per row); then the store's own cost per row,
// the claims and the outcomes written as the dispatcher writes them, in
// groups of 1, 4 and 16 rows, without any request.
//
//   bench_dispatch [--rows=N] [--single-rows=N] [--rounds=R]
//
// Each round of each mode runs on a new database in a temporary folder;
// the modes take turns, and the median of the rounds is printed.
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bare_get.hpp"
#include "batch/dispatcher.hpp"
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

constexpr std::size_t kInFlight = 16;

std::vector<batch::DispatchRow> Rows(std::size_t count) {
    std::vector<batch::DispatchRow> rows;
    for (std::size_t i = 0; i < count; ++i) {
        batch::DispatchRow r;
        char number[32];
        std::snprintf(number, sizeof number, "1198%07zu", i);
        r.planned.row = i + 1;
        r.planned.number = number;
        r.planned.message = r.planned.gatewayMessage = "Ol\xE1, sua consulta \xE9 amanh\xE3 \xE0s 9h30.";
        r.planned.count.parts = 1;
        rows.push_back(std::move(r));
    }
    return rows;
}

gateway::Inputs Account() {
    gateway::Inputs in;
    in.user = in.password = "demo";
    return in;
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Of each run at 16 at once: the store's microseconds a row and rows a commit.
struct Share {
    double usPerRow;
    double rowsPerCommit;
};
std::vector<Share>& StoreShare() {
    static std::vector<Share> shares;
    return shares;
}

// The dispatcher over `rows` at `parallel`, on a new database; -1 when a row was not sent.
double Dispatch(const gateway::Client& client, const std::vector<batch::DispatchRow>& rows, std::size_t parallel) {
    benchsupport::TempFolder folder;
    store::Database db(folder.Path() / "torpedo.sqlite");
    store::Journal journal(db, store::Durability::ProgramKill);
    store::History history(db);
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t batch = journal.FindOrCreate({"k", "f", "", "", 0, 0}).batch.id;
    batch::DispatchOptions options;
    options.parallel = parallel;
    batch::Dispatcher dispatcher(client, db, journal, history, batch, gateway::Action::SendNow, Account(), options);
    std::size_t next = 0;
    const batch::DispatchSummary summary = dispatcher.Run(
        [&]() -> std::optional<batch::DispatchRow> {
            if (next == rows.size()) {
                return std::nullopt;
            }
            return rows[next++];
        },
        rows.size(), {});
    const double seconds = Seconds(start);
    if (parallel == kInFlight) {
        StoreShare().push_back(
            {std::chrono::duration<double>(summary.storeTime).count() / static_cast<double>(rows.size()) * 1e6,
             static_cast<double>(rows.size()) / static_cast<double>(summary.commits)});
    }
    return summary.progress.enviado == rows.size() ? seconds : -1;
}

// The store's writes for `rows`, as the dispatcher makes them, `group` rows
// a transaction: the outcomes of the group before, the claims and history
// starts of this one. Gives the seconds for all of them.
double StoreOnly(const gateway::Client& client, const std::vector<batch::DispatchRow>& rows, std::size_t group) {
    benchsupport::TempFolder folder;
    store::Database db(folder.Path() / "torpedo.sqlite");
    store::Journal journal(db, store::Durability::ProgramKill);
    store::History history(db);
    const std::int64_t batch = journal.FindOrCreate({"k", "f", "", "", 0, 0}).batch.id;
    history.SetBatch(batch);
    const gateway::Inputs account = Account();
    std::vector<gateway::ActionRecord> records(rows.size());
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t from = 0; from <= rows.size(); from += group) {
        const std::size_t to = std::min(rows.size(), from + group);
        store::Transaction transaction(db);
        if (from >= group) {
            std::vector<store::Journal::Ending> endings;
            for (std::size_t i = from - group; i < from; ++i) {
                records[i].reply = "OK 1001";
                records[i].order = "1001";
                records[i].ended = std::chrono::system_clock::now();
                endings.push_back(
                    {static_cast<std::int64_t>(rows[i].planned.row), &records[i], store::SendState::Enviado});
            }
            journal.MarkOutcomeGroup(batch, endings);
            for (std::size_t i = from - group; i < from; ++i) {
                history.Finished(records[i]);
            }
        }
        std::vector<store::Journal::Claim> claims;
        for (std::size_t i = from; i < to; ++i) {
            claims.push_back({static_cast<std::int64_t>(rows[i].planned.row),
                              rows[i].planned.number,
                              rows[i].planned.gatewayMessage,
                              1,
                              {},
                              {}});
        }
        journal.MarkSendingGroup(batch, claims);
        for (std::size_t i = from; i < to; ++i) {
            gateway::Inputs in = account;
            in.number = rows[i].planned.number;
            in.message = rows[i].planned.gatewayMessage;
            records[i] = gateway::BeginRecord(client, gateway::Action::SendNow, in, "", "batch");
            history.Started(records[i]);
        }
        transaction.Commit();
    }
    const double seconds = Seconds(start);
    return journal.Counts(batch).enviado == static_cast<std::int64_t>(rows.size() / group * group) ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t rows = 2000;
    std::size_t singleRows = 200;
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--rows=")) {
            rows = std::stoul(arg.substr(7));
        } else if (arg.starts_with("--single-rows=")) {
            singleRows = std::stoul(arg.substr(14));
        } else if (arg.starts_with("--rounds=")) {
            rounds = std::stoi(arg.substr(9));
        } else {
            std::fprintf(stderr, "usage: bench_dispatch [--rows=N] [--single-rows=N] [--rounds=R]\n");
            return 2;
        }
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchsupport::InProcessSimulator simulator(std::chrono::milliseconds(20));
    const gateway::Client client(simulator.Base());
    const std::vector<batch::DispatchRow> many = Rows(rows);
    const std::vector<batch::DispatchRow> few = Rows(singleRows);
    std::vector<std::string> addresses;
    for (const batch::DispatchRow& r : many) {
        gateway::Inputs in = Account();
        in.number = r.planned.number;
        in.message = r.planned.gatewayMessage;
        addresses.push_back(client.Address(gateway::Action::SendNow, in, ""));
    }

    const std::vector<std::string> modes = {"bare-16", "dispatch-16", "dispatch-1", "store-1", "store-4", "store-16"};
    std::map<std::string, std::vector<double>> times;
    for (int round = 0; round < rounds; ++round) {
        for (const std::string& mode : modes) {
            double seconds = -1;
            if (mode == "bare-16") {
                seconds = benchsupport::BareMulti(addresses, kInFlight);
            } else if (mode == "dispatch-16") {
                seconds = Dispatch(client, many, kInFlight);
            } else if (mode == "dispatch-1") {
                seconds = Dispatch(client, few, 1);
            } else {
                seconds = StoreOnly(client, many, std::stoul(mode.substr(6)));
            }
            if (seconds < 0) {
                std::fprintf(stderr, "bench_dispatch: a row of %s was not sent\n", mode.c_str());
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
    const double bare = median("bare-16");
    const double sixteen = median("dispatch-16");
    const double one = median("dispatch-1");
    std::printf("   %zu rows, 16 at once, 20 ms latency, median of %d rounds:\n", rows, rounds);
    std::printf("   dispatcher %.3f s vs bare libcurl multi loop %.3f s = %.3fx (target <= 1.10x)\n", sixteen, bare,
                sixteen / bare);
    std::printf("   per row: 16 at once %.0f us vs 1 at a time %.0f us (%zu rows) = %.1fx faster (target >= 12x)\n",
                sixteen / static_cast<double>(rows) * 1e6, one / static_cast<double>(singleRows) * 1e6, singleRows,
                (one / static_cast<double>(singleRows)) / (sixteen / static_cast<double>(rows)));
    std::vector<Share> shares = StoreShare();
    std::sort(shares.begin(), shares.end(), [](const Share& a, const Share& b) { return a.usPerRow < b.usPerRow; });
    const Share& share = shares[shares.size() / 2];
    std::printf("   store per row within the dispatcher at 16 at once: %.1f us, %.1f rows a commit (goal < 20 us)\n",
                share.usPerRow, share.rowsPerCommit);
    for (const char* mode : {"store-1", "store-4", "store-16"}) {
        std::printf("   store per row, claims and outcomes with their history records, %2s rows a commit: %.1f us\n",
                    mode + 6, median(mode) / static_cast<double>(rows) * 1e6);
    }
    return 0;
}
