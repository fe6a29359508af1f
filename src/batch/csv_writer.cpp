#include "batch/csv_writer.hpp"

#include <algorithm>

namespace batch {
namespace {

// A number as people type it: a sign, then digits, blanks, ( ) - and .
// only. With no letter, no reference and no function, it holds no formula
// a spreadsheet could run.
bool TypedNumber(std::string_view field) {
    const std::string_view rest = field.substr(1);
    return (field.front() == '+' || field.front() == '-') &&
           rest.find_first_of("0123456789") != std::string_view::npos &&
           rest.find_first_not_of("0123456789 ()-.") == std::string_view::npos;
}

}  // namespace

std::string GuardFormula(std::string_view field) {
    constexpr std::string_view kFormulaStarts = "=+-@\t\r";
    if (field.empty() || kFormulaStarts.find(field.front()) == std::string_view::npos || TypedNumber(field)) {
        return std::string(field);
    }
    return "'" + std::string(field);
}

std::string_view CsvWriter::Start() const { return style_.byteOrderMark ? "\xEF\xBB\xBF" : ""; }

void CsvWriter::AppendField(std::string& out, std::string_view field) const {
    std::string guarded;
    if (style_.guardFormulas) {
        guarded = GuardFormula(field);
        field = guarded;
    }
    const char special[] = {style_.separator, '"', '\r', '\n'};
    const bool quoted = field.find_first_of(std::string_view(special, sizeof special)) != std::string_view::npos ||
                        (style_.quoteEdgeBlanks && !field.empty() && (field.front() == ' ' || field.back() == ' '));
    if (!quoted) {
        out += field;
        return;
    }
    out += '"';
    for (const char c : field) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
}

void CsvWriter::AppendLine(std::string& out, std::span<const std::string> fields) const {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i != 0) {
            out += style_.separator;
        }
        AppendField(out, fields[i]);
    }
    out += style_.lineEnd;
}

std::string CsvWriter::Line(std::span<const std::string> fields) const {
    std::string line;
    AppendLine(line, fields);
    return line;
}

}  // namespace batch
