// torpedo-cli's remembered account, against the sessions with_keyring.sh
// makes (it names each in TORPEDO_TEST_KEYRING and gives it a fresh HOME
// and XDG folders): a real gnome-keyring ("live"), none ("no-bus",
// "no-service"), and a bus that never answers ("silent"). A suite whose
// session is not the current one skips, so the user's own keyring and
// settings are never touched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/dead_bus_socket.hpp"
#include "support/pty_child.hpp"
#include "support/scripted_server.hpp"
#include "support/sim_server.hpp"

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testsupport::ChildProcess;
using testsupport::PtyChild;

namespace {

namespace fs = std::filesystem;
using Result = ChildProcess::Result;

std::string Session() {
    const char* session = std::getenv("TORPEDO_TEST_KEYRING");
    return session != nullptr ? session : "";
}

std::string Slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// secret-tool, from PATH (with_keyring.sh makes sure it is there).
std::string SecretTool() {
    std::istringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
    for (std::string folder; std::getline(path, folder, ':');) {
        if (const fs::path tool = fs::path(folder) / "secret-tool"; ::access(tool.c_str(), X_OK) == 0) {
            return tool.string();
        }
    }
    return "secret-tool";
}

class CliAccount : public ::testing::Test {
protected:
    // The sessions the suite runs in.
    explicit CliAccount(std::vector<std::string> sessions) : sessions_(std::move(sessions)) {}

    void SetUp() override {
        if (std::find(sessions_.begin(), sessions_.end(), Session()) == sessions_.end()) {
            GTEST_SKIP() << "needs with_keyring.sh's session " << sessions_.front() << "; TORPEDO_TEST_KEYRING is '"
                         << Session() << "'";
        }
        const char* home = std::getenv("HOME");
        const char* config = std::getenv("XDG_CONFIG_HOME");
        ASSERT_TRUE(home != nullptr && config != nullptr);
        home_ = home;
        settingsFile_ = fs::path(config) / "torpedo" / "torpedo.conf";
        fs::remove(settingsFile_);
    }

    // torpedo-cli against the simulator, with no account in the environment
    // and no terminal.
    Result Cli(const std::vector<std::string>& args, const std::string& input = "",
               const std::vector<std::string>& environment = {}) const {
        return ChildProcess::Run(TORPEDO_CLI_PATH, args, Environment(environment), input);
    }
    std::vector<std::string> Environment(const std::vector<std::string>& changes = {}) const {
        std::vector<std::string> env = {"TORPEDO_GATEWAY=" + sim_.Base(), "TORPEDO_USER", "TORPEDO_PASSWORD"};
        env.insert(env.end(), changes.begin(), changes.end());
        return env;
    }
    Result Login(const std::string& user, const std::string& password) const {
        return Cli({"login", "--user", user, "--password-stdin"}, password + "\n");
    }

    // What the window would have written after "Lembrar usuário e senha".
    void RememberInSettings(const std::string& user) const {
        fs::create_directories(settingsFile_.parent_path());
        std::ofstream(settingsFile_) << "[account]\nremember=true\nuser=" << user << "\n";
    }

    // The files under HOME that hold `text`: the settings, the keyring's own
    // files and whatever else a fallback might have written.
    std::vector<std::string> FilesHolding(const std::string& text) const {
        std::vector<std::string> holding;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(home_)) {
            if (entry.is_regular_file() && Slurp(entry.path()).find(text) != std::string::npos) {
                holding.push_back(entry.path().string());
            }
        }
        return holding;
    }

    int Requests() const {
        const std::string log = sim_.Log();
        return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    }

    const std::string password_ = "Segredo-99";
    testsupport::SimServer sim_{sim::Config{"demo", "Segredo-99", 100}};
    fs::path home_;
    fs::path settingsFile_;

private:
    std::vector<std::string> sessions_;
};

const std::string kNoPassword = "torpedo-cli: TORPEDO_PASSWORD is not set and there is no terminal to ask on\n";

// ---------------------------------------------------------------- live

class CliAccountLive : public CliAccount {
protected:
    CliAccountLive() : CliAccount({"live"}) {}

    void SetUp() override {
        CliAccount::SetUp();
        if (!IsSkipped()) {
            ChildProcess::Run(SecretTool(), {"clear", "server", "torpedo"});  // what an earlier test left
        }
    }

    // The password the Secret Service holds for `user`, as the window stores it.
    static Result Lookup(const std::string& user) {
        return ChildProcess::Run(SecretTool(), {"lookup", "server", "torpedo", "user", user});
    }
};

TEST_F(CliAccountLive, LoginThenCommandsNeedNoAccountAndLogoutForgetsIt) {
    const Result login = Login("demo", password_);
    ASSERT_EQ(login.status, 0) << login.err;
    EXPECT_EQ(login.out + login.err, "");

    // Kept as the window keeps it: the name in the settings, the password in the keyring.
    const std::string settings = Slurp(settingsFile_);
    EXPECT_THAT(settings, HasSubstr("remember=true"));
    EXPECT_THAT(settings, HasSubstr("user=demo"));
    EXPECT_EQ(Lookup("demo").out, password_);
    EXPECT_THAT(FilesHolding(password_), IsEmpty());

    // No TORPEDO_USER, no TORPEDO_PASSWORD and no terminal: the remembered account.
    const Result credits = Cli({"credits"});
    EXPECT_EQ(credits.status, 0) << credits.err;
    EXPECT_EQ(credits.out, "100\n");
    const Result sent = Cli({"send", "--to", "11987654321", "--text", "oi"});
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_THAT(sim_.Log(), HasSubstr("enviasms usuario=\"demo\""));

    const Result logout = Cli({"logout"});
    EXPECT_EQ(logout.status, 0) << logout.err;
    EXPECT_NE(Lookup("demo").status, 0) << "the password is still in the keyring";
    EXPECT_THAT(Slurp(settingsFile_), HasSubstr("remember=false"));
    EXPECT_THAT(Slurp(settingsFile_), Not(HasSubstr("demo")));

    const int requests = Requests();
    const Result named = Cli({"credits"}, "", {"TORPEDO_USER=demo"});
    EXPECT_EQ(named.status, 2);
    EXPECT_EQ(named.err, kNoPassword);
    const Result nameless = Cli({"credits"});
    EXPECT_EQ(nameless.status, 2);
    EXPECT_EQ(nameless.err,
              "torpedo-cli: TORPEDO_USER is not set and no account is remembered (see torpedo-cli login)\n");
    EXPECT_EQ(Requests(), requests);

    const Result again = Cli({"logout"});  // nothing left to forget
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_THAT(FilesHolding(password_), IsEmpty());
}

TEST_F(CliAccountLive, TheEnvironmentComesFirstAndAnotherUserNeverGetsTheStoredPassword) {
    // login takes the account from the environment too.
    const Result login = Cli({"login"}, "", {"TORPEDO_USER=demo", "TORPEDO_PASSWORD=" + password_});
    ASSERT_EQ(login.status, 0) << login.err;
    EXPECT_EQ(Lookup("demo").out, password_);

    const Result wrong = Cli({"credits"}, "", {"TORPEDO_PASSWORD=errada"});
    EXPECT_EQ(wrong.out, "ERRO: usuário ou senha inválidos\n");
    EXPECT_EQ(Cli({"credits"}, "", {"TORPEDO_USER=demo"}).out, "100\n");

    const int requests = Requests();
    const Result other = Cli({"credits"}, "", {"TORPEDO_USER=bia"});
    EXPECT_EQ(other.status, 2);
    EXPECT_EQ(other.err, kNoPassword);
    EXPECT_EQ(Requests(), requests);

    // One account is remembered: a login as another (on another gateway,
    // which checks it) replaces it.
    testsupport::SimServer biaGateway{sim::Config{"bia", "Outra-82", 7}};
    const Result bia =
        Cli({"login", "--user", "bia", "--password-stdin", "--gateway", biaGateway.Base()}, "Outra-82\n");
    ASSERT_EQ(bia.status, 0) << bia.err;
    EXPECT_NE(Lookup("demo").status, 0) << "the first account's password stayed";
    EXPECT_EQ(Lookup("bia").out, "Outra-82");
    EXPECT_THAT(sim_.Log(), Not(HasSubstr("usuario=\"bia\"")));
    EXPECT_EQ(Cli({"credits", "--gateway", biaGateway.Base()}).out, "7\n");
    // The account is the gateway's that took it: another gateway never gets its password.
    const int before = Requests();
    const Result elsewhere = Cli({"credits"});
    EXPECT_EQ(elsewhere.status, 2);
    EXPECT_EQ(elsewhere.err, kNoPassword);
    EXPECT_EQ(Requests(), before);
}

TEST_F(CliAccountLive, LoginRemembersOnlyWhatTheGatewayTook) {
    const Result good = Login("demo", password_);
    ASSERT_EQ(good.status, 0) << good.err;
    EXPECT_THAT(sim_.Log(), HasSubstr("consultarsaldo usuario=\"demo\""));
    const std::string settings = Slurp(settingsFile_);
    EXPECT_THAT(settings, HasSubstr(sim_.Base()));

    // Refused by the gateway: the remembered account stays as it was.
    struct Case {
        std::string user;
        std::string password;
    };
    for (const Case& c : {Case{"demo", "errada"}, Case{"bia", "Outra-82"}}) {
        const Result refused = Login(c.user, c.password);
        EXPECT_EQ(refused.status, 3) << c.user;
        EXPECT_EQ(refused.err,
                  "torpedo-cli: the gateway did not take the account (ERRO: usuário ou senha inválidos): it was not "
                  "remembered\n")
            << c.user;
        EXPECT_EQ(Lookup("demo").out, password_) << c.user;
        EXPECT_NE(Lookup("bia").status, 0) << c.user;
        EXPECT_EQ(Slurp(settingsFile_), settings) << c.user;
    }

    // A gateway that does not answer checks nothing: nothing changes either.
    testsupport::ScriptedServer silent({testsupport::ScriptedServer::Send("")});
    const Result unanswered =
        Cli({"login", "--user", "demo", "--password-stdin", "--gateway", silent.base()}, "Nova-12\n");
    EXPECT_EQ(unanswered.status, 1);
    EXPECT_THAT(unanswered.err, ::testing::StartsWith("torpedo-cli: cannot check the account ("));
    EXPECT_THAT(unanswered.err, ::testing::EndsWith("): it was not remembered\n"));
    EXPECT_EQ(Lookup("demo").out, password_);
    EXPECT_EQ(Slurp(settingsFile_), settings);
    EXPECT_EQ(Cli({"credits"}).out, "100\n");
}

TEST_F(CliAccountLive, LoginOnTheTerminalWithoutEcho) {
    PtyChild terminal(TORPEDO_CLI_PATH, {"login", "--user", "demo"}, Environment());
    ASSERT_TRUE(terminal.WaitFor("Password: ")) << terminal.Output();
    EXPECT_EQ(terminal.Modes().c_lflag & ECHO, 0u);
    terminal.Type(password_ + "\n");
    EXPECT_EQ(terminal.Wait(), 0) << terminal.Output();
    EXPECT_THAT(terminal.Output(), Not(HasSubstr(password_)));
    EXPECT_EQ(Lookup("demo").out, password_);
    EXPECT_EQ(Cli({"credits"}).out, "100\n");
}

TEST_F(CliAccountLive, LoginRefusesWhatCannotBeUsedAndKeepsNothing) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string input;
        std::string err;
    };
    const std::string stdinFlag = "--password-stdin";
    const Case cases[] = {
        {"no user", {"login", stdinFlag}, password_ + "\n", "login needs --user NAME or TORPEDO_USER"},
        {"empty user", {"login", "--user", "", stdinFlag}, password_ + "\n", "--user is empty"},
        {"user outside the code page",
         {"login", "--user", "ana\xF0\x9F\x98\x80", stdinFlag},
         password_ + "\n",
         "U+1F600"},
        {"empty password", {"login", "--user", "demo", stdinFlag}, "\n", "the password is empty"},
        {"nothing on standard input", {"login", "--user", "demo", stdinFlag}, "", "the password is empty"},
        {"password outside the code page",
         {"login", "--user", "demo", stdinFlag},
         "Segredo-\xF0\x9F\x98\x80\n",
         "the password holds a character that the gateway's code page"},
        {"password too long",
         {"login", "--user", "demo", stdinFlag},
         std::string(9000, 'x') + "\n",
         "the password on standard input is longer than the 8000 bytes a gateway takes"},
        {"no terminal to ask on", {"login", "--user", "demo"}, "", "there is no terminal to ask on"},
    };
    for (const Case& c : cases) {
        const Result r = Cli(c.args, c.input);
        EXPECT_EQ(r.status, 2) << c.name << "\n" << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.err)) << c.name;
        EXPECT_THAT(r.err, Not(HasSubstr("Segredo"))) << c.name;
    }
    EXPECT_FALSE(fs::exists(settingsFile_));
    const Result search = ChildProcess::Run(SecretTool(), {"search", "--all", "server", "torpedo"});
    EXPECT_EQ(search.out, "") << "something was stored";

    // Settings that cannot be written (a folder in the file's place) take
    // the password back out of the keyring: nobody would find it there.
    fs::create_directories(settingsFile_);
    const Result unwritable = Login("demo", password_);
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(unwritable.err,
              "torpedo-cli: cannot remember the account: cannot write " + settingsFile_.string() + "\n");
    EXPECT_NE(Lookup("demo").status, 0) << "the password stayed in the keyring";
    fs::remove(settingsFile_);
}

// ---------------------------------------------------------------- no keyring

class CliAccountAbsent : public CliAccount {
protected:
    CliAccountAbsent() : CliAccount({"no-bus", "no-service"}) {}

    // What to_string(KeyringError) says in this session.
    static std::string Reason() { return Session() == "no-bus" ? "no D-Bus session" : "no Secret Service"; }
};

TEST_F(CliAccountAbsent, CommandsFallToThePromptOrTheUsageError) {
    RememberInSettings("demo");
    const Result r = Cli({"credits"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "torpedo-cli: the remembered password cannot be read: " + Reason() + "\n" + kNoPassword);
    EXPECT_EQ(Requests(), 0);

    PtyChild terminal(TORPEDO_CLI_PATH, {"credits"}, Environment());
    ASSERT_TRUE(terminal.WaitFor("Password: ")) << terminal.Output();
    terminal.Type(password_ + "\n");
    EXPECT_EQ(terminal.Wait(), 0) << terminal.Output();
    EXPECT_THAT(terminal.Output(), HasSubstr("100\r\n"));
}

TEST_F(CliAccountAbsent, LoginAndLogoutFailWithTheReasonAndChangeNothing) {
    const Result fresh = Login("demo", password_);
    EXPECT_EQ(fresh.status, 1);
    EXPECT_EQ(fresh.err, "torpedo-cli: cannot remember the account: " + Reason() + "\n");
    EXPECT_FALSE(fs::exists(settingsFile_));

    // On a terminal, it says so before anyone types a password.
    PtyChild terminal(TORPEDO_CLI_PATH, {"login", "--user", "demo"}, Environment());
    EXPECT_EQ(terminal.Wait(), 1) << terminal.Output();
    EXPECT_THAT(terminal.Output(), Not(HasSubstr("Password: ")));
    EXPECT_THAT(terminal.Output(), HasSubstr(Reason()));

    RememberInSettings("bia");
    const std::string before = Slurp(settingsFile_);
    EXPECT_EQ(Login("demo", password_).status, 1);
    const Result logout = Cli({"logout"});
    EXPECT_EQ(logout.status, 1);
    EXPECT_EQ(logout.err, "torpedo-cli: cannot forget the account: " + Reason() + "\n");
    // The user name stays, so a logout once the keyring is back still finds the password.
    EXPECT_EQ(Slurp(settingsFile_), before);
    EXPECT_THAT(FilesHolding(password_), IsEmpty());

    fs::remove(settingsFile_);
    const Result nothing = Cli({"logout"});
    EXPECT_EQ(nothing.status, 0) << nothing.err;
}

// ---------------------------------------------------------------- silent bus

class CliAccountSilent : public CliAccount {
protected:
    CliAccountSilent() : CliAccount({"silent"}) {}
};

TEST_F(CliAccountSilent, AKeyringThatNeverAnswersIsGivenUpOn) {
    const char* socket = std::getenv("TORPEDO_TEST_BUS_SOCKET");
    ASSERT_NE(socket, nullptr);
    const testsupport::DeadBusSocket silent(socket, true);
    RememberInSettings("demo");
    const Result r = Cli({"credits"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "torpedo-cli: the remembered password cannot be read: keyring did not answer in time\n" + kNoPassword);
    const Result login = Login("demo", password_);
    EXPECT_EQ(login.status, 1);
    EXPECT_EQ(login.err, "torpedo-cli: cannot remember the account: keyring did not answer in time\n");
    EXPECT_EQ(Requests(), 0);
}

}  // namespace
