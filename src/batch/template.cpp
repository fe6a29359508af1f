#include "batch/template.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "gateway/utf8.hpp"

namespace batch {
namespace {

constexpr std::size_t kLiteral = static_cast<std::size_t>(-1);

std::string Sentence(TemplateErrorKind kind, std::size_t position, const std::string& name) {
    std::string out = "template, character " + std::to_string(position + 1) + ": ";
    out += to_string(kind);
    if (!name.empty()) {
        out += " (" + name + ")";
    }
    return out;
}

bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string_view to_string(TemplateErrorKind kind) {
    switch (kind) {
        case TemplateErrorKind::UnclosedPlaceholder:
            return "unclosed-placeholder";
        case TemplateErrorKind::EmptyPlaceholder:
            return "empty-placeholder";
        case TemplateErrorKind::UnmatchedClosingBrace:
            return "unmatched-closing-brace";
        case TemplateErrorKind::UnknownColumn:
            return "unknown-column";
        case TemplateErrorKind::InvalidText:
            return "invalid-text";
    }
    return "?";
}

TemplateError::TemplateError(TemplateErrorKind kind, std::size_t position, std::string name)
    : std::runtime_error(Sentence(kind, position, name)), kind_(kind), position_(position), name_(std::move(name)) {}

Template::Template(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const int length =
            gateway::utf8::Sequence(reinterpret_cast<const unsigned char*>(text.data()) + i, text.size() - i);
        if (length <= 0) {
            throw TemplateError(TemplateErrorKind::InvalidText, i, "");
        }
        i += static_cast<std::size_t>(length);
    }
    std::unordered_map<std::string, std::size_t> keys;  // into placeholders_: `{Nome}` and `{nome}` are one
    std::string literal;
    std::size_t position = 0;  // characters before text[i]
    const auto flush = [&] {
        if (!literal.empty()) {
            pieces_.push_back({std::move(literal), kLiteral, 0});
            literal.clear();
        }
    };
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
            literal.push_back(c);
            i += 2;
            position += 2;
            continue;
        }
        if (c == '}') {
            throw TemplateError(TemplateErrorKind::UnmatchedClosingBrace, position, "");
        }
        if (c != '{') {
            literal.push_back(c);
            position += Continuation(c) ? 0 : 1;
            ++i;
            continue;
        }
        const std::size_t close = text.find_first_of("{}\r\n", i + 1);
        if (close == std::string_view::npos || text[close] != '}') {
            throw TemplateError(TemplateErrorKind::UnclosedPlaceholder, position, "");
        }
        const std::string_view inside = text.substr(i + 1, close - i - 1);
        const std::string name(TrimBlanks(inside));
        if (name.empty()) {
            throw TemplateError(TemplateErrorKind::EmptyPlaceholder, position, "");
        }
        flush();
        const auto [known, added] = keys.try_emplace(ColumnKey(name), placeholders_.size());
        if (added) {
            placeholders_.push_back(name);
        }
        pieces_.push_back({"", known->second, position});
        position += 2 + static_cast<std::size_t>(
                            std::count_if(inside.begin(), inside.end(), [](char b) { return !Continuation(b); }));
        i = close + 1;
    }
    flush();
}

BoundTemplate Template::Bind(const Columns& columns) const {
    std::vector<std::size_t> found;
    for (const std::string& name : placeholders_) {
        const auto column = columns.Find(name);
        if (!column) {
            const auto first = std::find_if(pieces_.begin(), pieces_.end(), [&](const Piece& piece) {
                return piece.placeholder != kLiteral && &placeholders_[piece.placeholder] == &name;
            });
            throw TemplateError(TemplateErrorKind::UnknownColumn, first->position, name);
        }
        found.push_back(*column);
    }
    BoundTemplate bound;
    for (const Piece& piece : pieces_) {
        bound.pieces_.push_back({piece.text, piece.placeholder == kLiteral ? kLiteral : found[piece.placeholder]});
    }
    return bound;
}

void BoundTemplate::Fill(std::span<const std::string> fields, std::string& out) const {
    out.clear();
    for (const Piece& piece : pieces_) {
        out += piece.column == kLiteral ? piece.text : fields[piece.column];
    }
}

}  // namespace batch
