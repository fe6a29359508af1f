#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "store/error.hpp"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace store {

// Where torpedo keeps its database: $XDG_DATA_HOME/torpedo/torpedo.sqlite,
// or ~/.local/share/torpedo/torpedo.sqlite when XDG_DATA_HOME is unset,
// empty or not absolute. Throws Error (CannotOpen) when there is no home.
std::filesystem::path DefaultPath();

// What changed since an earlier look: two marks differ when some connection
// (this one or another) committed a change in between.
struct ChangeMark {
    std::int64_t dataVersion = 0;  // moves with commits of other connections
    std::int64_t ownChanges = 0;   // rows this connection changed
    bool operator==(const ChangeMark&) const = default;
};

// One connection to the database file, opened, checked and brought to the
// current schema. Use it from one thread at a time; each thread that writes
// at the same time as another opens its own.
//
// Opening never repairs, overwrites, truncates or deletes the file: a file
// that is not a torpedo database, is damaged, or was written by a newer
// torpedo is refused with an Error and left as it was. A missing file is
// created 0600, in folders created 0700 (existing folders keep their mode).
// Times are kept as milliseconds since 1970-01-01 UTC.
class Database {
public:
    // The schema this program writes; PRAGMA user_version holds the file's.
    static constexpr int kSchemaVersion = 7;

    struct Options {
        // How long a write waits for another connection's write to end.
        std::chrono::milliseconds busyTimeout{5000};
        // Migrate no further than this version (tests make older files with it).
        int schemaVersion = kSchemaVersion;
        // Read every page's structure at the opening (quick_check, whose
        // cost grows with the file: README, The store) when the file is not
        // known to be as torpedo left it: see database.cpp. A connection that
        // only reads may skip it even then when the file needs no migration:
        // a damaged page it meets later fails that read with Corrupt, and
        // the writers check.
        bool checkPages = true;
        // Only reads, for a store this user cannot write (a read-only folder
        // or mount, another user's file): nothing is created, migrated or
        // stamped, a file at an older schema is refused, and every write
        // fails with Error (CannotOpen). When SQLite cannot read the WAL's
        // index (no -shm file, none can be made) the file is read as it is
        // on disk (immutable), without what a WAL still holds.
        bool readOnly = false;
    };

    explicit Database(std::filesystem::path path = DefaultPath());
    Database(std::filesystem::path path, Options options);
    ~Database();
    Database(Database&&) noexcept;
    Database& operator=(Database&&) noexcept;

    const std::filesystem::path& Path() const { return path_; }
    int SchemaVersion();
    // The file's schema once this connection had migrated it (what
    // Options::schemaVersion let it reach): the store's classes write the
    // columns that version has.
    int MigratedVersion() const { return migrated_; }

    // Reads every page's structure now (quick_check), whatever the opening
    // did; throws Error (Corrupt) for a damaged file, which is left as it is.
    void CheckPages();
    // Whether the opening read every page's structure.
    bool PagesChecked() const { return pagesChecked_; }

    // Tells the connection a read met a damaged page: the file is then not
    // taken as checked at the next opening. For the store's own classes.
    void NoteDamage() { claim_.NoteDamage(); }

    // A cheap probe (no read of the tables) for a window that polls for
    // changes: compare with the mark of the last look.
    ChangeMark Changes();

    // Whether a Transaction is open on this connection: the store's writes then join it.
    bool InTransaction() const { return inTransaction_; }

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

}  // namespace store
