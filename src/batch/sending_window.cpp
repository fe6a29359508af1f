#include "batch/sending_window.hpp"

#include <algorithm>
#include <array>

#include "batch/columns.hpp"

namespace batch {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::local_days;
using std::chrono::local_seconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Enough for a holidays file that fills a whole year, and then some.
constexpr int kSearchDays = 3 * 366 + 1;

// Monday first, as people list them.
constexpr std::array<std::string_view, 7> kDayNames = {"seg", "ter", "qua", "qui", "sex", "sab", "dom"};
constexpr std::array<std::string_view, 7> kDayLabels = {"seg", "ter", "qua", "qui", "sex", "sáb", "dom"};

std::chrono::weekday MondayFirst(std::size_t index) {
    return std::chrono::weekday(static_cast<unsigned>((index + 1) % 7));
}

bool Allowed(const SendingWindow& window, local_days day) {
    return window.days.Has(std::chrono::weekday(day)) && !window.holidays.Contains(std::chrono::year_month_day(day));
}

Instant CeilMinute(Instant at) { return std::chrono::ceil<minutes>(at); }

std::string Lower(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (c == '\xC3' && i + 1 < text.size() && (text[i + 1] == '\xA1' || text[i + 1] == '\x81')) {
            out += 'a';  // á, Á: "sáb"
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<minutes> ReadClock(std::string_view text, bool end) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() != colon + 3) {
        return std::nullopt;
    }
    int hour = 0;
    int minute = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == colon) {
            continue;
        }
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        int& part = i < colon ? hour : minute;
        part = part * 10 + (text[i] - '0');
    }
    if (minute > 59 || hour > 24 || (hour == 24 && (minute != 0 || !end))) {
        return std::nullopt;
    }
    return minutes(hour * 60 + minute);
}

std::string Two(long value) {
    std::string out = std::to_string(value);
    return value < 10 ? "0" + out : out;
}

std::string ClockText(minutes at) { return Two(at.count() / 60) + ":" + Two(at.count() % 60); }

// "8h", "8h30".
std::string HourLabel(minutes at) {
    std::string out = std::to_string(at.count() / 60) + "h";
    return at.count() % 60 == 0 ? out : out + Two(at.count() % 60);
}

// Runs of days, Monday first, as [first, last] indexes.
template <typename Emit>
void Runs(Weekdays days, Emit emit) {
    std::size_t i = 0;
    while (i < 7) {
        if (!days.Has(MondayFirst(i))) {
            ++i;
            continue;
        }
        std::size_t last = i;
        while (last + 1 < 7 && days.Has(MondayFirst(last + 1))) {
            ++last;
        }
        emit(i, last);
        i = last + 1;
    }
}

std::string DaysText(Weekdays days, const std::array<std::string_view, 7>& names, std::string_view dash) {
    if (days == Weekdays::All()) {
        return "todos";
    }
    std::string out;
    Runs(days, [&](std::size_t first, std::size_t last) {
        const auto add = [&](std::size_t index) {
            if (!out.empty()) {
                out += ',';
            }
            out += names[index];
        };
        if (last - first >= 2) {
            add(first);
            out += dash;
            out += names[last];
        } else {
            for (std::size_t index = first; index <= last; ++index) {
                add(index);
            }
        }
    });
    return out;
}

}  // namespace

std::string_view to_string(WindowPreset preset) {
    switch (preset) {
        case WindowPreset::Commercial:
            return "commercial";
        case WindowPreset::StrictestStateLaw:
            return "strictest-state-law";
        case WindowPreset::Unrestricted:
            return "unrestricted";
    }
    return "?";
}

std::string_view PresetLabel(WindowPreset preset) {
    switch (preset) {
        case WindowPreset::Commercial:
            return "Comercial (seg–sáb, 8h–20h)";
        case WindowPreset::StrictestStateLaw:
            return "Lei estadual mais restritiva (seg–sex, 8h–18h)";
        case WindowPreset::Unrestricted:
            return "Sem restrição";
    }
    return "?";
}

SendingWindow PresetWindow(WindowPreset preset) {
    SendingWindow window;
    switch (preset) {
        case WindowPreset::Commercial:
            break;
        case WindowPreset::StrictestStateLaw:
            window.hours = DailyHours{minutes(8 * 60), minutes(18 * 60)};
            window.days = Weekdays::MondayToFriday();
            break;
        case WindowPreset::Unrestricted:
            window.hours.reset();
            break;
    }
    return window;
}

std::optional<WindowPreset> MatchPreset(const SendingWindow& window) {
    if (!window.hours) {
        return WindowPreset::Unrestricted;
    }
    for (const WindowPreset preset : {WindowPreset::Commercial, WindowPreset::StrictestStateLaw}) {
        if (PresetWindow(preset) == window) {
            return preset;
        }
    }
    return std::nullopt;
}

std::optional<DailyHours> ParseHours(std::string_view value) {
    const std::string text = Lower(TrimBlanks(value));
    if (text == "any") {
        return std::nullopt;
    }
    const std::size_t dash = text.find('-');
    const auto start = dash == std::string::npos ? std::nullopt : ReadClock(TrimBlanks(text.substr(0, dash)), false);
    const auto end = dash == std::string::npos ? std::nullopt : ReadClock(TrimBlanks(text.substr(dash + 1)), true);
    if (!start || !end || *start >= *end) {
        throw WindowError("hours '" + std::string(value) +
                          "': expected HH:MM-HH:MM with the start before the end (08:00-20:00), or 'any'");
    }
    return DailyHours{*start, *end};
}

std::string FormatHours(const std::optional<DailyHours>& hours) {
    return hours ? ClockText(hours->start) + "-" + ClockText(hours->end) : "any";
}

Weekdays ParseDays(std::string_view value) {
    const std::string text = Lower(TrimBlanks(value));
    const auto fail = [&](const std::string& why) {
        return WindowError("days '" + std::string(value) + "': " + why +
                           " (expected 'todos', or days and ranges such as 'seg-sex' or 'seg,qua,sex'; days are "
                           "seg ter qua qui sex sab dom)");
    };
    if (text == "todos") {
        return Weekdays::All();
    }
    const auto index = [&](std::string_view name) -> std::size_t {
        const auto found = std::find(kDayNames.begin(), kDayNames.end(), TrimBlanks(name));
        if (found == kDayNames.end()) {
            throw fail("'" + std::string(TrimBlanks(name)) + "' is not a day");
        }
        return static_cast<std::size_t>(found - kDayNames.begin());
    };
    Weekdays days;
    std::string_view rest = text;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        const std::size_t dash = item.find('-');
        const std::size_t first = index(item.substr(0, dash));
        const std::size_t last = dash == std::string_view::npos ? first : index(item.substr(dash + 1));
        if (last < first) {
            throw fail("a range runs from Monday towards Sunday");
        }
        for (std::size_t i = first; i <= last; ++i) {
            days = days.With(MondayFirst(i));
        }
        if (comma == std::string_view::npos) {
            break;
        }
        rest = rest.substr(comma + 1);
    }
    return days;
}

std::string FormatDays(Weekdays days) { return DaysText(days, kDayNames, "-"); }

std::string DescribeWindow(const SendingWindow& window) {
    if (!window.hours) {
        return "sem restrição";
    }
    std::string out = window.days == Weekdays::All() ? "todos os dias" : DaysText(window.days, kDayLabels, "–");
    for (std::size_t comma = out.find(','); comma != std::string::npos; comma = out.find(',', comma + 2)) {
        out.replace(comma, 1, ", ");
    }
    out += ", " + HourLabel(window.hours->start) + "–" + HourLabel(window.hours->end);
    const Holidays& holidays = window.holidays;
    if (!holidays.national && holidays.file.empty()) {
        return out + ", feriados inclusive";
    }
    out += ", exceto feriados";
    if (holidays.national) {
        out += holidays.optional ? " nacionais, pontos facultativos" : " nacionais";
        out += holidays.file.empty() ? "" : " e";
    }
    if (!holidays.file.empty()) {
        out += " locais (" + holidays.file + ")";
    }
    return out;
}

bool IsOpen(const SendingWindow& window, Instant at, const TimeZone& zone) {
    if (!window.hours) {
        return true;
    }
    const local_seconds local = zone.ToLocal(at);
    const local_days day = floor<days>(local);
    const auto time = local - day;
    return time >= window.hours->start && time < window.hours->end && Allowed(window, day);
}

Instant NextOpening(const SendingWindow& window, Instant from, const TimeZone& zone) {
    const Instant start = CeilMinute(from);
    if (!window.hours) {
        return start;
    }
    const local_seconds local = zone.ToLocal(start);
    const local_days today = floor<days>(local);
    for (int i = 0; i < kSearchDays; ++i) {
        const local_days day = today + days(i);
        if (!Allowed(window, day)) {
            continue;
        }
        const local_seconds opens = day + window.hours->start;
        const local_seconds closes = day + window.hours->end;
        if (i == 0 && local >= opens && local < closes) {
            return start;
        }
        if (local < opens) {
            return zone.FromLocalOrAfterGap(opens);
        }
    }
    throw WindowNeverOpens();
}

std::optional<Instant> LatestAllowedBefore(const SendingWindow& window, Instant moment, const TimeZone& zone) {
    const Instant justBefore = floor<minutes>(moment - seconds(1));
    if (!window.hours) {
        return justBefore;
    }
    const local_seconds local = zone.ToLocal(moment);
    const local_days today = floor<days>(local);
    for (int i = 0; i < kSearchDays; ++i) {
        const local_days day = today - days(i);
        if (!Allowed(window, day)) {
            continue;
        }
        const local_seconds opens = day + window.hours->start;
        const local_seconds closes = day + window.hours->end;
        if (local > opens && local <= closes) {
            return justBefore;
        }
        if (local > closes) {
            return zone.FromLocalOrAfterGap(closes - minutes(1));
        }
    }
    return std::nullopt;
}

std::string_view to_string(WindowMove move) {
    switch (move) {
        case WindowMove::None:
            return "none";
        case WindowMove::Earlier:
            return "earlier";
        case WindowMove::NextOpening:
            return "next-opening";
    }
    return "?";
}

Placement PlaceInWindow(const SendingWindow& window, Instant moment, Instant now, const TimeZone& zone) {
    const Instant at = CeilMinute(moment);
    if (IsOpen(window, at, zone)) {
        return {at, WindowMove::None};
    }
    const auto latest = LatestAllowedBefore(window, at, zone);
    if (latest && *latest > now && at - *latest <= kLatestMoveEarlier) {
        return {*latest, WindowMove::Earlier};
    }
    return {NextOpening(window, at, zone), WindowMove::NextOpening};
}

}  // namespace batch
