#pragma once

#include <string>
#include <string_view>

namespace gateway {

// Encodes a byte string for use as a query-string value. Letters, digits,
// '-', '.' and '_' are kept; the blank becomes "+" (SpaceAsPlus) or "%20";
// every other byte becomes "%XX" with upper-case hex digits.
std::string EncodeURLParam(std::string_view Text, bool SpaceAsPlus);

// True for the 65 bytes that EncodeURLParam passes through unchanged.
constexpr bool IsKeptByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

}  // namespace gateway
