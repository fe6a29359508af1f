#pragma once

#include <chrono>

#include "batch/zones.hpp"

// Fixed instants for the time tests, written as a wall clock with its UTC
// offset, so that a table reads as people say it ("Friday 22h in São Paulo")
// without asking the code under test for the conversion.
namespace timetest {

// The instant a clock `offsetHours` from UTC shows at y-m-d h:min.
inline batch::Instant Clock(int y, unsigned m, unsigned d, int h, int min, int offsetHours) {
    return batch::Instant{std::chrono::sys_days(std::chrono::year(y) / m / d).time_since_epoch() +
                          std::chrono::hours(h - offsetHours) + std::chrono::minutes(min)};
}

// São Paulo, Brasília and most of Brazil (UTC−3 since 2019).
inline batch::Instant Sp(int y, unsigned m, unsigned d, int h, int min) { return Clock(y, m, d, h, min, -3); }

}  // namespace timetest
