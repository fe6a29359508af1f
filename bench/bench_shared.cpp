// The shared database (PostgreSQL over loopback, a throwaway server this
// program starts) against the SQLite file: first the store's own cost per
// row, the claims and outcomes with their history records written as the
// dispatcher writes them, 1, 4 and 16 rows a commit; then one batch sent by
// two desks (two torpedo-cli processes, each with its own home, --parallel 4
// each) against the same batch sent by one desk at --parallel 4, both on
// the shared database against `torpedo-sim --latency 20`.
//
//   bench_shared [--rows=N] [--batch-rows=N] [--rounds=R]
//
// Each round of each mode runs on a new database; the modes take turns,
// and the median of the rounds is printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "gateway/gateway.hpp"
#include "gateway/record.hpp"
#include "store/database.hpp"
#include "store/history.hpp"
#include "store/journal.hpp"
#include "support/child_process.hpp"
#include "support/pg_cluster.hpp"
#include "support/temporary_dir.hpp"

namespace {

using testsupport::ChildProcess;

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string Number(std::size_t i) {
    char number[32];
    std::snprintf(number, sizeof number, "1198%07zu", i);
    return number;
}

// The store's writes for `rows` rows, `group` a transaction, as the
// dispatcher makes them: the outcomes of the group before with their
// history ends, the claims and history starts of this one.
double StoreOnly(const std::string& location, std::size_t rows, std::size_t group) {
    const gateway::Client client("http://127.0.0.1:1");
    store::Database db(location);
    store::Journal journal(db, store::Durability::ProgramKill);
    store::History history(db);
    const std::int64_t batch = journal.FindOrCreate({"k", "f", "", "", 0, 0}).batch.id;
    history.SetBatch(batch);
    gateway::Inputs account;
    account.user = account.password = "demo";
    const std::string message = "Ol\xE1, sua consulta \xE9 amanh\xE3 \xE0s 9h30.";
    std::vector<std::string> numbers;
    for (std::size_t i = 0; i < rows; ++i) {
        numbers.push_back(Number(i));
    }
    std::vector<gateway::ActionRecord> records(rows);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t from = 0; from <= rows; from += group) {
        const std::size_t to = std::min(rows, from + group);
        store::Transaction transaction(db);
        if (from >= group) {
            std::vector<store::Journal::Ending> endings;
            for (std::size_t i = from - group; i < from; ++i) {
                records[i].reply = "OK 1001";
                records[i].order = "1001";
                records[i].ended = std::chrono::system_clock::now();
                endings.push_back({static_cast<std::int64_t>(i + 1), &records[i], store::SendState::Enviado});
            }
            journal.MarkOutcomeGroup(batch, endings);
            for (std::size_t i = from - group; i < from; ++i) {
                history.Finished(records[i]);
            }
        }
        std::vector<store::Journal::Claim> claims;
        for (std::size_t i = from; i < to; ++i) {
            claims.push_back({static_cast<std::int64_t>(i + 1), numbers[i], message, 1, {}, {}});
        }
        journal.MarkSendingGroup(batch, claims);
        for (std::size_t i = from; i < to; ++i) {
            gateway::Inputs in = account;
            in.number = numbers[i];
            in.message = message;
            records[i] = gateway::BeginRecord(client, gateway::Action::SendNow, in, "", "batch");
            history.Started(records[i]);
        }
        transaction.Commit();
    }
    const double seconds = Seconds(start);
    return journal.Counts(batch).enviado == static_cast<std::int64_t>(rows / group * group) ? seconds : -1;
}

// One batch of `file` sent by `desks` torpedo-cli processes at once, each
// with a home of its own, on the database `url`; -1 when a desk failed.
double Desks(int desks, const std::string& url, const std::string& gateway, const std::string& file) {
    std::vector<std::unique_ptr<testsupport::TemporaryDir>> homes;
    std::vector<std::unique_ptr<ChildProcess>> runs;
    const auto start = std::chrono::steady_clock::now();
    for (int d = 0; d < desks; ++d) {
        homes.push_back(std::make_unique<testsupport::TemporaryDir>());
        const std::filesystem::path home = homes.back()->path();
        runs.push_back(std::make_unique<ChildProcess>(
            TORPEDO_CLI_PATH,
            std::vector<std::string>{"batch", file, "--to-column", "celular", "--template", "Oi {nome}", "--yes",
                                     "--hours", "any", "--parallel", "4"},
            std::vector<std::string>{"XDG_DATA_HOME=" + (home / "data").string(),
                                     "XDG_CONFIG_HOME=" + (home / "config").string(), "TORPEDO_STORE=" + url,
                                     "TORPEDO_GATEWAY=" + gateway, "TORPEDO_USER=demo", "TORPEDO_PASSWORD=demo"},
            ChildProcess::ToFile("/dev/null")));
    }
    bool failed = false;
    for (const auto& run : runs) {
        // 3: some rows were the other desk's, still in flight as this one ended.
        const int status = run->Wait();
        if (status != 0 && status != 3) {
            std::fprintf(stderr, "bench_shared: a desk ended with %d: %s\n", status, run->ErrorOutput().c_str());
            failed = true;
        }
    }
    const double seconds = Seconds(start);
    store::Database db(url);
    store::Journal journal(db);
    const std::vector<store::Batch> batches = journal.Batches();
    return failed || batches.size() != 1 || journal.Counts(batches[0].id).enviado != batches[0].rows ? -1 : seconds;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t rows = 2000;
    std::size_t batchRows = 2000;
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--rows=")) {
            rows = std::stoul(arg.substr(7));
        } else if (arg.starts_with("--batch-rows=")) {
            batchRows = std::stoul(arg.substr(13));
        } else if (arg.starts_with("--rounds=")) {
            rounds = std::stoi(arg.substr(9));
        } else {
            std::fprintf(stderr, "usage: bench_shared [--rows=N] [--batch-rows=N] [--rounds=R]\n");
            return 2;
        }
    }
    if (const auto missing = testsupport::PgCluster::Missing()) {
        std::fprintf(stderr, "bench_shared: %s\n", missing->c_str());
        return 1;
    }
    testsupport::PgCluster cluster;
    ChildProcess sim(TORPEDO_SIM_PATH, {"--port", "0", "--credits", "1000000000", "--latency", "20"});
    const std::string listening = sim.ReadLine();
    if (!listening.starts_with("listening on ")) {
        std::fprintf(stderr, "bench_shared: the simulator did not start: %s\n", sim.ErrorOutput().c_str());
        return 1;
    }
    const std::string gateway = listening.substr(13);
    benchsupport::TempFolder folder;
    const std::string file = (folder.Path() / "lote.csv").string();
    {
        std::ofstream csv(file);
        csv << "nome;celular\n";
        for (std::size_t i = 0; i < batchRows; ++i) {
            csv << "Cliente " << i << ";" << Number(i) << "\n";
        }
    }

    const std::vector<std::string> modes = {"sqlite-1",  "pg-1",  "sqlite-4", "pg-4",
                                            "sqlite-16", "pg-16", "desks-1",  "desks-2"};
    std::map<std::string, std::vector<double>> times;
    int databases = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const std::string& mode : modes) {
            double seconds = -1;
            const std::size_t dash = mode.find('-');
            const std::string kind = mode.substr(0, dash);
            const std::size_t n = std::stoul(mode.substr(dash + 1));
            if (kind == "sqlite") {
                benchsupport::TempFolder db;
                seconds = StoreOnly((db.Path() / "torpedo.sqlite").string(), rows, n);
            } else if (kind == "pg") {
                seconds = StoreOnly(cluster.CreateDatabase("bench_" + std::to_string(++databases)), rows, n);
            } else {
                seconds = Desks(static_cast<int>(n), cluster.CreateDatabase("bench_" + std::to_string(++databases)),
                                gateway, file);
            }
            if (seconds < 0) {
                std::fprintf(stderr, "bench_shared: %s failed\n", mode.c_str());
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
    std::printf(
        "   the store's writes per row (claims, outcomes and their history records), %zu rows, median of %d "
        "rounds:\n",
        rows, rounds);
    for (const char* group : {"1", "4", "16"}) {
        const double sqlite = median(std::string("sqlite-") + group) / static_cast<double>(rows) * 1e6;
        const double pg = median(std::string("pg-") + group) / static_cast<double>(rows) * 1e6;
        std::printf("   %2s rows a commit: PostgreSQL over loopback %.1f us vs SQLite file %.1f us = %.2fx\n", group,
                    pg, sqlite, pg / sqlite);
    }
    const double one = median("desks-1");
    const double two = median("desks-2");
    std::printf(
        "   one %zu-row batch, --parallel 4 each, torpedo-sim --latency 20: two desks %.2f s vs one desk %.2f s "
        "= %.2fx (goal <= 0.55x)\n",
        batchRows, two, one, two / one);
    return 0;
}
