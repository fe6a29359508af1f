#include "gateway/encode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    std::string value;
    bool spaceAsPlus;
    std::string expected;
};

TEST(EncodeURLParam, Table) {
    const Case cases[] = {
        {"", true, ""},
        {"   ", true, "+++"},
        {"   ", false, "%20%20%20"},
        {"a\r\nb", true, "a%0D%0Ab"},
        {"\xE1", true, "%E1"},
        {"\xFF", true, "%FF"},
        {std::string(1, '\0'), true, "%00"},
        {"\n", true, "%0A"},
        {"ABCXYZabcxyz0189-._", true, "ABCXYZabcxyz0189-._"},
        {"~*+%&=/", true, "%7E%2A%2B%25%26%3D%2F"},
        {"Ol\xE1 mundo!", true, "Ol%E1+mundo%21"},
        {"#?[]@\\", true, "%23%3F%5B%5D%40%5C"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gateway::EncodeURLParam(c.value, c.spaceAsPlus), c.expected)
            << "value: \"" << c.value << "\" spaceAsPlus: " << c.spaceAsPlus;
    }
}

// Every byte value falls in exactly one rule: kept, blank, or escaped.
TEST(EncodeURLParam, EveryByte) {
    int kept = 0;
    for (int b = 0; b < 256; ++b) {
        const std::string in(1, static_cast<char>(b));
        const std::string out = gateway::EncodeURLParam(in, true);
        const bool isKept = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                            b == '.' || b == '_';
        if (isKept) {
            ++kept;
            EXPECT_EQ(out, in) << "byte: " << b;
        } else if (b == ' ') {
            EXPECT_EQ(out, "+");
        } else {
            char expected[4];
            std::snprintf(expected, sizeof expected, "%%%02X", b);
            EXPECT_EQ(out, expected) << "byte: " << b;
        }
    }
    EXPECT_EQ(kept, 65);
}

}  // namespace
