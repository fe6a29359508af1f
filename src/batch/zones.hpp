#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace date {
class time_zone;
}

// Instants and the time zones they are seen in. A moment is kept as an
// instant (UTC seconds) and turned into a zone's clock only at the edges: the
// recipient's for the sending window, the gateway's for its `data` and `hora`,
// the desk's for what the operator types. The zones come from the system's
// database (/usr/share/zoneinfo), through Howard Hinnant's date library, as
// GCC 12's <chrono> has no zones. Nothing here reads the system clock: the
// caller passes `now`, say
// `std::chrono::floor<std::chrono::seconds>(clock())`.
namespace batch {

using Instant = std::chrono::sys_seconds;

class TimeZone {
public:
    // The zone the database knows by this name (or by a link to it, such as
    // "Brazil/East"); nothing for a name it does not know.
    static std::optional<TimeZone> Find(std::string_view name);
    // The same, throwing std::invalid_argument ("unknown time zone 'X'").
    static TimeZone Named(std::string_view name);

    // The desk's zone, the one the C library's local time uses: $TZ when it
    // is set (a zone's name, with or without a leading ':' or the database's
    // directory; UTC for one the database does not know, as the C library
    // does), else the system's (/etc/localtime); UTC when there is none.
    static TimeZone System();

    // The database's name of the zone ("America/Sao_Paulo").
    std::string_view Name() const;

    // The wall clock of the zone at `at`.
    std::chrono::local_seconds ToLocal(Instant at) const;
    // The instant the zone's clock shows `local`: nothing when the clock jumps
    // over it (a daylight-saving gap); when it shows it twice, the first.
    std::optional<Instant> FromLocal(std::chrono::local_seconds local) const;
    // As FromLocal, but a time in a gap is the instant the gap ends.
    Instant FromLocalOrAfterGap(std::chrono::local_seconds local) const;

    friend bool operator==(const TimeZone&, const TimeZone&) = default;

private:
    explicit TimeZone(const date::time_zone* zone) : zone_(zone) {}
    const date::time_zone* zone_;
};

// The zone the gateway reads its `data` and `hora` in, unless told otherwise.
inline constexpr std::string_view kDefaultGatewayZone = "America/Sao_Paulo";

// The zone of a Brazilian area code (DDD), the database's name: nothing for
// a code Brazil does not use. Each state has its own zone name, so that past
// moments follow that state's rules (daylight saving until 2019 in some);
// today they are UTC−3 but for AM, RR, RO, MT, MS (UTC−4) and AC (UTC−5).
std::optional<std::string_view> AreaCodeZone(int areaCode);

// The zone of a number as the plan gives it (area code and subscriber,
// digits only: "11987654321"), by its first two digits.
std::optional<TimeZone> NumberZone(std::string_view number);

// The number `text` spells when it is from `least` to `most` ASCII digits and
// nothing else: the fields of the dates and times the batch reads.
std::optional<int> ReadDigits(std::string_view text, std::size_t least, std::size_t most);

}  // namespace batch
