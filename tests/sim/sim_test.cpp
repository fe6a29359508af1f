#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <set>
#include <sstream>
#include <thread>

#include "gateway/gateway.hpp"
#include "gateway/windows1252.hpp"
#include "sim/simulator.hpp"
#include "support/child_process.hpp"
#include "support/local_time.hpp"
#include "support/sim_server.hpp"

using gateway::Action;
using gateway::Gateway;
using gateway::Inputs;
using namespace std::chrono;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

class SimulatorTest : public ::testing::Test {
protected:
    void Start(sim::Config config) {
        server_.reset();
        server_ = std::make_unique<testsupport::SimServer>(config);
    }
    void SetUp() override { Start({}); }

    std::string Base() const { return server_->Base(); }
    std::string Log() const { return server_->Log(); }
    Inputs Demo(std::string message = "oi") const { return {"demo", "demo", "11987654321", message, "", ""}; }
    Inputs Scheduled(system_clock::time_point when) const {
        Inputs in = Demo();
        std::tie(in.time, in.date) = testsupport::HoraData(when);
        return in;
    }

    std::unique_ptr<testsupport::SimServer> server_;
};

TEST_F(SimulatorTest, SendStateScheduleCancelAndCredits) {
    Gateway gw(Base());
    EXPECT_EQ(gw.Run(Action::Credits, Demo()), "100");
    const std::string first = gw.Run(Action::SendNow, Demo());
    EXPECT_THAT(first, ::testing::MatchesRegex("[0-9]+"));
    EXPECT_EQ(gw.Run(Action::Status, Demo()), "ENVIADO");
    EXPECT_EQ(gw.Run(Action::Credits, Demo()), "99");

    const std::string scheduled = gw.Run(Action::ScheduledSend, Scheduled(system_clock::now() + hours(48)));
    EXPECT_NE(scheduled, first);
    EXPECT_EQ(gw.Run(Action::Status, Demo()), "AGENDADO");
    EXPECT_EQ(gw.Run(Action::Credits, Demo()), "98");  // reserved
    EXPECT_EQ(gw.Run(Action::Cancel, Demo()), scheduled);
    EXPECT_EQ(gw.Run(Action::Status, Demo()), "CANCELADO");
    EXPECT_EQ(gw.Run(Action::Credits, Demo()), "99");  // given back
    EXPECT_THAT(gw.Run(Action::Cancel, Demo()), StartsWith("ERRO"));

    // A scheduled sending counts as sent once its time has passed.
    gw.Run(Action::ScheduledSend, Scheduled(system_clock::now() + hours(2)));
    server_->Advance(hours(3));
    EXPECT_EQ(gw.Run(Action::Status, Demo()), "ENVIADO");
    EXPECT_THAT(gw.Run(Action::Cancel, Demo()), StartsWith("ERRO"));
    EXPECT_EQ(gw.Run(Action::Credits, Demo()), "98");
}

TEST_F(SimulatorTest, ALongMessageCostsOneCreditPerPart) {
    Gateway gw(Base());
    gw.Run(Action::SendNow, Demo(std::string(161, 'a')));
    EXPECT_EQ(gw.Run(Action::Credits, Demo()), "98");
    gw.Run(Action::SendNow, Demo("ol\xE3"));  // UCS-2, still one part
    EXPECT_EQ(gw.Run(Action::Credits, Demo()), "97");
}

TEST_F(SimulatorTest, ErrorTextsForBadCredentialsAndBadInput) {
    const auto past = system_clock::now() - hours(1);
    struct Case {
        std::string name;
        Action action;
        Inputs in;
        std::string expected;  // UTF-8
    };
    Inputs wrongPassword = Demo();
    wrongPassword.password = "errada";
    Inputs wrongUser = Demo();
    wrongUser.user = "outro";
    Inputs emptyNumber = Demo();
    emptyNumber.number = "";
    Inputs dashedNumber = Demo();
    dashedNumber.number = "11-98765";
    Inputs badTime = Scheduled(system_clock::now() + hours(48));
    badTime.time = "25:00";
    Inputs badDate = Scheduled(system_clock::now() + hours(48));
    badDate.date = "31/02/2030";
    // Far dates, beyond what a time_point of nanoseconds holds (1678 to 2262).
    Inputs farPast = Scheduled(system_clock::now() + hours(48));
    farPast.date = "01/01/1000";
    Inputs yearZero = farPast;
    yearZero.date = "01/01/0000";
    Inputs blankSchedule = Demo();
    blankSchedule.time = "  :  ";
    blankSchedule.date = "  /  /    ";
    const std::string credentials = "ERRO: usuário ou senha inválidos";
    const Case cases[] = {
        {"credits, wrong password", Action::Credits, wrongPassword, credentials},
        {"credits, wrong user", Action::Credits, wrongUser, credentials},
        {"state, wrong password", Action::Status, wrongPassword, credentials},
        {"send, wrong password", Action::SendNow, wrongPassword, credentials},
        {"cancel, wrong password", Action::Cancel, wrongPassword, credentials},
        {"empty number", Action::SendNow, emptyNumber, "ERRO: número de destino inválido (só dígitos, com DDD)"},
        {"number with dash", Action::SendNow, dashedNumber, "ERRO: número de destino inválido (só dígitos, com DDD)"},
        {"empty message", Action::SendNow, Demo(""), "ERRO: mensagem vazia"},
        {"unknown order", Action::Status, Demo(), "ERRO: pedido não encontrado"},
        {"cancel unknown order", Action::Cancel, Demo(), "ERRO: pedido não encontrado"},
        {"bad time", Action::ScheduledSend, badTime, "ERRO: hora inválida (use HH:MM)"},
        {"bad date", Action::ScheduledSend, badDate, "ERRO: data inválida (use DD/MM/AAAA)"},
        {"blank schedule", Action::ScheduledSend, blankSchedule, "ERRO: hora inválida (use HH:MM)"},
        {"past", Action::ScheduledSend, Scheduled(past), "ERRO: data e hora já passaram"},
        {"far past", Action::ScheduledSend, farPast, "ERRO: data e hora já passaram"},
        {"year zero", Action::ScheduledSend, yearZero, "ERRO: data inválida (use DD/MM/AAAA)"},
        {"served after far dates", Action::Credits, Demo(), "100"},
    };
    for (const Case& c : cases) {
        Gateway gw(Base());  // a fresh client: no order number yet
        EXPECT_EQ(gateway::Windows1252ToUtf8(gw.Run(c.action, c.in)), c.expected) << "case: " << c.name;
    }
    EXPECT_EQ(server_->Simulator().Credits(), 100);
}

TEST_F(SimulatorTest, TheLastDayOfYear9999IsInTheFuture) {
    Inputs in = Demo();
    in.time = "23:59";
    in.date = "31/12/9999";
    Gateway gw(Base());
    EXPECT_THAT(gw.Run(Action::ScheduledSend, in), ::testing::MatchesRegex("[0-9]+"));
    server_->Advance(hours(24 * 365 * 100));  // still far from 9999, and within the clock's nanoseconds
    EXPECT_EQ(gw.Run(Action::Status, Demo()), "AGENDADO");
    EXPECT_EQ(gw.Run(Action::Credits, Demo()), "99");
    EXPECT_EQ(gw.Run(Action::Cancel, Demo()), gw.NumeroPedido());
    EXPECT_EQ(gw.Run(Action::Credits, Demo()), "100");
}

TEST_F(SimulatorTest, NoCreditsLeft) {
    Start({"demo", "demo", 1});
    Gateway gw(Base());
    gw.Run(Action::SendNow, Demo());
    EXPECT_EQ(gateway::Windows1252ToUtf8(gw.Run(Action::SendNow, Demo())), "ERRO: créditos insuficientes");
    EXPECT_EQ(gw.Run(Action::Credits, Demo()), "0");
}

TEST_F(SimulatorTest, MessagesArriveByteForByte) {
    Gateway gw(Base());
    gw.Run(Action::SendNow, Demo("Ol\xE1, a\xE7\xE3o!\r\n1+1=2 & 50% #tag \x80"));
    EXPECT_THAT(Log(), HasSubstr("texto=\"Olá, ação!\\r\\n1+1=2 & 50% #tag €\""));
}

TEST_F(SimulatorTest, ConcurrentSendsKeepTheCreditsConsistent) {
    Start({"demo", "demo", 1000});
    constexpr int kThreads = 8;
    constexpr int kSends = 25;
    std::mutex mutex;
    std::set<std::string> orders;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            Gateway gw(Base());
            for (int i = 0; i < kSends; ++i) {
                const std::string order = gw.Run(Action::SendNow, Demo());
                gw.Run(Action::Credits, Demo());
                std::lock_guard lock(mutex);
                orders.insert(order);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(orders.size(), static_cast<std::size_t>(kThreads * kSends));
    EXPECT_EQ(Gateway(Base()).Run(Action::Credits, Demo()), std::to_string(1000 - kThreads * kSends));
}

// The log may be read while requests are being served: each read sees whole lines.
TEST_F(SimulatorTest, LogReadWhileServing) {
    constexpr int kSends = 40;
    std::atomic<bool> done{false};
    std::thread sender([&] {
        Gateway gw(Base());
        for (int i = 0; i < kSends; ++i) {
            gw.Run(Action::SendNow, Demo());
        }
        done = true;
    });
    std::vector<std::string> seen;  // each different read, so at most kSends
    const auto deadline = steady_clock::now() + seconds(60);
    while (!done && steady_clock::now() < deadline) {
        if (std::string log = Log(); !log.empty() && (seen.empty() || log != seen.back())) {
            seen.push_back(std::move(log));
        }
        std::this_thread::yield();
    }
    sender.join();
    for (const std::string& log : seen) {
        EXPECT_EQ(log.back(), '\n') << "a read ended inside a line: " << log.substr(log.rfind('\n') + 1);
    }
    const std::string log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), kSends);
}

TEST_F(SimulatorTest, PasswordNeverInTheLog) {
    Start({"demo", "Segredo-42", 100});
    Inputs in = Scheduled(system_clock::now() + hours(48));
    in.password = "Segredo-42";
    Gateway gw(Base());
    for (Action a : {Action::Credits, Action::SendNow, Action::Status, Action::ScheduledSend, Action::Cancel}) {
        gw.Run(a, in);
    }
    in.password = "Segredo-43";
    gw.Run(Action::Credits, in);
    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr("senha=***"));
    EXPECT_THAT(log, Not(HasSubstr("Segredo")));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 6);
}

TEST(TorpedoSim, RunsAsAProgramOnAFreePort) {
    testsupport::ChildProcess sim(TORPEDO_SIM_PATH, {"--port", "0", "--password", "hunter2"});
    const std::string first = sim.ReadLine();
    ASSERT_THAT(first, ::testing::MatchesRegex("listening on http://127\\.0\\.0\\.1:[0-9]+"));
    EXPECT_THAT(sim.ReadLine(), Not(HasSubstr("hunter2")));
    Gateway gw(first.substr(std::string("listening on ").size()));
    EXPECT_EQ(gw.Run(Action::Credits, {"demo", "hunter2", "", "", "", ""}), "100");
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_THAT(sim.ErrorOutput(), HasSubstr("consultarsaldo"));
    EXPECT_THAT(sim.ErrorOutput(), Not(HasSubstr("hunter2")));
}

// The command line is UTF-8; the account is compared with what arrives, in Windows-1252.
TEST(TorpedoSim, AccountOptionsAreUtf8Text) {
    testsupport::ChildProcess sim(TORPEDO_SIM_PATH, {"--port", "0", "--user", "joão", "--password", "senhã"});
    const std::string first = sim.ReadLine();
    ASSERT_THAT(first, ::testing::MatchesRegex("listening on http://127\\.0\\.0\\.1:[0-9]+"));
    EXPECT_THAT(sim.ReadLine(), HasSubstr("user joão,"));
    Gateway gw(first.substr(std::string("listening on ").size()));
    EXPECT_EQ(gw.Run(Action::Credits, {"jo\xE3o", "senh\xE3", "", "", "", ""}), "100");
    EXPECT_EQ(gateway::Windows1252ToUtf8(gw.Run(Action::Credits, {"jo\xC3\xA3o", "senh\xC3\xA3", "", "", "", ""})),
              "ERRO: usuário ou senha inválidos");
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_THAT(sim.ErrorOutput(), HasSubstr("usuario=\"joão\""));
}

TEST(TorpedoSim, RefusesAnAccountWindows1252CannotCarry) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--user", "jo\xE3o"}, "--user is not valid UTF-8"},
        {{"--user", "ana\u2603"},
         "--user: the character \u201C\u2603\u201D (U+2603) cannot be carried in Windows-1252"},
        {{"--password", "senha\U0001F600x"}, "--password holds a character that Windows-1252 cannot carry"},
        {{"--password", "senh\xE3"}, "--password is not valid UTF-8"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--port", "0"});
        testsupport::ChildProcess sim(TORPEDO_SIM_PATH, args);
        const std::string out = sim.ReadLine();  // nothing when refused, "listening on" if it serves
        if (!out.empty()) {
            sim.Signal(SIGTERM);
        }
        EXPECT_EQ(out, "") << c.message;
        EXPECT_EQ(sim.Wait(), 2) << c.message;
        EXPECT_THAT(sim.ErrorOutput(), HasSubstr("torpedo-sim: " + c.message)) << c.message;
        EXPECT_THAT(sim.ErrorOutput(), Not(HasSubstr("senh"))) << c.message;
    }
}

TEST(TorpedoSim, RefusesBadOptions) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--port", "70000"}, {"--credits", "x"}, {"--bogus", "1"}, {"--port"}}) {
        testsupport::ChildProcess sim(TORPEDO_SIM_PATH, args);
        EXPECT_EQ(sim.Wait(), 2) << args[0];
        EXPECT_THAT(sim.ErrorOutput(), HasSubstr("Usage")) << args[0];
    }
}

}  // namespace
