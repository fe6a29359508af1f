#include "batch/holidays.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temporary_dir.hpp"

using batch::EasterSunday;
using batch::HolidayKind;
using batch::Holidays;
using batch::HolidaysError;
using batch::NationalHolidays;
using batch::ParseHolidays;
using batch::ParseLocalHolidays;
using std::chrono::year;
using std::chrono::year_month_day;

namespace {

year_month_day Date(int y, unsigned m, unsigned d) { return year(y) / m / d; }

TEST(EasterSunday, KnownYears) {
    const struct {
        int year;
        year_month_day easter;
    } cases[] = {
        {1818, Date(1818, 3, 22)},  // the earliest it can be
        {1943, Date(1943, 4, 25)},  // the latest
        {1961, Date(1961, 4, 2)},  {2000, Date(2000, 4, 23)}, {2008, Date(2008, 3, 23)}, {2011, Date(2011, 4, 24)},
        {2019, Date(2019, 4, 21)}, {2024, Date(2024, 3, 31)}, {2025, Date(2025, 4, 20)}, {2026, Date(2026, 4, 5)},
        {2027, Date(2027, 3, 28)}, {2038, Date(2038, 4, 25)}, {2285, Date(2285, 3, 22)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EasterSunday(year(c.year)), c.easter) << c.year;
    }
}

std::vector<year_month_day> Dates(const std::vector<batch::Holiday>& holidays) {
    std::vector<year_month_day> dates;
    for (const auto& holiday : holidays) {
        dates.push_back(holiday.date);
    }
    return dates;
}

TEST(NationalHolidays, TheYearsHolidaysByDate) {
    EXPECT_EQ(Dates(NationalHolidays(year(2027), false)),
              (std::vector{Date(2027, 1, 1), Date(2027, 3, 26), Date(2027, 4, 21), Date(2027, 5, 1), Date(2027, 9, 7),
                           Date(2027, 10, 12), Date(2027, 11, 2), Date(2027, 11, 15), Date(2027, 11, 20),
                           Date(2027, 12, 25)}));
    // Carnaval Monday and Tuesday, Corpus Christi.
    EXPECT_EQ(Dates(NationalHolidays(year(2026), true)),
              (std::vector{Date(2026, 1, 1), Date(2026, 2, 16), Date(2026, 2, 17), Date(2026, 4, 3), Date(2026, 4, 21),
                           Date(2026, 5, 1), Date(2026, 6, 4), Date(2026, 9, 7), Date(2026, 10, 12), Date(2026, 11, 2),
                           Date(2026, 11, 15), Date(2026, 11, 20), Date(2026, 12, 25)}));
    // 20/11 is a national holiday from 2024 on.
    EXPECT_EQ(NationalHolidays(year(2023), false).size(), 9U);
}

TEST(Holidays, FindKeepsOutTheChosenOnes) {
    const Holidays national;
    const Holidays optional{true, true, "", {}};
    const Holidays none{false, false, "", {}};
    const Holidays local{true, false, "feriados.txt", {Date(2027, 1, 25), Date(2027, 7, 9)}};
    const struct {
        year_month_day day;
        bool national, optional, none, local;
    } cases[] = {
        {Date(2027, 3, 26), true, true, false, true},     // Good Friday
        {Date(2027, 4, 21), true, true, false, true},     // Tiradentes
        {Date(2027, 5, 27), false, true, false, false},   // Corpus Christi
        {Date(2027, 2, 8), false, true, false, false},    // Carnaval Monday
        {Date(2027, 2, 9), false, true, false, false},    // Carnaval Tuesday
        {Date(2027, 2, 10), false, false, false, false},  // Ash Wednesday
        {Date(2023, 11, 20), false, false, false, false},
        {Date(2024, 11, 20), true, true, false, true},
        {Date(2027, 1, 25), false, false, false, true},  // the file's
        {Date(2028, 1, 25), false, false, false, false},
        {Date(2027, 3, 28), false, false, false, false},  // Easter Sunday is a Sunday, not a holiday
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.day.year()) * 10000 +
                     static_cast<int>(static_cast<unsigned>(c.day.month())) * 100 +
                     static_cast<int>(static_cast<unsigned>(c.day.day())));
        EXPECT_EQ(national.Contains(c.day), c.national);
        EXPECT_EQ(optional.Contains(c.day), c.optional);
        EXPECT_EQ(none.Contains(c.day), c.none);
        EXPECT_EQ(local.Contains(c.day), c.local);
    }
    EXPECT_EQ(national.Find(Date(2027, 3, 26))->name, "Sexta-feira Santa");
    EXPECT_EQ(optional.Find(Date(2027, 5, 27))->kind, HolidayKind::Optional);
    EXPECT_EQ(local.Find(Date(2027, 7, 9))->kind, HolidayKind::Local);
}

TEST(ParseLocalHolidays, OneDateALineBothFormsCommentsAndBlankLines) {
    const std::string text =
        "\xEF\xBB\xBF# Aniversário da cidade\r\n"
        "25/01/2027\r\n"
        "\r\n"
        "  2027-07-09  \n"
        "# repeated, kept once\n"
        "25/01/2027\n"
        "01/01/2026";
    EXPECT_EQ(ParseLocalHolidays(text), (std::vector{Date(2026, 1, 1), Date(2027, 1, 25), Date(2027, 7, 9)}));
    EXPECT_TRUE(ParseLocalHolidays("").empty());
    EXPECT_TRUE(ParseLocalHolidays("# nada\n\n").empty());
}

TEST(ParseLocalHolidays, AnUnreadableLineIsRefusedWithItsNumber) {
    const struct {
        std::string text;
        std::size_t line;
    } cases[] = {
        {"25/01/2027\n# ok\n31/02/2027\n", 3},  // no such date
        {"2027/01/25\n", 1},
        {"25-01-2027\n", 1},
        {"1/1/2027\n", 1},
        {"25/01/2027\n\n25/01/27\n", 3},
        {"amanhã\n", 1},
        {"25/01/2027 # comment after\n", 1},
        {"\n\n\n2027-13-01", 4},
    };
    for (const auto& c : cases) {
        try {
            ParseLocalHolidays(c.text);
            ADD_FAILURE() << c.text;
        } catch (const HolidaysError& error) {
            EXPECT_EQ(error.line(), c.line) << c.text;
            EXPECT_EQ(std::string(error.what()).rfind("line " + std::to_string(c.line) + ": ", 0), 0U) << error.what();
        }
    }
}

TEST(ParseHolidays, KeywordsAndFiles) {
    testsupport::TemporaryDir dir;
    const std::string file = (dir.path() / "feriados, 2027.txt").string();
    std::ofstream(file) << "25/01/2027\n";
    const struct {
        std::string value;
        Holidays expected;
        std::string formatted;
    } cases[] = {
        {"nacionais", Holidays{}, "nacionais"},
        {"NACIONAIS", Holidays{}, "nacionais"},
        {"nacionais,facultativos", Holidays{true, true, "", {}}, "nacionais,facultativos"},
        {"facultativos, nacionais", Holidays{true, true, "", {}}, "nacionais,facultativos"},
        {"facultativos", Holidays{true, true, "", {}}, "nacionais,facultativos"},
        {"nenhum", Holidays{false, false, "", {}}, "nenhum"},
        {file, Holidays{true, false, file, {Date(2027, 1, 25)}}, "nacionais," + file},
        {"nacionais,facultativos," + file, Holidays{true, true, file, {Date(2027, 1, 25)}},
         "nacionais,facultativos," + file},
        {"nenhum," + file, Holidays{false, false, file, {Date(2027, 1, 25)}}, "nenhum," + file},
    };
    for (const auto& c : cases) {
        const Holidays parsed = ParseHolidays(c.value);
        EXPECT_EQ(parsed, c.expected) << c.value;
        EXPECT_EQ(batch::FormatHolidays(parsed), c.formatted) << c.value;
        EXPECT_EQ(ParseHolidays(c.formatted), parsed) << c.formatted;
    }
}

TEST(ParseHolidays, RefusesWhatItCannotUse) {
    testsupport::TemporaryDir dir;
    const std::string bad = (dir.path() / "ruim.txt").string();
    std::ofstream(bad) << "25/01/2027\n32/01/2027\n";
    for (const std::string& value : std::vector<std::string>{"", "  ", "nenhum,nacionais", "facultativos,nenhum",
                                                             "nacional", (dir.path() / "missing.txt").string()}) {
        try {
            ParseHolidays(value);
            ADD_FAILURE() << value;
        } catch (const HolidaysError& error) {
            EXPECT_EQ(error.line(), 0U) << value;
        }
    }
    try {
        ParseHolidays(bad);
        ADD_FAILURE();
    } catch (const HolidaysError& error) {
        EXPECT_EQ(error.line(), 2U);
        EXPECT_EQ(std::string(error.what()), bad + ": line 2: '32/01/2027' is not a date (dd/mm/aaaa or aaaa-mm-dd)");
    }
}

}  // namespace
