#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// How fast a batch sends: a cap of so many requests a second, minute or
// hour, spread evenly, a random extra pause, and a fixed pause after each.
namespace batch {

struct Rate {
    std::uint32_t count = 1;      // requests...
    std::chrono::seconds per{1};  // ...in this long: 1 s, 1 min or 1 h

    friend bool operator==(const Rate&, const Rate&) = default;
};

// The most a rate may allow, in requests a second; faster is not a cap.
inline constexpr std::uint32_t kMaxRatePerSecond = 10000;

// "N/s", "N/min" or "N/h", N a whole number from 1; nothing for anything
// else, 0, a sign, blanks, or a rate over kMaxRatePerSecond.
std::optional<Rate> ParseRate(std::string_view text);

// "100/s", "5/min", "60/h": what ParseRate reads back.
std::string to_string(const Rate& rate);

// How long `requests` requests take at `rate`, spaced evenly from the first's
// start; at most a century.
std::chrono::nanoseconds SpanOf(const Rate& rate, std::uint64_t requests);

struct PaceOptions {
    std::optional<Rate> rate;  // no cap when empty
    // A random extra pause before each request, from 0 up to this.
    std::chrono::milliseconds jitter{0};
    // A fixed pause from one request's end to the next one's start.
    std::chrono::milliseconds interval{0};
};

// When each request of a batch may start. Request i (from 0) starts no
// earlier than the start plus i/rate, nor than the interval after the last
// request ended; then waits its jitter. Slots of the rate are not saved up:
// after a request that started more than one spacing late, the following
// ones are spaced from it, not from the start, so they do not come in a burst.
class Pace {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    // Uniform in [0, 1).
    using Random = std::function<double()>;

    // The batch starts now().
    explicit Pace(PaceOptions options, Now now = &Clock::now, Random random = nullptr);

    // The earliest moment the next request may start; the same until Started.
    Clock::time_point NextStart();
    // How long from now until then; zero when it is due.
    Clock::duration Wait();
    // The next request started; the one after it is next.
    void Started();
    // A request ended now.
    void Ended();
    // How many requests have started.
    std::uint64_t Count() const { return count_; }

private:
    PaceOptions options_;
    Now now_;
    Random random_;
    Clock::time_point start_;
    std::uint64_t count_ = 0;
    std::optional<Clock::time_point> lastEnd_;
    std::optional<Clock::duration> jitter_;  // of the next request, once drawn
};

}  // namespace batch
