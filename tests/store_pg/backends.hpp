#pragma once

// The two store backends behind one face for the store's table of cases:
// each test gets a fresh store (an SQLite file in a temporary folder, or a
// database of its own on the test program's one PostgreSQL cluster) and
// opens connections to it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "store/database.hpp"
#include "store/history.hpp"
#include "store/journal.hpp"
#include "store/leases.hpp"
#include "store/opt_out.hpp"
#include "store/pg/connection.hpp"
#include "store/pg/history.hpp"
#include "store/pg/journal.hpp"
#include "store/pg/opt_out.hpp"
#include "store/pg/templates.hpp"
#include "store/repeats.hpp"
#include "store/templates.hpp"
#include "support/pg_cluster.hpp"
#include "support/temporary_dir.hpp"

namespace storepg {

// The test program's cluster, started before the first test and stopped
// after the last; null with Missing() saying why when none can run here.
testsupport::PgCluster* Cluster();
std::optional<std::string> ClusterMissing();
// A fresh database on the cluster, with its URL.
std::string FreshDatabase();

// Both through the store's one interface (store/database.hpp): only the
// location differs.
struct StoreTypes {
    using Handle = store::Database;
    using Transaction = store::Transaction;
    using OptOutList = store::OptOutList;
    using Templates = store::Templates;
    using Journal = store::Journal;
    using History = store::History;
    using Leases = store::Leases;
    using Repeats = store::Repeats;
};

struct SqliteBackend : StoreTypes {
    static std::optional<std::string> Missing() { return std::nullopt; }
    std::string Location() const { return (dir.path() / "torpedo.sqlite").string(); }
    std::unique_ptr<Handle> Open() const { return std::make_unique<Handle>(Location()); }
    // Runs `sql` on the store as another program would: for what no desk does.
    void Exec(const std::string& sql) const;

    testsupport::TemporaryDir dir;
};

struct PgBackend : StoreTypes {
    static std::optional<std::string> Missing() { return ClusterMissing(); }
    std::string Location() const { return url; }
    std::unique_ptr<Handle> Open() const { return std::make_unique<Handle>(url); }
    void Exec(const std::string& sql) const;

    std::string url = FreshDatabase();
};

using Backends = ::testing::Types<SqliteBackend, PgBackend>;

// The backends' names in the tests' names: "JournalBoth/Postgres.…".
struct BackendName {
    template <class B>
    static std::string GetName(int) {
        return std::is_same_v<B, SqliteBackend> ? "Sqlite" : "Postgres";
    }
};

}  // namespace storepg
