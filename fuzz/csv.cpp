// Whatever the bytes, the CSV reader does not crash, gives every row the
// header's field count, and the rows it gives, written out again as CSV and
// read back, are the same rows.
#include "batch/csv.hpp"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "batch/csv_writer.hpp"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The header, then the rows; false when the reader refused the input.
bool Read(const std::string& bytes, const batch::CsvOptions& options, Rows& rows, char& separator) {
    std::istringstream in(bytes);
    try {
        batch::CsvReader reader(in, options);
        separator = reader.Separator();
        rows.push_back(reader.Header().Names());
        for (batch::CsvRow row; reader.Next(row);) {
            if (row.fields.size() != rows.front().size()) {
                std::abort();
            }
            rows.push_back(row.fields);
        }
    } catch (const batch::CsvError&) {
        return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    batch::CsvOptions options;
    options.chunkBytes = 4 + size % 13;  // small chunks: boundaries everywhere
    Rows rows;
    char separator = 0;
    if (!Read(bytes, options, rows, separator)) {
        return 0;
    }
    // The byte-order mark keeps a header that starts with U+FEFF as it is.
    std::string again = "\xEF\xBB\xBF";
    batch::CsvStyle style = batch::kMachineCsv;
    style.separator = separator;
    const batch::CsvWriter writer(style);
    for (const auto& row : rows) {
        writer.AppendLine(again, row);
    }
    batch::CsvOptions exact;
    exact.separator = separator;
    exact.encoding = batch::Encoding::Utf8;
    Rows reread;
    char ignored = 0;
    if (!Read(again, exact, reread, ignored) || reread != rows) {
        std::abort();
    }
    return 0;
}
