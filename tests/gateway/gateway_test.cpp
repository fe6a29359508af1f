#include "gateway/gateway.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <random>
#include <thread>

#include "support/listening.hpp"
#include "support/scripted_server.hpp"

using gateway::Action;
using gateway::FetchError;
using gateway::FetchOptions;
using gateway::Gateway;
using gateway::Inputs;
using testsupport::ScriptedServer;
using namespace std::chrono_literals;

namespace {

TEST(RemoveOK, Table) {
    struct Case {
        std::string value;
        std::string expected;
    };
    const Case cases[] = {
        {"OK 12345", "12345"},
        {"OK ", ""},
        {"", ""},
        {"ERRO: senha incorreta", "ERRO: senha incorreta"},
        {"ok 1", "ok 1"},
        {"Ok 1", "Ok 1"},
        {"oK 1", "oK 1"},
        {"OK1", "OK1"},
        {"OK", "OK"},
        {"1 OK 2 OK 3", "1 2 3"},
        {"OK OK 7", "7"},
        {"OOK  K", "O K"},  // "OK " removed leaves "O" + " K": no second pass
        {"OOK K ", "OK "},  // what a removal forms stays
        {"OK\r\n42\r\n", "OK\r\n42\r\n"},
        {"OK 42\r\n", "42\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gateway::RemoveOK(c.value), c.expected) << "value: \"" << c.value << "\"";
    }
}

TEST(BuildAddress, FiveActions) {
    const std::string base = "http://gw.example";
    const Inputs in{"joao", "s3nha", "11999998888", "Ol\xE1 mundo\r\nfim", "12:30", "25/12/2026"};
    struct Case {
        Action action;
        std::string expected;
    };
    const Case cases[] = {
        {Action::Credits, base + "/api/consultarsaldo/?usuario=joao&senha=s3nha"},
        {Action::Status, base + "/api/ConsultaEnvio/?nr_pedido=777&usuario=joao&senha=s3nha"},
        {Action::SendNow, base + "/api/enviasms/?para=11999998888&texto=Ol%E1+mundo%0D%0Afim&usuario=joao&senha=s3nha"},
        {Action::ScheduledSend, base + "/api/enviasms/?para=11999998888&texto=Ol%E1+mundo%0D%0Afim&usuario=joao"
                                       "&senha=s3nha&hora=12%3A30&data=25%2F12%2F2026"},
        {Action::Cancel, base + "/api/cancelaenvio/?usuario=joao&senha=s3nha&nr_pedido=777"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gateway::BuildAddress(base, c.action, in, "777"), c.expected)
            << "action: " << static_cast<int>(c.action);
    }
}

TEST(BuildAddress, EmptyAndOddValuesAreEncodedAndAlwaysPresent) {
    const std::string base = "http://h";
    const Inputs empty{};
    EXPECT_EQ(gateway::BuildAddress(base, Action::Status, empty, ""),
              base + "/api/ConsultaEnvio/?nr_pedido=&usuario=&senha=");
    EXPECT_EQ(gateway::BuildAddress(base, Action::Cancel, empty, ""),
              base + "/api/cancelaenvio/?usuario=&senha=&nr_pedido=");
    EXPECT_EQ(gateway::BuildAddress(base, Action::ScheduledSend, Inputs{"", "", "", "", "  :  ", "  /  /    "}, ""),
              base + "/api/enviasms/?para=&texto=&usuario=&senha=&hora=++%3A++&data=++%2F++%2F++++");
    const Inputs odd{"a&b=c", "p+q%r#s t", "11 9", "", "", ""};
    EXPECT_EQ(gateway::BuildAddress(base, Action::Credits, odd, ""),
              base + "/api/consultarsaldo/?usuario=a%26b%3Dc&senha=p%2Bq%25r%23s+t");
    EXPECT_EQ(gateway::BuildAddress(base, Action::Status, odd, "42\r\n"),
              base + "/api/ConsultaEnvio/?nr_pedido=42%0D%0A&usuario=a%26b%3Dc&senha=p%2Bq%25r%23s+t");
}

TEST(NormalizeBaseAddress, AcceptsHttpAndHttpsWithAHost) {
    struct Case {
        std::string value;
        std::string expected;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"https://sms.example.com//", "https://sms.example.com"},
        {"http://gw.example/prefixo/", "http://gw.example/prefixo"},
        {"http://[::1]:9000", "http://[::1]:9000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gateway::NormalizeBaseAddress(c.value), c.expected) << "value: " << c.value;
    }
}

TEST(NormalizeBaseAddress, RefusesEverythingElse) {
    for (const std::string bad :
         {"", "127.0.0.1:8080", "ftp://host", "file:///etc/passwd", "http://", "http:///x", "http://host/?a=b",
          "http://host/#frag", "http://ho st", "gopher://h", "http://host/#", "http://host#", "http://host?",
          "http://host/?", "http://host/x?/"}) {
        EXPECT_THROW(gateway::NormalizeBaseAddress(bad), std::invalid_argument) << "value: " << bad;
    }
    try {
        gateway::NormalizeBaseAddress("http://joao:segredo@host");
        ADD_FAILURE() << "accepted user info";
    } catch (const std::invalid_argument& e) {
        EXPECT_THAT(e.what(), ::testing::Not(::testing::HasSubstr("segredo")));
    }
}

// The path and query of the address each connection asked for.
std::vector<std::string> Targets(const ScriptedServer& server) {
    std::vector<std::string> targets;
    for (const std::string& head : server.requests()) {
        const auto start = head.find(' ') + 1;
        targets.push_back(head.substr(start, head.find(' ', start) - start));
    }
    return targets;
}

TEST(Gateway, OrderNumberFollowsSendsAndCancelsAndSurvivesAFailure) {
    ScriptedServer server(ScriptedServer::PerConnection{{
        {ScriptedServer::Send(ScriptedServer::Reply("OK 1001"))},
        {ScriptedServer::Send(ScriptedServer::Reply("ENVIADO"))},
        {ScriptedServer::Send(ScriptedServer::Reply("OK 2002"))},
        {ScriptedServer::Send(ScriptedServer::Reply("OK 2002 CANCELADO"))},
        {ScriptedServer::Send(ScriptedServer::Reply("fora", "HTTP/1.1 500 Internal Server Error"))},
        {ScriptedServer::Send("HTTP/1.1 200 OK\r\nContent-Type: text/ht")},  // cut off in its headers
        {ScriptedServer::Send(ScriptedServer::Reply("CANCELADO"))},
        {ScriptedServer::Send(ScriptedServer::Reply("37"))},
    }});
    Gateway gw(server.base() + "/");
    const Inputs in{"u", "p", "119", "oi", "10:00", "01/01/2030"};
    EXPECT_EQ(gw.NumeroPedido(), "");

    EXPECT_EQ(gw.Run(Action::SendNow, in), "1001");
    EXPECT_EQ(gw.Run(Action::Status, in), "ENVIADO");
    EXPECT_EQ(gw.NumeroPedido(), "1001");
    EXPECT_EQ(gw.Run(Action::ScheduledSend, in), "2002");
    EXPECT_EQ(gw.Run(Action::Cancel, in), "2002 CANCELADO");
    EXPECT_THROW(gw.Run(Action::SendNow, in), FetchError);
    EXPECT_EQ(gw.NumeroPedido(), "2002 CANCELADO");
    EXPECT_THROW(gw.Run(Action::Cancel, in), FetchError);
    EXPECT_EQ(gw.NumeroPedido(), "2002 CANCELADO");
    EXPECT_EQ(gw.Run(Action::Status, in), "CANCELADO");
    EXPECT_EQ(gw.Run(Action::Credits, in), "37");
    EXPECT_EQ(gw.NumeroPedido(), "2002 CANCELADO");

    const std::string p = "&usuario=u&senha=p";
    EXPECT_THAT(Targets(server),
                ::testing::ElementsAre(
                    "/api/enviasms/?para=119&texto=oi" + p, "/api/ConsultaEnvio/?nr_pedido=1001" + p,
                    "/api/enviasms/?para=119&texto=oi" + p + "&hora=10%3A00&data=01%2F01%2F2030",
                    "/api/cancelaenvio/?usuario=u&senha=p&nr_pedido=2002", "/api/enviasms/?para=119&texto=oi" + p,
                    "/api/cancelaenvio/?usuario=u&senha=p&nr_pedido=2002+CANCELADO",
                    "/api/ConsultaEnvio/?nr_pedido=2002+CANCELADO" + p, "/api/consultarsaldo/?usuario=u&senha=p"));
}

TEST(Gateway, StatusAndCancelBeforeAnySendSendAnEmptyOrderNumber) {
    ScriptedServer server({ScriptedServer::Send(ScriptedServer::Reply("OK "))});
    Gateway gw(server.base());
    gw.Run(Action::Status, {});
    EXPECT_EQ(gw.Run(Action::Cancel, {}), "");
    EXPECT_THAT(Targets(server), ::testing::ElementsAre("/api/ConsultaEnvio/?nr_pedido=&usuario=&senha=",
                                                        "/api/cancelaenvio/?usuario=&senha=&nr_pedido="));
}

TEST(Gateway, ErrorMessagesNeverHoldThePassword) {
    const std::string password = "Segredo+Forte 99";
    const Inputs in{"u", password, "1", "m", "", ""};
    FetchOptions quick;
    quick.readTimeout = 200ms;
    std::vector<std::string> messages;
    {
        ScriptedServer notFound({ScriptedServer::Send(ScriptedServer::Reply("x", "HTTP/1.1 404 Not Found"))});
        ScriptedServer silent({ScriptedServer::Hang()});
        for (const std::string& base : {notFound.base(), silent.base(), std::string("http://127.0.0.1:1")}) {
            Gateway gw(base, quick);
            try {
                gw.Run(Action::Credits, in);
                ADD_FAILURE() << "succeeded against " << base;
            } catch (const FetchError& e) {
                messages.push_back(e.what());
            }
        }
    }
    for (const std::string& m : messages) {
        EXPECT_THAT(m, ::testing::Not(::testing::HasSubstr("Segredo"))) << m;
    }
}

// A standard form decoder on the server side gets back every byte typed.
TEST(Gateway, EveryFieldArrivesByteForByte) {
    httplib::Server server;
    std::mutex mutex;
    httplib::Params received;
    server.Get("/api/enviasms/", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        received = req.params;
        res.set_content("OK 1", "text/html");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread listener([&] { server.listen_after_bind(); });
    testsupport::WaitUntilListening(server);

    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 40);
    auto text = [&] {
        std::string s(static_cast<std::size_t>(length(random)), '\0');
        for (char& c : s) {
            c = static_cast<char>(byte(random));
        }
        return s;
    };
    Gateway gw("http://127.0.0.1:" + std::to_string(port));
    for (int round = 0; round < 50; ++round) {
        const Inputs in{text(), text(), text(), text(), text(), text()};
        gw.Run(Action::ScheduledSend, in);
        std::lock_guard lock(mutex);
        const std::pair<const char*, const std::string*> fields[] = {{"usuario", &in.user}, {"senha", &in.password},
                                                                     {"para", &in.number},  {"texto", &in.message},
                                                                     {"hora", &in.time},    {"data", &in.date}};
        ASSERT_EQ(received.size(), 6u);
        for (const auto& [name, value] : fields) {
            EXPECT_EQ(received.find(name)->second, *value) << "field: " << name << " round: " << round;
        }
    }
    server.stop();
    listener.join();
}

}  // namespace
