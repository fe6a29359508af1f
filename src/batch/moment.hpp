#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "batch/columns.hpp"
#include "batch/sending_window.hpp"
#include "batch/zones.hpp"

// Each row at its own moment (`--at`): the moment a row's columns give, read
// on the desk's clock, moved by `--at-offset`, checked against now and the
// horizon, and fitted into the sending window.
//
// How the runner uses it, per row:
//   the `--at` template is a batch::Template bound to the file's columns, as
//   the message's is; Fill gives the rendered text, then
//   RowMoment m = DecideRowMoment(rendered, rule, window, NumberZone(number), now);
//   Refused -> the row is refused (to_string(*m.problem)); Passed -> "horário
//   já passou"; Waiting -> kept as "aguardando" until a later run finds it
//   Scheduled; Scheduled -> ToGatewayMoment(m.placed.at, gatewayZone) (or a
//   MinuteSlots::Take of it under a rate cap).
//   A message template that names {quando} is bound to WithWhenColumn(file
//   columns), and the row's fields get SayWhen(m.appointment, m.placed.at,
//   recipient zone) appended as its last field.
// Deciding again later (`batch due`) with the same now-independent inputs
// gives the same moment, unless the window's earlier move is no longer ahead
// of now; {quando} depends only on the two moments, so a rerun renders the
// same text.
namespace batch {

enum class AtProblem {
    Empty,        // nothing but blanks
    Unreadable,   // not dd/mm/aaaa, dd/mm/aa or aaaa-mm-dd, with or without hh:mm
    NoSuchDate,   // 31/02/2027, 10/13/2027
    NoSuchTime,   // 24:00, 10:60
    SkippedTime,  // the zone's clock jumps over it (a daylight-saving gap)
};

// "empty", "unreadable", "no-such-date", "no-such-time", "skipped-time".
std::string_view to_string(AtProblem problem);

struct AtReading {
    Instant at{};
    std::optional<AtProblem> problem;  // when set, `at` means nothing
};

// A rendered `--at` value: a date `dd/mm/aaaa`, `dd/mm/aa` (20aa) or
// `aaaa-mm-dd` (day and month of one or two digits), then optionally blanks
// and a time `hh:mm` (the hour of one or two digits); a date alone is its
// 00:00. Read on `zone`'s clock (the desk's, or `--at-timezone`); a time the
// clock shows twice is the first.
AtReading ReadAt(std::string_view text, const TimeZone& zone);

// `--at-offset`: a whole number of days (moved on the clock: 09:00 stays
// 09:00), and of minutes.
struct AtOffset {
    std::chrono::days days{0};
    std::chrono::minutes time{0};
    friend bool operator==(const AtOffset&, const AtOffset&) = default;
};

class AtOffsetError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// "-24h", "-1d", "-5d", "+30min", "90min": an optional sign, a whole number,
// a unit d, h or min. Throws AtOffsetError with an English message.
AtOffset ParseAtOffset(std::string_view value);
// The option's value back: "-1d", "+30min", "-24h" ("+0min" for none).
std::string FormatAtOffset(AtOffset offset);
// `at` moved by `offset`, the days on `zone`'s clock.
Instant ApplyAtOffset(Instant at, AtOffset offset, const TimeZone& zone);

// How far ahead a row is handed to the gateway; further rows wait.
inline constexpr std::chrono::days kDefaultHorizon{30};

struct AtRule {
    TimeZone zone;  // the clock `--at` is read on
    AtOffset offset;
    std::chrono::days horizon = kDefaultHorizon;
};

enum class MomentState {
    Scheduled,  // hand it to the gateway for placed.at
    Waiting,    // placed.at is beyond the horizon: "aguardando"
    Passed,     // the moment after the offset is not after now: "horário já passou"
    Refused,    // the `--at` value cannot be read: see problem
};

// "scheduled", "waiting", "passed", "refused".
std::string_view to_string(MomentState state);

struct RowMoment {
    MomentState state = MomentState::Refused;
    std::optional<AtProblem> problem;  // when Refused
    Instant appointment{};             // as `--at` reads it, before the offset: what {quando} speaks of
    Instant requested{};               // after the offset, rounded up to the minute
    Placement placed;                  // Scheduled or Waiting: the final moment, and why it moved
};

// A row's moment from its rendered `--at` value, for a recipient in
// `recipient`, at `now`: read (Refused), offset, refused when not after
// `now` (Passed), fitted into the window (PlaceInWindow), kept back when
// more than the horizon after `now` (Waiting). Throws WindowNeverOpens.
RowMoment DecideRowMoment(std::string_view renderedAt, const AtRule& rule, const SendingWindow& window,
                          const TimeZone& recipient, Instant now);

// {quando}: `appointment` said in Portuguese on `zone`'s clock (the
// recipient's), relative to `sending`, the row's own sending moment:
//   the same day        "hoje às 18h", "hoje às 18:30"
//   the next day        "amanhã às 14:30"
//   the day before      "ontem às 14:30"
//   2 to 6 days later   "sexta, 05/01, às 9h" (the weekday and the date)
//   otherwise           "05/01 às 9h", "05/01/2028 às 9h" when the year is not the sending's
// Whole hours without minutes ("9h"); "à" before 0h and 1h ("à 0h", "à 1:30"),
// "às" before the others.
std::string SayWhen(Instant appointment, Instant sending, const TimeZone& zone);

// The placeholder for SayWhen's text in a message template.
inline constexpr std::string_view kWhenColumn = "quando";

// The columns a message template may name: the file's, and "quando" after
// them when the file has no column of that name (the file's own then wins).
Columns WithWhenColumn(const Columns& file);

}  // namespace batch
