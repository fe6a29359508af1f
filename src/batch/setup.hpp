#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "batch/options.hpp"

// A batch's options as one text the journal keeps beside the batch
// (store::BatchSetups), so that it can be opened again as it was run: what
// it sends, whole (the file by its absolute path), and how its last run
// went (the interval, the requests in flight, the cap, the jitter, the
// sending window). JSON, with a version.
namespace batch {

std::string SetupText(const BatchOptions& options);

// The options a SetupText holds; the run options it does not hold keep their
// defaults. Nothing for a text that is not one (another version, a damaged
// row) or a sending window that no longer reads (a holidays file gone).
std::optional<BatchOptions> SetupOf(std::string_view text);

}  // namespace batch
