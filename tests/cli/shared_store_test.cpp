// torpedo-cli on a shared database (--store postgresql://..., TORPEDO_STORE)
// against a throwaway PostgreSQL 15 server: the commands keep and read the
// team's store, desks with separate home folders see each other's opt-outs
// and history, a database that is down stops a batch but no single send,
// and store copy brings a desk's file in once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "store/database.hpp"
#include "store/desk.hpp"
#include "store/history.hpp"
#include "store/journal.hpp"
#include "support/child_process.hpp"
#include "support/local_time.hpp"
#include "support/pg_cluster.hpp"
#include "support/sim_server.hpp"
#include "temp_data.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testsupport::ChildProcess;
using Result = ChildProcess::Result;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The program's one server, started by the first test that needs it.
testsupport::PgCluster* Cluster() {
    static const std::unique_ptr<testsupport::PgCluster> cluster =
        testsupport::PgCluster::Missing() ? nullptr : std::make_unique<testsupport::PgCluster>();
    return cluster.get();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A database nobody listens for: loopback port 1.
constexpr const char* kDown = "postgresql://torpedo@127.0.0.1:1/torpedo?connect_timeout=5";

class SharedStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::optional<std::string> missing = testsupport::PgCluster::Missing()) {
            GTEST_SKIP() << *missing;
        }
        static int made = 0;
        url_ = Cluster()->CreateDatabase("cli_" + std::to_string(++made));
    }

    // torpedo-cli on a desk of its own (`desk` picks its home folder) against the simulator.
    Result Cli(const std::vector<std::string>& args, int desk = 0, const std::vector<std::string>& changes = {}) const {
        std::vector<std::string> env = {"TORPEDO_GATEWAY=" + sim_.Base(), "TORPEDO_USER=demo", "TORPEDO_PASSWORD=demo",
                                        homes_[desk].Variable()};
        env.insert(env.end(), changes.begin(), changes.end());
        return ChildProcess::Run(TORPEDO_CLI_PATH, args, env);
    }
    std::vector<Json> Records(const std::vector<std::string>& store, int desk = 0) const {
        std::vector<std::string> args = {"--json", "history", "--limit", "0"};
        args.insert(args.end(), store.begin(), store.end());
        const Result r = Cli(args, desk);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<Json> records;
        for (const std::string& line : Lines(r.out)) {
            records.push_back(Json::parse(line));
        }
        return records;
    }
    int Queries() const {
        int n = 0;
        for (const std::string& line : Lines(sim_.Log())) {
            n += line.starts_with("ConsultaEnvio ") ? 1 : 0;
        }
        return n;
    }
    int Sends() const {
        int n = 0;
        for (const std::string& line : Lines(sim_.Log())) {
            n += line.starts_with("enviasms ") ? 1 : 0;
        }
        return n;
    }
    fs::path Csv(const std::string& name, int rows) const {
        const fs::path file = homes_[0].Root() / name;
        std::ofstream out(file, std::ios::binary);
        out << "nome;celular\n";
        for (int i = 0; i < rows; ++i) {
            out << "Cliente " << i << ";(11) 98765-" << 4000 + i << "\n";
        }
        return file;
    }

    std::string url_;
    clitest::TempData homes_[2];
    testsupport::SimServer sim_{sim::Config{"demo", "demo", 100}};
};

// --store on any command, TORPEDO_STORE without it, and the option wins.
TEST_F(SharedStoreTest, EveryCommandUsesTheStoreItIsGivenAndTheOptionWins) {
    const Result sent = Cli({"send", "--to", "11987654321", "--text", "Oi", "--store", url_});
    ASSERT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(sent.err, "");
    const Result other = Cli({"--store", url_, "send", "--to", "11987654322", "--text", "Oi"}, 1);
    ASSERT_EQ(other.status, 0) << other.err;
    EXPECT_FALSE(fs::exists(homes_[0].File())) << "a desk's own file was made";
    EXPECT_FALSE(fs::exists(homes_[1].File())) << "a desk's own file was made";

    // One history for both desks, each row naming its desk and the gateway's user.
    const std::vector<Json> rows = Records({"--store", url_}, 1);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["number"], "11987654322");
    EXPECT_EQ(rows[1]["number"], "11987654321");
    for (const Json& r : rows) {
        EXPECT_EQ(r["desk"], store::DeskName()) << r.dump();
        EXPECT_EQ(r["user"], "demo") << r.dump();
    }

    // TORPEDO_STORE without the option; the option over it.
    const Result byVariable = Cli({"optout", "add", "11987654323"}, 0, {"TORPEDO_STORE=" + url_});
    ASSERT_EQ(byVariable.status, 0) << byVariable.err;
    EXPECT_FALSE(fs::exists(homes_[0].File()));
    const Result listed = Cli({"optout", "list", "--store", url_}, 1, {"TORPEDO_STORE=" + std::string(kDown)});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "11987654323\n");
    // The file given over a shared TORPEDO_STORE: nothing of the team's in it.
    const fs::path file = homes_[1].Root() / "own.sqlite";
    const Result local = Cli({"optout", "list", "--store", file.string()}, 1, {"TORPEDO_STORE=" + url_});
    ASSERT_EQ(local.status, 0) << local.err;
    EXPECT_EQ(local.out, "");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(Cli({"store", "check", "--store", url_}).status, 0);
}

// An opt-out taken at one desk is honoured by the other's next batch, and
// the batch is the team's: a second run on another desk sends nothing again.
TEST_F(SharedStoreTest, ABatchOnTheSharedDatabaseHonoursTheOtherDesksOptOutAndRunsOnce) {
    ASSERT_EQ(Cli({"optout", "add", "11987654001", "--store", url_}, 1).status, 0);
    const fs::path csv = Csv("lista.csv", 4);
    const std::vector<std::string> batch = {"batch", csv.string(), "--to-column", "celular", "--template", "Oi {nome}",
                                            "--yes", "--hours",    "any",         "--store", url_};
    const Result first = Cli(batch);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(Sends(), 3);
    const Result again = Cli(batch, 1);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(Sends(), 3) << "a row went twice";
    store::Database db(url_);
    store::Journal journal(db);
    const std::vector<store::Batch> batches = journal.Batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(journal.Counts(batches[0].id).enviado, 3);
    const Result listed = Cli({"batch", "list", "--store", url_}, 1);
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_THAT(listed.out, HasSubstr("lista.csv"));
}

// The database down: a single send goes on with the history's warning, as
// with a broken file; a batch does not start and says why.
TEST_F(SharedStoreTest, ADatabaseDownStopsABatchButNoSingleSend) {
    const Result sent = Cli({"send", "--to", "11987654321", "--text", "Oi", "--store", kDown});
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_THAT(sent.err, MatchesRegex("torpedo-cli: the history is off for this run: Cannot open the shared "
                                       "torpedo database \"torpedo\" on 127.0.0.1:1[^\n]*\n"));
    EXPECT_EQ(Sends(), 1);
    const fs::path csv = Csv("lista.csv", 2);
    const Result batch =
        Cli({"batch", csv.string(), "--to-column", "celular", "--template", "Oi", "--yes", "--hours", "any"}, 0,
            {"TORPEDO_STORE=" + std::string(kDown)});
    EXPECT_EQ(batch.status, 1);
    EXPECT_THAT(batch.err, HasSubstr("Cannot open the shared torpedo database \"torpedo\" on 127.0.0.1:1"));
    EXPECT_EQ(Sends(), 1) << "a batch sent without its journal";
}

// store copy: a desk's file into the shared database, once however often
// it runs, with its progress on standard error.
TEST_F(SharedStoreTest, StoreCopyBringsADesksFileInOnce) {
    ASSERT_EQ(Cli({"send", "--to", "11987654321", "--text", "Oi"}).status, 0);
    ASSERT_EQ(Cli({"optout", "add", "11987654002"}).status, 0);
    const fs::path csv = Csv("lista.csv", 2);
    ASSERT_EQ(
        Cli({"batch", csv.string(), "--to-column", "celular", "--template", "Oi {nome}", "--yes", "--hours", "any"})
            .status,
        0);
    ASSERT_EQ(Cli({"template", "add", "Boleto", "--text", "Seu boleto, {nome}"}).status, 0);
    ASSERT_TRUE(fs::exists(homes_[0].File()));
    const std::vector<Json> local = Records({});
    ASSERT_EQ(local.size(), 3u);

    const Result copied = Cli({"store", "copy", "--to", url_});
    ASSERT_EQ(copied.status, 0) << copied.err;
    EXPECT_EQ(copied.out, "copied into " + url_ +
                              ": 3 history rows, 1 batches with 2 rows, 1 opt-outs, 1 templates; what it had already "
                              "was left as it was\n");
    EXPECT_THAT(copied.err, HasSubstr("torpedo-cli: copying history: 3 of 3\n"));
    const Result twice = Cli({"store", "copy", "--to", url_});
    ASSERT_EQ(twice.status, 0) << twice.err;
    EXPECT_THAT(twice.out, HasSubstr(": 0 history rows, 0 batches with 0 rows, 0 opt-outs, 0 templates;"));

    const std::vector<Json> shared = Records({"--store", url_}, 1);
    ASSERT_EQ(shared.size(), local.size());
    for (std::size_t i = 0; i < shared.size(); ++i) {
        for (const char* key : {"started", "ended", "action", "number", "message", "order", "reply", "outcome"}) {
            EXPECT_EQ(shared[i][key], local[i][key]) << key << " of row " << i;
        }
        EXPECT_EQ(shared[i]["batch"].is_null(), local[i]["batch"].is_null()) << i;
    }
    EXPECT_EQ(Cli({"optout", "list", "--store", url_}, 1).out, "11987654002\n");
    EXPECT_THAT(Cli({"template", "show", "Boleto", "--store", url_}, 1).out, HasSubstr("Seu boleto, {nome}"));
    // The batch arrived with its rows sent: run on the team's store, it sends nothing again.
    const int before = Sends();
    const Result rerun = Cli({"batch", csv.string(), "--to-column", "celular", "--template", "Oi {nome}", "--yes",
                              "--hours", "any", "--store", url_},
                             1);
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_EQ(Sends(), before);
}

TEST_F(SharedStoreTest, StoreCopyRefusesWhatIsNoSharedDatabase) {
    const Result noUrl = Cli({"store", "copy", "--to", "/tmp/elsewhere.sqlite"});
    EXPECT_EQ(noUrl.status, 2);
    EXPECT_THAT(noUrl.err, HasSubstr("store copy --to takes a postgresql:// URL"));
    EXPECT_EQ(Cli({"store", "copy"}).status, 2);
    const Result nothing = Cli({"store", "copy", "--to", url_});
    EXPECT_EQ(nothing.status, 1);
    EXPECT_THAT(nothing.err, HasSubstr("no store to copy: "));
}

// The team's settings, kept in the shared database: checked as the options
// they stand for, the defaults of every desk's batches, and the command
// line over them.
TEST_F(SharedStoreTest, TheTeamsSettingsAreEveryDesksBatchDefaults) {
    const std::vector<std::string> store = {"--store", url_};
    const auto cli = [&](std::vector<std::string> args, int desk = 0) {
        args.insert(args.end(), store.begin(), store.end());
        return Cli(args, desk);
    };
    EXPECT_EQ(cli({"store", "set", "max-per-number", "1"}).status, 0);
    EXPECT_EQ(cli({"store", "set", "per-days", "1"}).status, 0);
    EXPECT_EQ(cli({"store", "set", "hours", "any"}, 1).status, 0);
    const Result wrong = cli({"store", "set", "per-days", "0"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_THAT(wrong.err, HasSubstr("--per-days"));
    EXPECT_EQ(cli({"store", "set", "rate", "3"}).status, 2) << "a desk's own pace is no team setting";
    EXPECT_EQ(cli({"store", "set", "final-states", "ENVIADO,,X"}).status, 2);
    EXPECT_EQ(cli({"store", "settings"}, 1).out, "hours any\nmax-per-number 1\nper-days 1\n");

    // One message to the first number already today, from the other desk.
    ASSERT_EQ(cli({"send", "--to", "11987654000", "--text", "Oi"}, 1).status, 0);
    const fs::path csv = Csv("lista.csv", 2);
    const std::vector<std::string> batch = {"batch",      csv.string(), "--to-column", "celular",
                                            "--template", "Oi {nome}",  "--yes"};
    const Result capped = cli(batch);  // no --hours: the team's "any"
    EXPECT_EQ(Sends(), 2) << capped.err;
    // The command line wins: this run's own cap lets the first number have one more.
    std::vector<std::string> own = batch;
    own.insert(own.end(), {"--max-per-number", "5", "--per-days", "1", "--allow-repeat"});
    const Result more = cli(own);
    EXPECT_EQ(more.status, 0) << more.err;
    EXPECT_EQ(Sends(), 3);
    EXPECT_EQ(cli({"store", "unset", "hours"}).status, 0);
    EXPECT_EQ(cli({"store", "unset", "hours"}).out, "hours was not set\n");
}

TEST_F(SharedStoreTest, TheTeamsFinalStatesAreWhatHistoryRefreshLeavesAlone) {
    const std::vector<std::string> store = {"--store", url_};
    const auto cli = [&](std::vector<std::string> args) {
        args.insert(args.end(), store.begin(), store.end());
        return Cli(args);
    };
    const auto [hora, data] = testsupport::HoraData(std::chrono::system_clock::now() + std::chrono::hours(48));
    const Result sent = cli({"send", "--to", "11987654321", "--text", "depois", "--date", data, "--time", hora});
    ASSERT_EQ(sent.status, 0) << sent.err;
    const std::string order = sent.out.substr(0, sent.out.find('\n'));
    ASSERT_EQ(cli({"status", order}).out, "AGENDADO\n");
    const int before = Queries();
    EXPECT_EQ(cli({"history", "refresh"}).out, order + "  AGENDADO\n");
    EXPECT_EQ(Queries(), before + 1);
    ASSERT_EQ(cli({"store", "set", "final-states", "ENVIADO, CANCELADO, AGENDADO"}).status, 0);
    EXPECT_EQ(cli({"history", "refresh"}).out, "");
    EXPECT_EQ(Queries(), before + 1) << "asked again about an order in one of the team's final states";
}

}  // namespace
