/*
 * Runs torpedo-cli as a child process against a simulated gateway that lives in the test process,
 * and checks exit status, standard output and standard error. The gateway's address and the
 * account reach the child through environment variables, which a test can override. Order numbers
 * printed by one run are passed to later ones, so the steps within such a test must keep their
 * order. The simulator's log shows what arrived, and an empty log proves that a refused command
 * sent no request.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "support/child_process.hpp"
#include "support/local_time.hpp"
#include "support/sim_server.hpp"

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using testsupport::ChildProcess;

namespace {

using Result = ChildProcess::Result;

// The fixture is built anew for each test, so each starts with 100 credits and an empty log.
class CliTest : public ::testing::Test {
protected:
    // Runs torpedo-cli against the simulator with the demo account.
    Result Cli(const std::vector<std::string>& args, const std::string& input = "",
               std::vector<std::string> environment = {}) {
        std::vector<std::string> env = {"TORPEDO_GATEWAY=" + sim_.Base(), "TORPEDO_USER=demo",
                                        "TORPEDO_PASSWORD=" + password_};
        // The caller's entries go last so that they win over the defaults: a wrong
        // TORPEDO_PASSWORD replaces the right one, and the bare name without "=" takes the
        // variable away.
        env.insert(env.end(), environment.begin(), environment.end());
        return ChildProcess::Run(TORPEDO_CLI_PATH, args, env, input);
    }

    // Has to equal the password in the simulator's configuration below, or the default account is
    // refused.
    std::string password_ = "Segredo-99";
    testsupport::SimServer sim_{sim::Config{"demo", "Segredo-99", 100}};
};

TEST_F(CliTest, EachSubcommandAgainstTheSimulator) {
    EXPECT_EQ(Cli({"credits"}).out, "100\n");

    const Result sent = Cli({"send", "--to", "11987654321", "--text", "oi"});
    EXPECT_EQ(sent.status, 0);
    ASSERT_THAT(sent.out, MatchesRegex("[0-9]+\n"));
    // Drops the line break, leaving the digits to pass on as an argument.
    const std::string order = sent.out.substr(0, sent.out.size() - 1);
    EXPECT_EQ(Cli({"status", order}).out, "ENVIADO\n");

    // A day ahead, so the message is still waiting when it is cancelled. The time comes first in
    // the pair, then the date.
    const auto [hora, data] = testsupport::HoraData(std::chrono::system_clock::now() + std::chrono::hours(24));
    const Result scheduled = Cli({"send", "--to", "11987654321", "--text", "depois", "--date", data, "--time", hora});
    ASSERT_THAT(scheduled.out, MatchesRegex("[0-9]+\n"));
    const std::string later = scheduled.out.substr(0, scheduled.out.size() - 1);
    EXPECT_EQ(Cli({"status", later}).out, "AGENDADO\n");
    EXPECT_EQ(Cli({"cancel", later}).out, later + "\n");  // the reply after the OK removal
    EXPECT_EQ(Cli({"status", later}).out, "CANCELADO\n");
    // 100 less one for the message sent at once; the scheduled one, cancelled, costs nothing in
    // the end.
    EXPECT_EQ(Cli({"--gateway", sim_.Base(), "credits"}).out, "99\n");

    // The second cancel is refused by the gateway. Its reply has no OK to remove, so it appears
    // unchanged under both keys.
    EXPECT_EQ(Cli({"--json", "cancel", later}).out,
              "{\"action\":\"cancel\",\"reply\":\"ERRO: pedido não está agendado, não pode ser cancelado\","
              "\"order\":\"ERRO: pedido não está agendado, não pode ser cancelado\"}\n");
    EXPECT_EQ(Cli({"status", later, "--json"}).out,
              "{\"action\":\"status\",\"reply\":\"CANCELADO\",\"order\":\"" + later + "\"}\n");
    EXPECT_EQ(Cli({"credits", "--json"}).out, "{\"action\":\"credits\",\"reply\":\"99\",\"order\":null}\n");
}

TEST_F(CliTest, MessageFromStandardInputInUtf8) {
    const Result r = Cli({"send", "--to", "119"}, "Olá, ação €\nsegunda linha\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // Arrived as Windows-1252 with CR LF line breaks, the final one dropped.
    EXPECT_THAT(sim_.Log(), HasSubstr("texto=\"Olá, ação €\\r\\nsegunda linha\""));
    // A reply with accents comes back as UTF-8.
    const Result refused = Cli({"credits"}, "", {"TORPEDO_PASSWORD=errada"});
    // A refusal worded by the gateway is still a reply, so it goes to standard output with status
    // 0.
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.out, "ERRO: usuário ou senha inválidos\n");
}

// Two different failures: an emoji that is valid UTF-8 but has no Windows-1252 character, and a
// lead byte followed by "(", which is not UTF-8 at all.
TEST_F(CliTest, CharacterOutsideTheCodePageStopsBeforeAnyRequest) {
    const Result r = Cli({"send", "--to", "119", "--text", "oi \xF0\x9F\x98\x80"});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("U+1F600"));
    const Result invalid = Cli({"send", "--to", "119"}, "\xC3(");
    EXPECT_EQ(invalid.status, 2);
    EXPECT_THAT(invalid.err, HasSubstr("UTF-8"));
    EXPECT_EQ(sim_.Log(), "");
}

TEST_F(CliTest, ExitStatuses) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Each text is only a fragment to find: "onnect" fits either capitalization, and an empty one
    // matches anything.
    const Case cases[] = {
        {{"credits", "--gateway", "http://127.0.0.1:1"}, 1, "onnect"},
        {{}, 2, "Usage"},
        {{"saldo"}, 2, "unknown command"},
        {{"send", "--text", "x"}, 2, "--to"},
        {{"send", "--to", "1", "--date", "01/01/2030"}, 2, "together"},
        {{"status"}, 2, "ORDER"},
        {{"credits", "extra"}, 2, "no argument"},
        {{"credits", "--to", "1"}, 2, "belong to send"},
        {{"credits", "--password", "x"}, 2, "unknown option"},
        {{"credits", "--gateway", "ftp://x"}, 2, "ftp"},
        {{"--help"}, 0, ""},
        {{"--version"}, 0, ""},
    };
    for (const Case& c : cases) {
        const Result r = Cli(c.args);
        // Labels a failure with up to two arguments; the empty case needs its own word, as args[0]
        // would not exist.
        const std::string shown = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(r.status, c.status) << "args: " << shown << "\n" << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.err)) << "args: " << shown;
        if (c.status != 0) {
            EXPECT_EQ(r.out, "") << "args: " << shown;
        }
    }
    EXPECT_THAT(Cli({"--help"}).out, HasSubstr("torpedo-cli [--gateway URL]"));
}

// Covers plain and --json answers, an unreachable gateway and text that cannot be encoded, since
// each may print through a different path.
TEST_F(CliTest, PasswordNeverInTheOutputOrTheErrors) {
    std::vector<Result> results = {
        Cli({"credits"}),
        Cli({"--json", "send", "--to", "1", "--text", "x"}),
        Cli({"credits", "--gateway", "http://127.0.0.1:1"}),
        Cli({"status", "x y"}),
        Cli({"send", "--to", "1", "--text", "\xF0\x9F\x98\x80"}),
    };
    for (const Result& r : results) {
        EXPECT_THAT(r.out + r.err, Not(HasSubstr(password_)));
    }
    EXPECT_THAT(sim_.Log(), Not(HasSubstr(password_)));
}

TEST_F(CliTest, NoPasswordAndNoTerminalIsRefused) {
    // With the variable gone and no terminal to ask on, the command has to stop before it contacts
    // the gateway.
    const Result r = Cli({"credits"}, "", {"TORPEDO_PASSWORD"});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("TORPEDO_PASSWORD"));
    EXPECT_EQ(sim_.Log(), "");
}

}  // namespace
