#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "batch/runner.hpp"
#include "batch/zones.hpp"
#include "gateway/gateway.hpp"
#include "store/database.hpp"

// The rows still to come: those kept "aguardando" (their own moment beyond
// the horizon when their batch ran), handed to the gateway once the horizon
// reaches them, and what an opt-out does to a number's rows to come.
namespace batch {

struct HandOverSummary {
    std::size_t batches = 0;  // with a row handed over
    std::size_t due = 0;      // rows whose horizon has come, sent this run
    std::size_t enviado = 0;
    std::size_t recusado = 0;
    std::size_t falhou = 0;
    std::size_t incerto = 0;
    std::size_t waiting = 0;  // still beyond the horizon: left for a later run
    std::size_t passed = 0;   // their moment passed while they waited: left, never sent late
    bool stopped = false;
    bool outOfCredits = false;
};

// One row handed over: its batch, its journal row and how it ended.
struct HandedOver {
    std::int64_t batchId = 0;
    const store::BatchRow& row;  // as it waited; valid during the callback only
    store::SendState state = store::SendState::Falhou;
    gateway::ActionRecord record;
};

// Sends, as scheduled sends for their moment, every batch's "aguardando"
// rows whose moment (the gateway's date and time, on `gatewayZone`'s
// clock) is no more than `horizon` after `now`, one request at a time,
// each claimed and journaled as a batch's run does. A row whose moment is
// not after `now` is left as it is: a reminder is never sent late.
HandOverSummary HandOverWaiting(store::Database& db, const gateway::Client& client, const Credentials& account,
                                const TimeZone& gatewayZone, std::chrono::days horizon, Instant now,
                                const std::function<void(const HandedOver&)>& onRow = {}, std::stop_token stop = {});

// What an opt-out did to the number's rows to come.
struct OptOutReach {
    std::size_t scheduled = 0;  // orders scheduled for a moment after now
    std::size_t cancelled = 0;  // of them, cancels the gateway took
    std::size_t refused = 0;    // answered without "OK "
    std::size_t failed = 0;     // no answer
    std::int64_t dropped = 0;   // "aguardando" rows dropped
};

// For a number just opted out (as the batch sends it): cancels its orders
// still scheduled at the gateway (their moment after `now`, on
// `gatewayZone`'s clock), each kept in the history with its batch, and
// drops its "aguardando" rows. `account` is asked for only when there is
// an order to cancel.
OptOutReach ReachOptOut(store::Database& db, const gateway::Client& client, const std::function<Credentials()>& account,
                        std::string_view number, const TimeZone& gatewayZone, Instant now, std::stop_token stop = {});

}  // namespace batch
