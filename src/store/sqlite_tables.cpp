// The file's smaller tables: what store copy brought (store/copy.hpp) and
// the team's settings (store/team_settings.hpp).
#include <chrono>

#include "store/sql.hpp"

namespace store::sqlite {

// Gives the id a row copied from `origin` got in this store, or nothing when NoteCopied has not
// recorded it. All three values form the key, since source ids are told apart only within one
// table of one origin: id 7 may stand there once for each table.
std::optional<std::int64_t> Database::CopiedId(const std::string& origin, const std::string& table,
                                               std::int64_t sourceId) {
    return detail::Guarded(*this, [&]() -> std::optional<std::int64_t> {
        SQLite::Statement& q =
            Prepared("SELECT target_id FROM copied WHERE origin = ?1 AND source_table = ?2 AND source_id = ?3");
        detail::Reuse reuse(q);
        detail::BindText(q, 1, origin);
        detail::BindText(q, 2, table);
        q.bind(3, sourceId);
        return q.executeStep() ? std::optional(q.getColumn(0).getInt64()) : std::nullopt;
    });
}

// Records a pair for CopiedId to find. Where the insert meets a uniqueness conflict the row
// already kept wins, without an error: after 7 -> 40, a conflicting 7 -> 41 leaves 40. The caller
// is not told which of the two happened.
void Database::NoteCopied(const std::string& origin, const std::string& table, std::int64_t sourceId,
                          std::int64_t targetId) {
    detail::Write(*this, [&] {
        SQLite::Statement& s = Prepared(
            "INSERT INTO copied (origin, source_table, source_id, target_id) VALUES (?1, ?2, ?3, ?4) "
            "ON CONFLICT DO NOTHING");
        detail::Reuse reuse(s);
        detail::BindText(s, 1, origin);
        detail::BindText(s, 2, table);
        s.bind(3, sourceId);
        s.bind(4, targetId);
        s.exec();
    });
}

std::optional<std::string> Database::Setting(const std::string& name) {
    return detail::Guarded(*this, [&]() -> std::optional<std::string> {
        SQLite::Statement& q = Prepared("SELECT value FROM team_settings WHERE name = ?1");
        detail::Reuse reuse(q);
        detail::BindText(q, 1, name);
        // No row gives nullopt, while a row with an empty value gives an empty string, so "not
        // set" and "set to nothing" stay apart.
        return q.executeStep() ? std::optional(detail::Bytes(q.getColumn(0))) : std::nullopt;
    });
}

void Database::SetSetting(const std::string& name, const std::optional<std::string>& value) {
    detail::Write(*this, [&] {
        // The value decides between an upsert and a delete. The delete has only ?1, so parameters
        // 2 and 3 may be bound only when there is a value; binding them to the delete would fail.
        SQLite::Statement s(Sql(), value ? "INSERT INTO team_settings (name, value, updated_ms) VALUES (?1, ?2, ?3) "
                                           "ON CONFLICT (name) DO UPDATE SET value = excluded.value, "
                                           "updated_ms = excluded.updated_ms"
                                         : "DELETE FROM team_settings WHERE name = ?1");
        detail::BindText(s, 1, name);
        if (value) {
            detail::BindText(s, 2, *value);
            s.bind(3, detail::ToMs(std::chrono::system_clock::now()));
        }
        s.exec();
    });
}

std::vector<std::pair<std::string, std::string>> Database::Settings() {
    return detail::Guarded(*this, [&] {
        SQLite::Statement q(Sql(), "SELECT name, value FROM team_settings ORDER BY name");
        std::vector<std::pair<std::string, std::string>> all;
        while (q.executeStep()) {
            all.emplace_back(detail::Bytes(q.getColumn(0)), detail::Bytes(q.getColumn(1)));
        }
        return all;
    });
}

}  // namespace store::sqlite
