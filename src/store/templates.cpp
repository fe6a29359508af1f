/*
 * Checks message templates and keeps them in the SQLite store's templates table. A typed name is
 * first trimmed and checked by CheckTemplateName, so that saving and looking up use the same
 * spelling. Key turns a bad name into "not found" for lookups, while Kept throws TemplateError for
 * names about to be written. Add, Rename and Remove then work inside detail::Write, and Get and
 * List inside detail::Guarded.
 */
#include "store/templates.hpp"

#include <algorithm>

#include "gateway/windows1252.hpp"
#include "store/sql.hpp"

namespace store {
namespace {

// Space, tab to carriage return, and the no-break space. Tabs and line breaks are also Control: at
// the ends of a name they are trimmed away, inside it they make it invalid.
bool Blank(char32_t c) { return c == U' ' || (c >= U'\t' && c <= U'\r') || c == U'\u00A0'; }

// The controls below space, delete and the range up to 0x9F, and Unicode's own line and paragraph
// separators, which would break a line as well.
bool Control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == U'\u2028' || c == U'\u2029'; }

// Decodes only to see whether that throws; the decoded text is dropped.
bool Utf8(std::string_view text) {
    try {
        gateway::Utf8ToUnicode(text);
        return true;
    } catch (const gateway::EncodingError&) {
        return false;
    }
}

std::int64_t NowMs() { return detail::ToMs(std::chrono::system_clock::now()); }

// The name to look for: nothing when no template can have it.
std::optional<std::string> Key(std::string_view typed) {
    CheckedTemplateName checked = CheckTemplateName(typed);
    if (checked.problem) {
        return std::nullopt;
    }
    return std::move(checked.name);
}

std::string Kept(std::string_view typed) {
    CheckedTemplateName checked = CheckTemplateName(typed);
    if (checked.problem) {
        throw TemplateError(*checked.problem);
    }
    return std::move(checked.name);
}

// Read takes the columns by position, so a change of this order must be made there too.
constexpr const char* kColumns = "SELECT name, body, at_rule, created_ms, updated_ms FROM templates";

// The statement must stand on a row, after an executeStep that returned true.
SavedTemplate Read(SQLite::Statement& s) {
    SavedTemplate t;
    t.name = s.getColumn(0).getString();
    t.text = s.getColumn(1).getString();
    if (!s.getColumn(2).isNull()) {
        t.at = s.getColumn(2).getString();
    }
    t.created = detail::FromMs(s.getColumn(3).getInt64());
    t.updated = detail::FromMs(s.getColumn(4).getInt64());
    return t;
}

// Add and Rename call this within the same detail::Write as the change that depends on the answer.
bool Exists(sqlite::Database& db, const std::string& name) {
    SQLite::Statement s(db.Sql(), "SELECT 1 FROM templates WHERE name = ?1");
    detail::BindText(s, 1, name);
    return s.executeStep();
}

}  // namespace

std::string_view to_string(TemplateProblem problem) {
    switch (problem) {
        case TemplateProblem::EmptyName:
            return "the name is empty";
        case TemplateProblem::LongName:
            return "the name is longer than 80 characters";
        case TemplateProblem::ControlInName:
            return "the name holds a line break, a tab or another control character";
        case TemplateProblem::NameNotUtf8:
            return "the name is not valid UTF-8";
        case TemplateProblem::EmptyText:
            return "the text is empty";
        case TemplateProblem::LongText:
            return "the text is longer than 64 KiB";
        case TemplateProblem::TextNotUtf8:
            return "the text is not valid UTF-8";
        case TemplateProblem::LongRule:
            return "the --at rule is longer than 1 KiB";
        case TemplateProblem::RuleNotUtf8:
            return "the --at rule is not valid UTF-8";
    }
    // Reached only by a value that is none of the enumerators above.
    return "the template cannot be kept";
}

CheckedTemplateName CheckTemplateName(std::string_view typed) {
    std::u32string name;
    try {
        name = gateway::Utf8ToUnicode(typed);
    } catch (const gateway::EncodingError&) {
        // Text that cannot be decoded cannot be trimmed either, so it goes back as typed.
        return {std::string(typed), TemplateProblem::NameNotUtf8};
    }
    const auto first = std::find_if_not(name.begin(), name.end(), Blank);
    // The reverse search's base() points just past the last character to keep: "  a " gives 2 and
    // 3, thus "a". In a name of blanks only, first is the end and last the beginning, so the
    // comparison below turns it into an empty name.
    const auto last = std::find_if_not(name.rbegin(), name.rend(), Blank).base();
    name = first < last ? std::u32string(first, last) : std::u32string();
    CheckedTemplateName checked{gateway::UnicodeToUtf8(name), std::nullopt};
    if (name.empty()) {
        checked.problem = TemplateProblem::EmptyName;
    } else if (std::any_of(name.begin(), name.end(), Control)) {
        checked.problem = TemplateProblem::ControlInName;
    } else if (name.size() > kMaxTemplateName) {
        // The length counts code points after trimming, not bytes: "é" is one, though it takes two
        // bytes in UTF-8. A long name that also holds a control character is reported for the
        // control character.
        checked.problem = TemplateProblem::LongName;
    }
    return checked;
}

std::optional<TemplateProblem> CheckTemplateText(std::string_view text) {
    if (text.empty()) {
        return TemplateProblem::EmptyText;
    }
    // Counted in bytes, unlike the name, and checked before the decoding so that an oversized text
    // is not decoded.
    if (text.size() > kMaxTemplateText) {
        return TemplateProblem::LongText;
    }
    if (!Utf8(text)) {
        return TemplateProblem::TextNotUtf8;
    }
    return std::nullopt;
}

// An empty rule passes; Add stores it as no rule.
std::optional<TemplateProblem> CheckTemplateRule(std::string_view rule) {
    if (rule.size() > kMaxTemplateRule) {
        return TemplateProblem::LongRule;
    }
    if (!Utf8(rule)) {
        return TemplateProblem::RuleNotUtf8;
    }
    return std::nullopt;
}

sqlite::Templates::Saved sqlite::Templates::Add(std::string_view name, std::string_view text,
                                                std::optional<std::string_view> at, bool replace) {
    const std::string key = Kept(name);
    // Both checks run before the database is touched. When text and rule are both bad, the text's
    // problem is the one thrown.
    for (const std::optional<TemplateProblem> problem :
         {CheckTemplateText(text), at ? CheckTemplateRule(*at) : std::nullopt}) {
        if (problem) {
            throw TemplateError(*problem);
        }
    }
    const bool rule = at.has_value() && !at->empty();
    return detail::Write(db_, [&] {
        // Decides between refusing, replacing and inserting. A replaced template keeps its
        // created_ms, as the UPDATE leaves that column alone; a new one gets the same time in both
        // columns, ?4 being used twice.
        const bool taken = Exists(db_, key);
        if (taken && !replace) {
            return Saved::NameTaken;
        }
        const std::int64_t now = NowMs();
        SQLite::Statement s(db_.Sql(),
                            taken ? "UPDATE templates SET body = ?2, at_rule = ?3, updated_ms = ?4 WHERE name = ?1"
                                  : "INSERT INTO templates (name, body, at_rule, created_ms, updated_ms) "
                                    "VALUES (?1, ?2, ?3, ?4, ?4)");
        detail::BindText(s, 1, key);
        detail::BindText(s, 2, text);
        if (rule) {
            detail::BindText(s, 3, *at);
        } else {
            // Binds NULL, so replacing a template without giving a rule also removes the rule it
            // had.
            s.bind(3);
        }
        s.bind(4, now);
        s.exec();
        return taken ? Saved::Replaced : Saved::Added;
    });
}

std::optional<SavedTemplate> sqlite::Templates::Get(std::string_view name) {
    const std::optional<std::string> key = Key(name);
    if (!key) {
        return std::nullopt;
    }
    return detail::Guarded(db_, [&]() -> std::optional<SavedTemplate> {
        SQLite::Statement s(db_.Sql(), std::string(kColumns) + " WHERE name = ?1");
        detail::BindText(s, 1, *key);
        if (!s.executeStep()) {
            return std::nullopt;
        }
        return Read(s);
    });
}

std::vector<SavedTemplate> sqlite::Templates::List() {
    return detail::Guarded(db_, [&] {
        // NOCASE folds only ASCII letters. The second key gives names that differ only in case,
        // such as "Hi" and "hi", a fixed order.
        SQLite::Statement s(db_.Sql(), std::string(kColumns) + " ORDER BY name COLLATE NOCASE, name");
        std::vector<SavedTemplate> all;
        while (s.executeStep()) {
            all.push_back(Read(s));
        }
        return all;
    });
}

sqlite::Templates::Renamed sqlite::Templates::Rename(std::string_view from, std::string_view to) {
    const std::optional<std::string> old = Key(from);
    // Runs before the old name is judged, so a bad new name throws even when the old one is
    // unknown.
    const std::string name = Kept(to);
    if (!old) {
        return Renamed::Unknown;
    }
    return detail::Write(db_, [&] {
        if (!Exists(db_, *old)) {
            return Renamed::Unknown;
        }
        // Must come before the check below, which would find the template itself and call its name
        // taken. It covers a new name that differs only by blanks at the ends.
        if (name == *old) {
            return Renamed::Done;
        }
        if (Exists(db_, name)) {
            return Renamed::NameTaken;
        }
        // Only the name changes; updated_ms keeps the time of the last save.
        SQLite::Statement s(db_.Sql(), "UPDATE templates SET name = ?2 WHERE name = ?1");
        detail::BindText(s, 1, *old);
        detail::BindText(s, 2, name);
        s.exec();
        return Renamed::Done;
    });
}

bool sqlite::Templates::Remove(std::string_view name) {
    const std::optional<std::string> key = Key(name);
    if (!key) {
        return false;
    }
    return detail::Write(db_, [&] {
        SQLite::Statement s(db_.Sql(), "DELETE FROM templates WHERE name = ?1");
        detail::BindText(s, 1, *key);
        // exec returns the number of rows deleted, so false means there was no such template.
        return s.exec() == 1;
    });
}

}  // namespace store
