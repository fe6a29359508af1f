/*
 * Ties each team setting to the name it is stored under, and reads, writes, removes and lists the
 * values through the Database's backend. Values pass as plain text with no check on the way;
 * FinalStatesOf is the parser for the one value that is a list. The name tables serve both
 * directions, so they must agree with the enum.
 */
#include "store/team_settings.hpp"

#include <array>

#include "gateway/windows1252.hpp"
#include "store/backend.hpp"

namespace store {
namespace {

constexpr std::array<TeamSetting, 8> kAll = {
    TeamSetting::Hours,       TeamSetting::Days,         TeamSetting::Holidays, TeamSetting::OutsideWindow,
    TeamSetting::RepeatAfter, TeamSetting::MaxPerNumber, TeamSetting::PerDays,  TeamSetting::FinalStates,
};
// Must follow the enum's order, since to_string uses the enumerator's value as the index:
// FinalStates is 7 and gives "final-states".
constexpr std::array<std::string_view, 8> kNames = {
    "hours", "days", "holidays", "outside-window", "repeat-after", "max-per-number", "per-days", "final-states",
};

}  // namespace

std::string_view to_string(TeamSetting setting) { return kNames.at(static_cast<std::size_t>(setting)); }

std::optional<std::vector<std::string>> FinalStatesOf(std::string_view value) {
    std::vector<std::string> states;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = value.find(',', from);
        std::string state(value.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
        state.erase(0, state.find_first_not_of(' '));
        state.erase(state.find_last_not_of(' ') + 1);
        // One empty piece spoils the whole value: "A,,B" fails, and so does "A,", whose last piece
        // starts at the end of the text.
        if (state.empty()) {
            return std::nullopt;
        }
        try {
            states.push_back(gateway::Utf8ToWindows1252(state));
        } catch (const gateway::EncodingError&) {
            return std::nullopt;
        }
        if (comma == std::string_view::npos) {
            return states;
        }
        from = comma + 1;
    }
}

std::optional<TeamSetting> TeamSettingNamed(std::string_view name) {
    for (const TeamSetting s : kAll) {
        if (to_string(s) == name) {
            return s;
        }
    }
    return std::nullopt;
}

std::span<const TeamSetting> AllTeamSettings() { return kAll; }

std::optional<std::string> TeamSettings::Get(TeamSetting setting) {
    return db_.Backend().Setting(std::string(to_string(setting)));
}

void TeamSettings::Set(TeamSetting setting, const std::string& value) {
    db_.Backend().SetSetting(std::string(to_string(setting)), value);
}

bool TeamSettings::Unset(TeamSetting setting) {
    // Looked up first because SetSetting does not report whether there was a row to delete.
    if (!Get(setting)) {
        return false;
    }
    db_.Backend().SetSetting(std::string(to_string(setting)), std::nullopt);
    return true;
}

std::vector<std::pair<TeamSetting, std::string>> TeamSettings::List() {
    std::vector<std::pair<TeamSetting, std::string>> all;
    for (const auto& [name, value] : db_.Backend().Settings()) {
        // A stored name that is not in kNames is left out of the list, without an error.
        if (const std::optional<TeamSetting> s = TeamSettingNamed(name)) {
            all.emplace_back(*s, value);
        }
    }
    return all;
}

}  // namespace store
