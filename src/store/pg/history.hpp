#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "gateway/answers.hpp"
#include "gateway/record.hpp"
#include "store/history.hpp"
#include "store/pg/connection.hpp"

namespace store::pg {

// store::History on the shared database: every desk's actions in one
// history, with the same rows, pages and look-ups. Uses the connection: one
// thread at a time, and the Connection outlives it.
class History final : public gateway::RecordSink {
public:
    explicit History(Connection& connection) : connection_(connection) {}
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    void SetBatch(std::optional<std::int64_t> batchId) { batch_ = batchId; }

    // Throw Error; a Started that throws leaves the action unsent.
    void Started(gateway::ActionRecord& record) override;
    void Finished(const gateway::ActionRecord& record) override;

    std::vector<Entry> List(const HistoryQuery& query);
    std::optional<Entry> Get(std::int64_t id);
    std::vector<Entry> ByOrder(std::string_view order, std::size_t limit = 200);
    std::vector<Entry> ByNumber(std::string_view number, std::size_t limit = 200, std::size_t offset = 0);
    std::vector<OrderState> States(std::string_view baseAddress, std::string_view order);
    std::vector<OpenOrder> OrdersToRefresh(std::span<const std::string_view> finals = gateway::kDefaultFinalStates);
    std::vector<Entry> ScheduledAmong(std::span<const std::int64_t> ids);

    // Moves whenever a transaction that writes begins anywhere on the
    // server (the snapshot's next transaction id): a cheap probe that may
    // move with no change to the history, never stays with one.
    ChangeMark Changes();

private:
    Connection& connection_;
    std::optional<std::int64_t> batch_;
};

}  // namespace store::pg
