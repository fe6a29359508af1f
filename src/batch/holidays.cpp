#include "batch/holidays.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <sstream>

#include "batch/columns.hpp"
#include "batch/zones.hpp"

namespace batch {
namespace {

using std::chrono::day;
using std::chrono::days;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::year;
using std::chrono::year_month_day;

struct FixedHoliday {
    unsigned day;
    unsigned month;
    std::string_view name;
    int since;  // the first year it is a holiday
};

constexpr std::array kFixed = {
    FixedHoliday{1, 1, "Confraternização Universal", 0},
    FixedHoliday{21, 4, "Tiradentes", 0},
    FixedHoliday{1, 5, "Dia do Trabalho", 0},
    FixedHoliday{7, 9, "Independência do Brasil", 0},
    FixedHoliday{12, 10, "Nossa Senhora Aparecida", 0},
    FixedHoliday{2, 11, "Finados", 0},
    FixedHoliday{15, 11, "Proclamação da República", 0},
    FixedHoliday{20, 11, "Dia Nacional de Zumbi e da Consciência Negra", 2024},  // Lei 14.759/2023
    FixedHoliday{25, 12, "Natal", 0},
};

// The Easter-based days, as days from Easter Sunday.
struct MovableHoliday {
    int fromEaster;
    HolidayKind kind;
    std::string_view name;
};

constexpr std::array kMovable = {
    MovableHoliday{-48, HolidayKind::Optional, "Carnaval (segunda-feira)"},
    MovableHoliday{-47, HolidayKind::Optional, "Carnaval (terça-feira)"},
    MovableHoliday{-2, HolidayKind::National, "Sexta-feira Santa"},
    MovableHoliday{60, HolidayKind::Optional, "Corpus Christi"},
};

// `dd/mm/aaaa` or `aaaa-mm-dd`, a real date.
std::optional<year_month_day> ReadDate(std::string_view text) {
    std::optional<int> d, m, y;
    if (text.size() == 10 && text[2] == '/' && text[5] == '/') {
        d = ReadDigits(text.substr(0, 2), 2, 2);
        m = ReadDigits(text.substr(3, 2), 2, 2);
        y = ReadDigits(text.substr(6, 4), 4, 4);
    } else if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
        y = ReadDigits(text.substr(0, 4), 4, 4);
        m = ReadDigits(text.substr(5, 2), 2, 2);
        d = ReadDigits(text.substr(8, 2), 2, 2);
    }
    if (!d || !m || !y || *y < 1) {
        return std::nullopt;
    }
    const year_month_day date{year(*y), month(static_cast<unsigned>(*m)), day(static_cast<unsigned>(*d))};
    if (!date.ok()) {
        return std::nullopt;
    }
    return date;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

}  // namespace

year_month_day EasterSunday(year y) {
    const int yy = static_cast<int>(y);
    const int a = yy % 19;
    const int b = yy / 100;
    const int c = yy % 100;
    const int d = b / 4;
    const int e = b % 4;
    const int f = (b + 8) / 25;
    const int g = (b - f + 1) / 3;
    const int h = (19 * a + b - d - g + 15) % 30;
    const int i = c / 4;
    const int k = c % 4;
    const int l = (32 + 2 * e + 2 * i - h - k) % 7;
    const int m = (a + 11 * h + 22 * l) / 451;
    const int monthOf = (h + l - 7 * m + 114) / 31;
    const int dayOf = (h + l - 7 * m + 114) % 31 + 1;
    return year_month_day{y, month(static_cast<unsigned>(monthOf)), day(static_cast<unsigned>(dayOf))};
}

std::vector<Holiday> NationalHolidays(year y, bool withOptional) {
    std::vector<Holiday> out;
    for (const FixedHoliday& fixed : kFixed) {
        if (static_cast<int>(y) >= fixed.since) {
            out.push_back({year_month_day{y, month(fixed.month), day(fixed.day)}, HolidayKind::National, fixed.name});
        }
    }
    const sys_days easter{EasterSunday(y)};
    for (const MovableHoliday& movable : kMovable) {
        if (movable.kind == HolidayKind::National || withOptional) {
            out.push_back({year_month_day{easter + days(movable.fromEaster)}, movable.kind, movable.name});
        }
    }
    std::sort(out.begin(), out.end(),
              [](const Holiday& a, const Holiday& b) { return sys_days(a.date) < sys_days(b.date); });
    return out;
}

std::optional<Holiday> Holidays::Find(year_month_day date) const {
    if (national || optional) {
        for (const FixedHoliday& fixed : kFixed) {
            if (national && date.month() == month(fixed.month) && date.day() == day(fixed.day) &&
                static_cast<int>(date.year()) >= fixed.since) {
                return Holiday{date, HolidayKind::National, fixed.name};
            }
        }
        const auto fromEaster = (sys_days(date) - sys_days(EasterSunday(date.year()))).count();
        for (const MovableHoliday& movable : kMovable) {
            const bool kept = movable.kind == HolidayKind::National ? national : optional;
            if (kept && movable.fromEaster == fromEaster) {
                return Holiday{date, movable.kind, movable.name};
            }
        }
    }
    const auto less = [](const year_month_day& a, const year_month_day& b) { return sys_days(a) < sys_days(b); };
    if (std::binary_search(local.begin(), local.end(), date, less)) {
        return Holiday{date, HolidayKind::Local, "feriado local"};
    }
    return std::nullopt;
}

std::vector<year_month_day> ParseLocalHolidays(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);  // a byte order mark, as some editors write
    }
    std::vector<year_month_day> dates;
    std::size_t number = 0;
    while (!text.empty() || number == 0) {
        ++number;
        const std::size_t end = text.find('\n');
        const std::string_view line = TrimBlanks(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto date = ReadDate(line);
        if (!date) {
            throw HolidaysError("line " + std::to_string(number) + ": '" + std::string(line) +
                                    "' is not a date (dd/mm/aaaa or aaaa-mm-dd)",
                                number);
        }
        dates.push_back(*date);
    }
    const auto less = [](const year_month_day& a, const year_month_day& b) { return sys_days(a) < sys_days(b); };
    std::sort(dates.begin(), dates.end(), less);
    dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
    return dates;
}

std::vector<year_month_day> ReadLocalHolidays(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw HolidaysError("cannot read the holidays file '" + path + "'", 0);
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        throw HolidaysError("cannot read the holidays file '" + path + "'", 0);
    }
    try {
        return ParseLocalHolidays(text.str());
    } catch (const HolidaysError& error) {
        throw HolidaysError(path + ": " + error.what(), error.line());
    }
}

Holidays ParseHolidays(std::string_view value) {
    Holidays holidays;
    bool nacionais = false;
    bool facultativos = false;
    bool nenhum = false;
    std::string_view rest = value;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string item = Lower(TrimBlanks(rest.substr(0, comma)));
        if (item == "nacionais") {
            nacionais = true;
        } else if (item == "facultativos") {
            facultativos = true;
        } else if (item == "nenhum") {
            nenhum = true;
        } else {
            break;
        }
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    if (TrimBlanks(value).empty()) {
        throw HolidaysError("expected 'nacionais', 'nacionais,facultativos', 'nenhum' or a file of dates", 0);
    }
    if (nenhum && (nacionais || facultativos)) {
        throw HolidaysError("'nenhum' goes alone, or before a file", 0);
    }
    holidays.national = !nenhum;
    holidays.optional = facultativos;
    if (!rest.empty()) {
        holidays.file = std::string(rest);
        holidays.local = ReadLocalHolidays(holidays.file);
    }
    return holidays;
}

std::string FormatHolidays(const Holidays& holidays) {
    std::string out = !holidays.national ? "nenhum" : holidays.optional ? "nacionais,facultativos" : "nacionais";
    if (!holidays.file.empty()) {
        out += ',';
        out += holidays.file;
    }
    return out;
}

}  // namespace batch
