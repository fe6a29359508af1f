#include "batch/runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "store/store_support.hpp"
#include "support/scripted_server.hpp"
#include "support/sim_server.hpp"

using batch::BatchOptions;
using batch::MessageColumn;
using batch::MessageTemplate;
using batch::RowStatus;
using batch::Runner;
using store::RowState;
using testsupport::ScriptedServer;
using testsupport::SimServer;

namespace {

namespace fs = std::filesystem;

const batch::Account kDemo{"demo", "demo"};

class RunnerTest : public ::testing::Test {
protected:
    fs::path Write(const std::string& name, const std::string& bytes) {
        const fs::path file = data_.Root() / name;
        storetest::WriteBytes(file, bytes);
        return file;
    }
    BatchOptions Options(const fs::path& file) {
        BatchOptions options;
        options.content.file = file;
        options.content.numberColumn = "celular";
        options.content.message = MessageTemplate{"Oi {nome}"};
        return options;
    }
    // The "para" of each send the simulator answered, from its log.
    static std::vector<std::string> Sent(const SimServer& sim) {
        std::vector<std::string> numbers;
        std::istringstream log(sim.Log());
        for (std::string line; std::getline(log, line);) {
            if (line.starts_with("enviasms ")) {
                const auto at = line.find("para=\"") + 6;
                numbers.push_back(line.substr(at, line.find('"', at) - at));
            }
        }
        return numbers;
    }
    std::map<std::int64_t, RowState> States(std::int64_t batchId) {
        std::map<std::int64_t, RowState> states;
        for (const store::BatchRow& row : store::Journal(db_).Rows(batchId)) {
            states[row.row] = row.state;
        }
        return states;
    }

    storetest::TempData data_;
    store::Database db_;
    const std::string kThree = "nome;celular\nAna;11987654321\nBia;11987654322\nCai;11987654323\n";
};

TEST_F(RunnerTest, DryRunSendsNothingThenTheSendingResumesWhereItStopped) {
    SimServer sim;
    const gateway::Client client(sim.Base());
    const fs::path file = Write("tres.csv", kThree);
    {
        Runner runner(Options(file), client, db_);
        const auto preview = runner.Plan();
        ASSERT_TRUE(preview.has_value());
        EXPECT_EQ(preview->toSend, 3u);
        EXPECT_FALSE(preview->batch.has_value());
        std::vector<RowStatus> statuses;
        ASSERT_TRUE(runner.Review([&](const batch::RowResult& r) { statuses.push_back(r.status); }));
        EXPECT_THAT(statuses, ::testing::Each(RowStatus::Pending));
        EXPECT_EQ(runner.QueryCredits(kDemo).value, 100);
        EXPECT_THAT(Sent(sim), ::testing::IsEmpty());
        EXPECT_THAT(store::Journal(db_).Batches(), ::testing::IsEmpty()) << "a dry run writes nothing";

        // Stopped after the first row's request.
        std::stop_source after;
        batch::RunCallbacks callbacks;
        callbacks.onRow = [&](const batch::RowResult& r) {
            if (r.requested) {
                after.request_stop();
            }
        };
        const batch::RunSummary first = runner.Send(kDemo, callbacks, {}, after.get_token());
        EXPECT_TRUE(first.stopped);
        EXPECT_TRUE(first.created);
        EXPECT_EQ(first.progress.requests, 1u);
        EXPECT_EQ(first.counts.enviado, 1);
    }
    Runner again(Options(file), client, db_);
    const auto preview = again.Plan();
    ASSERT_TRUE(preview->batch.has_value());
    EXPECT_EQ(preview->enviado, 1u);
    EXPECT_EQ(preview->toSend, 2u);
    const batch::RunSummary second = again.Send(kDemo, {});
    EXPECT_TRUE(second.AllSent());
    EXPECT_FALSE(second.created);
    EXPECT_EQ(second.progress.requests, 2u);
    EXPECT_THAT(Sent(sim), ::testing::ElementsAre("11987654321", "11987654322", "11987654323"));

    // Each row is in the history with its batch and the order the journal keeps.
    store::History history(db_);
    for (const store::BatchRow& row : store::Journal(db_).Rows(second.batch.id)) {
        ASSERT_TRUE(row.historyId.has_value()) << row.row;
        const auto entry = history.Get(*row.historyId);
        ASSERT_TRUE(entry.has_value()) << row.row;
        EXPECT_EQ(entry->batchId, second.batch.id);
        EXPECT_EQ(entry->outcome, store::Outcome::Answered);
        EXPECT_EQ(entry->record.order, row.order);
        EXPECT_EQ(entry->record.origin, "batch");
    }
    EXPECT_EQ(Runner(Options(file), client, db_).Send(kDemo, {}).progress.requests, 0u);
}

// A refused connection never reached the gateway: "falhou", sent by the
// next run. A refusal by the gateway ("recusado") stays unless asked for.
TEST_F(RunnerTest, FailedRowsGoAgainRefusedOnesOnlyWhenAskedFor) {
    const fs::path file = Write("tres.csv", kThree);
    const gateway::Client nowhere("http://127.0.0.1:1");
    const batch::RunSummary failed = Runner(Options(file), nowhere, db_).Send(kDemo, {});
    EXPECT_EQ(failed.progress.falhou, 3u);
    EXPECT_FALSE(failed.AllSent());
    EXPECT_THAT(States(failed.batch.id), ::testing::Each(::testing::Pair(::testing::_, RowState::Falhou)));

    // One credit: the first row goes, the gateway refuses the others.
    SimServer poor(sim::Config{"demo", "demo", 1});
    const batch::RunSummary refused = Runner(Options(file), gateway::Client(poor.Base()), db_).Send(kDemo, {});
    EXPECT_EQ(refused.batch.id, failed.batch.id) << "the gateway's address is not part of the batch";
    EXPECT_EQ(refused.progress.enviado, 1u);
    EXPECT_EQ(refused.progress.recusado, 2u);

    SimServer rich;
    const gateway::Client client(rich.Base());
    EXPECT_EQ(Runner(Options(file), client, db_).Plan()->toSend, 0u);
    EXPECT_EQ(Runner(Options(file), client, db_).Send(kDemo, {}).progress.requests, 0u);
    BatchOptions retry = Options(file);
    retry.run.retryRefused = true;
    EXPECT_EQ(Runner(retry, client, db_).Plan()->toSend, 2u);
    const batch::RunSummary retried = Runner(retry, client, db_).Send(kDemo, {});
    EXPECT_EQ(retried.progress.enviado, 2u);
    EXPECT_TRUE(retried.AllSent());
    EXPECT_THAT(Sent(rich), ::testing::ElementsAre("11987654322", "11987654323"));
}

// Stopped while the gateway holds the request: the run ends at once, the
// row "incerto" (its request went out), the rows after it untouched.
TEST_F(RunnerTest, StopDuringAHangingRequestLeavesTheRowUncertain) {
    ScriptedServer server({ScriptedServer::Hang()});
    const gateway::Client client(server.base());
    const fs::path file = Write("tres.csv", kThree);
    Runner runner(Options(file), client, db_);
    std::stop_source stop;
    auto run = std::async(std::launch::async, [&] { return runner.Send(kDemo, {}, stop.get_token()); });
    ASSERT_TRUE(server.waitForRequests(1));
    stop.request_stop();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the stop did not end the run";
    const batch::RunSummary summary = run.get();
    EXPECT_TRUE(summary.stopped);
    EXPECT_EQ(summary.progress.incerto, 1u);
    EXPECT_EQ(States(summary.batch.id), (std::map<std::int64_t, RowState>{{2, RowState::Incerto}}));
    EXPECT_EQ(server.connections(), 1);

    // The next run leaves the uncertain row alone unless told.
    SimServer sim;
    EXPECT_EQ(Runner(Options(file), gateway::Client(sim.Base()), db_).Send(kDemo, {}).progress.requests, 2u);
    BatchOptions retry = Options(file);
    retry.run.retryUncertain = true;
    EXPECT_EQ(Runner(retry, gateway::Client(sim.Base()), db_).Send(kDemo, {}).progress.requests, 1u);
    EXPECT_THAT(Sent(sim), ::testing::ElementsAre("11987654322", "11987654323", "11987654321"));
}

// Whatever is wrong with the file, it is found before any request.
TEST_F(RunnerTest, AFileWithAnErrorSendsNothing) {
    SimServer sim;
    const gateway::Client client(sim.Base());
    const fs::path broken = Write("quebrado.csv", kThree + "Dan;\"11987654324\n");
    try {
        Runner(Options(broken), client, db_).Send(kDemo, {});
        ADD_FAILURE() << "an unterminated quote was sent";
    } catch (const batch::CsvError& e) {
        EXPECT_EQ(e.kind(), batch::CsvErrorKind::UnterminatedQuote);
        EXPECT_EQ(e.line(), 5u);
    }
    BatchOptions unknown = Options(Write("tres.csv", kThree));
    unknown.content.message = MessageTemplate{"Oi {apelido}"};
    EXPECT_THROW(Runner(unknown, client, db_).Send(kDemo, {}), batch::TemplateError);
    unknown.content.message = MessageColumn{"mensagem"};
    EXPECT_THROW(Runner(unknown, client, db_).Send(kDemo, {}), batch::PlanError);

    // Changed after the dry run: the sending refuses it.
    const fs::path file = Write("muda.csv", kThree);
    Runner runner(Options(file), client, db_);
    ASSERT_TRUE(runner.Plan().has_value());
    std::ofstream(file, std::ios::app) << "Dan;11987654324\n";
    EXPECT_THROW(runner.Send(kDemo, {}), batch::FileChangedError);
    EXPECT_THAT(Sent(sim), ::testing::IsEmpty());
    EXPECT_THAT(store::Journal(db_).Batches(), ::testing::IsEmpty());
}

TEST_F(RunnerTest, WhatMakesTheSameBatch) {
    SimServer sim;
    const gateway::Client client(sim.Base());
    const fs::path file = Write("tres.csv", kThree);
    const auto key = [&](const BatchOptions& options) { return Runner(options, client, db_).Plan()->key; };
    const std::string base = key(Options(file));
    struct Case {
        std::string name;
        std::function<void(BatchOptions&)> change;
        bool same;
    };
    const Case cases[] = {
        {"the separator it has, named", [](BatchOptions& o) { o.content.separator = ';'; }, true},
        {"an encoding named for ASCII text", [](BatchOptions& o) { o.content.encoding = batch::Encoding::Windows1252; },
         true},
        {"how it runs: the interval, the retries, the durability",
         [](BatchOptions& o) {
             o.run.interval = std::chrono::seconds(1);
             o.run.retryUncertain = o.run.retryRefused = true;
             o.run.durability = store::Durability::PowerLoss;
         },
         true},
        {"the number column in other letters", [](BatchOptions& o) { o.content.numberColumn = " CELULAR "; }, true},
        {"landlines", [](BatchOptions& o) { o.content.allowLandlines = true; }, false},
        {"without accents", [](BatchOptions& o) { o.content.withoutAccents = true; }, false},
        {"another template", [](BatchOptions& o) { o.content.message = MessageTemplate{"Olá {nome}"}; }, false},
        {"the message from a column", [](BatchOptions& o) { o.content.message = MessageColumn{"nome"}; }, false},
        {"a date and time",
         [](BatchOptions& o) {
             o.content.date = "31/12/2099";
             o.content.time = "09:30";
         },
         false},
    };
    for (const Case& c : cases) {
        BatchOptions options = Options(file);
        c.change(options);
        EXPECT_EQ(key(options) == base, c.same) << c.name;
    }
    EXPECT_NE(key(Options(Write("outro.csv", kThree + "Dan;11987654324\n"))), base) << "other bytes";
    EXPECT_EQ(key(Options(Write("copia.csv", kThree))), base) << "the same bytes under another name";
}

// Journals written before keep their batches: the key of a known batch is
// pinned, byte for byte, so a run of it resumes instead of sending again.
TEST_F(RunnerTest, TheKeyOfAKnownBatchStaysTheSame) {
    SimServer sim;
    const gateway::Client client(sim.Base());
    struct Case {
        std::string name;
        std::string bytes;
        std::function<void(BatchOptions&)> change;
        std::string key;
    };
    const Case cases[] = {
        {"a template sent now", kThree, [](BatchOptions&) {},
         "db69f95887365715bf941980f67952c587ba91532db85e5c1b501929af0128be"},
        {"a column, landlines, without accents, scheduled", kThree,
         [](BatchOptions& o) {
             o.content.message = MessageColumn{"nome"};
             o.content.allowLandlines = o.content.withoutAccents = true;
             o.content.date = "31/12/2099";
             o.content.time = "09:30";
         },
         "6b9e3162a07001bca12d679b4c3fcbacb6c23a0cce4d3cc7899781902239c0f5"},
        {"Windows-1252 text with commas", "nome,celular\nJos\xE9,11987654321\n",
         [](BatchOptions& o) { o.content.message = MessageTemplate{"Olá {nome}"}; },
         "63ea0c213f68b209f685f15d76090471a3d1098a13afe4cdeb8bf3755cf2026a"},
        {"UTF-8 text, the encoding named", "celular;nome\n11987654321;Jos\xC3\xA9\n",
         [](BatchOptions& o) { o.content.encoding = batch::Encoding::Utf8; },
         "9af1831377017ef5ad21b5f126d341e425bc4158d9c77731ad3c3bfbfead55c5"},
    };
    for (const Case& c : cases) {
        BatchOptions options = Options(Write("conhecido.csv", c.bytes));
        c.change(options);
        EXPECT_EQ(Runner(options, client, db_).Plan()->key, c.key) << c.name;
    }
}

}  // namespace
