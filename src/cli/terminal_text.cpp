#include "cli/terminal_text.hpp"

#include <cstdio>

#include "gateway/utf8.hpp"

namespace cli {
namespace {

void AppendEscape(std::string& out, const char* format, unsigned value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, format, value);
    out += buf;
}

// The length of the UTF-8 sequence at the start of `s`, or 0 when it is not one.
std::size_t SequenceLength(std::string_view s) {
    const int length = gateway::utf8::Sequence(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return length > 0 ? static_cast<std::size_t>(length) : 0;
}

}  // namespace

std::string EscapeControls(std::string_view text, bool keepLayout) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = SequenceLength(text.substr(i));
        if (length == 0) {
            AppendEscape(out, "\\x%02X", byte);
            ++i;
        } else if (length == 1 && (byte < 0x20 || byte == 0x7F)) {
            const bool layout = byte == '\n' || byte == '\t' || (byte == '\r' && text.substr(i + 1, 1) == "\n");
            if (keepLayout && layout) {
                out += text[i];
            } else {
                AppendEscape(out, "\\x%02X", byte);
            }
            ++i;
        } else if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            AppendEscape(out, "\\u%04X", static_cast<unsigned char>(text[i + 1]));  // U+0080 to U+009F
            i += 2;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

}  // namespace cli
