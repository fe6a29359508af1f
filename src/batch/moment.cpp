#include "batch/moment.hpp"

#include <array>
#include <utility>
#include <vector>

namespace batch {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::local_days;
using std::chrono::local_seconds;
using std::chrono::minutes;

// Sunday first, as std::chrono::weekday::c_encoding().
constexpr std::array<std::string_view, 7> kWeekdays = {"domingo", "segunda", "terça", "quarta",
                                                       "quinta",  "sexta",   "sábado"};

// Splits `text` at each `separator`.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(at + 1);
    }
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Two(long value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// "às 9h", "às 18:30", "à 1h".
std::string AtClock(std::chrono::minutes time) {
    const long hour = time.count() / 60;
    const long minute = time.count() % 60;
    return std::string(hour <= 1 ? "à " : "às ") + std::to_string(hour) + (minute == 0 ? "h" : ":" + Two(minute));
}

std::string DayMonth(const std::chrono::year_month_day& date) {
    return Two(static_cast<unsigned>(date.day())) + "/" + Two(static_cast<unsigned>(date.month()));
}

}  // namespace

std::string_view to_string(AtProblem problem) {
    switch (problem) {
        case AtProblem::Empty:
            return "empty";
        case AtProblem::Unreadable:
            return "unreadable";
        case AtProblem::NoSuchDate:
            return "no-such-date";
        case AtProblem::NoSuchTime:
            return "no-such-time";
        case AtProblem::SkippedTime:
            return "skipped-time";
    }
    return "?";
}

std::string_view to_string(MomentState state) {
    switch (state) {
        case MomentState::Scheduled:
            return "scheduled";
        case MomentState::Waiting:
            return "waiting";
        case MomentState::Passed:
            return "passed";
        case MomentState::Refused:
            return "refused";
    }
    return "?";
}

AtReading ReadAt(std::string_view text, const TimeZone& zone) {
    text = TrimBlanks(text);
    if (text.empty()) {
        return {{}, AtProblem::Empty};
    }
    std::size_t blank = 0;
    while (blank < text.size() && !IsBlank(text[blank])) {
        ++blank;
    }
    const std::string_view datePart = text.substr(0, blank);
    std::string_view timePart = text.substr(blank);
    while (!timePart.empty() && IsBlank(timePart.front())) {
        timePart.remove_prefix(1);
    }

    std::optional<int> day, month, year;
    if (const auto slashes = Split(datePart, '/'); slashes.size() == 3) {
        day = ReadDigits(slashes[0], 1, 2);
        month = ReadDigits(slashes[1], 1, 2);
        if (slashes[2].size() == 2) {
            year = ReadDigits(slashes[2], 2, 2);
            year = year ? std::optional(2000 + *year) : std::nullopt;
        } else {
            year = ReadDigits(slashes[2], 4, 4);
        }
    } else if (const auto dashes = Split(datePart, '-'); dashes.size() == 3) {
        year = ReadDigits(dashes[0], 4, 4);
        month = ReadDigits(dashes[1], 1, 2);
        day = ReadDigits(dashes[2], 1, 2);
    }
    std::optional<int> hour = 0, minute = 0;
    if (!timePart.empty()) {
        const auto clock = Split(timePart, ':');
        hour = clock.size() == 2 ? ReadDigits(clock[0], 1, 2) : std::nullopt;
        minute = clock.size() == 2 ? ReadDigits(clock[1], 2, 2) : std::nullopt;
    }
    if (!day || !month || !year || !hour || !minute) {
        return {{}, AtProblem::Unreadable};
    }
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    if (*year < 1 || !date.ok()) {
        return {{}, AtProblem::NoSuchDate};
    }
    if (*hour > 23 || *minute > 59) {
        return {{}, AtProblem::NoSuchTime};
    }
    const auto at = zone.FromLocal(local_days(date) + std::chrono::hours(*hour) + minutes(*minute));
    if (!at) {
        return {{}, AtProblem::SkippedTime};
    }
    return {*at, std::nullopt};
}

AtOffset ParseAtOffset(std::string_view value) {
    std::string_view text = TrimBlanks(value);
    const auto fail = [&] {
        return AtOffsetError("offset '" + std::string(value) +
                             "': expected a sign, a whole number and d, h or min (-24h, -1d, +30min)");
    };
    int sign = 1;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        sign = text.front() == '-' ? -1 : 1;
        text.remove_prefix(1);
    }
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    // Up to five digits: more than two centuries of minutes, never an overflow.
    const auto count = ReadDigits(text.substr(0, digits), 1, 5);
    const std::string_view unit = text.substr(digits);
    if (!count) {
        throw fail();
    }
    AtOffset offset;
    if (unit == "d") {
        offset.days = days(sign * *count);
    } else if (unit == "h") {
        offset.time = minutes(sign * *count * 60);
    } else if (unit == "min") {
        offset.time = minutes(sign * *count);
    } else {
        throw fail();
    }
    return offset;
}

std::string FormatAtOffset(AtOffset offset) {
    const auto signed_ = [](long value) {
        return (value < 0 ? "-" : "+") + std::to_string(value < 0 ? -value : value);
    };
    std::string out;
    if (offset.days.count() != 0) {
        out += signed_(offset.days.count()) + "d";
    }
    if (offset.time.count() != 0 || out.empty()) {
        const long count = offset.time.count();
        out += count % 60 == 0 && count != 0 ? signed_(count / 60) + "h" : signed_(count) + "min";
    }
    return out;
}

Instant ApplyAtOffset(Instant at, AtOffset offset, const TimeZone& zone) {
    if (offset.days.count() != 0) {
        at = zone.FromLocalOrAfterGap(zone.ToLocal(at) + offset.days);
    }
    return at + offset.time;
}

RowMoment DecideRowMoment(std::string_view renderedAt, const AtRule& rule, const SendingWindow& window,
                          const TimeZone& recipient, Instant now) {
    RowMoment moment;
    const AtReading reading = ReadAt(renderedAt, rule.zone);
    if (reading.problem) {
        moment.problem = reading.problem;
        return moment;
    }
    moment.appointment = reading.at;
    moment.requested = std::chrono::ceil<minutes>(ApplyAtOffset(reading.at, rule.offset, rule.zone));
    if (moment.requested <= now) {
        moment.state = MomentState::Passed;
        return moment;
    }
    moment.placed = PlaceInWindow(window, moment.requested, now, recipient);
    moment.state = moment.placed.at - now > rule.horizon ? MomentState::Waiting : MomentState::Scheduled;
    return moment;
}

std::string SayWhen(Instant appointment, Instant sending, const TimeZone& zone) {
    const local_seconds at = zone.ToLocal(appointment);
    const local_days atDay = floor<days>(at);
    const local_days sendingDay = floor<days>(zone.ToLocal(sending));
    const std::string clock = AtClock(floor<minutes>(at - atDay));
    const std::chrono::year_month_day date{atDay};
    switch ((atDay - sendingDay).count()) {
        case 0:
            return "hoje " + clock;
        case 1:
            return "amanhã " + clock;
        case -1:
            return "ontem " + clock;
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
            return std::string(kWeekdays[std::chrono::weekday(atDay).c_encoding()]) + ", " + DayMonth(date) + ", " +
                   clock;
        default:
            break;
    }
    if (date.year() != std::chrono::year_month_day(sendingDay).year()) {
        return DayMonth(date) + "/" + std::to_string(static_cast<int>(date.year())) + " " + clock;
    }
    return DayMonth(date) + " " + clock;
}

Columns WithWhenColumn(const Columns& file) {
    if (file.Find(kWhenColumn)) {
        return file;
    }
    std::vector<std::string> names = file.Names();
    names.emplace_back(kWhenColumn);
    return Columns(std::move(names));
}

}  // namespace batch
