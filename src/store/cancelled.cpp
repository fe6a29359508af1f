#include "store/cancelled.hpp"

#include <array>
#include <string_view>

#include "store/history.hpp"
#include "store/sql.hpp"
#include "store/sqlite.hpp"

namespace store::sqlite {

std::vector<std::int64_t> Database::CancelledRows(std::int64_t batchId) {
    Database& db = *this;
    // The latest state of each sent row's order, as History reads it.
    static constexpr const char* kCancelled = R"sql(
SELECT r.row_number FROM batch_rows r JOIN history h ON h.id = r.history_id
WHERE r.batch_id = :batch AND r.state = 'enviado' AND h.order_given IS NOT NULL
  AND torpedo_final_state((SELECT s.reply FROM order_states s
                           WHERE s.order_number = h.order_given AND s.base_address = h.base_address
                             AND NOT torpedo_refusal(s.reply)
                           ORDER BY s.id DESC LIMIT 1), :cancelled)
ORDER BY r.row_number)sql";
    static constexpr std::array<std::string_view, 1> kCancelledOnly = {kCancelledState};
    return detail::Guarded(db, [&] {
        SQLite::Statement& s = db.Prepared(kCancelled);
        detail::Reuse reuse(s);
        s.bind(":batch", batchId);
        detail::BindBlob(s, ":cancelled", detail::FinalStatesParameter(kCancelledOnly));
        std::vector<std::int64_t> rows;
        while (s.executeStep()) {
            rows.push_back(s.getColumn(0).getInt64());
        }
        return rows;
    });
}

}  // namespace store::sqlite
