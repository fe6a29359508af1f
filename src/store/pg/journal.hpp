#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/record.hpp"
#include "store/journal.hpp"
#include "store/pg/connection.hpp"

namespace store::pg {

// store::Journal on the shared database, with the same rows, states and
// answers. Desks running the same batch split its rows: a claim takes the
// row's lock without waiting (FOR UPDATE SKIP LOCKED), so a row another desk
// is claiming is refused at once, and no row is claimed twice. Durability
// sets synchronous_commit for the connection (PowerLoss: on, a commit is on
// the server's disk; ProgramKill: off, a crash of the server may lose the
// last commits). Uses the connection: one thread at a time, and the
// Connection outlives it. Throws Error.
class Journal {
public:
    explicit Journal(Connection& connection, Durability durability = Durability::PowerLoss);

    using Opened = store::Journal::Opened;
    Opened FindOrCreate(const NewBatch& wanted);
    std::optional<Batch> Find(std::string_view key);
    std::optional<Batch> Get(std::int64_t batchId);
    std::vector<Batch> Batches();  // newest first

    std::vector<BatchRow> Rows(std::int64_t batchId);  // by row number
    std::vector<BatchRow> Rows(std::int64_t batchId, RowState state);
    std::optional<BatchRow> Row(std::int64_t batchId, std::int64_t row);
    std::optional<RowState> StateOf(std::int64_t batchId, std::int64_t row);
    BatchCounts Counts(std::int64_t batchId);
    std::vector<std::string> ScheduledOrders(std::int64_t batchId);

    // As store::Journal::MarkSending; also false while another desk holds the row's lock.
    bool MarkSending(std::int64_t batchId, std::int64_t row, std::string_view number, std::string_view message,
                     std::size_t parts, bool retryUncertain = false, bool retryRefused = true);
    RowState MarkOutcome(std::int64_t batchId, std::int64_t row, const gateway::ActionRecord& record);
    // As store::Journal::ResolveInterrupted. On a shared database another
    // desk's rows in flight are "enviando" too: until rows carry a lease,
    // only a run that knows no other desk runs the batch may call it.
    std::int64_t ResolveInterrupted(std::int64_t batchId);

private:
    Connection& connection_;
};

}  // namespace store::pg
