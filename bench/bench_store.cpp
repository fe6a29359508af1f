// The history's two costs that a user feels: loading the first page of a
// large history against a small one, and what recording adds to an action
// (Started and Finished, each a committed write) against the same action
// without a sink, both against one in-process loopback server. Each
// database is made once in a temporary folder, removed at exit.
#include <SQLiteCpp/Database.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench_support.hpp"
#include "gateway/gateway.hpp"
#include "gateway/record.hpp"
#include "store/database.hpp"
#include "store/history.hpp"

namespace fs = std::filesystem;

namespace {

benchsupport::TempFolder& Folder() {
    static benchsupport::TempFolder folder;
    return folder;
}

benchsupport::OkServer& TheServer() {
    static benchsupport::OkServer server;
    return server;
}

const gateway::Inputs kInputs{"demo", "demo", "11987654321", "Ol\xE1, sua consulta \xE9 amanh\xE3 \xE0s 9h30.", "", ""};

// A history of `count` actions as a window and scripts leave it: sends and
// the state queries of their orders, with a few failures.
gateway::ActionRecord Record(int i) {
    gateway::ActionRecord r;
    r.origin = i % 3 == 0 ? "cli" : "window";
    r.baseAddress = "http://127.0.0.1:8080";
    r.user = "demo";
    r.started = std::chrono::system_clock::now();
    r.ended = r.started + std::chrono::milliseconds(120);
    const std::string order = std::to_string(100000 + i / 2);
    if (i % 2 == 0) {
        r.action = gateway::Action::SendNow;
        r.number = "119" + std::to_string(87000000 + i % 5000);
        r.message = std::string(kInputs.message) + " Pedido " + std::to_string(i);
        r.parts = 1;
        if (i % 50 == 0) {
            r.failure = gateway::FetchError::Kind::ConnectTimeout;
            r.failureMessage = "Connect Timeout";
        } else {
            r.reply = "OK " + order;
            r.order = order;
        }
    } else {
        r.action = gateway::Action::Status;
        r.orderSent = order;
        r.reply = i % 4 == 1 ? "AGENDADO" : "ENVIADO";
    }
    return r;
}

// Opened once per size and kept: the page is loaded on a warm connection,
// as a window that is already showing the history reloads it.
store::History& HistoryOf(int count) {
    struct Kept {
        std::unique_ptr<store::Database> db;
        std::unique_ptr<store::History> history;
    };
    static std::map<int, Kept> kept;
    Kept& k = kept[count];
    if (!k.db) {
        k.db = std::make_unique<store::Database>(Folder().Path() / ("history-" + std::to_string(count) + ".sqlite"));
        // Filled through the history itself, so the rows are what the
        // program writes; the checkpoints meanwhile need not wait for the disk.
        k.db->Sql().exec("PRAGMA synchronous = OFF");
        store::History writer(*k.db);
        for (int i = 0; i < count; ++i) {
            gateway::ActionRecord r = Record(i);
            writer.Started(r);
            writer.Finished(r);
        }
        k.db->Sql().exec("PRAGMA synchronous = NORMAL");
        k.history = std::make_unique<store::History>(*k.db);
    }
    return *k.history;
}

void BM_FirstPage(benchmark::State& state) {
    store::History& history = HistoryOf(static_cast<int>(state.range(0)));
    store::HistoryQuery query;
    query.limit = 100;
    for (auto _ : state) {
        auto page = history.List(query);
        if (page.size() != 100) {
            state.SkipWithError("short page");
        }
        benchmark::DoNotOptimize(page);
    }
}

void BM_SendNowAction(benchmark::State& state) {
    const gateway::Client client(TheServer().Base());
    for (auto _ : state) {
        benchmark::DoNotOptimize(gateway::RunAction(client, gateway::Action::SendNow, kInputs, "", "cli", nullptr));
    }
}

void BM_SendNowRecorded(benchmark::State& state) {
    static store::Database db(Folder().Path() / "recorded.sqlite");
    static store::History history(db);
    const gateway::Client client(TheServer().Base());
    for (auto _ : state) {
        benchmark::DoNotOptimize(gateway::RunAction(client, gateway::Action::SendNow, kInputs, "", "cli", &history));
    }
}

// Started and Finished alone, for the part of the difference above that is the store's.
void BM_RecordOnly(benchmark::State& state) {
    static store::Database db(Folder().Path() / "only.sqlite");
    static store::History history(db);
    gateway::ActionRecord finished =
        gateway::BeginRecord(gateway::Client(TheServer().Base()), gateway::Action::SendNow, kInputs, "", "cli");
    finished.reply = "OK 1001";
    finished.order = "1001";
    for (auto _ : state) {
        gateway::ActionRecord r = finished;
        history.Started(r);
        history.Finished(r);
    }
}

}  // namespace

BENCHMARK(BM_FirstPage)->Arg(100)->Arg(100000);
BENCHMARK(BM_SendNowAction)->UseRealTime();
BENCHMARK(BM_SendNowRecorded)->UseRealTime();
BENCHMARK(BM_RecordOnly)->UseRealTime();

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        const bool recorded = std::strcmp(argv[i], "--loop=recorded") == 0;
        if (recorded || std::strcmp(argv[i], "--loop=action") == 0) {
            const int rounds = std::atoi(argv[i + 1]);
            const gateway::Client client(TheServer().Base());
            store::Database db(Folder().Path() / "loop.sqlite");
            store::History history(db);
            store::History* sink = recorded ? &history : nullptr;
            for (int round = 0; round <= rounds; ++round) {
                gateway::RunAction(client, gateway::Action::SendNow, kInputs, "", "cli", sink);
            }
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
