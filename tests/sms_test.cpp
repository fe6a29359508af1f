#include "gateway/sms.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::u32string Repeat(char32_t c, std::size_t n) { return std::u32string(n, c); }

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
    const Case cases[] = {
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
    };
    for (const Case& c : cases) {
        const gateway::SmsCount count = gateway::CountSms(c.text);
        EXPECT_EQ(count.characters, c.characters) << "case: " << c.name;
        EXPECT_EQ(count.parts, c.parts) << "case: " << c.name;
        EXPECT_EQ(count.unicode, c.unicode) << "case: " << c.name;
    }
}

}  // namespace
