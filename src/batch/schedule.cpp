#include "batch/schedule.hpp"

#include <ctime>

namespace batch {
namespace {

// The digits of `text` at [from, from + count) as a number; nothing unless all are digits.
std::optional<int> Digits(std::string_view text, std::size_t from, std::size_t count) {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::string_view to_string(ScheduleProblem problem) {
    switch (problem) {
        case ScheduleProblem::Incomplete:
            return "incomplete";
        case ScheduleProblem::BadDate:
            return "bad-date";
        case ScheduleProblem::BadTime:
            return "bad-time";
        case ScheduleProblem::Passed:
            return "passed";
    }
    return "?";
}

std::optional<ScheduleProblem> CheckSchedule(std::string_view date, std::string_view time,
                                             std::chrono::system_clock::time_point now) {
    if (date.empty() && time.empty()) {
        return std::nullopt;
    }
    if (date.empty() || time.empty()) {
        return ScheduleProblem::Incomplete;
    }
    const bool dateShape = date.size() == 10 && date[2] == '/' && date[5] == '/';
    const auto day = dateShape ? Digits(date, 0, 2) : std::nullopt;
    const auto month = dateShape ? Digits(date, 3, 2) : std::nullopt;
    const auto year = dateShape ? Digits(date, 6, 4) : std::nullopt;
    if (!day || !month || !year || *year < 1 || *month < 1 || *month > 12 || *day < 1) {
        return ScheduleProblem::BadDate;
    }
    const std::chrono::year_month_day ymd{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                          std::chrono::day(static_cast<unsigned>(*day))};
    if (!ymd.ok()) {
        return ScheduleProblem::BadDate;
    }
    const bool timeShape = time.size() == 5 && time[2] == ':';
    const auto hour = timeShape ? Digits(time, 0, 2) : std::nullopt;
    const auto minute = timeShape ? Digits(time, 3, 2) : std::nullopt;
    if (!hour || !minute || *hour > 23 || *minute > 59) {
        return ScheduleProblem::BadTime;
    }
    std::tm tm{};
    tm.tm_year = *year - 1900;
    tm.tm_mon = *month - 1;
    tm.tm_mday = *day;
    tm.tm_hour = *hour;
    tm.tm_min = *minute;
    tm.tm_isdst = -1;
    const std::time_t at = std::mktime(&tm);
    if (at <= std::chrono::system_clock::to_time_t(now)) {
        return ScheduleProblem::Passed;
    }
    return std::nullopt;
}

}  // namespace batch
