// What only the PostgreSQL backend has: its URL, its schema's versions and
// a claim that never waits for another desk's lock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pqxx/pqxx>
#include <thread>
#include <vector>

#include "backends.hpp"

namespace {

using store::pg::Connection;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(PgUrl, LeavesThePasswordOut) {
    struct Case {
        const char* url;
        const char* scrubbed;
    };
    const Case cases[] = {
        {"postgresql://torpedo@db.clinica:5432/torpedo", "postgresql://torpedo@db.clinica:5432/torpedo"},
        {"postgresql://torpedo:s%40gredo@db.clinica/torpedo", "postgresql://torpedo@db.clinica/torpedo"},
        {"postgres://:segredo@db/t?sslmode=require", "postgres://@db/t?sslmode=require"},
        {"postgresql://u@db/t?password=segredo&sslmode=verify-full", "postgresql://u@db/t?sslmode=verify-full"},
        {"postgresql:///torpedo?host=/run/postgresql", "postgresql:///torpedo?host=/run/postgresql"},
        {"postgresql://u:p@[::1]:5433", "postgresql://u@[::1]:5433"},
        // libpq reads the user's part up to an '@' before any '/', so a '?' there is the password's.
        {"postgresql://u:seg?redo@db/t", "postgresql://u@db/t"},
        {"postgresql://u:seg?redo@db/t?sslmode=require", "postgresql://u@db/t?sslmode=require"},
        // libpq decodes a parameter's name as well as its value.
        {"postgresql://u@db/t?pass%77ord=segredo", "postgresql://u@db/t"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(store::pg::ScrubbedUrl(c.url), c.scrubbed) << c.url;
    }
    EXPECT_TRUE(store::pg::IsUrl("postgresql://db/t"));
    EXPECT_TRUE(store::pg::IsUrl("PostgreSQL://db/t"));
    EXPECT_TRUE(store::pg::IsUrl("postgres://db/t"));
    EXPECT_FALSE(store::pg::IsUrl("/home/ana/torpedo.sqlite"));
    EXPECT_FALSE(store::pg::IsUrl("host=db dbname=t"));
}

TEST(PgConnection, AServerNotReachedIsCannotOpenNamingItWithoutThePassword) {
    // Port 1 on loopback: nothing listens there, the refusal is at once.
    try {
        Connection c("postgresql://torpedo:s3gr3d0@127.0.0.1:1/clinica?connect_timeout=5");
        FAIL() << "opened";
    } catch (const store::Error& e) {
        EXPECT_EQ(e.kind(), store::Error::Kind::CannotOpen);
        EXPECT_THAT(e.what(), HasSubstr("\"clinica\" on 127.0.0.1:1"));
        EXPECT_THAT(e.what(), Not(HasSubstr("s3gr3d0")));
        EXPECT_EQ(e.file(), "postgresql://torpedo@127.0.0.1:1/clinica?connect_timeout=5");
    }
    try {
        Connection c("/home/ana/torpedo.sqlite");
        FAIL() << "opened";
    } catch (const store::Error& e) {
        EXPECT_EQ(e.kind(), store::Error::Kind::CannotOpen);
    }
}

// libpq quotes a part of the URL it cannot decode as written: a password
// is left out of the message in that form too.
TEST(PgConnection, APasswordLibpqCannotDecodeIsLeftOutAsWritten) {
    const char* const urls[] = {
        "postgresql://torpedo:s3gr%41d0%zz@127.0.0.1:1/clinica",
        "postgresql://torpedo@127.0.0.1:1/clinica?password=s3gr%41d0%zz",
    };
    for (const char* url : urls) {
        try {
            Connection c(url);
            ADD_FAILURE() << "opened " << url;
        } catch (const store::Error& e) {
            EXPECT_EQ(e.kind(), store::Error::Kind::CannotOpen) << url;
            EXPECT_THAT(e.what(), Not(HasSubstr("s3gr"))) << url;
        }
    }
}

class PgSchema : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::optional<std::string> missing = storepg::ClusterMissing()) {
            GTEST_SKIP() << *missing;
        }
        url = storepg::FreshDatabase();
    }
    // Runs `sql` on the database as another program would.
    void Exec(const std::string& sql) {
        pqxx::connection c(url);
        pqxx::work w(c);
        w.exec(sql);
        w.commit();
    }
    std::string url;
};

TEST_F(PgSchema, MigratesAnEmptyDatabaseStepByStepAndAgainChangesNothing) {
    for (int version = 1; version <= Connection::kSchemaVersion; ++version) {
        Connection c(url, Connection::Options{version});
        EXPECT_EQ(c.SchemaVersion(), version);
        if (version == 2) {
            store::pg::OptOutList(c).Add("11999990001");
        }
    }
    for (int again = 0; again < 2; ++again) {
        Connection c(url);
        EXPECT_EQ(c.SchemaVersion(), Connection::kSchemaVersion);
        EXPECT_EQ(store::pg::OptOutList(c).List(), std::vector<std::string>{"11999990001"});
    }
    pqxx::connection c(url);
    pqxx::nontransaction n(c);
    EXPECT_EQ(n.exec("SELECT count(*) FROM torpedo_schema")[0][0].as<int>(), 1);
}

// Sends kept before the repeat check's columns count for it once migrated:
// their identity is filled in by the step, in the history's zone.
TEST_F(PgSchema, TheStepToVersion4GivesTheSendsKeptBeforeTheirIdentity) {
    { Connection c(url, Connection::Options{3}); }
    Exec(
        "INSERT INTO history (started_ms, ended_ms, base_address, action, origin, number, message, sched_date, "
        "sched_time, parts, reply, order_given, outcome, gave_order) VALUES "
        "(1900000000000, 1900000000005, 'http://gw', 'scheduled-send', 'cli', '11999990001', 'Olá  Ana', "
        "'31/12/2030', '09:30', 1, 'OK 7'::bytea, '7', 'answered', true), "
        "(1900000000000, 1900000000005, 'http://gw', 'send', 'cli', '11999990002', 'oi', NULL, NULL, 1, NULL, "
        "NULL, 'failed', false)");
    Exec("UPDATE history SET failure_kind = 'read-timeout' WHERE number = '11999990002'");
    store::Database db(url);
    EXPECT_EQ(db.SchemaVersion(), Connection::kSchemaVersion);
    store::Repeats repeats(db);
    store::RepeatQuery scheduled;
    scheduled.message = store::IdentityOf("11999990001", "OLA ANA", "31/12/2030", "09:30");
    scheduled.now = store::Time{} + std::chrono::milliseconds(1900000000000);
    const std::optional<store::EarlierSend> found = repeats.Earlier(scheduled);
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->uncertain);
    EXPECT_EQ(found->delivery, *store::GatewayMoment("31/12/2030", "09:30"));
    store::RepeatQuery failed;
    failed.message = store::IdentityOf("11999990002", "oi");
    failed.now = scheduled.now;
    const std::optional<store::EarlierSend> uncertain = repeats.Earlier(failed);
    ASSERT_TRUE(uncertain) << "a read timeout may have reached the gateway";
    EXPECT_TRUE(uncertain->uncertain);
}

TEST_F(PgSchema, DesksOpeningANewDatabaseAtOnceMigrateItOnce) {
    std::vector<std::jthread> desks;
    std::atomic<int> opened{0};
    for (int desk = 0; desk < 4; ++desk) {
        desks.emplace_back([&] {
            Connection c(url);
            opened += c.SchemaVersion() == Connection::kSchemaVersion ? 1 : 0;
        });
    }
    desks.clear();
    EXPECT_EQ(opened, 4);
}

TEST_F(PgSchema, RefusesADatabaseOfANewerTorpedoAndLeavesIt) {
    { Connection c(url); }
    Exec("UPDATE torpedo_schema SET version = version + 1");
    try {
        Connection c(url);
        FAIL() << "opened";
    } catch (const store::Error& e) {
        EXPECT_EQ(e.kind(), store::Error::Kind::NewerVersion);
        EXPECT_THAT(e.what(), HasSubstr("a newer torpedo"));
        EXPECT_THAT(e.what(), HasSubstr("\"store_"));
    }
    pqxx::connection c(url);
    pqxx::nontransaction n(c);
    EXPECT_EQ(n.exec("SELECT version FROM torpedo_schema")[0][0].as<int>(), Connection::kSchemaVersion + 1);
}

TEST_F(PgSchema, APasswordInTheUrlIsUsedButNeverShown) {
    // The test server trusts loopback, so it takes any password.
    std::string withPassword = url;
    withPassword.replace(withPassword.find("torpedo@"), 8, "torpedo:s%3Fgr3d0@");
    {
        Connection c(withPassword);
        EXPECT_EQ(c.Url(), url);
        EXPECT_EQ(c.Secret(), "s?gr3d0");
    }
    Exec("UPDATE torpedo_schema SET version = version + 1");
    try {
        Connection c(withPassword);
        FAIL() << "opened";
    } catch (const store::Error& e) {
        EXPECT_THAT(e.what(), Not(HasSubstr("gr3d0")));
        EXPECT_EQ(e.file(), url);
    }
}

TEST_F(PgSchema, RefusesADatabaseHoldingAnotherProgramsTables) {
    Exec("CREATE TABLE history (id integer, what text)");
    try {
        Connection c(url);
        FAIL() << "opened";
    } catch (const store::Error& e) {
        EXPECT_EQ(e.kind(), store::Error::Kind::Corrupt);
    }
    pqxx::connection c(url);
    pqxx::nontransaction n(c);
    EXPECT_TRUE(n.exec("SELECT to_regclass('torpedo_schema')")[0][0].is_null());
}

// The server ends the connection (an administrator, a restart): the next
// statement fails as Io naming the database, and nothing half-done stays.
TEST_F(PgSchema, AConnectionTheServerEndedFailsAsIoNamingTheDatabase) {
    Connection c(url);
    store::pg::OptOutList list(c);
    list.Add("11999990001");
    {
        pqxx::connection admin(url);
        pqxx::nontransaction n(admin);
        n.exec_params(
            "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = $1 AND pid <> "
            "pg_backend_pid()",
            url.substr(url.rfind('/') + 1));
    }
    try {
        store::pg::Transaction transaction(c);
        list.Add("11999990002");
        transaction.Commit();
        FAIL() << "written on an ended connection";
    } catch (const store::Error& e) {
        EXPECT_EQ(e.kind(), store::Error::Kind::Io) << e.what();
        EXPECT_THAT(e.what(), HasSubstr("\"store_"));
    }
    Connection other(url);
    EXPECT_EQ(store::pg::OptOutList(other).List(), std::vector<std::string>{"11999990001"});
}

// A row another desk holds (its claim not committed yet) is refused at
// once, not waited for: the second connection gives up on a lock after a
// second, which a wait would turn into an Error.
TEST_F(PgSchema, AClaimSkipsARowAnotherDeskHoldsWithoutWaiting) {
    Connection first(url);
    Connection second(url + "?options=-c%20lock_timeout%3D1000");
    store::pg::Journal one(first);
    store::pg::Journal two(second);
    const std::int64_t batch = one.FindOrCreate(store::NewBatch{"k", "f.csv", "", "", 2, 2}).batch.id;
    gateway::ActionRecord failed;
    failed.failure = gateway::FetchError::Kind::CouldNotConnect;
    ASSERT_TRUE(one.MarkSending(batch, 0, "11999990001", "m", 1));
    one.MarkOutcome(batch, 0, failed);  // "falhou": may be claimed again
    {
        store::pg::Transaction held(first);
        ASSERT_TRUE(one.MarkSending(batch, 0, "11999990001", "m", 1));
        EXPECT_FALSE(two.MarkSending(batch, 0, "11999990001", "m", 1));
        EXPECT_TRUE(two.MarkSending(batch, 1, "11999990002", "m", 1));
    }  // rolled back: "falhou" again
    EXPECT_EQ(two.StateOf(batch, 0), store::SendState::Falhou);
    EXPECT_TRUE(two.MarkSending(batch, 0, "11999990001", "m", 1));
    EXPECT_FALSE(one.MarkSending(batch, 0, "11999990001", "m", 1));
}

}  // namespace
