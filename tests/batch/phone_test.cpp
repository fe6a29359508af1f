#include "batch/phone.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

using batch::CheckNumber;
using batch::NumberProblem;

namespace {

struct Case {
    const char* text;
    std::string number;  // empty when refused
    std::optional<NumberProblem> problem = std::nullopt;
};

void Check(const Case& c, bool allowLandlines) {
    const auto checked = CheckNumber(c.text, allowLandlines);
    EXPECT_EQ(checked.number, c.number) << '"' << c.text << '"';
    EXPECT_EQ(checked.problem, c.problem)
        << '"' << c.text << '"' << " gave " << (checked.problem ? to_string(*checked.problem) : "no problem");
}

TEST(CheckNumber, BrazilianMobiles) {
    using P = NumberProblem;
    const Case cases[] = {
        {"(11) 98765-4321", "11987654321"},
        {"+55 11 98765-4321", "11987654321"},
        {"011 98765-4321", "11987654321"},
        {"5511987654321", "11987654321"},
        {"11 98765 4321", "11987654321"},
        {"11987654321", "11987654321"},
        {" 11.98765.4321\t", "11987654321"},
        {"+55 (11) 98765-4321", "11987654321"},
        {"0 15 11 98765-4321", "11987654321"},  // carrier prefixes
        {"015 11 98765-4321", "11987654321"},
        {"0 21 (11) 98765-4321", "11987654321"},
        {"0xx11 98765-4321", "11987654321"},
        {"(55) 99876-5432", "55998765432"},  // area code 55, not the country
        {"+55 55 99876-5432", "55998765432"},
        {"(21) 99876-5432", "21998765432"},

        {"", "", P::Empty},
        {" \t", "", P::Empty},
        {"abc", "", P::NotANumber},
        {"+1 650 253 0000", "", P::OtherCountry},
        {"+351 912 345 678", "", P::OtherCountry},
        {"98765-4321", "", P::MissingAreaCode},
        {"3456-7890", "", P::MissingAreaCode},
        {"(11) 8765-4321", "", P::MissingNinthDigit},
        {"1187654321", "", P::MissingNinthDigit},
        {"(11) 3456-7890", "", P::Landline},
        {"+55 11 5876 5432", "", P::Landline},
        {"0800 123 4567", "", P::NotMobile},
        {"(20) 98765-4321", "", P::InvalidAreaCode},  // no area code 20
        {"(20) 8765-4321", "", P::InvalidAreaCode},
        {"90 98765-4321", "", P::InvalidAreaCode},  // not the collect-call prefix 90
        {"(90) 98765-4321", "", P::InvalidAreaCode},
        {"9098765432", "", P::InvalidAreaCode},
        {"10 98765 4321", "", P::InvalidAreaCode},
        {"+55 20 98765-4321", "", P::InvalidAreaCode},
        {"1,19877E+10", "", P::ScientificNotation},  // Excel, Brazilian locale
        {"1.19877E+10", "", P::ScientificNotation},
        {"1,19877e+10", "", P::ScientificNotation},
        {"1E+10", "", P::ScientificNotation},
        {"1,19877E10", "", P::ScientificNotation},
        {"11 1234-5678", "", P::Invalid},
        {"11 98765-43210", "", P::Invalid},
        {"00 11 98765 4321", "", P::Invalid},
        {"11 98765-4321 ramal 22", "", P::Invalid},
        {"123", "", P::Invalid},
    };
    for (const Case& c : cases) {
        Check(c, false);
    }
}

TEST(CheckNumber, LandlinesWhenAllowed) {
    using P = NumberProblem;
    const Case cases[] = {
        {"(11) 3456-7890", "1134567890"},    {"+55 11 5876 5432", "1158765432"},
        {"(11) 98765-4321", "11987654321"},  {"(11) 8765-4321", "", P::MissingNinthDigit},
        {"0800 123 4567", "", P::NotMobile},
    };
    for (const Case& c : cases) {
        Check(c, true);
    }
    EXPECT_TRUE(CheckNumber("(11) 3456-7890", true).landline);
    EXPECT_FALSE(CheckNumber("(11) 98765-4321", true).landline);
}

// A cell longer than any typed number is refused before libphonenumber
// sees it (its parse grows with the square of the length), whatever it holds.
TEST(CheckNumber, CellsLongerThanANumberAreRefusedUnparsed) {
    using P = NumberProblem;
    const std::string blanks(batch::kMaxNumberBytes - 14, ' ');  // "(11)" and "98765-4321" around them
    const struct {
        std::string text;
        std::string number;
        std::optional<NumberProblem> problem;
    } cases[] = {
        {"(11)" + blanks + "98765-4321", "11987654321", std::nullopt},
        {"(11)" + blanks + " 98765-4321", "", P::TooLong},
        {"  (11) 98765-4321" + std::string(1000, ' '), "11987654321", std::nullopt},  // blanks around do not count
        {std::string(100000, '9'), "", P::TooLong},
        {"+55 " + std::string(1000000, '1'), "", P::TooLong},
        {std::string(batch::kMaxNumberBytes + 1, 'x'), "", P::TooLong},
    };
    for (const auto& c : cases) {
        Check({c.text.c_str(), c.number, c.problem}, true);
    }
}

TEST(CheckNumber, OnlyScientificNotationHasAHint) {
    EXPECT_NE(batch::Hint(NumberProblem::ScientificNotation).find("format the column as text"), std::string_view::npos);
    EXPECT_EQ(batch::Hint(NumberProblem::Invalid), "");
    EXPECT_EQ(batch::Hint(NumberProblem::MissingAreaCode), "");
}

// Plainly written numbers take a short cut past the full parse; a '/' after
// the first digit, which libphonenumber ignores, forces the full parse: both
// must agree, whatever prefix comes before the ten or eleven digits.
TEST(CheckNumber, TheShortCutAgreesWithTheFullParse) {
    std::mt19937 random(20261222);
    const auto digit = [&](int from) {
        return static_cast<char>('0' + from + static_cast<int>(random() % (10 - from)));
    };
    const std::string formatting = " ()-.";
    const std::string prefixes[] = {"", "", "+55", "55", "0", "0c", "00", "+", "90", "0c0"};
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (const char c : prefixes[random() % std::size(prefixes)]) {
            text += c == 'c' ? std::string{digit(0), digit(0)} : std::string{c};
        }
        const int length = 9 + static_cast<int>(random() % 4);
        for (int i = 0; i < length; ++i) {
            if (random() % 4 == 0) {
                text += formatting[random() % formatting.size()];
            }
            text += digit(i == 0 && random() % 8 != 0 ? 1 : 0);
        }
        std::string slow = text;
        const auto first = slow.find_first_of("0123456789");
        if (first == std::string::npos) {
            continue;
        }
        slow.insert(first + 1, "/");
        for (const bool landlines : {false, true}) {
            const auto quick = CheckNumber(text, landlines);
            const auto full = CheckNumber(slow, landlines);
            ASSERT_EQ(quick.number, full.number) << text << " against " << slow;
            ASSERT_EQ(quick.problem, full.problem) << text << " against " << slow;
        }
    }
}

}  // namespace
