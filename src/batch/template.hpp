#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "batch/columns.hpp"

// A message with `{column}` placeholders, filled from each row:
// "Olá {nome}, sua consulta é dia {data}." A placeholder names a column as
// Columns::Find does (blanks around it and case do not matter: `{ Nome }`
// fills from "nome"); `{{` and `}}` stand for a literal brace.
namespace batch {

enum class TemplateErrorKind {
    UnclosedPlaceholder,    // a `{` with no `}` on its line (or another `{` first)
    EmptyPlaceholder,       // `{}` or `{  }`
    UnmatchedClosingBrace,  // a single `}` that closes nothing
    UnknownColumn,          // a placeholder that names no column of the file
    InvalidText,            // the template is not valid UTF-8
};

// Stable English names: "unclosed-placeholder" ...
std::string_view to_string(TemplateErrorKind kind);

class TemplateError : public std::runtime_error {
public:
    TemplateError(TemplateErrorKind kind, std::size_t position, std::string name);

    TemplateErrorKind kind() const { return kind_; }
    // Where the brace or the placeholder starts, in characters from 0 (for
    // InvalidText, in bytes).
    std::size_t position() const { return position_; }
    // UnknownColumn: the placeholder's name, trimmed.
    const std::string& name() const { return name_; }

private:
    TemplateErrorKind kind_;
    std::size_t position_;
    std::string name_;
};

class BoundTemplate;

class Template {
public:
    // Throws TemplateError for a brace out of place or text that is not UTF-8.
    explicit Template(std::string_view utf8);

    // Each placeholder's name once (as first written, trimmed), in the order
    // they first appear.
    const std::vector<std::string>& Placeholders() const { return placeholders_; }

    // Ties the placeholders to the columns of a file. Throws TemplateError
    // (UnknownColumn) for the first placeholder no column answers to.
    BoundTemplate Bind(const Columns& columns) const;

private:
    struct Piece {
        std::string text;         // a literal, when placeholder is npos
        std::size_t placeholder;  // index into placeholders_
        std::size_t position;     // in characters, for errors
    };
    std::vector<Piece> pieces_;
    std::vector<std::string> placeholders_;
};

class BoundTemplate {
public:
    // The message for one row (its fields in the columns' order) into `out`.
    void Fill(std::span<const std::string> fields, std::string& out) const;

private:
    friend class Template;
    struct Piece {
        std::string text;
        std::size_t column;  // npos for a literal
    };
    std::vector<Piece> pieces_;
};

}  // namespace batch
