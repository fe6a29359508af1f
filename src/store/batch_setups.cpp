#include "store/batch_setups.hpp"

#include <chrono>

#include "store/sql.hpp"
#include "store/sqlite.hpp"

namespace store {

void BatchSetups::Keep(std::int64_t batchId, std::string_view setup) { db_.Backend().KeepSetup(batchId, setup); }

std::optional<std::string> BatchSetups::Of(std::int64_t batchId) { return db_.Backend().SetupOf(batchId); }

namespace sqlite {

void Database::KeepSetup(std::int64_t batchId, std::string_view setup) {
    detail::Write(*this, [&] {
        SQLite::Statement s(
            Sql(),
            "INSERT INTO batch_setups (batch_id, setup, updated_ms) VALUES (?1, ?2, ?3) "
            "ON CONFLICT (batch_id) DO UPDATE SET setup = excluded.setup, updated_ms = excluded.updated_ms");
        s.bind(1, batchId);
        detail::BindText(s, 2, setup);
        s.bind(3, detail::ToMs(std::chrono::system_clock::now()));
        s.exec();
    });
}

std::optional<std::string> Database::SetupOf(std::int64_t batchId) {
    return detail::Guarded(*this, [&]() -> std::optional<std::string> {
        SQLite::Statement s(Sql(), "SELECT setup FROM batch_setups WHERE batch_id = ?1");
        s.bind(1, batchId);
        if (!s.executeStep()) {
            return std::nullopt;
        }
        return s.getColumn(0).getString();
    });
}

}  // namespace sqlite
}  // namespace store
