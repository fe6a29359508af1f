#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/answers.hpp"
#include "gateway/record.hpp"
#include "store/backend.hpp"
#include "store/history.hpp"
#include "store/pg/connection.hpp"

namespace store::pg {

// store::History on the shared database: every desk's actions in one
// history, with the same rows, pages and look-ups. Uses the connection: one
// thread at a time, and the Connection outlives it.
class History final : public backend::History {
public:
    explicit History(Connection& connection) : connection_(connection) {}
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    void SetBatch(std::optional<std::int64_t> batchId) override { batch_ = batchId; }
    void SetGatewayZone(std::string zone) override { zone_ = std::move(zone); }
    void SetDesk(std::string desk) override { desk_ = std::move(desk); }

    // Throw Error; a Started that throws leaves the action unsent.
    void Started(gateway::ActionRecord& record) override;
    void Finished(const gateway::ActionRecord& record) override;

    std::vector<Entry> List(const HistoryQuery& query) override;
    std::optional<Entry> Get(std::int64_t id) override;
    std::vector<Entry> ByOrder(std::string_view order, std::size_t limit = 200) override;
    std::vector<Entry> ByNumber(std::string_view number, std::size_t limit = 200, std::size_t offset = 0) override;
    std::vector<OrderState> States(std::string_view baseAddress, std::string_view order) override;
    std::vector<OpenOrder> OrdersToRefresh(
        std::span<const std::string_view> finals = gateway::kDefaultFinalStates) override;
    std::vector<Entry> ScheduledAmong(std::span<const std::int64_t> ids) override;

    // Moves whenever a transaction that writes begins anywhere on the
    // server (the snapshot's next transaction id): a cheap probe that may
    // move with no change to the history, never stays with one.
    ChangeMark Changes() override;

private:
    Connection& connection_;
    std::optional<std::int64_t> batch_;
    std::string zone_{kDefaultHistoryZone};
    std::string desk_;  // empty: this desk's
};

}  // namespace store::pg
