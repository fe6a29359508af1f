// The history's cases on both backends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <vector>

#include "backends.hpp"
#include "gateway/answers.hpp"
#include "gateway/operations.hpp"
#include "store/cancelled.hpp"
#include "store/desk.hpp"
#include "store/frequency.hpp"

namespace {

using gateway::Action;
using gateway::ActionRecord;
using storepg::PgBackend;
using storepg::SqliteBackend;
using ::testing::ElementsAre;

template <class B>
class HistoryBoth : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::optional<std::string> missing = B::Missing()) {
            GTEST_SKIP() << *missing;
        }
        backend.emplace();
        db = backend->Open();
        history = std::make_unique<typename B::History>(*db);
    }

    // Keeps `record` as a sink does for a run action; gives its id.
    std::int64_t Keep(ActionRecord record) {
        history->Started(record);
        history->Finished(record);
        return record.id;
    }

    std::vector<std::int64_t> OpenIds(std::span<const std::string_view> finals = gateway::kDefaultFinalStates) {
        std::vector<std::int64_t> ids;
        for (const store::OpenOrder& o : history->OrdersToRefresh(finals)) {
            ids.push_back(o.historyId);
        }
        return ids;
    }

    std::optional<B> backend;
    std::unique_ptr<typename B::Handle> db;
    std::unique_ptr<typename B::History> history;
};

TYPED_TEST_SUITE(HistoryBoth, storepg::Backends, storepg::BackendName);

std::int64_t Ms(ActionRecord::Time t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::vector<std::int64_t> Ids(const std::vector<store::Entry>& entries) {
    std::vector<std::int64_t> ids;
    for (const store::Entry& e : entries) {
        ids.push_back(e.record.id);
    }
    return ids;
}

// A finished record as RunAction would give it, without a request.
ActionRecord Finished(Action action, std::string number, std::string message, std::optional<std::string> reply,
                      std::string orderSent = "") {
    ActionRecord r;
    r.action = action;
    r.origin = "cli";
    r.baseAddress = "http://127.0.0.1:8080";
    r.user = "demo";
    r.number = std::move(number);
    r.message = std::move(message);
    r.orderSent = std::move(orderSent);
    r.parts = r.message.empty() ? 0 : 1;
    if (action == Action::ScheduledSend) {
        r.date = "31/12/2030";
        r.time = "09:30";
    }
    r.started = std::chrono::system_clock::now();
    r.ended = r.started + std::chrono::milliseconds(5);
    if (reply) {
        r.order = gateway::OperationOf(action).givesOrder ? std::optional(gateway::RemoveOK(*reply)) : std::nullopt;
        r.reply = std::move(reply);
    } else {
        r.failure = gateway::FetchError::Kind::CouldNotConnect;
        r.failureMessage = "Failed to connect";
    }
    return r;
}

TYPED_TEST(HistoryBoth, TheRowIsCommittedBeforeTheRequestAndCompletedAfter) {
    std::string everyByte;
    for (int b = 0; b < 256; ++b) {
        everyByte += static_cast<char>(b);
    }
    ActionRecord record = Finished(Action::ScheduledSend, "11987654321", "Ol\xE1\r\nat\xE9 amanh\xE3 \x80", "OK 1001");
    record.user = "jos\xE9";
    this->history->SetBatch(42);
    this->history->Started(record);
    ASSERT_NE(record.id, 0);
    {
        const auto other = this->backend->Open();
        typename TypeParam::History seen(*other);
        const std::vector<store::Entry> pending = seen.List({});
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(pending[0].outcome, store::Outcome::Pending);
        EXPECT_EQ(pending[0].record.ended, ActionRecord::Time{});
        EXPECT_EQ(pending[0].record.number, "11987654321");
    }
    this->history->Finished(record);
    this->history->SetBatch(std::nullopt);
    const std::int64_t status = this->Keep(Finished(Action::Status, "", "", "ENVIADO", "1001"));
    const std::int64_t bytes = this->Keep(Finished(Action::Credits, "", "", everyByte));
    const std::int64_t failed = this->Keep(Finished(Action::SendNow, "1", "m", std::nullopt));

    const std::optional<store::Entry> kept = this->history->Get(record.id);
    ASSERT_TRUE(kept);
    const ActionRecord& r = kept->record;
    EXPECT_EQ(kept->outcome, store::Outcome::Answered);
    EXPECT_EQ(r.action, Action::ScheduledSend);
    EXPECT_EQ(r.user, "jos\xE9");
    EXPECT_EQ(r.message, record.message);
    EXPECT_EQ(r.date, "31/12/2030");
    EXPECT_EQ(r.time, "09:30");
    EXPECT_EQ(r.reply, "OK 1001");
    EXPECT_EQ(r.order, "1001");
    EXPECT_EQ(Ms(r.started), Ms(record.started));
    EXPECT_EQ(Ms(r.ended), Ms(record.ended));
    EXPECT_EQ(kept->batchId, 42);
    ASSERT_TRUE(kept->state);
    EXPECT_EQ(kept->state->reply, "ENVIADO");
    EXPECT_EQ(this->history->Get(bytes)->record.reply, everyByte);
    EXPECT_EQ(this->history->Get(failed)->outcome, store::Outcome::Failed);
    EXPECT_EQ(this->history->Get(failed)->record.failure, gateway::FetchError::Kind::CouldNotConnect);
    EXPECT_EQ(this->history->Get(failed)->record.failureMessage, "Failed to connect");
    EXPECT_FALSE(this->history->Get(failed + 100));
    EXPECT_THAT(Ids(this->history->ByOrder("1001")), ElementsAre(status, record.id));
    EXPECT_THAT(Ids(this->history->ByNumber("11987654321")), ElementsAre(record.id));
    EXPECT_TRUE(this->history->States("http://other.example", "1001").empty()) << "states belong to one gateway";
}

TYPED_TEST(HistoryBoth, PagesNewestFirstAndFiltersLiterally) {
    std::vector<std::int64_t> ids;  // oldest first
    for (int i = 0; i < 30; ++i) {
        ids.push_back(this->Keep(Finished(Action::SendNow, "219999000" + std::to_string(10 + i),
                                          "lembrete " + std::to_string(i), "OK " + std::to_string(7000 + i))));
    }
    const std::int64_t percent = this->Keep(Finished(Action::SendNow, "1", "desconto de 100% hoje", "OK 1"));
    const std::int64_t underscore = this->Keep(Finished(Action::SendNow, "2", "use o_codigo", "OK 2"));
    const std::int64_t backslash = this->Keep(Finished(Action::SendNow, "3", "pasta C:\\dados", "OK 3"));
    const std::int64_t accented = this->Keep(Finished(Action::SendNow, "4", "Amanh\xE3 \xE0s 9h", "OK 4"));
    const std::int64_t status = this->Keep(Finished(Action::Status, "", "", "ENVIADO", "7017"));
    struct Case {
        std::string filter;
        std::vector<std::int64_t> expected;
    };
    const Case cases[] = {
        {"%", {percent}},
        {"_", {underscore}},
        {"\\", {backslash}},
        {"amanh\xC3\xA3", {accented}},  // UTF-8; ASCII letters in any case
        {"LEMBRETE 2",
         {ids[29], ids[28], ids[27], ids[26], ids[25], ids[24], ids[23], ids[22], ids[21], ids[20], ids[2]}},
        {"21999900015", {ids[5]}},
        {"7017", {status, ids[17]}},  // the order given, and the one a state query sent
        {"nada disso", {}},
    };
    for (const Case& c : cases) {
        store::HistoryQuery q;
        q.filter = c.filter;
        EXPECT_EQ(Ids(this->history->List(q)), c.expected) << "filter: " << c.filter;
    }
    store::HistoryQuery first;
    first.limit = 10;
    const auto page1 = this->history->List(first);
    ASSERT_EQ(page1.size(), 10u);
    EXPECT_EQ(page1.front().record.id, status);
    store::HistoryQuery byOffset = first;
    byOffset.offset = 10;
    store::HistoryQuery byCursor = first;
    byCursor.before = page1.back().record.id;
    const auto page2 = Ids(this->history->List(byOffset));
    EXPECT_EQ(page2, Ids(this->history->List(byCursor)));
    EXPECT_EQ(page2.front(), ids[24]);
    EXPECT_EQ(page2.back(), ids[15]);
}

TYPED_TEST(HistoryBoth, OrdersToRefreshAreTheSendsNotInAFinalStateNorUnknown) {
    auto send = [&](const std::string& reply) { return this->Keep(Finished(Action::SendNow, "1", "m", reply)); };
    auto state = [&](const std::string& order, const std::string& reply) {
        this->Keep(Finished(Action::Status, "", "", reply, order));
    };
    const std::string unknown = "ERRO: pedido n\xE3o encontrado";
    const std::int64_t never = send("OK 1");
    const std::int64_t agendado = this->Keep(Finished(Action::ScheduledSend, "1", "m", "OK 2"));
    state("2", "ENVIADO");
    state("2", "AGENDADO");  // the latest counts
    const std::int64_t enviado = send("OK 3");
    state("3", "ENVIADO");
    const std::int64_t lowercase = send("OK 5");
    state("5", "enviado");  // not what the gateway replies: still open
    send("ERRO: mensagem vazia");
    send("OK 6");
    state("6", unknown);  // left out
    const std::int64_t account = send("OK 7");
    state("7", "ERRO: usu\xE1rio ou senha inv\xE1lidos");  // about the account: asked again
    const std::int64_t known = send("OK 8");
    state("8", unknown);
    state("8", "AGENDADO");  // a later query read a state: asked again
    this->Keep(Finished(Action::Cancel, "", "", "ERRO: pedido n\xE3o est\xE1 agendado", "2"));  // refused: 2 stays
    const std::int64_t cancelled = this->Keep(Finished(Action::ScheduledSend, "1", "m", "OK 4"));
    this->Keep(Finished(Action::Cancel, "", "", "OK 4", "4"));  // went through: 4 reads CANCELADO
    this->Keep(Finished(Action::Credits, "", "", "OK 9"));
    ActionRecord elsewhere = Finished(Action::Status, "", "", "ENVIADO", "1");
    elsewhere.baseAddress = "http://other.example";
    this->Keep(elsewhere);  // another gateway's order 1

    EXPECT_THAT(this->OpenIds(), ElementsAre(known, account, lowercase, agendado, never));
    const std::vector<std::string_view> configured = {"AGENDADO"};
    EXPECT_THAT(this->OpenIds(configured), ElementsAre(cancelled, account, lowercase, enviado, never));
    const std::vector<store::OpenOrder> open = this->history->OrdersToRefresh();
    ASSERT_EQ(open.size(), 5u);
    EXPECT_EQ(open[3].order, "2");
    EXPECT_EQ(open[3].action, Action::ScheduledSend);
    EXPECT_EQ(open[3].date, "31/12/2030");
    ASSERT_TRUE(open[3].state);
    EXPECT_EQ(open[3].state->reply, "AGENDADO");
    EXPECT_FALSE(open[4].state);
}

TYPED_TEST(HistoryBoth, ARefusedStateQueryIsNoStateAndScheduledAmongPicksTheScheduledSendsGivenAnOrder) {
    const std::int64_t scheduled = this->Keep(Finished(Action::ScheduledSend, "1", "m", "OK 10"));
    this->Keep(Finished(Action::Status, "", "", "AGENDADO", "10"));
    const std::int64_t refusal = this->Keep(Finished(Action::Status, "", "", "  erro: tente mais tarde\r\n", "10"));
    const std::int64_t refused = this->Keep(Finished(Action::ScheduledSend, "1", "m", "ERRO: data e hora"));
    const std::int64_t failed = this->Keep(Finished(Action::ScheduledSend, "1", "m", std::nullopt));
    const std::int64_t now = this->Keep(Finished(Action::SendNow, "1", "m", "OK 11"));
    const std::int64_t other = this->Keep(Finished(Action::ScheduledSend, "1", "m", "OK 12"));

    const std::optional<store::Entry> query = this->history->Get(refusal);
    ASSERT_TRUE(query && query->state);
    EXPECT_EQ(query->record.reply, "  erro: tente mais tarde\r\n");
    EXPECT_EQ(query->state->reply, "AGENDADO");
    const std::vector<store::OrderState> states = this->history->States("http://127.0.0.1:8080", "10");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].reply, "AGENDADO");

    const std::vector<std::int64_t> ids = {now, failed, refused, scheduled, 999};
    EXPECT_THAT(Ids(this->history->ScheduledAmong(ids)), ElementsAre(scheduled));
    EXPECT_TRUE(this->history->ScheduledAmong({}).empty());
    EXPECT_THAT(Ids(this->history->ScheduledAmong(std::vector<std::int64_t>{other, scheduled})),
                ElementsAre(other, scheduled));
}

// A claim and its history row in one transaction: both or neither.
TYPED_TEST(HistoryBoth, AClaimAndItsRowInOneTransactionGoTogether) {
    typename TypeParam::Journal journal(*this->db);
    const std::int64_t batch = journal.FindOrCreate(store::NewBatch{"k", "f.csv", "", "", 2, 2}).batch.id;
    for (const bool commit : {false, true}) {
        ActionRecord record = Finished(Action::SendNow, "11999990001", "m", "OK 1");
        {
            typename TypeParam::Transaction transaction(*this->db);
            ASSERT_TRUE(journal.MarkSending(batch, 0, record.number, record.message, 1));
            this->history->Started(record);
            if (commit) {
                transaction.Commit();
            }
        }
        EXPECT_EQ(journal.StateOf(batch, 0).has_value(), commit);
        EXPECT_EQ(this->history->List({}).size(), commit ? 1u : 0u);
    }
}

TYPED_TEST(HistoryBoth, ChangesMoveWithAnotherConnectionsWrite) {
    const store::ChangeMark before = this->history->Changes();
    {
        const auto other = this->backend->Open();
        typename TypeParam::History writer(*other);
        ActionRecord record = Finished(Action::Credits, "", "", "OK 5");
        writer.Started(record);
        writer.Finished(record);
    }
    EXPECT_NE(this->history->Changes(), before);
}

TYPED_TEST(HistoryBoth, EachRowNamesTheDeskThatKeptIt) {
    const std::int64_t id = this->Keep(Finished(Action::SendNow, "11999990001", "m", "OK 1"));
    const std::optional<store::Entry> entry = this->history->Get(id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->desk, store::DeskName());
    EXPECT_EQ(entry->desk, store::OsUserName() + "@" + store::HostName());
    EXPECT_EQ(entry->record.user, "demo");  // the gateway's user, beside the desk's
}

// What a row reads back depends on how it ended: the reply and the order of
// an answered action alone (an action that gives an order has one, "" when
// its reply gave none), the failure of a failed one alone.
TYPED_TEST(HistoryBoth, EachOutcomeReadsBackWhatItKeeps) {
    using Kind = gateway::FetchError::Kind;
    struct Case {
        const char* name;
        ActionRecord record;
        bool started;  // only started, never finished
        store::Outcome outcome;
        std::optional<std::string> reply;
        std::optional<std::string> order;
        std::optional<Kind> failure;
        std::string failureMessage;
    };
    ActionRecord refused = Finished(Action::SendNow, "11999990001", "m", "ERRO: saldo insuficiente");
    refused.order.reset();
    ActionRecord empty = Finished(Action::Credits, "", "", "");
    ActionRecord cut = Finished(Action::SendNow, "11999990002", "m", std::nullopt);
    cut.failure = Kind::ReadTimeout;
    cut.failureMessage = "";
    ActionRecord failedAfterAReply = Finished(Action::Cancel, "", "", "OK", "77");
    failedAfterAReply.failure = Kind::Transport;
    failedAfterAReply.failureMessage = "cut \xFF short";
    const std::vector<Case> cases = {
        {"pending send", Finished(Action::SendNow, "11999990003", "m", "OK 5"), true, store::Outcome::Pending,
         std::nullopt, std::nullopt, std::nullopt, ""},
        {"refused send", refused, false, store::Outcome::Answered, "ERRO: saldo insuficiente", "", std::nullopt, ""},
        {"state query", Finished(Action::Status, "", "", "ENVIADO", "5"), false, store::Outcome::Answered, "ENVIADO",
         std::nullopt, std::nullopt, ""},
        {"empty reply", empty, false, store::Outcome::Answered, "", std::nullopt, std::nullopt, ""},
        {"failure with no message", cut, false, store::Outcome::Failed, std::nullopt, std::nullopt, Kind::ReadTimeout,
         ""},
        {"failure after a reply", failedAfterAReply, false, store::Outcome::Failed, std::nullopt, std::nullopt,
         Kind::Transport, "cut \xFF short"},
    };
    for (const Case& c : cases) {
        ActionRecord record = c.record;
        this->history->Started(record);
        if (!c.started) {
            this->history->Finished(record);
        }
        const std::optional<store::Entry> kept = this->history->Get(record.id);
        ASSERT_TRUE(kept) << c.name;
        EXPECT_EQ(kept->outcome, c.outcome) << c.name;
        EXPECT_EQ(kept->record.reply, c.reply) << c.name;
        EXPECT_EQ(kept->record.order, c.order) << c.name;
        EXPECT_EQ(kept->record.failure, c.failure) << c.name;
        EXPECT_EQ(kept->record.failureMessage, c.failureMessage) << c.name;
        if (c.started) {
            EXPECT_EQ(kept->record.ended, ActionRecord::Time{}) << c.name;
        }
    }
}

// A row another program wrote with an action this one does not know is a
// damaged history, named by its row.
TYPED_TEST(HistoryBoth, ARowWithAnUnknownActionIsCorrupt) {
    const std::int64_t id = this->Keep(Finished(Action::SendNow, "11999990001", "m", "OK 1"));
    this->backend->Exec("UPDATE history SET action = 'teleport' WHERE id = " + std::to_string(id));
    try {
        this->history->Get(id);
        FAIL() << "read a row with an unknown action";
    } catch (const store::Error& e) {
        EXPECT_EQ(e.kind(), store::Error::Kind::Corrupt);
        EXPECT_THAT(e.what(),
                    ::testing::HasSubstr("history row " + std::to_string(id) + " has the unknown action teleport"));
    }
}

// The repeat check reads what every desk sent: which earlier sends count.
TYPED_TEST(HistoryBoth, RepeatsFindTheSendsThatMayHaveReachedTheirReader) {
    using Kind = gateway::FetchError::Kind;
    struct Case {
        const char* name;
        std::optional<std::string> reply;  // nothing: failed with `failure`
        Kind failure;
        bool counts;
        bool uncertain;
    };
    const Case cases[] = {
        {"answered with an order", "OK 77", Kind::Transport, true, false},
        {"refused", "ERRO: saldo", Kind::Transport, false, false},
        {"never connected", std::nullopt, Kind::CouldNotConnect, false, false},
        {"timed out after sending", std::nullopt, Kind::ReadTimeout, true, true},
    };
    typename TypeParam::Repeats repeats(*this->db);
    int n = 0;
    for (const Case& c : cases) {
        const std::string number = "1199999000" + std::to_string(++n);
        ActionRecord r = Finished(Action::SendNow, number, "Ola,  Ana!", c.reply);
        if (!c.reply) {
            r.failure = c.failure;
        }
        const std::int64_t id = this->Keep(r);
        store::RepeatQuery q;
        q.message = store::IdentityOf(number, "OLA, ANA!");  // the same message, written otherwise
        q.now = r.started + std::chrono::hours(1);
        const std::optional<store::EarlierSend> earlier = repeats.Earlier(q);
        EXPECT_EQ(earlier.has_value(), c.counts) << c.name;
        if (earlier) {
            EXPECT_EQ(earlier->historyId, id) << c.name;
            EXPECT_EQ(earlier->uncertain, c.uncertain) << c.name;
        }
        q.now = r.started + std::chrono::hours(25);
        EXPECT_FALSE(repeats.Earlier(q)) << c.name << ": outside the window";
    }
}

// Of a batch's sent rows, those whose order now reads CANCELADO; and the
// sends per number, for the per-number cap.
TYPED_TEST(HistoryBoth, CancelledRowsAndAnsweredSendsReadTheHistory) {
    typename TypeParam::Journal journal(*this->db);
    const std::int64_t batch =
        journal.FindOrCreate(store::NewBatch{"c", "f.csv", "31/12/2030", "09:30", 3, 3}).batch.id;
    std::vector<std::int64_t> ids;
    for (std::int64_t row = 0; row < 3; ++row) {
        ActionRecord r = Finished(Action::ScheduledSend, "11999990001", "m", "OK " + std::to_string(40 + row));
        ASSERT_TRUE(journal.MarkSending(batch, row, r.number, r.message, 1));
        ids.push_back(this->Keep(r));
        r.id = ids.back();
        journal.MarkOutcome(batch, row, r);
    }
    this->Keep(Finished(Action::Cancel, "", "", "OK 41", "41"));
    this->Keep(Finished(Action::Status, "", "", "CANCELADO", "42"));
    this->Keep(Finished(Action::Cancel, "", "", "ERRO: pedido nao encontrado", "40"));
    EXPECT_THAT(store::CancelledRows(*this->db, batch), ElementsAre(1, 2));
    this->Keep(Finished(Action::SendNow, "11999990002", "m", "OK 50"));
    this->Keep(Finished(Action::SendNow, "11999990002", "m", std::nullopt));
    std::map<std::string, std::int64_t> sends;
    for (const store::SendsTo& s :
         store::AnsweredSendsSince(*this->db, std::chrono::system_clock::now() - std::chrono::hours(1))) {
        sends[s.number] = s.sends;
    }
    EXPECT_EQ(sends, (std::map<std::string, std::int64_t>{{"11999990001", 3}, {"11999990002", 1}}));
    EXPECT_TRUE(store::AnsweredSendsSince(*this->db, std::chrono::system_clock::now() + std::chrono::hours(1)).empty());
}

}  // namespace
