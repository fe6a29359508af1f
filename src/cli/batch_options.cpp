#include "cli/batch_options.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "batch/pace.hpp"
#include "batch/schedule.hpp"

namespace cli {
namespace {

// The longest --interval: past it the milliseconds would overflow (1e16 s)
// and the pause be gone, and no batch waits days between two messages.
constexpr double kMaxIntervalSeconds = 24 * 60 * 60;

// --interval S: seconds, 0 to a day (CLI11's own range check prints DBL_MAX).
CLI::Validator Seconds() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            const char* begin = text.c_str();
            char* end = nullptr;
            const double seconds = std::strtod(begin, &end);
            if (text.empty() || end != begin + text.size() || !std::isfinite(seconds) || seconds < 0 ||
                seconds > kMaxIntervalSeconds) {
                return "takes a number of seconds from 0 to 86400 (a day), not " + text;
            }
            return {};
        },
        "");
}

// --rate N/s, N/min or N/h (batch::ParseRate).
CLI::Validator RateText() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            if (!batch::ParseRate(text)) {
                return "takes N/s, N/min or N/h, N a whole number from 1, at most " +
                       std::to_string(batch::kMaxRatePerSecond) + "/s, not " + text;
            }
            return {};
        },
        "");
}

// The longest --repeat-after: a year; a window past it is a typing error.
constexpr double kMaxRepeatHours = 365 * 24;

// --repeat-after HOURS: hours above 0, up to a year (--allow-repeat turns the check off).
CLI::Validator Hours() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            const char* begin = text.c_str();
            char* end = nullptr;
            const double hours = std::strtod(begin, &end);
            if (text.empty() || end != begin + text.size() || !std::isfinite(hours) || hours <= 0 ||
                hours > kMaxRepeatHours) {
                return "takes a number of hours above 0, up to 8760 (a year), not " + text;
            }
            return {};
        },
        "");
}

// One of `values`, said in the words of the type name.
CLI::Validator OneOf(std::vector<std::string> values, std::string said) {
    return CLI::Validator(
        [values = std::move(values), said = std::move(said)](std::string& text) -> std::string {
            return std::find(values.begin(), values.end(), text) != values.end() ? std::string()
                                                                                 : "takes " + said + ", not " + text;
        },
        "");
}

std::string ReadTemplateFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw BatchOptionError(1, "cannot read the template file " + path);
    }
    std::ostringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();  // as $(...) drops them
    }
    return text;
}

}  // namespace

void DefineBatch(CLI::App& command, Invocation& into) {
    // Every option of batch FILE; list, show and cancel take none of them.
    auto run = std::make_shared<std::vector<const CLI::Option*>>();
    const auto keep = [&run](CLI::Option* option) {
        run->push_back(option);
        return option;
    };
    command.add_option("FILE", into.file, "The spreadsheet, saved as CSV.")->type_name("");
    keep(command.add_option("--to-column", into.toColumn, "The column of the numbers."))->type_name("COL");
    keep(command.add_option("--template", into.templateText, "The message, with {column} filled from each row."))
        ->type_name("TEXT");
    keep(command.add_option("--template-file", into.templateFile, "The template, from a UTF-8 file."))
        ->type_name("PATH");
    keep(command.add_option("--text-column", into.textColumn, "The column of the messages, one per row."))
        ->type_name("COL");
    keep(command.add_flag("--dry-run", into.dryRun, "Shows what would be sent, and sends nothing."));
    keep(command.add_option("--interval", into.interval, "Seconds to wait between requests."))
        ->type_name("S")
        ->check(Seconds());
    keep(command.add_option("--parallel", into.parallel, "Requests in flight at once, 1 to 32 (default 1)."))
        ->type_name("N")
        ->check(CLI::Range(1, static_cast<int>(batch::kMaxParallel)));
    keep(command.add_option("--rate", into.rate, "At most this many requests, spaced evenly."))
        ->type_name("N/s|N/min|N/h")
        ->check(RateText());
    keep(command.add_option("--jitter", into.jitter, "Up to this many seconds of random pause before each request."))
        ->type_name("SECONDS")
        ->check(Seconds());
    keep(command.add_option("--date", into.date, "Schedules every row for this day (the desk's), with --time."))
        ->type_name("DD/MM/AAAA");
    keep(command.add_option("--time", into.time, "The time of a scheduled batch, with --date."))->type_name("HH:MM");
    keep(command.add_option("--separator", into.separator, "The field separator, when not the one found."))
        ->type_name("';'|','")
        ->check(OneOf({";", ","}, "';' or ','"));
    keep(command.add_option("--encoding", into.encoding, "The file's encoding, when not the one found."))
        ->type_name("utf-8|windows-1252")
        ->check(OneOf({"utf-8", "windows-1252"}, "utf-8 or windows-1252"));
    keep(command.add_flag("--allow-landline", into.allowLandline, "Sends to landlines too."));
    keep(command.add_flag("--no-accents", into.noAccents,
                          "Replaces accented letters, so a message stays in GSM 7-bit."));
    keep(command.add_flag("--retry-uncertain", into.retryUncertain,
                          "Sends again the rows that may have reached the gateway (incerto)."));
    keep(
        command.add_flag("--retry-refused", into.retryRefused, "Sends again the rows the gateway refused (recusado)."));
    keep(command.add_option("--repeat-after", into.repeatAfter,
                            "Kept for the repeat check, which this version does not make yet: it sends as before."))
        ->type_name("HOURS")
        ->check(Hours());
    keep(command.add_flag("--allow-repeat", into.allowRepeat,
                          "Kept for the repeat check, which this version does not make yet."));
    keep(command.add_option("--report", into.report, "Writes every row's outcome to this CSV file."))
        ->type_name("OUT.csv");
    keep(command.add_option("--report-separator", into.reportSeparator, "The report's field separator (default ';')."))
        ->type_name("';'|','")
        ->check(OneOf({";", ","}, "';' or ','"));
    keep(command.add_flag("--force", into.force, "Lets the report replace an existing file."));
    keep(command.add_flag("--yes", into.yes, "Sends without asking for confirmation."));
    keep(command.add_option(
             "--hours", into.hours,
             "The hours rows go out in, in each recipient's time (default 08:00-20:00), or any for no window."))
        ->type_name("HH:MM-HH:MM|any");
    keep(command.add_option("--days", into.days, "The window's days (default seg-sab)."))
        ->type_name("seg-sex|seg-sab|todos|seg,qua,sex");
    keep(command.add_option("--holidays", into.holidays,
                            "The holidays kept out (default nacionais); a FILE of dates adds local ones."))
        ->type_name("nacionais|nacionais,facultativos|nenhum|FILE");
    keep(command.add_option("--outside-window", into.outsideWindow,
                            "A row outside the window: a scheduled send at its next opening (default), or skip it."))
        ->type_name("schedule|skip")
        ->check(OneOf({"schedule", "skip"}, "schedule or skip"));
    keep(command.add_option(
             "--gateway-timezone", into.gatewayTimezone,
             "The zone the gateway reads a scheduled send's date and time in (default America/Sao_Paulo)."))
        ->type_name("ZONE");
    keep(command.add_option(
             "--max-per-number", into.maxPerNumber,
             "Skips a number that had N messages in the last --per-days D days (batches and single sends)."))
        ->type_name("N")
        ->check(CLI::Range(1, 1000000));
    keep(command.add_option("--per-days", into.perDays, "The days of --max-per-number."))
        ->type_name("D")
        ->check(CLI::Range(1, 3650));

    // Run once the whole line is parsed, so an option after the ID counts too.
    const auto chosen = [&into, run](BatchAction action, const char* name) {
        return [&into, run, action, name] {
            into.batchAction = action;
            for (const CLI::Option* option : *run) {
                if (option->count() > 0) {
                    throw CLI::ValidationError(std::string(name) + " takes none of the options of batch FILE",
                                               CLI::ExitCodes::ValidationError);
                }
            }
        };
    };
    CLI::App* list = command.add_subcommand("list", "Lists the batches run so far.");
    list->callback(chosen(BatchAction::List, "batch list"));
    CLI::App* show = command.add_subcommand("show", "Shows a batch: its rows per state, and the incerto ones.");
    show->add_option("ID", into.batchId, "The batch's number (batch list).")->type_name("");
    show->callback(chosen(BatchAction::Show, "batch show"));
    CLI::App* cancel = command.add_subcommand("cancel", "Cancels the scheduled orders of a batch.");
    cancel->add_option("ID", into.batchId, "The batch's number (batch list).")->type_name("");
    cancel->callback(chosen(BatchAction::Cancel, "batch cancel"));
    CLI::App* refresh = command.add_subcommand(
        "refresh", "Asks the state of each of a batch's orders that is due for it, and shows the totals.");
    refresh->add_option("ID", into.batchId, "The batch's number (batch list).")->type_name("");
    refresh->add_flag("--all", into.all, "Asks every order not yet in a final state, due or not.");
    refresh->callback(chosen(BatchAction::Refresh, "batch refresh"));
    command.add_subcommand("due", "Asks the state of every batch's orders that are due for it (for a timer).")
        ->callback(chosen(BatchAction::Due, "batch due"));
    command.require_subcommand(0, 1);
}

std::optional<std::string> CheckBatch(const Invocation& parsed) {
    if (parsed.batchAction != BatchAction::Run) {
        const std::string name = parsed.batchAction == BatchAction::List      ? "batch list"
                                 : parsed.batchAction == BatchAction::Show    ? "batch show"
                                 : parsed.batchAction == BatchAction::Refresh ? "batch refresh"
                                 : parsed.batchAction == BatchAction::Due     ? "batch due"
                                                                              : "batch cancel";
        if (parsed.file) {
            const bool noId = parsed.batchAction == BatchAction::List || parsed.batchAction == BatchAction::Due;
            return name + (noId ? " takes no argument" : " takes one ID");
        }
        return std::nullopt;
    }
    if (!parsed.toColumn) {
        return "batch needs --to-column COL";
    }
    const int messages = (parsed.templateText ? 1 : 0) + (parsed.templateFile ? 1 : 0) + (parsed.textColumn ? 1 : 0);
    if (messages != 1) {
        return "batch needs one of --template TEXT, --template-file PATH and --text-column COL";
    }
    if (parsed.date.has_value() != parsed.time.has_value()) {
        return "--date and --time go together";
    }
    if (parsed.maxPerNumber.has_value() != parsed.perDays.has_value()) {
        return "--max-per-number and --per-days go together";
    }
    if ((parsed.reportSeparator || parsed.force) && !parsed.report) {
        return "--report-separator and --force go with --report OUT.csv";
    }
    return std::nullopt;
}

batch::BatchOptions BatchOptionsOf(const Invocation& c) {
    batch::BatchOptions options;
    batch::BatchContent& o = options.content;
    o.file = *c.file;
    o.numberColumn = *c.toColumn;
    if (c.textColumn) {
        o.message = batch::MessageColumn{*c.textColumn};
    } else {
        o.message = batch::MessageTemplate{c.templateText ? *c.templateText : ReadTemplateFile(*c.templateFile)};
    }
    o.allowLandlines = c.allowLandline;
    o.withoutAccents = c.noAccents;
    if (c.separator) {
        o.separator = c.separator->front();
    }
    if (c.encoding) {
        o.encoding = *c.encoding == "utf-8" ? batch::Encoding::Utf8 : batch::Encoding::Windows1252;
    }
    if (c.date) {
        o.date = *c.date;
        o.time = *c.time;
        switch (batch::CheckSchedule(o.date, o.time, std::chrono::system_clock::now())
                    .value_or(batch::ScheduleProblem::Incomplete)) {
            case batch::ScheduleProblem::BadDate:
                throw BatchOptionError(2, "--date " + o.date + " is not a real DD/MM/AAAA date");
            case batch::ScheduleProblem::BadTime:
                throw BatchOptionError(2, "--time " + o.time + " is not a real HH:MM time");
            case batch::ScheduleProblem::Passed:
                throw BatchOptionError(2, "--date and --time have passed: " + o.date + " " + o.time);
            case batch::ScheduleProblem::Incomplete:
                break;
        }
    }
    batch::RunOptions& run = options.run;
    if (c.interval) {
        run.interval = std::chrono::milliseconds(std::llround(*c.interval * 1000));
    }
    if (c.parallel) {
        run.parallel = static_cast<std::size_t>(*c.parallel);
    }
    if (c.rate) {
        run.rate = batch::ParseRate(*c.rate);
    }
    if (c.jitter) {
        run.jitter = std::chrono::milliseconds(std::llround(*c.jitter * 1000));
    }
    run.retryUncertain = c.retryUncertain;
    run.retryRefused = c.retryRefused;
    if (c.repeatAfter) {
        run.repeatAfter = std::chrono::milliseconds(std::llround(*c.repeatAfter * 3600 * 1000));
    }
    run.allowRepeat = c.allowRepeat;
    // The window's defaults are the preset "Comercial" (RunOptions's own).
    try {
        if (c.hours) {
            run.window.hours = batch::ParseHours(*c.hours);
        }
        if (c.days) {
            run.window.days = batch::ParseDays(*c.days);
        }
    } catch (const batch::WindowError& e) {
        throw BatchOptionError(2, e.what());
    }
    if (c.holidays) {
        try {
            run.window.holidays = batch::ParseHolidays(*c.holidays);
        } catch (const batch::HolidaysError& e) {
            // A file that cannot be read or holds a line that is not a date: 1, as a batch's file.
            const bool file = e.line() > 0 || std::string_view(e.what()).starts_with("cannot read");
            throw BatchOptionError(file ? 1 : 2, std::string("--holidays: ") + e.what());
        }
    }
    if (c.outsideWindow) {
        run.outsideWindow = *c.outsideWindow == "skip" ? batch::OutsideWindow::Skip : batch::OutsideWindow::Schedule;
    }
    if (c.gatewayTimezone) {
        if (!batch::TimeZone::Find(*c.gatewayTimezone)) {
            throw BatchOptionError(2, "--gateway-timezone " + *c.gatewayTimezone +
                                          " is not a time zone of the system's database (such as America/Sao_Paulo)");
        }
        run.gatewayZone = *c.gatewayTimezone;
    }
    if (c.maxPerNumber) {
        run.frequencyCap =
            batch::FrequencyCap{static_cast<std::size_t>(*c.maxPerNumber), std::chrono::days(*c.perDays)};
    }
    return options;
}

void DefineOptOut(CLI::App& command, Invocation& into) {
    CLI::App* add = command.add_subcommand("add", "Adds a number to the opt-out list (descadastrado).");
    add->add_option("NUMBER", into.number, "The number, as people write it.")->type_name("");
    add->callback([&into] { into.optOutAction = OptOutAction::Add; });
    CLI::App* remove = command.add_subcommand("remove", "Takes a number off the opt-out list.");
    remove->add_option("NUMBER", into.number, "The number, as people write it.")->type_name("");
    remove->callback([&into] { into.optOutAction = OptOutAction::Remove; });
    CLI::App* list = command.add_subcommand("list", "Lists the opt-out list, one number per line.");
    list->callback([&into] { into.optOutAction = OptOutAction::List; });
    CLI::App* import =
        command.add_subcommand("import", "Adds every number of a file: one per line, or a CSV's first column.");
    import->add_option("FILE", into.file, "The file.")->type_name("");
    import->callback([&into] { into.optOutAction = OptOutAction::Import;
});
command.require_subcommand(0, 1);
}  // namespace cli

std::optional<std::string> CheckOptOut(const Invocation& parsed) {
    if (!parsed.optOutAction) {
        return "optout needs add, remove, list or import";
    }
    return std::nullopt;
}

}  // namespace cli
