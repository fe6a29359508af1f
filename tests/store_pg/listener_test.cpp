// The history's listener on a shared database: notified of the commits of
// other connections, through its socket as a window's event loop sees it.
#include "store/pg/listener.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <pqxx/pqxx>
#include <string>

#include "backends.hpp"
#include "store/database.hpp"
#include "store/history.hpp"
#include "store/opt_out.hpp"
#include "store/store_support.hpp"

namespace {

using store::pg::HistoryListener;
using namespace std::chrono_literals;

class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = storepg::ClusterMissing()) {
            GTEST_SKIP() << *missing;
        }
        url_ = storepg::FreshDatabase();
    }
    // Whether the socket turns readable within `timeout`, as a QSocketNotifier would see it.
    static bool Readable(int socket, std::chrono::milliseconds timeout) {
        pollfd fd{socket, POLLIN, 0};
        return ::poll(&fd, 1, static_cast<int>(timeout.count())) == 1;
    }
    std::string url_;
};

TEST_F(ListenerTest, HearsTheHistoryOfOtherConnectionsAsTheyCommit) {
    HistoryListener listener(url_);
    store::Database other(url_);
    store::History history(other);

    // Three records in one transaction: told once it committed.
    {
        store::Transaction transaction(other);
        for (int i = 0; i < 3; ++i) {
            storetest::Keep(history, storetest::Finished(gateway::Action::SendNow, "1198765000" + std::to_string(i),
                                                         "Oi", "OK " + std::to_string(100 + i)));
        }
        EXPECT_EQ(listener.Take(), 0u) << "told before the commit";
        transaction.Commit();
    }
    ASSERT_TRUE(Readable(listener.Socket(), 10s));
    std::size_t heard = listener.Take();
    for (int tries = 0; heard == 0 && tries < 100 && Readable(listener.Socket(), 100ms); ++tries) {
        heard += listener.Take();  // readable for a part of the message
    }
    EXPECT_EQ(heard, 1u);

    // A write that is not the history's tells nothing; the next record is
    // told again (once or twice: it is written as it starts, then as it ends).
    store::OptOutList(other).Add("11987650009");
    storetest::Keep(history, storetest::Finished(gateway::Action::Status, "", "", "ENVIADO", "100"));
    heard = listener.Await(10s);
    for (int tries = 0; heard < 2 && tries < 100 && Readable(listener.Socket(), 100ms); ++tries) {
        heard += listener.Take();
    }
    EXPECT_GE(heard, 1u);
    EXPECT_LE(heard, 2u);
}

TEST_F(ListenerTest, SaysSoWhenItsConnectionIsLost) {
    HistoryListener listener(url_);
    {
        pqxx::connection admin(url_);
        pqxx::nontransaction n(admin);
        n.exec_params(
            "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = $1 AND pid <> "
            "pg_backend_pid()",
            url_.substr(url_.rfind('/') + 1));
    }
    EXPECT_THROW(
        {
            for (int i = 0; i < 100; ++i) {
                listener.Await(100ms);
            }
        },
        store::Error);
}

}  // namespace
