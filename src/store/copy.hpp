#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "store/database.hpp"

namespace store {

// What a copy brought: the new ones only; what the target had already
// (copied before, or the same opt-out, template name or batch key from
// another desk) is left as it was.
struct CopySummary {
    std::size_t history = 0;
    std::size_t batches = 0;
    std::size_t batchRows = 0;
    std::size_t optOuts = 0;
    std::size_t templates = 0;
};

// How far a copy has gone: `what` ("history", "batch rows" ...), `done` of `total`.
using CopyProgress = std::function<void(std::string_view what, std::size_t done, std::size_t total)>;

// Copies `from`'s history (its order states with it), batches with their
// rows, opt-out list and templates into `to`: a desk's file into the shared
// database, say. Copying again copies nothing twice: `to` keeps which rows
// of `from` it has (by `from`'s path and desk), and a batch's row already
// there stays as it is. Each history row keeps its times, its outcome and
// the desk that kept it (this one, for a row kept before desks were named);
// a batch row left "enviando" arrives "incerto". Written a group at a time,
// each group in one transaction: a copy cut off resumes where it stopped.
// Throws Error; refuses a store copied into itself.
CopySummary CopyStore(Database& from, Database& to, const CopyProgress& progress = {});

}  // namespace store
