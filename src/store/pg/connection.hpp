#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "store/backend.hpp"
#include "store/error.hpp"

namespace store::pg {

// Whether `store` names a PostgreSQL database: a URL as libpq takes it,
// postgresql://[user@][host][:port][/database][?parameters].
bool IsUrl(std::string_view store);

// `url` without a password, for messages and logs: the one after the user
// name ("user:secret@") and a "password=" parameter are left out.
std::string ScrubbedUrl(std::string_view url);

// One connection to a shared torpedo database on a PostgreSQL server (15 or
// newer), checked and brought to the current schema. Use it from one thread
// at a time; each thread opens its own.
//
// The URL goes to libpq as it is: the password comes from ~/.pgpass or a
// service file (PGPASSFILE, PGSERVICEFILE, "service=" in the URL), TLS from
// "sslmode" and its neighbours. A password written in the URL is used but
// never shown: Url() and every Error's message leave it out.
//
// Opening refuses a database whose schema a newer torpedo wrote, one that
// holds another program's tables and one that does not keep text as UTF-8,
// with an Error and the database left as it was. Times are kept as
// milliseconds since 1970-01-01 UTC, as in the SQLite file.
class Connection final : public backend::Connection {
public:
    // The schema this program writes: the number of steps of pg/schema.cpp's
    // migrations, counted there. The table torpedo_schema holds the database's.
    static const int kSchemaVersion;

    struct Options {
        // Migrate no further than this version (tests make older databases with it).
        int schemaVersion = kSchemaVersion;
    };

    explicit Connection(const std::string& url);
    Connection(const std::string& url, Options options);
    ~Connection() override;
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;

    // The URL without its password.
    const std::string& Url() const { return url_; }
    // What messages call the database: `"torpedo" on db.example:5432`.
    const std::string& Where() const { return where_; }
    int SchemaVersion() override;

    // Whether a Transaction is open on this connection: the store's writes then join it.
    bool InTransaction() const override;

    // The store's interface (store/backend.hpp).
    const std::filesystem::path& Path() const override { return path_; }
    bool Shared() const override { return true; }
    ChangeMark Changes() override;
    // The server keeps its own pages: nothing to read here.
    void CheckPages() override {}
    bool PagesChecked() const override { return false; }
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

    // The libpq connection and its open transaction, for the backend's own classes (pg/sql.hpp).
    struct Impl;
    Impl& Sql() { return *impl_; }
    // The password the URL gave, for leaving it out of messages; empty when none.
    const std::string& Secret() const;

private:
    std::string url_;
    std::filesystem::path path_;
    std::string where_;
    std::unique_ptr<Impl> impl_;
};

// Writes of the backend's classes made on `connection` while this is open
// go into one transaction, committed by Commit at once: all of them or none.
// Rolled back when it goes without a Commit. One at a time per connection.
// Throws Error.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void Commit();

private:
    Connection& connection_;
    bool open_ = false;
};

}  // namespace store::pg
