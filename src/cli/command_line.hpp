#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// torpedo-cli's command line, taken apart without running anything: no
// output, no exit, no environment. Each command is one row of the table in
// command_line.cpp.
namespace cli {

enum class Command { Credits, Send, Status, Cancel, Batch, OptOut, History, Login, Logout, Template, Store };

// What `batch` does: send a file (FILE), or list, show, cancel or follow batches.
enum class BatchAction { Run, List, Show, Cancel, Refresh, Due };
// What `optout` does.
enum class OptOutAction { Add, Remove, List, Import };
// What `template` does.
enum class TemplateAction { Add, List, Show, Remove };

// How many rows history shows without --limit.
inline constexpr std::size_t kHistoryLimit = 20;

// The command's name as typed: "credits", "send" ...
std::string_view NameOf(Command command);

// What a usable command line asks for. Values are as typed (UTF-8, not yet
// checked against the gateway's code page); absent when not given.
struct Invocation {
    Command command = Command::Credits;
    // Global options, before or after the command.
    std::optional<std::string> gateway{};  // --gateway URL
    bool json = false;                     // --json
    // send; history: only the sendings to NUMBER
    std::optional<std::string> to{};    // --to NUMBER
    std::optional<std::string> text{};  // --text TEXT; standard input when absent
    std::optional<std::string> date{};  // --date DD/MM/AAAA, always with time
    std::optional<std::string> time{};  // --time HH:MM
    bool noAccents = false;             // --no-accents
    // status, cancel: ORDER; history: --order ORDER, only that order's actions
    std::optional<std::string> order{};
    // history
    bool csv = false;                    // --csv
    std::optional<std::size_t> limit{};  // --limit N, 0 for every row; absent: kHistoryLimit
    bool refresh = false;                // history refresh
    std::vector<std::string> orders{};   // history refresh ORDER...
    // login
    std::optional<std::string> user{};  // --user NAME
    bool passwordStdin = false;         // --password-stdin
    // batch (with --date and --time of send)
    BatchAction batchAction = BatchAction::Run;
    std::optional<std::string> file{};          // FILE: batch's spreadsheet, optout import's list
    std::optional<std::string> toColumn{};      // --to-column COL
    std::optional<std::string> templateText{};  // --template TEXT
    std::optional<std::string> templateFile{};  // --template-file PATH
    std::optional<std::string> textColumn{};    // --text-column COL
    bool dryRun = false;                        // --dry-run
    std::optional<double> interval{};           // --interval S
    std::optional<int> parallel{};              // --parallel N
    std::optional<std::string> rate{};          // --rate N/s|N/min|N/h
    std::optional<double> jitter{};             // --jitter SECONDS
    std::optional<std::string> separator{};     // --separator ';' or ','
    std::optional<std::string> encoding{};      // --encoding utf-8 or windows-1252
    bool allowLandline = false;                 // --allow-landline
    bool retryUncertain = false;                // --retry-uncertain
    bool retryRefused = false;                  // --retry-refused
    std::optional<std::string> report{};        // --report OUT.csv
    bool yes = false;                           // --yes
    // The sending window, each a value as typed; the defaults' when absent.
    std::optional<std::string> hours{};            // --hours 08:00-20:00|any
    std::optional<std::string> days{};             // --days seg-sex|seg-sab|todos|seg,qua,sex
    std::optional<std::string> holidays{};         // --holidays nacionais|nacionais,facultativos|nenhum|FILE
    std::optional<std::string> outsideWindow{};    // --outside-window schedule|skip
    std::optional<std::string> gatewayTimezone{};  // --gateway-timezone ZONE
    std::optional<int> maxPerNumber{};             // --max-per-number N
    std::optional<int> perDays{};                  // --per-days D
    std::optional<std::string> batchId{};          // ID of batch show, cancel and refresh
    bool all = false;                              // --all of batch refresh

    // batch's report, with --report
    std::optional<std::string> reportSeparator{};  // --report-separator ';' or ','
    bool force = false;                            // --force: the report may replace an existing file
    // batch's repeat check
    std::optional<double> repeatAfter{};  // --repeat-after HOURS
    bool allowRepeat = false;             // --allow-repeat
    // optout
    std::optional<OptOutAction> optOutAction{};
    std::optional<std::string> number{};  // NUMBER of optout add and remove
    // template (add: with --text TEXT or --file FILE, into text and file)
    std::optional<TemplateAction> templateAction{};
    std::optional<std::string> templateName{};  // NAME of add, show and remove
    std::optional<std::string> templateAt{};    // --at RULE of add
    bool replace = false;                       // --replace of add
    // store
    bool storeCheck = false;  // store check

    bool operator==(const Invocation&) const = default;
};

// Text to print on standard output before ending with status 0: --help
// (the program's or a command's) and --version.
struct Print {
    std::string text;

    bool operator==(const Print&) const = default;
};

using Parsed = std::variant<Invocation, Print>;

// A command line that cannot be used: exit status 2. what() is one English
// sentence; usage() the usage to show after it.
class UsageError : public std::runtime_error {
public:
    UsageError(const std::string& message, std::string usage) : std::runtime_error(message), usage_(std::move(usage)) {}
    const std::string& usage() const { return usage_; }

private:
    std::string usage_;
};

// `args` without the program name. Throws UsageError.
Parsed ParseCommandLine(const std::vector<std::string>& args);
Parsed ParseCommandLine(int argc, const char* const* argv);

}  // namespace cli
