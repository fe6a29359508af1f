#include "store/pg/templates.hpp"

#include "store/pg/sql.hpp"

namespace store::pg {
namespace {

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

constexpr const char* kColumns = "SELECT name, body, at_rule, created_ms, updated_ms FROM templates";

SavedTemplate Read(const pqxx::row& row) {
    SavedTemplate t;
    t.name = detail::Text(row[0]);
    t.text = detail::Text(row[1]);
    if (!row[2].is_null()) {
        t.at = detail::Text(row[2]);
    }
    t.created = detail::FromMs(row[3].as<std::int64_t>());
    t.updated = detail::FromMs(row[4].as<std::int64_t>());
    return t;
}

bool Exists(pqxx::transaction_base& t, const std::string& name) {
    return !t.exec_params("SELECT 1 FROM templates WHERE name = $1 FOR UPDATE", name).empty();
}

}  // namespace

Templates::Saved Templates::Add(std::string_view name, std::string_view text, std::optional<std::string_view> at,
                                bool replace) {
    const std::string key = Kept(name);
    for (const std::optional<TemplateProblem> problem :
         {CheckTemplateText(text), at ? CheckTemplateRule(*at) : std::nullopt}) {
        if (problem) {
            throw TemplateError(*problem);
        }
    }
    const std::optional<std::string> rule =
        at.has_value() && !at->empty() ? std::optional<std::string>(*at) : std::nullopt;
    return detail::Write(connection_, [&](pqxx::transaction_base& t) {
        const std::int64_t now = detail::NowMs();
        // One statement adds or finds the name taken, also against another desk adding it meanwhile.
        if (t.exec_params("INSERT INTO templates (name, body, at_rule, created_ms, updated_ms) "
                          "VALUES ($1, $2, $3, $4, $4) ON CONFLICT (name) DO NOTHING",
                          key, std::string(text), rule, now)
                .affected_rows() == 1) {
            return Saved::Added;
        }
        if (!replace) {
            return Saved::NameTaken;
        }
        t.exec_params("UPDATE templates SET body = $2, at_rule = $3, updated_ms = $4 WHERE name = $1", key,
                      std::string(text), rule, now);
        return Saved::Replaced;
    });
}

std::optional<SavedTemplate> Templates::Get(std::string_view name) {
    const std::optional<std::string> key = Key(name);
    if (!key) {
        return std::nullopt;
    }
    return detail::Read(connection_, [&](pqxx::transaction_base& t) -> std::optional<SavedTemplate> {
        const pqxx::result r = t.exec_params(std::string(kColumns) + " WHERE name = $1", *key);
        if (r.empty()) {
            return std::nullopt;
        }
        return Read(r[0]);
    });
}

std::vector<SavedTemplate> Templates::List() {
    // By name with ASCII letters folded, as SQLite's NOCASE, then byte by byte.
    return detail::Read(connection_, [&](pqxx::transaction_base& t) {
        std::vector<SavedTemplate> all;
        for (const pqxx::row& row :
             t.exec(std::string(kColumns) +
                    " ORDER BY translate(name, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') "
                    "COLLATE \"C\", name COLLATE \"C\"")) {
            all.push_back(Read(row));
        }
        return all;
    });
}

Templates::Renamed Templates::Rename(std::string_view from, std::string_view to) {
    const std::optional<std::string> old = Key(from);
    const std::string name = Kept(to);
    if (!old) {
        return Renamed::Unknown;
    }
    return detail::Write(connection_, [&](pqxx::transaction_base& t) {
        if (!Exists(t, *old)) {
            return Renamed::Unknown;
        }
        if (name == *old) {
            return Renamed::Done;
        }
        if (Exists(t, name)) {
            return Renamed::NameTaken;
        }
        t.exec_params("UPDATE templates SET name = $2 WHERE name = $1", *old, name);
        return Renamed::Done;
    });
}

bool Templates::Remove(std::string_view name) {
    const std::optional<std::string> key = Key(name);
    if (!key) {
        return false;
    }
    return detail::Write(connection_, [&](pqxx::transaction_base& t) {
        return t.exec_params("DELETE FROM templates WHERE name = $1", *key).affected_rows() == 1;
    });
}

}  // namespace store::pg
