#include "backends.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <pqxx/pqxx>
#include <stdexcept>

namespace storepg {
namespace {

// Started by the first test that asks (ctest runs the tests of the
// program one by one, most need no server), stopped after the last test.
class ClusterEnvironment : public ::testing::Environment {
public:
    void TearDown() override { cluster.reset(); }

    testsupport::PgCluster* Get() {
        if (!tried) {
            tried = true;
            missing = testsupport::PgCluster::Missing();
            if (!missing) {
                cluster = std::make_unique<testsupport::PgCluster>();
            }
        }
        return cluster.get();
    }

    bool tried = false;
    std::optional<std::string> missing;
    std::unique_ptr<testsupport::PgCluster> cluster;
};

ClusterEnvironment* const theEnvironment =
    static_cast<ClusterEnvironment*>(::testing::AddGlobalTestEnvironment(new ClusterEnvironment));

}  // namespace

testsupport::PgCluster* Cluster() { return theEnvironment->Get(); }

std::optional<std::string> ClusterMissing() {
    if (Cluster() == nullptr && theEnvironment->missing) {
        return theEnvironment->missing;
    }
    if (Cluster() == nullptr) {
        return "the test cluster did not start";
    }
    return std::nullopt;
}

void SqliteBackend::Exec(const std::string& sql) const { Open()->Sql().exec(sql); }

void PgBackend::Exec(const std::string& sql) const {
    pqxx::connection c(url);
    pqxx::work w(c);
    w.exec(sql);
    w.commit();
}

std::string FreshDatabase() {
    static std::atomic<int> made{0};
    if (Cluster() == nullptr) {
        throw std::runtime_error("no test cluster");
    }
    return Cluster()->CreateDatabase("store_" + std::to_string(++made));
}

}  // namespace storepg
