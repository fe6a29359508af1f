#include "batch/runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

#include "instants.hpp"
#include "store/store_support.hpp"
#include "support/scripted_server.hpp"
#include "support/sim_server.hpp"

using batch::BatchOptions;
using batch::MessageColumn;
using batch::MessageTemplate;
using batch::RowStatus;
using batch::Runner;
using store::RowState;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ScriptedServer;
using testsupport::SimServer;

namespace {

namespace fs = std::filesystem;

const batch::Account kDemo{"demo", "demo"};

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
    std::map<std::int64_t, RowState> States(std::int64_t batchId) {
        std::map<std::int64_t, RowState> states;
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
    EXPECT_THAT(States(failed.batch.id), ::testing::Each(::testing::Pair(::testing::_, RowState::Falhou)));

    // One credit: the first row goes; the refusal for lack of credits took
    // nothing ("falhou", to send again) and stops the run.
    SimServer poor(sim::Config{"demo", "demo", 1});
    const batch::RunSummary broke = Runner(Options(file), gateway::Client(poor.Base()), db_, clock_).Send(kDemo, {});
    EXPECT_EQ(broke.batch.id, failed.batch.id) << "the gateway's address is not part of the batch";
    EXPECT_EQ(broke.progress.enviado, 1u);
    EXPECT_EQ(broke.progress.falhou, 1u);
    EXPECT_TRUE(broke.stopped);
    EXPECT_TRUE(broke.outOfCredits);
    EXPECT_EQ(States(broke.batch.id),
              (std::map<std::int64_t, RowState>{{2, RowState::Enviado}, {3, RowState::Falhou}, {4, RowState::Falhou}}));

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
    EXPECT_THAT(states, ::testing::Each(::testing::Pair(::testing::_, RowState::Enviado)));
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
    EXPECT_EQ(States(summary.batch.id), (std::map<std::int64_t, RowState>{{2, RowState::Incerto}}));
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
        EXPECT_EQ(rows[0].state, RowState::Enviado) << c.name << ": " << rows[0].reply;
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
        EXPECT_EQ(States(first.batch.id), (std::map<std::int64_t, RowState>{{2, RowState::Enviado}}))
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
    EXPECT_TRUE(Runner(options, client, db_, clock_).Send(kDemo, {}).AllSent());
    EXPECT_THAT(sim.Log(), HasSubstr("hora=\"09:00\" data=\"09/01/2027\""));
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

}  // namespace
