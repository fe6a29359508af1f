#include "gateway/sms.hpp"

#include <algorithm>

namespace gateway {
namespace {

// The GSM 03.38 basic character set outside ASCII letters and digits, in
// table order (0x1B is the escape, not a character). Checked code point by
// code point against the 3GPP table: 0x09 is the capital Ç (U+00C7), the set
// has no lower-case ç; the Greek capitals are U+0394 and so on, not look-alikes.
constexpr std::u32string_view kBasicExtra = U"@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !\"#¤%&'()*+,-./:;<=>?¡ÄÖÑÜ§¿äöñüà";
// The extension table, each an escape and one more septet: the form feed
// (0x0A, a page break) and the nine printable ones.
constexpr std::u32string_view kExtension = U"\f^{}\\[~]|€";

// Fills parts greedily; a character never straddles two parts.
std::size_t Parts(std::size_t total, std::size_t single, std::size_t multi, std::u32string_view text,
                  int (*width)(char32_t)) {
    if (total == 0) {
        return 0;
    }
    if (total <= single) {
        return 1;
    }
    std::size_t parts = 1;
    std::size_t used = 0;
    for (const char32_t c : text) {
        const auto w = static_cast<std::size_t>(width(c));
        if (used + w > multi) {
            ++parts;
            used = 0;
        }
        used += w;
    }
    return parts;
}

int Utf16Units(char32_t c) { return c > 0xFFFF ? 2 : 1; }

}  // namespace

int GsmSeptets(char32_t c) {
    if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') ||
        kBasicExtra.find(c) != std::u32string_view::npos) {
        return 1;
    }
    return kExtension.find(c) != std::u32string_view::npos ? 2 : 0;
}

SmsCount CountSms(std::u32string_view text) {
    SmsCount count;
    count.characters = text.size();
    count.unicode = std::any_of(text.begin(), text.end(), [](char32_t c) { return GsmSeptets(c) == 0; });
    if (count.unicode) {
        std::size_t units = 0;
        for (const char32_t c : text) {
            units += static_cast<std::size_t>(Utf16Units(c));
        }
        count.parts = Parts(units, 70, 67, text, &Utf16Units);
    } else {
        std::size_t septets = 0;
        for (const char32_t c : text) {
            septets += static_cast<std::size_t>(GsmSeptets(c));
        }
        count.parts = Parts(septets, 160, 153, text, &GsmSeptets);
    }
    return count;
}

}  // namespace gateway
