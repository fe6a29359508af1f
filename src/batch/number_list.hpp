#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "batch/csv.hpp"
#include "batch/source.hpp"

// A list of numbers in a file, as `torpedo-cli optout import` takes it: one
// number a line or, when the first line that is not blank holds `;` or `,`,
// the first column of a CSV. Both are read by CsvReader (quotes, UTF-8 or
// Windows-1252, lines of at most CsvOptions::maxRowBytes), and both decide
// a header alike: the first line is a header, skipped, only when its first
// cell is no number at all (IsHeaderCell).
namespace batch {

struct ListedNumber {
    std::size_t line = 0;  // the file's line, from 1
    std::string text;      // the cell as written, UTF-8
};

// A cell that names a column rather than holding a number: without a digit,
// or with too few to be any number ("celular", "Telefone 1").
bool IsHeaderCell(std::string_view cell);

// Calls `onNumber` for each number of the list in file order; lines of the
// one-a-line form that are blank are skipped. Throws CsvError (a line over
// the limit is RowTooLong with its line), and as FilePass does.
void ReadNumberList(const BatchFile& file, const std::function<void(const ListedNumber&)>& onNumber,
                    CsvOptions options = {});

}  // namespace batch
