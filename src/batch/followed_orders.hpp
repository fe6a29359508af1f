#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/zones.hpp"
#include "gateway/answers.hpp"
#include "store/database.hpp"

// A batch's orders as the follow-up sees them (batch/follow_up.hpp): what
// the history knows of each one's state and queries. For torpedo-cli batch
// refresh and due and the batch window alike.
namespace batch {

struct FollowedOrder {
    std::string order;  // Windows-1252
    std::string baseAddress;
    std::optional<std::string> state;  // the latest reply to a state query, Windows-1252
    Instant since{};                   // FollowedSince: the send, or its later scheduled moment
    std::optional<Instant> lastQuery;  // the latest query at or after `since`
    std::size_t queries = 0;           // made at or after `since`
    bool scheduled = false;            // sent as a scheduled send

    bool Open(std::span<const std::string_view> finals = gateway::kDefaultFinalStates) const;
    // Open, and its next query (NextQuery) has come at `now`.
    bool Due(Instant now) const;
};

// The earliest next query of the open orders (for a window's timer):
// nothing when none is to be asked again.
std::optional<Instant> NextQueryOf(const std::vector<FollowedOrder>& orders);

// The orders of the batch's "enviado" rows, by row number; a scheduled
// send's `data` and `hora` read on `scheduleZone`'s clock. Throws store::Error.
std::vector<FollowedOrder> FollowedOrders(store::Database& db, std::int64_t batchId, const TimeZone& scheduleZone);

// The orders counted by their latest state: each state the gateway gave
// (Windows-1252, the most common first, then by its bytes), the queries it
// refused (gateway::IsRefusal), and the orders never answered.
struct GatewayStateTotals {
    std::vector<std::pair<std::string, std::int64_t>> states;
    std::int64_t refused = 0;
    std::int64_t noAnswer = 0;
};
GatewayStateTotals TotalsOf(const std::vector<FollowedOrder>& orders);

}  // namespace batch
