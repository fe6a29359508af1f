#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "store/database.hpp"

// How many messages each number was sent lately, for a batch's limit per
// number: from the history, so batches and single sends alike.
namespace store {

struct SendsTo {
    std::string number;  // as the history keeps it: as it was sent
    std::int64_t sends = 0;
};

// The sends (at once or scheduled) started at or after `since` that the
// gateway answered with an order number, counted by number. Throws Error.
std::vector<SendsTo> AnsweredSendsSince(Database& db, std::chrono::system_clock::time_point since);

}  // namespace store
