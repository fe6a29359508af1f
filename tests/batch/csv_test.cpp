#include "batch/csv.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "batch/csv_writer.hpp"

using batch::CsvError;
using batch::CsvErrorKind;
using batch::CsvOptions;
using batch::CsvReader;
using batch::CsvRow;
using batch::Encoding;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The header, then each row, as read with `options`.
Rows ReadAll(const std::string& input, CsvOptions options) {
    std::istringstream in(input);
    CsvReader reader(in, options);
    Rows rows{reader.Header().Names()};
    for (CsvRow row; reader.Next(row);) {
        rows.push_back(row.fields);
    }
    return rows;
}

struct Case {
    const char* name;
    std::string input;
    Rows rows;  // header first; empty when an error is expected
    std::optional<CsvErrorKind> error = std::nullopt;
    std::size_t line = 0;
    std::optional<Encoding> encoding = std::nullopt;
    std::optional<char> separator = std::nullopt;
    std::size_t maxRowBytes = 1 << 20;
};

TEST(CsvReader, Table) {
    using K = CsvErrorKind;
    const Case cases[] = {
        {"semicolons, CR LF",
         "nome;numero\r\nAna;11987654321\r\nBeto;21 99876-5432\r\n",
         {{"nome", "numero"}, {"Ana", "11987654321"}, {"Beto", "21 99876-5432"}}},
        {"commas, LF, last line without a break",
         "nome,numero\nAna,1\nBeto,2",
         {{"nome", "numero"}, {"Ana", "1"}, {"Beto", "2"}}},
        {"quoted separators, doubled quotes, line breaks",
         "nome;msg\r\n\"Silva; Ana\";\"Ela disse \"\"oi\"\"\r\nlinha 2\"\r\n\"\";\"\"\"\"\r\n",
         {{"nome", "msg"}, {"Silva; Ana", "Ela disse \"oi\"\r\nlinha 2"}, {"", "\""}}},
        {"separators inside quotes do not count", "\"a;b;c\",d,e\n1,2,3\n", {{"a;b;c", "d", "e"}, {"1", "2", "3"}}},
        {"a tie goes to the semicolon", "a;b,c\n1;2,3\n", {{"a", "b,c"}, {"1", "2,3"}}},
        {"separator given", "a\tb;c\n1\t2\n", {{"a", "b;c"}, {"1", "2"}}, {}, 0, {}, '\t'},
        {"Windows-1252",
         "nome;cidade\r\nJo\xE3o;S\xE3o Paulo\r\nZ\xE9;\x80 \x93ok\x94\r\n",
         {{"nome", "cidade"}, {"João", "São Paulo"}, {"Zé", "€ “ok”"}}},
        {"UTF-8 with a byte-order mark",
         "\xEF\xBB\xBFnome;cidade\nJoão;São Paulo\n",
         {{"nome", "cidade"}, {"João", "São Paulo"}}},
        {"UTF-8 without one", "nome;cidade\nJoão;São Paulo 😀\n", {{"nome", "cidade"}, {"João", "São Paulo 😀"}}},
        {"a UTF-8 lead byte before a line break is Windows-1252", "a\nx\xC3\ny\n", {{"a"}, {"xÃ"}, {"y"}}},
        {"a lone lead byte at the end of the file is Windows-1252", "a\nx\xC3", {{"a"}, {"xÃ"}}},
        {"encoding given", "a\nJoão\n", {{"a"}, {"JoÃ£o"}}, {}, 0, Encoding::Windows1252},
        {"blank lines and empty rows are skipped",
         "\r\n\nnome;n\r\n\r\nAna;1\r\n;\r\n\"\";\"\"\r\n\nBia;2\r\n\r\n",
         {{"nome", "n"}, {"Ana", "1"}, {"Bia", "2"}}},
        {"empty fields past the last column are dropped", "a;b;;\n1;2;;\n3;4\n", {{"a", "b"}, {"1", "2"}, {"3", "4"}}},
        {"a quote inside an unquoted field is a character",
         "a;b\n5\" tela;x\"y\"\n",
         {{"a", "b"}, {"5\" tela", "x\"y\""}}},
        {"blanks after a closing quote", "a;b\n\"x\"  ;\"y\"\t\r\n", {{"a", "b"}, {"x", "y"}}},
        {"a CR not before LF stays", "a;b\nx\ry;z\r\r\n", {{"a", "b"}, {"x\ry", "z\r"}}},
        {"CR at the very end", "a\nx\r", {{"a"}, {"x"}}},
        {"empty last field", "a;b\n1;\n", {{"a", "b"}, {"1", ""}}},
        {"a NUL separator, the last line without a break",
         std::string("a\0b\n1\0"
                     "2",
                     7),
         {{"a", "b"}, {"1", "2"}},
         {},
         0,
         {},
         '\0'},

        {"empty file", "", {}, K::EmptyFile, 1},
        {"only a byte-order mark", "\xEF\xBB\xBF", {}, K::EmptyFile, 1},
        {"only blank lines", "\r\n\n;;\n", {}, K::EmptyFile, 4},
        {"UTF-16", "\xFF\xFEn\0o\0m\0e\0", {}, K::UnsupportedEncoding, 1},
        {"blank header name", "a;;b\n1;2;3\n", {}, K::EmptyColumnName, 1},
        {"blank header", "  ;\t\n1\n", {}, K::EmptyColumnName, 1},
        {"same name twice", "\n\nNome;numero; nome \n", {}, K::DuplicateColumnName, 3},
        {"unterminated quote reports where it opened", "a;b\n1;2\n3;\"abc\nmore\n\n", {}, K::UnterminatedQuote, 3},
        {"text after a closing quote", "a;b\n1;2\n\"x\"y;2\n", {}, K::TextAfterQuote, 3},
        {"CR then text after a closing quote", "a;b\n\"x\"\ry;2\n", {}, K::TextAfterQuote, 2},
        {"too few fields", "a;b;c\n1;2;3\n4;5\n", {}, K::TooFewFields, 3},
        {"too few fields, after a field of two lines", "a;b;c\n\"1\n1\";2\n", {}, K::TooFewFields, 3},
        {"too many fields", "a;b\n1;2;;3\n", {}, K::TooManyFields, 2},
        {"too many, on the line the field starts", "a;b\n\"x\ny\";2;\"3\n\"\n", {}, K::TooManyFields, 3},
        {"invalid UTF-8", "a\nok\n\xFF\n", {}, K::InvalidText, 3, Encoding::Utf8},
        {"invalid UTF-8 on the third line of a field",
         "a\n\"x\ny\nz\xC0\xAF\"\n",
         {},
         K::InvalidText,
         4,
         Encoding::Utf8},
        {"a surrogate in UTF-8", "a\n\xED\xA0\x80\n", {}, K::InvalidText, 2, Encoding::Utf8},
        {"undefined Windows-1252 byte", "a\nJo\xE3o\nx\x81\n", {}, K::InvalidText, 3},
        {"NUL", std::string("a\nx\0y\n", 6), {}, K::InvalidText, 2},
        {"UTF-8 cut at the end of the file", "a\nJoão\nx\xC3", {}, K::MixedEncoding, 3},
        {"Windows-1252, then UTF-8", "nome\nJo\xE3o\nAna\nJos\xC3\xA9\n", {}, K::MixedEncoding, 4},
        {"UTF-8, then Windows-1252", "nome\nJoão\nJos\xE9\n", {}, K::MixedEncoding, 3},
        {"UTF-8, then Windows-1252 within a field", "nome\n\"João\nJos\xE9 \"\n", {}, K::MixedEncoding, 3},
        {"both in the header", "Jo\xE3o;Jos\xC3\xA9\n", {}, K::MixedEncoding, 1},
        {"a byte-order mark, then Windows-1252", "\xEF\xBB\xBFnome\nJo\xE3o\n", {}, K::MixedEncoding, 2},
        {"mixed, the encoding given",
         "a\nJo\xE3o\nJos\xC3\xA9\n",
         {{"a"}, {"João"}, {"JosÃ©"}},
         {},
         0,
         Encoding::Windows1252},
        {"Windows-1252 punctuation after a capital",
         "a\nN\xBA \xC9\x93"
         "AT\xC9\x85\x94\n",
         {{"a"}, {"Nº É“ATÉ…”"}}},
        {"UTF-8 punctuation in Windows-1252", "a\nJo\xE3o\n\xE2\x80\x9Coi\xE2\x80\x9D\n", {}, K::MixedEncoding, 3},
        {"an emoji in Windows-1252", "a\nJo\xE3o\noi \xF0\x9F\x98\x80\n", {}, K::MixedEncoding, 3},
        {"a row over the limit", "a\n12345\n12345678901\n", {}, K::RowTooLong, 3, {}, {}, 10},
        {"an open quote over the limit", "a\n\"12345\n678901\n", {}, K::RowTooLong, 2, {}, {}, 10},
    };
    // Chunks of a few bytes put every boundary inside a quote, a CR LF, a
    // doubled quote and a UTF-8 sequence.
    for (const Case& c : cases) {
        for (const std::size_t chunk : {4, 5, 7, 64 << 10}) {
            CsvOptions options;
            options.encoding = c.encoding;
            options.separator = c.separator;
            options.chunkBytes = chunk;
            options.maxRowBytes = c.maxRowBytes;
            const std::string where = std::string(c.name) + ", chunks of " + std::to_string(chunk);
            try {
                const Rows rows = ReadAll(c.input, options);
                EXPECT_FALSE(c.error) << where << ": read without the error";
                EXPECT_EQ(rows, c.rows) << where;
            } catch (const CsvError& e) {
                ASSERT_TRUE(c.error) << where << ": " << e.what();
                EXPECT_EQ(e.kind(), *c.error) << where << ": " << e.what();
                EXPECT_EQ(e.line(), c.line) << where << ": " << e.what();
            }
        }
    }
}

TEST(CsvReader, WithoutAHeaderRowTheFirstRowIsData) {
    for (const std::size_t chunk : {4, 64 << 10}) {
        std::istringstream in("\r\n11;Ana;;\r\n;\r\n12;\"Bia\"\r\n");
        CsvOptions options;
        options.headerRow = false;
        options.chunkBytes = chunk;
        CsvReader reader(in, options);
        EXPECT_EQ(reader.Header().Names(), (std::vector<std::string>{"1", "2"}));
        CsvRow row;
        ASSERT_TRUE(reader.Next(row));
        EXPECT_EQ(row.fields, (std::vector<std::string>{"11", "Ana"}));
        EXPECT_EQ(row.line, 2u);
        EXPECT_EQ(row.number, 2u);
        ASSERT_TRUE(reader.Next(row));
        EXPECT_EQ(row.fields, (std::vector<std::string>{"12", "Bia"}));
        EXPECT_EQ(row.line, 4u);
        EXPECT_FALSE(reader.Next(row));
    }
}

TEST(CsvReader, RowsKnowTheirLineAndSpreadsheetRow) {
    std::istringstream in("nome;msg\r\n\r\nAna;\"a\r\nb\"\r\nBia;c\r\n");
    CsvReader reader(in);
    EXPECT_EQ(reader.Separator(), ';');
    EXPECT_EQ(reader.FileEncoding(), std::nullopt);  // ASCII so far
    CsvRow row;
    ASSERT_TRUE(reader.Next(row));
    EXPECT_EQ(row.line, 3u);
    EXPECT_EQ(row.number, 3u);
    ASSERT_TRUE(reader.Next(row));
    EXPECT_EQ(row.line, 5u);
    EXPECT_EQ(row.number, 4u);
    EXPECT_FALSE(reader.Next(row));
}

TEST(CsvReader, ErrorsNameTheFieldAndTheBytes) {
    struct Case {
        std::string input;
        std::size_t field;
        std::string detail;
    };
    const Case cases[] = {
        {"a;;b\n", 2, ""},
        {"Telefone;Nome;TELEFONE\n", 3, "TELEFONE"},
        {"a;b\n1;\x9D\n", 2, "0x9D"},
        {"a;b;c\n1;2\n", 2, ""},
        {"a;b\n1;2;;x\n", 4, ""},
        {"a;b\n\xE3;Jos\xC3\xA9\n", 2, "utf-8"},
        {"a;b\nJos\xC3\xA9;Jo\xE3o\n", 2, "windows-1252"},
    };
    for (const Case& c : cases) {
        try {
            ReadAll(c.input, {});
            ADD_FAILURE() << "read: " << c.input;
        } catch (const CsvError& e) {
            EXPECT_EQ(e.field(), c.field) << c.input << ": " << e.what();
            EXPECT_EQ(e.detail(), c.detail) << c.input << ": " << e.what();
        }
    }
}

TEST(CsvReader, HeaderNamesAreFoundTrimmedAndWithoutCase) {
    std::istringstream in("\xA0Nome ;ENDERE\xC7O;N\xFAmero\n");
    CsvReader reader(in);
    EXPECT_EQ(reader.FileEncoding(), Encoding::Windows1252);
    EXPECT_EQ(reader.Header().Find("nome"), 0u);
    EXPECT_EQ(reader.Header().Find(" endereço"), 1u);
    EXPECT_EQ(reader.Header().Find("NÚMERO"), 2u);
    EXPECT_EQ(reader.Header().Find("numero"), std::nullopt);  // accents matter
}

// A header of 100,000 columns: every name found at its place, the first
// repeated or blank name named, whichever comes first.
TEST(CsvReader, WideHeaders) {
    constexpr std::size_t kColumns = 100000;
    std::string header;
    std::string row;
    for (std::size_t i = 0; i < kColumns; ++i) {
        header += (i == 0 ? "" : ";") + std::string(" Col") + std::to_string(i);
        row += (i == 0 ? "" : ";") + std::to_string(i);
    }
    std::istringstream in(header + "\n" + row + "\n");
    CsvReader reader(in);
    ASSERT_EQ(reader.Header().size(), kColumns);
    for (std::size_t i = 0; i < kColumns; i += 997) {
        EXPECT_EQ(reader.Header().Find("COL" + std::to_string(i)), i);
    }
    EXPECT_EQ(reader.Header().Find("col" + std::to_string(kColumns)), std::nullopt);
    CsvRow read;
    ASSERT_TRUE(reader.Next(read));
    EXPECT_EQ(read.fields.back(), std::to_string(kColumns - 1));

    struct Case {
        std::string appended;
        CsvErrorKind kind;
        std::size_t field;
        std::string detail;
    };
    const Case cases[] = {
        {";col5", CsvErrorKind::DuplicateColumnName, kColumns + 1, "col5"},
        {"; COL99999 ;x;Col1", CsvErrorKind::DuplicateColumnName, kColumns + 1, " COL99999 "},
        {";x; ;col1", CsvErrorKind::EmptyColumnName, kColumns + 2, ""},
        {";col1; ;x", CsvErrorKind::DuplicateColumnName, kColumns + 1, "col1"},
    };
    for (const Case& c : cases) {
        std::istringstream wide(header + c.appended + "\n");
        try {
            CsvReader refused(wide);
            ADD_FAILURE() << c.appended << ": read";
        } catch (const CsvError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.appended << ": " << to_string(e.kind());
            EXPECT_EQ(e.field(), c.field) << c.appended;
            EXPECT_EQ(e.detail(), c.detail) << c.appended;
        }
    }
}

TEST(CsvWriter, WhatItWritesReadsBack) {
    const std::vector<std::string> header = {"a", "b;c", "d"};
    const std::vector<std::string> fields = {"x\"y", "linha 1\r\nlinha 2\n", " \"z\" "};
    batch::CsvStyle style = batch::kMachineCsv;
    style.separator = ';';
    const batch::CsvWriter writer(style);
    std::string text;
    writer.AppendLine(text, header);
    writer.AppendLine(text, fields);
    EXPECT_EQ(text, "a;\"b;c\";d\r\n\"x\"\"y\";\"linha 1\r\nlinha 2\n\";\" \"\"z\"\" \"\r\n");
    EXPECT_EQ(ReadAll(text, {}), (Rows{header, fields}));
}

}  // namespace
