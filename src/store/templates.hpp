#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.hpp"

namespace store {

namespace backend {
class Templates;
}

// Why a template's name, text or --at rule cannot be kept.
enum class TemplateProblem {
    EmptyName,      // nothing but blanks
    LongName,       // more than kMaxTemplateName characters
    ControlInName,  // a line break, a tab or another control character
    NameNotUtf8,
    EmptyText,
    LongText,  // more than kMaxTemplateText bytes
    TextNotUtf8,
    LongRule,  // more than kMaxTemplateRule bytes
    RuleNotUtf8,
};
// An English phrase for messages: "the name is empty", "the text is not valid UTF-8" ...
std::string_view to_string(TemplateProblem problem);

// Characters (code points) of a name: a list shows it on one line.
inline constexpr std::size_t kMaxTemplateName = 80;
// Bytes of a text; no gateway takes a message of more than a few thousand.
inline constexpr std::size_t kMaxTemplateText = 64 * 1024;
inline constexpr std::size_t kMaxTemplateRule = 1024;

// A name as typed, without the blanks around it (spaces, tabs, line breaks
// and no-break spaces), and why it cannot be one when it cannot.
struct CheckedTemplateName {
    std::string name;
    std::optional<TemplateProblem> problem;
};
CheckedTemplateName CheckTemplateName(std::string_view typed);

// Why a text or an --at rule cannot be kept; nothing when it can. An empty
// rule is no rule.
std::optional<TemplateProblem> CheckTemplateText(std::string_view text);
std::optional<TemplateProblem> CheckTemplateRule(std::string_view rule);

// What Templates refuses to keep, with the problem; what() is English.
class TemplateError : public std::invalid_argument {
public:
    explicit TemplateError(TemplateProblem problem)
        : std::invalid_argument(std::string(to_string(problem))), problem_(problem) {}
    TemplateProblem problem() const { return problem_; }

private:
    TemplateProblem problem_;
};

// A saved message template ("Modelo de mensagem"): the batch's {column}
// text, with the --at rule that gives each row its moment when it has one.
// All text is UTF-8.
struct SavedTemplate {
    using Time = std::chrono::system_clock::time_point;
    std::string name;
    std::string text;
    std::optional<std::string> at;
    Time created;  // when the name was first saved
    Time updated;  // when its text or rule last changed
    bool operator==(const SavedTemplate&) const = default;
};

// The saved templates, one per name. Names are compared as they are
// (after CheckTemplateName's trim): "Boleto" and "boleto" are two. Uses the
// database's connection: one thread at a time, and the Database outlives
// it. Throws Error when the database fails, TemplateError for a name, text
// or rule that cannot be kept.
class Templates {
public:
    explicit Templates(Database& db);
    ~Templates();
    Templates(const Templates&) = delete;
    Templates& operator=(const Templates&) = delete;

    enum class Saved { Added, Replaced, NameTaken };
    // Adds `name`; a name already saved is left as it was (NameTaken)
    // unless `replace`, which changes its text and rule.
    Saved Add(std::string_view name, std::string_view text, std::optional<std::string_view> at, bool replace = false);
    std::optional<SavedTemplate> Get(std::string_view name);
    // Every template, by name (ASCII letters without regard to case).
    std::vector<SavedTemplate> List();

    enum class Renamed { Done, Unknown, NameTaken };
    // Renaming to the same name is Done and changes nothing.
    Renamed Rename(std::string_view from, std::string_view to);
    bool Remove(std::string_view name);  // false when there was no such template

private:
    std::unique_ptr<backend::Templates> impl_;
};

}  // namespace store
