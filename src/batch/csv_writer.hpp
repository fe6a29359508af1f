#pragma once

#include <span>
#include <string>
#include <string_view>

// The one CSV writer: every CSV torpedo writes (the history export, the
// batch reports, torpedo-cli history --csv) goes through it, each with the
// style its readers expect.
namespace batch {

struct CsvStyle {
    char separator = ',';
    bool byteOrderMark = false;  // UTF-8's EF BB BF before the first line
    std::string_view lineEnd = "\r\n";
    // A field starting or ending with a blank is quoted too: spreadsheets
    // trim the blanks of an unquoted one.
    bool quoteEdgeBlanks = false;
    // A field a spreadsheet would run as a formula gets a leading ', which
    // makes it text (see GuardFormula).
    bool guardFormulas = false;
};

// For programs (RFC 4180): no mark, CR LF, every field as it is; quoted
// only when it holds the separator, a quote or a line break.
constexpr CsvStyle kMachineCsv{};
// For a spreadsheet set up for Brazil, opened as it is: UTF-8 with the mark
// (without it the bytes are read as Windows-1252), ';' (',' is the decimal
// separator there), CR LF, edge blanks quoted, formulas guarded.
constexpr CsvStyle kSpreadsheetCsv{';', true, "\r\n", true, true};

// `field` with a ' before it when a spreadsheet would take it for a formula:
// it starts with '=', '+', '-', '@', a tab or a CR. A number as typed, a
// sign then only digits, blanks, ( ) - and . ("+55 (11) 98765-4321",
// "-5"), cannot run anything and stays readable as it is.
std::string GuardFormula(std::string_view field);

class CsvWriter {
public:
    explicit CsvWriter(CsvStyle style) : style_(style) {}

    const CsvStyle& Style() const { return style_; }
    // What the file starts with: the byte-order mark, or nothing.
    std::string_view Start() const;
    // One field as it stands in a line.
    void AppendField(std::string& out, std::string_view field) const;
    // The fields as one line, with the line end.
    void AppendLine(std::string& out, std::span<const std::string> fields) const;
    std::string Line(std::span<const std::string> fields) const;

private:
    CsvStyle style_;
};

}  // namespace batch
