#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/record.hpp"
#include "store/database.hpp"

namespace store {

namespace backend {
class Journal;
}

// Where one row of a batch stands.
enum class SendState {
    Enviando,  // committed before its request went out; its end is not known yet
    Enviado,   // the gateway answered with "OK ": the row has its order number
    Recusado,  // the gateway answered without "OK ": the reply says why
    Falhou,    // the request never reached the gateway: safe to send again
    Incerto,   // the request may have reached the gateway: sending again may send twice
    // Not sent yet: its own moment is further ahead than a run hands to the
    // gateway; a later run (or `batch due`) sends it once it comes near.
    Aguardando,
};
// "enviando", "enviado", "recusado", "falhou", "incerto", "aguardando".
std::string_view to_string(SendState state);
std::optional<SendState> SendStateNamed(std::string_view name);

// The state a finished action leaves its row in.
SendState StateAfter(const gateway::ActionRecord& record);

using Time = std::chrono::system_clock::time_point;

// What identifies and describes a batch when it is first run.
struct NewBatch {
    std::string key;       // the batch code's hash of file content, template and options
    std::string fileName;  // UTF-8
    std::string date;      // DD/MM/AAAA of a scheduled batch, empty to send now
    std::string time;      // HH:MM
    std::int64_t rows = 0;
    std::int64_t parts = 0;
};

struct Batch {
    std::int64_t id = 0;
    Time created;
    std::string key;
    std::string fileName;
    std::string date;
    std::string time;
    std::int64_t rows = 0;
    std::int64_t parts = 0;
    bool Scheduled() const { return !date.empty(); }
};

struct BatchRow {
    std::int64_t row = 0;  // the data row's index in the file
    std::string number;
    std::string message;  // Windows-1252
    std::size_t parts = 0;
    // The gateway's DD/MM/AAAA and HH:MM the row was sent for (a scheduled
    // send, the batch's or the row's own); empty when sent at once.
    std::string date;
    std::string time;
    SendState state = SendState::Enviando;
    std::string reply;  // Windows-1252, as received
    std::string order;  // of an "enviado" row
    std::optional<gateway::FetchError::Kind> failure;
    std::string failureMessage;
    Time updated;
    std::optional<std::int64_t> historyId;
};

struct BatchCounts {
    std::int64_t enviando = 0;
    std::int64_t enviado = 0;
    std::int64_t recusado = 0;
    std::int64_t falhou = 0;
    std::int64_t incerto = 0;
    std::int64_t aguardando = 0;  // kept for a later run, not in Total
    std::int64_t Total() const { return enviando + enviado + recusado + falhou + incerto; }
};

// How far a commit of the journal's connection has gone when it returns.
enum class Durability {
    // synchronous=FULL: on the disk. Neither a killed program nor a power
    // loss can make a claimed row be sent again. Costs a flush to the disk
    // per commit (docs/costs.md).
    PowerLoss,
    // synchronous=NORMAL: handed to the operating system. A killed program
    // loses nothing; a power loss or a crash of the system may lose the
    // last commits, so a row sent just before it may be sent again.
    ProgramKill,
};

// The batch journal: what each row of each batch became, written so that a
// run killed at any moment can resume without losing a row or sending one
// twice, beyond the one row it then marks "incerto": a row is "enviando",
// committed, before its request goes out. How durable a commit is, is the
// Durability the journal was made with; it applies to the whole connection,
// the history's writes on it too. Uses the database's connection: one
// thread at a time, and the Database outlives it. Throws Error.
class Journal {
public:
    explicit Journal(Database& db, Durability durability = Durability::PowerLoss);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    struct Opened {
        Batch batch;
        bool created = false;  // false: a batch with this key was already there
    };
    Opened FindOrCreate(const NewBatch& wanted);
    std::optional<Batch> Find(std::string_view key);
    std::optional<Batch> Get(std::int64_t batchId);
    std::vector<Batch> Batches();  // newest first

    std::vector<BatchRow> Rows(std::int64_t batchId);  // by row number
    std::vector<BatchRow> Rows(std::int64_t batchId, SendState state);
    std::optional<BatchRow> Row(std::int64_t batchId, std::int64_t row);
    // A row's state alone: a cheap look-up for a run that walks every row.
    std::optional<SendState> StateOf(std::int64_t batchId, std::int64_t row);
    BatchCounts Counts(std::int64_t batchId);
    // The order numbers of the rows sent ("enviado") as scheduled sends (a
    // scheduled batch's, or rows scheduled at the window's opening), by row number.
    std::vector<std::string> ScheduledOrders(std::int64_t batchId);

    // Claims a row for its request: "enviando", committed and durable when
    // this returns (or when the store::Transaction it joined commits). A
    // row may be claimed when it is new or "falhou", "recusado" unless
    // `retryRefused` is false, and "incerto" only with `retryUncertain`;
    // false (and nothing changed) when it may not, as when another run has it.
    // `date` and `time`: the scheduled send's moment the row goes with, empty
    // when it goes at once.
    bool MarkSending(std::int64_t batchId, std::int64_t row, std::string_view number, std::string_view message,
                     std::size_t parts, bool retryUncertain = false, bool retryRefused = true,
                     std::string_view date = {}, std::string_view time = {});
    // Keeps a row "aguardando" with the message and the gateway's moment it
    // will go with: a new row, or one still "aguardando" or "falhou" (its
    // moment may have changed). False (nothing changed) for any other.
    bool MarkWaiting(std::int64_t batchId, std::int64_t row, std::string_view number, std::string_view message,
                     std::size_t parts, std::string_view date, std::string_view time);
    // The batches with rows "aguardando", by id.
    std::vector<std::int64_t> WaitingBatches();
    // Drops the "aguardando" rows of `number` (as the batch sends it), of
    // every batch: they will not be sent. Gives how many.
    std::int64_t DropWaiting(std::string_view number);
    // The orders of `number`'s rows sent ("enviado") as scheduled sends,
    // of every batch, with the gateway's moment each went for: the caller
    // keeps those still ahead.
    struct ScheduledOrder {
        std::int64_t batchId = 0;
        std::string order;
        std::string date;
        std::string time;
    };
    std::vector<ScheduledOrder> ScheduledOrdersOf(std::string_view number);

    // Records how the row's action ended (StateAfter) with its reply or
    // failure and its history row (record.id); gives the new state.
    SendState MarkOutcome(std::int64_t batchId, std::int64_t row, const gateway::ActionRecord& record);
    // A row to claim in a group.
    struct Claim {
        std::int64_t row = 0;
        std::string_view number;
        std::string_view message;  // Windows-1252
        std::size_t parts = 0;
        std::string_view date;  // of a scheduled send, as MarkSending takes them
        std::string_view time;
    };
    // Claims every row of `rows` as MarkSending would, in one transaction
    // (or the store::Transaction it joined): gives, row by row, whether it
    // was claimed. All or none are written.
    std::vector<bool> MarkSendingGroup(std::int64_t batchId, std::span<const Claim> rows, bool retryUncertain = false,
                                       bool retryRefused = true);
    // How one claimed row ended, with the state to record: StateAfter(record)
    // as a rule, "falhou" for a row the gateway did not take.
    struct Ending {
        std::int64_t row = 0;
        const gateway::ActionRecord* record = nullptr;
        SendState state = SendState::Falhou;
    };
    // Records every ending of `rows` as MarkOutcome does, with its state, in
    // one transaction (or the store::Transaction it joined).
    void MarkOutcomeGroup(std::int64_t batchId, std::span<const Ending> rows);
    // For a run that resumes a batch: every row still "enviando" that no
    // live run holds was cut off with its request possibly sent, so it
    // becomes "incerto". Gives how many. A journal holds the rows it claims
    // through a lease of its own (store/leases.hpp's runs: host, pid, OS
    // user), begun at its first claim, renewed by each claim and outcome
    // and ended with the journal. A run is dead once its lease ran out
    // (kDefaultLease after its last claim or outcome) or, on this host, its
    // process is gone; this journal's own rows are taken too. A dead run
    // whose rows it took is ended, and its next claim throws LeaseLost; a
    // run past its lease whose rows nobody took (one waiting for its
    // sending window) renews it at its next claim.
    std::int64_t ResolveInterrupted(std::int64_t batchId);

private:
    std::unique_ptr<backend::Journal> impl_;
};

}  // namespace store
