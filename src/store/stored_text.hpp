#pragma once
// How the store keeps the gateway's text: the typed inputs and the order
// numbers as UTF-8, read back as the Windows-1252 bytes the gateway speaks.
// One rule for both backends.
#include <algorithm>
#include <string>
#include <string_view>

#include "gateway/record.hpp"
#include "gateway/windows1252.hpp"
#include "store/history.hpp"

namespace store::detail {

inline bool Ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The gateway's Windows-1252 bytes as the store keeps them.
inline std::string Utf8(std::string_view windows1252) {
    return Ascii(windows1252) ? std::string(windows1252) : gateway::Windows1252ToUtf8(windows1252);
}

// What the store kept, as the gateway's bytes again; a text another tool
// wrote that Windows-1252 cannot hold stays as it stands.
inline std::string Windows1252Of(std::string text) {
    if (Ascii(text)) {
        return text;
    }
    try {
        return gateway::Utf8ToWindows1252(text);
    } catch (const gateway::EncodingError&) {
        return text;
    }
}

inline Outcome OutcomeOf(const gateway::ActionRecord& r) {
    return r.failure ? Outcome::Failed : r.Answered() ? Outcome::Answered : Outcome::Pending;
}

}  // namespace store::detail
