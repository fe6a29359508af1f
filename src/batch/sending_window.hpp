#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "batch/holidays.hpp"
#include "batch/zones.hpp"

// The sending window: the hours and days a batch sends in, in each
// recipient's own time (the zone of the number's area code, NumberZone).
//
// How the runner uses it, per row, when its request is about to start (the
// dry run does the same with the start's now, a forecast):
//   zone = *NumberZone(row.number)
//   IsOpen(window, now, zone)  -> send now;
//   else                       -> a scheduled send at
//       ToGatewayMoment(slots.Take(now, window, zone), gatewayZone)
//     with one MinuteSlots `slots` for the run (gateway_moment.hpp), or
//     refused as "fora do horário permitido" with `--outside-window skip`.
// A batch's own moment (`--date/--time`, on the desk's clock:
// ReadAt(date + " " + time, TimeZone::System())) is refused unless IsOpen at
// it for every row's zone, saying NextOpening(window, moment, zone).
// A row's own moment (`--at`) goes through DecideRowMoment (moment.hpp),
// which places it with PlaceInWindow.
namespace batch {

// The hours of a day the window is open: from `start` (inside) to `end`
// (outside), minutes from midnight, 0 <= start < end <= 24h.
struct DailyHours {
    std::chrono::minutes start{8 * 60};
    std::chrono::minutes end{20 * 60};
    friend bool operator==(const DailyHours&, const DailyHours&) = default;
};

// A set of weekdays, by std::chrono::weekday::c_encoding() (Sunday 0).
class Weekdays {
public:
    constexpr Weekdays() = default;
    static constexpr Weekdays All() { return Weekdays(0x7F); }
    static constexpr Weekdays MondayToFriday() { return Weekdays(0x3E); }
    static constexpr Weekdays MondayToSaturday() { return Weekdays(0x7E); }

    constexpr bool Has(std::chrono::weekday day) const { return (mask_ >> day.c_encoding()) & 1U; }
    constexpr Weekdays With(std::chrono::weekday day) const {
        return Weekdays(static_cast<std::uint8_t>(mask_ | (1U << day.c_encoding())));
    }
    constexpr bool Empty() const { return mask_ == 0; }
    friend constexpr bool operator==(Weekdays, Weekdays) = default;

private:
    constexpr explicit Weekdays(std::uint8_t mask) : mask_(mask) {}
    std::uint8_t mask_ = 0;
};

struct SendingWindow {
    // Nothing: no window at all (`--hours any`, "Sem restrição"); days and
    // holidays then do not matter.
    std::optional<DailyHours> hours = DailyHours{};
    Weekdays days = Weekdays::MondayToSaturday();
    Holidays holidays;  // the national ones

    friend bool operator==(const SendingWindow&, const SendingWindow&) = default;
};

enum class WindowPreset {
    Commercial,         // "Comercial (seg–sáb, 8h–20h)", the default
    StrictestStateLaw,  // "Lei estadual mais restritiva (seg–sex, 8h–18h)"
    Unrestricted,       // "Sem restrição"
};

// "commercial", "strictest-state-law", "unrestricted".
std::string_view to_string(WindowPreset preset);
// The name the windows show.
std::string_view PresetLabel(WindowPreset preset);
// The preset's window (national holidays, for those that have days).
SendingWindow PresetWindow(WindowPreset preset);
// The preset `window` is exactly, if any (for the windows' preset list).
std::optional<WindowPreset> MatchPreset(const SendingWindow& window);

// An option value refused; what() says why in English, for the CLI.
class WindowError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// `--hours`: "08:00-20:00" (hours of one or two digits; the end may be
// 24:00) or "any" (nothing: the window is off). Throws WindowError.
std::optional<DailyHours> ParseHours(std::string_view value);
// "08:00-20:00" or "any".
std::string FormatHours(const std::optional<DailyHours>& hours);

// `--days`: "todos", or days and ranges separated by commas: "seg-sex",
// "seg-sab", "seg,qua,sex", "seg-qua,sex". Days are seg ter qua qui sex sab
// (or sáb) dom, in any case; a range runs forward from Monday to Sunday
// ("sab-dom", not "sex-seg"). Throws WindowError.
Weekdays ParseDays(std::string_view value);
// "todos", "seg-sex", "seg-sab", or the shortest list: runs of three days
// or more as ranges ("seg,qua,sex", "seg-qua,sab").
std::string FormatDays(Weekdays days);

// The whole window in Portuguese, for the windows and the dry run:
// "seg–sáb, 8h–20h, exceto feriados nacionais", "todos os dias, 9h30–21h,
// feriados inclusive", "sem restrição".
std::string DescribeWindow(const SendingWindow& window);

// The window never opens in the three years searched (a holidays file that
// covers every allowed day).
class WindowNeverOpens : public std::runtime_error {
public:
    WindowNeverOpens() : std::runtime_error("the sending window does not open in the next three years") {}
};

// Whether `at` is inside the window, in `zone`'s clock.
bool IsOpen(const SendingWindow& window, Instant at, const TimeZone& zone);

// The first whole minute at or after `from` inside the window: `from` rounded
// up to the minute when that is inside, else the start of the next allowed
// day's hours (across weekends, holidays, the year's turn). Throws
// WindowNeverOpens.
Instant NextOpening(const SendingWindow& window, Instant from, const TimeZone& zone);

// The last whole minute before `moment` inside the window (19:59 for a window
// that ends at 20:00); nothing when there is none in the three years before.
std::optional<Instant> LatestAllowedBefore(const SendingWindow& window, Instant moment, const TimeZone& zone);

// How far a row's moment may move back to stay inside the window.
inline constexpr std::chrono::hours kLatestMoveEarlier{12};

enum class WindowMove {
    None,         // inside the window
    Earlier,      // to the latest allowed moment before it
    NextOpening,  // to the window's next opening
};

// "none", "earlier", "next-opening".
std::string_view to_string(WindowMove move);

struct Placement {
    Instant at;  // a whole minute
    WindowMove move = WindowMove::None;
    friend bool operator==(const Placement&, const Placement&) = default;
};

// Where a row's moment goes: `moment` rounded up to the minute when that is
// inside the window; else the latest allowed moment before it when that is
// still after `now` and no more than kLatestMoveEarlier earlier; else the
// next opening after it. Throws WindowNeverOpens.
Placement PlaceInWindow(const SendingWindow& window, Instant moment, Instant now, const TimeZone& zone);

}  // namespace batch
