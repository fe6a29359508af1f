// The progress line of torpedo-cli batch: the pace, the cap and the time left.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "batch/pace.hpp"
#include "batch/runner.hpp"
#include "cli/batch_terminal.hpp"

namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Runs a table of batch::Progress values through cli::ProgressText and compares the whole line
// each gives. Every row starts with the count, then adds the parts that apply in a fixed order:
// pace, cap, 429 answers, time left. Because the comparison is exact, a change in wording,
// rounding or order fails here.
TEST(ProgressText, SaysThePaceAndTheTimeLeftByTheCapWhenThereIsOne) {
    struct Case {
        const char* name;
        std::size_t requests;
        std::size_t toSend;
        // Given per second even for slow batches; the text picks the unit, so 5.0 / 60 reads "5.0
        // a minute" and 2.0 / 3600 "2.0 an hour". Zero leaves the pace out.
        double perSecond;
        // Both nullopt and zero leave the time out. A part of a second rounds up, so 28 ms reads
        // 0:01.
        std::optional<std::chrono::steady_clock::duration> timeLeft;
        std::optional<batch::Rate> cap;
        // Zero leaves the 429 part out of the line.
        std::size_t rateLimited;
        std::string text;
    };
    const batch::Rate hundred{100, seconds(1)};
    const batch::Rate fivePerMinute{5, minutes(1)};
    const batch::Rate twoPerHour{2, hours(1)};
    const Case cases[] = {
        {"at the start, no pace yet", 0, 4000, 0, std::nullopt, std::nullopt, 0, "0 of 4000 sent"},
        {"at the pace so far", 120, 4000, 35.24, seconds(110), std::nullopt, 0,
         "120 of 4000 sent, 35.2 a second, 1:50 left"},
        {"a part of a second left rounds up", 3999, 4000, 35, milliseconds(28), std::nullopt, 0,
         "3999 of 4000 sent, 35.0 a second, 0:01 left"},
        {"the cap known at the start", 0, 2000, 0, seconds(20), hundred, 0,
         "0 of 2000 sent, cap 100/s, 0:20 left by the cap"},
        {"under the cap", 1000, 2000, 99.96, seconds(10), hundred, 0,
         "1000 of 2000 sent, 100.0 a second, cap 100/s, 0:10 left by the cap"},
        {"a slow cap in a minute", 10, 70, 5.0 / 60, minutes(12), fivePerMinute, 0,
         "10 of 70 sent, 5.0 a minute, cap 5/min, 12:00 left by the cap"},
        {"hours in the time left", 3, 60, 2.0 / 3600, hours(28) + minutes(30) + seconds(5), twoPerHour, 0,
         "3 of 60 sent, 2.0 an hour, cap 2/h, 28:30:05 left by the cap"},
        {"an hour exactly", 0, 3600, 0, hours(1), std::nullopt, 0, "0 of 3600 sent, 1:00:00 left"},
        {"the gateway's 429s and the slower cap they set", 500, 1000, 48.5, seconds(20), batch::Rate{25, seconds(1)}, 3,
         "500 of 1000 sent, 48.5 a second, cap 25/s, 3 answered 429 (sent again), 0:20 left by the cap"},
        {"done: nothing left to say", 4000, 4000, 35, seconds(0), std::nullopt, 0, "4000 of 4000 sent, 35.0 a second"},
    };
    for (const Case& c : cases) {
        batch::Progress p;
        p.requests = c.requests;
        p.toSend = c.toSend;
        p.perSecond = c.perSecond;
        p.timeLeft = c.timeLeft;
        p.cap = c.cap;
        p.rateLimited = c.rateLimited;
        // EXPECT rather than ASSERT, so one wrong row does not hide those after it; the name tells
        // which failed.
        EXPECT_EQ(cli::ProgressText(p), c.text) << c.name;
    }
}

}  // namespace
