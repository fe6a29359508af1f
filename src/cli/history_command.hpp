#pragma once

#include <functional>

#include "cli/command_line.hpp"
#include "cli/output.hpp"
#include "gateway/gateway.hpp"

// torpedo-cli history and history refresh. Each gives the exit status.
namespace cli {

// Prints the kept actions, newest first, in the form --json or --csv asks
// for. 1 when the store cannot be read (its sentence on standard error).
int ShowHistory(const Invocation& c, Output& out);

// Asks `client`'s gateway for the state of each order (the command line's,
// else the open ones the history holds for this gateway), one at a time,
// keeping each in the history. `account` gives the user and the password;
// it is called once, and only when there is an order to ask for. 0 when
// every query was answered, 1 when one failed or the store cannot be read.
int RefreshHistory(const Invocation& c, const gateway::Client& client, const std::function<gateway::Inputs()>& account,
                   Output& out);

}  // namespace cli
