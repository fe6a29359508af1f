#pragma once

#include <span>
#include <string_view>

namespace gateway {

// The five operations of the gateway's web interface.
enum class Action { Credits, Status, SendNow, ScheduledSend, Cancel };

// The values an operation's address can carry, each from one input.
enum class Value { User, Password, Number, Message, Time, Date, Order };

struct Parameter {
    std::string_view name;  // as the gateway spells it: usuario, senha, nr_pedido ...
    Value value;
};

// One row of the operations table: everything that differs between the
// operations. Adding an operation is adding a row (and its Action).
struct Operation {
    Action action;
    std::string_view name;                  // stable name for records, JSON and logs: "credits", "scheduled-send" ...
    std::string_view command;               // torpedo-cli's command: both sends are "send"
    std::string_view path;                  // after the base address, up to the '?'
    std::span<const Parameter> parameters;  // in the order they go into the query
    bool givesOrder;                        // the reply, after the OK removal, becomes the order number
};

// Every operation, in the order of Action.
std::span<const Operation> Operations();
const Operation& OperationOf(Action action);

// The stable name of an action ("credits", "status", "send", "scheduled-send", "cancel").
std::string_view to_string(Action action);

}  // namespace gateway
