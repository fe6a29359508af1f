#include "batch/columns.hpp"

#include <utility>

#include "gateway/utf8.hpp"

namespace batch {
namespace {

// The lower-case partner of the capitals in Windows-1252's repertoire; other
// characters stay as they are.
char32_t Fold(char32_t c) {
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
        return c + 0x20;
    }
    switch (c) {
        case 0x0152:  // Œ
        case 0x0160:  // Š
        case 0x017D:  // Ž
            return c + 1;
        case 0x0178:  // Ÿ
            return 0xFF;
        default:
            return c;
    }
}

}  // namespace

std::string_view TrimBlanks(std::string_view s) {
    constexpr std::string_view kNoBreakSpace = "\xC2\xA0";
    for (;;) {
        if (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
            s.remove_prefix(1);
        } else if (s.starts_with(kNoBreakSpace)) {
            s.remove_prefix(kNoBreakSpace.size());
        } else {
            break;
        }
    }
    for (;;) {
        if (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
            s.remove_suffix(1);
        } else if (s.ends_with(kNoBreakSpace)) {
            s.remove_suffix(kNoBreakSpace.size());
        } else {
            break;
        }
    }
    return s;
}

std::string ColumnKey(std::string_view utf8) {
    const std::string_view trimmed = TrimBlanks(utf8);
    std::string key;
    key.reserve(trimmed.size());
    for (std::size_t i = 0; i < trimmed.size();) {
        gateway::utf8::Append(key, Fold(gateway::utf8::Next(trimmed, i)));
    }
    return key;
}

Columns::Columns(std::vector<std::string> names) : names_(std::move(names)) {
    index_.reserve(names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (!index_.try_emplace(ColumnKey(names_[i]), i).second && !repeated_) {
            repeated_ = i;
        }
    }
}

std::optional<std::size_t> Columns::Find(std::string_view name) const {
    const auto found = index_.find(ColumnKey(name));
    if (found == index_.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace batch
