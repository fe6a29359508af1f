#include "gateway/account_check.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "gateway/operations.hpp"

namespace {

using gateway::Action;

TEST(AccountAccepted, OnlyAnAnswerThatTookTheAccount) {
    struct Case {
        Action action;
        std::optional<std::string> reply;  // nothing: no answer
        bool accepted;
    };
    const Case cases[] = {
        {Action::Credits, "100", true},
        {Action::Credits, " 0\r\n", true},
        {Action::Credits, "ERRO: usu\xE1rio ou senha inv\xE1lidos", false},
        {Action::Credits, "", false},
        {Action::Credits, "12a", false},
        {Action::Credits, "1234567890123456789", false},  // past what a count of credits can be
        {Action::SendNow, "OK 123", true},
        {Action::ScheduledSend, "OK 124", true},
        {Action::Cancel, "OK 123", true},
        {Action::SendNow, "ERRO: usu\xE1rio ou senha inv\xE1lidos", false},
        {Action::Cancel, "ERRO: pedido n\xE3o encontrado", false},
        {Action::SendNow, "OK", false},
        {Action::Status, "ENVIADO", false},  // a state says nothing of who asked
        {Action::Status, "OK 1", false},
        {Action::Credits, std::nullopt, false},
        {Action::SendNow, std::nullopt, false},
    };
    for (const Case& c : cases) {
        gateway::ActionRecord record;
        record.action = c.action;
        record.reply = c.reply;
        if (!c.reply) {
            record.failure = gateway::FetchError::Kind::CouldNotConnect;
        }
        EXPECT_EQ(gateway::AccountAccepted(record), c.accepted)
            << gateway::OperationOf(c.action).name << " " << c.reply.value_or("(no answer)");
    }
}

}  // namespace
