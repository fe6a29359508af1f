// The runs' leases (store/leases.hpp), on both backends.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "backends.hpp"

using store::ClaimResult;
using store::Database;
using store::LeaseLost;
using store::Leases;
using store::SendState;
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
template <class B>
class LeasesBoth : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::optional<std::string> missing = B::Missing()) {
            GTEST_SKIP() << *missing;
        }
        backend.emplace();
        dbA = backend->Open();
        dbB = backend->Open();
        a.emplace(*dbA, store::kDefaultLease, clock.Clock());
        b.emplace(*dbB, store::kDefaultLease, clock.Clock());
    }

    std::optional<B> backend;
    HandClock clock;
    std::unique_ptr<Database> dbA;
    std::unique_ptr<Database> dbB;
    std::optional<Leases> a;
    std::optional<Leases> b;
};
TYPED_TEST_SUITE(LeasesBoth, storepg::Backends, storepg::BackendName);

TYPED_TEST(LeasesBoth, ALiveRunRefusesASecondRunsClaimOfThePairNamingItself) {
    const store::RunInfo first = this->a->Begin("recepcao", 4242, "ana");
    const store::RunInfo second = this->b->Begin("diretoria", 777, "bia");
    EXPECT_EQ(this->a->Claim(first.id, kPair, 1, 0).kind, Kind::Claimed);
    // Another batch holding the same message: the identity decides, not the batch.
    const ClaimResult refused = this->b->Claim(second.id, kPair, 2, 5);
    EXPECT_EQ(refused.kind, Kind::HeldByLiveRun);
    ASSERT_TRUE(refused.holder.has_value());
    EXPECT_EQ(refused.holder->host, "recepcao");
    EXPECT_EQ(refused.holder->pid, 4242);
    EXPECT_EQ(refused.holder->user, "ana");
    EXPECT_EQ(refused.batchId, 1);
    EXPECT_EQ(refused.row, 0);
    EXPECT_EQ(this->b->Claim(second.id, kOther, 2, 6).kind, Kind::Claimed);
    EXPECT_EQ(this->a->Claim(first.id, kPair, 1, 0).kind, Kind::HeldByThisRun);
    // Scheduled for another moment: another message.
    const store::MessageIdentity later = store::IdentityOf("11987650001", "Oi Ana", "15/03/2030", "09:30");
    EXPECT_EQ(this->b->Claim(second.id, later, 2, 7).kind, Kind::Claimed);
    // Settled, the pair is free again (the repeat check is the history's).
    this->a->Settle(first.id, kPair);
    EXPECT_EQ(this->b->Claim(second.id, kPair, 2, 5).kind, Kind::Claimed);
}

// A run stopped (SIGSTOP, Ctrl+Z) and continued within its lease is live:
// its claims hold and its next claim goes through.
TYPED_TEST(LeasesBoth, APauseWithinTheLeaseStaysLive) {
    const store::RunInfo first = this->a->Begin("recepcao", 4242, "ana");
    const store::RunInfo second = this->b->Begin("diretoria", 777, "bia");
    EXPECT_EQ(this->a->Claim(first.id, kPair, 1, 0).kind, Kind::Claimed);
    this->clock.now += store::kDefaultLease - 1s;
    EXPECT_EQ(this->b->ResolveDead(), 0);
    EXPECT_EQ(this->b->Claim(second.id, kPair, 2, 0).kind, Kind::HeldByLiveRun);
    EXPECT_EQ(this->a->Claim(first.id, kOther, 1, 1).kind, Kind::Claimed);  // renews
    this->clock.now += store::kDefaultLease - 1s;
    this->a->Renew(first.id);
    this->b->Renew(second.id);
    this->clock.now += store::kDefaultLease - 1s;
    EXPECT_EQ(this->b->Claim(second.id, kPair, 2, 0).kind, Kind::HeldByLiveRun);
    EXPECT_NO_THROW(this->a->Claim(first.id, store::IdentityOf("11987650003", "x"), 1, 2));
}

TYPED_TEST(LeasesBoth, AfterTheLeaseRunsOutThePairIsIncertoAndItsRowToo) {
    store::Journal journal(*this->dbA);
    store::NewBatch wanted;
    wanted.key = "k";
    wanted.fileName = "lista.csv";
    wanted.rows = 2;
    const std::int64_t batch = journal.FindOrCreate(wanted).batch.id;
    const store::RunInfo dead = this->a->Begin("recepcao", 4242, "ana");
    {
        store::Transaction claim(*this->dbA);
        ASSERT_EQ(this->a->Claim(dead.id, kPair, batch, 0).kind, Kind::Claimed);
        ASSERT_TRUE(journal.MarkSending(batch, 0, kPair.number, "Oi Ana", 1));
        claim.Commit();
    }
    // Killed: no renewal, no release.
    this->clock.now += store::kDefaultLease + 1s;
    const store::RunInfo second = this->b->Begin("recepcao", 4343, "ana");
    EXPECT_EQ(this->b->ResolveDead(), 1);
    EXPECT_EQ(store::Journal(*this->dbB).StateOf(batch, 0), SendState::Incerto);
    const ClaimResult taken = this->b->Claim(second.id, kPair, batch, 0);
    EXPECT_EQ(taken.kind, Kind::HeldByDeadRun);
    EXPECT_EQ(taken.holder->pid, 4242);
    EXPECT_EQ(this->b->Claim(second.id, kPair, batch, 0).kind, Kind::HeldByDeadRun) << "never silently re-sent";
    // --retry-uncertain asks to send it again.
    EXPECT_EQ(this->b->Claim(second.id, kPair, batch, 0, true).kind, Kind::Claimed);
    EXPECT_EQ(this->b->Claim(second.id, kPair, batch, 0).kind, Kind::HeldByThisRun);
}

// A live run's rows "enviando" are its own: resolving the dead leaves them.
TYPED_TEST(LeasesBoth, ResolvingTheDeadLeavesALiveRunsRows) {
    store::Journal journal(*this->dbA);
    store::NewBatch wanted;
    wanted.key = "k";
    wanted.fileName = "lista.csv";
    const std::int64_t batch = journal.FindOrCreate(wanted).batch.id;
    const store::RunInfo live = this->a->Begin("recepcao", 4242, "ana");
    {
        store::Transaction claim(*this->dbA);
        ASSERT_EQ(this->a->Claim(live.id, kPair, batch, 0).kind, Kind::Claimed);
        ASSERT_TRUE(journal.MarkSending(batch, 0, kPair.number, "Oi Ana", 1));
        claim.Commit();
    }
    ASSERT_TRUE(journal.MarkSending(batch, 1, kOther.number, "Oi Bia", 1));  // a torpedo without leases left it
    this->clock.now += 10s;
    EXPECT_EQ(this->b->ResolveDead(), 1);
    EXPECT_EQ(journal.StateOf(batch, 0), SendState::Enviando);
    EXPECT_EQ(journal.StateOf(batch, 1), SendState::Incerto);
}

// A run of this host whose process is gone (kill -9) is dead at once,
// well within its lease; one whose process is there (stopped, say) is live.
TYPED_TEST(LeasesBoth, ARunWhoseProcessIsGoneFromThisHostIsDeadAtOnce) {
    store::Journal journal(*this->dbA);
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
    const std::string here = Leases(*this->dbA).Begin().host;
    const store::RunInfo gone = this->a->Begin(here, child, "ana");
    const store::RunInfo alive = this->a->Begin(here, ::getpid(), "ana");
    {
        store::Transaction claim(*this->dbA);
        ASSERT_EQ(this->a->Claim(gone.id, kPair, batch, 0).kind, Kind::Claimed);
        ASSERT_TRUE(journal.MarkSending(batch, 0, kPair.number, "Oi Ana", 1));
        ASSERT_EQ(this->a->Claim(alive.id, kOther, batch, 1).kind, Kind::Claimed);
        ASSERT_TRUE(journal.MarkSending(batch, 1, kOther.number, "Oi Bia", 1));
        claim.Commit();
    }
    const store::RunInfo second = this->b->Begin("recepcao", 4343, "ana");
    EXPECT_EQ(this->b->Claim(second.id, kPair, batch, 0).kind, Kind::HeldByDeadRun);
    EXPECT_EQ(this->b->Claim(second.id, kOther, batch, 1).kind, Kind::HeldByLiveRun);
    EXPECT_EQ(this->b->ResolveDead(), 1);
    EXPECT_EQ(journal.StateOf(batch, 0), SendState::Incerto);
    EXPECT_EQ(journal.StateOf(batch, 1), SendState::Enviando);
    EXPECT_EQ(this->b->HolderOf(batch, 1)->id, alive.id);
    EXPECT_FALSE(this->b->HolderOf(batch, 0).has_value());
}

TYPED_TEST(LeasesBoth, ARunWhoseLeaseWasTakenOverFailsItsNextClaimAndRenewal) {
    const store::RunInfo first = this->a->Begin("recepcao", 4242, "ana");
    ASSERT_EQ(this->a->Claim(first.id, kPair, 1, 0).kind, Kind::Claimed);
    this->clock.now += store::kDefaultLease + 1s;
    this->b->Begin("recepcao", 4343, "ana");
    this->b->ResolveDead();
    this->clock.now -= 10s;  // even back within what its lease was
    EXPECT_THROW(this->a->Claim(first.id, kOther, 1, 1), LeaseLost);
    EXPECT_THROW(this->a->Renew(first.id), LeaseLost);
    EXPECT_TRUE(this->a->Get(first.id)->ended.has_value());
}

TYPED_TEST(LeasesBoth, ALeaseThatRanOutFailsTheClaimEvenWithNobodyElseThere) {
    const store::RunInfo first = this->a->Begin("recepcao", 4242, "ana");
    this->clock.now += store::kDefaultLease + 1ms;
    try {
        this->a->Claim(first.id, kPair, 1, 0);
        ADD_FAILURE() << "claimed with a lease that ran out";
    } catch (const LeaseLost& e) {
        EXPECT_NE(std::string(e.what()).find("pid 4242"), std::string::npos) << e.what();
    }
    // Nothing was claimed: another run takes the pair at once.
    const store::RunInfo second = this->b->Begin("recepcao", 4343, "ana");
    EXPECT_EQ(this->b->Claim(second.id, kPair, 1, 0).kind, Kind::Claimed);
}

TYPED_TEST(LeasesBoth, AReleasedRunsUnsettledClaimReadsAsADeadRuns) {
    const store::RunInfo first = this->a->Begin("recepcao", 4242, "ana");
    ASSERT_EQ(this->a->Claim(first.id, kPair, 1, 0).kind, Kind::Claimed);
    ASSERT_EQ(this->a->Claim(first.id, kOther, 1, 1).kind, Kind::Claimed);
    this->a->Settle(first.id, kOther);
    this->a->Release(first.id);
    EXPECT_THROW(this->a->Renew(first.id), LeaseLost);
    const store::RunInfo second = this->b->Begin("recepcao", 4343, "ana");
    EXPECT_EQ(this->b->Claim(second.id, kPair, 1, 0).kind, Kind::HeldByDeadRun);
    EXPECT_EQ(this->b->Claim(second.id, kOther, 1, 1).kind, Kind::Claimed);
}

// Two processes claiming the same messages at once: each message goes to one.
TYPED_TEST(LeasesBoth, TwoProcessesClaimingAtOnceNeverBothHoldAMessage) {
    const std::string location = this->backend->Location();
    constexpr int kMessages = 100;
    const auto claimAll = [&] {
        Database db(location);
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

TYPED_TEST(LeasesBoth, BeginNamesThisProcess) {
    Leases leases(*this->dbA);
    const store::RunInfo run = leases.Begin();
    EXPECT_EQ(run.pid, ::getpid());
    EXPECT_FALSE(run.host.empty());
    EXPECT_FALSE(run.user.empty());
    EXPECT_EQ(run.leaseUntil - run.started, store::kDefaultLease);
    EXPECT_EQ(leases.Get(run.id)->host, run.host);
}

}  // namespace
