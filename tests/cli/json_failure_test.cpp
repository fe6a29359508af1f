// torpedo-cli --json: every failure prints one JSON object on standard
// output as well as its message on standard error, whatever failed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store/store_support.hpp"
#include "support/child_process.hpp"
#include "support/sim_server.hpp"
#include "support/temporary_dir.hpp"
#include "temp_data.hpp"

using ::testing::HasSubstr;
using testsupport::ChildProcess;

namespace {

namespace fs = std::filesystem;

// Runs the real program against a simulator of its own, with the home, configuration and data
// folders all in temporary places, so the settings of whoever runs the tests play no part.
// Failures are brought about through the arguments, through files made with Write, or through
// changes to the environment, and are then read back from the exit status and the two outputs.
class JsonFailureTest : public ::testing::Test {
protected:
    // The changes come last so that a case can replace a setting, such as the gateway's address,
    // or name a variable without a value to leave it out.
    ChildProcess::Result Cli(std::vector<std::string> args, const std::vector<std::string>& changes = {}) {
        std::vector<std::string> env = {"TORPEDO_GATEWAY=" + sim_.Base(),
                                        "TORPEDO_USER=demo",
                                        "TORPEDO_PASSWORD=demo",
                                        "HOME=" + home_.path().string(),
                                        "XDG_CONFIG_HOME=" + (home_.path() / ".config").string(),
                                        data_.Variable()};
        env.insert(env.end(), changes.begin(), changes.end());
        return ChildProcess::Run(TORPEDO_CLI_PATH, args, env);
    }
    // Gives back the full path as text, ready to be an argument or part of an environment entry.
    std::string Write(const std::string& name, const std::string& bytes) {
        const fs::path file = home_.path() / name;
        storetest::WriteBytes(file, bytes);
        return file.string();
    }

    testsupport::TemporaryDir home_;
    clitest::TempData data_;
    testsupport::SimServer sim_{sim::Config{"demo", "demo", 100}};
};

// One case per kind of failure: the exit status, and the object's action and kind.
TEST_F(JsonFailureTest, EveryFailurePrintsOneObjectOnStandardOutput) {
    const std::string good = Write("boa.csv", "nome;celular\nAna;11987654321\n");
    // The quote before Ana is never closed, so the field runs on to the end of the file.
    const std::string broken = Write("quebrada.csv", "nome;celular\n\"Ana;11987654321\n");
    const std::string taken = Write("ja.csv", "existe");
    // A plain file given as the data folder: no store can be made below it, so each command that
    // needs the store fails to open it.
    const std::string notADir = Write("arquivo", "not a folder");
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        // In the table 2 goes with the kinds usage, input and invalid-number, where what was typed
        // or set cannot be used, and 1 with all the others, where the work itself failed.
        int status;
        std::string action;  // "" for null
        std::string kind;
    };
    const std::vector<std::string> run = {"batch",      good, "--to-column", "celular",
                                          "--template", "Oi", "--hours",     "any"};
    // Takes the arguments by value, so each case extends its own copy and run stays as it is for
    // the next.
    const auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // --json counts wherever it stands and even when the rest of the command line is wrong. The
    // action has both words for a subcommand, such as "batch list", and is null when no command
    // was given. The report that names the batch file also names a file that exists, and the more
    // exact kind has to win over report-exists.
    const Case cases[] = {
        {"unknown option", {"--json", "credits", "--bogus"}, {}, 2, "credits", "usage"},
        {"no command", {"--json"}, {}, 2, "", "usage"},
        {"batch option", with(run, {"--json", "--interval", "abc"}), {}, 2, "batch", "usage"},
        {"no account", {"--json", "send", "--to", "11987654321", "--text", "oi"}, {"TORPEDO_USER"}, 2, "send", "input"},
        {"text the gateway cannot carry",
         {"--json", "send", "--to", "11987654321", "--text", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
         {},
         2,
         "send",
         "input"},
        {"gateway down",
         {"--json", "credits"},
         {"TORPEDO_GATEWAY=http://127.0.0.1:1"},
         1,
         "credits",
         "could-not-connect"},
        {"bad gateway address", {"--json", "credits", "--gateway", "ftp://x"}, {}, 2, "credits", "input"},
        {"csv",
         {"--json", "batch", broken, "--to-column", "celular", "--template", "Oi", "--dry-run"},
         {},
         1,
         "batch",
         "unterminated-quote"},
        {"number column",
         {"--json", "batch", good, "--to-column", "fone", "--template", "Oi", "--dry-run"},
         {},
         1,
         "batch",
         "unknown-number-column"},
        {"template column",
         {"--json", "batch", good, "--to-column", "celular", "--template", "Oi {apelido}", "--dry-run"},
         {},
         1,
         "batch",
         "unknown-template-column"},
        {"missing file",
         {"--json", "batch", good + ".nada", "--to-column", "celular", "--template", "Oi", "--dry-run"},
         {},
         1,
         "batch",
         "cannot-read"},
        {"report is the input",
         with(run, {"--json", "--dry-run", "--report", good}),
         {},
         1,
         "batch",
         "report-is-batch-file"},
        {"report exists", with(run, {"--json", "--dry-run", "--report", taken}), {}, 1, "batch", "report-exists"},
        {"store: batch list",
         {"--json", "batch", "list"},
         {"XDG_DATA_HOME=" + notADir},
         1,
         "batch list",
         "cannot-open"},
        {"store: history", {"--json", "history"}, {"XDG_DATA_HOME=" + notADir}, 1, "history", "cannot-open"},
        {"store: optout list",
         {"--json", "optout", "list"},
         {"XDG_DATA_HOME=" + notADir},
         1,
         "optout list",
         "cannot-open"},
        {"store: batch", with(run, {"--json", "--dry-run"}), {"XDG_DATA_HOME=" + notADir}, 1, "batch", "cannot-open"},
        {"no such batch", {"--json", "batch", "show", "99"}, {}, 1, "batch show", "no-such-batch"},
        {"no such batch to refresh", {"--json", "batch", "refresh", "99"}, {}, 1, "batch refresh", "no-such-batch"},
        {"not a number", {"--json", "optout", "add", "12"}, {}, 2, "optout add", "invalid-number"},
        {"history --to", {"--json", "history", "--to", "\xFF"}, {}, 2, "history", "input"},
        {"template name", {"--json", "template", "add", " ", "--text", "Oi"}, {}, 2, "template add", "input"},
        {"unknown template", {"--json", "template", "show", "Nada"}, {}, 1, "template show", "unknown-template"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildProcess::Result r = Cli(c.args, c.env);
        EXPECT_EQ(r.status, c.status) << r.err;
        // Exactly one line feed, so the object is on one line and nothing else is printed around
        // it. Fatal, because the checks below read that object.
        ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        // With exceptions off, text that is not JSON gives a discarded value; the next line then
        // fails and shows the output instead of an exception ending the test.
        const nlohmann::json o = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_TRUE(o.is_object()) << r.out;
        EXPECT_EQ(o["action"], c.action.empty() ? nlohmann::json(nullptr) : nlohmann::json(c.action));
        EXPECT_EQ(o["error"]["kind"], c.kind) << r.out;
        const std::string message = o["error"]["message"].get<std::string>();
        EXPECT_FALSE(message.empty());
        // Only the beginning is compared. It is enough to show that both outputs speak of the same
        // failure.
        EXPECT_THAT(r.err, HasSubstr(message.substr(0, 20)));
    }
}

// Without --json the same failures print nothing on standard output.
TEST_F(JsonFailureTest, WithoutJsonTheOutputStaysEmpty) {
    const std::string notADir = Write("arquivo", "not a folder");
    // The first command fails on its command line, the other three on the store, so both an early
    // and a late failure are seen to leave standard output empty.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"credits", "--bogus"}, {"batch", "list"}, {"history"}, {"batch", "show", "99"}}) {
        const ChildProcess::Result r = Cli(args, {"XDG_DATA_HOME=" + notADir});
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err, "");
    }
}

// A dry run whose credits query failed says so, on standard error and in
// its totals, and does not end as a clean check.
TEST_F(JsonFailureTest, ADryRunWhoseCreditsQueryFailedSaysSo) {
    const std::string good = Write("boa.csv", "nome;celular\nAna;11987654321\n");
    const std::vector<std::string> args = {"batch", good,      "--to-column", "celular",  "--template",
                                           "Oi",    "--hours", "any",         "--dry-run"};
    struct Case {
        std::string name;
        std::vector<std::string> env;
        std::string kind;
    };
    // One query gets no answer and the other gets a refusal, and the kind must tell them apart.
    const Case cases[] = {
        {"gateway down", {"TORPEDO_GATEWAY=http://127.0.0.1:1"}, "could-not-connect"},
        {"wrong password", {"TORPEDO_PASSWORD=errada"}, "refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> json = args;
        json.push_back("--json");
        const ChildProcess::Result r = Cli(json, c.env);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr("cannot read the account's credits"));
        const nlohmann::json o = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_TRUE(o.is_object()) << r.out;
        // The batch was still read and counted: its one row would be sent.
        EXPECT_EQ(o["to_send"], 1);
        EXPECT_TRUE(o["credits"].is_null());
        EXPECT_EQ(o["credits_error"]["kind"], c.kind);
        EXPECT_FALSE(o["credits_error"]["message"].get<std::string>().empty());

        // The same run without --json: the totals stay on standard output and the reason goes to
        // standard error.
        const ChildProcess::Result text = Cli(args, c.env);
        EXPECT_EQ(text.status, 1);
        EXPECT_THAT(text.out, HasSubstr("credits: unknown"));
        EXPECT_THAT(text.err, HasSubstr("cannot read the account's credits"));
    }
    // The query answered: a clean dry run, nothing said.
    std::vector<std::string> json = args;
    json.push_back("--json");
    const ChildProcess::Result fine = Cli(json);
    EXPECT_EQ(fine.status, 0) << fine.err;
    // The simulator's full amount, since a dry run sends nothing. The error's key is left out
    // altogether when the query succeeds, so its presence alone marks a failure.
    EXPECT_EQ(nlohmann::json::parse(fine.out)["credits"], 100);
    EXPECT_FALSE(nlohmann::json::parse(fine.out).contains("credits_error"));
}

}  // namespace
