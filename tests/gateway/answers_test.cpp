#include "gateway/answers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Answers, SuccessIsAReplyHoldingOkBlank) {
    struct Case {
        std::string reply;
        bool success;
    };
    const Case cases[] = {
        {"OK 1001", true},
        {"OK ", true},
        {"pedido OK 1001", true},  // anywhere, as the OK removal finds it
        {"1 OK 2 OK 3", true},
        {"OK\r\n1001", false},
        {"OK", false},
        {"ok 1001", false},
        {"Ok 1001", false},
        {"ERRO: créditos insuficientes", false},
        {"ERRO: pedido não está agendado, não pode ser cancelado", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gateway::IsSuccess(c.reply), c.success) << "reply: \"" << c.reply << "\"";
        // The order the reply names is what the OK removal leaves: a reply
        // with nothing to remove names none of its own.
        EXPECT_EQ(gateway::RemoveOK(c.reply) != c.reply, c.success) << "reply: \"" << c.reply << "\"";
    }
}

TEST(Answers, RefusalsAreTheErroReplies) {
    struct Case {
        std::string reply;
        bool refusal;
        bool unknownOrder;
    };
    const Case cases[] = {
        {"ERRO: pedido n\xE3o encontrado", true, true},  // the simulator's, Windows-1252
        {"ERRO: pedido não encontrado", true, true},     // a gateway that answers in UTF-8
        {"ERRO: pedido inexistente", true, true},
        {"Erro: order not found", true, true},
        {"  \r\nERRO: PEDIDO NAO ENCONTRADO\r\n", true, true},
        {"ERRO: usu\xE1rio ou senha inv\xE1lidos", true, false},
        {"ERRO: usuário não encontrado", true, false},  // the account, not the order
        {"ERRO: nr_pedido inv\xE1lido", true, false},   // the request, not the order
        {"ERRO", true, false},
        {"erro: tente mais tarde", true, false},
        {"ENVIADO", false, false},
        {"AGENDADO", false, false},
        {"CANCELADO", false, false},
        {"pedido n\xE3o encontrado", false, false},  // no ERRO: a state, however it reads
        {"ERR: pedido n\xE3o encontrado", false, false},
        {"", false, false},
        {"   ", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gateway::IsRefusal(c.reply), c.refusal) << "reply: \"" << c.reply << "\"";
        EXPECT_EQ(gateway::IsUnknownOrder(c.reply), c.unknownOrder) << "reply: \"" << c.reply << "\"";
    }
}

TEST(Answers, OutOfCreditsIsARefusalAboutTheCreditsBeingShort) {
    struct Case {
        std::string reply;
        bool outOfCredits;
    };
    const Case cases[] = {
        {"ERRO: cr\xE9"
         "ditos insuficientes",
         true},                                  // the simulator's, Windows-1252
        {"ERRO: créditos insuficientes", true},  // a gateway that answers in UTF-8
        {"ERRO: cr\xE9"
         "dito insuficiente",
         true},
        {"  erro: CREDITOS INSUFICIENTES\r\n", true},
        {"ERRO: saldo insuficiente", true},
        {"ERRO: sem cr\xE9"
         "ditos",
         true},
        {"ERRO: cr\xE9"
         "ditos esgotados",
         true},
        {"Error: insufficient credits", true},
        {"ERROR: not enough balance", true},
        {"ERRO: no credits left", true},
        {"ERRO: usu\xE1rio ou senha inv\xE1lidos", false},  // the account, not its credits
        {"ERRO: n\xFAmero de destino inv\xE1lido (s\xF3 d\xEDgitos, com DDD)", false},
        {"ERRO: mensagem vazia", false},
        {"ERRO: cr\xE9"
         "dito",
         false},                              // credits named, nothing short
        {"ERRO: valor insuficiente", false},  // short, but not the credits
        {"ERRO: editado sem motivo", false},  // "dit" without "cr" before it
        {"cr\xE9"
         "ditos insuficientes",
         false},  // no ERRO: not a refusal
        {"OK 1001", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gateway::IsOutOfCredits(c.reply), c.outOfCredits) << "reply: \"" << c.reply << "\"";
    }
}

TEST(Answers, FinalStatesAreTheConfiguredOnesExactly) {
    struct Case {
        std::string state;
        bool byDefault;
        bool withEntregue;  // a gateway configured with ENTREGUE and CANCELADO
    };
    const Case cases[] = {
        {"ENVIADO", true, false},   {"CANCELADO", true, true},
        {"ENTREGUE", false, true},  {"AGENDADO", false, false},
        {"enviado", false, false},  {"ENVIADO\r\n", false, false},
        {" ENVIADO", false, false}, {"ERRO: pedido n\xE3o encontrado", false, false},
        {"", false, false},
    };
    const std::vector<std::string_view> configured = {"ENTREGUE", "CANCELADO"};
    for (const Case& c : cases) {
        EXPECT_EQ(gateway::IsFinalState(c.state), c.byDefault) << "state: \"" << c.state << "\"";
        EXPECT_EQ(gateway::IsFinalState(c.state, configured), c.withEntregue) << "state: \"" << c.state << "\"";
        EXPECT_FALSE(gateway::IsFinalState(c.state, {})) << "state: \"" << c.state << "\"";
    }
}

TEST(Answers, CreditsArePlainNumbers) {
    struct Case {
        std::string reply;
        std::optional<long long> credits;
    };
    const Case cases[] = {
        {"100", 100},
        {"0", 0},
        {"007", 7},
        {" 98\r\n", 98},
        {"\t42 ", 42},
        {"999999999999999999", 999999999999999999LL},  // 18 digits
        {"1000000000000000000", std::nullopt},         // 19: past what is kept
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {"1 000", std::nullopt},
        {"1.000", std::nullopt},
        {"12abc", std::nullopt},
        {"OK 100", std::nullopt},
        {"ERRO: usu\xE1rio ou senha inv\xE1lidos", std::nullopt},
        {"", std::nullopt},
        {" \r\n", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gateway::CreditsOf(c.reply), c.credits) << "reply: \"" << c.reply << "\"";
    }
}

}  // namespace
