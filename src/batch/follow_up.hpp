#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "batch/zones.hpp"
#include "gateway/answers.hpp"

// Following a batch's orders after they were sent: which ones are still
// open, and when each is asked for its state again. Pure: the caller brings
// the moments and the replies.
namespace batch {

// The pauses between one query of an order's state and the next: the
// first one after the send, then one for each query made; past the list,
// kFollowUpEvery.
inline constexpr std::chrono::seconds kFollowUpSteps[] = {std::chrono::minutes(1), std::chrono::minutes(5),
                                                          std::chrono::minutes(15), std::chrono::hours(1)};
inline constexpr std::chrono::seconds kFollowUpEvery = std::chrono::hours(6);
// How long an order is followed after it went out (a scheduled one: after
// its scheduled moment).
inline constexpr std::chrono::seconds kFollowUpFor = std::chrono::hours(72);

// Whether an order whose latest state query gave `state` (nothing: never
// answered) is still to be followed: its state is not one of `finals`, and
// not a refusal ("ERRO: pedido não encontrado" will not change either).
bool StillOpen(std::optional<std::string_view> state,
               std::span<const std::string_view> finals = gateway::kDefaultFinalStates);

// The moment an order's following counts from: when it was sent, or its
// scheduled moment when that is later.
Instant FollowedSince(Instant sent, std::optional<Instant> scheduled);

// When an open order followed since `since`, asked `queries` times so far
// (the last at `lastQuery`), is asked next: the pause for `queries` after
// the last query (after `since` when none was made), and never past
// `since` + kFollowUpFor, which is the last query. Nothing once that one
// has been made.
std::optional<Instant> NextQuery(Instant since, std::optional<Instant> lastQuery, std::size_t queries);

// Whether an open order is due for a query at `now`.
bool QueryDue(Instant since, std::optional<Instant> lastQuery, std::size_t queries, Instant now);

}  // namespace batch
