#include "batch/number_list.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using batch::CsvError;
using batch::CsvErrorKind;

namespace {

namespace fs = std::filesystem;

using Listed = std::vector<std::pair<std::size_t, std::string>>;

class NumberListTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "torpedo-list.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    Listed Read(const std::string& bytes, std::size_t maxLineBytes = 1 << 20) {
        const fs::path file = root_ / "lista.txt";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        batch::CsvOptions options;
        options.maxRowBytes = maxLineBytes;
        options.chunkBytes = 5;  // boundaries everywhere
        Listed listed;
        batch::ReadNumberList(
            batch::BatchFile(file), [&](const batch::ListedNumber& l) { listed.emplace_back(l.line, l.text); },
            options);
        return listed;
    }

    fs::path root_;
};

// One number a line or a CSV's first column: the first line is a header only
// when its first cell is no number, the same way in both.
TEST_F(NumberListTest, AHeaderIsSkippedOnlyWhenItIsNoNumber) {
    const struct {
        const char* name;
        std::string bytes;
        Listed listed;
    } cases[] = {
        {"one a line, no header", "(11) 98765-4321\n21 99876-5432\n", {{1, "(11) 98765-4321"}, {2, "21 99876-5432"}}},
        {"one a line, a header", "celular\r\n(11) 98765-4321\r\n", {{2, "(11) 98765-4321"}}},
        {"CSV, no header", "11987654321;Ana\n31991234567;Bia\n", {{1, "11987654321"}, {2, "31991234567"}}},
        {"CSV, a header", "celular;nome\n11987654321;Ana\n", {{2, "11987654321"}}},
        {"CSV with commas, a header", "Telefone,Nome\n11987654321,Ana\n", {{2, "11987654321"}}},
        {"blank lines before the header", "\r\n \n\tcelular\r\n11987654321\r\n", {{4, "11987654321"}}},
        {"a first line that is a bad number is no header",
         "98765-4321\n11987654321\n",
         {{1, "98765-4321"}, {2, "11987654321"}}},
        {"a Windows-1252 header", "N\xFAmero;Nome\n11987654321;Jo\xE3o\n", {{2, "11987654321"}}},
        {"a UTF-8 header", "Número\n11987654321\n", {{2, "11987654321"}}},
        {"commas after the first line stay in the cell",
         "11987654321\n11 98765-4321, ramal 2\n",
         {{1, "11987654321"}, {2, "11 98765-4321, ramal 2"}}},
        {"quotes", "\"celular\";nome\n\"(11) 98765-4321\";\"Silva; Ana\"\n", {{2, "(11) 98765-4321"}}},
        {"blank lines between numbers", "11987654321\n\n  \n31991234567", {{1, "11987654321"}, {4, "31991234567"}}},
        {"an empty file", "", {}},
        {"only a header", "celular\n", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Read(c.bytes), c.listed) << c.name;
    }
}

// A line longer than the limit is refused with its line, in both forms, the
// first line too (which decides the form): no line is held whole.
TEST_F(NumberListTest, LinesAreBounded) {
    const std::string longLine(100, '1');
    const struct {
        std::string bytes;
        std::size_t line;
    } cases[] = {
        {"11987654321\n\n" + longLine + "\n", 3},
        {"celular;nome\n11987654321;Ana\n1;" + longLine + "\n", 3},
        {"\n" + longLine + "\n11987654321\n", 2},
        {"\n" + longLine, 2},
    };
    for (const auto& c : cases) {
        try {
            Read(c.bytes, 64);
            ADD_FAILURE() << c.bytes << ": read";
        } catch (const CsvError& e) {
            EXPECT_EQ(e.kind(), CsvErrorKind::RowTooLong) << c.bytes << ": " << e.what();
            EXPECT_EQ(e.line(), c.line) << c.bytes;
        }
    }
    EXPECT_EQ(Read(std::string(64, '1') + "\n", 64).size(), 1u);
}

TEST(IsHeaderCell, NamesAreHeadersNumbersGoodOrBadAreNot) {
    const std::string longName = "Celular do cliente, com o DDD e sem espaços, como a operadora pede sempre";
    for (const char* header : {"celular", "Telefone", "Número", "", "  ", "Celular 1", longName.c_str()}) {
        EXPECT_TRUE(batch::IsHeaderCell(header)) << header;
    }
    for (const char* number : {"11987654321", "98765-4321", "(20) 98765-4321", "1,19877E+10", "123"}) {
        EXPECT_FALSE(batch::IsHeaderCell(number)) << number;
    }
}

}  // namespace
