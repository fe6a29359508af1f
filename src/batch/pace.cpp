#include "batch/pace.hpp"

#include <algorithm>
#include <charconv>
#include <random>

namespace batch {

std::optional<Rate> ParseRate(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos || slash == 0) {
        return std::nullopt;
    }
    const std::string_view number = text.substr(0, slash);
    const std::string_view unit = text.substr(slash + 1);
    if (number.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t count = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), count);
    if (error != std::errc() || end != number.data() + number.size() || count == 0) {
        return std::nullopt;
    }
    Rate rate;
    if (unit == "s") {
        rate.per = std::chrono::seconds(1);
    } else if (unit == "min") {
        rate.per = std::chrono::minutes(1);
    } else if (unit == "h") {
        rate.per = std::chrono::hours(1);
    } else {
        return std::nullopt;
    }
    if (count > static_cast<std::uint64_t>(kMaxRatePerSecond) * static_cast<std::uint64_t>(rate.per.count())) {
        return std::nullopt;
    }
    rate.count = static_cast<std::uint32_t>(count);
    return rate;
}

std::string to_string(const Rate& rate) {
    const char* unit = rate.per == std::chrono::hours(1) ? "h" : rate.per == std::chrono::minutes(1) ? "min" : "s";
    return std::to_string(rate.count) + "/" + unit;
}

std::chrono::nanoseconds SpanOf(const Rate& rate, std::uint64_t requests) {
    // In two steps, so a long batch at a slow rate does not overflow; past
    // a century (no batch lasts that long) it stays there, so the moments
    // built on it stay within the clock.
    const std::chrono::nanoseconds per = rate.per;
    const std::uint64_t whole = requests / rate.count;
    const std::uint64_t part = requests % rate.count;
    constexpr std::chrono::nanoseconds kCentury = std::chrono::hours(24 * 365 * 100);
    if (whole >= static_cast<std::uint64_t>(kCentury / per)) {
        return kCentury;
    }
    return per * static_cast<std::int64_t>(whole) +
           per * static_cast<std::int64_t>(part) / static_cast<std::int64_t>(rate.count);
}

Pace::Pace(PaceOptions options, Now now, Random random)
    : options_(options), now_(std::move(now)), random_(std::move(random)), start_(now_()) {
    if (!random_) {
        random_ = [engine = std::mt19937_64(std::random_device{}())]() mutable {
            return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
        };
    }
}

Pace::Clock::time_point Pace::NextStart() {
    Clock::time_point earliest = start_;
    if (options_.rate) {
        earliest += std::chrono::duration_cast<Clock::duration>(SpanOf(*options_.rate, count_));
    }
    if (lastEnd_) {
        earliest = std::max(earliest, *lastEnd_ + options_.interval);
    }
    if (!jitter_) {
        const double share = std::clamp(random_(), 0.0, 1.0);
        jitter_ = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double, std::milli>(share * static_cast<double>(options_.jitter.count())));
    }
    return earliest + *jitter_;
}

Pace::Clock::duration Pace::Wait() { return std::max(Clock::duration::zero(), NextStart() - now_()); }

void Pace::Started() {
    if (options_.rate) {
        // Slots missed are not saved up: a request later than its slot by
        // more than one spacing (a stall, a wait the gateway asked for) moves
        // the following slots on, so they do not come in a burst.
        const Clock::time_point now = now_();
        const Clock::time_point slot = start_ +
                                       std::chrono::duration_cast<Clock::duration>(SpanOf(*options_.rate, count_)) +
                                       jitter_.value_or(Clock::duration::zero());
        if (now - slot > SpanOf(*options_.rate, 1)) {
            start_ += now - slot;
        }
    }
    ++count_;
    jitter_.reset();
}

void Pace::Ended() { lastEnd_ = now_(); }

}  // namespace batch
