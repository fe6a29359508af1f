#pragma once

// What each backend of the store implements: the SQLite file (store/sqlite.hpp)
// and the shared PostgreSQL database (store/pg/). The store's users hold
// store::Database, History, Journal ... (store/database.hpp and the rest),
// which open these for the backend their Database has, and never see them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway/answers.hpp"
#include "gateway/record.hpp"
#include "store/database.hpp"
#include "store/error.hpp"
#include "store/frequency.hpp"
#include "store/history.hpp"
#include "store/journal.hpp"
#include "store/leases.hpp"
#include "store/repeats.hpp"
#include "store/templates.hpp"

namespace store::backend {

class History : public gateway::RecordSink {
public:
    ~History() override = default;
    virtual void SetBatch(std::optional<std::int64_t> batchId) = 0;
    virtual void SetGatewayZone(std::string zone) = 0;
    virtual void SetDesk(std::string desk) = 0;
    virtual std::vector<Entry> List(const HistoryQuery& query) = 0;
    virtual std::optional<Entry> Get(std::int64_t id) = 0;
    virtual std::vector<Entry> ByOrder(std::string_view order, std::size_t limit) = 0;
    virtual std::vector<Entry> ByNumber(std::string_view number, std::size_t limit, std::size_t offset) = 0;
    virtual std::vector<OrderState> States(std::string_view baseAddress, std::string_view order) = 0;
    virtual std::vector<OpenOrder> OrdersToRefresh(std::span<const std::string_view> finals) = 0;
    virtual std::vector<Entry> ScheduledAmong(std::span<const std::int64_t> ids) = 0;
    virtual ChangeMark Changes() = 0;
};

class Journal {
public:
    virtual ~Journal() = default;
    virtual store::Journal::Opened FindOrCreate(const NewBatch& wanted) = 0;
    virtual std::optional<Batch> Find(std::string_view key) = 0;
    virtual std::optional<Batch> Get(std::int64_t batchId) = 0;
    virtual std::vector<Batch> Batches() = 0;
    virtual std::vector<BatchRow> Rows(std::int64_t batchId) = 0;
    virtual std::vector<BatchRow> Rows(std::int64_t batchId, SendState state) = 0;
    virtual std::optional<BatchRow> Row(std::int64_t batchId, std::int64_t row) = 0;
    virtual std::optional<SendState> StateOf(std::int64_t batchId, std::int64_t row) = 0;
    virtual BatchCounts Counts(std::int64_t batchId) = 0;
    virtual std::vector<std::string> ScheduledOrders(std::int64_t batchId) = 0;
    virtual bool MarkSending(std::int64_t batchId, std::int64_t row, std::string_view number, std::string_view message,
                             std::size_t parts, bool retryUncertain, bool retryRefused, std::string_view date,
                             std::string_view time) = 0;
    virtual SendState MarkOutcome(std::int64_t batchId, std::int64_t row, const gateway::ActionRecord& record) = 0;
    virtual std::vector<bool> MarkSendingGroup(std::int64_t batchId, std::span<const store::Journal::Claim> rows,
                                               bool retryUncertain, bool retryRefused) = 0;
    virtual void MarkOutcomeGroup(std::int64_t batchId, std::span<const store::Journal::Ending> rows) = 0;
    virtual std::int64_t ResolveInterrupted(std::int64_t batchId) = 0;
    virtual bool MarkWaiting(std::int64_t batchId, std::int64_t row, std::string_view number, std::string_view message,
                             std::size_t parts, std::string_view date, std::string_view time) = 0;
    virtual std::vector<std::int64_t> WaitingBatches() = 0;
    virtual std::int64_t DropWaiting(std::string_view number) = 0;
    virtual std::vector<store::Journal::ScheduledOrder> ScheduledOrdersOf(std::string_view number) = 0;
};

class OptOutList {
public:
    virtual ~OptOutList() = default;
    virtual bool Add(std::string_view number) = 0;
    virtual bool Remove(std::string_view number) = 0;
    virtual bool Contains(std::string_view number) = 0;
    virtual std::vector<std::string> List() = 0;
    virtual std::size_t Import(std::span<const std::string> numbers) = 0;
};

class Templates {
public:
    virtual ~Templates() = default;
    virtual store::Templates::Saved Add(std::string_view name, std::string_view text,
                                        std::optional<std::string_view> at, bool replace) = 0;
    virtual std::optional<SavedTemplate> Get(std::string_view name) = 0;
    virtual std::vector<SavedTemplate> List() = 0;
    virtual store::Templates::Renamed Rename(std::string_view from, std::string_view to) = 0;
    virtual bool Remove(std::string_view name) = 0;
};

class Leases {
public:
    virtual ~Leases() = default;
    virtual RunInfo Begin(const std::string& host, std::int64_t pid, const std::string& user) = 0;
    virtual ClaimResult Claim(std::int64_t run, const MessageIdentity& message, std::optional<std::int64_t> batchId,
                              std::int64_t row, bool takeUncertain) = 0;
    virtual void Settle(std::int64_t run, const MessageIdentity& message) = 0;
    virtual void Renew(std::int64_t run) = 0;
    virtual void Release(std::int64_t run) = 0;
    virtual std::int64_t ResolveDead() = 0;
    virtual std::optional<RunInfo> Get(std::int64_t run) = 0;
    virtual std::optional<RunInfo> HolderOf(std::int64_t batchId, std::int64_t row) = 0;
};

class Repeats {
public:
    virtual ~Repeats() = default;
    virtual std::optional<EarlierSend> Earlier(const RepeatQuery& query) = 0;
};

// An open transaction: rolled back when it goes without a Commit.
class Transaction {
public:
    virtual ~Transaction() = default;
    virtual void Commit() = 0;
};

// One connection to one store.
class Connection {
public:
    virtual ~Connection() = default;
    // The file, or the URL without its password: what messages name.
    virtual const std::filesystem::path& Path() const = 0;
    virtual bool Shared() const = 0;
    virtual int SchemaVersion() = 0;
    virtual bool InTransaction() const = 0;
    virtual ChangeMark Changes() = 0;
    virtual void CheckPages() = 0;
    virtual bool PagesChecked() const = 0;

    virtual std::unique_ptr<Transaction> Begin() = 0;
    virtual std::unique_ptr<History> MakeHistory() = 0;
    virtual std::unique_ptr<Journal> MakeJournal(Durability durability) = 0;
    virtual std::unique_ptr<OptOutList> MakeOptOutList() = 0;
    virtual std::unique_ptr<Templates> MakeTemplates() = 0;
    virtual std::unique_ptr<Leases> MakeLeases(std::chrono::milliseconds length, store::Leases::Clock clock) = 0;
    virtual std::unique_ptr<Repeats> MakeRepeats() = 0;
    virtual std::vector<std::int64_t> CancelledRows(std::int64_t batchId) = 0;
    virtual std::vector<SendsTo> AnsweredSendsSince(Time since) = 0;
    // What a batch was last run with (store::BatchSetups).
    virtual void KeepSetup(std::int64_t batchId, std::string_view setup) = 0;
    virtual std::optional<std::string> SetupOf(std::int64_t batchId) = 0;
    // What store copy (store/copy.hpp) keeps of what it copied: the id a
    // row of `table` with id `sourceId` in the store `origin` got here.
    virtual std::optional<std::int64_t> CopiedId(const std::string& origin, const std::string& table,
                                                 std::int64_t sourceId) = 0;
    virtual void NoteCopied(const std::string& origin, const std::string& table, std::int64_t sourceId,
                            std::int64_t targetId) = 0;
    // The team's settings (store/team_settings.hpp), by name; a value of
    // nothing removes one.
    virtual std::optional<std::string> Setting(const std::string& name) = 0;
    virtual void SetSetting(const std::string& name, const std::optional<std::string>& value) = 0;
    virtual std::vector<std::pair<std::string, std::string>> Settings() = 0;
};

}  // namespace store::backend
