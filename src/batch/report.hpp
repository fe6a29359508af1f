#pragma once

#include <span>
#include <string>
#include <string_view>

#include "batch/csv_writer.hpp"
#include "batch/runner.hpp"

// A batch's report: every row's outcome, one line per row of the file, in
// one format for the window and torpedo-cli. The columns and their meaning
// are the same in both; the words (the header, the state, the reason) are
// each program's.
namespace batch {

enum class ReportColumn {
    Row,     // the spreadsheet's row
    Typed,   // the number as the file has it
    Number,  // the number as sent: digits with the area code; empty when invalid
    Message,
    Parts,      // SMS parts
    State,      // a word: where the row stands
    Order,      // the order number the gateway gave
    Reply,      // the gateway's reply, the failure, or why the row was kept back
    Scheduled,  // a scheduled send's DD/MM/AAAA HH:MM on the gateway's clock (a forecast for a row to send)
};

// A report's words in the language of the program that writes it.
class ReportWords {
public:
    virtual ~ReportWords() = default;
    virtual std::string Header(ReportColumn column) const = 0;
    virtual std::string State(const RowResult& result) const = 0;
    virtual std::string Reason(const RowResult& result) const = 0;
};

// torpedo-cli's: "row", "number as typed", ...; the states are RowStatus's
// words; the reasons Reason's.
class EnglishReportWords : public ReportWords {
public:
    std::string Header(ReportColumn column) const override;
    std::string State(const RowResult& result) const override;
    std::string Reason(const RowResult& result) const override;
};

// Why a row stands where it does, in English: the reason the plan kept it
// back, the gateway's reply (as UTF-8), or the failure.
std::string Reason(const RowResult& result);

// When an earlier sending of a message reached its reader (its delivery),
// "DD/MM/AAAA HH:MM" on the desk's clock.
std::string EarlierMoment(const store::EarlierSend& earlier);

struct ReportColumnSpec {
    ReportColumn column;
    std::string (*cell)(const RowResult& result, const ReportWords& words);
};
// The columns in the order they are written.
std::span<const ReportColumnSpec> ReportColumns();

// The report's text: UTF-8 with a byte-order mark, CR LF, `;` unless the
// caller says ',', formulas guarded (see GuardFormula).
class BatchReport {
public:
    explicit BatchReport(const ReportWords& words, char separator = ';');
    // The mark and the header line.
    std::string Start() const;
    std::string Line(const RowResult& result) const;

private:
    const ReportWords& words_;
    CsvWriter writer_;
};

}  // namespace batch
