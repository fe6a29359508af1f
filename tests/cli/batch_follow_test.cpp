// torpedo-cli batch refresh, batch due and the gateway's states in batch
// show, run as processes against the simulator, with the database in a
// temporary XDG_DATA_HOME.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "parse_cases.hpp"
#include "store/history.hpp"
#include "store/journal.hpp"
#include "store/store_support.hpp"
#include "support/child_process.hpp"
#include "support/local_time.hpp"
#include "support/sim_server.hpp"

using ::testing::HasSubstr;
using testsupport::ChildProcess;

namespace {

namespace fs = std::filesystem;
using Result = ChildProcess::Result;

class BatchFollowTest : public ::testing::Test {
protected:
    Result Cli(const std::vector<std::string>& args) {
        return ChildProcess::Run(TORPEDO_CLI_PATH, args,
                                 {"TORPEDO_GATEWAY=" + base_, "TORPEDO_USER=demo", "TORPEDO_PASSWORD=demo"});
    }
    // A batch of `rows` rows scheduled two days ahead; its number.
    std::int64_t ScheduledBatch(int rows) {
        std::string csv = "nome;celular\n";
        for (int i = 0; i < rows; ++i) {
            csv +=
                "Cliente " + std::to_string(i) + ";(11) 9100" + std::to_string(i) + "-000" + std::to_string(i) + "\n";
        }
        const fs::path file = data_.Root() / "agenda.csv";
        storetest::WriteBytes(file, csv);
        const auto [hora, data] = testsupport::HoraData(std::chrono::system_clock::now() + std::chrono::hours(48));
        const Result sent = Cli({"batch", file.string(), "--to-column", "celular", "--template", "Lembrete, {nome}",
                                 "--date", data, "--time", hora, "--hours", "any", "--yes"});
        EXPECT_EQ(sent.status, 0) << sent.err;
        store::Database db;
        const std::vector<store::Batch> batches = store::Journal(db).Batches();
        return batches.empty() ? 0 : batches.front().id;
    }
    std::vector<std::string> Orders(std::int64_t batchId) {
        store::Database db;
        return store::Journal(db).ScheduledOrders(batchId);
    }
    std::size_t StatusQueries(std::int64_t batchId) {
        store::Database db;
        std::size_t n = 0;
        for (const store::Entry& e :
             store::History(db).List({.filter = "", .limit = 1000, .offset = 0, .before = std::nullopt})) {
            n += e.record.action == gateway::Action::Status && e.batchId == batchId ? 1 : 0;
        }
        return n;
    }

    storetest::TempData data_;
    std::optional<testsupport::SimServer> sim_{std::in_place};
    const std::string base_ = sim_->Base();
};

TEST_F(BatchFollowTest, APartlyCancelledScheduledBatchIsCountedByTheGatewaysStates) {
    const std::int64_t id = ScheduledBatch(5);
    ASSERT_NE(id, 0);
    const std::vector<std::string> orders = Orders(id);
    ASSERT_EQ(orders.size(), 5u);
    for (std::size_t i = 0; i < 3; ++i) {
        const Result cancelled = Cli({"cancel", orders[i]});
        ASSERT_EQ(cancelled.status, 0) << cancelled.err;
    }
    const std::string batch = std::to_string(id);
    // A cancel the gateway took ends its order: CANCELADO without a query.
    EXPECT_THAT(Cli({"batch", "show", batch}).out,
                HasSubstr("gateway states: CANCELADO 3 · refused 0 · no answer yet 2\n"));

    // Scheduled two days ahead: no query is due before the moment.
    const Result early = Cli({"batch", "refresh", batch});
    EXPECT_EQ(early.status, 0) << early.err;
    EXPECT_THAT(early.out, HasSubstr("batch " + batch + ": asked 0 orders, 0 answered\n"));
    EXPECT_EQ(StatusQueries(id), 0u);

    const Result all = Cli({"batch", "refresh", batch, "--all"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, "batch " + batch +
                           ": asked 2 orders, 2 answered\n"
                           "gateway states: CANCELADO 3 · AGENDADO 2 · refused 0 · no answer yet 0\n"
                           "rows: 5 enviado · 0 recusado · 0 falhou · 0 incerto · 0 enviando\n");
    EXPECT_EQ(StatusQueries(id), 2u) << "each query is kept in the history with the batch";
    EXPECT_THAT(Cli({"batch", "show", batch}).out,
                HasSubstr("gateway states: CANCELADO 3 · AGENDADO 2 · refused 0 · no answer yet 0\n"));

    // The cancelled ones are final: asked no more; the scheduled ones again.
    const Result again = Cli({"--json", "batch", "refresh", batch, "--all"});
    EXPECT_EQ(again.status, 0) << again.err;
    const nlohmann::json j = nlohmann::json::parse(again.out);
    EXPECT_EQ(j["action"], "batch refresh");
    EXPECT_EQ(j["asked"], 2);
    EXPECT_EQ(j["failed"], 0);
    EXPECT_EQ(j["gateway_states"]["states"], nlohmann::json({{"CANCELADO", 3}, {"AGENDADO", 2}}));
    EXPECT_EQ(j["rows"]["enviado"], 5);
    EXPECT_EQ(StatusQueries(id), 4u);

    const Result shown = Cli({"--json", "batch", "show", batch});
    EXPECT_EQ(nlohmann::json::parse(shown.out)["gateway_states"]["no_answer"], 0);
}

TEST_F(BatchFollowTest, DueAsksNothingBeforeItsTimeNorThroughAnotherGatewayAndAFailureIsStatusOne) {
    const std::int64_t id = ScheduledBatch(2);
    ASSERT_NE(id, 0);
    const Result due = Cli({"batch", "due"});
    EXPECT_EQ(due.status, 0) << due.err;
    EXPECT_EQ(due.out, "no order is due for a query\n");
    const Result json = Cli({"--json", "batch", "due"});
    EXPECT_EQ(json.out, "{\"action\":\"batch due\",\"batches\":[]}\n");

    // The orders were sent to this simulator: another gateway is not asked for them.
    const Result elsewhere = Cli({"--gateway", "http://127.0.0.1:9", "batch", "refresh", std::to_string(id), "--all"});
    EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
    EXPECT_THAT(elsewhere.out,
                HasSubstr("asked 0 orders, 0 answered, 2 orders sent through another gateway not asked"));

    // The gateway gone: each query fails, is said, and the status is 1.
    sim_.reset();
    const Result gone = Cli({"batch", "refresh", std::to_string(id), "--all"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_THAT(gone.out, HasSubstr("asked 2 orders, 0 answered\n"));
    EXPECT_THAT(gone.out, HasSubstr("no answer yet 2\n"));
    EXPECT_THAT(gone.err, HasSubstr("order "));

    EXPECT_EQ(Cli({"batch", "refresh", "99"}).status, 1);
    EXPECT_THAT(Cli({"batch", "refresh", "99"}).err, HasSubstr("there is no batch 99"));
}

// Over two days later (the simulator's clock and torpedo-cli's, through
// faketime; the simulator reads the moment on São Paulo's clock, the test's
// may be UTC), the scheduled orders have gone out: batch due asks each once,
// then not again until its next pause has passed.
TEST_F(BatchFollowTest, DueAsksTheScheduledOrdersOnceTheirMomentHasPassed) {
    if (!fs::exists("/usr/bin/faketime")) {
        GTEST_SKIP() << "faketime not found";
    }
    const auto later = [&](const std::vector<std::string>& args) {
        std::vector<std::string> all = {"-f", "+52h", TORPEDO_CLI_PATH};
        all.insert(all.end(), args.begin(), args.end());
        return ChildProcess::Run("/usr/bin/faketime", all,
                                 {"TORPEDO_GATEWAY=" + base_, "TORPEDO_USER=demo", "TORPEDO_PASSWORD=demo"});
    };
    if (const Result version = later({"--version"}); version.status != 0) {
        // AddressSanitizer's runtime will not start after faketime's preloaded library.
        GTEST_SKIP() << "torpedo-cli does not run under faketime here: " << version.err;
    }
    const std::int64_t id = ScheduledBatch(2);
    ASSERT_NE(id, 0);
    sim_->Advance(std::chrono::hours(52));
    const Result due = later({"batch", "due"});
    EXPECT_EQ(due.status, 0) << due.err;
    EXPECT_EQ(due.out, "batch " + std::to_string(id) +
                           ": asked 2 orders, 2 answered\n"
                           "  gateway states: ENVIADO 2 · refused 0 · no answer yet 0\n");
    EXPECT_EQ(StatusQueries(id), 2u);
    EXPECT_EQ(later({"batch", "due"}).out, "no order is due for a query\n") << "ENVIADO is final";
}

TEST(BatchFollowCommandLine, RefreshTakesOneIdAndDueNone) {
    using cli::BatchAction;
    using cli::Command;
    struct Case {
        std::vector<std::string> args;
        cli::Invocation parsed;
    };
    const Case cases[] = {
        {{"batch", "refresh", "7"}, {.command = Command::Batch, .batchAction = BatchAction::Refresh, .batchId = "7"}},
        {{"--json", "batch", "refresh", "--all", "7"},
         {.command = Command::Batch, .json = true, .batchAction = BatchAction::Refresh, .batchId = "7", .all = true}},
        {{"batch", "due", "--gateway", "http://g"},
         {.command = Command::Batch, .gateway = "http://g", .batchAction = BatchAction::Due}},
    };
    clitest::ExpectInvocations(cases);
    struct Wrong {
        std::vector<std::string> args;
        std::string says;
    };
    for (const Wrong& wrong : {
             Wrong{{"batch", "refresh"}, "batch refresh takes one ID"},
             Wrong{{"batch", "refresh", "7", "--yes"}, "batch refresh takes none of the options of batch FILE"},
             Wrong{{"batch", "due", "7"}, "due takes no argument"},
             Wrong{{"batch", "due", "--all"}, "--all"},
             Wrong{{"batch", "show", "7", "--all"}, "--all"},
         }) {
        try {
            cli::ParseCommandLine(wrong.args);
            ADD_FAILURE() << wrong.says << ": accepted";
        } catch (const cli::UsageError& e) {
            EXPECT_THAT(e.what(), HasSubstr(wrong.says));
        }
    }
}

}  // namespace
