#include "store/message_key.hpp"

#include "gateway/gsm_fold.hpp"
#include "gateway/utf8.hpp"

namespace store {
namespace {

// The accented letters that WithoutAccents keeps, as GSM 7-bit has them.
char32_t PlainLetter(char32_t c) {
    switch (c) {
        case U'à':
        case U'ä':
        case U'å':
        case U'Ä':
        case U'Å':
            return U'a';
        case U'é':
        case U'è':
        case U'É':
            return U'e';
        case U'ì':
            return U'i';
        case U'ò':
        case U'ö':
        case U'ø':
        case U'Ö':
        case U'Ø':
            return U'o';
        case U'ù':
        case U'ü':
        case U'Ü':
            return U'u';
        case U'ñ':
        case U'Ñ':
            return U'n';
        case U'Ç':
            return U'c';
        default:
            return c;
    }
}

bool IsBlank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n'; }

}  // namespace

std::string MessageKey(std::string_view utf8) {
    std::u32string text;
    for (std::size_t i = 0; i < utf8.size();) {
        text.push_back(gateway::utf8::Next(utf8, i));
    }
    const std::u32string plain = gateway::WithoutAccents(text);
    std::string key;
    key.reserve(plain.size());
    bool blank = false;
    for (char32_t c : plain) {
        if (IsBlank(c)) {
            blank = !key.empty();
            continue;
        }
        if (blank) {
            key.push_back(' ');
            blank = false;
        }
        c = PlainLetter(c);
        if (c >= U'A' && c <= U'Z') {
            c += U'a' - U'A';
        }
        gateway::utf8::Append(key, c);
    }
    return key;
}

}  // namespace store
