#include "gateway/windows1252.hpp"

#include <array>
#include <cstdio>

#include "gateway/utf8.hpp"

namespace gateway {
namespace {

// 0x80..0x9F; the rest of the code page equals Latin-1.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

std::string CodePointName(char32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    return buf;
}

}  // namespace

char32_t Windows1252ToCodePoint(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F) {
        return kHighControls[byte - 0x80];
    }
    return byte;
}

std::optional<unsigned char> CodePointToWindows1252(char32_t codePoint) {
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) {
        return static_cast<unsigned char>(codePoint);
    }
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == codePoint) {
            return static_cast<unsigned char>(0x80 + i);
        }
    }
    return std::nullopt;
}

std::u32string Windows1252ToUnicode(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    for (const char b : bytes) {
        out.push_back(Windows1252ToCodePoint(static_cast<unsigned char>(b)));
    }
    return out;
}

std::string UnicodeToWindows1252(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = CodePointToWindows1252(text[i]);
        if (!byte) {
            throw EncodingError("O caractere " + DescribeCodePoint(text[i]) + " na posição " + std::to_string(i + 1) +
                                    " não existe no Windows-1252",
                                text[i], i);
        }
        out.push_back(static_cast<char>(*byte));
    }
    return out;
}

std::string Windows1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char b : bytes) {
        utf8::Append(out, Windows1252ToCodePoint(static_cast<unsigned char>(b)));
    }
    return out;
}

std::string Utf8ToWindows1252(std::string_view utf8) { return UnicodeToWindows1252(Utf8ToUnicode(utf8)); }

std::u32string Utf8ToUnicode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        if (utf8::Sequence(bytes + i, text.size() - i) <= 0) {
            throw EncodingError("Texto UTF-8 inválido no byte " + std::to_string(i + 1), 0xFFFD, out.size());
        }
        out.push_back(utf8::Next(text, i));
    }
    return out;
}

std::string UnicodeToUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t cp : text) {
        utf8::Append(out, cp);
    }
    return out;
}

std::string DescribeCodePoint(char32_t codePoint) {
    // Control characters and lone surrogates are named only by their number.
    const bool printable = codePoint >= 0x20 && codePoint != 0x7F && !(codePoint >= 0x80 && codePoint < 0xA0) &&
                           !(codePoint >= 0xD800 && codePoint <= 0xDFFF) && codePoint <= 0x10FFFF;
    if (!printable) {
        return CodePointName(codePoint);
    }
    std::string out = "\xE2\x80\x9C";  // left double quotation mark
    utf8::Append(out, codePoint);
    out += "\xE2\x80\x9D";  // right double quotation mark
    return out + " (" + CodePointName(codePoint) + ")";
}

}  // namespace gateway
