#include "store/frequency.hpp"

#include "store/sql.hpp"

namespace store::sqlite {

std::vector<SendsTo> Database::AnsweredSendsSince(Time since) {
    Database& db = *this;
    // One read for a whole run: the history has no index on its times, and
    // a look-up per row would read the table once a row.
    return detail::Guarded(db, [&] {
        SQLite::Statement q(db.Sql(),
                            "SELECT number, count(*) FROM history WHERE (action = 'send' OR action = 'scheduled-send') "
                            "AND order_given IS NOT NULL AND number IS NOT NULL AND started_ms >= ?1 GROUP BY number");
        q.bind(1, detail::ToMs(since));
        std::vector<SendsTo> sends;
        while (q.executeStep()) {
            sends.push_back({detail::Bytes(q.getColumn(0)), q.getColumn(1).getInt64()});
        }
        return sends;
    });
}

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

}  // namespace store::sqlite
