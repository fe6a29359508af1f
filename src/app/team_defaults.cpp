#include "app/team_defaults.hpp"

#include <stdexcept>

#include "batch/holidays.hpp"
#include "store/database.hpp"
#include "store/error.hpp"
#include "store/team_settings.hpp"

namespace app {
namespace {

using store::TeamSetting;

std::optional<int> Whole(const std::optional<std::string>& value) {
    try {
        std::size_t used = 0;
        const int n = value ? std::stoi(*value, &used) : 0;
        return value && used == value->size() && n >= 1 ? std::optional(n) : std::nullopt;
    } catch (const std::logic_error&) {
        return std::nullopt;
    }
}

}  // namespace

TeamDefaults ReadTeamDefaults(store::Database& db) {
    TeamDefaults team;
    if (!db.Shared()) {
        return team;
    }
    store::TeamSettings settings(db);
    const auto hours = settings.Get(TeamSetting::Hours);
    const auto days = settings.Get(TeamSetting::Days);
    const auto holidays = settings.Get(TeamSetting::Holidays);
    if (hours || days || holidays) {
        try {
            batch::SendingWindow window = batch::PresetWindow(batch::WindowPreset::Commercial);
            if (hours) {
                window.hours = batch::ParseHours(*hours);
            }
            if (days) {
                window.days = batch::ParseDays(*days);
            }
            if (holidays) {
                window.holidays = batch::ParseHolidays(*holidays);
            }
            team.window = window;
        } catch (const std::invalid_argument&) {
            // kept as it was typed into the database by hand: the desk's own then
        }
    }
    if (const auto outside = settings.Get(TeamSetting::OutsideWindow)) {
        if (*outside == to_string(batch::OutsideWindow::Skip)) {
            team.outsideWindow = batch::OutsideWindow::Skip;
        } else if (*outside == to_string(batch::OutsideWindow::Schedule)) {
            team.outsideWindow = batch::OutsideWindow::Schedule;
        }
    }
    if (const auto repeat = settings.Get(TeamSetting::RepeatAfter)) {
        try {
            const double hoursAfter = std::stod(*repeat);
            if (hoursAfter > 0 && hoursAfter <= 24 * 366) {
                team.repeatAfter = std::chrono::milliseconds(static_cast<std::int64_t>(hoursAfter * 3600 * 1000));
            }
        } catch (const std::logic_error&) {
        }
    }
    const auto cap = Whole(settings.Get(TeamSetting::MaxPerNumber));
    const auto perDays = Whole(settings.Get(TeamSetting::PerDays));
    if (cap && perDays) {
        team.frequencyCap = batch::FrequencyCap{static_cast<std::size_t>(*cap), std::chrono::days(*perDays)};
    }
    if (const auto finals = settings.Get(TeamSetting::FinalStates)) {
        team.finalStates = store::FinalStatesOf(*finals);
    }
    return team;
}

TeamDefaults ReadTeamDefaultsAt(const std::filesystem::path& location) {
    if (!store::IsSharedLocation(location)) {
        return {};  // a desk's own file keeps none: nothing to open for them
    }
    try {
        store::Database db(location);
        return ReadTeamDefaults(db);
    } catch (const store::Error&) {
        return {};
    }
}

}  // namespace app
