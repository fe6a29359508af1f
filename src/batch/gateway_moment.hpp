#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "batch/sending_window.hpp"
#include "batch/zones.hpp"

// A scheduled send's moment as the gateway takes it: `data` DD/MM/AAAA and
// `hora` HH:MM on the gateway's own clock (a setting and an option,
// kDefaultGatewayZone unless told), so whole minutes.
namespace batch {

struct GatewayMoment {
    std::string date;  // DD/MM/AAAA
    std::string time;  // HH:MM
    friend bool operator==(const GatewayMoment&, const GatewayMoment&) = default;
};

// `at` on the gateway's clock, rounded up to the next whole minute, so a row
// is never scheduled before its allowed moment.
GatewayMoment ToGatewayMoment(Instant at, const TimeZone& gatewayZone);

// `at` as the dry run and the confirmation say it, in Portuguese on `zone`'s
// clock, rounded up as ToGatewayMoment does: "sáb 09/01 08:00" (a year only
// when it is not `now`'s: "sex 07/01/2028 08:00").
std::string ShortMoment(Instant at, Instant now, const TimeZone& zone);

// The instant a gateway's `data` and `hora` name on its clock (what the
// simulator needs to read them); nothing when they are not a real date and
// time there.
std::optional<Instant> FromGatewayMoment(std::string_view date, std::string_view time, const TimeZone& gatewayZone);

// The minute of the k-th row (from 0) scheduled from `opening` when each
// minute takes `perMinute` rows: opening + k / perMinute minutes.
Instant SpreadMinute(Instant opening, std::size_t k, std::size_t perMinute);

// The gateway's minutes handed out to a batch's scheduled rows, so that no
// minute holds more than `perMinute` of them (the batch's rate cap as
// messages a minute, rounded down and at least 1; 0 for no cap), whatever
// the zones their openings come from: 10,000 rows do not all land on
// Saturday 08:00. The runner keeps one for the whole run and takes, for a
// row outside the window, `Take(now, window, zone)` (the first minute with
// room at or after the window's next opening in the row's zone), for a row
// with its own moment `Take(placed.at, window, zone)`. Minutes past the
// window's end go on at its next opening.
class MinuteSlots {
public:
    explicit MinuteSlots(std::size_t perMinute) : perMinute_(perMinute) {}

    // The first whole minute at or after `earliest` with room left, which
    // is inside `window` in `zone`; taken. Throws WindowNeverOpens.
    Instant Take(Instant earliest, const SendingWindow& window, const TimeZone& zone);
    // The same, with no window.
    Instant Take(Instant earliest);

    // How many rows `minute` (a whole minute) holds.
    std::size_t Count(Instant minute) const;

private:
    // The first minute, from `minute` on, that is not full.
    std::int64_t FirstWithRoom(std::int64_t minute);
    // Counts a row in `at` (a whole minute free of the cap) and gives it back.
    Instant Claim(Instant at);

    std::size_t perMinute_;
    std::unordered_map<std::int64_t, std::size_t> counts_;
    // A full minute points at a later one that may have room (skips runs of
    // full minutes without walking them again).
    std::unordered_map<std::int64_t, std::int64_t> next_;
};

}  // namespace batch
