#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "batch/columns.hpp"

// A streaming reader of CSV as spreadsheets in Brazil save it: `;` or `,`
// between fields, Windows-1252 or UTF-8 text, a header row naming the columns.
//
// - Separator: the one of `;` and `,` that appears more often outside quotes
//   in the header row (`;` on a tie), unless CsvOptions::separator says.
// - Encoding: UTF-8 after a byte-order mark (which is skipped); else decided
//   by the file's first byte above 0x7F: UTF-8 if a valid UTF-8 sequence
//   starts there, else Windows-1252. Text that is plain ASCII reads the same
//   either way. A later field in the other one (in a Windows-1252 file, the
//   UTF-8 of a Latin-1 character, of punctuation or of an emoji, as "é" is
//   "Ã©"; in a UTF-8 one, bytes that are not UTF-8 but are Windows-1252
//   text) is refused as MixedEncoding with its
//   line, rather than read as mojibake. CsvOptions::encoding overrides, and
//   then nothing is taken for mixed. The five bytes Windows-1252 leaves
//   undefined, malformed UTF-8 and NUL are refused as invalid text.
// - Quotes: a field that starts with `"` runs to the next lone `"`, holding
//   separators, line breaks and doubled quotes (`""` is one `"`); blanks after
//   its closing quote are ignored, anything else there is an error (it is
//   almost always a quote inside the field that was not doubled). A `"` in a
//   field that does not start with one is an ordinary character, as
//   spreadsheets take it.
// - Lines end in LF or CR LF; the last may have no line break. Rows whose
//   fields are all empty (blank lines, `;;;`) are skipped.
// - Rows: the header's field count. Missing fields are an error; fields past
//   the header's last column are dropped when empty (spreadsheets write them)
//   and an error when not. Header names that are blank at the end of the
//   header are dropped the same way.
// Only the current row is held in memory, however long the file.
namespace batch {

enum class Encoding { Utf8, Windows1252 };

// "utf-8", "windows-1252".
std::string_view to_string(Encoding encoding);

enum class CsvErrorKind {
    EmptyFile,            // no header row: nothing but blank lines, or nothing at all
    UnsupportedEncoding,  // a UTF-16 byte-order mark
    ReadFailed,           // the stream itself failed
    EmptyColumnName,      // a blank header name before a named column
    DuplicateColumnName,  // two header names that name one column (see ColumnKey)
    UnterminatedQuote,    // a quoted field still open at the end of the file
    TextAfterQuote,       // something other than a separator or a line break after a closing quote
    TooFewFields,         // a row with fewer fields than the header
    TooManyFields,        // a non-empty field past the header's last column
    InvalidText,          // bytes that are not text in the file's encoding
    RowTooLong,           // a row over CsvOptions::maxRowBytes
    MixedEncoding,        // text in the other encoding than the file's, when it was detected
};

// Stable English names: "empty-file", "unterminated-quote" ...
std::string_view to_string(CsvErrorKind kind);

// What() is an English sentence for logs; programs word their own from the rest.
class CsvError : public std::runtime_error {
public:
    CsvError(CsvErrorKind kind, std::size_t line, std::size_t field, std::string detail);

    CsvErrorKind kind() const { return kind_; }
    // The physical line of the problem, from 1. For UnterminatedQuote, the
    // line where the quote opened; for RowTooLong, where the row starts.
    std::size_t line() const { return line_; }
    // The field, from 1, when one is to blame (0 otherwise): the blank or
    // repeated header name, the field past the header, the field with the
    // invalid text. For TooFewFields, how many fields the row has.
    std::size_t field() const { return field_; }
    // DuplicateColumnName: the name. InvalidText: the offending byte, "0x81".
    // MixedEncoding: the encoding the line's text is in, "utf-8" in a
    // Windows-1252 file or "windows-1252" in a UTF-8 one.
    const std::string& detail() const { return detail_; }

private:
    CsvErrorKind kind_;
    std::size_t line_;
    std::size_t field_;
    std::string detail_;
};

struct CsvOptions {
    std::optional<char> separator;      // any byte but `"`, CR and LF; detected when empty
    std::optional<Encoding> encoding;   // detected when empty
    std::size_t chunkBytes = 64 << 10;  // read from the stream at a time
    std::size_t maxRowBytes = 1 << 20;  // a longer row is an error, not a reason to hold the whole file
    // False: the first row that is not blank is data too, and the columns are
    // named "1", "2", ... as many as its fields (empty ones at its end dropped).
    bool headerRow = true;
};

struct CsvRow {
    std::size_t line = 0;             // physical line where the row starts, from 1
    std::size_t number = 0;           // its row in a spreadsheet: the header is 1, blank rows count
    std::vector<std::string> fields;  // UTF-8, exactly one per header column
};

class CsvReader {
public:
    // Reads up to the header row. Throws CsvError.
    explicit CsvReader(std::istream& in, CsvOptions options = {});
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;
    CsvReader(CsvReader&&) = default;
    CsvReader& operator=(CsvReader&&) = default;

    const Columns& Header() const { return header_; }
    char Separator() const { return separator_; }
    // Nothing while every byte so far was ASCII (which reads the same in both).
    std::optional<Encoding> FileEncoding() const { return encoding_; }

    // The next data row into `row` (its strings are reused); false at the
    // end of the file. Throws CsvError; the reader is spent after one.
    bool Next(CsvRow& row);

private:
    bool ReadChunk();
    bool More();
    bool Fill();
    void Detect(std::size_t from);
    char DetectSeparator();
    bool ReadRecord();
    bool AllEmpty() const;
    void ReadQuoted(std::string& field);
    void Append(std::string& field, const char* begin, const char* end);
    void Decode(std::size_t index, std::string& out);

    std::istream* in_;
    CsvOptions options_;
    std::string buffer_;
    std::size_t pos_ = 0;
    bool eof_ = false;
    std::size_t line_ = 1;
    std::size_t records_ = 0;
    std::size_t recordLine_ = 1;
    std::size_t recordEndLine_ = 1;
    std::size_t recordBytes_ = 0;
    std::optional<Encoding> encoding_;
    bool detected_ = true;  // encoding_ is the file's own, not CsvOptions::encoding
    char separator_ = ';';
    Columns header_;
    // The current record as it stands in the file, and where each field starts.
    std::vector<std::string> raw_;
    std::vector<std::size_t> rawLines_;
    std::size_t rawCount_ = 0;
    bool firstRowPending_ = false;  // without a header row, the first row is still to give
};

}  // namespace batch
