#pragma once

// The store's backend on the SQLite file: what store::Database, History,
// Journal ... open when their location is a file. For the store's own code
// and for the file's tests and tools.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/backend.hpp"

namespace store::sqlite {

// One connection to the database file, opened, checked and brought to the
// current schema. Use it from one thread at a time; each thread that writes
// at the same time as another opens its own.
//
// Opening never repairs, overwrites, truncates or deletes the file: a file
// that is not a torpedo database, is damaged, or was written by a newer
// torpedo is refused with an Error and left as it was. A missing file is
// created 0600, in folders created 0700 (existing folders keep their mode).
// Times are kept as milliseconds since 1970-01-01 UTC.
class Database final : public backend::Connection {
public:
    // The schema this program writes; PRAGMA user_version holds the file's.
    static constexpr const int& kSchemaVersion = store::Database::kSchemaVersion;

    // schemaVersion 0: kSchemaVersion.
    using Options = DatabaseOptions;

    explicit Database(std::filesystem::path path = DefaultPath());
    Database(std::filesystem::path path, Options options);
    ~Database() override;
    Database(Database&&) noexcept;
    Database& operator=(Database&&) noexcept;

    const std::filesystem::path& Path() const override { return path_; }
    bool Shared() const override { return false; }
    int SchemaVersion() override;
    // The file's schema once this connection had migrated it (what
    // Options::schemaVersion let it reach): the store's classes write the
    // columns that version has.
    int MigratedVersion() const { return migrated_; }

    // Reads every page's structure now (quick_check), whatever the opening
    // did; throws Error (Corrupt) for a damaged file, which is left as it is.
    void CheckPages() override;
    // Whether the opening read every page's structure.
    bool PagesChecked() const override { return pagesChecked_; }

    // Tells the connection a read met a damaged page: the file is then not
    // taken as checked at the next opening. For the store's own classes.
    void NoteDamage() { claim_.NoteDamage(); }

    // A cheap probe (no read of the tables) for a window that polls for
    // changes: compare with the mark of the last look.
    ChangeMark Changes() override;

    // Whether a Transaction is open on this connection: the store's writes then join it.
    bool InTransaction() const override { return inTransaction_; }

    std::unique_ptr<backend::Transaction> Begin() override;
    std::unique_ptr<backend::History> MakeHistory() override;
    std::unique_ptr<backend::Journal> MakeJournal(Durability durability) override;
    std::unique_ptr<backend::OptOutList> MakeOptOutList() override;
    std::unique_ptr<backend::Templates> MakeTemplates() override;
    std::unique_ptr<backend::Leases> MakeLeases(std::chrono::milliseconds length, store::Leases::Clock clock) override;
    std::unique_ptr<backend::Repeats> MakeRepeats() override;
    std::vector<std::int64_t> CancelledRows(std::int64_t batchId) override;
    std::vector<SendsTo> AnsweredSendsSince(Time since) override;
    void KeepSetup(std::int64_t batchId, std::string_view setup) override;
    std::optional<std::string> SetupOf(std::int64_t batchId) override;
    std::optional<std::int64_t> CopiedId(const std::string& origin, const std::string& table,
                                         std::int64_t sourceId) override;
    void NoteCopied(const std::string& origin, const std::string& table, std::int64_t sourceId,
                    std::int64_t targetId) override;
    std::optional<std::string> Setting(const std::string& name) override;
    void SetSetting(const std::string& name, const std::optional<std::string>& value) override;
    std::vector<std::pair<std::string, std::string>> Settings() override;

    // The connection, for the store's own classes.
    SQLite::Database& Sql() { return *sql_; }
    // `sql` prepared once for this connection and kept; reset it after each use.
    SQLite::Statement& Prepared(const std::string& sql);

    // Marks a database file as open in this process while it is held; see
    // database.cpp for why the process must know.
    class FileClaim {
    public:
        FileClaim() = default;
        FileClaim(std::filesystem::path file, std::uint64_t device, std::uint64_t inode, bool first)
            : file_(std::move(file)), device_(device), inode_(inode), held_(true), first_(first) {}
        ~FileClaim();
        FileClaim(FileClaim&& other) noexcept;
        FileClaim& operator=(FileClaim&& other) noexcept;

        // Whether, when this claim was made, no connection of another
        // process held the file and none of this one that vouched for it.
        bool First() const { return first_; }
        // The file, links resolved: its WAL and stamp are beside it.
        const std::filesystem::path& File() const { return file_; }
        // This process knows the file's pages sound (checked, or known as
        // torpedo left them): its last release may say so for the next
        // opening. NoteDamage takes that back for good.
        void Vouch() noexcept;
        void NoteDamage() noexcept;

    private:
        void Release() noexcept;
        std::filesystem::path file_;
        std::uint64_t device_ = 0;
        std::uint64_t inode_ = 0;
        bool held_ = false;
        bool first_ = false;
    };

private:
    friend class Transaction;
    // Connects, checks the file (every page when `checkPages`) and sets the
    // connection up; Error on failure.
    void Open(const Options& options, bool checkPages);

    std::filesystem::path path_;
    // Declared before the connection: released after it closes.
    FileClaim claim_;
    std::unique_ptr<SQLite::Database> sql_;
    bool inTransaction_ = false;
    bool pagesChecked_ = false;
    int migrated_ = 0;
    // Declared after the connection: the statements go first.
    std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> prepared_;
};

// Writes of the store's classes (History, Journal, OptOutList) made on `db`
// while this is open go into one transaction, committed by Commit at once:
// one commit for all of them instead of one each, and all of them or none.
// Rolled back when it goes without a Commit (an exception, say). Takes the
// write lock at its start (BEGIN IMMEDIATE); one at a time per connection.
// Throws Error.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void Commit();

private:
    Database& db_;
    bool open_ = false;
};

// The SQLite classes of the store's interface (store/backend.hpp); see the
// interface's headers (store/history.hpp, journal.hpp ...) for what each does.
class History final : public backend::History {
public:
    explicit History(Database& db) : db_(db) {}
    void SetBatch(std::optional<std::int64_t> batchId) override { batch_ = batchId; }
    void SetGatewayZone(std::string zone) override { zone_ = std::move(zone); }
    void SetDesk(std::string desk) override { desk_ = std::move(desk); }
    void Started(gateway::ActionRecord& record) override;
    void Finished(const gateway::ActionRecord& record) override;
    std::vector<Entry> List(const HistoryQuery& query) override;
    std::optional<Entry> Get(std::int64_t id) override;
    std::vector<Entry> ByOrder(std::string_view order, std::size_t limit) override;
    std::vector<Entry> ByNumber(std::string_view number, std::size_t limit, std::size_t offset) override;
    std::vector<OrderState> States(std::string_view baseAddress, std::string_view order) override;
    std::vector<OpenOrder> OrdersToRefresh(std::span<const std::string_view> finals) override;
    std::vector<Entry> ScheduledAmong(std::span<const std::int64_t> ids) override;
    ChangeMark Changes() override { return db_.Changes(); }

private:
    Database& db_;
    std::optional<std::int64_t> batch_;
    std::string zone_{kDefaultHistoryZone};
    std::string desk_;  // empty: this desk's
};

class Journal final : public backend::Journal {
public:
    Journal(Database& db, Durability durability);
    ~Journal() override;
    using Opened = store::Journal::Opened;
    using Claim = store::Journal::Claim;
    using Ending = store::Journal::Ending;
    Opened FindOrCreate(const NewBatch& wanted) override;
    std::optional<Batch> Find(std::string_view key) override;
    std::optional<Batch> Get(std::int64_t batchId) override;
    std::vector<Batch> Batches() override;
    std::vector<BatchRow> Rows(std::int64_t batchId) override;
    std::vector<BatchRow> Rows(std::int64_t batchId, SendState state) override;
    std::optional<BatchRow> Row(std::int64_t batchId, std::int64_t row) override;
    std::optional<SendState> StateOf(std::int64_t batchId, std::int64_t row) override;
    BatchCounts Counts(std::int64_t batchId) override;
    std::vector<std::string> ScheduledOrders(std::int64_t batchId) override;
    bool MarkSending(std::int64_t batchId, std::int64_t row, std::string_view number, std::string_view message,
                     std::size_t parts, bool retryUncertain, bool retryRefused, std::string_view date,
                     std::string_view time) override;
    SendState MarkOutcome(std::int64_t batchId, std::int64_t row, const gateway::ActionRecord& record) override;
    std::vector<bool> MarkSendingGroup(std::int64_t batchId, std::span<const Claim> rows, bool retryUncertain,
                                       bool retryRefused) override;
    void MarkOutcomeGroup(std::int64_t batchId, std::span<const Ending> rows) override;
    std::int64_t ResolveInterrupted(std::int64_t batchId) override;
    bool MarkWaiting(std::int64_t batchId, std::int64_t row, std::string_view number, std::string_view message,
                     std::size_t parts, std::string_view date, std::string_view time) override;
    std::vector<std::int64_t> WaitingBatches() override;
    std::int64_t DropWaiting(std::string_view number) override;
    std::vector<store::Journal::ScheduledOrder> ScheduledOrdersOf(std::string_view number) override;

private:
    // This journal's run (its lease in `runs`), begun at its first claim.
    std::int64_t Run(std::int64_t now);
    // Extends the journal's lease, if it has one, when an outcome is recorded.
    void Renew(std::int64_t now);
    Database& db_;
    std::optional<std::int64_t> run_;
    // The run of the group MarkSendingGroup is claiming, checked once for it.
    std::optional<std::int64_t> groupRun_;
};

class OptOutList final : public backend::OptOutList {
public:
    explicit OptOutList(Database& db) : db_(db) {}
    bool Add(std::string_view number) override;
    bool Remove(std::string_view number) override;
    bool Contains(std::string_view number) override;
    std::vector<std::string> List() override;
    std::size_t Import(std::span<const std::string> numbers) override;

private:
    Database& db_;
};

class Templates final : public backend::Templates {
public:
    explicit Templates(Database& db) : db_(db) {}
    using Saved = store::Templates::Saved;
    using Renamed = store::Templates::Renamed;
    Saved Add(std::string_view name, std::string_view text, std::optional<std::string_view> at, bool replace) override;
    std::optional<SavedTemplate> Get(std::string_view name) override;
    std::vector<SavedTemplate> List() override;
    Renamed Rename(std::string_view from, std::string_view to) override;
    bool Remove(std::string_view name) override;

private:
    Database& db_;
};

class Leases final : public backend::Leases {
public:
    using Clock = store::Leases::Clock;
    Leases(Database& db, std::chrono::milliseconds length, Clock clock);
    RunInfo Begin(const std::string& host, std::int64_t pid, const std::string& user) override;
    ClaimResult Claim(std::int64_t run, const MessageIdentity& message, std::optional<std::int64_t> batchId,
                      std::int64_t row, bool takeUncertain) override;
    void Settle(std::int64_t run, const MessageIdentity& message) override;
    void Renew(std::int64_t run) override;
    void Release(std::int64_t run) override;
    std::int64_t ResolveDead() override;
    std::optional<RunInfo> Get(std::int64_t run) override;
    std::optional<RunInfo> HolderOf(std::int64_t batchId, std::int64_t row) override;

private:
    Time Now() const;
    // Throws LeaseLost unless `run`'s lease is live; then extends it.
    void CheckAndRenew(std::int64_t run, std::int64_t now);
    // Throws LeaseLost when the store's path no longer names the file opened.
    void CheckSameFile() const;

    Database& db_;
    std::chrono::milliseconds length_;
    Clock clock_;
    // The device and inode of the store's file when the Leases was made;
    // nothing when it could not be read (a store in memory).
    std::optional<std::pair<std::uint64_t, std::uint64_t>> file_;
};

class Repeats final : public backend::Repeats {
public:
    explicit Repeats(Database& db) : db_(db) {}
    std::optional<EarlierSend> Earlier(const RepeatQuery& query) override;

private:
    Database& db_;
};

}  // namespace store::sqlite
