#include "batch/follow_up.hpp"

#include <algorithm>
#include <iterator>

namespace batch {

bool StillOpen(std::optional<std::string_view> state, std::span<const std::string_view> finals) {
    return !state || (!gateway::IsFinalState(*state, finals) && !gateway::IsRefusal(*state));
}

Instant FollowedSince(Instant sent, std::optional<Instant> scheduled) {
    return scheduled ? std::max(sent, *scheduled) : sent;
}

std::optional<Instant> NextQuery(Instant since, std::optional<Instant> lastQuery, std::size_t queries) {
    const Instant end = since + kFollowUpFor;
    // A query made before `since` (an order asked while still scheduled)
    // counts as made at it: the pauses start from the moment it went out.
    const Instant from = lastQuery && queries > 0 ? std::max(*lastQuery, since) : since;
    if (queries > 0 && from >= end) {
        return std::nullopt;
    }
    const std::size_t steps = std::size(kFollowUpSteps);
    const std::chrono::seconds pause = queries < steps ? kFollowUpSteps[queries] : kFollowUpEvery;
    return std::min(from + pause, end);
}

bool QueryDue(Instant since, std::optional<Instant> lastQuery, std::size_t queries, Instant now) {
    const std::optional<Instant> next = NextQuery(since, lastQuery, queries);
    return next && *next <= now;
}

}  // namespace batch
