#include "batch/zones.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "instants.hpp"

using batch::AreaCodeZone;
using batch::Instant;
using batch::NumberZone;
using batch::TimeZone;
using timetest::Clock;

namespace {

// The offset from UTC, in hours, of a zone's clock at `at`.
long OffsetHours(const TimeZone& zone, Instant at) {
    return std::chrono::duration_cast<std::chrono::hours>(zone.ToLocal(at).time_since_epoch() - at.time_since_epoch())
        .count();
}

TEST(AreaCodeZone, EveryAreaCodeInUseHasAZoneWhoseClockIsItsStates) {
    // Brazil's four offsets today: UTC−4 for AM, RR, RO, MT, MS; UTC−5 for AC;
    // UTC−3 for the rest (Noronha's UTC−2 has no area code of its own).
    const auto expected = [](int code) {
        switch (code) {
            case 65:
            case 66:
            case 67:
            case 69:
            case 92:
            case 95:
            case 97:
                return -4;
            case 68:
                return -5;
            default:
                return -3;
        }
    };
    const Instant winter = Clock(2027, 7, 5, 12, 0, 0);
    const Instant summer = Clock(2027, 1, 5, 12, 0, 0);  // when daylight saving used to run
    int codes = 0;
    for (int code = 0; code <= 100; ++code) {
        const auto name = AreaCodeZone(code);
        if (!name) {
            continue;
        }
        ++codes;
        const auto zone = TimeZone::Find(*name);
        ASSERT_TRUE(zone) << code << " " << *name;
        EXPECT_EQ(OffsetHours(*zone, winter), expected(code)) << code << " " << *name;
        EXPECT_EQ(OffsetHours(*zone, summer), expected(code)) << code << " " << *name;
    }
    EXPECT_EQ(codes, 67);
}

TEST(AreaCodeZone, NamesTheStatesZone) {
    const struct {
        int code;
        std::optional<std::string_view> zone;
    } cases[] = {
        {11, "America/Sao_Paulo"},    {21, "America/Sao_Paulo"},
        {61, "America/Sao_Paulo"},    {63, "America/Araguaina"},
        {65, "America/Cuiaba"},       {66, "America/Cuiaba"},
        {67, "America/Campo_Grande"}, {68, "America/Rio_Branco"},
        {69, "America/Porto_Velho"},  {71, "America/Bahia"},
        {79, "America/Maceio"},       {81, "America/Recife"},  // Noronha: the larger population's zone
        {85, "America/Fortaleza"},    {91, "America/Belem"},
        {93, "America/Santarem"},     {92, "America/Manaus"},
        {95, "America/Boa_Vista"},    {97, "America/Manaus"},  // Eirunepé's corner: the same
        {98, "America/Fortaleza"},    {10, std::nullopt},
        {20, std::nullopt},           {23, std::nullopt},
        {36, std::nullopt},           {52, std::nullopt},
        {56, std::nullopt},           {60, std::nullopt},
        {70, std::nullopt},           {80, std::nullopt},
        {90, std::nullopt},           {0, std::nullopt},
        {100, std::nullopt},          {-11, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AreaCodeZone(c.code), c.zone) << c.code;
    }
}

TEST(NumberZone, TakesTheAreaCodeOfANormalisedNumber) {
    const struct {
        std::string_view number;
        std::optional<std::string_view> zone;
    } cases[] = {
        {"11987654321", "America/Sao_Paulo"},
        {"68999990000", "America/Rio_Branco"},
        {"9233334444", "America/Manaus"},  // a landline
        {"20987654321", std::nullopt},
        {"0987654321", std::nullopt},
        {"1", std::nullopt},
        {"", std::nullopt},
        {"a1987654321", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto zone = NumberZone(c.number);
        EXPECT_EQ(zone ? std::optional(zone->Name()) : std::nullopt, c.zone) << c.number;
    }
}

TEST(TimeZone, UnknownNamesAreRefused) {
    EXPECT_FALSE(TimeZone::Find("America/Atlantida"));
    EXPECT_FALSE(TimeZone::Find(""));
    EXPECT_THROW(TimeZone::Named("Brasil/Brasilia"), std::invalid_argument);
    EXPECT_EQ(TimeZone::Named("America/Noronha").Name(), "America/Noronha");
}

// $TZ as the C library reads it; the process's own is put back after.
TEST(TimeZone, SystemFollowsTz) {
    const char* saved = std::getenv("TZ");
    const std::optional<std::string> original = saved ? std::optional<std::string>(saved) : std::nullopt;
    const struct {
        const char* tz;
        std::string_view zone;
    } cases[] = {
        {"America/Rio_Branco", "America/Rio_Branco"},
        {":America/Manaus", "America/Manaus"},
        {"/usr/share/zoneinfo/America/Noronha", "America/Noronha"},
        {"Nowhere/City", "Etc/UTC"},
    };
    for (const auto& c : cases) {
        ::setenv("TZ", c.tz, 1);
        EXPECT_EQ(TimeZone::System().Name(), c.zone) << c.tz;
    }
    if (original) {
        ::setenv("TZ", original->c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(TimeZone, LocalTimesInAGapOrTwiceFollowTheZonesRules) {
    // São Paulo's last daylight saving: clocks went from 00:00 to 01:00 on
    // 04/11/2018 and from 00:00 back to 23:00 on 17/02/2019.
    const TimeZone sp = TimeZone::Named("America/Sao_Paulo");
    const auto local = [](int y, unsigned m, unsigned d, int h, int min) {
        return std::chrono::local_days(std::chrono::year(y) / m / d) + std::chrono::hours(h) +
               std::chrono::minutes(min);
    };
    EXPECT_EQ(sp.FromLocal(local(2018, 11, 4, 0, 30)), std::nullopt);
    EXPECT_EQ(sp.FromLocalOrAfterGap(local(2018, 11, 4, 0, 30)), Clock(2018, 11, 4, 1, 0, -2));
    EXPECT_EQ(sp.FromLocal(local(2019, 2, 16, 23, 30)), Clock(2019, 2, 16, 23, 30, -2));  // the first of the two
    EXPECT_EQ(sp.FromLocal(local(2027, 1, 5, 9, 0)), Clock(2027, 1, 5, 9, 0, -3));
    EXPECT_EQ(sp.ToLocal(Clock(2027, 1, 5, 9, 0, -3)), local(2027, 1, 5, 9, 0));
}

}  // namespace
