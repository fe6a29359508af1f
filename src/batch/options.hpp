#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "batch/columns.hpp"
#include "batch/csv.hpp"
#include "batch/moment.hpp"
#include "batch/pace.hpp"
#include "batch/plan.hpp"
#include "batch/sending_window.hpp"
#include "batch/source.hpp"
#include "batch/zones.hpp"
#include "gateway/gateway.hpp"
#include "store/journal.hpp"
#include "store/repeats.hpp"

// What a batch will do, in one place: what it sends (its content, from
// which its journal key comes) and how a run of it goes. The CLI fills it
// from its command line, the batch window from its fields; the runner and
// the window's preview take what they need from it through the functions
// below.
namespace batch {

// The message is a template filled from each row (UTF-8)...
struct MessageTemplate {
    std::string text;
};
// ...or a whole column of the file.
using MessageSpec = std::variant<MessageColumn, MessageTemplate>;

// What the batch sends. All of it is the batch: KeyOf takes every field
// (each has its row in option_fields.cpp, or the build fails), so a run
// with any of them changed is another batch.
struct BatchContent {
    std::filesystem::path file;  // by its bytes: a copy under another name is the same batch
    std::string numberColumn;
    MessageSpec message;
    bool allowLandlines = false;
    bool withoutAccents = false;  // gateway::WithoutAccents on every message
    // How the file is read; detected when empty. The key has them as read.
    std::optional<char> separator;
    std::optional<Encoding> encoding;
    // A scheduled batch: every row a ScheduledSend at this moment. Both empty to send now.
    std::string date;  // DD/MM/AAAA
    std::string time;  // HH:MM
    // Each row at its own moment (`--at`): a template over the file's
    // columns giving a date and maybe a time, read on the clock of `atZone`
    // (the desk's when empty), moved by `atOffset`. Empty: none. Not with
    // `date` and `time`.
    std::string at;
    std::string atZone;
    AtOffset atOffset;

    bool Scheduled() const { return !date.empty(); }
    bool EachAtItsMoment() const { return !at.empty(); }
};

// What a row outside the sending window becomes.
enum class OutsideWindow {
    Schedule,  // a scheduled send at the window's next opening in the recipient's time
    Skip,      // not sent: "fora do horário permitido"; a later run inside the window sends it
};

// "schedule", "skip".
std::string_view to_string(OutsideWindow outside);

// How many scheduled rows one minute of the gateway's clock takes when the
// run has no pace: the gateway's `hora` has minute resolution, and 10,000
// rows handed the same minute would all go out in it.
inline constexpr std::size_t kDefaultScheduledPerMinute = 100;

// A number that already received `messages` in the last `days` (from the
// history: sends the gateway answered with an order number, from any batch
// or single send) gets no more from the batch: "limite por número".
struct FrequencyCap {
    std::size_t messages = 1;
    std::chrono::days days{1};
    friend bool operator==(const FrequencyCap&, const FrequencyCap&) = default;
};

// The most requests a run keeps in flight (RunOptions::parallel).
inline constexpr std::size_t kMaxParallel = 32;

// How a run goes: none of it is in the key, so a run with other values
// resumes the same batch. The window is not in it either: a batch resumed
// later follows the window it is resumed with, so nothing is sent at night
// because a run was resumed at night. Each field has its row in
// option_fields.cpp, which says whether a batch's setup keeps it.
struct RunOptions {
    std::chrono::milliseconds interval{0};  // between one request's end and the next one's start
    std::size_t parallel = 1;               // requests in flight at most, 1 to kMaxParallel
    std::optional<Rate> rate;               // a cap on requests started, spaced evenly; none when empty
    std::chrono::milliseconds jitter{0};    // a random extra pause before each request, up to this
    bool retryUncertain = false;            // sends again the "incerto" rows
    bool retryRefused = false;              // sends again the "recusado" rows
    // A row whose message (store::MessageIdentity) went out "enviado" or
    // "incerto", from any batch or single send, with a delivery less than
    // this far from the row's, is not sent ("já enviado") unless allowRepeat.
    std::chrono::milliseconds repeatAfter{store::kDefaultRepeatWindow};
    bool allowRepeat = false;
    // ProgramKill: one commit per row handed to the system, safe from the
    // program's death; PowerLoss: each also flushed to the disk. See runner.cpp.
    store::Durability durability = store::Durability::ProgramKill;
    // The hours and days the rows go out in, each in its recipient's time
    // (the preset "Comercial" unless told), and what a row outside them becomes.
    SendingWindow window = PresetWindow(WindowPreset::Commercial);
    OutsideWindow outsideWindow = OutsideWindow::Schedule;
    // The zone the gateway reads a scheduled send's `data` and `hora` in.
    std::string gatewayZone = std::string(kDefaultGatewayZone);
    std::optional<FrequencyCap> frequencyCap;  // off unless asked
    // A scheduled batch whose moment has passed (a run stopped before its
    // last row, say) sends its rows left now, as a batch sent at once does,
    // instead of refusing: the same batch, which never sends a row twice.
    bool sendNowIfPassed = false;
    // A row of its own moment (`--at`) further ahead than this is kept
    // "aguardando" and handed to the gateway by a later run.
    std::chrono::days horizon = kDefaultHorizon;
};

// How many scheduled rows a minute of the gateway's clock takes in a run:
// the least of what the interval (60 s / interval) and the rate cap allow
// in a minute, at least 1 (the gateway's `hora` has no finer step), else
// kDefaultScheduledPerMinute.
std::size_t ScheduledPerMinute(const RunOptions& run);

struct BatchOptions {
    BatchContent content;
    RunOptions run;
};

// What a whole pass over the file found, read as CsvOptionsOf says.
struct FileRead {
    const Sha256& digest;
    const Columns& header;
    char separator = ';';
    bool ascii = true;                 // every byte ASCII: it reads the same in either encoding
    std::optional<Encoding> encoding;  // the file's, when not ascii
};

// The batch's journal key: the SHA-256 (hexadecimal) of every field of
// `content`, the file as its bytes and the columns as their places in the
// header. Journals keep it: it must not change for a batch that did not.
// In option_fields.cpp, with the setup a batch keeps.
std::string KeyOf(const BatchContent& content, const FileRead& read);

// How the file is read.
CsvOptions CsvOptionsOf(const BatchContent& content);

// SendNow, or ScheduledSend for a scheduled batch or one whose rows each
// have their own moment.
gateway::Action ActionOf(const BatchContent& content);

// What the planner does with each row. `optedOut` says whether a number
// (as it goes) is descadastrado; `baseAddress` is the gateway's, which the
// request must fit after. Throws TemplateError for a template with a brace
// out of place.
PlanOptions PlanOptionsOf(const BatchContent& content, std::function<bool(const std::string&)> optedOut = {},
                          std::string_view baseAddress = gateway::Client::kDefaultBaseAddress);

// The rule that gives each row its moment at `now` (`--at`), nothing for a
// batch without one. Throws TemplateError for the `--at` template,
// std::invalid_argument for a zone that is not known.
std::optional<RowMomentRule> MomentRuleOf(const BatchOptions& options, Instant now);

}  // namespace batch
