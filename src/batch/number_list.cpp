#include "batch/number_list.hpp"

#include <istream>
#include <optional>
#include <utility>

#include "batch/columns.hpp"
#include "batch/phone.hpp"

namespace batch {
namespace {

// Whether the first line that is not blank holds `;` or `,` (quotes or not),
// reading no further than its end.
bool FirstLineHasSeparator(std::istream& in, std::size_t maxLineBytes) {
    std::size_t line = 1;
    std::size_t bytes = 0;
    bool content = false;
    for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
        if (c == '\n') {
            if (content) {
                return false;
            }
            ++line;
            bytes = 0;
            continue;
        }
        if (c == ';' || c == ',') {
            return true;
        }
        content = content || (c != ' ' && c != '\t' && c != '\r');
        if (++bytes > maxLineBytes) {
            throw CsvError(CsvErrorKind::RowTooLong, line, 0, "");
        }
    }
    return false;
}

}  // namespace

bool IsHeaderCell(std::string_view cell) {
    if (cell.find_first_of("0123456789") == std::string_view::npos) {
        return true;  // however long: "Celular do cliente, com o DDD e sem espaços ..."
    }
    const auto problem = CheckNumber(cell, true).problem;
    return problem == NumberProblem::Empty || problem == NumberProblem::NotANumber;
}

void ReadNumberList(const BatchFile& file, const std::function<void(const ListedNumber&)>& onNumber,
                    CsvOptions options) {
    bool csv = false;
    {
        FilePass pass(file);
        csv = FirstLineHasSeparator(pass.Stream(), options.maxRowBytes);
    }
    FilePass pass(file);
    options.headerRow = false;
    if (!csv) {
        options.separator = '\0';  // no separator: the whole line is the cell (NUL is no text anyway)
    }
    std::optional<CsvReader> opened;
    try {
        opened.emplace(pass.Stream(), options);
    } catch (const CsvError& e) {
        if (e.kind() == CsvErrorKind::EmptyFile) {
            return;  // an empty list
        }
        throw;
    }
    CsvReader& reader = *opened;
    bool first = true;
    ListedNumber listed;
    for (CsvRow row; reader.Next(row);) {
        std::string& cell = row.fields.front();
        if (!csv && TrimBlanks(cell).empty()) {
            continue;
        }
        if (std::exchange(first, false) && IsHeaderCell(cell)) {
            continue;
        }
        listed.line = row.line;
        listed.text = std::move(cell);
        onNumber(listed);
    }
}

}  // namespace batch
