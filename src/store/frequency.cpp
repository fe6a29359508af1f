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

}  // namespace store::sqlite
