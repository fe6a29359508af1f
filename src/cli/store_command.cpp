#include "cli/store_command.hpp"

#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>

#include "cli/batch_options.hpp"
#include "gateway/answers.hpp"
#include "store/copy.hpp"
#include "store/database.hpp"
#include "store/team_settings.hpp"

namespace cli {

int CheckStore(Output& out) {
    try {
        const std::filesystem::path file = store::DefaultLocation();
        std::error_code error;
        if (!store::IsSharedLocation(file) && !std::filesystem::exists(file, error) && !error) {
            out.Write("no store yet: " + file.string() + "\n");  // opening would make one
            return 0;
        }
        store::Database db = StoreToRead();
        db.CheckPages();
        out.Write("healthy: " + file.string() + "\n");
        return 0;
    } catch (const store::Error& e) {
        Complain(e.what());
        return 1;
    }
}

namespace {

// A store this user can only read opens so; an Error otherwise.
std::optional<store::Database> ReadOnly(const std::filesystem::path& file) {
    store::Database::Options options;
    options.readOnly = true;
    options.checkPages = false;  // a damaged page fails the read that meets it
    try {
        return store::Database(file, options);
    } catch (const store::Error&) {
        return std::nullopt;
    }
}

}  // namespace

store::Database StoreToRead() {
    const std::filesystem::path file = store::DefaultLocation();
    try {
        return store::Database(file);
    } catch (const store::Error& e) {
        if (e.kind() != store::Error::Kind::CannotOpen) {
            throw;
        }
        if (std::optional<store::Database> read = ReadOnly(file)) {
            return std::move(*read);
        }
        throw;
    }
}

store::Database StoreToWrite() {
    const std::filesystem::path file = store::DefaultLocation();
    try {
        return store::Database(file);
    } catch (const store::Error& e) {
        if (e.kind() != store::Error::Kind::CannotOpen || !ReadOnly(file)) {
            throw;
        }
        throw ReadOnlyStore("the store " + file.string() +
                            " can only be read by this user: a batch cannot keep its journal there, so nothing is "
                            "sent (history, batch list, optout list and --dry-run work)");
    }
}

int CopyStore(const std::string& url, Output& out) {
    try {
        const std::filesystem::path from = store::DefaultLocation();
        std::error_code error;
        if (!store::IsSharedLocation(from) && !std::filesystem::exists(from, error) && !error) {
            Complain("no store to copy: " + from.string());
            return 1;
        }
        store::Database source(from);
        store::Database target(url);
        const store::CopySummary copied =
            store::CopyStore(source, target, [](std::string_view what, std::size_t done, std::size_t total) {
                Complain("copying " + std::string(what) + ": " + std::to_string(done) + " of " + std::to_string(total));
            });
        out.Write("copied into " + target.Path().string() + ": " + std::to_string(copied.history) + " history rows, " +
                  std::to_string(copied.batches) + " batches with " + std::to_string(copied.batchRows) + " rows, " +
                  std::to_string(copied.optOuts) + " opt-outs, " + std::to_string(copied.templates) +
                  " templates; what it had already was left as it was\n");
        return 0;
    } catch (const store::Error& e) {
        Complain(e.what());
        return 1;
    }
}

namespace {

using store::TeamSetting;

// Why `value` cannot be the setting, as its batch option would say; nothing when it can.
std::optional<std::string> ProblemOf(TeamSetting setting, const std::string& value) {
    if (setting == TeamSetting::FinalStates) {
        return store::FinalStatesOf(value)
                   ? std::nullopt
                   : std::optional<std::string>("final-states takes STATE,STATE..., not " + value);
    }
    // The batch's own parser and options: one rule, in one place.
    std::vector<std::string> args = {
        "batch",      "team.csv", "--to-column", "c",
        "--template", "t",        "--dry-run",   "--" + std::string(store::to_string(setting)),
        value};
    if (setting == TeamSetting::MaxPerNumber) {
        args.insert(args.end(), {"--per-days", "1"});
    } else if (setting == TeamSetting::PerDays) {
        args.insert(args.end(), {"--max-per-number", "1"});
    }
    try {
        const Parsed parsed = ParseCommandLine(args);
        const auto* invocation = std::get_if<Invocation>(&parsed);
        if (invocation == nullptr) {
            return std::string("not a value of ") + std::string(store::to_string(setting)) + ": " + value;
        }
        BatchOptionsOf(*invocation);
    } catch (const UsageError& e) {
        return std::string(e.what());
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

}  // namespace

int RunTeamSettings(const Invocation& c, Output& out) {
    std::optional<TeamSetting> setting;
    if (c.settingName) {
        setting = store::TeamSettingNamed(*c.settingName);
        if (!setting) {
            Complain("no team setting is called " + *c.settingName +
                     " (hours, days, holidays, outside-window, repeat-after, max-per-number, per-days, "
                     "final-states)");
            return 2;
        }
    }
    if (*c.settingsAction == "set") {
        if (const std::optional<std::string> problem = ProblemOf(*setting, *c.settingValue)) {
            Complain(*problem);
            return 2;
        }
    }
    try {
        store::Database db;
        store::TeamSettings team(db);
        if (*c.settingsAction == "set") {
            team.Set(*setting, *c.settingValue);
        } else if (*c.settingsAction == "unset") {
            if (!team.Unset(*setting)) {
                out.Write(*c.settingName + " was not set\n");
            }
        } else {
            for (const auto& [name, value] : team.List()) {
                out.Write(std::string(store::to_string(name)) + " " + value + "\n");
            }
        }
        return 0;
    } catch (const store::Error& e) {
        Complain(e.what());
        return 1;
    }
}

Invocation WithTeamSettings(Invocation c) {
    if (c.command != Command::Batch || c.batchAction != BatchAction::Run ||
        !store::IsSharedLocation(store::DefaultLocation())) {
        return c;
    }
    try {
        store::Database db;
        store::TeamSettings team(db);
        const auto fill = [&](std::optional<std::string>& field, TeamSetting setting) {
            if (!field) {
                field = team.Get(setting);
            }
        };
        fill(c.hours, TeamSetting::Hours);
        fill(c.days, TeamSetting::Days);
        fill(c.holidays, TeamSetting::Holidays);
        fill(c.outsideWindow, TeamSetting::OutsideWindow);
        if (!c.repeatAfter) {
            if (const std::optional<std::string> hours = team.Get(TeamSetting::RepeatAfter)) {
                c.repeatAfter = std::stod(*hours);
            }
        }
        // The cap and its days go together: the team's pair, unless the command line gave either.
        if (!c.maxPerNumber && !c.perDays) {
            const std::optional<std::string> cap = team.Get(TeamSetting::MaxPerNumber);
            const std::optional<std::string> days = team.Get(TeamSetting::PerDays);
            if (cap && days) {
                c.maxPerNumber = std::stoi(*cap);
                c.perDays = std::stoi(*days);
            }
        }
    } catch (const std::exception&) {
        // The store cannot be read: the command opens it and says why.
    }
    return c;
}

std::vector<std::string> TeamFinalStates(store::Database& db) {
    if (db.Shared()) {
        if (const std::optional<std::string> value = store::TeamSettings(db).Get(TeamSetting::FinalStates)) {
            if (std::optional<std::vector<std::string>> states = store::FinalStatesOf(*value)) {
                return *states;
            }
        }
    }
    return {gateway::kDefaultFinalStates.begin(), gateway::kDefaultFinalStates.end()};
}

}  // namespace cli
