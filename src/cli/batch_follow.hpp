#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/batch_command.hpp"
#include "cli/command_line.hpp"
#include "cli/output.hpp"
#include "store/database.hpp"

// Following a batch after it was sent: the latest state the gateway gave for
// each of its orders, and asking again those the follow-up says are due
// (batch/follow_up.hpp).
namespace cli {

// The batch's orders by the gateway's latest state: one line,
// "gateway states: ENVIADO 310 · AGENDADO 80 · CANCELADO 8 · refused 2 ·
// no answer yet 0", the most common state first.
std::string GatewayStatesLine(store::Database& db, std::int64_t batchId);
// The same as JSON: {"states": {"ENVIADO": 310, ...}, "refused": 2, "no_answer": 0}.
nlohmann::ordered_json GatewayStatesJson(store::Database& db, std::int64_t batchId);

// torpedo-cli batch refresh ID [--all]: asks the state of each of the
// batch's open orders that is due for a query (with --all: every open one),
// one request at a time, each kept in the history with the batch, then
// prints the totals. 0 when every query was answered, 1 when one failed.
int RefreshBatch(const Invocation& c, std::int64_t batchId, Output& out, const Access& access);

// torpedo-cli batch due: the same, for every batch, only the due queries.
int RunDue(const Invocation& c, Output& out, const Access& access);

}  // namespace cli
