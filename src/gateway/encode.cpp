#include "gateway/encode.hpp"

namespace gateway {

std::string EncodeURLParam(std::string_view Text, bool SpaceAsPlus) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(Text.size() * 3);
    for (const char ch : Text) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsKeptByte(c)) {
            out.push_back(ch);
        } else if (c == ' ' && SpaceAsPlus) {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

}  // namespace gateway
