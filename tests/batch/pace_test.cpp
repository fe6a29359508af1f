#include "batch/pace.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using batch::Pace;
using batch::PaceOptions;
using batch::ParseRate;
using batch::Rate;
using namespace std::chrono_literals;

namespace {

TEST(ParseRate, ReadsRequestsPerSecondMinuteOrHour) {
    struct Case {
        std::string text;
        Rate rate;
    };
    const Case cases[] = {
        {"1/s", {1, 1s}},         {"100/s", {100, 1s}},           {"5/min", {5, 1min}},           {"60/h", {60, 1h}},
        {"10000/s", {10000, 1s}}, {"600000/min", {600000, 1min}}, {"36000000/h", {36000000, 1h}}, {"007/s", {7, 1s}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseRate(c.text), c.rate) << c.text;
        EXPECT_EQ(ParseRate(batch::to_string(c.rate)), c.rate) << c.text;
    }
    EXPECT_EQ(batch::to_string({5, 1min}), "5/min");
}

TEST(ParseRate, RefusesZeroSignsJunkAndAbsurdRates) {
    const char* cases[] = {
        "",
        "0/s",
        "00/min",
        "-1/s",
        "+1/s",
        "1",
        "1/",
        "/s",
        "1/sec",
        "1/m",
        "1/S",
        "1 /s",
        "1/s ",
        " 1/s",
        "1.5/s",
        "1e3/s",
        "abc/s",
        "1/s/s",
        "10001/s",
        "600001/min",
        "36000001/h",
        "99999999999999999999999/s",
        "4294967297/h",
    };
    for (const char* text : cases) {
        EXPECT_EQ(ParseRate(text), std::nullopt) << '"' << text << '"';
    }
}

TEST(SpanOf, SpacesRequestsEvenlyWithoutOverflow) {
    EXPECT_EQ(batch::SpanOf({100, 1s}, 2000), 20s);
    EXPECT_EQ(batch::SpanOf({3, 1s}, 1), 333333333ns);
    EXPECT_EQ(batch::SpanOf({3, 1s}, 3), 1s);
    EXPECT_EQ(batch::SpanOf({1, 1h}, 100'000), 100'000h);
    EXPECT_EQ(batch::SpanOf({1, 1h}, 10'000'000), 24h * 365 * 100) << "past a century, a century";
    EXPECT_EQ(batch::SpanOf({1, 1h}, UINT64_MAX), 24h * 365 * 100);
}

// A clock the test sets, in milliseconds since the pace began.
struct FakeClock {
    Pace::Clock::time_point zero{std::chrono::hours(1000)};
    std::chrono::milliseconds at{0};
    Pace::Clock::time_point operator()() const { return zero + at; }
};

TEST(Pace, StartsEachRequestAtItsSlotAfterItsPauses) {
    enum class Event { Start, End };
    struct Step {
        int atMs;
        Event event;
        int expectedStartMs;  // for a Start: when NextStart says it may go
    };
    struct Case {
        std::string name;
        PaceOptions options;
        double random;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"no cap", {}, 0.5, {{0, Event::Start, 0}, {5, Event::End, 0}, {5, Event::Start, 5}}},
        {"rate: i/rate from the start",
         {Rate{100, 1s}, 0ms, 0ms},
         0.0,
         {{0, Event::Start, 0},
          {3, Event::End, 0},
          {10, Event::Start, 10},
          {20, Event::Start, 20},
          {35, Event::Start, 30}}},
        {"rate: a slot missed by less than a spacing is not moved",
         {Rate{100, 1s}, 0ms, 0ms},
         0.0,
         {{0, Event::Start, 0}, {19, Event::Start, 10}, {20, Event::Start, 20}}},
        {"rate: after a stall, spaced from the late request",
         {Rate{100, 1s}, 0ms, 0ms},
         0.0,
         {{0, Event::Start, 0}, {500, Event::Start, 10}, {500, Event::Start, 510}, {520, Event::Start, 520}}},
        {"per minute",
         {Rate{2, 1min}, 0ms, 0ms},
         0.0,
         {{0, Event::Start, 0}, {30000, Event::Start, 30000}, {30000, Event::Start, 60000}}},
        {"interval: from the end of the last request",
         {std::nullopt, 0ms, 200ms},
         0.0,
         {{0, Event::Start, 0},
          {50, Event::End, 0},
          {250, Event::Start, 250},
          {300, Event::End, 0},
          {300, Event::Start, 500}}},
        {"interval and rate: the later of the two",
         {Rate{10, 1s}, 0ms, 50ms},
         0.0,
         {{0, Event::Start, 0},
          {10, Event::End, 0},
          {100, Event::Start, 100},
          {180, Event::End, 0},
          {230, Event::Start, 230}}},
        {"jitter: a share of it before each request",
         {Rate{100, 1s}, 1000ms, 0ms},
         0.25,
         {{0, Event::Start, 250}, {250, Event::Start, 260}}},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        Pace pace(
            c.options, [&clock] { return clock(); }, [&c] { return c.random; });
        for (const Step& step : c.steps) {
            clock.at = std::chrono::milliseconds(step.atMs);
            if (step.event == Event::End) {
                pace.Ended();
                continue;
            }
            EXPECT_EQ(pace.NextStart() - clock.zero, std::chrono::milliseconds(step.expectedStartMs))
                << c.name << ", request " << pace.Count();
            EXPECT_EQ(pace.Wait(), std::max(0ms, std::chrono::milliseconds(step.expectedStartMs - step.atMs)))
                << c.name << ", request " << pace.Count();
            pace.Started();
        }
    }
}

TEST(Pace, DrawsEachRequestsJitterOnce) {
    FakeClock clock;
    std::vector<double> draws = {0.5, 0.1};
    std::size_t drawn = 0;
    Pace pace(
        {std::nullopt, 100ms, 0ms}, [&clock] { return clock(); }, [&] { return draws.at(drawn++); });
    EXPECT_EQ(pace.NextStart() - clock.zero, 50ms);
    clock.at = 20ms;
    EXPECT_EQ(pace.NextStart() - clock.zero, 50ms) << "the same request, the same pause";
    EXPECT_EQ(pace.Wait(), 30ms);
    clock.at = 50ms;
    pace.Started();
    EXPECT_EQ(pace.NextStart() - clock.zero, 10ms);
    EXPECT_EQ(drawn, 2u);
}

}  // namespace
