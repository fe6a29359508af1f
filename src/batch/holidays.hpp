#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The days a batch does not send on: Brazil's national holidays, computed
// for any year as federal law fixes them today (01/01, Good Friday, 21/04,
// 01/05, 07/09, 12/10, 02/11, 15/11, 20/11 from 2024 on, 25/12), the optional
// days off ("pontos facultativos": Carnaval Monday and Tuesday, Corpus
// Christi) when asked, and local holidays from a file.
namespace batch {

enum class HolidayKind { National, Optional, Local };

struct Holiday {
    std::chrono::year_month_day date;
    HolidayKind kind = HolidayKind::National;
    std::string_view name;  // in Portuguese: "Tiradentes", "Sexta-feira Santa", "feriado local"
};

// Easter Sunday of a Gregorian year (the anonymous algorithm of Meeus, Jones
// and Butcher).
std::chrono::year_month_day EasterSunday(std::chrono::year year);

// The national holidays of `year`, with the optional days off when asked, by date.
std::vector<Holiday> NationalHolidays(std::chrono::year year, bool withOptional);

// Which holidays a sending window keeps out.
struct Holidays {
    bool national = true;
    bool optional = false;                           // the pontos facultativos
    std::string file;                                // where `local` came from, empty for none
    std::vector<std::chrono::year_month_day> local;  // by date, each once

    // The holiday `day` is, if it is one of those kept out.
    std::optional<Holiday> Find(std::chrono::year_month_day day) const;
    bool Contains(std::chrono::year_month_day day) const { return Find(day).has_value(); }

    friend bool operator==(const Holidays&, const Holidays&) = default;
};

// A holidays option or file refused; what() says why, in English.
class HolidaysError : public std::invalid_argument {
public:
    HolidaysError(const std::string& what, std::size_t line) : std::invalid_argument(what), line_(line) {}
    // The file's line (from 1) that could not be read; 0 when not a line.
    std::size_t line() const { return line_; }

private:
    std::size_t line_;
};

// A local holidays file's dates: one a line, `dd/mm/aaaa` or `aaaa-mm-dd`,
// blanks around it allowed; blank lines and lines starting with `#` are
// skipped. Throws HolidaysError naming the first line that is not a real
// date ("line 4: '31/02/2027' is not a date (dd/mm/aaaa or aaaa-mm-dd)").
std::vector<std::chrono::year_month_day> ParseLocalHolidays(std::string_view text);

// The same, read from the file at `path` (HolidaysError with the path in the
// message, line 0 when it cannot be read).
std::vector<std::chrono::year_month_day> ReadLocalHolidays(const std::string& path);

// The `--holidays` option: `nacionais` (the default), `nacionais,facultativos`
// (`facultativos` alone means the same), `nenhum`, or a FILE of local ones
// added to the national ones; keywords may come before the file
// (`nacionais,facultativos,FILE`, `nenhum,FILE` for the file's alone). A
// value whose first item is not a keyword is a file's path, commas and all.
// Keywords in any case. Reads the file; throws HolidaysError.
Holidays ParseHolidays(std::string_view value);

// The option's value back: "nacionais", "nacionais,facultativos", "nenhum",
// then ",FILE" when there is one ("nacionais,feriados.txt").
std::string FormatHolidays(const Holidays& holidays);

}  // namespace batch
