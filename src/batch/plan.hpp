#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "batch/columns.hpp"
#include "batch/csv.hpp"
#include "batch/dedupe.hpp"
#include "batch/moment.hpp"
#include "batch/phone.hpp"
#include "batch/template.hpp"
#include "gateway/gateway.hpp"
#include "gateway/sms.hpp"

// What a batch would do with each row of its file, decided before anything
// is sent: the dry run, and what the batch runner sends from.
namespace batch {

enum class PlanVerdict {
    Send,       // goes to the gateway
    Refused,    // see Refusal
    Duplicate,  // the same number and message as an earlier row that goes: sent once
    OptedOut,   // the number asked to receive no more messages (descadastrado)
};

// "send", "refused", "duplicate", "opted-out".
std::string_view to_string(PlanVerdict state);

enum class Refusal {
    BadNumber,       // see PlannedRow::numberProblem
    EmptyMessage,    // nothing but blanks
    NotWindows1252,  // a character the gateway cannot carry: PlannedRow::character
    TooLong,         // the request would be over gateway::kMaxRequestTarget: PlannedRow::fits
    BadMoment,       // the row's `--at` value cannot be read: PlannedRow::moment->problem
    MomentPassed,    // the row's moment (after the offset) is not ahead: "horário já passou"
};

// "bad-number", "empty-message", "not-windows-1252", "too-long", "bad-moment",
// "moment-passed".
std::string_view to_string(Refusal refusal);

struct PlannedRow {
    std::size_t row = 0;   // the spreadsheet's row number (CsvRow::number)
    std::size_t line = 0;  // the file's line it starts on
    std::string typed;     // the number as the file has it
    std::string number;    // as it goes: area code and subscriber, digits only; empty when bad
    bool landline = false;
    std::string message;         // UTF-8 with CR LF line breaks, as it goes
    std::string gatewayMessage;  // the same as the gateway's Windows-1252 bytes; empty for NotWindows1252
    gateway::SmsCount count;     // of the message
    PlanVerdict state = PlanVerdict::Send;
    std::optional<Refusal> refusal;              // when Refused
    std::optional<NumberProblem> numberProblem;  // when Refusal::BadNumber
    char32_t character = 0;                      // when Refusal::NotWindows1252: the first such character
    std::size_t fits = 0;                        // when Refusal::TooLong: the message's characters that would fit
    std::size_t duplicateOf = 0;                 // when Duplicate: the row that goes
    // With PlanOptions::at: the row's own moment, as DecideRowMoment gives it.
    std::optional<RowMoment> moment;
    std::string at;  // the `--at` value as rendered from the row
};

struct PlanTotals {
    std::size_t rows = 0;  // data rows, each in one of the four below
    std::size_t toSend = 0;
    std::size_t refused = 0;
    std::size_t duplicates = 0;
    std::size_t optedOut = 0;
    std::size_t partsToSend = 0;  // SMS parts of the rows that go
};

// Each row at its own moment (`--at`): its template over the file's columns,
// read and fitted into the window at `now` for the row's recipient (the zone
// of its area code, else `otherZone`). A message template may then name
// {quando} (kWhenColumn): SayWhen of the appointment relative to the row's
// final moment.
struct RowMomentRule {
    Template at{""};
    AtRule rule{TimeZone::System(), {}, kDefaultHorizon};
    SendingWindow window;  // hours empty: no window
    Instant now{};
    TimeZone otherZone = TimeZone::System();
};

// The message is a whole column of the file...
struct MessageColumn {
    std::string name;
};
// ...or a template filled from each row.
using ParsedMessage = std::variant<MessageColumn, Template>;

struct PlanOptions {
    std::string numberColumn;
    ParsedMessage message;
    bool allowLandlines = false;
    // Whether a number (as it goes) is opted out; none is when empty.
    std::function<bool(const std::string& number)> optedOut;
    // A change made to every message after filling it (say, without
    // accents); none when empty.
    std::function<std::u32string(std::u32string_view)> transform;
    // The request a message must fit in: gateway::MessageOverLimit with the
    // row's number and message. The account is not known to a dry run, so
    // user and password count as this many characters that are all escaped
    // (three bytes each): the worst case for an account of those lengths.
    std::string baseAddress = std::string(gateway::Client::kDefaultBaseAddress);
    gateway::Action action = gateway::Action::SendNow;  // or ScheduledSend, with its date and time
    std::size_t userLength = 32;
    std::size_t passwordLength = 32;
    std::optional<RowMomentRule> at;  // every row at the moment of its own, else none
};

enum class PlanErrorKind { UnknownNumberColumn, UnknownMessageColumn };

// "unknown-number-column", "unknown-message-column".
std::string_view to_string(PlanErrorKind kind);

class PlanError : public std::runtime_error {
public:
    PlanError(PlanErrorKind kind, std::string name);
    PlanErrorKind kind() const { return kind_; }
    const std::string& name() const { return name_; }  // the column as asked for

private:
    PlanErrorKind kind_;
    std::string name_;
};

// Plans rows one after another, in file order: duplicates are found against
// the rows planned before.
class Planner {
public:
    // Throws PlanError for a number or message column the header lacks,
    // TemplateError for a placeholder no column answers to.
    Planner(const Columns& header, PlanOptions options);

    // The plan of one row of the file the header is from. The reference
    // holds until the next call.
    const PlannedRow& Plan(const CsvRow& row);
    const PlanTotals& Totals() const { return totals_; }

private:
    void Decide(const CsvRow& row);

    PlanOptions options_;
    std::size_t numberColumn_ = 0;
    std::size_t messageColumn_ = 0;
    std::optional<BoundTemplate> template_;
    std::optional<BoundTemplate> atTemplate_;
    bool namesWhen_ = false;           // the message template's columns end with {quando}'s
    std::vector<std::string> fields_;  // a row's fields with {quando}'s text after them
    gateway::Inputs inputs_;
    std::size_t alwaysFits_ = 0;
    std::u32string decoded_;
    std::u32string text_;
    std::string key_;
    SeenRows seen_;
    PlannedRow planned_;
    PlanTotals totals_;
};

// Plans every row `reader` gives, calling `onRow` for each; gives the
// totals. Throws as Planner does before the first row, CsvError as the
// reader does.
PlanTotals PlanFile(CsvReader& reader, PlanOptions options, const std::function<void(const PlannedRow&)>& onRow);

}  // namespace batch
