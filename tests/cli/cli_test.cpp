#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gateway/gateway.hpp"
#include "support/child_process.hpp"
#include "support/local_time.hpp"
#include "support/pty_child.hpp"
#include "support/scripted_server.hpp"
#include "support/sim_server.hpp"
#include "support/temporary_dir.hpp"
#include "temp_data.hpp"

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using testsupport::ChildProcess;
using testsupport::PtyChild;
using testsupport::ScriptedServer;

namespace {

using Result = ChildProcess::Result;

class CliTest : public ::testing::Test {
protected:
    // Runs torpedo-cli against the simulator with the demo account.
    Result Cli(const std::vector<std::string>& args, const std::string& input = "",
               std::vector<std::string> environment = {}, const ChildProcess::Output& output = {}) {
        return ChildProcess::Run(TORPEDO_CLI_PATH, args, Environment(environment), input, output);
    }
    // A home of its own: no account that the user remembered is asked for.
    std::vector<std::string> Environment(const std::vector<std::string>& changes = {}) const {
        std::vector<std::string> env = {"TORPEDO_GATEWAY=" + sim_.Base(),
                                        "TORPEDO_USER=demo",
                                        "TORPEDO_PASSWORD=" + password_,
                                        "HOME=" + home_.path().string(),
                                        "XDG_CONFIG_HOME=" + (home_.path() / ".config").string(),
                                        data_.Variable()};
        env.insert(env.end(), changes.begin(), changes.end());
        return env;
    }
    // How many send requests the simulator has had, from its log.
    int Sends() const {
        std::istringstream log(sim_.Log());
        int n = 0;
        for (std::string line; std::getline(log, line);) {
            n += line.starts_with("enviasms ") ? 1 : 0;
        }
        return n;
    }

    testsupport::TemporaryDir home_;
    clitest::TempData data_;  // each test's history apart
    std::string password_ = "Segredo-99";
    testsupport::SimServer sim_{sim::Config{"demo", "Segredo-99", 100}};
};

TEST_F(CliTest, EachSubcommandAgainstTheSimulator) {
    EXPECT_EQ(Cli({"credits"}).out, "100\n");

    const Result sent = Cli({"send", "--to", "11987654321", "--text", "oi"});
    EXPECT_EQ(sent.status, 0);
    ASSERT_THAT(sent.out, MatchesRegex("[0-9]+\n"));
    const std::string order = sent.out.substr(0, sent.out.size() - 1);
    EXPECT_EQ(Cli({"status", order}).out, "ENVIADO\n");

    const auto [hora, data] = testsupport::HoraData(std::chrono::system_clock::now() + std::chrono::hours(24));
    const Result scheduled = Cli({"send", "--to", "11987654321", "--text", "depois", "--date", data, "--time", hora});
    ASSERT_THAT(scheduled.out, MatchesRegex("[0-9]+\n"));
    const std::string later = scheduled.out.substr(0, scheduled.out.size() - 1);
    EXPECT_EQ(Cli({"status", later}).out, "AGENDADO\n");
    EXPECT_EQ(Cli({"cancel", later}).out, later + "\n");  // the reply after the OK removal
    EXPECT_EQ(Cli({"status", later}).out, "CANCELADO\n");
    EXPECT_EQ(Cli({"--gateway", sim_.Base(), "credits"}).out, "99\n");

    const Result refused = Cli({"--json", "cancel", later});
    EXPECT_EQ(refused.status, 3);  // answered, but without "OK "
    EXPECT_EQ(refused.out,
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
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.out, "ERRO: usuário ou senha inválidos\n");
}

TEST_F(CliTest, NoAccentsSwapsTheMessageBeforeItIsCheckedAndSent) {
    struct Case {
        std::string name;
        std::string text;
        std::string logged;  // the simulator's log of texto
    };
    const Case cases[] = {
        {"accents", "ação", "\"acao\""},
        {"what GSM 7-bit has stays", "é à ü Ç €", "\"é à ü Ç €\""},
        {"typographic signs", "“Olá” – até…", "\"\\\"Ola\\\" - até...\""},
        // Neither the hyphen U+2010 nor the combining tilde is in Windows-1252:
        // without the swap these could not be sent at all.
        {"a hyphen outside the code page", "pré‐pago", "\"pré-pago\""},
        {"a decomposed accent", "na\u0303o", "\"nao\""},
        {"line breaks still go as CR LF", "ação\nnão", "\"acao\\r\\nnao\""},
    };
    for (const Case& c : cases) {
        const Result r = Cli({"send", "--no-accents", "--to", "119", "--text", c.text});
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_THAT(sim_.Log(), HasSubstr("texto=" + c.logged + " ->")) << c.name;
    }
    const Result piped = Cli({"send", "--to", "119", "--no-accents"}, "Atenção: promoção\n");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_THAT(sim_.Log(), HasSubstr("texto=\"Atencao: promocao\" ->"));

    // Each ã takes three bytes of the request (%E3) and an a one: the length
    // check sees the swapped message.
    const std::string accents = [] {
        std::string text;
        for (int i = 0; i < 3000; ++i) {
            text += "ã";
        }
        return text;
    }();
    const int before = Sends();
    EXPECT_EQ(Cli({"send", "--to", "119", "--text", accents}).status, 2);
    EXPECT_EQ(Cli({"send", "--to", "119", "--text", accents, "--no-accents"}).status, 0);
    EXPECT_EQ(Sends(), before + 1);

    // What has no look-alike still stops the command, as without the swap.
    const Result emoji = Cli({"send", "--no-accents", "--to", "119", "--text", "ação \xF0\x9F\x98\x80"});
    EXPECT_EQ(emoji.status, 2);
    EXPECT_THAT(emoji.err, HasSubstr("U+1F600"));
    const Result invalid = Cli({"send", "--no-accents", "--to", "119"}, "a\xC3(");
    EXPECT_EQ(invalid.status, 2);
    EXPECT_EQ(invalid.err, "torpedo-cli: the message is not valid UTF-8\n");
    EXPECT_EQ(Sends(), before + 1);
}

TEST_F(CliTest, CharacterOutsideTheCodePageStopsBeforeAnyRequest) {
    const Result r = Cli({"send", "--to", "119", "--text", "oi \xF0\x9F\x98\x80"});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("U+1F600"));
    const Result invalid = Cli({"send", "--to", "119"}, "\xC3(");
    EXPECT_EQ(invalid.status, 2);
    EXPECT_THAT(invalid.err, HasSubstr("UTF-8"));
    EXPECT_EQ(sim_.Log(), "");
}

TEST_F(CliTest, TheGatewayInTheSettingsFileComesAfterTheEnvironment) {
    const std::filesystem::path folder = home_.path() / ".config" / "torpedo";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "torpedo.conf") << "[gateway]\naddress=" << sim_.Base() << "\n";
    const Result stored = Cli({"credits"}, "", {"TORPEDO_GATEWAY"});
    EXPECT_EQ(stored.status, 0) << stored.err;
    EXPECT_EQ(stored.out, "100\n");
    // The environment and --gateway still come first.
    EXPECT_EQ(Cli({"credits"}, "", {"TORPEDO_GATEWAY=http://127.0.0.1:1"}).status, 1);
    EXPECT_EQ(Cli({"--gateway", "http://127.0.0.1:1", "credits"}, "", {"TORPEDO_GATEWAY"}).status, 1);
}

TEST_F(CliTest, ExitStatuses) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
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
        const std::string shown = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(r.status, c.status) << "args: " << shown << "\n" << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.err)) << "args: " << shown;
        if (c.status != 0) {
            EXPECT_EQ(r.out, "") << "args: " << shown;
        }
    }
    EXPECT_THAT(Cli({"--help"}).out, HasSubstr("torpedo-cli [--gateway URL]"));
}

TEST_F(CliTest, SendAndCancelRefusedByTheGatewayExitThree) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> environment;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {{"send", "--to", "", "--text", "oi"}, {}, 3, "ERRO: número de destino inválido (só dígitos, com DDD)\n"},
        {{"send", "--to", "119", "--text", "oi"}, {"TORPEDO_PASSWORD=errada"}, 3, "ERRO: usuário ou senha inválidos\n"},
        {{"cancel", "424242"}, {}, 3, "ERRO: pedido não encontrado\n"},
        // The queries take any answer as theirs.
        {{"status", "424242"}, {}, 0, "ERRO: pedido não encontrado\n"},
        {{"credits"}, {"TORPEDO_PASSWORD=errada"}, 0, "ERRO: usuário ou senha inválidos\n"},
    };
    for (const Case& c : cases) {
        const Result r = Cli(c.args, "", c.environment);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1] << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];  // the reply is still printed
    }
}

TEST_F(CliTest, OutputThatCannotBeWrittenFailsAndKeepsTheReplyOnStandardError) {
    const ChildProcess::Output outputs[] = {ChildProcess::ToFile("/dev/full"), ChildProcess::Closed()};
    for (const ChildProcess::Output& output : outputs) {
        const std::string where = output.kind == ChildProcess::Output::Kind::Closed ? "closed" : "/dev/full";
        const int before = Sends();
        const Result sent = Cli({"send", "--to", "11987654321", "--text", "oi"}, "", {}, output);
        EXPECT_EQ(sent.status, 1) << where;
        EXPECT_EQ(Sends(), before + 1) << where;  // the SMS went
        EXPECT_THAT(sent.err, MatchesRegex("torpedo-cli: cannot write the output \\(.+\\); the reply was: [0-9]+\n"))
            << where;
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--json", "credits"}, std::vector<std::string>{"--version"}}) {
            const Result r = Cli(args, "", {}, output);
            EXPECT_EQ(r.status, 1) << where << " " << args[0];
            EXPECT_THAT(r.err, HasSubstr("cannot write the output")) << where << " " << args[0];
        }
    }
}

TEST_F(CliTest, ControlCharactersFromTheGatewayAreShownEscapedOnStandardError) {
    ScriptedServer server({ScriptedServer::Send(ScriptedServer::Reply("", "HTTP/1.1 500 \x1B[31mBroken\a"))});
    const Result r = Cli({"credits"}, "", {"TORPEDO_GATEWAY=" + server.base()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "torpedo-cli: HTTP/1.1 500 \\x1B[31mBroken\\x07\n");

    const Result json = Cli({"--json", "credits"}, "", {"TORPEDO_GATEWAY=" + server.base()});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out,
              "{\"action\":\"credits\",\"error\":{\"kind\":\"http-status\",\"message\":\"HTTP/1.1 500 "
              "\\u001b[31mBroken\\u0007\"}}\n");
    EXPECT_EQ(json.err, r.err);
}

TEST_F(CliTest, ControlCharactersInTheReplyPassThroughAPipeAndAreEscapedOnATerminal) {
    const std::string reply = "A\x1B[31mB\aC\r\nD\tE";
    ScriptedServer server({ScriptedServer::Send(ScriptedServer::Reply(reply))});
    const Result piped = Cli({"credits"}, "", {"TORPEDO_GATEWAY=" + server.base()});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, reply + "\n");

    PtyChild terminal(TORPEDO_CLI_PATH, {"credits"}, Environment({"TORPEDO_GATEWAY=" + server.base()}));
    EXPECT_EQ(terminal.Wait(), 0) << terminal.Output();
    // The terminal itself turns each line feed into CR LF.
    EXPECT_EQ(terminal.Output(), "A\\x1B[31mB\\x07C\r\r\nD\tE\r\n");
}

TEST_F(CliTest, MessageTooLongForOneRequestIsRefusedBeforeAnyRequest) {
    gateway::Inputs in{"demo", password_, "119", std::string(9000, 'a'), "", ""};
    const auto fits = gateway::MessageOverLimit(sim_.Base(), gateway::Action::SendNow, in, "");
    ASSERT_TRUE(fits.has_value());
    const Result r = Cli({"send", "--to", "119", "--text", in.message});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "torpedo-cli: the message is too long: 9000 characters, at most " + std::to_string(*fits) +
                         " fit in one request\n");

    // From standard input, reading stops once the message cannot fit.
    const Result piped = Cli({"send", "--to", "119"}, std::string(1048400, 'a'));
    EXPECT_EQ(piped.status, 2);
    EXPECT_THAT(piped.err, MatchesRegex("torpedo-cli: the message is too long: at least [0-9]+ characters, at most " +
                                        std::to_string(*fits) + " fit in one request\n"));

    // A message that just fits goes.
    in.message.resize(*fits);
    EXPECT_EQ(Cli({"send", "--to", "119"}, in.message + "\n\n").status, 0);
    EXPECT_EQ(Sends(), 1);
}

TEST_F(CliTest, HugeStandardInputIsNotReadToTheEnd) {
    ChildProcess cli(TORPEDO_CLI_PATH, {"send", "--to", "119"}, Environment());
    const std::string chunk(64 * 1024, 'a');
    std::size_t written = 0;
    constexpr std::size_t kTotal = 100 * 1024 * 1024;
    while (written < kTotal && cli.WriteInput(chunk)) {
        written += chunk.size();
    }
    cli.CloseInput();
    EXPECT_EQ(cli.Wait(), 2);
    EXPECT_LT(written, kTotal);  // the pipe broke: the child stopped reading and ended
    EXPECT_THAT(cli.ErrorOutput(), HasSubstr("the message is too long"));
    EXPECT_EQ(sim_.Log(), "");
}

TEST_F(CliTest, PasswordPromptOnTheTerminalWithoutEcho) {
    PtyChild terminal(TORPEDO_CLI_PATH, {"credits"}, Environment({"TORPEDO_PASSWORD"}));
    ASSERT_TRUE(terminal.WaitFor("Password: ")) << terminal.Output();
    EXPECT_EQ(terminal.Modes().c_lflag & ECHO, 0u);
    terminal.Type(password_ + "\n");
    EXPECT_EQ(terminal.Wait(), 0) << terminal.Output();
    EXPECT_THAT(terminal.Output(), HasSubstr("100\r\n"));
    EXPECT_THAT(terminal.Output(), Not(HasSubstr(password_)));
    EXPECT_NE(terminal.Modes().c_lflag & ECHO, 0u);
}

TEST_F(CliTest, SignalAtThePasswordPromptGivesTheTerminalItsEchoBack) {
    for (const int signal : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) {
        PtyChild terminal(TORPEDO_CLI_PATH, {"credits"}, Environment({"TORPEDO_PASSWORD"}));
        ASSERT_TRUE(terminal.WaitFor("Password: ")) << strsignal(signal) << ": " << terminal.Output();
        ASSERT_EQ(terminal.Modes().c_lflag & ECHO, 0u) << strsignal(signal);
        terminal.Signal(signal);
        EXPECT_EQ(terminal.Wait(), 128 + signal) << strsignal(signal);  // still ended by the signal
        EXPECT_NE(terminal.Modes().c_lflag & ECHO, 0u) << strsignal(signal);
    }
    EXPECT_EQ(sim_.Log(), "");
}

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

    // A password the code page cannot carry is refused without naming its character.
    const Result emoji = Cli({"credits"}, "", {"TORPEDO_PASSWORD=Segredo-\xF0\x9F\x98\x80"});
    EXPECT_EQ(emoji.status, 2);
    EXPECT_EQ(emoji.err,
              "torpedo-cli: the password holds a character that the gateway's code page (Windows-1252) cannot "
              "carry\n");
}

TEST_F(CliTest, NoPasswordAndNoTerminalIsRefused) {
    const Result r = Cli({"credits"}, "", {"TORPEDO_PASSWORD"});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("TORPEDO_PASSWORD"));
    EXPECT_EQ(sim_.Log(), "");
}

}  // namespace
