#include <date/tz.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <set>
#include <sstream>
#include <thread>

#include "gateway/fetch.hpp"
#include "gateway/fetch_pool.hpp"
#include "gateway/gateway.hpp"
#include "gateway/windows1252.hpp"
#include "sim/simulator.hpp"
#include "support/child_process.hpp"
#include "support/listening.hpp"
#include "support/sim_server.hpp"

using gateway::Action;
using gateway::Gateway;
using gateway::Inputs;
using namespace std::chrono;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// A moment as a scheduled send's hora "HH:MM" and data "DD/MM/AAAA" write it, in `zone`.
std::pair<std::string, std::string> HoraData(system_clock::time_point t,
                                             const std::string& zone = sim::Config{}.timezone) {
    const date::zoned_time<minutes> local(zone, floor<minutes>(t));
    return {date::format("%H:%M", local), date::format("%d/%m/%Y", local)};
}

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
        std::tie(in.time, in.date) = HoraData(when);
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

// A pinned clock the test moves, for the rules that depend on the time.
struct PinnedClock {
    std::atomic<system_clock::time_point> at{sys_days{2030y / June / 15} + hours(12)};
    sim::Simulator::Clock Function() {
        return [this] { return at.load(); };
    }
};

sim::Params Account(sim::Params more = {}) {
    more.emplace("usuario", "demo");
    more.emplace("senha", "demo");
    return more;
}

// data and hora are the gateway's local time: the configured zone's, not the process's.
TEST(Simulator, ReadsAScheduleInItsTimeZone) {
    using sys = system_clock::time_point;
    const sys noon = sys_days{2030y / June / 15} + hours(12);  // UTC
    struct Case {
        std::string zone;
        std::string data;
        std::string hora;
        sys due;  // nothing in the past: an empty reply expected, the send refused
        bool refused;
    };
    const Case cases[] = {
        {"America/Sao_Paulo", "15/06/2030", "10:00", noon + hours(1), false},  // UTC-3
        {"America/Sao_Paulo", "15/06/2030", "08:30", {}, true},
        {"UTC", "15/06/2030", "12:30", noon + minutes(30), false},
        {"UTC", "15/06/2030", "10:00", {}, true},
        {"Asia/Tokyo", "16/06/2030", "08:00", sys_days{2030y / June / 15} + hours(23), false},  // UTC+9
        // Summer time: 02:30 does not exist on that day, and is taken as the change at 02:00 EST.
        {"America/New_York", "09/03/2031", "02:30", sys_days{2031y / March / 9} + hours(7), false},
    };
    for (const Case& c : cases) {
        PinnedClock clock;
        clock.at = std::min(noon, c.refused ? noon : c.due - minutes(1));
        sim::Config config;
        config.timezone = c.zone;
        sim::Simulator simulator(config, clock.Function());
        const std::string reply = *simulator.Handle(
            "/api/enviasms/", Account({{"para", "11987654321"}, {"texto", "oi"}, {"hora", c.hora}, {"data", c.data}}));
        const std::string name = c.zone + " " + c.data + " " + c.hora;
        if (c.refused) {
            EXPECT_EQ(gateway::Windows1252ToUtf8(reply), "ERRO: data e hora já passaram") << name;
            continue;
        }
        ASSERT_EQ(reply, "OK 1001") << name;
        const sim::Params state = Account({{"nr_pedido", "1001"}});
        clock.at = c.due - seconds(1);
        EXPECT_EQ(*simulator.Handle("/api/ConsultaEnvio/", state), "AGENDADO") << name;
        clock.at = c.due;
        EXPECT_EQ(*simulator.Handle("/api/ConsultaEnvio/", state), "ENVIADO") << name;
    }
    sim::Config unknown;
    unknown.timezone = "Mars/Olympus_Mons";
    EXPECT_THROW(sim::Simulator{unknown}, std::runtime_error);
}

TEST(Simulator, TakesAtMostTheMaximumRateInAnySecond) {
    PinnedClock clock;
    const system_clock::time_point t0 = clock.at;
    sim::Config config;
    config.maxRatePerSecond = 3;
    sim::Simulator simulator(config, clock.Function());
    struct Step {
        milliseconds at;
        std::optional<seconds> retryAfter;  // nothing: taken
    };
    const Step steps[] = {
        {0ms, std::nullopt},    {0ms, std::nullopt},    {400ms, std::nullopt},
        {400ms, seconds(1)},    {999ms, seconds(1)},     // the first two still within the second
        {1000ms, std::nullopt}, {1000ms, std::nullopt},  // they left it; the refused ones never counted
        {1000ms, seconds(1)},   {1399ms, seconds(1)},   {1400ms, std::nullopt},
    };
    for (const Step& step : steps) {
        clock.at = t0 + step.at;
        EXPECT_EQ(simulator.Throttled(), step.retryAfter) << step.at.count() << " ms";
    }
    sim::Simulator unlimited(sim::Config{}, clock.Function());
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(unlimited.Throttled(), std::nullopt);
    }
}

// The simulator on a loopback port with a clock the test holds still.
class PinnedSimServer {
public:
    explicit PinnedSimServer(sim::Config config)
        : simulator_(config, clock_.Function(), [this](const std::string& line) {
              std::lock_guard lock(mutex_);
              log_ += line + '\n';
          }) {
        simulator_.Mount(server_);
        port_ = sim::Bind(server_, "127.0.0.1", 0);
        listener_ = std::thread([this] { server_.listen_after_bind(); });
        testsupport::WaitUntilListening(server_);
        // One request before any come at once, as SimServer sends (see tests/tsan.supp).
        httplib::Client(Base()).Get("/");
    }
    ~PinnedSimServer() {
        server_.stop();
        listener_.join();
    }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string Log() {
        std::lock_guard lock(mutex_);
        return log_;
    }

private:
    PinnedClock clock_;
    std::mutex mutex_;
    std::string log_;
    sim::Simulator simulator_;
    httplib::Server server_;
    int port_ = 0;
    std::thread listener_;
};

// Beyond the rate, a request is not taken: 429 with Retry-After, which the
// gateway library reports as rate-limited, a request the gateway did not see.
TEST(Simulator, ARequestBeyondTheRateGets429WithRetryAfter) {
    sim::Config config;
    config.maxRatePerSecond = 2;
    PinnedSimServer server(config);
    const Inputs demo{"demo", "demo", "11987654321", "oi", "", ""};
    Gateway gw(server.Base());
    EXPECT_EQ(gw.Run(Action::SendNow, demo), "1001");
    EXPECT_EQ(gw.Run(Action::SendNow, demo), "1002");
    try {
        gw.Run(Action::SendNow, demo);
        ADD_FAILURE() << "a third request within the second was taken";
    } catch (const gateway::FetchError& e) {
        EXPECT_EQ(e.kind(), gateway::FetchError::Kind::RateLimited) << e.what();
        EXPECT_EQ(e.status(), 429);
        EXPECT_EQ(e.retryAfter(), seconds(1));
    }
    const std::string log = server.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
    EXPECT_THAT(log, HasSubstr("enviasms usuario=\"demo\" senha=*** para=\"11987654321\" texto=\"oi\" -> 429 Too "
                               "Many Requests (Retry-After: 1)"));
}

// A batch's connections, 32 at once, each kept for every request it makes.
// cpp-httplib's defaults (8 workers, 5 requests a connection) would leave
// most of them waiting seconds for a worker: longer than the read limit here.
TEST(Simulator, ServesThirtyTwoKeptConnectionsAtOnce) {
    sim::Config config;
    config.credits = 1000;
    config.latency = milliseconds(50);
    PinnedSimServer server(config);
    gateway::FetchOptions options;
    options.readTimeout = seconds(3);
    gateway::FetchPool pool(32, options);
    const std::string address =
        Gateway(server.Base()).Address(Action::SendNow, {"demo", "demo", "11987654321", "oi", "", ""});
    std::set<std::string> orders;
    for (int round = 0; round < 8; ++round) {
        for (std::uint64_t tag = 0; tag < 32; ++tag) {
            pool.Submit(address, tag);
        }
        while (pool.InFlight() > 0) {
            for (const gateway::FetchPool::Completion& c : pool.Wait()) {
                ASSERT_FALSE(c.error) << c.error->what();
                orders.insert(c.body);
            }
        }
    }
    EXPECT_EQ(orders.size(), 256u);

    // Kept alive: no reply asks to close, whatever the count.
    httplib::Client client(server.Base());
    client.set_keep_alive(true);
    for (int i = 0; i < 8; ++i) {  // cpp-httplib's default would close after 5
        const auto res = client.Get("/api/consultarsaldo/?usuario=demo&senha=demo");
        ASSERT_TRUE(res);
        EXPECT_NE(res->get_header_value("Connection"), "close") << "request " << i;
    }
}

TEST(TorpedoSim, DelaysRepliesAndCapsTheRateAsAsked) {
    testsupport::ChildProcess sim(TORPEDO_SIM_PATH,
                                  {"--port", "0", "--latency", "10", "--max-rate", "1/s", "--timezone", "UTC"});
    const std::string first = sim.ReadLine();
    ASSERT_THAT(first, ::testing::MatchesRegex("listening on http://127\\.0\\.0\\.1:[0-9]+"));
    const std::string base = first.substr(std::string("listening on ").size());
    // A first request parsed alone, outside the rate (no route): cpp-httplib
    // sets up its parser on it, which ThreadSanitizer cannot see ordered
    // (tests/tsan.supp says why).
    ASSERT_TRUE(httplib::Client(base).Get("/"));
    // Two at once: one within the rate, one beyond it, however long each took.
    std::multiset<std::string> outcomes;
    {
        gateway::FetchPool pool(2);
        pool.Submit(base + "/api/consultarsaldo/?usuario=demo&senha=demo", 1);
        pool.Submit(base + "/api/consultarsaldo/?usuario=demo&senha=demo", 2);
        while (pool.InFlight() > 0) {
            for (const auto& c : pool.Wait()) {
                outcomes.insert(c.error ? std::string(gateway::to_string(c.error->kind())) : c.body);
            }
        }
    }  // its connections closed, so the simulator need not wait for them to stop
    EXPECT_THAT(outcomes, ::testing::ElementsAre("100", "rate-limited"));
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
}

TEST(TorpedoSim, RefusesAnUnknownTimeZone) {
    testsupport::ChildProcess sim(TORPEDO_SIM_PATH, {"--port", "0", "--timezone", "Mars/Olympus_Mons"});
    EXPECT_EQ(sim.ReadLine(), "");
    EXPECT_EQ(sim.Wait(), 2);
    EXPECT_THAT(sim.ErrorOutput(), HasSubstr("torpedo-sim: unknown time zone: Mars/Olympus_Mons"));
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
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--port", "70000"},
                                                                                      {"--credits", "x"},
                                                                                      {"--bogus", "1"},
                                                                                      {"--port"},
                                                                                      {"--latency", "-1"},
                                                                                      {"--max-rate", "0/s"},
                                                                                      {"--max-rate", "10/min"},
                                                                                      {"--max-rate", "10"}}) {
        testsupport::ChildProcess sim(TORPEDO_SIM_PATH, args);
        EXPECT_EQ(sim.Wait(), 2) << args[0];
        EXPECT_THAT(sim.ErrorOutput(), HasSubstr("Usage")) << args[0];
    }
}

}  // namespace
