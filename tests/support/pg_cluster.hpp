#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace testsupport {

class ChildProcess;

// A throwaway PostgreSQL 15 server for one test: a cluster made by initdb in
// a fresh temporary folder, listening on a free loopback port (and on a unix
// socket in that folder), with fsync off, stopped and removed with its
// folder when the object goes, also when the test fails.
//
// The server refuses to run as root, and CI runs as root: then initdb and
// pg_ctl run as `nobody` (through setpriv), the folder is outside root's
// home and owned by that user; as any other user they run directly. The
// superuser is `torpedo`, trusted without a password on loopback only.
//
// Each object has its own folder (mkdtemp) and port (one the kernel gave
// free, and another if the server finds it taken meanwhile), so tests run
// with `ctest -j` in parallel. A watchdog process stops the server and
// removes the folder should the test program die without its destructors (a
// crash, a kill at ctest's timeout), so no server outlives its test.
//
// How the store's tests use it, once the store has its PostgreSQL backend:
// one table of cases run against both backends, a fixture parameterised by
// the backend, e.g.
//
//     class StoreTest : public ::testing::TestWithParam<Backend> { ... };
//     INSTANTIATE_TEST_SUITE_P(Both, StoreTest, ::testing::Values(Backend::Sqlite, Backend::Postgres));
//
// where the PostgreSQL fixture skips with PgCluster::Missing() when that is
// set, starts one PgCluster for the suite (SetUpTestSuite: a cluster takes
// about a second to start) and gives each test a database of its own from
// CreateDatabase, whose URL the store opens as it would open a desk's
// `--store postgresql://...`.
class PgCluster {
public:
    // Where the server's programs are (initdb, pg_ctl, createdb, postgres).
    static constexpr const char* kBinaries = "/usr/lib/postgresql/15/bin";

    // Why no cluster can be started here (the PostgreSQL 15 programs are
    // not installed: scripts/setup installs them), for GTEST_SKIP; nothing
    // when one can.
    static std::optional<std::string> Missing();

    // Makes and starts the cluster, on `firstPort` when it is free (for the
    // test of a port found taken) and else on one the kernel gives. Throws
    // std::runtime_error with what initdb or the server said when it cannot.
    explicit PgCluster(std::optional<int> firstPort = std::nullopt);
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // "postgresql://torpedo@127.0.0.1:PORT/DATABASE"; the database
    // initdb made, "postgres", by default.
    std::string Url(const std::string& database = "postgres") const;
    int Port() const { return port_; }
    // Makes an empty database (createdb) and gives its URL.
    std::string CreateDatabase(const std::string& name);

    const std::filesystem::path& Folder() const { return folder_; }
    // The server's process (the postmaster), from its postmaster.pid.
    pid_t ServerPid() const;

    // The server stops as a crash stops it (pg_ctl -m immediate: what it
    // had not written of its log is lost), its data kept; Restart brings it
    // back on the same port.
    void Crash();
    void Restart();

private:
    bool Start();  // false when the port was taken meanwhile
    void Stop() noexcept;

    std::filesystem::path folder_;
    std::filesystem::path data_;
    std::optional<std::pair<uid_t, gid_t>> owner_;  // the user the server runs as, when not this one
    int port_ = 0;
    std::unique_ptr<ChildProcess> watchdog_;
};

}  // namespace testsupport
