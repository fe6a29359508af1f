#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/record.hpp"
#include "store/backend.hpp"
#include "store/journal.hpp"
#include "store/pg/connection.hpp"

namespace pqxx {
class transaction_base;
}

namespace store::pg {

// store::Journal on the shared database, with the same rows, states and
// answers. Desks running the same batch split its rows: a claim takes the
// row's lock without waiting (FOR UPDATE SKIP LOCKED), so a row another desk
// is claiming is refused at once, and no row is claimed twice. A claimed row
// names the journal's run (its lease, as on the file: store/journal.hpp), so
// ResolveInterrupted leaves another live desk's rows in flight alone.
// Durability sets synchronous_commit for the connection (PowerLoss: on, a
// commit is on the server's disk; ProgramKill: off, a crash of the server
// may lose the last commits). Uses the connection: one thread at a time,
// and the Connection outlives it. Throws Error.
class Journal final : public backend::Journal {
public:
    explicit Journal(Connection& connection, Durability durability = Durability::PowerLoss);
    ~Journal() override;

    using Opened = store::Journal::Opened;
    using Claim = store::Journal::Claim;
    using Ending = store::Journal::Ending;
    Opened FindOrCreate(const NewBatch& wanted) override;
    std::optional<Batch> Find(std::string_view key) override;
    std::optional<Batch> Get(std::int64_t batchId) override;
    std::vector<Batch> Batches() override;  // newest first

    std::vector<BatchRow> Rows(std::int64_t batchId) override;  // by row number
    std::vector<BatchRow> Rows(std::int64_t batchId, SendState state) override;
    std::optional<BatchRow> Row(std::int64_t batchId, std::int64_t row) override;
    std::optional<SendState> StateOf(std::int64_t batchId, std::int64_t row) override;
    BatchCounts Counts(std::int64_t batchId) override;
    std::vector<std::string> ScheduledOrders(std::int64_t batchId) override;

    // As store::Journal::MarkSending; also false while another desk holds the row's lock.
    bool MarkSending(std::int64_t batchId, std::int64_t row, std::string_view number, std::string_view message,
                     std::size_t parts, bool retryUncertain = false, bool retryRefused = true,
                     std::string_view date = {}, std::string_view time = {}) override;
    SendState MarkOutcome(std::int64_t batchId, std::int64_t row, const gateway::ActionRecord& record) override;
    std::vector<bool> MarkSendingGroup(std::int64_t batchId, std::span<const Claim> rows, bool retryUncertain = false,
                                       bool retryRefused = true) override;
    void MarkOutcomeGroup(std::int64_t batchId, std::span<const Ending> rows) override;
    std::int64_t ResolveInterrupted(std::int64_t batchId) override;
    bool MarkWaiting(std::int64_t batchId, std::int64_t row, std::string_view number, std::string_view message,
                     std::size_t parts, std::string_view date, std::string_view time) override;
    std::vector<std::int64_t> WaitingBatches() override;
    std::int64_t DropWaiting(std::string_view number) override;
    std::vector<store::Journal::ScheduledOrder> ScheduledOrdersOf(std::string_view number) override;

private:
    // This journal's run, begun at its first claim; renewed, or LeaseLost.
    std::int64_t Run(pqxx::transaction_base& t, std::int64_t now);
    void Renew(pqxx::transaction_base& t, std::int64_t now);
    bool Claim1(pqxx::transaction_base& t, std::int64_t batchId, const Claim& c, bool retryUncertain, bool retryRefused,
                std::int64_t run, std::int64_t now);
    void Outcome1(pqxx::transaction_base& t, std::int64_t batchId, std::int64_t row,
                  const gateway::ActionRecord& record, SendState state, std::int64_t now);

    Connection& connection_;
    std::optional<std::int64_t> run_;
};

// store::Leases on the shared database: the runs of every desk.
class Leases final : public backend::Leases {
public:
    Leases(Connection& connection, std::chrono::milliseconds length = kDefaultLease, store::Leases::Clock clock = {});
    RunInfo Begin(const std::string& host, std::int64_t pid, const std::string& user) override;
    ClaimResult Claim(std::int64_t run, const MessageIdentity& message, std::optional<std::int64_t> batchId,
                      std::int64_t row, bool takeUncertain = false) override;
    void Settle(std::int64_t run, const MessageIdentity& message) override;
    void Renew(std::int64_t run) override;
    void Release(std::int64_t run) override;
    std::int64_t ResolveDead() override;
    std::optional<RunInfo> Get(std::int64_t run) override;
    std::optional<RunInfo> HolderOf(std::int64_t batchId, std::int64_t row) override;

private:
    Time Now() const;
    void CheckAndRenew(pqxx::transaction_base& t, std::int64_t run, std::int64_t now);

    Connection& connection_;
    std::chrono::milliseconds length_;
    store::Leases::Clock clock_;
};

// store::Repeats on the shared database: every desk's sends count.
class Repeats final : public backend::Repeats {
public:
    explicit Repeats(Connection& connection) : connection_(connection) {}
    std::optional<EarlierSend> Earlier(const RepeatQuery& query) override;

private:
    Connection& connection_;
};

}  // namespace store::pg
