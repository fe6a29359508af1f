#include "gateway/sms.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::u32string Repeat(char32_t c, std::size_t n) { return std::u32string(n, c); }

std::string Hex(char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    return buf;
}

// The GSM 03.38 default alphabet laid out as the 3GPP table, 16 codes a row
// from 0x00, written independently of the code under test; 0x1B (the escape
// to the extension table) stands as U+001B and is left out by the tests.
// 0x09 is the capital Ç (U+00C7): the table has no lower-case ç.
constexpr std::u32string_view kGsmBasic =
    U"@£$¥èéùìòÇ\nØø\rÅå"
    U"Δ_ΦΓΛΩΠΨΣΘΞ\x1BÆæßÉ"
    U" !\"#¤%&'()*+,-./"
    U"0123456789:;<=>?"
    U"¡ABCDEFGHIJKLMNO"
    U"PQRSTUVWXYZÄÖÑÜ§"
    U"¿abcdefghijklmno"
    U"pqrstuvwxyzäöñüà";
// The extension table, after the escape: form feed (0x0A), ^ { } \ [ ~ ] | and € (0x65).
constexpr std::u32string_view kGsmExtension = U"\f^{}\\[~]|€";

std::u32string BasicWithoutEscape() {
    std::u32string out;
    for (const char32_t c : kGsmBasic) {
        if (c != 0x1B) {
            out += c;
        }
    }
    return out;
}

TEST(CountSms, Table) {
    struct Case {
        std::string name;
        std::u32string text;
        std::size_t characters;
        std::size_t parts;
        bool unicode;
    };
    const char32_t euro = U'€';
    const char32_t emoji = 0x1F600;
    std::vector<Case> cases = {
        {"empty", U"", 0, 0, false},
        {"160 gsm", Repeat(U'a', 160), 160, 1, false},
        {"161 gsm", Repeat(U'a', 161), 161, 2, false},
        {"basic set outside ascii", U"@£$¥èéùìòÇØøÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ¤¡ÄÖÑÜ§¿äöñüà\r\n", 44, 1, false},
        {"extension counts two", Repeat(U'a', 79) + Repeat(U'{', 40) + U"a", 120, 1, false},
        {"extension past 160", Repeat(U'a', 159) + euro, 160, 2, false},
        {"153 parts", Repeat(U'a', 153 * 3), 459, 3, false},
        {"escape pair not split", Repeat(U'a', 152) + euro + Repeat(U'a', 152), 305, 3, false},
        {"escape pair fits", Repeat(U'a', 151) + euro + Repeat(U'a', 153), 305, 2, false},
        {"70 ucs2", Repeat(U'a', 69) + U"ã", 70, 1, true},
        {"71 ucs2", Repeat(U'a', 70) + U"ã", 71, 2, true},
        {"ucs2 parts of 67", Repeat(U'ç', 134), 134, 2, true},
        {"surrogate pair not split", Repeat(U'x', 66) + emoji + Repeat(U'x', 66), 133, 3, true},
        {"surrogate pair fits", Repeat(U'x', 65) + emoji + Repeat(U'x', 67), 133, 2, true},
        {"emoji alone", std::u32string(1, emoji), 1, 1, true},
        {"100 letters and a form feed", Repeat(U'a', 100) + U"\f", 101, 1, false},
        {"100 letters and a tilde", Repeat(U'a', 100) + U"~", 101, 1, false},
        // 127 characters of one septet each and 33 letters fill one part exactly.
        {"whole basic set", BasicWithoutEscape() + Repeat(U'a', 33), 160, 1, false},
        {"whole basic set past 160", BasicWithoutEscape() + Repeat(U'a', 34), 161, 2, false},
    };
    // Each extension character takes two septets: 158 letters and it fill one part, 159 do not.
    for (const char32_t c : kGsmExtension) {
        cases.push_back({"extension " + Hex(c) + " fits", Repeat(U'a', 158) + c, 159, 1, false});
        cases.push_back({"extension " + Hex(c) + " past 160", Repeat(U'a', 159) + c, 160, 2, false});
    }
    for (const Case& c : cases) {
        const gateway::SmsCount count = gateway::CountSms(c.text);
        EXPECT_EQ(count.characters, c.characters) << "case: " << c.name;
        EXPECT_EQ(count.parts, c.parts) << "case: " << c.name;
        EXPECT_EQ(count.unicode, c.unicode) << "case: " << c.name;
    }
}

// Every code point: one septet in the basic set, two in the extension table,
// none elsewhere (look-alikes such as U+2206 INCREMENT or U+2126 OHM SIGN, ç).
TEST(GsmSeptets, EveryCodePoint) {
    ASSERT_EQ(kGsmBasic.size(), 128u);
    ASSERT_EQ(kGsmExtension.size(), 10u);
    std::vector<int> expected(0x110000, 0);
    for (const char32_t c : kGsmBasic) {
        expected[c] = c == 0x1B ? 0 : 1;
    }
    for (const char32_t c : kGsmExtension) {
        expected[c] = 2;
    }
    std::string wrong;
    for (char32_t c = 0; c < expected.size(); ++c) {
        const int got = gateway::GsmSeptets(c);
        if (got != expected[c]) {
            wrong += " " + Hex(c) + " gives " + std::to_string(got) + " (not " + std::to_string(expected[c]) + ")";
        }
    }
    EXPECT_EQ(wrong, "");
}

}  // namespace
