// torpedo-cli's commands that ask the gateway, run in process against the
// simulator and scripted servers: the password's sources, the reply on
// standard output and the exit statuses.
#include "cli/gateway_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "fake_account.hpp"
#include "store/database.hpp"
#include "store/history.hpp"
#include "support/scripted_server.hpp"
#include "support/sim_server.hpp"
#include "temp_data.hpp"

using ::testing::HasSubstr;
using testsupport::ScriptedServer;
using testsupport::SimServer;

namespace {

gateway::ActionRecord Answered(gateway::Action action, std::string reply) {
    gateway::ActionRecord record;
    record.action = action;
    record.reply = std::move(reply);
    return record;
}

TEST(ExitStatus, OfEachAnswer) {
    using gateway::Action;
    struct Case {
        std::string name;
        gateway::ActionRecord record;
        int status;
    };
    gateway::ActionRecord unanswered;
    unanswered.failure = gateway::FetchError::Kind::CouldNotConnect;
    const Case cases[] = {
        {"credits", Answered(Action::Credits, "100"), 0},
        {"credits refused: the reply is shown, a script reads it", Answered(Action::Credits, "ERRO: x"), 0},
        {"state", Answered(Action::Status, "ENVIADO"), 0},
        {"a send that went", Answered(Action::SendNow, "OK 123"), 0},
        {"a scheduled send that went", Answered(Action::ScheduledSend, "OK 124"), 0},
        {"a cancel that went", Answered(Action::Cancel, "OK 123"), 0},
        {"a send refused", Answered(Action::SendNow, "ERRO: usuário ou senha inválidos"), 3},
        {"a scheduled send refused", Answered(Action::ScheduledSend, "ERRO: data e hora já passaram"), 3},
        {"a cancel refused", Answered(Action::Cancel, "ERRO: pedido não encontrado"), 3},
        {"\"OK\" without its blank", Answered(Action::SendNow, "OK"), 3},
        {"no answer", unanswered, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cli::ExitStatusOf(c.record.action, c.record), c.status) << c.name;
    }
}

class GatewayCommands : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_DATA_HOME", data_.Root().c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

    struct Ran {
        int status;
        std::string out;
        std::string err;
    };
    // The command line as typed after "torpedo-cli", its output captured.
    Ran Run(std::vector<std::string> args) {
        const auto parsed = cli::ParseCommandLine(args);
        cli::Output out;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int status = cli::RunCommand(std::get<cli::Invocation>(parsed), env_, account_, out);
        std::fflush(stdout);
        Ran ran{status, ::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr()};
        return ran;
    }
    std::vector<store::Entry> History() {
        store::Database db(data_.File());
        return store::History(db).List({});
    }

    clitest::TempData data_;
    cli::Environment env_{std::nullopt, "demo", "demo"};
    clitest::FakeAccount account_;
    SimServer sim_;
};

TEST_F(GatewayCommands, TheReplyItsRecordAndTheStatus) {
    const Ran credits = Run({"--gateway", sim_.Base(), "credits"});
    EXPECT_EQ(credits.status, 0) << credits.err;
    EXPECT_EQ(credits.out, "100\n");
    const Ran sent = Run({"--gateway", sim_.Base(), "send", "--to", "11987654321", "--text", "oi", "--json"});
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_THAT(sent.out, HasSubstr("\"action\":\"send\""));
    EXPECT_THAT(sent.out, HasSubstr("\"order\":"));

    env_.password = "errada";
    const Ran refused = Run({"--gateway", sim_.Base(), "send", "--to", "11987654321", "--text", "oi"});
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.out, "ERRO: usuário ou senha inválidos\n");
    const Ran unknown = Run({"--gateway", sim_.Base(), "cancel", "999"});
    EXPECT_EQ(unknown.status, 3);

    // Each request kept, as the program's own.
    const std::vector<store::Entry> kept = History();
    ASSERT_EQ(kept.size(), 4u);
    for (const store::Entry& entry : kept) {
        EXPECT_EQ(entry.record.origin, "cli");
        EXPECT_EQ(entry.record.baseAddress, sim_.Base());
    }
    EXPECT_EQ(account_.passwordReads, 0) << "TORPEDO_PASSWORD comes first";
}

// (Another user never gets it: account_test.cpp, where no terminal can prompt.)
TEST_F(GatewayCommands, TheRememberedPasswordIsAskedForLast) {
    env_.password.reset();
    account_.user = "demo";
    account_.password = "demo";
    EXPECT_EQ(Run({"--gateway", sim_.Base(), "credits"}).out, "100\n");
    EXPECT_EQ(account_.passwordReads, 1);

    // A request too long is refused before anybody is asked for a password.
    const Ran tooLong =
        Run({"--gateway", sim_.Base(), "send", "--to", "11987654321", "--text", std::string(9000, 'a')});
    EXPECT_EQ(tooLong.status, 2);
    EXPECT_THAT(tooLong.err, HasSubstr("the message is too long"));
    EXPECT_EQ(account_.passwordReads, 1);
}

TEST_F(GatewayCommands, NoAnswerIsStatusOneWithItsJson) {
    ScriptedServer silent({ScriptedServer::Send("")});  // closes without a reply
    const Ran ran = Run({"--gateway", silent.base(), "credits", "--json"});
    EXPECT_EQ(ran.status, 1);
    EXPECT_THAT(ran.out, HasSubstr("\"error\""));
    EXPECT_THAT(ran.err, HasSubstr("torpedo-cli: "));
    const Ran bad = Run({"--gateway", "ftp://x", "credits"});
    EXPECT_EQ(bad.status, 2);
}

// login remembers an account only once the gateway it names took it;
// the remembered one is never replaced by one the gateway refused.
TEST_F(GatewayCommands, LoginRemembersOnlyWhatTheGatewayTook) {
    env_.user.reset();
    const Ran good = Run({"--gateway", sim_.Base(), "login", "--user", "demo"});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.out + good.err, "");
    EXPECT_EQ(account_.user, "demo");
    EXPECT_EQ(account_.password, "demo");
    EXPECT_EQ(account_.tiedTo, sim_.Base());
    EXPECT_THAT(sim_.Log(), HasSubstr("consultarsaldo usuario=\"demo\""));

    struct Case {
        std::string name;
        std::string user;
        std::string password;
    };
    for (const Case& c : {Case{"a wrong password", "demo", "errada"}, Case{"another user", "bia", "Outra-82"}}) {
        env_.password = c.password;
        const Ran refused = Run({"--gateway", sim_.Base(), "login", "--user", c.user});
        EXPECT_EQ(refused.status, 3) << c.name;
        EXPECT_EQ(refused.err,
                  "torpedo-cli: the gateway did not take the account (ERRO: usuário ou senha inválidos): it was not "
                  "remembered\n")
            << c.name;
        EXPECT_EQ(account_.user, "demo") << c.name;
        EXPECT_EQ(account_.password, "demo") << c.name;
        EXPECT_EQ(account_.stores, 1) << c.name;
    }
    const Ran json = Run({"--gateway", sim_.Base(), "login", "--user", "demo", "--json"});
    EXPECT_EQ(json.status, 3);
    EXPECT_THAT(json.out, HasSubstr("\"action\":\"login\""));
    EXPECT_THAT(json.out, HasSubstr("ERRO: usuário ou senha inválidos"));

    ScriptedServer silent({ScriptedServer::Send("")});
    env_.password = "Nova-12";
    const Ran unanswered = Run({"--gateway", silent.base(), "login", "--user", "demo", "--json"});
    EXPECT_EQ(unanswered.status, 1);
    EXPECT_THAT(unanswered.err, ::testing::StartsWith("torpedo-cli: cannot check the account ("));
    EXPECT_THAT(unanswered.err, ::testing::EndsWith("): it was not remembered\n"));
    EXPECT_THAT(unanswered.out, HasSubstr("\"error\""));
    EXPECT_EQ(account_.stores, 1);

    // A number of credits takes it, on whichever gateway the settings name.
    ScriptedServer other({ScriptedServer::Send(ScriptedServer::Reply("7\r\n"))});
    account_.gateway = other.base();
    const Ran settings = Run({"login", "--user", "demo"});
    EXPECT_EQ(settings.status, 0) << settings.err;
    EXPECT_EQ(account_.password, "Nova-12");
    EXPECT_EQ(account_.tiedTo, other.base());
}

}  // namespace
