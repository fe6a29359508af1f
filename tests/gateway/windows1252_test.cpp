#include "gateway/windows1252.hpp"

#include <gtest/gtest.h>

#include <string>

using gateway::EncodingError;

namespace {

TEST(Windows1252, EveryByteSurvivesARoundTrip) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    EXPECT_EQ(gateway::UnicodeToWindows1252(gateway::Windows1252ToUnicode(all)), all);
    EXPECT_EQ(gateway::Utf8ToWindows1252(gateway::Windows1252ToUtf8(all)), all);
}

TEST(Windows1252, Mappings) {
    struct Case {
        unsigned char byte;
        char32_t codePoint;
    };
    const Case cases[] = {
        {0x41, U'A'},   {0x80, 0x20AC}, {0x81, 0x0081}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x9D, 0x009D},
        {0x9F, 0x0178}, {0x96, 0x2013}, {0xA0, 0x00A0}, {0xE3, 0x00E3}, {0xE7, 0x00E7}, {0xFF, 0x00FF}, {0x00, 0x0000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gateway::Windows1252ToCodePoint(c.byte), c.codePoint) << "byte: " << int(c.byte);
        EXPECT_EQ(gateway::CodePointToWindows1252(c.codePoint), c.byte) << "byte: " << int(c.byte);
    }
    EXPECT_EQ(gateway::Utf8ToWindows1252("Atenção: R$ 5,00 – 10 € “ok”"),
              "Aten\xE7\xE3o: R$ 5,00 \x96 10 \x80 \x93ok\x94");
}

TEST(Windows1252, CharacterOutsideTheCodePageIsNamedNotReplaced) {
    struct Case {
        std::string utf8;
        char32_t codePoint;
        std::size_t position;
    };
    const Case cases[] = {
        {"abc\xF0\x9F\x98\x80", 0x1F600, 3},          // emoji
        {"\xC3\xA3\xE2\x82\xAC\xCE\xA9", 0x03A9, 2},  // ã € Ω
        {"\xC2\x80", 0x0080, 0},                      // a C1 control the code page has no byte for
    };
    for (const Case& c : cases) {
        try {
            gateway::Utf8ToWindows1252(c.utf8);
            ADD_FAILURE() << "accepted: " << c.utf8;
        } catch (const EncodingError& e) {
            EXPECT_EQ(e.codePoint(), c.codePoint) << "value: " << c.utf8;
            EXPECT_EQ(e.position(), c.position) << "value: " << c.utf8;
        }
    }
}

TEST(Windows1252, MalformedUtf8IsRefused) {
    for (const std::string bad : {"\xC3", "\xC3(", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"}) {
        EXPECT_THROW(gateway::Utf8ToUnicode(bad), EncodingError) << "value: " << bad;
    }
}

TEST(Windows1252, DescribeCodePoint) {
    EXPECT_EQ(gateway::DescribeCodePoint(0x1F600), "\xE2\x80\x9C\xF0\x9F\x98\x80\xE2\x80\x9D (U+1F600)");
    EXPECT_EQ(gateway::DescribeCodePoint(0x0007), "U+0007");
}

}  // namespace
