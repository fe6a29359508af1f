#pragma once

#include <functional>

#include "batch/runner.hpp"
#include "cli/command_line.hpp"
#include "cli/output.hpp"
#include "gateway/gateway.hpp"

namespace cli {

// What the batch command takes from the program: the gateway and the
// account, each asked for only when needed (the account may prompt for the
// password). Both throw as the program's other commands do.
struct Access {
    std::function<gateway::Client()> client;
    std::function<batch::Credentials()> account;
    // The settings' gateway zone and horizon (RememberedAccount), read when asked.
    std::function<std::optional<std::string>()> gatewayZone = [] { return std::nullopt; };
    std::function<std::optional<int>()> horizonDays = [] { return std::nullopt; };
};

// torpedo-cli batch FILE ..., batch list, batch show ID, batch cancel ID.
// Gives the exit status: for a batch that is sent, 0 when every row of the
// file is "enviado", 3 when some row was refused (by the plan or the
// gateway), failed or is "incerto", 1 when the batch could not run (the
// file, its columns, the database) or a dry run could not read the
// credits, 2 for a usage error, 128 + the signal
// when Ctrl+C (SIGINT), SIGTERM or SIGHUP stopped it.
int RunBatch(const Invocation& c, Output& out, const Access& access);

// torpedo-cli optout add NUMBER, remove NUMBER, list, import FILE.
// optout add also cancels the number's orders still scheduled at the
// gateway and drops its "aguardando" rows, unless --keep-scheduled.
int RunOptOut(const Invocation& c, Output& out, const Access& access);

}  // namespace cli
