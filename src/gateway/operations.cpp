#include "gateway/operations.hpp"

#include <array>

namespace gateway {
namespace {

constexpr Parameter kCredits[] = {{"usuario", Value::User}, {"senha", Value::Password}};
constexpr Parameter kStatus[] = {{"nr_pedido", Value::Order}, {"usuario", Value::User}, {"senha", Value::Password}};
constexpr Parameter kSendNow[] = {
    {"para", Value::Number}, {"texto", Value::Message}, {"usuario", Value::User}, {"senha", Value::Password}};
constexpr Parameter kScheduledSend[] = {{"para", Value::Number},    {"texto", Value::Message}, {"usuario", Value::User},
                                        {"senha", Value::Password}, {"hora", Value::Time},     {"data", Value::Date}};
constexpr Parameter kCancel[] = {{"usuario", Value::User}, {"senha", Value::Password}, {"nr_pedido", Value::Order}};

constexpr std::array<Operation, 5> kOperations = {{
    {Action::Credits, "credits", "credits", "/api/consultarsaldo/", kCredits, false},
    {Action::Status, "status", "status", "/api/ConsultaEnvio/", kStatus, false},
    {Action::SendNow, "send", "send", "/api/enviasms/", kSendNow, true},
    {Action::ScheduledSend, "scheduled-send", "send", "/api/enviasms/", kScheduledSend, true},
    {Action::Cancel, "cancel", "cancel", "/api/cancelaenvio/", kCancel, true},
}};

// The table is indexed by Action.
constexpr bool InActionOrder() {
    for (std::size_t i = 0; i < kOperations.size(); ++i) {
        if (static_cast<std::size_t>(kOperations[i].action) != i) {
            return false;
        }
    }
    return true;
}
static_assert(InActionOrder());

}  // namespace

std::span<const Operation> Operations() { return kOperations; }

const Operation& OperationOf(Action action) { return kOperations.at(static_cast<std::size_t>(action)); }

std::string_view to_string(Action action) { return OperationOf(action).name; }

}  // namespace gateway
