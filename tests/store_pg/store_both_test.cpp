// The store's cases written once and run on both backends: the SQLite file
// and the shared PostgreSQL database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <set>
#include <thread>
#include <vector>

#include "backends.hpp"
#include "store/team_settings.hpp"

namespace {

using storepg::PgBackend;
using storepg::SqliteBackend;
using ::testing::ElementsAre;

template <class B>
class StoreBoth : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::optional<std::string> missing = B::Missing()) {
            GTEST_SKIP() << *missing;
        }
        backend.emplace();
        db = backend->Open();
    }

    std::optional<B> backend;
    std::unique_ptr<typename B::Handle> db;
};

using storepg::BackendName;
using storepg::Backends;

template <class B>
using OptOutBoth = StoreBoth<B>;
TYPED_TEST_SUITE(OptOutBoth, Backends, BackendName);

TYPED_TEST(OptOutBoth, AddsRemovesAndListsInOrder) {
    typename TypeParam::OptOutList list(*this->db);
    EXPECT_TRUE(list.Add("11999990002"));
    EXPECT_FALSE(list.Add("11999990002"));
    EXPECT_TRUE(list.Add("11999990001"));
    EXPECT_TRUE(list.Contains("11999990001"));
    EXPECT_FALSE(list.Contains("11999990003"));
    const std::vector<std::string> more = {"11999990003", "11999990001", "11999990004", "11999990003"};
    EXPECT_EQ(list.Import(more), 2u);
    EXPECT_TRUE(list.Remove("11999990002"));
    EXPECT_FALSE(list.Remove("11999990002"));
    EXPECT_THAT(list.List(), ElementsAre("11999990001", "11999990003", "11999990004"));
}

TYPED_TEST(OptOutBoth, AnAddIsSeenByAnotherConnectionAndARollbackLeavesNothing) {
    typename TypeParam::OptOutList list(*this->db);
    const auto other = this->backend->Open();
    typename TypeParam::OptOutList seen(*other);
    list.Add("11999990001");
    EXPECT_TRUE(seen.Contains("11999990001"));
    {
        typename TypeParam::Transaction transaction(*this->db);
        list.Add("11999990002");
        EXPECT_TRUE(list.Contains("11999990002"));
    }
    EXPECT_FALSE(list.Contains("11999990002"));
    EXPECT_FALSE(seen.Contains("11999990002"));
    {
        typename TypeParam::Transaction transaction(*this->db);
        list.Add("11999990003");
        transaction.Commit();
    }
    EXPECT_TRUE(seen.Contains("11999990003"));
}

template <class B>
using TemplatesBoth = StoreBoth<B>;
TYPED_TEST_SUITE(TemplatesBoth, Backends, BackendName);

TYPED_TEST(TemplatesBoth, AddsReplacesAndKeepsTextAndRule) {
    typename TypeParam::Templates templates(*this->db);
    using Saved = store::Templates::Saved;
    EXPECT_EQ(templates.Add("  Boleto ", "Olá {nome}, seu boleto vence {dia}.", "10/01/2027 08:00"), Saved::Added);
    EXPECT_EQ(templates.Add("Boleto", "outro", std::nullopt), Saved::NameTaken);
    const std::optional<store::SavedTemplate> first = templates.Get("Boleto");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, "Boleto");
    EXPECT_EQ(first->text, "Olá {nome}, seu boleto vence {dia}.");
    EXPECT_EQ(first->at, "10/01/2027 08:00");
    EXPECT_EQ(templates.Add("Boleto", "novo", "", true), Saved::Replaced);
    const std::optional<store::SavedTemplate> replaced = templates.Get(" Boleto");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->text, "novo");
    EXPECT_EQ(replaced->at, std::nullopt);  // an empty rule is none
    EXPECT_EQ(replaced->created, first->created);
    EXPECT_GE(replaced->updated, first->updated);
    EXPECT_FALSE(templates.Get("boleto"));  // names keep their case
}

TYPED_TEST(TemplatesBoth, ListsByNameFoldingOnlyAsciiLetters) {
    typename TypeParam::Templates templates(*this->db);
    for (const char* name : {"beta", "Ágil", "alfa", "B", "Alfa", "zeta"}) {
        templates.Add(name, "texto", std::nullopt);
    }
    std::vector<std::string> names;
    for (const store::SavedTemplate& t : templates.List()) {
        names.push_back(t.name);
    }
    EXPECT_THAT(names, ElementsAre("Alfa", "alfa", "B", "beta", "zeta", "Ágil"));
}

TYPED_TEST(TemplatesBoth, RenamesAndRemoves) {
    typename TypeParam::Templates templates(*this->db);
    using Renamed = store::Templates::Renamed;
    templates.Add("Boleto", "a", std::nullopt);
    templates.Add("Consulta", "b", std::nullopt);
    struct Case {
        const char* from;
        const char* to;
        Renamed expected;
    };
    for (const Case& c : {Case{"Boleto", "Boleto", Renamed::Done}, Case{"Nenhum", "Outro", Renamed::Unknown},
                          Case{"Boleto", "Consulta", Renamed::NameTaken}, Case{"  Boleto", "Cobrança", Renamed::Done},
                          Case{"Boleto", "Novo", Renamed::Unknown}}) {
        EXPECT_EQ(templates.Rename(c.from, c.to), c.expected) << c.from << " -> " << c.to;
    }
    ASSERT_TRUE(templates.Get("Cobrança"));
    EXPECT_EQ(templates.Get("Cobrança")->text, "a");
    EXPECT_TRUE(templates.Remove("Cobrança"));
    EXPECT_FALSE(templates.Remove("Cobrança"));
    EXPECT_FALSE(templates.Remove("   "));
    EXPECT_EQ(templates.List().size(), 1u);
}

TYPED_TEST(TemplatesBoth, RefusesWhatCannotBeKeptAndKeepsNothing) {
    typename TypeParam::Templates templates(*this->db);
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::string> at;
        store::TemplateProblem problem;
    };
    const std::vector<Case> cases = {
        {" \t", "texto", std::nullopt, store::TemplateProblem::EmptyName},
        {"a\nb", "texto", std::nullopt, store::TemplateProblem::ControlInName},
        {std::string(81, 'x'), "texto", std::nullopt, store::TemplateProblem::LongName},
        {"nome", "", std::nullopt, store::TemplateProblem::EmptyText},
        {"nome", "\xE9", std::nullopt, store::TemplateProblem::TextNotUtf8},
        {"nome", "texto", std::string(1025, 'x'), store::TemplateProblem::LongRule},
    };
    for (const Case& c : cases) {
        try {
            templates.Add(c.name, c.text, c.at ? std::optional<std::string_view>(*c.at) : std::nullopt);
            ADD_FAILURE() << "kept " << c.name;
        } catch (const store::TemplateError& e) {
            EXPECT_EQ(e.problem(), c.problem) << c.name;
        }
    }
    EXPECT_TRUE(templates.List().empty());
}

template <class B>
using JournalBoth = StoreBoth<B>;
TYPED_TEST_SUITE(JournalBoth, Backends, BackendName);

store::NewBatch ABatch(const std::string& key, bool scheduled = false) {
    return store::NewBatch{key, "clientes março.csv", scheduled ? "10/01/2027" : "", scheduled ? "08:30" : "", 10, 12};
}

gateway::ActionRecord Answered(std::string reply, std::optional<std::string> order = std::nullopt) {
    gateway::ActionRecord r;
    r.id = 7;
    r.reply = std::move(reply);
    r.order = std::move(order);
    return r;
}

gateway::ActionRecord Failed(gateway::FetchError::Kind kind) {
    gateway::ActionRecord r;
    r.failure = kind;
    r.failureMessage = std::string("conex\xE3o\0perdida", 15);
    return r;
}

TYPED_TEST(JournalBoth, FindsOrCreatesABatchOnceByItsKey) {
    typename TypeParam::Journal journal(*this->db);
    const auto first = journal.FindOrCreate(ABatch("k1"));
    EXPECT_TRUE(first.created);
    const auto again = journal.FindOrCreate(ABatch("k1"));
    EXPECT_FALSE(again.created);
    EXPECT_EQ(again.batch.id, first.batch.id);
    EXPECT_EQ(again.batch.fileName, "clientes março.csv");
    EXPECT_FALSE(again.batch.Scheduled());
    EXPECT_EQ(again.batch.rows, 10);
    EXPECT_EQ(again.batch.parts, 12);
    const auto scheduled = journal.FindOrCreate(ABatch("k2", true));
    EXPECT_TRUE(scheduled.batch.Scheduled());
    EXPECT_EQ(scheduled.batch.time, "08:30");
    ASSERT_TRUE(journal.Find("k2"));
    EXPECT_EQ(journal.Find("k2")->id, scheduled.batch.id);
    EXPECT_FALSE(journal.Find("k3"));
    ASSERT_TRUE(journal.Get(first.batch.id));
    EXPECT_EQ(journal.Get(first.batch.id)->key, "k1");
    EXPECT_FALSE(journal.Get(scheduled.batch.id + 100));
    std::vector<std::int64_t> ids;
    for (const store::Batch& b : journal.Batches()) {
        ids.push_back(b.id);
    }
    EXPECT_THAT(ids, ElementsAre(scheduled.batch.id, first.batch.id));
}

// What a claim of a row may do, by the state the row is in and the run's choices.
TYPED_TEST(JournalBoth, ClaimsARowOnlyFromTheStatesThatAllowIt) {
    using store::SendState;
    using Kind = gateway::FetchError::Kind;
    struct Case {
        const char* name;
        std::optional<gateway::ActionRecord> before;  // nothing: a new row; no outcome: "enviando"
        bool claimed;                                 // whether it was claimed before this claim
        bool retryUncertain;
        bool retryRefused;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"new", std::nullopt, false, false, true, true},
        {"enviando", std::nullopt, true, true, true, false},
        {"enviado", Answered("OK 123", "123"), true, true, true, false},
        {"recusado", Answered("ERRO saldo"), true, false, true, true},
        {"recusado, no retry", Answered("ERRO saldo"), true, true, false, false},
        {"falhou", Failed(Kind::CouldNotConnect), true, false, false, true},
        {"incerto", Failed(Kind::ReadTimeout), true, false, true, false},
        {"incerto, retried", Failed(Kind::ReadTimeout), true, true, true, true},
    };
    typename TypeParam::Journal journal(*this->db);
    const std::int64_t batch = journal.FindOrCreate(ABatch("claims")).batch.id;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const auto row = static_cast<std::int64_t>(i);
        if (c.claimed) {
            ASSERT_TRUE(journal.MarkSending(batch, row, "11999990001", "primeira", 1)) << c.name;
            if (c.before) {
                journal.MarkOutcome(batch, row, *c.before);
            }
        }
        EXPECT_EQ(journal.MarkSending(batch, row, "11999990002", "segunda", 2, c.retryUncertain, c.retryRefused),
                  c.expected)
            << c.name;
        const std::optional<store::BatchRow> now = journal.Row(batch, row);
        ASSERT_TRUE(now) << c.name;
        if (c.expected) {
            EXPECT_EQ(now->state, SendState::Enviando) << c.name;
            EXPECT_EQ(now->number, "11999990002") << c.name;
            EXPECT_EQ(now->message, "segunda") << c.name;
            EXPECT_EQ(now->parts, 2u) << c.name;
            EXPECT_EQ(now->reply, "") << c.name;
            EXPECT_FALSE(now->failure) << c.name;
            EXPECT_FALSE(now->historyId) << c.name;
        } else {
            EXPECT_EQ(now->number, "11999990001") << c.name;  // left as it was
        }
    }
}

TYPED_TEST(JournalBoth, KeepsOutcomesByteForByteAndCountsThem) {
    using store::SendState;
    using Kind = gateway::FetchError::Kind;
    typename TypeParam::Journal journal(*this->db);
    const std::int64_t batch = journal.FindOrCreate(ABatch("outcomes", true)).batch.id;
    const std::string message = std::string("Ol\xE1 Jo\xE3o\0!", 10);  // Windows-1252, with a NUL
    for (std::int64_t row = 0; row < 5; ++row) {
        ASSERT_TRUE(journal.MarkSending(batch, row, "1199999000" + std::to_string(row), message, 1));
    }
    EXPECT_EQ(journal.MarkOutcome(batch, 0, Answered("OK 4711", "4711")), SendState::Enviado);
    EXPECT_EQ(journal.MarkOutcome(batch, 1, Answered("ERRO n\xFAmero inv\xE1lido", "9")), SendState::Recusado);
    EXPECT_EQ(journal.MarkOutcome(batch, 2, Failed(Kind::HostNotFound)), SendState::Falhou);
    EXPECT_EQ(journal.MarkOutcome(batch, 3, Failed(Kind::ConnectionLost)), SendState::Incerto);

    const std::vector<store::BatchRow> rows = journal.Rows(batch);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].message, message);
    EXPECT_EQ(rows[0].order, "4711");
    EXPECT_EQ(rows[0].historyId, 7);
    EXPECT_EQ(rows[1].reply, "ERRO n\xFAmero inv\xE1lido");
    EXPECT_EQ(rows[1].order, "");  // only a sent row keeps an order
    EXPECT_EQ(rows[2].failure, Kind::HostNotFound);
    EXPECT_EQ(rows[3].failureMessage, std::string("conex\xE3o\0perdida", 15));
    EXPECT_EQ(rows[4].state, SendState::Enviando);
    EXPECT_EQ(journal.StateOf(batch, 3), SendState::Incerto);
    EXPECT_FALSE(journal.StateOf(batch, 9));
    EXPECT_EQ(journal.Rows(batch, SendState::Falhou).size(), 1u);
    EXPECT_EQ(journal.ScheduledOrders(batch), std::vector<std::string>{"4711"});

    const store::BatchCounts counts = journal.Counts(batch);
    EXPECT_EQ(counts.enviado, 1);
    EXPECT_EQ(counts.recusado, 1);
    EXPECT_EQ(counts.falhou, 1);
    EXPECT_EQ(counts.incerto, 1);
    EXPECT_EQ(counts.enviando, 1);
    EXPECT_EQ(journal.ResolveInterrupted(batch), 1);
    EXPECT_EQ(journal.StateOf(batch, 4), SendState::Incerto);
    EXPECT_EQ(journal.ResolveInterrupted(batch), 0);
    EXPECT_THROW(journal.MarkOutcome(batch, 8, Answered("OK 1", "1")), store::Error);
}

TYPED_TEST(JournalBoth, ANotScheduledBatchGivesNoOrdersToCancel) {
    typename TypeParam::Journal journal(*this->db);
    const std::int64_t batch = journal.FindOrCreate(ABatch("now")).batch.id;
    journal.MarkSending(batch, 0, "11999990001", "m", 1);
    journal.MarkOutcome(batch, 0, Answered("OK 1", "1"));
    EXPECT_TRUE(journal.ScheduledOrders(batch).empty());
}

// Two desks (two connections, two threads) claim every row of one batch at
// the same time: each row is claimed once, by one of them.
TYPED_TEST(JournalBoth, TwoConnectionsClaimingOneBatchNeverClaimTheSameRow) {
    constexpr std::int64_t kRows = 300;
    typename TypeParam::Journal setup(*this->db);
    const std::int64_t batch = setup.FindOrCreate(ABatch("shared")).batch.id;
    std::vector<std::vector<std::int64_t>> claimed(2);
    std::barrier start(2);
    {
        std::vector<std::jthread> desks;
        for (std::size_t desk = 0; desk < 2; ++desk) {
            desks.emplace_back([&, desk] {
                const auto connection = this->backend->Open();
                typename TypeParam::Journal journal(*connection, store::Durability::ProgramKill);
                start.arrive_and_wait();
                for (std::int64_t row = 0; row < kRows; ++row) {
                    if (journal.MarkSending(batch, row, "11999990001", "m", 1)) {
                        claimed[desk].push_back(row);
                    }
                }
            });
        }
    }
    std::multiset<std::int64_t> all(claimed[0].begin(), claimed[0].end());
    all.insert(claimed[1].begin(), claimed[1].end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kRows));
    EXPECT_EQ(std::set<std::int64_t>(all.begin(), all.end()).size(), static_cast<std::size_t>(kRows));
    EXPECT_EQ(setup.Counts(batch).enviando, kRows);
}

// Claims and outcomes a group at a time, as the dispatcher makes them: one
// connection's group skips the rows another's holds, and a row keeps the
// moment it went with.
TYPED_TEST(JournalBoth, GroupsClaimAndEndRowsTogetherAndSkipWhatAnotherHolds) {
    using store::SendState;
    typename TypeParam::Journal journal(*this->db);
    const std::int64_t batch = journal.FindOrCreate(ABatch("g")).batch.id;
    const std::vector<store::Journal::Claim> first = {
        {0, "11999990001", "a", 1, "", ""},
        {1, "11999990002", "b", 2, "11/01/2027", "08:00"},
    };
    EXPECT_THAT(journal.MarkSendingGroup(batch, first), ElementsAre(true, true));
    const auto other = this->backend->Open();
    typename TypeParam::Journal second(*other);
    const std::vector<store::Journal::Claim> overlapping = {
        {1, "11999990002", "b", 2, "", ""},
        {2, "11999990003", "c", 1, "", ""},
    };
    EXPECT_THAT(second.MarkSendingGroup(batch, overlapping), ElementsAre(false, true));
    const gateway::ActionRecord sent = Answered("OK 4711", "4711");
    const gateway::ActionRecord refused = Answered("ERRO: saldo");
    const std::vector<store::Journal::Ending> endings = {
        {0, &refused, SendState::Recusado},
        {1, &sent, SendState::Enviado},
    };
    journal.MarkOutcomeGroup(batch, endings);
    EXPECT_EQ(journal.StateOf(batch, 0), SendState::Recusado);
    const std::optional<store::BatchRow> row = second.Row(batch, 1);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, SendState::Enviado);
    EXPECT_EQ(row->order, "4711");
    EXPECT_EQ(row->date, "11/01/2027");
    EXPECT_EQ(row->time, "08:00");
    EXPECT_EQ(row->parts, 2u);
    // A row scheduled of its own is a scheduled order of the batch sent now.
    EXPECT_EQ(journal.ScheduledOrders(batch), std::vector<std::string>{"4711"});
    const std::vector<store::Journal::Ending> unknown = {{9, &sent, SendState::Enviado}};
    EXPECT_THROW(journal.MarkOutcomeGroup(batch, unknown), store::Error);
    EXPECT_EQ(journal.Counts(batch).enviando, 1);  // row 2, the second's
}

// A run resuming a batch takes its own rows in flight and a dead run's, never
// a live run's: two desks on one batch.
TYPED_TEST(JournalBoth, ResolvingInterruptedRowsLeavesAnotherLiveRunsRows) {
    using store::SendState;
    typename TypeParam::Journal mine(*this->db);
    const std::int64_t batch = mine.FindOrCreate(ABatch("r")).batch.id;
    const auto otherDb = this->backend->Open();
    auto other = std::make_unique<typename TypeParam::Journal>(*otherDb);
    ASSERT_TRUE(other->MarkSending(batch, 0, "11999990001", "a", 1));
    ASSERT_TRUE(mine.MarkSending(batch, 1, "11999990002", "b", 1));
    EXPECT_EQ(mine.ResolveInterrupted(batch), 1);
    EXPECT_EQ(mine.StateOf(batch, 0), SendState::Enviando) << "another live run's row taken";
    EXPECT_EQ(mine.StateOf(batch, 1), SendState::Incerto);
    // The other run ends (its journal goes): its row in flight was cut off.
    other.reset();
    EXPECT_EQ(mine.ResolveInterrupted(batch), 1);
    EXPECT_EQ(mine.StateOf(batch, 0), SendState::Incerto);
}

// A run killed on this host is dead at once: its process is gone, whatever
// its lease says, and its row is "incerto" for the next run.
TYPED_TEST(JournalBoth, AKilledRunsRowIsIncertoAtOnceOnItsHost) {
    typename TypeParam::Journal journal(*this->db);
    const std::int64_t batch = journal.FindOrCreate(ABatch("kill")).batch.id;
    const std::string location = this->backend->Location();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            store::Database db(location);
            typename TypeParam::Journal killed(db);
            killed.MarkSending(batch, 3, "11999990003", "c", 1);
        } catch (...) {
        }
        ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(journal.StateOf(batch, 3), store::SendState::Enviando);
    EXPECT_EQ(journal.ResolveInterrupted(batch), 1);
    EXPECT_EQ(journal.StateOf(batch, 3), store::SendState::Incerto);
    EXPECT_FALSE(journal.MarkSending(batch, 3, "11999990003", "c", 1)) << "resent without being asked to";
}

// A run waiting past its lease (for its sending window, its pace) goes on
// when nobody took its rows, and stops before sending when another run did.
TYPED_TEST(JournalBoth, ARunPastItsLeaseGoesOnUnlessAnotherTookItsRows) {
    typename TypeParam::Journal mine(*this->db);
    const std::int64_t batch = mine.FindOrCreate(ABatch("lease")).batch.id;
    ASSERT_TRUE(mine.MarkSending(batch, 0, "11999990001", "a", 1));
    mine.MarkOutcome(batch, 0, Answered("OK 1", "1"));
    const auto otherDb = this->backend->Open();
    typename TypeParam::Journal other(*otherDb);
    this->backend->Exec("UPDATE runs SET lease_until_ms = 0");  // its lease ran out long ago
    EXPECT_EQ(other.ResolveInterrupted(batch), 0);
    EXPECT_TRUE(mine.MarkSending(batch, 1, "11999990002", "b", 1)) << "a run nobody took from stopped";
    this->backend->Exec("UPDATE runs SET lease_until_ms = 0");
    EXPECT_EQ(other.ResolveInterrupted(batch), 1);
    EXPECT_EQ(other.StateOf(batch, 1), store::SendState::Incerto);
    EXPECT_THROW(mine.MarkSending(batch, 2, "11999990003", "c", 1), store::LeaseLost);
    EXPECT_FALSE(other.StateOf(batch, 2)) << "claimed after its rows were taken";
    // Its outcome still lands: what the gateway answered is better than "incerto".
    EXPECT_EQ(mine.MarkOutcome(batch, 1, Answered("OK 2", "2")), store::SendState::Enviado);
}

// A rolled back claim leaves nothing, the run's lease included: the next
// claim goes through.
TYPED_TEST(JournalBoth, ARolledBackFirstClaimLeavesTheJournalUsable) {
    typename TypeParam::Journal journal(*this->db);
    const std::int64_t batch = journal.FindOrCreate(ABatch("rb")).batch.id;
    {
        typename TypeParam::Transaction transaction(*this->db);
        ASSERT_TRUE(journal.MarkSending(batch, 0, "11999990001", "a", 1));
    }
    EXPECT_FALSE(journal.StateOf(batch, 0));
    EXPECT_TRUE(journal.MarkSending(batch, 0, "11999990001", "a", 1));
}

template <class B>
using TeamSettingsBoth = StoreBoth<B>;
TYPED_TEST_SUITE(TeamSettingsBoth, Backends, BackendName);

TYPED_TEST(TeamSettingsBoth, KeepsReplacesAndRemovesEachByName) {
    using store::TeamSetting;
    store::TeamSettings team(*this->db);
    EXPECT_FALSE(team.Get(TeamSetting::Hours));
    team.Set(TeamSetting::Hours, "09:00-18:00");
    team.Set(TeamSetting::FinalStates, "ENVIADO,CANCELADO");
    team.Set(TeamSetting::Hours, "any");
    const auto other = this->backend->Open();
    store::TeamSettings seen(*other);
    EXPECT_EQ(seen.Get(TeamSetting::Hours), "any");
    EXPECT_THAT(seen.List(), ElementsAre(std::pair(TeamSetting::FinalStates, std::string("ENVIADO,CANCELADO")),
                                         std::pair(TeamSetting::Hours, std::string("any"))));
    EXPECT_TRUE(team.Unset(TeamSetting::Hours));
    EXPECT_FALSE(team.Unset(TeamSetting::Hours));
    EXPECT_FALSE(seen.Get(TeamSetting::Hours));
    for (const TeamSetting s : store::AllTeamSettings()) {
        EXPECT_EQ(store::TeamSettingNamed(store::to_string(s)), s);
    }
    EXPECT_FALSE(store::TeamSettingNamed("rate"));
}

}  // namespace
