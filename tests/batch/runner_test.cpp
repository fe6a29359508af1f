#include "batch/runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "batch/setup.hpp"
#include "batch/waiting.hpp"
#include "instants.hpp"
#include "store/batch_setups.hpp"
#include "store/store_support.hpp"
#include "support/scripted_server.hpp"
#include "support/sim_server.hpp"

using batch::BatchOptions;
using batch::MessageColumn;
using batch::MessageTemplate;
using batch::RowStatus;
using batch::Runner;
using store::SendState;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ScriptedServer;
using testsupport::SimServer;

namespace {

namespace fs = std::filesystem;

const batch::Credentials kDemo{"demo", "demo"};

class RunnerTest : public ::testing::Test {
protected:
    // The desk on the gateway's zone, as most desks are: what a test types
    // is what the gateway reads (TZ is read at each use).
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) {
            savedTz_ = tz;
        }
        setenv("TZ", "America/Sao_Paulo", 1);
        tzset();
    }
    void TearDown() override {
        if (savedTz_) {
            setenv("TZ", savedTz_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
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
    std::map<std::int64_t, SendState> States(std::int64_t batchId) {
        std::map<std::int64_t, SendState> states;
        for (const store::BatchRow& row : store::Journal(db_).Rows(batchId)) {
            states[row.row] = row.state;
        }
        return states;
    }

    std::optional<std::string> savedTz_;
    storetest::TempData data_;
    store::Database db_;
    // Every run's clock: a Wednesday at 10h in São Paulo, inside the
    // default window for every zone, at whatever hour the tests run.
    batch::Clock clock_ = [] { return timetest::Sp(2027, 1, 6, 10, 0); };
    const std::string kThree = "nome;celular\nAna;11987654321\nBia;11987654322\nCai;11987654323\n";
};

TEST_F(RunnerTest, DryRunSendsNothingThenTheSendingResumesWhereItStopped) {
    SimServer sim;
    const gateway::Client client(sim.Base());
    const fs::path file = Write("tres.csv", kThree);
    {
        Runner runner(Options(file), client, db_, clock_);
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
    Runner again(Options(file), client, db_, clock_);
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
    EXPECT_EQ(Runner(Options(file), client, db_, clock_).Send(kDemo, {}).progress.requests, 0u);
}

// A refused connection never reached the gateway: "falhou", sent by the
// next run. A refusal by the gateway ("recusado") stays unless asked for.
TEST_F(RunnerTest, FailedRowsGoAgainRefusedOnesOnlyWhenAskedFor) {
    const fs::path file = Write("tres.csv", kThree);
    const gateway::Client nowhere("http://127.0.0.1:1");
    const batch::RunSummary failed = Runner(Options(file), nowhere, db_, clock_).Send(kDemo, {});
    EXPECT_EQ(failed.progress.falhou, 3u);
    EXPECT_FALSE(failed.AllSent());
    EXPECT_THAT(States(failed.batch.id), ::testing::Each(::testing::Pair(::testing::_, SendState::Falhou)));

    // One credit: the first row goes; the refusal for lack of credits took
    // nothing ("falhou", to send again) and stops the run.
    SimServer poor(sim::Config{"demo", "demo", 1});
    const batch::RunSummary broke = Runner(Options(file), gateway::Client(poor.Base()), db_, clock_).Send(kDemo, {});
    EXPECT_EQ(broke.batch.id, failed.batch.id) << "the gateway's address is not part of the batch";
    EXPECT_EQ(broke.progress.enviado, 1u);
    EXPECT_EQ(broke.progress.falhou, 1u);
    EXPECT_TRUE(broke.stopped);
    EXPECT_TRUE(broke.outOfCredits);
    EXPECT_EQ(States(broke.batch.id), (std::map<std::int64_t, SendState>{
                                          {2, SendState::Enviado}, {3, SendState::Falhou}, {4, SendState::Falhou}}));

    // The gateway refuses the other two for a reason of its own: "recusado".
    ScriptedServer refusing(
        ScriptedServer::KeptAlive{{{ScriptedServer::Send(ScriptedServer::Reply("ERRO: numero bloqueado"))}}});
    const batch::RunSummary refused =
        Runner(Options(file), gateway::Client(refusing.base()), db_, clock_).Send(kDemo, {});
    EXPECT_EQ(refused.progress.requests, 2u);
    EXPECT_EQ(refused.progress.recusado, 2u);

    SimServer rich;
    const gateway::Client client(rich.Base());
    EXPECT_EQ(Runner(Options(file), client, db_, clock_).Plan()->toSend, 0u);
    EXPECT_EQ(Runner(Options(file), client, db_, clock_).Send(kDemo, {}).progress.requests, 0u);
    BatchOptions retry = Options(file);
    retry.run.retryRefused = true;
    EXPECT_EQ(Runner(retry, client, db_, clock_).Plan()->toSend, 2u);
    const batch::RunSummary retried = Runner(retry, client, db_, clock_).Send(kDemo, {});
    EXPECT_EQ(retried.progress.enviado, 2u);
    EXPECT_TRUE(retried.AllSent());
    EXPECT_THAT(Sent(rich), ::testing::ElementsAre("11987654322", "11987654323"));
}

// Four requests in flight: every row to send goes exactly once, and the
// rows come back in file order, the ones the plan keeps in their places.
TEST_F(RunnerTest, SeveralInFlightSendEveryRowOnceInFileOrder) {
    std::string csv = "nome;celular\n";
    std::vector<std::string> numbers;
    for (int i = 0; i < 40; ++i) {
        if (i == 7) {
            csv += "Zed;123\n";  // not a number: invalid
        } else if (i == 19) {
            csv += "N0;" + numbers.front() + "\n";  // the first row again: a duplicate
        } else {
            numbers.push_back("119876543" + std::to_string(10 + i));
            csv += "N" + std::to_string(i) + ";" + numbers.back() + "\n";
        }
    }
    const fs::path file = Write("quarenta.csv", csv);
    SimServer sim;
    BatchOptions options = Options(file);
    options.run.parallel = 4;
    std::vector<std::size_t> order;
    std::vector<batch::RowStatus> statuses;
    batch::RunCallbacks callbacks;
    callbacks.onRow = [&](const batch::RowResult& r) {
        order.push_back(r.planned.row);
        statuses.push_back(r.status);
    };
    const batch::RunSummary summary = Runner(options, gateway::Client(sim.Base()), db_, clock_).Send(kDemo, callbacks);
    EXPECT_FALSE(summary.stopped);
    EXPECT_EQ(summary.progress.requests, numbers.size());
    EXPECT_EQ(summary.progress.enviado, numbers.size());
    EXPECT_EQ(summary.sentRows, numbers.size());
    EXPECT_EQ(summary.invalid, 1u);
    EXPECT_THAT(Sent(sim), ::testing::UnorderedElementsAreArray(numbers));

    std::vector<std::size_t> fileOrder(40);
    std::iota(fileOrder.begin(), fileOrder.end(), std::size_t{2});
    EXPECT_EQ(order, fileOrder);
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        const batch::RowStatus expected = i == 7    ? batch::RowStatus::Invalid
                                          : i == 19 ? batch::RowStatus::Duplicate
                                                    : batch::RowStatus::Enviado;
        EXPECT_EQ(statuses[i], expected) << "row " << fileOrder[i];
    }
    const auto states = States(summary.batch.id);
    EXPECT_EQ(states.size(), numbers.size());
    EXPECT_THAT(states, ::testing::Each(::testing::Pair(::testing::_, SendState::Enviado)));
    EXPECT_EQ(Runner(options, gateway::Client(sim.Base()), db_, clock_).Send(kDemo, {}).progress.requests, 0u);
}

// Stopped while the gateway holds the request: the run ends at once, the
// row "incerto" (its request went out), the rows after it untouched.
TEST_F(RunnerTest, StopDuringAHangingRequestLeavesTheRowUncertain) {
    ScriptedServer server({ScriptedServer::Hang()});
    const gateway::Client client(server.base());
    const fs::path file = Write("tres.csv", kThree);
    Runner runner(Options(file), client, db_, clock_);
    std::stop_source stop;
    auto run = std::async(std::launch::async, [&] { return runner.Send(kDemo, {}, stop.get_token()); });
    ASSERT_TRUE(server.waitForRequests(1));
    stop.request_stop();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the stop did not end the run";
    const batch::RunSummary summary = run.get();
    EXPECT_TRUE(summary.stopped);
    EXPECT_EQ(summary.progress.incerto, 1u);
    EXPECT_EQ(States(summary.batch.id), (std::map<std::int64_t, SendState>{{2, SendState::Incerto}}));
    EXPECT_EQ(server.connections(), 1);

    // The next run leaves the uncertain row alone unless told.
    SimServer sim;
    EXPECT_EQ(Runner(Options(file), gateway::Client(sim.Base()), db_, clock_).Send(kDemo, {}).progress.requests, 2u);
    BatchOptions retry = Options(file);
    retry.run.retryUncertain = true;
    EXPECT_EQ(Runner(retry, gateway::Client(sim.Base()), db_, clock_).Send(kDemo, {}).progress.requests, 1u);
    EXPECT_THAT(Sent(sim), ::testing::ElementsAre("11987654322", "11987654323", "11987654321"));
}

// Whatever is wrong with the file, it is found before any request.
TEST_F(RunnerTest, AFileWithAnErrorSendsNothing) {
    SimServer sim;
    const gateway::Client client(sim.Base());
    const fs::path broken = Write("quebrado.csv", kThree + "Dan;\"11987654324\n");
    try {
        Runner(Options(broken), client, db_, clock_).Send(kDemo, {});
        ADD_FAILURE() << "an unterminated quote was sent";
    } catch (const batch::CsvError& e) {
        EXPECT_EQ(e.kind(), batch::CsvErrorKind::UnterminatedQuote);
        EXPECT_EQ(e.line(), 5u);
    }
    BatchOptions unknown = Options(Write("tres.csv", kThree));
    unknown.content.message = MessageTemplate{"Oi {apelido}"};
    EXPECT_THROW(Runner(unknown, client, db_, clock_).Send(kDemo, {}), batch::TemplateError);
    unknown.content.message = MessageColumn{"mensagem"};
    EXPECT_THROW(Runner(unknown, client, db_, clock_).Send(kDemo, {}), batch::PlanError);

    // Changed after the dry run: the sending refuses it.
    const fs::path file = Write("muda.csv", kThree);
    Runner runner(Options(file), client, db_, clock_);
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
    const auto key = [&](const BatchOptions& options) { return Runner(options, client, db_, clock_).Plan()->key; };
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
    // Each row at its own moment: the rule, its zone and its offset are what
    // is sent; the horizon only when it goes.
    const auto at = [&](const std::function<void(BatchOptions&)>& change) {
        BatchOptions options = Options(file);
        options.content.at = "{nome}";
        change(options);
        return key(options);
    };
    const std::string atBase = at([](BatchOptions&) {});
    EXPECT_NE(atBase, base) << "--at";
    EXPECT_NE(at([](BatchOptions& o) { o.content.at = "{nome} 09:00"; }), atBase) << "another --at";
    EXPECT_NE(at([](BatchOptions& o) { o.content.atZone = "America/Manaus"; }), atBase) << "--at-timezone";
    EXPECT_NE(at([](BatchOptions& o) { o.content.atOffset = batch::ParseAtOffset("-1d"); }), atBase) << "--at-offset";
    EXPECT_EQ(at([](BatchOptions& o) { o.run.horizon = std::chrono::days(5); }), atBase) << "the horizon";
    EXPECT_NE(key(Options(Write("outro.csv", kThree + "Dan;11987654324\n"))), base) << "other bytes";
    EXPECT_EQ(key(Options(Write("copia.csv", kThree))), base) << "the same bytes under another name";
}

// Journals written before keep their batches: the key of a known batch is
// pinned, byte for byte, so a run of it resumes instead of sending again.
// Each run keeps what it was run with beside the batch, the last run's in
// place of the earlier ones': read back, the options make the same batch.
TEST_F(RunnerTest, ARunKeepsItsSetupForTheBatchToBeOpenedAgain) {
    SimServer sim;
    const gateway::Client client(sim.Base());
    const fs::path file = Write("lista.csv", kThree);
    BatchOptions options = Options(file);
    options.content.withoutAccents = true;
    options.content.separator = ';';
    options.run.parallel = 4;
    options.run.rate = batch::Rate{100, std::chrono::minutes(1)};
    options.run.window = batch::PresetWindow(batch::WindowPreset::StrictestStateLaw);
    options.run.interval = std::chrono::seconds(2);
    options.run.jitter = std::chrono::milliseconds(250);
    Runner first(options, client, db_, clock_);
    const std::string key = first.Plan()->key;
    const batch::RunSummary sent = first.Send(kDemo, {});
    const auto kept = store::BatchSetups(db_).Of(sent.batch.id);
    ASSERT_TRUE(kept);
    const std::optional<BatchOptions> read = batch::SetupOf(*kept);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->content.file, fs::absolute(file));
    EXPECT_EQ(read->content.numberColumn, "celular");
    EXPECT_EQ(std::get<MessageTemplate>(read->content.message).text, "Oi {nome}");
    EXPECT_TRUE(read->content.withoutAccents);
    EXPECT_EQ(read->content.separator, ';');
    EXPECT_EQ(read->run.parallel, 4u);
    EXPECT_EQ(read->run.rate, (batch::Rate{100, std::chrono::minutes(1)}));
    EXPECT_EQ(read->run.window, batch::PresetWindow(batch::WindowPreset::StrictestStateLaw));
    EXPECT_EQ(read->run.interval, std::chrono::seconds(2));
    EXPECT_EQ(read->run.jitter, std::chrono::milliseconds(250));
    EXPECT_EQ(Runner(*read, client, db_, clock_).Plan()->key, key) << "the same batch";

    // Run again with other options, the batch keeps the new ones.
    options.run.parallel = 1;
    options.run.rate.reset();
    Runner(options, client, db_, clock_).Send(kDemo, {});
    const std::optional<BatchOptions> again = batch::SetupOf(*store::BatchSetups(db_).Of(sent.batch.id));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->run.parallel, 1u);
    EXPECT_EQ(again->run.rate, std::nullopt);
    EXPECT_EQ(store::BatchSetups(db_).Of(sent.batch.id + 1), std::nullopt);
}

// Setups kept by earlier versions open as they were run: one from before
// rows had their own moments, pinned as it was written.
TEST(SetupOf, ASetupKeptBeforeOpensAsItWasRun) {
    const std::optional<BatchOptions> read = batch::SetupOf(
        R"({"version":1,"file":"/srv/lista.csv","number_column":"celular","template":"Oi {nome}","landlines":true,)"
        R"("without_accents":false,"separator":",","encoding":"windows-1252","date":"31/12/2099","time":"09:30",)"
        R"("interval_ms":2000,"parallel":4,"rate":"100/min","jitter_ms":250,)"
        R"("window":{"hours":"09:00-18:00","days":"seg-sex","holidays":"nenhum"},"outside_window":"skip"})");
    ASSERT_TRUE(read);
    const batch::BatchContent& c = read->content;
    EXPECT_EQ(c.file, "/srv/lista.csv");
    EXPECT_EQ(c.numberColumn, "celular");
    EXPECT_EQ(std::get<MessageTemplate>(c.message).text, "Oi {nome}");
    EXPECT_TRUE(c.allowLandlines);
    EXPECT_FALSE(c.withoutAccents);
    EXPECT_EQ(c.separator, ',');
    EXPECT_EQ(c.encoding, batch::Encoding::Windows1252);
    EXPECT_EQ(c.date, "31/12/2099");
    EXPECT_EQ(c.time, "09:30");
    EXPECT_EQ(c.at, "");
    EXPECT_EQ(c.atOffset, batch::AtOffset{});
    const batch::RunOptions& run = read->run;
    EXPECT_EQ(run.interval, std::chrono::seconds(2));
    EXPECT_EQ(run.parallel, 4u);
    EXPECT_EQ(run.rate, (batch::Rate{100, std::chrono::minutes(1)}));
    EXPECT_EQ(run.jitter, std::chrono::milliseconds(250));
    EXPECT_EQ(run.window.hours, batch::ParseHours("09:00-18:00"));
    EXPECT_EQ(run.window.days, batch::ParseDays("seg-sex"));
    EXPECT_EQ(run.window.holidays, batch::ParseHolidays("nenhum"));
    EXPECT_EQ(run.outsideWindow, batch::OutsideWindow::Skip);
    EXPECT_EQ(run.horizon, batch::kDefaultHorizon);
    // What a setup does not keep, a reopened run is told again.
    EXPECT_FALSE(run.retryUncertain);
    EXPECT_EQ(run.frequencyCap, std::nullopt);
    // Written again, it reads the same.
    const std::optional<BatchOptions> again = batch::SetupOf(batch::SetupText(*read));
    ASSERT_TRUE(again);
    EXPECT_EQ(batch::SetupText(*again), batch::SetupText(*read));
}

// Texts that are no setup read as none, never half a batch.
TEST(SetupOf, WhatIsNoSetupIsNone) {
    BatchOptions options;
    options.content.file = "/tmp/lista.csv";
    options.content.numberColumn = "celular";
    options.content.message = MessageColumn{"mensagem"};
    options.content.encoding = batch::Encoding::Windows1252;
    const std::string good = batch::SetupText(options);
    const std::optional<BatchOptions> read = batch::SetupOf(good);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::get<MessageColumn>(read->content.message).name, "mensagem");
    EXPECT_EQ(read->content.encoding, batch::Encoding::Windows1252);
    EXPECT_EQ(read->content.separator, std::nullopt);
    EXPECT_EQ(read->run.window, options.run.window);

    // A batch of its rows' own moments keeps its rule, which is part of the batch.
    BatchOptions reminder = options;
    reminder.content.at = "{data} {hora}";
    reminder.content.atZone = "America/Manaus";
    reminder.content.atOffset = batch::ParseAtOffset("-1d");
    reminder.run.horizon = std::chrono::days(10);
    const std::optional<BatchOptions> kept = batch::SetupOf(batch::SetupText(reminder));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->content.at, "{data} {hora}");
    EXPECT_EQ(kept->content.atZone, "America/Manaus");
    EXPECT_EQ(kept->content.atOffset, batch::ParseAtOffset("-1d"));
    EXPECT_EQ(kept->run.horizon, std::chrono::days(10));

    const auto with = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    const std::string cases[] = {
        "",
        "{}",
        "[1,2]",
        good.substr(0, good.size() / 2),
        with("\"version\":1", "\"version\":2"),
        with("\"parallel\":1", "\"parallel\":33"),
        with("\"parallel\":1", "\"parallel\":\"1\""),
        with("\"rate\":null", "\"rate\":\"depressa\""),
        with("\"encoding\":\"windows-1252\"", "\"encoding\":\"latin-9\""),
        with("\"hours\":\"08:00-20:00\"", "\"hours\":\"de manhã\""),
        with("\"separator\":null", "\"separator\":\";;\""),
    };
    for (const std::string& text : cases) {
        EXPECT_EQ(batch::SetupOf(text), std::nullopt) << text;
    }
}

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
        {"each row at its own moment", "nome;celular;data\nAna;11987654321;07/01/2027 14:30\n",
         [](BatchOptions& o) {
             o.content.at = "{data}";
             o.content.atZone = "America/Manaus";
             o.content.atOffset = batch::ParseAtOffset("-1d");
         },
         "a9ea2a2e02a40095ab74702fb16e49388b8546600e31ea9c7132a67f677df529"},
    };
    for (const Case& c : cases) {
        BatchOptions options = Options(Write("conhecido.csv", c.bytes));
        c.change(options);
        EXPECT_EQ(Runner(options, client, db_, clock_).Plan()->key, c.key) << c.name;
    }
}

// The sending window, row by row, on a pinned clock: each row's zone comes
// from its area code, and a row outside the window becomes a scheduled send
// at its next opening there, on the gateway's clock (São Paulo's).
TEST_F(RunnerTest, EachRowMeetsTheWindowInItsRecipientsTime) {
    using timetest::Sp;
    const auto commercial = batch::PresetWindow(batch::WindowPreset::Commercial);
    const auto strictest = batch::PresetWindow(batch::WindowPreset::StrictestStateLaw);
    auto facultativos = commercial;
    facultativos.holidays.optional = true;
    struct Case {
        std::string name;
        batch::Instant now;
        std::string number;
        batch::SendingWindow window;
        std::string scheduled;  // the gateway's "DD/MM/AAAA HH:MM"; empty: sent at once
    };
    const Case cases[] = {
        {"Friday 22h in São Paulo, the default window", Sp(2027, 1, 8, 22, 0), "11987654321", commercial,
         "09/01/2027 08:00"},
        {"Friday 22h, the strictest window", Sp(2027, 1, 8, 22, 0), "11987654321", strictest, "11/01/2027 08:00"},
        {"Friday 22h, Acre: Saturday 08:00 there", Sp(2027, 1, 8, 22, 0), "68999887766", commercial,
         "09/01/2027 10:00"},
        {"Friday 22h, no window", Sp(2027, 1, 8, 22, 0), "11987654321",
         batch::PresetWindow(batch::WindowPreset::Unrestricted), ""},
        {"07:30 in São Paulo is 05:30 in Acre", Sp(2027, 1, 6, 7, 30), "68999887766", commercial, "06/01/2027 10:00"},
        {"07:30 in São Paulo", Sp(2027, 1, 6, 7, 30), "11987654321", commercial, "06/01/2027 08:00"},
        {"09:30 in São Paulo is 08:30 in Amazonas", Sp(2027, 1, 6, 9, 30), "92988776655", commercial, ""},
        {"09:30 in São Paulo is 07:30 in Acre", Sp(2027, 1, 6, 9, 30), "68999887766", commercial, "06/01/2027 10:00"},
        {"19:59 is inside", Sp(2027, 1, 6, 19, 59), "11987654321", commercial, ""},
        {"20:00 is the window's end", Sp(2027, 1, 6, 20, 0), "11987654321", commercial, "07/01/2027 08:00"},
        {"Good Friday 2027", Sp(2027, 3, 26, 10, 0), "11987654321", commercial, "27/03/2027 08:00"},
        {"Tiradentes", Sp(2027, 4, 21, 10, 0), "21987654321", commercial, "22/04/2027 08:00"},
        {"Corpus Christi, a working day by default", Sp(2027, 5, 27, 10, 0), "11987654321", commercial, ""},
        {"Corpus Christi with facultativos", Sp(2027, 5, 27, 10, 0), "11987654321", facultativos, "28/05/2027 08:00"},
        {"the year's turn: 01/01 a Saturday, then Sunday", Sp(2027, 12, 31, 20, 30), "11987654321", commercial,
         "03/01/2028 08:00"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SimServer sim;
        sim.Advance(std::chrono::system_clock::time_point(c.now) - std::chrono::system_clock::now());
        const gateway::Client client(sim.Base());
        const std::string name = "janela" + std::to_string(++n);
        const fs::path file = Write(name + ".csv", "nome;celular\n" + name + ";" + c.number + "\n");
        BatchOptions options = Options(file);
        options.run.window = c.window;
        const batch::Clock at = [&c] { return c.now; };

        const auto forecast = Runner(options, client, db_, at).Plan();
        ASSERT_TRUE(forecast.has_value()) << c.name;
        EXPECT_EQ(forecast->sendNow, c.scheduled.empty() ? 1u : 0u) << c.name;
        EXPECT_EQ(forecast->scheduled, c.scheduled.empty() ? 0u : 1u) << c.name;

        std::optional<batch::GatewayMoment> seen;
        batch::RunCallbacks callbacks;
        callbacks.onRow = [&](const batch::RowResult& r) { seen = r.moment; };
        const batch::RunSummary summary = Runner(options, client, db_, at).Send(kDemo, callbacks);
        EXPECT_TRUE(summary.AllSent()) << c.name;
        const std::vector<store::BatchRow> rows = store::Journal(db_).Rows(summary.batch.id);
        ASSERT_EQ(rows.size(), 1u) << c.name;
        EXPECT_EQ(rows[0].state, SendState::Enviado) << c.name << ": " << rows[0].reply;
        EXPECT_EQ(rows[0].date.empty() ? "" : rows[0].date + " " + rows[0].time, c.scheduled) << c.name;
        EXPECT_EQ(seen ? seen->date + " " + seen->time : "", c.scheduled) << c.name;
        const std::string log = sim.Log();
        if (c.scheduled.empty()) {
            EXPECT_THAT(log, Not(HasSubstr("hora="))) << c.name;
        } else {
            EXPECT_THAT(log,
                        HasSubstr("hora=\"" + c.scheduled.substr(11) + "\" data=\"" + c.scheduled.substr(0, 10) + "\""))
                << c.name;
        }
    }
}

// Decided as each request is about to start: a batch begun at 19:59 sends
// its first row then and schedules those that come after 20:00; with
// --outside-window skip it leaves them for a later run, which sends them
// inside the window.
TEST_F(RunnerTest, ARunThatCrossesTheWindowsEndSchedulesOrSkipsTheRest) {
    SimServer sim;
    const gateway::Client client(sim.Base());
    const fs::path file = Write("tres.csv", kThree);
    batch::Instant now = timetest::Sp(2027, 1, 6, 19, 59);
    const batch::Clock clock = [&now] { return now; };
    batch::RunCallbacks callbacks;
    callbacks.onRow = [&](const batch::RowResult& r) {
        if (r.requested) {
            now += std::chrono::minutes(1);  // each request takes a minute
        }
    };
    {
        BatchOptions skip = Options(file);
        skip.run.outsideWindow = batch::OutsideWindow::Skip;
        const batch::RunSummary first = Runner(skip, client, db_, clock).Send(kDemo, callbacks);
        EXPECT_EQ(first.progress.requests, 1u);
        EXPECT_EQ(first.outsideWindow, 2u);
        EXPECT_FALSE(first.AllSent());
        EXPECT_EQ(States(first.batch.id), (std::map<std::int64_t, SendState>{{2, SendState::Enviado}}))
            << "skipped rows are not claimed";
        // The dry run forecasts the same, with the clock at its start.
        Runner review(skip, client, db_, clock);
        const auto forecast = review.Plan();
        EXPECT_EQ(forecast->outsideWindow, 2u);
        EXPECT_EQ(forecast->toSend, 0u);
        std::vector<RowStatus> statuses;
        review.Review([&](const batch::RowResult& r) { statuses.push_back(r.status); });
        EXPECT_THAT(statuses,
                    ::testing::ElementsAre(RowStatus::Enviado, RowStatus::OutsideWindow, RowStatus::OutsideWindow));
    }
    // Resumed at night, by default: scheduled for Thursday 08:00, not sent at night.
    now = timetest::Sp(2027, 1, 6, 23, 0);
    const batch::RunSummary second = Runner(Options(file), client, db_, clock).Send(kDemo, callbacks);
    EXPECT_EQ(second.progress.requests, 2u);
    EXPECT_EQ(second.scheduled, 2u);
    EXPECT_TRUE(second.AllSent());
    std::map<std::int64_t, std::string> moments;
    for (const store::BatchRow& row : store::Journal(db_).Rows(second.batch.id)) {
        moments[row.row] = row.date + " " + row.time;
    }
    EXPECT_EQ(moments,
              (std::map<std::int64_t, std::string>{{2, " "}, {3, "07/01/2027 08:00"}, {4, "07/01/2027 08:00"}}));
    // Its scheduled orders are the batch's to cancel.
    EXPECT_EQ(store::Journal(db_).ScheduledOrders(second.batch.id).size(), 2u);
}

// Under a pace, no minute of the gateway's clock takes more rows than the
// pace sends in a minute: 250 rows at 100 a minute (the default without an
// interval) fill 08:00, 08:01 and half of 08:02.
TEST_F(RunnerTest, ScheduledRowsAreSpreadOverTheGatewaysMinutes) {
    SimServer sim(sim::Config{"demo", "demo", 1000});
    const gateway::Client client(sim.Base());
    std::string csv = "nome;celular\n";
    for (int i = 0; i < 250; ++i) {
        csv += "C" + std::to_string(i) + ";1198765" + std::to_string(4000 + i) + "\n";
    }
    const fs::path file = Write("muitos.csv", csv);
    const batch::Clock friday = [] { return timetest::Sp(2027, 1, 8, 22, 0); };
    Runner runner(Options(file), client, db_, friday);
    const auto forecast = runner.Plan();
    EXPECT_EQ(forecast->scheduled, 250u);
    EXPECT_EQ(forecast->firstScheduled, timetest::Sp(2027, 1, 9, 8, 0));
    EXPECT_EQ(forecast->lastScheduled, timetest::Sp(2027, 1, 9, 8, 2));
    const batch::RunSummary summary = runner.Send(kDemo, {});
    EXPECT_TRUE(summary.AllSent());
    std::map<std::string, int> perMinute;
    for (const store::BatchRow& row : store::Journal(db_).Rows(summary.batch.id)) {
        ++perMinute[row.date + " " + row.time];
    }
    EXPECT_EQ(perMinute, (std::map<std::string, int>{
                             {"09/01/2027 08:00", 100}, {"09/01/2027 08:01", 100}, {"09/01/2027 08:02", 50}}));
    BatchOptions paced = Options(file);
    paced.run.interval = std::chrono::seconds(2);
    EXPECT_EQ(batch::ScheduledPerMinute(paced.run), 30u);
    // Under a rate cap no minute holds more than the cap allows.
    const struct {
        const char* rate;
        std::chrono::seconds interval;
        std::size_t perMinute;
    } caps[] = {
        {"10/s", std::chrono::seconds(0), 100}, {"20/min", std::chrono::seconds(0), 20},
        {"600/h", std::chrono::seconds(0), 10}, {"20/min", std::chrono::seconds(6), 10},
        {"10/h", std::chrono::seconds(0), 1},  // the gateway's minute is the finest step
    };
    for (const auto& c : caps) {
        paced.run.rate = batch::ParseRate(c.rate);
        paced.run.interval = c.interval;
        EXPECT_EQ(batch::ScheduledPerMinute(paced.run), c.perMinute) << c.rate << " " << c.interval.count() << " s";
    }
}

// A batch's own moment outside the window for some row's zone is refused
// before anything is sent, saying when the window opens for all of them.
TEST_F(RunnerTest, AScheduledBatchOutsideTheWindowIsRefused) {
    SimServer sim;
    const gateway::Client client(sim.Base());
    const fs::path file = Write("acre.csv", "nome;celular\nAna;11987654321\nBia;68999887766\n");
    BatchOptions options = Options(file);
    options.content.date = "09/01/2027";
    options.content.time = "09:00";  // 07:00 in Acre
    try {
        Runner(options, client, db_, clock_).Plan();
        ADD_FAILURE() << "a moment outside the window was taken";
    } catch (const batch::ScheduleError& e) {
        EXPECT_THAT(e.what(), HasSubstr("outside the sending window"));
        EXPECT_THAT(e.what(), HasSubstr("America/Rio_Branco"));
        EXPECT_THAT(e.what(), HasSubstr("it next opens at 09/01/2027 10:00 (America/Sao_Paulo)"));
    }
    EXPECT_THROW(Runner(options, client, db_, clock_).Send(kDemo, {}), batch::ScheduleError);
    EXPECT_THAT(Sent(sim), ::testing::IsEmpty());
    EXPECT_THAT(store::Journal(db_).Batches(), ::testing::IsEmpty());

    options.content.time = "10:00";
    const batch::RunSummary inside = Runner(options, client, db_, clock_).Send(kDemo, {});
    EXPECT_TRUE(inside.AllSent());
    options.content.time = "09:00";
    options.run.window.hours.reset();  // --hours any
    options.run.allowRepeat = true;    // the same messages an hour apart, sent again on purpose
    EXPECT_TRUE(Runner(options, client, db_, clock_).Send(kDemo, {}).AllSent());
    EXPECT_THAT(sim.Log(), HasSubstr("hora=\"09:00\" data=\"09/01/2027\""));
}

// A scheduled batch stopped before its last row, resumed once its moment
// has passed: refused unless asked to send the rows left now, which then go
// at once (no date and time), in the same batch, none twice.
TEST_F(RunnerTest, AScheduledBatchWhoseMomentPassedSendsTheRowsLeftNowWhenAsked) {
    SimServer sim;
    const gateway::Client client(sim.Base());
    const fs::path file = Write("tres.csv", kThree);
    BatchOptions options = Options(file);
    options.content.date = "07/01/2027";
    options.content.time = "10:00";
    std::stop_source after;
    batch::RunCallbacks callbacks;
    callbacks.onRow = [&](const batch::RowResult& r) {
        if (r.requested) {
            after.request_stop();
        }
    };
    const batch::RunSummary first = Runner(options, client, db_, clock_).Send(kDemo, callbacks, {}, after.get_token());
    ASSERT_EQ(first.progress.requests, 1u);

    const batch::Clock later = [] { return timetest::Sp(2027, 1, 7, 10, 5); };
    Runner refused(options, client, db_, later);
    EXPECT_TRUE(refused.MomentPassed());
    EXPECT_FALSE(refused.SendsNowForPassedMoment());
    EXPECT_THROW(refused.Send(kDemo, {}), batch::ScheduleError);
    EXPECT_EQ(Sent(sim).size(), 1u);

    options.run.sendNowIfPassed = true;
    Runner resumed(options, client, db_, later);
    EXPECT_TRUE(resumed.SendsNowForPassedMoment());
    const auto preview = resumed.Plan();
    ASSERT_TRUE(preview->batch.has_value()) << "the same batch";
    EXPECT_EQ(preview->batch->id, first.batch.id);
    EXPECT_EQ(preview->toSend, 2u);
    EXPECT_EQ(preview->sendNow, 2u);
    EXPECT_EQ(preview->scheduled, 0u);
    const batch::RunSummary rest = resumed.Send(kDemo, {});
    EXPECT_TRUE(rest.AllSent());
    EXPECT_EQ(rest.batch.id, first.batch.id);
    EXPECT_EQ(rest.progress.requests, 2u);
    EXPECT_THAT(Sent(sim), ::testing::ElementsAre("11987654321", "11987654322", "11987654323"));
    std::vector<std::string> moments;
    for (const store::BatchRow& row : store::Journal(db_).Rows(first.batch.id)) {
        moments.push_back(row.date + " " + row.time);
    }
    EXPECT_THAT(moments, ::testing::ElementsAre("07/01/2027 10:00", " ", " "));

    // Before its moment the option changes nothing: the batch stays scheduled.
    EXPECT_FALSE(Runner(options, client, db_, clock_).SendsNowForPassedMoment());
}

// The limit per number counts what the history holds, from batches and
// single sends alike. Its days run back from the real clock, as the
// history's times do; without a window the hour does not matter.
TEST_F(RunnerTest, TheLimitPerNumberCountsBatchesAndSingleSends) {
    SimServer sim;
    const gateway::Client client(sim.Base());
    const auto unwindowed = [&](const fs::path& file) {
        BatchOptions options = Options(file);
        options.run.window.hours.reset();
        return options;
    };
    // A single send to Ana, as the main window and torpedo-cli send keep it.
    store::History history(db_);
    const gateway::ActionRecord single = gateway::RunAction(
        client, gateway::Action::SendNow, {"demo", "demo", "11987654321", "Oi", "", ""}, "", "cli", &history);
    ASSERT_TRUE(single.order.has_value());
    // A first batch to Ana and Bia, no limit.
    EXPECT_TRUE(Runner(unwindowed(Write("primeiro.csv", "nome;celular\nAna;11987654321\nBia;11987654322\n")), client,
                       db_, batch::SystemNow)
                    .Send(kDemo, {})
                    .AllSent());

    // At most two in a week: Ana had two, Bia one, Cai none.
    BatchOptions second = unwindowed(Write("segundo.csv", kThree));
    second.content.message = MessageTemplate{"Lembrete, {nome}"};
    second.run.frequencyCap = batch::FrequencyCap{2, std::chrono::days(7)};
    Runner runner(second, client, db_, batch::SystemNow);
    const auto forecast = runner.Plan();
    EXPECT_EQ(forecast->overLimit, 1u);
    EXPECT_EQ(forecast->toSend, 2u);
    std::map<std::string, RowStatus> statuses;
    batch::RunCallbacks callbacks;
    callbacks.onRow = [&](const batch::RowResult& r) { statuses[r.planned.number] = r.status; };
    const batch::RunSummary summary = runner.Send(kDemo, callbacks);
    EXPECT_EQ(summary.overLimit, 1u);
    EXPECT_EQ(summary.progress.requests, 2u);
    EXPECT_FALSE(summary.AllSent());
    EXPECT_EQ(statuses, (std::map<std::string, RowStatus>{{"11987654321", RowStatus::OverLimit},
                                                          {"11987654322", RowStatus::Enviado},
                                                          {"11987654323", RowStatus::Enviado}}));

    // Run again: Ana is still at the limit; now Bia is too. A limit of
    // three lets Ana have her row.
    std::vector<RowStatus> again;
    Runner(second, client, db_, batch::SystemNow).Review([&](const batch::RowResult& r) { again.push_back(r.status); });
    EXPECT_THAT(again, ::testing::ElementsAre(RowStatus::OverLimit, RowStatus::Enviado, RowStatus::Enviado));
    second.run.frequencyCap->messages = 3;
    const batch::RunSummary third = Runner(second, client, db_, batch::SystemNow).Send(kDemo, {});
    EXPECT_EQ(third.progress.requests, 1u);
    EXPECT_TRUE(third.AllSent());
    EXPECT_EQ(Sent(sim), (std::vector<std::string>{"11987654321", "11987654321", "11987654322", "11987654322",
                                                   "11987654323", "11987654321"}));
}

// A message is who got it and what it said: none of the ways an operator
// re-saves, fixes or retypes a batch (each another batch to the journal)
// sends a pair that went out already. Each case has numbers of its own.
TEST_F(RunnerTest, ThePairsSentAreNotSentAgainByABatchMadeAnother) {
    SimServer sim;
    const gateway::Client client(sim.Base());
    const auto number = [](int c, int k) { return "1198765" + std::to_string(10 + c) + std::to_string(10 + k); };
    // Ana and Bia fine, Cai's number short by two digits unless `fixed`.
    const auto rows = [&](int c, const std::string& eol, bool fixed) {
        return "nome;celular;msg" + eol + "Ana;" + number(c, 1) + ";Olá Ana, ação" + eol + "Bia;" + number(c, 2) +
               ";Olá Bia, ação" + eol + "Cai;" + (fixed ? number(c, 3) : number(c, 3).substr(0, 9)) + ";Olá Cai, ação" +
               eol;
    };
    const auto plain = [](BatchOptions&) {};
    struct Case {
        std::string name;
        std::function<void(BatchOptions&)> first;
        std::string secondEol;
        std::string secondBom;
        bool fixed;
        std::function<void(BatchOptions&)> second;
    };
    const Case cases[] = {
        {"a row fixed", plain, "\n", "", true, plain},
        {"LF re-saved as CR LF", plain, "\r\n", "", false, plain},
        {"a byte-order mark added", plain, "\n", "\xEF\xBB\xBF", false, plain},
        {"--no-accents toggled", plain, "\n", "", false, [](BatchOptions& o) { o.content.withoutAccents = true; }},
        {"the template with a trailing space", plain, "\n", "", false,
         [](BatchOptions& o) { o.content.message = MessageTemplate{"Olá {nome}, ação "}; }},
        {"--template '{msg}' for --text-column msg",
         [](BatchOptions& o) { o.content.message = batch::MessageColumn{"msg"}; }, "\n", "", false,
         [](BatchOptions& o) { o.content.message = MessageTemplate{"{msg}"}; }},
    };
    for (int c = 0; c < static_cast<int>(std::size(cases)); ++c) {
        const Case& k = cases[c];
        SCOPED_TRACE(k.name);
        BatchOptions first = Options(Write("primeiro" + std::to_string(c) + ".csv", rows(c, "\n", false)));
        first.content.message = MessageTemplate{"Olá {nome}, ação"};
        k.first(first);
        const batch::RunSummary before = Runner(first, client, db_, clock_).Send(kDemo, {});
        ASSERT_EQ(before.progress.enviado, 2u);

        BatchOptions second =
            Options(Write("segundo" + std::to_string(c) + ".csv", k.secondBom + rows(c, k.secondEol, k.fixed)));
        second.content.message = MessageTemplate{"Olá {nome}, ação"};
        k.second(second);
        const std::size_t sentBefore = Sent(sim).size();
        Runner runner(second, client, db_, clock_);
        const auto preview = runner.Plan();
        EXPECT_EQ(preview->alreadySent, 2u);
        EXPECT_EQ(preview->toSend, k.fixed ? 1u : 0u);
        batch::RunCallbacks callbacks;
        std::vector<std::pair<RowStatus, std::optional<store::EarlierSend>>> seen;
        callbacks.onRow = [&](const batch::RowResult& r) { seen.emplace_back(r.status, r.earlier); };
        const batch::RunSummary after = runner.Send(kDemo, callbacks);
        EXPECT_TRUE(after.created) << "the case is another batch to the journal";
        EXPECT_EQ(after.alreadySent, 2u);
        const std::vector<std::string> sent = Sent(sim);
        EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<std::ptrdiff_t>(sentBefore), sent.end()),
                  k.fixed ? std::vector<std::string>{number(c, 3)} : std::vector<std::string>{});
        ASSERT_EQ(seen.size(), 3u);
        for (int row = 0; row < 2; ++row) {
            EXPECT_EQ(seen[row].first, RowStatus::AlreadySent);
            ASSERT_TRUE(seen[row].second.has_value());
            EXPECT_EQ(seen[row].second->batchId, before.batch.id) << "in which batch";
            EXPECT_FALSE(seen[row].second->uncertain);
        }
        EXPECT_EQ(after.AllSent(), k.fixed);
        // The report says so as well.
        std::vector<RowStatus> reviewed;
        runner.Review([&](const batch::RowResult& r) { reviewed.push_back(r.status); });
        EXPECT_EQ(reviewed[0], RowStatus::AlreadySent);
        EXPECT_EQ(reviewed[1], RowStatus::AlreadySent);
    }
}

// What still sends a pair again: --allow-repeat; --retry-uncertain for the
// batch's own "incerto" row, not for another batch's; a window shorter
// than the time since. A single send counts like a batch's row.
TEST_F(RunnerTest, WhatSendsAPairAgainAndWhatCounts) {
    SimServer sim;
    const gateway::Client client(sim.Base());
    // A single send to Ana, as torpedo-cli send and the main window keep it.
    store::History history(db_);
    ASSERT_TRUE(gateway::RunAction(client, gateway::Action::SendNow, {"demo", "demo", "11987654321", "Oi Ana", "", ""},
                                   "", "cli", &history)
                    .order.has_value());
    const fs::path file = Write("tres.csv", kThree);
    Runner runner(Options(file), client, db_, clock_);
    std::vector<std::optional<store::EarlierSend>> earlier;
    batch::RunCallbacks callbacks;
    callbacks.onRow = [&](const batch::RowResult& r) { earlier.push_back(r.earlier); };
    const batch::RunSummary first = runner.Send(kDemo, callbacks);
    EXPECT_EQ(first.alreadySent, 1u);
    ASSERT_EQ(earlier.size(), 3u);
    ASSERT_TRUE(earlier[0].has_value());
    EXPECT_FALSE(earlier[0]->batchId.has_value()) << "a single send";
    EXPECT_THAT(Sent(sim), ::testing::ElementsAre("11987654321", "11987654322", "11987654323"));

    BatchOptions again = Options(Write("de-novo.csv", kThree + "\n"));
    again.run.allowRepeat = true;
    EXPECT_EQ(Runner(again, client, db_, clock_).Send(kDemo, {}).progress.requests, 3u);

    // Another batch's "incerto" row counts, even with --retry-uncertain.
    ScriptedServer hanging({ScriptedServer::Hang()});
    BatchOptions other = Options(Write("outro.csv", "nome;celular\nDan;11987654324\n"));
    {
        const gateway::Client hangingClient(hanging.base());
        Runner stuck(other, hangingClient, db_, clock_);
        std::stop_source stop;
        auto run = std::async(std::launch::async, [&] { return stuck.Send(kDemo, {}, stop.get_token()); });
        ASSERT_TRUE(hanging.waitForRequests(1));
        stop.request_stop();
        ASSERT_EQ(run.get().progress.incerto, 1u);
    }
    BatchOptions otherFile = Options(Write("outro2.csv", "nome;celular\r\nDan;11987654324\r\n"));
    otherFile.run.retryUncertain = true;
    const batch::RunSummary uncertain = Runner(otherFile, client, db_, clock_).Send(kDemo, {});
    EXPECT_EQ(uncertain.progress.requests, 0u);
    EXPECT_EQ(uncertain.alreadySent, 1u);
    // Its own batch sends it again when asked.
    other.run.retryUncertain = true;
    EXPECT_EQ(Runner(other, client, db_, clock_).Send(kDemo, {}).progress.requests, 1u);
    EXPECT_EQ(Sent(sim).back(), "11987654324");
}

// The "para" of each request a scripted server received.
std::vector<std::string> Numbers(const ScriptedServer& server) {
    std::vector<std::string> numbers;
    for (const std::string& head : server.requests()) {
        const auto at = head.find("para=");
        if (at != std::string::npos) {
            numbers.push_back(head.substr(at + 5, head.find_first_of("& ", at + 5) - at - 5));
        }
    }
    return numbers;
}

// Two runs of one batch at once, each with its connection as two
// processes have, the second with --retry-uncertain, against a slow
// gateway: the second never makes the first's row in flight "incerto" nor
// sends it, and takes only what the first does not hold. Every number once.
TEST_F(RunnerTest, TwoRunsOfOneBatchAtOnceSendEachNumberOnce) {
    // The first run's first reply waits for the second run's first request.
    ScriptedServer slow(ScriptedServer::PerConnection{{
        {ScriptedServer::AwaitRequests(2), ScriptedServer::Send(ScriptedServer::Reply("OK 1001"))},
        {ScriptedServer::Pause(std::chrono::milliseconds(100)), ScriptedServer::Send(ScriptedServer::Reply("OK 1002"))},
    }});
    const gateway::Client client(slow.base());
    std::string rows = "nome;celular\n";
    for (int i = 0; i < 8; ++i) {
        rows += "Cliente " + std::to_string(i) + ";1198765430" + std::to_string(i) + "\n";
    }
    const fs::path file = Write("oito.csv", rows);
    store::Database firstDb;
    Runner first(Options(file), client, firstDb, clock_);
    auto firstRun = std::async(std::launch::async, [&] { return first.Send(kDemo, {}); });
    ASSERT_TRUE(slow.waitForRequests(1));

    BatchOptions retry = Options(file);
    retry.run.retryUncertain = true;
    const batch::RunSummary second = Runner(retry, client, db_, clock_).Send(kDemo, {});
    const batch::RunSummary firstSummary = firstRun.get();
    EXPECT_EQ(second.interrupted, 0) << "the first run's row in flight is not \"incerto\"";
    EXPECT_GE(second.heldElsewhere, 1u);
    ASSERT_TRUE(second.otherRun.has_value());
    EXPECT_EQ(second.otherRun->pid, ::getpid());
    EXPECT_EQ(firstSummary.progress.requests + second.progress.requests, 8u);
    std::vector<std::string> numbers = Numbers(slow);
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end()) << "a number went twice";
    EXPECT_EQ(numbers.size(), 8u);
    EXPECT_THAT(States(second.batch.id), ::testing::Each(::testing::Pair(::testing::_, SendState::Enviado)));
}

// A run whose lease another run found run out (it was stopped or cut off
// for longer than the lease) stops at its next claim, sending nothing more.
TEST_F(RunnerTest, ARunThatLostItsLeaseStopsBeforeItsNextRequest) {
    SimServer sim;
    const gateway::Client client(sim.Base());
    const fs::path file = Write("tres.csv", kThree);
    Runner runner(Options(file), client, db_, clock_);
    store::Database other;
    batch::RunCallbacks callbacks;
    callbacks.onRow = [&](const batch::RowResult& r) {
        if (r.requested) {
            // Another process, a minute later than this run's last renewal.
            const store::Time later = std::chrono::system_clock::now() + std::chrono::minutes(1);
            store::Leases(other, store::kDefaultLease, [later] { return later; }).ResolveDead();
        }
    };
    try {
        runner.Send(kDemo, callbacks);
        ADD_FAILURE() << "the run went on without its lease";
    } catch (const store::LeaseLost& e) {
        EXPECT_THAT(e.what(), HasSubstr("without sending what it had claimed"));
    }
    EXPECT_THAT(Sent(sim), ::testing::ElementsAre("11987654321"));
}

// The store's file removed, or replaced by another, under a running batch:
// the run stops with an error at its next claim.
TEST_F(RunnerTest, AStoreRemovedOrReplacedUnderARunStopsIt) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "removed");
        SimServer sim;
        const gateway::Client client(sim.Base());
        const fs::path file = Write("tres.csv", kThree);
        store::Database db(data_.Root() / (replaced ? "replaced.sqlite" : "removed.sqlite"));
        const fs::path path = db.Path();
        Runner runner(Options(file), client, db, clock_);
        batch::RunCallbacks callbacks;
        callbacks.onRow = [&](const batch::RowResult& r) {
            if (r.requested && fs::exists(path)) {
                const fs::path aside = path.string() + ".aside";
                fs::rename(path, aside);
                if (replaced) {
                    fs::copy_file(aside, path);
                }
            }
        };
        try {
            runner.Send(kDemo, callbacks);
            ADD_FAILURE() << "the run went on";
        } catch (const store::LeaseLost& e) {
            EXPECT_THAT(e.what(), HasSubstr(replaced ? "was replaced by another file" : "was removed"));
        }
        EXPECT_THAT(Sent(sim), ::testing::ElementsAre("11987654321"));
    }
}

}  // namespace

namespace {

const std::string kReminders =
    "nome;celular;data;hora\n"
    "Ana;11987654321;07/01/2027;14:30\n"
    "Bia;21987654321;08/01/2027;09:00\n"
    "Cai;31987654321;09/01/2027;16:00\n"
    "Dan;41987654321;20/03/2027;10:00\n";

// The "hora" and "data" the simulator got for `number`, with its text.
std::string SentTo(const std::string& log, const std::string& number) {
    std::istringstream lines(log);
    std::string found;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("enviasms ") && line.find("para=\"" + number + "\"") != std::string::npos) {
            found = line.substr(line.find("texto="));
            found = found.substr(0, found.find(" -> "));
        }
    }
    return found;
}

}  // namespace

// A clinic's reminders 24 h before each appointment, over three days: each
// a scheduled send for its own moment, its text saying the appointment from
// that moment. The row further ahead than the horizon is kept "aguardando"
// (no request), stays so in a run still too early, and goes in a later run
// once within it, for its own moment.
TEST_F(RunnerTest, RowsOfTheirOwnMomentGoAsScheduledSendsAndFarOnesWaitForTheHorizon) {
    using std::chrono::system_clock;
    SimServer sim;
    sim.Advance(system_clock::time_point(clock_()) - system_clock::now());
    const gateway::Client client(sim.Base());
    BatchOptions options = Options(Write("lembretes.csv", kReminders));
    options.content.message = MessageTemplate{"Olá {nome}, lembrete: sua consulta é {quando}."};
    options.content.at = "{data} {hora}";
    options.content.atOffset = batch::ParseAtOffset("-24h");

    const auto forecast = Runner(options, client, db_, clock_).Plan();
    ASSERT_TRUE(forecast.has_value());
    EXPECT_EQ(forecast->toSend, 3u);
    EXPECT_EQ(forecast->scheduled, 3u);
    EXPECT_EQ(forecast->sendNow, 0u);
    EXPECT_EQ(forecast->waiting, 1u);
    EXPECT_EQ(forecast->partsScheduled, 3u);
    EXPECT_EQ(forecast->partsWaiting, 1u);

    const batch::RunSummary first = Runner(options, client, db_, clock_).Send(kDemo, {});
    EXPECT_TRUE(first.AllSent()) << "the waiting row is kept, not failed";
    EXPECT_EQ(first.waiting, 1u);
    EXPECT_EQ(first.progress.requests, 3u);
    const std::string log = sim.Log();
    EXPECT_EQ(SentTo(log, "11987654321"),
              "texto=\"Olá Ana, lembrete: sua consulta é amanhã às 14:30.\" hora=\"14:30\" data=\"06/01/2027\"");
    EXPECT_EQ(SentTo(log, "21987654321"),
              "texto=\"Olá Bia, lembrete: sua consulta é amanhã às 9h.\" hora=\"09:00\" data=\"07/01/2027\"");
    EXPECT_EQ(SentTo(log, "31987654321"),
              "texto=\"Olá Cai, lembrete: sua consulta é amanhã às 16h.\" hora=\"16:00\" data=\"08/01/2027\"");
    EXPECT_EQ(SentTo(log, "41987654321"), "") << "beyond the horizon: not sent";
    const auto waiting = store::Journal(db_).Row(first.batch.id, 5);
    ASSERT_TRUE(waiting.has_value());
    EXPECT_EQ(waiting->state, SendState::Aguardando);
    EXPECT_EQ(waiting->date + " " + waiting->time, "19/03/2027 10:00");
    EXPECT_EQ(store::Journal(db_).Counts(first.batch.id).aguardando, 1);

    // The same day again: nothing is sent twice, nothing early.
    const batch::RunSummary again = Runner(options, client, db_, clock_).Send(kDemo, {});
    EXPECT_EQ(again.progress.requests, 0u);
    EXPECT_EQ(again.waiting, 1u);
    EXPECT_EQ(Sent(sim).size(), 3u);

    // 27 days before its moment: within the horizon, it goes for that moment.
    const batch::Clock later = [] { return timetest::Sp(2027, 2, 20, 10, 0); };
    sim.Advance(system_clock::time_point(later()) - system_clock::time_point(clock_()));
    const batch::RunSummary within = Runner(options, client, db_, later).Send(kDemo, {});
    EXPECT_EQ(within.batch.id, first.batch.id);
    EXPECT_EQ(within.progress.requests, 1u);
    EXPECT_EQ(within.waiting, 0u);
    EXPECT_EQ(SentTo(sim.Log(), "41987654321"),
              "texto=\"Olá Dan, lembrete: sua consulta é amanhã às 10h.\" hora=\"10:00\" data=\"19/03/2027\"");
    EXPECT_EQ(States(first.batch.id).at(5), SendState::Enviado);
}

// batch due's part: every batch's "aguardando" rows whose horizon has come,
// from the journal alone, never one too far ahead nor one whose moment has
// passed; and an opt-out reaching the number's rows to come.
TEST_F(RunnerTest, WaitingRowsAreHandedOverFromTheJournalAndAnOptOutReachesThem) {
    using std::chrono::system_clock;
    SimServer sim;
    sim.Advance(system_clock::time_point(clock_()) - system_clock::now());
    const gateway::Client client(sim.Base());
    BatchOptions options = Options(Write("lembretes.csv", kReminders + "Eva;51987654321;25/03/2027;10:00\n"));
    options.content.at = "{data} {hora}";
    options.content.atOffset = batch::ParseAtOffset("-24h");
    const batch::RunSummary first = Runner(options, client, db_, clock_).Send(kDemo, {});
    ASSERT_EQ(first.waiting, 2u);
    const batch::TimeZone sp = batch::TimeZone::Named("America/Sao_Paulo");

    // 19/03 is 37 days ahead: nothing yet.
    const batch::HandOverSummary early =
        batch::HandOverWaiting(db_, client, kDemo, sp, batch::kDefaultHorizon, timetest::Sp(2027, 2, 10, 10, 0));
    EXPECT_EQ(early.due, 0u);
    EXPECT_EQ(early.waiting, 2u);
    EXPECT_EQ(Sent(sim).size(), 3u);

    // Eva opts out: her row to come is dropped; Ana's order, scheduled for
    // 06/01 14:30, is cancelled at the gateway.
    const batch::OptOutReach eva = batch::ReachOptOut(
        db_, client, [] { return kDemo; }, "51987654321", sp, clock_());
    EXPECT_EQ(eva.dropped, 1);
    EXPECT_EQ(eva.scheduled, 0u);
    const batch::OptOutReach ana = batch::ReachOptOut(
        db_, client, [] { return kDemo; }, "11987654321", sp, clock_());
    EXPECT_EQ(ana.scheduled, 1u);
    EXPECT_EQ(ana.cancelled, 1u);
    EXPECT_EQ(ana.dropped, 0);
    EXPECT_THAT(sim.Log(), HasSubstr("cancelaenvio"));

    // 20/02: Dan's row is within 30 days and goes for its own moment.
    const batch::Instant feb20 = timetest::Sp(2027, 2, 20, 10, 0);
    sim.Advance(system_clock::time_point(feb20) - system_clock::time_point(clock_()));
    std::vector<std::string> handed;
    const batch::HandOverSummary due =
        batch::HandOverWaiting(db_, client, kDemo, sp, batch::kDefaultHorizon, feb20,
                               [&](const batch::HandedOver& h) { handed.push_back(h.row.number); });
    EXPECT_EQ(due.due, 1u);
    EXPECT_EQ(due.enviado, 1u);
    EXPECT_EQ(due.waiting, 0u) << "Eva's row was dropped";
    EXPECT_THAT(handed, ::testing::ElementsAre("41987654321"));
    EXPECT_THAT(SentTo(sim.Log(), "41987654321"), HasSubstr("hora=\"10:00\" data=\"19/03/2027\""));
    EXPECT_EQ(States(first.batch.id).at(5), SendState::Enviado);
    EXPECT_EQ(States(first.batch.id).count(6), 0u);
    EXPECT_EQ(batch::HandOverWaiting(db_, client, kDemo, sp, batch::kDefaultHorizon, feb20).due, 0u)
        << "handed over once";
}

// Rows whose moment passed while they waited are never sent late.
TEST_F(RunnerTest, AWaitingRowWhoseMomentPassedIsNotSent) {
    SimServer sim;
    const gateway::Client client(sim.Base());
    store::Journal journal(db_);
    const std::int64_t id = journal.FindOrCreate({"k", "f.csv", "", "", 1, 1}).batch.id;
    ASSERT_TRUE(journal.MarkWaiting(id, 2, "11987654321", "Oi", 1, "19/03/2027", "10:00"));
    const batch::HandOverSummary late =
        batch::HandOverWaiting(db_, client, kDemo, batch::TimeZone::Named("America/Sao_Paulo"), batch::kDefaultHorizon,
                               timetest::Sp(2027, 3, 19, 10, 1));
    EXPECT_EQ(late.due, 0u);
    EXPECT_EQ(late.passed, 1u);
    EXPECT_TRUE(Sent(sim).empty());
    EXPECT_EQ(journal.StateOf(id, 2), SendState::Aguardando);
}

// A long run reaches a row's own moment before its request: that row is
// refused as passed, never sent for a moment gone.
TEST_F(RunnerTest, ARowWhoseMomentARunReachesIsRefused) {
    using std::chrono::system_clock;
    SimServer sim;
    sim.Advance(system_clock::time_point(clock_()) - system_clock::now());
    const gateway::Client client(sim.Base());
    BatchOptions options = Options(Write("logo.csv",
                                         "nome;celular;quando\n"
                                         "Ana;11987654321;07/01/2027 14:00\n"
                                         "Bia;11987654322;06/01/2027 10:30\n"));
    options.content.at = "{quando}";
    batch::Instant now = clock_();
    const batch::Clock moving = [&now] { return now; };
    batch::RunCallbacks callbacks;
    std::map<std::size_t, batch::RowStatus> statuses;
    callbacks.onRow = [&](const batch::RowResult& r) {
        statuses[r.planned.row] = r.status;
        now += std::chrono::hours(1);  // Ana's request took an hour
    };
    const batch::RunSummary summary = Runner(options, client, db_, moving).Send(kDemo, callbacks);
    EXPECT_EQ(summary.progress.requests, 1u);
    EXPECT_EQ(statuses.at(2), batch::RowStatus::Enviado);
    EXPECT_EQ(statuses.at(3), batch::RowStatus::Invalid);
    EXPECT_THAT(Sent(sim), ::testing::ElementsAre("11987654321"));
    EXPECT_FALSE(summary.AllSent());
}
