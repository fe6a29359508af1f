#include "gateway/gsm_fold.hpp"

#include <algorithm>
#include <iterator>

#include "gateway/sms.hpp"

namespace gateway {
namespace {

struct LookAlike {
    char32_t from;
    std::u32string_view to;
};

// Windows-1252's characters outside GSM 7-bit, and the few common Unicode
// dashes, quotes and primes beside them, in code point order. Quotation marks
// of every shape become the ASCII quote of the same weight: « and » are
// quotes in Portuguese, and "<<" would double the length and read as an arrow.
// The soft hyphen is invisible in running text, so it goes. Left out on
// purpose, with no look-alike: the controls, ¶ and ‡.
constexpr LookAlike kLookAlikes[] = {
    {U'\t', U" "},
    {U'`', U"'"},
    {U'¢', U"c"},
    {U'¦', U"|"},
    {U'¨', U"\""},
    {U'©', U"(C)"},
    {U'ª', U"a"},
    {U'«', U"\""},
    {U'¬', U"-"},
    {U'\u00AD', U""},  // soft hyphen
    {U'®', U"(R)"},
    {U'¯', U"-"},
    {U'°', U"o"},
    {U'±', U"+/-"},
    {U'²', U"2"},
    {U'³', U"3"},
    {U'´', U"'"},
    {U'µ', U"u"},
    {U'·', U"."},
    {U'¸', U","},
    {U'¹', U"1"},
    {U'º', U"o"},
    {U'»', U"\""},
    {U'¼', U"1/4"},
    {U'½', U"1/2"},
    {U'¾', U"3/4"},
    {U'À', U"A"},
    {U'Á', U"A"},
    {U'Â', U"A"},
    {U'Ã', U"A"},
    {U'È', U"E"},
    {U'Ê', U"E"},
    {U'Ë', U"E"},
    {U'Ì', U"I"},
    {U'Í', U"I"},
    {U'Î', U"I"},
    {U'Ï', U"I"},
    {U'Ð', U"D"},
    {U'Ò', U"O"},
    {U'Ó', U"O"},
    {U'Ô', U"O"},
    {U'Õ', U"O"},
    {U'×', U"x"},
    {U'Ù', U"U"},
    {U'Ú', U"U"},
    {U'Û', U"U"},
    {U'Ý', U"Y"},
    {U'Þ', U"TH"},
    {U'á', U"a"},
    {U'â', U"a"},
    {U'ã', U"a"},
    {U'ç', U"c"},
    {U'ê', U"e"},
    {U'ë', U"e"},
    {U'í', U"i"},
    {U'î', U"i"},
    {U'ï', U"i"},
    {U'ð', U"d"},
    {U'ó', U"o"},
    {U'ô', U"o"},
    {U'õ', U"o"},
    {U'÷', U"/"},
    {U'ú', U"u"},
    {U'û', U"u"},
    {U'ý', U"y"},
    {U'þ', U"th"},
    {U'ÿ', U"y"},
    {U'Œ', U"OE"},
    {U'œ', U"oe"},
    {U'Š', U"S"},
    {U'š', U"s"},
    {U'Ÿ', U"Y"},
    {U'Ž', U"Z"},
    {U'ž', U"z"},
    {U'ƒ', U"f"},
    {U'ʼ', U"'"},
    {U'ˆ', U"^"},
    {U'˜', U"~"},
    {U'‐', U"-"},
    {U'‑', U"-"},
    {U'‒', U"-"},
    {U'–', U"-"},
    {U'—', U"-"},
    {U'―', U"-"},
    {U'‘', U"'"},
    {U'’', U"'"},
    {U'‚', U"'"},
    {U'‛', U"'"},
    {U'“', U"\""},
    {U'”', U"\""},
    {U'„', U"\""},
    {U'‟', U"\""},
    {U'†', U"+"},
    {U'•', U"-"},  // the list mark people type themselves; * reads as
                   // emphasis
    {U'…', U"..."},
    {U'‰', U"%o"},
    {U'′', U"'"},
    {U'″', U"\""},
    {U'‹', U"'"},
    {U'›', U"'"},
    {U'™', U"TM"},
    {U'−', U"-"},
};

constexpr bool StrictlyIncreasing() {
    return std::adjacent_find(std::begin(kLookAlikes), std::end(kLookAlikes),
                              [](const LookAlike& a, const LookAlike& b) { return a.from >= b.from; }) ==
           std::end(kLookAlikes);
}
static_assert(StrictlyIncreasing(), "kLookAlikes must be in code point order, each character once");

// The no-break space and the typographic spaces of U+2000 to U+200A.
bool IsWideBlank(char32_t c) { return c == 0xA0 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F; }

bool IsCombiningMark(char32_t c) { return c >= 0x0300 && c <= 0x036F; }

// The GSM 7-bit character that a letter and a combining accent make together, or 0.
char32_t ComposeInGsm(char32_t base, char32_t mark) {
    struct Pair {
        char32_t base;
        char32_t mark;
        char32_t composed;
    };
    static constexpr Pair kPairs[] = {
        {U'a', 0x0300, U'à'}, {U'e', 0x0300, U'è'}, {U'i', 0x0300, U'ì'}, {U'o', 0x0300, U'ò'}, {U'u', 0x0300, U'ù'},
        {U'e', 0x0301, U'é'}, {U'E', 0x0301, U'É'}, {U'n', 0x0303, U'ñ'}, {U'N', 0x0303, U'Ñ'}, {U'a', 0x0308, U'ä'},
        {U'o', 0x0308, U'ö'}, {U'u', 0x0308, U'ü'}, {U'A', 0x0308, U'Ä'}, {U'O', 0x0308, U'Ö'}, {U'U', 0x0308, U'Ü'},
        {U'a', 0x030A, U'å'}, {U'A', 0x030A, U'Å'}, {U'C', 0x0327, U'Ç'},
    };
    for (const Pair& p : kPairs) {
        if (p.base == base && p.mark == mark) {
            return p.composed;
        }
    }
    return 0;
}

}  // namespace

std::u32string WithoutAccents(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (const char32_t c : text) {
        if (GsmSeptets(c) > 0) {
            out.push_back(c);
        } else if (IsCombiningMark(c)) {
            // An accent on a character that stays outside GSM 7-bit stays with it.
            if (out.empty() || GsmSeptets(out.back()) == 0) {
                out.push_back(c);
            } else if (const char32_t composed = ComposeInGsm(out.back(), c); composed != 0) {
                out.back() = composed;
            }
        } else if (IsWideBlank(c)) {
            out.push_back(U' ');
        } else {
            const auto* entry = std::lower_bound(std::begin(kLookAlikes), std::end(kLookAlikes), c,
                                                 [](const LookAlike& a, char32_t v) { return a.from < v; });
            if (entry != std::end(kLookAlikes) && entry->from == c) {
                out.append(entry->to);
            } else {
                out.push_back(c);
            }
        }
    }
    return out;
}

}  // namespace gateway
