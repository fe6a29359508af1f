#pragma once

#include <optional>
#include <string>

#include "cli/command_line.hpp"
#include "cli/output.hpp"
#include "cli/remembered_account.hpp"
#include "gateway/gateway.hpp"
#include "gateway/record.hpp"

// torpedo-cli's commands and their exit statuses, apart from its main: the
// program gives them its environment and its remembered account, the tests
// their own.
namespace cli {

// Input that is well formed but cannot be used: exit status 2, without the usage.
struct Refusal {
    std::string message;
};

// The variables torpedo-cli reads (UTF-8), absent when unset.
struct Environment {
    std::optional<std::string> gateway;   // TORPEDO_GATEWAY
    std::optional<std::string> user;      // TORPEDO_USER
    std::optional<std::string> password;  // TORPEDO_PASSWORD

    // This process's.
    static Environment OfProcess();
};

// The exit status of one request to the gateway: 1 when it was not
// answered; 3 when a send or a cancel was answered without going through
// (a refusal: a script must be able to tell); else 0.
int ExitStatusOf(gateway::Action action, const gateway::ActionRecord& record);

// What every command that asks the gateway once shares: the password
// (TORPEDO_PASSWORD, else the remembered one or one typed on the terminal,
// asked for last, once everything else is known to be usable), the request
// with its history record, the reply on `out` (as text, or JSON with
// --json) and the exit status (ExitStatusOf). `in` holds everything but the
// password, as the gateway's bytes; `cut` when the message was not read to
// its end. Throws Refusal.
int AskGateway(const Invocation& c, const Environment& env, RememberedAccount& account, const gateway::Client& client,
               gateway::Action action, gateway::Inputs in, const std::string& order, Output& out, bool cut = false);

// Runs a command line: its output on `out`, its messages on standard error.
// Gives the exit status (a Refusal is 2, said on standard error).
int RunCommand(const Invocation& c, const Environment& env, RememberedAccount& account, Output& out);

}  // namespace cli
