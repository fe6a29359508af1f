#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "store/error.hpp"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace store {

// Where torpedo keeps its database file: $XDG_DATA_HOME/torpedo/torpedo.sqlite,
// or ~/.local/share/torpedo/torpedo.sqlite when XDG_DATA_HOME is unset,
// empty or not absolute. Throws Error (CannotOpen) when there is no home.
std::filesystem::path DefaultPath();

// The store the programs open unless told: the one a ChosenLocation holds,
// else TORPEDO_STORE when it is set and not empty (a file, or a
// postgresql:// URL), else DefaultPath().
std::filesystem::path DefaultLocation();

// The store a program was told to use (torpedo-cli --store) is
// DefaultLocation() while this lives, and the one before it after; nothing
// leaves it as it was. Make it before any thread opens the store.
class ChosenLocation {
public:
    explicit ChosenLocation(std::optional<std::filesystem::path> location);
    ~ChosenLocation();
    ChosenLocation(const ChosenLocation&) = delete;
    ChosenLocation& operator=(const ChosenLocation&) = delete;

private:
    std::optional<std::filesystem::path> before_;
    bool set_ = false;
};

// Whether a store's location names a shared PostgreSQL database (a
// postgresql:// or postgres:// URL) rather than a file.
bool IsSharedLocation(const std::filesystem::path& location);

// What changed since an earlier look: two marks differ when some connection
// (this one or another) committed a change in between.
struct ChangeMark {
    std::int64_t dataVersion = 0;  // moves with commits of other connections
    std::int64_t ownChanges = 0;   // rows this connection changed
    bool operator==(const ChangeMark&) const = default;
};

// How a store's file is opened; a shared database takes schemaVersion alone.
struct DatabaseOptions {
    // How long a write waits for another connection's write to end.
    std::chrono::milliseconds busyTimeout{5000};
    // Migrate no further than this version (tests make older stores with it);
    // 0: the newest, the one the backend writes.
    int schemaVersion = 0;
    // Read every page's structure at the opening (quick_check: tens of
    // milliseconds per 100,000 rows) when the file is not known to be as
    // torpedo left it: see sqlite.hpp. A connection that only reads may
    // skip it even then when the file needs no migration: a damaged page
    // it meets later fails that read with Corrupt, and the writers check.
    bool checkPages = true;
    // Only reads, for a store this user cannot write (a read-only folder
    // or mount, another user's file): nothing is created, migrated or
    // stamped, a file at an older schema is refused, and every write
    // fails with Error (CannotOpen). When SQLite cannot read the WAL's
    // index (no -shm file, none can be made) the file is read as it is
    // on disk (immutable), without what a WAL still holds.
    bool readOnly = false;
};

namespace backend {
class Connection;
}
namespace sqlite {
class Database;
}

// One connection to a store: the SQLite file (store/sqlite.hpp) or a shared
// PostgreSQL database (store/pg/), chosen by its location; History,
// Journal, OptOutList, Templates, Leases and Repeats opened on it work the
// same on both. Use it from one thread at a time; each thread that writes
// at the same time as another opens its own. Throws Error.
class Database {
public:
    // The file's schema this program writes: the number of steps of
    // schema.cpp's migrations, counted there (the shared database's is
    // pg::Connection::kSchemaVersion).
    static const int kSchemaVersion;
    using Options = DatabaseOptions;

    // A postgresql:// or postgres:// URL opens the shared database; any
    // other location is the file.
    explicit Database(const std::filesystem::path& location = DefaultLocation());
    Database(const std::filesystem::path& location, Options options);
    explicit Database(std::unique_ptr<backend::Connection> connection);
    ~Database();
    Database(Database&&) noexcept;
    Database& operator=(Database&&) noexcept;

    // The file, or the shared database's URL without its password.
    const std::filesystem::path& Path() const;
    // Whether it is a shared database.
    bool Shared() const;
    int SchemaVersion();
    // Whether a Transaction is open on this connection: the store's writes then join it.
    bool InTransaction() const;
    // A cheap probe for a window that polls for changes: compare with the mark of the last look.
    ChangeMark Changes();
    // Reads every page's structure now (the file's quick_check; nothing on
    // a shared database, whose server keeps its own pages); throws Error
    // (Corrupt) for a damaged file, which is left as it is.
    void CheckPages();
    bool PagesChecked() const;

    // The backend, for the store's own classes.
    backend::Connection& Backend() { return *connection_; }
    // The SQLite connection, or null on a shared database.
    sqlite::Database* Sqlite();

    // For a file's tests and tools: what sqlite::Database has of the same
    // name. Throw Error on a shared database.
    SQLite::Database& Sql();
    SQLite::Statement& Prepared(const std::string& sql);
    int MigratedVersion();
    void NoteDamage();

private:
    sqlite::Database& File();
    std::unique_ptr<backend::Connection> connection_;
};

namespace backend {
class Transaction;
}

// Writes of the store's classes (History, Journal, OptOutList ...) made on
// `db` while this is open go into one transaction, committed by Commit at
// once: one commit for all of them instead of one each, and all of them or
// none. Rolled back when it goes without a Commit (an exception, say). On
// the file it takes the write lock at its start (BEGIN IMMEDIATE); one at a
// time per connection. Throws Error.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void Commit();

private:
    std::unique_ptr<backend::Transaction> open_;
};

}  // namespace store
