// The shared database as one of the store's backends (store/backend.hpp).
#include <array>

#include "gateway/answers.hpp"
#include "store/pg/history.hpp"
#include "store/pg/journal.hpp"
#include "store/pg/opt_out.hpp"
#include "store/pg/sql.hpp"
#include "store/pg/templates.hpp"

namespace store::pg {
namespace {

class SharedTransaction final : public backend::Transaction {
public:
    explicit SharedTransaction(Connection& connection) : transaction_(connection) {}
    void Commit() override { transaction_.Commit(); }

private:
    pg::Transaction transaction_;
};

}  // namespace

std::unique_ptr<backend::Transaction> Connection::Begin() { return std::make_unique<SharedTransaction>(*this); }
std::unique_ptr<backend::History> Connection::MakeHistory() { return std::make_unique<History>(*this); }
std::unique_ptr<backend::Journal> Connection::MakeJournal(Durability durability) {
    return std::make_unique<Journal>(*this, durability);
}
std::unique_ptr<backend::OptOutList> Connection::MakeOptOutList() { return std::make_unique<OptOutList>(*this); }
std::unique_ptr<backend::Templates> Connection::MakeTemplates() { return std::make_unique<Templates>(*this); }
std::unique_ptr<backend::Leases> Connection::MakeLeases(std::chrono::milliseconds length, store::Leases::Clock clock) {
    return std::make_unique<Leases>(*this, length, std::move(clock));
}
std::unique_ptr<backend::Repeats> Connection::MakeRepeats() { return std::make_unique<Repeats>(*this); }

ChangeMark Connection::Changes() {
    return detail::Read(*this, [&](pqxx::transaction_base& t) {
        return ChangeMark{
            t.exec("SELECT pg_snapshot_xmax(pg_current_snapshot())::text::bigint")[0][0].as<std::int64_t>(), 0};
    });
}

std::vector<std::int64_t> Connection::CancelledRows(std::int64_t batchId) {
    // The latest state of each sent row's order, as History reads it (the
    // shared database keeps no refusal among the states); the answer rules
    // stay in C++.
    static constexpr const char* kSql = R"sql(
SELECT r.row_number, (SELECT s.reply FROM order_states s
                      WHERE s.order_number = h.order_given AND s.base_address = h.base_address
                      ORDER BY s.id DESC LIMIT 1)
FROM batch_rows r JOIN history h ON h.id = r.history_id
WHERE r.batch_id = $1 AND r.state = $2 AND h.order_given IS NOT NULL
ORDER BY r.row_number)sql";
    static constexpr std::array<std::string_view, 1> kCancelledOnly = {kCancelledState};
    return detail::Read(*this, [&](pqxx::transaction_base& t) {
        std::vector<std::int64_t> rows;
        for (const pqxx::row& r : t.exec_params(kSql, batchId, std::string(to_string(SendState::Enviado)))) {
            if (!r[1].is_null() && gateway::IsFinalState(detail::Bytes(r[1]), kCancelledOnly)) {
                rows.push_back(r[0].as<std::int64_t>());
            }
        }
        return rows;
    });
}

void Connection::KeepSetup(std::int64_t batchId, std::string_view setup) {
    detail::Write(*this, [&](pqxx::transaction_base& t) {
        t.exec_params(
            "INSERT INTO batch_setups (batch_id, setup, updated_ms) VALUES ($1, $2, $3) "
            "ON CONFLICT (batch_id) DO UPDATE SET setup = excluded.setup, updated_ms = excluded.updated_ms",
            batchId, std::string(setup), detail::NowMs());
    });
}

std::optional<std::string> Connection::SetupOf(std::int64_t batchId) {
    return detail::Read(*this, [&](pqxx::transaction_base& t) -> std::optional<std::string> {
        const pqxx::result r = t.exec_params("SELECT setup FROM batch_setups WHERE batch_id = $1", batchId);
        return r.empty() ? std::nullopt : std::optional(detail::Text(r[0][0]));
    });
}

std::vector<SendsTo> Connection::AnsweredSendsSince(Time since) {
    return detail::Read(*this, [&](pqxx::transaction_base& t) {
        std::vector<SendsTo> sends;
        for (const pqxx::row& r :
             t.exec_params("SELECT number, count(*) FROM history WHERE action IN ('send', 'scheduled-send') "
                           "AND order_given IS NOT NULL AND number IS NOT NULL AND started_ms >= $1 GROUP BY number",
                           detail::ToMs(since))) {
            sends.push_back({detail::Text(r[0]), r[1].as<std::int64_t>()});
        }
        return sends;
    });
}

std::optional<std::int64_t> Connection::CopiedId(const std::string& origin, const std::string& table,
                                                 std::int64_t sourceId) {
    return detail::Read(*this, [&](pqxx::transaction_base& t) -> std::optional<std::int64_t> {
        const pqxx::result r =
            t.exec_params("SELECT target_id FROM copied WHERE origin = $1 AND source_table = $2 AND source_id = $3",
                          origin, table, sourceId);
        return r.empty() ? std::nullopt : std::optional(r[0][0].as<std::int64_t>());
    });
}

void Connection::NoteCopied(const std::string& origin, const std::string& table, std::int64_t sourceId,
                            std::int64_t targetId) {
    detail::Write(*this, [&](pqxx::transaction_base& t) {
        t.exec_params(
            "INSERT INTO copied (origin, source_table, source_id, target_id) VALUES ($1, $2, $3, $4) "
            "ON CONFLICT DO NOTHING",
            origin, table, sourceId, targetId);
    });
}

std::optional<std::string> Connection::Setting(const std::string& name) {
    return detail::Read(*this, [&](pqxx::transaction_base& t) -> std::optional<std::string> {
        const pqxx::result r = t.exec_params("SELECT value FROM team_settings WHERE name = $1", name);
        return r.empty() ? std::nullopt : std::optional(detail::Text(r[0][0]));
    });
}

void Connection::SetSetting(const std::string& name, const std::optional<std::string>& value) {
    detail::Write(*this, [&](pqxx::transaction_base& t) {
        if (value) {
            t.exec_params(
                "INSERT INTO team_settings (name, value, updated_ms) VALUES ($1, $2, $3) "
                "ON CONFLICT (name) DO UPDATE SET value = excluded.value, updated_ms = excluded.updated_ms",
                name, *value, detail::NowMs());
        } else {
            t.exec_params("DELETE FROM team_settings WHERE name = $1", name);
        }
    });
}

std::vector<std::pair<std::string, std::string>> Connection::Settings() {
    return detail::Read(*this, [&](pqxx::transaction_base& t) {
        std::vector<std::pair<std::string, std::string>> all;
        for (const pqxx::row& r : t.exec("SELECT name, value FROM team_settings ORDER BY name")) {
            all.emplace_back(detail::Text(r[0]), detail::Text(r[1]));
        }
        return all;
    });
}

}  // namespace store::pg
