#pragma once

#include <chrono>
#include <optional>
#include <string_view>

// The moment of a scheduled batch, as the gateway's fields take it: data
// "DD/MM/AAAA" and hora "HH:MM", in local time.
namespace batch {

enum class ScheduleProblem {
    Incomplete,  // a date without a time, or a time without a date
    BadDate,     // not a real DD/MM/AAAA (years 0001 to 9999)
    BadTime,     // not a real HH:MM
    Passed,      // not after now
};

// "incomplete", "bad-date", "bad-time", "passed".
std::string_view to_string(ScheduleProblem problem);

// Nothing when both are empty (send now) or they name a moment after `now`.
std::optional<ScheduleProblem> CheckSchedule(std::string_view date, std::string_view time,
                                             std::chrono::system_clock::time_point now);

}  // namespace batch
