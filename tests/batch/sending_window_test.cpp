#include "batch/sending_window.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "batch/gateway_moment.hpp"
#include "instants.hpp"

using batch::DailyHours;
using batch::GatewayMoment;
using batch::Instant;
using batch::MinuteSlots;
using batch::SendingWindow;
using batch::TimeZone;
using batch::Weekdays;
using batch::WindowMove;
using batch::WindowPreset;
using std::chrono::minutes;
using timetest::Clock;
using timetest::Sp;

namespace {

const TimeZone kSaoPaulo = TimeZone::Named("America/Sao_Paulo");

SendingWindow Commercial() { return batch::PresetWindow(WindowPreset::Commercial); }
SendingWindow Strictest() { return batch::PresetWindow(WindowPreset::StrictestStateLaw); }
SendingWindow WithOptional(SendingWindow window) {
    window.holidays.optional = true;
    return window;
}
SendingWindow Every(SendingWindow window) {
    window.days = Weekdays::All();
    return window;
}

// Every hour of Monday to Saturday.
SendingWindow AllDay() {
    SendingWindow window;
    window.hours = DailyHours{minutes(0), minutes(24 * 60)};
    return window;
}

// A recipient's zone: a number's area code, or a zone's name.
TimeZone Recipient(std::string_view numberOrZone) {
    return numberOrZone.front() >= '0' && numberOrZone.front() <= '9' ? *batch::NumberZone(numberOrZone)
                                                                      : TimeZone::Named(numberOrZone);
}

// A batch's row at `now`: sent now, or scheduled for the gateway's data and
// hora (São Paulo's clock).
TEST(SendingWindow, SendsNowOrSchedulesForTheNextOpeningInTheRecipientsTime) {
    const struct {
        const char* name;
        Instant now;
        std::string_view recipient;
        SendingWindow window;
        bool inside;
        GatewayMoment next;
    } cases[] = {
        // Friday 22h in São Paulo.
        {"friday night, default preset: saturday 8h",
         Sp(2027, 1, 8, 22, 0),
         "11987654321",
         Commercial(),
         false,
         {"09/01/2027", "08:00"}},
        {"friday night, strictest preset: monday 8h",
         Sp(2027, 1, 8, 22, 0),
         "11987654321",
         Strictest(),
         false,
         {"11/01/2027", "08:00"}},
        {"friday night in Acre (UTC-5, 20h there): saturday 8h there",
         Sp(2027, 1, 8, 22, 0),
         "68999990000",
         Commercial(),
         false,
         {"09/01/2027", "10:00"}},
        {"friday night in Amazonas (UTC-4): saturday 8h there",
         Sp(2027, 1, 8, 22, 0),
         "92999990000",
         Commercial(),
         false,
         {"09/01/2027", "09:00"}},
        {"strictest, Amazonas: monday 8h there",
         Sp(2027, 1, 8, 22, 0),
         "92999990000",
         Strictest(),
         false,
         {"11/01/2027", "09:00"}},
        // The window's end: 19:59 inside, 20:00 outside.
        {"19:59 is inside", Sp(2027, 1, 6, 19, 59), "11987654321", Commercial(), true, {"06/01/2027", "19:59"}},
        {"20:00 is outside", Sp(2027, 1, 6, 20, 0), "11987654321", Commercial(), false, {"07/01/2027", "08:00"}},
        {"08:00 is inside", Sp(2027, 1, 6, 8, 0), "11987654321", Commercial(), true, {"06/01/2027", "08:00"}},
        {"07:59 opens at 08:00", Sp(2027, 1, 6, 7, 59), "11987654321", Commercial(), false, {"06/01/2027", "08:00"}},
        {"São Paulo's 21:59 is Acre's 19:59",
         Sp(2027, 1, 6, 21, 59),
         "68999990000",
         Commercial(),
         true,
         {"06/01/2027", "21:59"}},
        {"São Paulo's 22:00 is Acre's 20:00",
         Sp(2027, 1, 6, 22, 0),
         "68999990000",
         Commercial(),
         false,
         {"07/01/2027", "10:00"}},
        {"Monday 9h in São Paulo is 7h in Acre",
         Sp(2027, 1, 4, 9, 0),
         "68999990000",
         Strictest(),
         false,
         {"04/01/2027", "10:00"}},
        {"Noronha (UTC-2) opens first",
         Sp(2027, 1, 4, 7, 0),
         "America/Noronha",
         Strictest(),
         true,
         {"04/01/2027", "07:00"}},
        {"Noronha's evening", Sp(2027, 1, 4, 17, 0), "America/Noronha", Strictest(), false, {"05/01/2027", "07:00"}},
        // National holidays.
        {"Tiradentes (Wednesday 21/04)",
         Sp(2027, 4, 20, 21, 0),
         "11987654321",
         Commercial(),
         false,
         {"22/04/2027", "08:00"}},
        {"on Tiradentes itself", Sp(2027, 4, 21, 10, 0), "11987654321", Commercial(), false, {"22/04/2027", "08:00"}},
        {"Good Friday 2027 (26/03): saturday",
         Sp(2027, 3, 25, 20, 30),
         "11987654321",
         Commercial(),
         false,
         {"27/03/2027", "08:00"}},
        {"Good Friday 2027, strictest: monday",
         Sp(2027, 3, 25, 20, 30),
         "11987654321",
         Strictest(),
         false,
         {"29/03/2027", "08:00"}},
        {"Corpus Christi 2027 (27/05) is a working day by default",
         Sp(2027, 5, 26, 20, 0),
         "11987654321",
         Commercial(),
         false,
         {"27/05/2027", "08:00"}},
        {"Corpus Christi with facultativos",
         Sp(2027, 5, 26, 20, 0),
         "11987654321",
         WithOptional(Commercial()),
         false,
         {"28/05/2027", "08:00"}},
        {"on Corpus Christi, by default",
         Sp(2027, 5, 27, 10, 0),
         "11987654321",
         Commercial(),
         true,
         {"27/05/2027", "10:00"}},
        {"on Corpus Christi, with facultativos",
         Sp(2027, 5, 27, 10, 0),
         "11987654321",
         WithOptional(Commercial()),
         false,
         {"28/05/2027", "08:00"}},
        {"Carnaval with facultativos: Ash Wednesday",
         Sp(2027, 2, 8, 9, 0),
         "11987654321",
         WithOptional(Commercial()),
         false,
         {"10/02/2027", "08:00"}},
        // The year's turn: 01/01/2027 is a Friday.
        {"new year's eve: saturday 02/01",
         Sp(2026, 12, 31, 20, 0),
         "11987654321",
         Commercial(),
         false,
         {"02/01/2027", "08:00"}},
        {"new year's eve, strictest: monday 04/01",
         Sp(2026, 12, 31, 20, 0),
         "11987654321",
         Strictest(),
         false,
         {"04/01/2027", "08:00"}},
        {"new year's eve in Acre, already 2027 in UTC",
         Sp(2026, 12, 31, 23, 30),
         "68999990000",
         Commercial(),
         false,
         {"02/01/2027", "10:00"}},
        // Days.
        {"sunday is outside seg-sab",
         Sp(2027, 1, 3, 10, 0),
         "11987654321",
         Commercial(),
         false,
         {"04/01/2027", "08:00"}},
        {"sunday is inside todos",
         Sp(2027, 1, 3, 10, 0),
         "11987654321",
         Every(Commercial()),
         true,
         {"03/01/2027", "10:00"}},
        {"a holiday is outside todos",
         Sp(2026, 12, 25, 10, 0),
         "11987654321",
         Every(Commercial()),
         false,
         {"26/12/2026", "08:00"}},
        {"all day: saturday 23:59 is inside",
         Sp(2027, 1, 9, 23, 59),
         "11987654321",
         AllDay(),
         true,
         {"09/01/2027", "23:59"}},
        {"all day: sunday is not", Sp(2027, 1, 10, 0, 0), "11987654321", AllDay(), false, {"11/01/2027", "00:00"}},
        {"no window: 3 a.m. on a sunday",
         Sp(2027, 1, 3, 3, 0),
         "68999990000",
         batch::PresetWindow(WindowPreset::Unrestricted),
         true,
         {"03/01/2027", "03:00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TimeZone zone = Recipient(c.recipient);
        EXPECT_EQ(batch::IsOpen(c.window, c.now, zone), c.inside);
        EXPECT_EQ(batch::ToGatewayMoment(batch::NextOpening(c.window, c.now, zone), kSaoPaulo), c.next);
    }
}

TEST(SendingWindow, NextOpeningIsAWholeMinuteInside) {
    // Inside, rounded up to the minute; 19:59:30 rounds to 20:00, outside.
    EXPECT_EQ(batch::NextOpening(Commercial(), Sp(2027, 1, 6, 10, 0) + std::chrono::seconds(20), kSaoPaulo),
              Sp(2027, 1, 6, 10, 1));
    EXPECT_EQ(batch::NextOpening(Commercial(), Sp(2027, 1, 6, 19, 59) + std::chrono::seconds(30), kSaoPaulo),
              Sp(2027, 1, 7, 8, 0));
    EXPECT_TRUE(batch::IsOpen(Commercial(), Sp(2027, 1, 6, 19, 59) + std::chrono::seconds(59), kSaoPaulo));
}

TEST(SendingWindow, NeverOpeningIsAnError) {
    SendingWindow window = Commercial();
    window.days = Weekdays().With(std::chrono::Monday);
    for (int y = 2027; y <= 2030; ++y) {
        for (auto day = std::chrono::sys_days(std::chrono::year(y) / 1 / 1);
             day < std::chrono::sys_days(std::chrono::year(y + 1) / 1 / 1); day += std::chrono::days(1)) {
            window.holidays.local.push_back(std::chrono::year_month_day(day));
        }
    }
    EXPECT_THROW(batch::NextOpening(window, Sp(2027, 1, 1, 10, 0), kSaoPaulo), batch::WindowNeverOpens);
}

TEST(SendingWindow, LatestAllowedBefore) {
    const struct {
        const char* name;
        Instant moment;
        SendingWindow window;
        std::optional<Instant> latest;
    } cases[] = {
        {"after the end: its last minute", Sp(2027, 1, 6, 21, 0), Commercial(), Sp(2027, 1, 6, 19, 59)},
        {"at the end", Sp(2027, 1, 6, 20, 0), Commercial(), Sp(2027, 1, 6, 19, 59)},
        {"inside: the minute before", Sp(2027, 1, 6, 10, 30), Commercial(), Sp(2027, 1, 6, 10, 29)},
        {"inside, between minutes: that minute", Sp(2027, 1, 6, 10, 30) + std::chrono::seconds(5), Commercial(),
         Sp(2027, 1, 6, 10, 30)},
        {"at the start: the day before", Sp(2027, 1, 6, 8, 0), Commercial(), Sp(2027, 1, 5, 19, 59)},
        {"early morning: the evening before", Sp(2027, 1, 6, 6, 0), Commercial(), Sp(2027, 1, 5, 19, 59)},
        {"monday morning, strictest: friday 17:59", Sp(2027, 1, 11, 7, 0), Strictest(), Sp(2027, 1, 8, 17, 59)},
        {"after Tiradentes: the day before it", Sp(2027, 4, 22, 7, 0), Commercial(), Sp(2027, 4, 20, 19, 59)},
        {"no window", Sp(2027, 1, 3, 3, 0), batch::PresetWindow(WindowPreset::Unrestricted), Sp(2027, 1, 3, 2, 59)},
        {"all day, monday 00:00: saturday 23:59", Sp(2027, 1, 11, 0, 0), AllDay(), Sp(2027, 1, 9, 23, 59)},
        {"all day, sunday noon: saturday 23:59", Sp(2027, 1, 10, 12, 0), AllDay(), Sp(2027, 1, 9, 23, 59)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(batch::LatestAllowedBefore(c.window, c.moment, kSaoPaulo), c.latest);
    }
}

TEST(PlaceInWindow, EarlierWhenAheadAndWithinTwelveHoursElseTheNextOpening) {
    const Instant friday = Sp(2027, 1, 8, 10, 0);
    const struct {
        const char* name;
        Instant moment;
        Instant now;
        SendingWindow window;
        batch::Placement placed;
    } cases[] = {
        {"inside", Sp(2027, 1, 9, 10, 0), friday, Commercial(), {Sp(2027, 1, 9, 10, 0), WindowMove::None}},
        {"inside, rounded up to the minute",
         Sp(2027, 1, 9, 10, 0) + std::chrono::seconds(1),
         friday,
         Commercial(),
         {Sp(2027, 1, 9, 10, 1), WindowMove::None}},
        {"saturday 21h: 19:59 that day",
         Sp(2027, 1, 9, 21, 0),
         friday,
         Commercial(),
         {Sp(2027, 1, 9, 19, 59), WindowMove::Earlier}},
        {"at the end: a minute earlier",
         Sp(2027, 1, 9, 20, 0),
         friday,
         Commercial(),
         {Sp(2027, 1, 9, 19, 59), WindowMove::Earlier}},
        {"sunday 07:59: saturday 19:59, twelve hours earlier",
         Sp(2027, 1, 10, 7, 59),
         friday,
         Commercial(),
         {Sp(2027, 1, 9, 19, 59), WindowMove::Earlier}},
        {"sunday 08:00: more than twelve hours, monday 08:00",
         Sp(2027, 1, 10, 8, 0),
         friday,
         Commercial(),
         {Sp(2027, 1, 11, 8, 0), WindowMove::NextOpening}},
        {"tuesday 07:30: monday 19:59",
         Sp(2027, 1, 12, 7, 30),
         friday,
         Commercial(),
         {Sp(2027, 1, 11, 19, 59), WindowMove::Earlier}},
        {"the earlier moment has passed: the next opening",
         Sp(2027, 1, 12, 7, 30),
         Sp(2027, 1, 11, 20, 30),
         Commercial(),
         {Sp(2027, 1, 12, 8, 0), WindowMove::NextOpening}},
        {"the earlier moment is now: the next opening",
         Sp(2027, 1, 12, 7, 30),
         Sp(2027, 1, 11, 19, 59),
         Commercial(),
         {Sp(2027, 1, 12, 8, 0), WindowMove::NextOpening}},
        {"strictest, monday 07:00: friday is too far",
         Sp(2027, 1, 11, 7, 0),
         friday,
         Strictest(),
         {Sp(2027, 1, 11, 8, 0), WindowMove::NextOpening}},
        {"no window",
         Sp(2027, 1, 10, 3, 0),
         friday,
         batch::PresetWindow(WindowPreset::Unrestricted),
         {Sp(2027, 1, 10, 3, 0), WindowMove::None}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(batch::PlaceInWindow(c.window, c.moment, c.now, kSaoPaulo), c.placed);
    }
}

TEST(ParseHours, FormsAndRefusals) {
    const struct {
        std::string_view value;
        std::optional<DailyHours> hours;
        std::string formatted;
    } cases[] = {
        {"08:00-20:00", DailyHours{minutes(8 * 60), minutes(20 * 60)}, "08:00-20:00"},
        {"8:00-18:00", DailyHours{minutes(8 * 60), minutes(18 * 60)}, "08:00-18:00"},
        {" 09:30 - 21:15 ", DailyHours{minutes(9 * 60 + 30), minutes(21 * 60 + 15)}, "09:30-21:15"},
        {"00:00-24:00", DailyHours{minutes(0), minutes(24 * 60)}, "00:00-24:00"},
        {"any", std::nullopt, "any"},
        {"ANY", std::nullopt, "any"},
    };
    for (const auto& c : cases) {
        const auto hours = batch::ParseHours(c.value);
        EXPECT_EQ(hours, c.hours) << c.value;
        EXPECT_EQ(batch::FormatHours(hours), c.formatted) << c.value;
    }
    for (const std::string_view bad :
         {"", "8-20", "08:00", "20:00-08:00", "08:00-08:00", "08:00-24:01", "24:00-24:00", "08:60-20:00", "08:0-20:00",
          "008:00-20:00", "08h-20h", "08:00-20:00-21:00", "nenhum"}) {
        EXPECT_THROW(batch::ParseHours(bad), batch::WindowError) << bad;
    }
    try {
        batch::ParseHours("20:00-08:00");
    } catch (const batch::WindowError& error) {
        EXPECT_STREQ(error.what(),
                     "hours '20:00-08:00': expected HH:MM-HH:MM with the start before the end (08:00-20:00), or 'any'");
    }
}

TEST(ParseDays, FormsAndRefusals) {
    using std::chrono::Friday, std::chrono::Monday, std::chrono::Saturday, std::chrono::Sunday, std::chrono::Tuesday,
        std::chrono::Wednesday;
    const struct {
        std::string_view value;
        Weekdays days;
        std::string formatted;
    } cases[] = {
        {"seg-sex", Weekdays::MondayToFriday(), "seg-sex"},
        {"seg-sab", Weekdays::MondayToSaturday(), "seg-sab"},
        {"seg-sáb", Weekdays::MondayToSaturday(), "seg-sab"},
        {"SEG-SÁB", Weekdays::MondayToSaturday(), "seg-sab"},
        {"todos", Weekdays::All(), "todos"},
        {"seg-dom", Weekdays::All(), "todos"},
        {"seg,qua,sex", Weekdays().With(Monday).With(Wednesday).With(Friday), "seg,qua,sex"},
        {" seg , qua ,sex ", Weekdays().With(Monday).With(Wednesday).With(Friday), "seg,qua,sex"},
        {"sab,dom", Weekdays().With(Saturday).With(Sunday), "sab,dom"},
        {"sab-dom", Weekdays().With(Saturday).With(Sunday), "sab,dom"},
        {"seg,ter", Weekdays().With(Monday).With(Tuesday), "seg,ter"},
        {"sex,seg-qua", Weekdays().With(Monday).With(Tuesday).With(Wednesday).With(Friday), "seg-qua,sex"},
        {"dom", Weekdays().With(Sunday), "dom"},
    };
    for (const auto& c : cases) {
        const Weekdays days = batch::ParseDays(c.value);
        EXPECT_EQ(days, c.days) << c.value;
        EXPECT_EQ(batch::FormatDays(days), c.formatted) << c.value;
    }
    for (const std::string_view bad : {"", "segunda", "sex-seg", "seg,,qua", "seg-", "-sex", "mon-fri", "seg sex"}) {
        EXPECT_THROW(batch::ParseDays(bad), batch::WindowError) << bad;
    }
}

TEST(WindowPreset, ThePresetsAndTheirNames) {
    EXPECT_EQ(SendingWindow{}, Commercial());  // the default
    EXPECT_EQ(batch::FormatHours(Commercial().hours), "08:00-20:00");
    EXPECT_EQ(batch::FormatDays(Commercial().days), "seg-sab");
    EXPECT_EQ(batch::FormatHours(Strictest().hours), "08:00-18:00");
    EXPECT_EQ(batch::FormatDays(Strictest().days), "seg-sex");
    EXPECT_EQ(batch::FormatHolidays(Strictest().holidays), "nacionais");
    EXPECT_FALSE(batch::PresetWindow(WindowPreset::Unrestricted).hours);
    EXPECT_EQ(batch::PresetLabel(WindowPreset::Commercial), "Comercial (seg–sáb, 8h–20h)");
    EXPECT_EQ(batch::PresetLabel(WindowPreset::StrictestStateLaw), "Lei estadual mais restritiva (seg–sex, 8h–18h)");
    EXPECT_EQ(batch::PresetLabel(WindowPreset::Unrestricted), "Sem restrição");
    for (const auto preset : {WindowPreset::Commercial, WindowPreset::StrictestStateLaw, WindowPreset::Unrestricted}) {
        EXPECT_EQ(batch::MatchPreset(batch::PresetWindow(preset)), preset) << batch::to_string(preset);
    }
    EXPECT_EQ(batch::MatchPreset(WithOptional(Commercial())), std::nullopt);
    EXPECT_EQ(batch::MatchPreset(Every(Strictest())), std::nullopt);
}

TEST(DescribeWindow, InPortuguese) {
    SendingWindow local = Strictest();
    local.holidays = batch::Holidays{true, true, "feriados.txt", {}};
    SendingWindow free = Every(Commercial());
    free.hours = DailyHours{minutes(9 * 60 + 30), minutes(21 * 60)};
    free.holidays = batch::Holidays{false, false, "", {}};
    SendingWindow localOnly = Commercial();
    localOnly.days = batch::ParseDays("seg,qua,sex");
    localOnly.holidays = batch::Holidays{false, false, "feriados.txt", {}};
    EXPECT_EQ(batch::DescribeWindow(Commercial()), "seg–sáb, 8h–20h, exceto feriados nacionais");
    EXPECT_EQ(batch::DescribeWindow(local),
              "seg–sex, 8h–18h, exceto feriados nacionais, pontos facultativos e locais (feriados.txt)");
    EXPECT_EQ(batch::DescribeWindow(free), "todos os dias, 9h30–21h, feriados inclusive");
    EXPECT_EQ(batch::DescribeWindow(localOnly), "seg, qua, sex, 8h–20h, exceto feriados locais (feriados.txt)");
    EXPECT_EQ(batch::DescribeWindow(batch::PresetWindow(WindowPreset::Unrestricted)), "sem restrição");
}

TEST(GatewayMoment, TheGatewaysClockRoundedUpToTheMinute) {
    const TimeZone manaus = TimeZone::Named("America/Manaus");
    const struct {
        const char* name;
        Instant at;
        const TimeZone& zone;
        GatewayMoment moment;
    } cases[] = {
        {"a whole minute", Sp(2027, 1, 9, 8, 0), kSaoPaulo, {"09/01/2027", "08:00"}},
        {"a second past: the next minute",
         Sp(2027, 1, 9, 8, 0) + std::chrono::seconds(1),
         kSaoPaulo,
         {"09/01/2027", "08:01"}},
        {"rounded into the new year",
         Sp(2026, 12, 31, 23, 59) + std::chrono::seconds(30),
         kSaoPaulo,
         {"01/01/2027", "00:00"}},
        {"a gateway on Manaus's clock", Sp(2027, 1, 9, 8, 0), manaus, {"09/01/2027", "07:00"}},
        {"a gateway on Manaus's clock, the day before", Sp(2027, 1, 9, 0, 30), manaus, {"08/01/2027", "23:30"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(batch::ToGatewayMoment(c.at, c.zone), c.moment);
        EXPECT_EQ(batch::FromGatewayMoment(c.moment.date, c.moment.time, c.zone), std::chrono::ceil<minutes>(c.at));
    }
    for (const auto& [date, time] : std::initializer_list<std::pair<const char*, const char*>>{
             {"31/02/2027", "08:00"},
             {"09/01/2027", "24:00"},
             {"9/01/2027", "08:00"},
             {"09/01/2027", "8:00"},
             {"2027-01-09", "08:00"},
             {"04/11/2018", "00:30"}}) {  // the last in São Paulo's 2018 gap
        EXPECT_EQ(batch::FromGatewayMoment(date, time, kSaoPaulo), std::nullopt) << date << " " << time;
    }
}

TEST(ShortMoment, AsTheConfirmationSaysIt) {
    const Instant now = Sp(2027, 1, 8, 22, 0);
    EXPECT_EQ(batch::ShortMoment(Sp(2027, 1, 9, 8, 0), now, kSaoPaulo), "sáb 09/01 08:00");
    EXPECT_EQ(batch::ShortMoment(Sp(2027, 1, 11, 8, 0), now, kSaoPaulo), "seg 11/01 08:00");
    EXPECT_EQ(batch::ShortMoment(Sp(2027, 1, 9, 8, 0) + std::chrono::seconds(1), now, kSaoPaulo), "sáb 09/01 08:01");
    EXPECT_EQ(batch::ShortMoment(Sp(2028, 1, 7, 8, 0), now, kSaoPaulo), "sex 07/01/2028 08:00");
    EXPECT_EQ(batch::ShortMoment(Sp(2027, 1, 9, 10, 0), now, TimeZone::Named("America/Rio_Branco")), "sáb 09/01 08:00");
}

TEST(SpreadMinute, KRowsAMinute) {
    const Instant opening = Sp(2027, 1, 9, 8, 0);
    EXPECT_EQ(batch::SpreadMinute(opening, 0, 10), opening);
    EXPECT_EQ(batch::SpreadMinute(opening, 9, 10), opening);
    EXPECT_EQ(batch::SpreadMinute(opening, 10, 10), Sp(2027, 1, 9, 8, 1));
    EXPECT_EQ(batch::SpreadMinute(opening, 9999, 10), Sp(2027, 1, 9, 8, 0) + minutes(999));
    EXPECT_EQ(batch::SpreadMinute(opening, 500, 0), opening);  // no cap
}

TEST(MinuteSlots, NoMinuteHoldsMoreThanTheCap) {
    MinuteSlots slots(2);
    const Instant opening = Sp(2027, 1, 9, 8, 0);
    std::vector<Instant> taken;
    for (int i = 0; i < 5; ++i) {
        taken.push_back(slots.Take(opening, Commercial(), kSaoPaulo));
    }
    EXPECT_EQ(taken, (std::vector{opening, opening, Sp(2027, 1, 9, 8, 1), Sp(2027, 1, 9, 8, 1), Sp(2027, 1, 9, 8, 2)}));
    EXPECT_EQ(slots.Count(opening), 2U);
    // A later opening takes what is left from there.
    EXPECT_EQ(slots.Take(Sp(2027, 1, 9, 8, 1)), Sp(2027, 1, 9, 8, 2));
    EXPECT_EQ(slots.Take(Sp(2027, 1, 9, 8, 1)), Sp(2027, 1, 9, 8, 3));
}

TEST(MinuteSlots, TenThousandRowsSpreadOverSaturdayAndMonday) {
    // 10 a minute: Saturday 08:00 to 19:59 holds 7,200; the rest go on
    // Monday from 08:00, none on Sunday.
    MinuteSlots slots(10);
    std::map<Instant, int> perMinute;
    Instant last{};
    for (int i = 0; i < 10000; ++i) {
        last = slots.Take(Sp(2027, 1, 8, 22, 0), Commercial(), kSaoPaulo);
        ++perMinute[last];
        ASSERT_TRUE(batch::IsOpen(Commercial(), last, kSaoPaulo)) << i;
    }
    for (const auto& [minute, count] : perMinute) {
        EXPECT_EQ(count, 10);
    }
    EXPECT_EQ(perMinute.begin()->first, Sp(2027, 1, 9, 8, 0));
    EXPECT_EQ(perMinute.count(Sp(2027, 1, 9, 19, 59)), 1U);
    EXPECT_EQ(perMinute.count(Sp(2027, 1, 9, 20, 0)), 0U);
    EXPECT_EQ(last, Sp(2027, 1, 11, 8, 0) + minutes(279));
}

TEST(MinuteSlots, TheCapHoldsAcrossTheRecipientsZones) {
    // São Paulo's rows fill 08:00 to 09:09 there; Amazonas's open at 09:00
    // São Paulo time and find those minutes taken.
    MinuteSlots slots(1);
    const TimeZone manaus = TimeZone::Named("America/Manaus");
    for (int i = 0; i < 70; ++i) {
        slots.Take(Sp(2027, 1, 9, 7, 0), Commercial(), kSaoPaulo);
    }
    EXPECT_EQ(slots.Take(Sp(2027, 1, 9, 7, 0), Commercial(), manaus), Sp(2027, 1, 9, 9, 10));
    // Acre's opens at 10:00 São Paulo time, still free.
    EXPECT_EQ(slots.Take(Sp(2027, 1, 9, 7, 0), Commercial(), TimeZone::Named("America/Rio_Branco")),
              Sp(2027, 1, 9, 10, 0));
}

}  // namespace
