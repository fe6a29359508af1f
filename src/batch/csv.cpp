#include "batch/csv.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "gateway/utf8.hpp"
#include "gateway/windows1252.hpp"

namespace batch {
namespace {

// The lead bytes of the UTF-8 sequences a Windows-1252 file may hold by
// mistake: Latin-1's letters and signs (é is "Ã©"), general punctuation and
// the euro sign (’ is "â€™"), emoji. A capital such as É before “ or …
// also makes a valid sequence, but of a character nobody here types.
bool MojibakeLead(unsigned char byte) { return byte == 0xC2 || byte == 0xC3 || byte == 0xE2 || byte == 0xF0; }

// Past every char: a NUL separator is not the end of the file.
constexpr int kEndOfFile = 0x100;

bool UndefinedInWindows1252(unsigned char byte) {
    return byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
}

std::string Sentence(CsvErrorKind kind, std::size_t line, std::size_t field, const std::string& detail) {
    std::string out = "CSV line " + std::to_string(line);
    if (field != 0) {
        out += ", field " + std::to_string(field);
    }
    out += ": ";
    out += to_string(kind);
    if (!detail.empty()) {
        out += " (" + detail + ")";
    }
    return out;
}

}  // namespace

std::string_view to_string(Encoding encoding) {
    switch (encoding) {
        case Encoding::Utf8:
            return "utf-8";
        case Encoding::Windows1252:
            return "windows-1252";
    }
    return "?";
}

std::string_view to_string(CsvErrorKind kind) {
    switch (kind) {
        case CsvErrorKind::EmptyFile:
            return "empty-file";
        case CsvErrorKind::UnsupportedEncoding:
            return "unsupported-encoding";
        case CsvErrorKind::ReadFailed:
            return "read-failed";
        case CsvErrorKind::EmptyColumnName:
            return "empty-column-name";
        case CsvErrorKind::DuplicateColumnName:
            return "duplicate-column-name";
        case CsvErrorKind::UnterminatedQuote:
            return "unterminated-quote";
        case CsvErrorKind::TextAfterQuote:
            return "text-after-quote";
        case CsvErrorKind::TooFewFields:
            return "too-few-fields";
        case CsvErrorKind::TooManyFields:
            return "too-many-fields";
        case CsvErrorKind::InvalidText:
            return "invalid-text";
        case CsvErrorKind::RowTooLong:
            return "row-too-long";
        case CsvErrorKind::MixedEncoding:
            return "mixed-encoding";
    }
    return "?";
}

CsvError::CsvError(CsvErrorKind kind, std::size_t line, std::size_t field, std::string detail)
    : std::runtime_error(Sentence(kind, line, field, detail)),
      kind_(kind),
      line_(line),
      field_(field),
      detail_(std::move(detail)) {}

CsvReader::CsvReader(std::istream& in, CsvOptions options) : in_(&in), options_(options) {
    options_.chunkBytes = std::max<std::size_t>(options_.chunkBytes, 4);
    if (options_.separator &&
        (*options_.separator == '"' || *options_.separator == '\r' || *options_.separator == '\n')) {
        throw std::invalid_argument("a CSV separator cannot be a quote or a line break");
    }
    encoding_ = options_.encoding;
    detected_ = !options_.encoding;
    while (buffer_.size() < 3 && ReadChunk()) {
    }
    if (buffer_.starts_with("\xFF\xFE") || buffer_.starts_with("\xFE\xFF")) {
        throw CsvError(CsvErrorKind::UnsupportedEncoding, 1, 0, "utf-16");
    }
    if (buffer_.starts_with("\xEF\xBB\xBF") && encoding_ != Encoding::Windows1252) {
        encoding_ = Encoding::Utf8;
        pos_ = 3;
    }
    if (!encoding_) {
        Detect(pos_);
    }
    separator_ = options_.separator ? *options_.separator : DetectSeparator();

    do {
        if (!ReadRecord()) {
            throw CsvError(CsvErrorKind::EmptyFile, line_, 0, "");
        }
    } while (AllEmpty());
    if (!options_.headerRow) {
        std::size_t count = rawCount_;
        while (raw_[count - 1].empty()) {
            --count;  // not all are: the row is not blank
        }
        std::vector<std::string> names;
        for (std::size_t i = 1; i <= count; ++i) {
            names.push_back(std::to_string(i));
        }
        header_ = Columns(std::move(names));
        firstRowPending_ = true;
        return;
    }
    std::vector<std::string> names(rawCount_);
    for (std::size_t i = 0; i < rawCount_; ++i) {
        Decode(i, names[i]);
    }
    while (!names.empty() && TrimBlanks(names.back()).empty()) {
        names.pop_back();
    }
    if (names.empty()) {
        throw CsvError(CsvErrorKind::EmptyColumnName, recordLine_, 1, "");
    }
    const auto blank =
        std::find_if(names.begin(), names.end(), [](const std::string& name) { return TrimBlanks(name).empty(); });
    const auto firstBlank = static_cast<std::size_t>(blank - names.begin());
    header_ = Columns(std::move(names));
    const std::size_t repeated = header_.Repeated().value_or(header_.size());
    if (firstBlank < repeated) {
        throw CsvError(CsvErrorKind::EmptyColumnName, rawLines_[firstBlank], firstBlank + 1, "");
    }
    if (repeated < header_.size()) {
        throw CsvError(CsvErrorKind::DuplicateColumnName, rawLines_[repeated], repeated + 1, header_.Names()[repeated]);
    }
}

// Appends one chunk from the stream to the buffer; false when none came.
bool CsvReader::ReadChunk() {
    if (eof_) {
        return false;
    }
    const std::size_t old = buffer_.size();
    buffer_.resize(old + options_.chunkBytes);
    in_->read(buffer_.data() + old, static_cast<std::streamsize>(options_.chunkBytes));
    const auto got = static_cast<std::size_t>(in_->gcount());
    buffer_.resize(old + got);
    if (in_->bad()) {
        throw CsvError(CsvErrorKind::ReadFailed, line_, 0, "");
    }
    eof_ = got < options_.chunkBytes;
    return got != 0;
}

// ReadChunk, and the encoding decided if the new bytes decide it.
bool CsvReader::More() {
    const std::size_t old = buffer_.size();
    if (!ReadChunk()) {
        return false;
    }
    if (!encoding_) {
        Detect(old);
    }
    return true;
}

// Drops what was read and reads on; false at the end of the file.
bool CsvReader::Fill() {
    buffer_.erase(0, pos_);
    pos_ = 0;
    return More();
}

// Decides the encoding at the first byte above 0x7F from `from` on, if any:
// UTF-8 when a valid sequence starts there, else Windows-1252.
void CsvReader::Detect(std::size_t from) {
    const auto first = std::find_if(buffer_.begin() + static_cast<std::ptrdiff_t>(from), buffer_.end(),
                                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (first == buffer_.end()) {
        return;
    }
    const auto start = static_cast<std::size_t>(first - buffer_.begin());
    for (;;) {
        const int length = gateway::utf8::Sequence(reinterpret_cast<const unsigned char*>(buffer_.data()) + start,
                                                   buffer_.size() - start);
        if (length > 0) {
            encoding_ = Encoding::Utf8;
            return;
        }
        // A valid start cut by the chunk's end decides once whole.
        if (length == 0 || !ReadChunk()) {
            encoding_ = Encoding::Windows1252;
            return;
        }
    }
}

// The one of `;` and `,` seen more often outside quotes in the first row
// that is not blank; `;` on a tie. A quote opens only at a field's start,
// with either character taken as a possible separator.
char CsvReader::DetectSeparator() {
    std::size_t semicolons = 0;
    std::size_t commas = 0;
    bool quoted = false;
    bool closed = false;
    bool fieldStart = true;
    bool any = false;
    for (std::size_t i = pos_;; ++i) {
        if (i == buffer_.size() && (i - pos_ > options_.maxRowBytes || !More())) {
            break;
        }
        const char c = buffer_[i];
        if (quoted) {
            quoted = c != '"';
            closed = !quoted;
            continue;
        }
        if (c == '"' && (fieldStart || closed)) {
            quoted = true;
            fieldStart = closed = false;
            any = true;
            continue;
        }
        closed = false;
        if (c == ';' || c == ',') {
            ++(c == ';' ? semicolons : commas);
            fieldStart = true;
            any = true;
        } else if (c == '\n') {
            if (any) {
                break;
            }
            fieldStart = true;
        } else if (c != '\r') {
            fieldStart = false;
            any = true;
        }
    }
    return commas > semicolons ? ',' : ';';
}

void CsvReader::Append(std::string& field, const char* begin, const char* end) {
    recordBytes_ += static_cast<std::size_t>(end - begin);
    if (recordBytes_ > options_.maxRowBytes) {
        throw CsvError(CsvErrorKind::RowTooLong, recordLine_, 0, "");
    }
    field.append(begin, end);
}

// After the opening quote: the field up to its closing quote, which is consumed.
void CsvReader::ReadQuoted(std::string& field) {
    const std::size_t opened = line_;
    for (;;) {
        if (pos_ == buffer_.size() && !Fill()) {
            throw CsvError(CsvErrorKind::UnterminatedQuote, opened, rawCount_, "");
        }
        const char* begin = buffer_.data() + pos_;
        const char* end = buffer_.data() + buffer_.size();
        const auto* quote = static_cast<const char*>(std::memchr(begin, '"', static_cast<std::size_t>(end - begin)));
        const char* stop = quote != nullptr ? quote : end;
        line_ += static_cast<std::size_t>(std::count(begin, stop, '\n'));
        Append(field, begin, stop);
        if (quote == nullptr) {
            pos_ = buffer_.size();
            continue;
        }
        pos_ = static_cast<std::size_t>(quote - buffer_.data()) + 1;
        if (pos_ == buffer_.size()) {
            Fill();
        }
        if (pos_ < buffer_.size() && buffer_[pos_] == '"') {
            constexpr char kQuote = '"';
            Append(field, &kQuote, &kQuote + 1);
            ++pos_;
            continue;
        }
        return;
    }
}

// One record's fields as they stand in the file into raw_; false at the end.
bool CsvReader::ReadRecord() {
    if (pos_ == buffer_.size() && !Fill()) {
        return false;
    }
    ++records_;
    recordLine_ = line_;
    recordBytes_ = 0;
    rawCount_ = 0;
    for (;;) {
        if (rawCount_ == raw_.size()) {
            raw_.emplace_back();
            rawLines_.push_back(0);
        }
        std::string& field = raw_[rawCount_];
        field.clear();
        rawLines_[rawCount_] = line_;
        ++rawCount_;
        if (pos_ == buffer_.size()) {
            Fill();
        }
        int ended = kEndOfFile;  // the separator, '\n', or kEndOfFile
        if (pos_ < buffer_.size() && buffer_[pos_] == '"') {
            ++pos_;
            ReadQuoted(field);
            for (;;) {
                if (pos_ == buffer_.size() && !Fill()) {
                    break;
                }
                const char c = buffer_[pos_];
                if (c == ' ' || c == '\t') {
                    ++pos_;
                    continue;
                }
                if (c == separator_ || c == '\n') {
                    ended = c;
                    ++pos_;
                    break;
                }
                if (c == '\r') {
                    if (pos_ + 1 == buffer_.size()) {
                        Fill();
                    }
                    if (pos_ + 1 == buffer_.size()) {
                        ++pos_;
                        break;
                    }
                    if (buffer_[pos_ + 1] == '\n') {
                        ended = '\n';
                        pos_ += 2;
                        break;
                    }
                }
                throw CsvError(CsvErrorKind::TextAfterQuote, line_, rawCount_, "");
            }
        } else {
            for (;;) {
                const char* begin = buffer_.data() + pos_;
                const char* end = buffer_.data() + buffer_.size();
                const char* stop = begin;
                while (stop != end && *stop != separator_ && *stop != '\n') {
                    ++stop;
                }
                Append(field, begin, stop);
                if (stop != end) {
                    ended = *stop;
                    pos_ = static_cast<std::size_t>(stop - buffer_.data()) + 1;
                    break;
                }
                pos_ = buffer_.size();
                if (!Fill()) {
                    break;
                }
            }
            if (ended != separator_ && !field.empty() && field.back() == '\r') {
                field.pop_back();
            }
        }
        if (ended != separator_) {
            recordEndLine_ = line_;
            if (ended == '\n') {
                ++line_;
            }
            return true;
        }
    }
}

bool CsvReader::AllEmpty() const {
    return std::all_of(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(rawCount_),
                       [](const std::string& field) { return field.empty(); });
}

// Field `index` of the record as UTF-8 into `out`; throws for invalid text.
void CsvReader::Decode(std::size_t index, std::string& out) {
    std::string& raw = raw_[index];
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    const std::size_t size = raw.size();
    const auto refuse = [&](std::size_t at) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(bytes[at]));
        const auto line = rawLines_[index] + static_cast<std::size_t>(std::count(
                                                 raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
        throw CsvError(CsvErrorKind::InvalidText, line, index + 1, hex);
    };
    // Text at `at` in the other encoding than the one the file's first
    // character chose: the file mixes them, and would be read as mojibake.
    const auto mixed = [&](std::size_t at, Encoding other) {
        const auto line = rawLines_[index] + static_cast<std::size_t>(std::count(
                                                 raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
        throw CsvError(CsvErrorKind::MixedEncoding, line, index + 1, std::string(to_string(other)));
    };
    std::size_t i = 0;
    while (i < size && bytes[i] < 0x80 && bytes[i] != 0) {
        ++i;
    }
    if (i == size) {
        out.swap(raw);
        return;
    }
    if (encoding_ == Encoding::Windows1252) {
        out.assign(raw, 0, i);
        for (; i < size; ++i) {
            if (bytes[i] == 0 || UndefinedInWindows1252(bytes[i])) {
                refuse(i);
            }
            if (detected_ && MojibakeLead(bytes[i]) && gateway::utf8::Sequence(bytes + i, size - i) > 1) {
                mixed(i, Encoding::Utf8);
            }
            gateway::utf8::Append(out, gateway::Windows1252ToCodePoint(bytes[i]));
        }
        return;
    }
    while (i < size) {
        if (bytes[i] == 0) {
            refuse(i);
        }
        const int length = gateway::utf8::Sequence(bytes + i, size - i);
        if (length <= 0) {
            if (detected_ && !UndefinedInWindows1252(bytes[i])) {
                mixed(i, Encoding::Windows1252);
            }
            refuse(i);
        }
        i += static_cast<std::size_t>(length);
    }
    out.swap(raw);
}

bool CsvReader::Next(CsvRow& row) {
    if (firstRowPending_) {
        firstRowPending_ = false;
    } else {
        do {
            if (!ReadRecord()) {
                return false;
            }
        } while (AllEmpty());
    }
    const std::size_t columns = header_.size();
    if (rawCount_ < columns) {
        throw CsvError(CsvErrorKind::TooFewFields, recordEndLine_, rawCount_, "");
    }
    for (std::size_t i = columns; i < rawCount_; ++i) {
        if (!raw_[i].empty()) {
            throw CsvError(CsvErrorKind::TooManyFields, rawLines_[i], i + 1, "");
        }
    }
    row.line = recordLine_;
    row.number = records_;
    row.fields.resize(columns);
    for (std::size_t i = 0; i < columns; ++i) {
        Decode(i, row.fields[i]);
    }
    return true;
}

}  // namespace batch
