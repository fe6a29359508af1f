#include "batch/gateway_moment.hpp"

#include <array>
#include <vector>

namespace batch {
namespace {

using std::chrono::minutes;

std::string Digits(long value, int width) {
    std::string out = std::to_string(value);
    while (out.size() < static_cast<std::size_t>(width)) {
        out.insert(out.begin(), '0');
    }
    return out;
}

}  // namespace

GatewayMoment ToGatewayMoment(Instant at, const TimeZone& gatewayZone) {
    const auto local = std::chrono::floor<minutes>(gatewayZone.ToLocal(std::chrono::ceil<minutes>(at)));
    const auto day = std::chrono::floor<std::chrono::days>(local);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss clock{local - day};
    return {Digits(static_cast<unsigned>(date.day()), 2) + "/" + Digits(static_cast<unsigned>(date.month()), 2) + "/" +
                Digits(static_cast<int>(date.year()), 4),
            Digits(clock.hours().count(), 2) + ":" + Digits(clock.minutes().count(), 2)};
}

std::string ShortMoment(Instant at, Instant now, const TimeZone& zone) {
    static constexpr std::array<std::string_view, 7> kDays = {"dom", "seg", "ter", "qua", "qui", "sex", "sáb"};
    const auto local = std::chrono::floor<minutes>(zone.ToLocal(std::chrono::ceil<minutes>(at)));
    const auto day = std::chrono::floor<std::chrono::days>(local);
    const std::chrono::year_month_day date{day};
    const std::chrono::year_month_day today{std::chrono::floor<std::chrono::days>(zone.ToLocal(now))};
    const std::chrono::hh_mm_ss clock{local - day};
    std::string out(kDays[std::chrono::weekday(day).c_encoding()]);
    out += " " + Digits(static_cast<unsigned>(date.day()), 2) + "/" + Digits(static_cast<unsigned>(date.month()), 2);
    if (date.year() != today.year()) {
        out += "/" + Digits(static_cast<int>(date.year()), 4);
    }
    return out + " " + Digits(clock.hours().count(), 2) + ":" + Digits(clock.minutes().count(), 2);
}

std::optional<Instant> FromGatewayMoment(std::string_view date, std::string_view time, const TimeZone& gatewayZone) {
    if (date.size() != 10 || date[2] != '/' || date[5] != '/' || time.size() != 5 || time[2] != ':') {
        return std::nullopt;
    }
    const auto d = ReadDigits(date.substr(0, 2), 2, 2);
    const auto m = ReadDigits(date.substr(3, 2), 2, 2);
    const auto y = ReadDigits(date.substr(6, 4), 4, 4);
    const auto hour = ReadDigits(time.substr(0, 2), 2, 2);
    const auto minute = ReadDigits(time.substr(3, 2), 2, 2);
    if (!d || !m || !y || !hour || !minute || *y < 1 || *hour > 23 || *minute > 59) {
        return std::nullopt;
    }
    const std::chrono::year_month_day ymd{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*m)),
                                          std::chrono::day(static_cast<unsigned>(*d))};
    if (!ymd.ok()) {
        return std::nullopt;
    }
    return gatewayZone.FromLocal(std::chrono::local_days(ymd) + std::chrono::hours(*hour) + minutes(*minute));
}

Instant SpreadMinute(Instant opening, std::size_t k, std::size_t perMinute) {
    const auto start = std::chrono::ceil<minutes>(opening);
    return perMinute == 0 ? start : start + minutes(static_cast<std::int64_t>(k / perMinute));
}

std::int64_t MinuteSlots::FirstWithRoom(std::int64_t minute) {
    std::vector<std::int64_t> path;
    for (auto link = next_.find(minute); link != next_.end(); link = next_.find(minute)) {
        path.push_back(minute);
        minute = link->second;
    }
    for (const std::int64_t visited : path) {
        next_[visited] = minute;
    }
    return minute;
}

Instant MinuteSlots::Take(Instant earliest, const SendingWindow& window, const TimeZone& zone) {
    Instant at = std::chrono::ceil<minutes>(earliest);
    while (true) {
        at = Instant{minutes(FirstWithRoom(at.time_since_epoch().count() / 60))};
        if (IsOpen(window, at, zone)) {
            return Claim(at);
        }
        at = NextOpening(window, at, zone);
    }
}

Instant MinuteSlots::Take(Instant earliest) {
    const Instant at = std::chrono::ceil<minutes>(earliest);
    return Claim(Instant{minutes(FirstWithRoom(at.time_since_epoch().count() / 60))});
}

Instant MinuteSlots::Claim(Instant at) {
    const std::int64_t minute = at.time_since_epoch().count() / 60;
    if (++counts_[minute] == perMinute_) {
        next_[minute] = minute + 1;
    }
    return at;
}

std::size_t MinuteSlots::Count(Instant minute) const {
    const auto found = counts_.find(minute.time_since_epoch().count() / 60);
    return found == counts_.end() ? 0 : found->second;
}

}  // namespace batch
