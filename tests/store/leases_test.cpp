#include "store/leases.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store/journal.hpp"
#include "store_support.hpp"

using store::ClaimResult;
using store::Database;
using store::LeaseLost;
using store::Leases;
using store::SendState;
using storetest::TempData;
using namespace std::chrono_literals;
using Kind = ClaimResult::Kind;

namespace {

// A clock the test moves by hand: no test here sleeps.
struct HandClock {
    store::Time now = std::chrono::sys_days(std::chrono::year(2030) / 3 / 10) + 12h;
    Leases::Clock Clock() {
        return [this] { return now; };
    }
};

const store::MessageIdentity kPair = store::IdentityOf("11987650001", "Oi Ana");
const store::MessageIdentity kOther = store::IdentityOf("11987650002", "Oi Bia");

// Two runs on one store, each with its own connection, as two processes have.
class LeasesTest : public ::testing::Test {
protected:
    TempData t;
    HandClock clock;
    Database dbA;
    Database dbB;
    Leases a{dbA, store::kDefaultLease, clock.Clock()};
    Leases b{dbB, store::kDefaultLease, clock.Clock()};
};

TEST_F(LeasesTest, ALiveRunRefusesASecondRunsClaimOfThePairNamingItself) {
    const store::RunInfo first = a.Begin("recepcao", 4242, "ana");
    const store::RunInfo second = b.Begin("diretoria", 777, "bia");
    EXPECT_EQ(a.Claim(first.id, kPair, 1, 0).kind, Kind::Claimed);
    // Another batch holding the same message: the identity decides, not the batch.
    const ClaimResult refused = b.Claim(second.id, kPair, 2, 5);
    EXPECT_EQ(refused.kind, Kind::HeldByLiveRun);
    ASSERT_TRUE(refused.holder.has_value());
    EXPECT_EQ(refused.holder->host, "recepcao");
    EXPECT_EQ(refused.holder->pid, 4242);
    EXPECT_EQ(refused.holder->user, "ana");
    EXPECT_EQ(refused.batchId, 1);
    EXPECT_EQ(refused.row, 0);
    EXPECT_EQ(b.Claim(second.id, kOther, 2, 6).kind, Kind::Claimed);
    EXPECT_EQ(a.Claim(first.id, kPair, 1, 0).kind, Kind::HeldByThisRun);
    // Scheduled for another moment: another message.
    const store::MessageIdentity later = store::IdentityOf("11987650001", "Oi Ana", "15/03/2030", "09:30");
    EXPECT_EQ(b.Claim(second.id, later, 2, 7).kind, Kind::Claimed);
    // Settled, the pair is free again (the repeat check is the history's).
    a.Settle(first.id, kPair);
    EXPECT_EQ(b.Claim(second.id, kPair, 2, 5).kind, Kind::Claimed);
}

// A run stopped (SIGSTOP, Ctrl+Z) and continued within its lease is live:
// its claims hold and its next claim goes through.
TEST_F(LeasesTest, APauseWithinTheLeaseStaysLive) {
    const store::RunInfo first = a.Begin("recepcao", 4242, "ana");
    const store::RunInfo second = b.Begin("diretoria", 777, "bia");
    EXPECT_EQ(a.Claim(first.id, kPair, 1, 0).kind, Kind::Claimed);
    clock.now += store::kDefaultLease - 1s;
    EXPECT_EQ(b.ResolveDead(), 0);
    EXPECT_EQ(b.Claim(second.id, kPair, 2, 0).kind, Kind::HeldByLiveRun);
    EXPECT_EQ(a.Claim(first.id, kOther, 1, 1).kind, Kind::Claimed);  // renews
    clock.now += store::kDefaultLease - 1s;
    a.Renew(first.id);
    b.Renew(second.id);
    clock.now += store::kDefaultLease - 1s;
    EXPECT_EQ(b.Claim(second.id, kPair, 2, 0).kind, Kind::HeldByLiveRun);
    EXPECT_NO_THROW(a.Claim(first.id, store::IdentityOf("11987650003", "x"), 1, 2));
}

TEST_F(LeasesTest, AfterTheLeaseRunsOutThePairIsIncertoAndItsRowToo) {
    store::Journal journal(dbA);
    store::NewBatch wanted;
    wanted.key = "k";
    wanted.fileName = "lista.csv";
    wanted.rows = 2;
    const std::int64_t batch = journal.FindOrCreate(wanted).batch.id;
    const store::RunInfo dead = a.Begin("recepcao", 4242, "ana");
    {
        store::Transaction claim(dbA);
        ASSERT_EQ(a.Claim(dead.id, kPair, batch, 0).kind, Kind::Claimed);
        ASSERT_TRUE(journal.MarkSending(batch, 0, kPair.number, "Oi Ana", 1));
        claim.Commit();
    }
    // Killed: no renewal, no release.
    clock.now += store::kDefaultLease + 1s;
    const store::RunInfo second = b.Begin("recepcao", 4343, "ana");
    EXPECT_EQ(b.ResolveDead(), 1);
    EXPECT_EQ(store::Journal(dbB).StateOf(batch, 0), SendState::Incerto);
    const ClaimResult taken = b.Claim(second.id, kPair, batch, 0);
    EXPECT_EQ(taken.kind, Kind::HeldByDeadRun);
    EXPECT_EQ(taken.holder->pid, 4242);
    EXPECT_EQ(b.Claim(second.id, kPair, batch, 0).kind, Kind::HeldByDeadRun) << "never silently re-sent";
    // --retry-uncertain asks to send it again.
    EXPECT_EQ(b.Claim(second.id, kPair, batch, 0, true).kind, Kind::Claimed);
    EXPECT_EQ(b.Claim(second.id, kPair, batch, 0).kind, Kind::HeldByThisRun);
}

// A live run's rows "enviando" are its own: resolving the dead leaves them.
TEST_F(LeasesTest, ResolvingTheDeadLeavesALiveRunsRows) {
    store::Journal journal(dbA);
    store::NewBatch wanted;
    wanted.key = "k";
    wanted.fileName = "lista.csv";
    const std::int64_t batch = journal.FindOrCreate(wanted).batch.id;
    const store::RunInfo live = a.Begin("recepcao", 4242, "ana");
    {
        store::Transaction claim(dbA);
        ASSERT_EQ(a.Claim(live.id, kPair, batch, 0).kind, Kind::Claimed);
        ASSERT_TRUE(journal.MarkSending(batch, 0, kPair.number, "Oi Ana", 1));
        claim.Commit();
    }
    ASSERT_TRUE(journal.MarkSending(batch, 1, kOther.number, "Oi Bia", 1));  // a torpedo without leases left it
    clock.now += 10s;
    EXPECT_EQ(b.ResolveDead(), 1);
    EXPECT_EQ(journal.StateOf(batch, 0), SendState::Enviando);
    EXPECT_EQ(journal.StateOf(batch, 1), SendState::Incerto);
}

// A run of this host whose process is gone (kill -9) is dead at once,
// well within its lease; one whose process is there (stopped, say) is live.
TEST_F(LeasesTest, ARunWhoseProcessIsGoneFromThisHostIsDeadAtOnce) {
    store::Journal journal(dbA);
    store::NewBatch wanted;
    wanted.key = "k";
    wanted.fileName = "lista.csv";
    const std::int64_t batch = journal.FindOrCreate(wanted).batch.id;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    const std::string here = Leases(dbA).Begin().host;
    const store::RunInfo gone = a.Begin(here, child, "ana");
    const store::RunInfo alive = a.Begin(here, ::getpid(), "ana");
    {
        store::Transaction claim(dbA);
        ASSERT_EQ(a.Claim(gone.id, kPair, batch, 0).kind, Kind::Claimed);
        ASSERT_TRUE(journal.MarkSending(batch, 0, kPair.number, "Oi Ana", 1));
        ASSERT_EQ(a.Claim(alive.id, kOther, batch, 1).kind, Kind::Claimed);
        ASSERT_TRUE(journal.MarkSending(batch, 1, kOther.number, "Oi Bia", 1));
        claim.Commit();
    }
    const store::RunInfo second = b.Begin("recepcao", 4343, "ana");
    EXPECT_EQ(b.Claim(second.id, kPair, batch, 0).kind, Kind::HeldByDeadRun);
    EXPECT_EQ(b.Claim(second.id, kOther, batch, 1).kind, Kind::HeldByLiveRun);
    EXPECT_EQ(b.ResolveDead(), 1);
    EXPECT_EQ(journal.StateOf(batch, 0), SendState::Incerto);
    EXPECT_EQ(journal.StateOf(batch, 1), SendState::Enviando);
    EXPECT_EQ(b.HolderOf(batch, 1)->id, alive.id);
    EXPECT_FALSE(b.HolderOf(batch, 0).has_value());
}

TEST_F(LeasesTest, ARunWhoseLeaseWasTakenOverFailsItsNextClaimAndRenewal) {
    const store::RunInfo first = a.Begin("recepcao", 4242, "ana");
    ASSERT_EQ(a.Claim(first.id, kPair, 1, 0).kind, Kind::Claimed);
    clock.now += store::kDefaultLease + 1s;
    b.Begin("recepcao", 4343, "ana");
    b.ResolveDead();
    clock.now -= 10s;  // even back within what its lease was
    EXPECT_THROW(a.Claim(first.id, kOther, 1, 1), LeaseLost);
    EXPECT_THROW(a.Renew(first.id), LeaseLost);
    EXPECT_TRUE(a.Get(first.id)->ended.has_value());
}

TEST_F(LeasesTest, ALeaseThatRanOutFailsTheClaimEvenWithNobodyElseThere) {
    const store::RunInfo first = a.Begin("recepcao", 4242, "ana");
    clock.now += store::kDefaultLease + 1ms;
    try {
        a.Claim(first.id, kPair, 1, 0);
        ADD_FAILURE() << "claimed with a lease that ran out";
    } catch (const LeaseLost& e) {
        EXPECT_NE(std::string(e.what()).find("pid 4242"), std::string::npos) << e.what();
    }
    // Nothing was claimed: another run takes the pair at once.
    const store::RunInfo second = b.Begin("recepcao", 4343, "ana");
    EXPECT_EQ(b.Claim(second.id, kPair, 1, 0).kind, Kind::Claimed);
}

TEST_F(LeasesTest, AReleasedRunsUnsettledClaimReadsAsADeadRuns) {
    const store::RunInfo first = a.Begin("recepcao", 4242, "ana");
    ASSERT_EQ(a.Claim(first.id, kPair, 1, 0).kind, Kind::Claimed);
    ASSERT_EQ(a.Claim(first.id, kOther, 1, 1).kind, Kind::Claimed);
    a.Settle(first.id, kOther);
    a.Release(first.id);
    EXPECT_THROW(a.Renew(first.id), LeaseLost);
    const store::RunInfo second = b.Begin("recepcao", 4343, "ana");
    EXPECT_EQ(b.Claim(second.id, kPair, 1, 0).kind, Kind::HeldByDeadRun);
    EXPECT_EQ(b.Claim(second.id, kOther, 1, 1).kind, Kind::Claimed);
}

// Two processes claiming the same messages at once: each message goes to one.
TEST(Leases, TwoProcessesClaimingAtOnceNeverBothHoldAMessage) {
    TempData t;
    { Database create; }
    constexpr int kMessages = 100;
    const auto claimAll = [] {
        Database db;
        Leases leases(db);
        const store::RunInfo run = leases.Begin();
        int claimed = 0;
        for (int i = 0; i < kMessages; ++i) {
            const auto message = store::IdentityOf("119876" + std::to_string(50000 + i), "Oi");
            claimed += leases.Claim(run.id, message, 1, i).kind == Kind::Claimed ? 1 : 0;
        }
        return claimed;
    };
    pid_t children[2] = {};
    for (pid_t& child : children) {
        child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int status = 99;
            try {
                status = claimAll();
            } catch (...) {
                status = 250;
            }
            ::_exit(status);
        }
    }
    int total = 0;
    for (const pid_t child : children) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0) {
        }
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_LE(WEXITSTATUS(status), kMessages);
        total += WEXITSTATUS(status);
    }
    EXPECT_EQ(total, kMessages);
}

TEST(Leases, BeginNamesThisProcess) {
    TempData t;
    Database db;
    Leases leases(db);
    const store::RunInfo run = leases.Begin();
    EXPECT_EQ(run.pid, ::getpid());
    EXPECT_FALSE(run.host.empty());
    EXPECT_FALSE(run.user.empty());
    EXPECT_EQ(run.leaseUntil - run.started, store::kDefaultLease);
    EXPECT_EQ(leases.Get(run.id)->host, run.host);
}

}  // namespace
