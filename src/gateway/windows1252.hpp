#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// The gateway speaks Windows-1252: one byte per character. The codec is
// lossless: the five bytes the code page leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) map to the C1 controls of the same value, so every byte string
// survives bytes -> text -> bytes.
namespace gateway {

// A character that Windows-1252 cannot carry, or text that is not valid UTF-8.
class EncodingError : public std::runtime_error {
public:
    EncodingError(const std::string& message, char32_t codePoint, std::size_t position)
        : std::runtime_error(message), codePoint_(codePoint), position_(position) {}

    // The offending character; 0xFFFD when the input was not valid UTF-8.
    char32_t codePoint() const { return codePoint_; }
    // Index of the offending character, counted in characters from 0.
    std::size_t position() const { return position_; }

private:
    char32_t codePoint_;
    std::size_t position_;
};

char32_t Windows1252ToCodePoint(unsigned char byte);
std::optional<unsigned char> CodePointToWindows1252(char32_t codePoint);

std::u32string Windows1252ToUnicode(std::string_view bytes);
// Throws EncodingError naming the first character outside the code page.
std::string UnicodeToWindows1252(std::u32string_view text);

std::string Windows1252ToUtf8(std::string_view bytes);
// Throws EncodingError for invalid UTF-8 or a character outside the code page.
std::string Utf8ToWindows1252(std::string_view utf8);

// Decodes UTF-8; throws EncodingError (code point 0xFFFD) on malformed input.
std::u32string Utf8ToUnicode(std::string_view utf8);
std::string UnicodeToUtf8(std::u32string_view text);

// "“ã” (U+00E3)", for messages that name a character.
std::string DescribeCodePoint(char32_t codePoint);

}  // namespace gateway
