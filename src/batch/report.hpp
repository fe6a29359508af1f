#pragma once

#include <ostream>
#include <string>

#include "batch/runner.hpp"

// Every row's outcome as CSV, one line per row of the file, from a Runner's
// Review (or the rows of a Send): row, number, message, state, order, the
// reply or the reason, and the gateway's date and time of a scheduled send
// ("DD/MM/AAAA HH:MM" on its clock; for a row still to send, a forecast). Text is UTF-8, lines end in CR LF, fields are
// quoted as CsvQuote does. The states are RowStatus's words.
namespace batch {

// Why a row stands where it does, in English: the reason the plan kept it
// back, the gateway's reply (as UTF-8), or the failure.
std::string Reason(const RowResult& result);

class CsvReport {
public:
    // Writes the header line.
    CsvReport(std::ostream& out, char separator);
    void Add(const RowResult& result);

private:
    std::ostream& out_;
    char separator_;
    std::string line_;
};

}  // namespace batch
