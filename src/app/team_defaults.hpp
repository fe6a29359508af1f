#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "batch/options.hpp"
#include "batch/sending_window.hpp"

namespace store {
class Database;
}

// What a team keeps on its shared database for every desk's batches
// (store::TeamSettings, `torpedo-cli store set`), as the windows use it:
// each one the team set and that reads, in place of the desk's own
// setting. Nothing on a desk's own file, as for torpedo-cli.
namespace app {

struct TeamDefaults {
    std::optional<batch::SendingWindow> window;  // the hours, days and holidays the team set, on the presets' others
    std::optional<batch::OutsideWindow> outsideWindow;
    std::optional<std::chrono::milliseconds> repeatAfter;
    std::optional<batch::FrequencyCap> frequencyCap;
    std::optional<std::vector<std::string>> finalStates;
};

// Reads them from `db`; a value that does not read is left out, as an
// unset one is. Throws store::Error when the database cannot be read.
TeamDefaults ReadTeamDefaults(store::Database& db);
// The same from the store at `location`; none when it cannot be opened or
// read (the windows then say what is wrong with the store where they use it).
TeamDefaults ReadTeamDefaultsAt(const std::filesystem::path& location);

}  // namespace app
