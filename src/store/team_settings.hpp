#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/database.hpp"

// The settings a team shares on its store, the same for every desk that
// uses it: how its batches go (the sending window, the repeat window, the
// cap per number) and which gateway states are final. A desk's own command
// line still wins over them; its pace and gateway account stay its own.
namespace store {

enum class TeamSetting {
    Hours,          // as --hours takes it
    Days,           // --days
    Holidays,       // --holidays
    OutsideWindow,  // --outside-window
    RepeatAfter,    // --repeat-after HOURS
    MaxPerNumber,   // --max-per-number N, with per-days
    PerDays,        // --per-days D
    FinalStates,    // the gateway states no refresh asks again about, comma-separated
};
// The setting's name, as the option it stands for is spelled: "hours",
// "repeat-after", "final-states" ...
std::string_view to_string(TeamSetting setting);
std::optional<TeamSetting> TeamSettingNamed(std::string_view name);
std::span<const TeamSetting> AllTeamSettings();

// The states of a final-states value ("ENVIADO, CANCELADO"): each trimmed,
// as the gateway's replies carry it (Windows-1252); nothing when one is
// empty or is not in Windows-1252.
std::optional<std::vector<std::string>> FinalStatesOf(std::string_view value);

// The team's settings on `db`, as text: each is checked where it is read
// (the CLI checks it as the option it stands for before keeping it). Uses
// the database's connection: one thread at a time. Throws Error.
class TeamSettings {
public:
    explicit TeamSettings(Database& db) : db_(db) {}

    std::optional<std::string> Get(TeamSetting setting);
    void Set(TeamSetting setting, const std::string& value);
    // False when it was not set.
    bool Unset(TeamSetting setting);
    // Every one set, by name.
    std::vector<std::pair<TeamSetting, std::string>> List();

private:
    Database& db_;
};

}  // namespace store
