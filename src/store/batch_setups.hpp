#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/database.hpp"

namespace store {

// What each batch of the journal was run with, as its last run described
// it (batch::SetupText): the file, the message and the options a window
// needs to open the batch again as it was. Kept beside the journal, one
// text per batch. Uses the database's connection: one thread at a time.
// Throws Error.
class BatchSetups {
public:
    explicit BatchSetups(Database& db) : db_(db) {}

    // Keeps `setup` as the batch's, in place of an earlier run's.
    void Keep(std::int64_t batchId, std::string_view setup);
    // Nothing for a batch run before setups were kept.
    std::optional<std::string> Of(std::int64_t batchId);

private:
    Database& db_;
};

}  // namespace store
