/*
 * Checks the journal that records, for each batch and row, how far a send has got, together with
 * the opt-out list. A batch is found or made by its key, a row in it is claimed with MarkSending,
 * and MarkOutcome ends that claim with a state taken from an ActionRecord. That order matters,
 * since an outcome for a row never claimed throws. Tests that touch the database build a TempData
 * before the first Database opens. Two tests do their writes in a child process that kills itself,
 * then reopen the data in the parent to see what stayed.
 */
#include "store/journal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "store/opt_out.hpp"
#include "store_support.hpp"

using gateway::Action;
using gateway::ActionRecord;
using gateway::FetchError;
using store::Database;
using store::Journal;
using store::SendState;
using storetest::Finished;
using storetest::TempData;

namespace {

// Leaving out the date makes an unscheduled batch, and the time follows it: Wanted("k") has both
// empty, while Wanted("k", "31/12/2030") gets "09:30". The key is the only other thing that
// varies, so two calls with one key ask for the same batch.
store::NewBatch Wanted(const std::string& key, const std::string& date = "") {
    store::NewBatch wanted;
    wanted.key = key;
    wanted.fileName = "clientes março.csv";
    wanted.date = date;
    wanted.time = date.empty() ? "" : "09:30";
    wanted.rows = 3;
    wanted.parts = 4;
    return wanted;
}

// Starts from a record without a reply and replaces only the failure kind, so whatever else the
// record holds, its failure text included, is the same for every kind.
ActionRecord FailedWith(FetchError::Kind kind) {
    ActionRecord r = Finished(Action::SendNow, "11987654321", "m", std::nullopt);
    r.failure = kind;
    return r;
}

// The rule under test: a reply counts as sent when "OK" and a blank appear in it, even after other
// text, and any other reply listed here is a refusal. Without a reply the failure kind decides.
// Kinds where no connection was made give Falhou, as nothing can have been sent; those where the
// request may have gone out give Incerto.
TEST(Journal, StateAfterAnAction) {
    struct Case {
        std::string name;
        ActionRecord record;
        SendState expected;
    };
    // The refusal text is split after \xE9 because a hex escape takes in every hex digit that
    // follows. Joined to "ditos", the "d" would become part of the escape and the value would no
    // longer fit in a char.
    const Case cases[] = {
        {"OK reply", Finished(Action::SendNow, "1", "m", "OK 1001"), SendState::Enviado},
        {"OK later in the reply", Finished(Action::SendNow, "1", "m", "pedido OK 1001"), SendState::Enviado},
        {"refusal",
         Finished(Action::SendNow, "1", "m",
                  "ERRO: cr\xE9"
                  "ditos insuficientes"),
         SendState::Recusado},
        {"OK without its blank", Finished(Action::SendNow, "1", "m", "OK"), SendState::Recusado},
        {"empty reply", Finished(Action::SendNow, "1", "m", ""), SendState::Recusado},
        {"host not found", FailedWith(FetchError::Kind::HostNotFound), SendState::Falhou},
        {"refused connection", FailedWith(FetchError::Kind::CouldNotConnect), SendState::Falhou},
        {"connect timeout", FailedWith(FetchError::Kind::ConnectTimeout), SendState::Falhou},
        {"read timeout", FailedWith(FetchError::Kind::ReadTimeout), SendState::Incerto},
        {"connection lost", FailedWith(FetchError::Kind::ConnectionLost), SendState::Incerto},
        {"HTTP 500", FailedWith(FetchError::Kind::HttpStatus), SendState::Incerto},
        {"stopped", FailedWith(FetchError::Kind::Stopped), SendState::Incerto},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(store::StateAfter(c.record), c.expected) << c.name;
    }
}

// Only the key decides whether a batch is found. The second request asks for another file name and
// no date, yet must return the first batch unchanged, so running the same file again cannot
// rewrite what an earlier run recorded.
TEST(Journal, FindsTheSameBatchByItsKey) {
    TempData t;
    Database db;
    Journal journal(db);
    const auto first = journal.FindOrCreate(Wanted("abc", "31/12/2030"));
    EXPECT_TRUE(first.created);
    store::NewBatch changed = Wanted("abc");
    changed.fileName = "other.csv";
    const auto again = journal.FindOrCreate(changed);
    EXPECT_FALSE(again.created);
    EXPECT_EQ(again.batch.id, first.batch.id);
    EXPECT_EQ(again.batch.fileName, "clientes março.csv") << "a found batch keeps what it was made with";
    EXPECT_EQ(again.batch.date, "31/12/2030");
    EXPECT_EQ(again.batch.time, "09:30");
    EXPECT_EQ(again.batch.rows, 3);
    EXPECT_EQ(again.batch.parts, 4);
    EXPECT_TRUE(again.batch.Scheduled());

    // A key not seen before makes a new batch, and without a date it is not Scheduled().
    const auto second = journal.FindOrCreate(Wanted("def"));
    EXPECT_TRUE(second.created);
    EXPECT_FALSE(second.batch.Scheduled());
    std::vector<std::int64_t> ids;
    for (const store::Batch& b : journal.Batches()) {
        ids.push_back(b.id);
    }
    // The batch made later is listed first.
    EXPECT_THAT(ids, ::testing::ElementsAre(second.batch.id, first.batch.id));
    EXPECT_EQ(journal.Find("def")->id, second.batch.id);
    EXPECT_FALSE(journal.Find("nope").has_value());
    EXPECT_EQ(journal.Get(first.batch.id)->key, "abc");
}

// Each case puts a row of its own into a starting state, tries to claim it with different
// contents, and reads it back to see whether the claim was refused or replaced the row.
TEST(Journal, ClaimsOnlyRowsThatMaySafelyBeSent) {
    TempData t;
    Database db;
    Journal journal(db);
    const std::int64_t batch = journal.FindOrCreate(Wanted("k")).batch.id;
    // Brings `row` into `state` through the journal's own calls.
    auto prepare = [&](std::int64_t row, std::optional<SendState> state) {
        // No state means no row at all: nothing is written, and the later claim has to create it.
        if (!state) {
            return;
        }
        // A waiting row is reached without a claim, so it has to be handled before the MarkSending
        // below, which would put the row in Enviando.
        if (*state == SendState::Aguardando) {
            ASSERT_TRUE(journal.MarkWaiting(batch, row, "11987654321", "m", 1, "05/03/2031", "09:00"));
            return;
        }
        // The claim comes first because MarkOutcome throws for a row that was not claimed.
        // ASSERT_TRUE leaves only this lambda when it fails; the test body goes on.
        ASSERT_TRUE(journal.MarkSending(batch, row, "11987654321", "m", 1, true));
        switch (*state) {
            // The claim above already left the row in Enviando, so there is nothing to add.
            // Aguardando returned earlier and is listed just to keep the switch complete.
            case SendState::Enviando:
            case SendState::Aguardando:
                break;
            case SendState::Enviado:
                journal.MarkOutcome(batch, row, Finished(Action::SendNow, "1", "m", "OK 5"));
                break;
            case SendState::Recusado:
                journal.MarkOutcome(batch, row, Finished(Action::SendNow, "1", "m", "ERRO: x"));
                break;
            case SendState::Falhou:
                journal.MarkOutcome(batch, row, FailedWith(FetchError::Kind::CouldNotConnect));
                break;
            case SendState::Incerto:
                journal.MarkOutcome(batch, row, FailedWith(FetchError::Kind::ReadTimeout));
                break;
        }
    };
    struct Case {
        std::optional<SendState> before;
        bool retryUncertain;
        bool claimed;
    };
    // Read as state before, retryUncertain, claimed. Only Incerto depends on the flag. Enviado and
    // Enviando are refused even with it set, since claiming them could send a message twice, while
    // Falhou, Recusado, Aguardando and a new row are claimed without it.
    const Case cases[] = {
        {std::nullopt, false, true},          {SendState::Falhou, false, true},    {SendState::Recusado, false, true},
        {SendState::Incerto, false, false},   {SendState::Incerto, true, true},    {SendState::Enviado, false, false},
        {SendState::Enviado, true, false},    {SendState::Enviando, false, false}, {SendState::Enviando, true, false},
        {SendState::Aguardando, false, true},
    };
    std::int64_t row = 0;
    for (const Case& c : cases) {
        // A fresh row number per case keeps one case's state from leaking into the next.
        ++row;
        const std::string name = std::string(c.before ? store::to_string(*c.before) : "new") +
                                 (c.retryUncertain ? " (retrying uncertain rows)" : "");
        prepare(row, c.before);
        // Number, message and parts all differ from what prepare wrote, so the number read back
        // tells whether the claim replaced the row: 21999990000 after a successful claim,
        // 11987654321 after a refused one.
        EXPECT_EQ(journal.MarkSending(batch, row, "21999990000", "outra", 2, c.retryUncertain), c.claimed) << name;
        const auto now = journal.Row(batch, row);
        ASSERT_TRUE(now.has_value()) << name;
        // The starting state is dereferenced only when the claim is refused. The one case without
        // a state expects to be claimed, so it never gets there.
        EXPECT_EQ(now->state, c.claimed ? SendState::Enviando : *c.before) << name;
        EXPECT_EQ(now->number, c.claimed ? "21999990000" : "11987654321") << name;
    }
}

// The last two arguments are separate permissions, first for uncertain rows and then for refused
// ones. Allowing uncertain rows does not open a refused row, and allowing refused rows is enough
// by itself. Calls that leave both out do claim refused rows, as the test above shows.
TEST(Journal, RefusedRowsStayUnlessAskedFor) {
    TempData t;
    Database db;
    Journal journal(db);
    const std::int64_t batch = journal.FindOrCreate(Wanted("k")).batch.id;
    ASSERT_TRUE(journal.MarkSending(batch, 1, "11987654321", "m", 1));
    journal.MarkOutcome(batch, 1, Finished(Action::SendNow, "1", "m", "ERRO: x"));
    EXPECT_FALSE(journal.MarkSending(batch, 1, "11987654321", "m", 1, true, false));
    EXPECT_EQ(journal.StateOf(batch, 1), SendState::Recusado);
    EXPECT_TRUE(journal.MarkSending(batch, 1, "11987654321", "m", 1, false, true));
    EXPECT_EQ(journal.StateOf(batch, 1), SendState::Enviando);
    // A row never written has no state, which differs from having any of the SendState values.
    EXPECT_FALSE(journal.StateOf(batch, 2).has_value());
}

// The journal's and the history's writes in one store::Transaction: a run
// killed before its commit leaves neither, one that commits leaves both.
TEST(Journal, WritesJoinedInOneTransactionLandTogetherOrNotAtAll) {
    TempData t;
    // The writes need a process of their own, since SIGKILL ends the whole process that raises it.
    // The child opens its own Database, and the parent opens one only after the child is gone.
    const int status = storetest::InChild([] {
        Database db;
        Journal journal(db, store::Durability::ProgramKill);
        store::History history(db);
        const std::int64_t batch = journal.FindOrCreate(Wanted("k")).batch.id;
        {
            // The inner scope ends this transaction before the next one starts, as a connection
            // takes only one at a time.
            store::Transaction both(db);
            journal.MarkSending(batch, 1, "11987654321", "m", 1);
            ActionRecord r = Finished(Action::SendNow, "11987654321", "m", "OK 1");
            history.Started(r);
            both.Commit();
        }
        // Never committed. SIGKILL cannot be caught and runs no destructors, so no rollback code
        // gets to run in the child; the unfinished writes must be gone when the data is opened
        // again.
        store::Transaction cut(db);
        journal.MarkSending(batch, 2, "11987654321", "m", 1);
        ActionRecord r = Finished(Action::SendNow, "11987654321", "m", "OK 2");
        history.Started(r);
        ::raise(SIGKILL);
        return 0;
    });
    // A child ended by a signal is reported as 128 plus the signal number, here 128 + 9 = 137. A
    // child that got as far as its return would give 0 and stop the test here.
    ASSERT_EQ(status, 128 + SIGKILL);

    Database db;
    Journal journal(db);
    store::History history(db);
    // The batch was created before either transaction began, so it is there whatever happened to
    // them.
    const std::int64_t batch = journal.Find("k")->id;
    EXPECT_EQ(journal.StateOf(batch, 1), SendState::Enviando);
    EXPECT_FALSE(journal.StateOf(batch, 2).has_value());
    // One entry, from the committed transaction; the one started beside row 2 went with that row.
    EXPECT_EQ(history.List({}).size(), 1u);

    // An exception before the commit takes back what was written, and the
    // connection writes on its own again after it.
    try {
        // Row 3 is claimed successfully, then the outcome for row 4 throws. Unwinding destroys the
        // transaction before Commit is reached, which must take row 3's claim back too.
        store::Transaction failing(db);
        journal.MarkSending(batch, 3, "11987654321", "m", 1);
        journal.MarkOutcome(batch, 4, Finished(Action::SendNow, "1", "m", "OK 4"));  // never claimed: throws
        failing.Commit();
        ADD_FAILURE() << "an unclaimed row took an outcome";
    } catch (const store::Error& e) {
        EXPECT_EQ(e.kind(), store::Error::Kind::Other) << e.what();
    }
    EXPECT_FALSE(journal.StateOf(batch, 3).has_value());
    EXPECT_FALSE(db.InTransaction());
    EXPECT_TRUE(journal.MarkSending(batch, 3, "11987654321", "m", 1));
    // Has to stay alive through the next check, which needs a transaction already open on this
    // connection. The braces there matter: with parentheses the statement would declare a new
    // variable called db instead of building a transaction from the existing one.
    store::Transaction open(db);
    EXPECT_THROW(store::Transaction{db}, store::Error) << "a second transaction on one connection";
}

TEST(Journal, KeepsTheOutcomeAndLinksTheHistory) {
    TempData t;
    Database db;
    Journal journal(db);
    store::History history(db);
    const std::int64_t batch = journal.FindOrCreate(Wanted("k")).batch.id;
    // Accented letters are single bytes here, not UTF-8. The row must give back exactly these
    // bytes.
    const std::string message = "Ol\xE1 Jo\xE3o, at\xE9 amanh\xE3";
    ASSERT_TRUE(journal.MarkSending(batch, 7, "11987654321", message, 1));
    // Set before the record is kept, so that the history entry carries this batch's id.
    history.SetBatch(batch);
    const std::int64_t id = storetest::Keep(history, Finished(Action::SendNow, "11987654321", message, "OK 4242"));
    // The record is read back from the history instead of reusing the one passed in, because the
    // journal takes its historyId from the record's id, and this copy is the one known to have it.
    const ActionRecord record = history.Get(id)->record;
    EXPECT_EQ(history.Get(id)->batchId, batch);
    EXPECT_EQ(journal.MarkOutcome(batch, 7, record), SendState::Enviado);

    const auto row = journal.Row(batch, 7);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->state, SendState::Enviado);
    EXPECT_EQ(row->number, "11987654321");
    EXPECT_EQ(row->message, message);
    EXPECT_EQ(row->parts, 1u);
    EXPECT_EQ(row->reply, "OK 4242");
    // The order is what follows "OK " in the reply: "OK 4242" gives "4242".
    EXPECT_EQ(row->order, "4242");
    EXPECT_EQ(row->historyId, id);
    EXPECT_FALSE(row->failure.has_value());

    ASSERT_TRUE(journal.MarkSending(batch, 8, "11987654322", message, 1));
    journal.MarkOutcome(batch, 8, FailedWith(FetchError::Kind::ReadTimeout));
    const auto uncertain = journal.Row(batch, 8);
    EXPECT_EQ(uncertain->state, SendState::Incerto);
    EXPECT_EQ(uncertain->failure, FetchError::Kind::ReadTimeout);
    // The text belongs to the record FailedWith starts from; only the kind was changed to
    // ReadTimeout, so the two are stored independently.
    EXPECT_EQ(uncertain->failureMessage, "Failed to connect");

    try {
        journal.MarkOutcome(batch, 9, record);
        ADD_FAILURE() << "an unclaimed row took an outcome";
    } catch (const store::Error& e) {
        EXPECT_EQ(e.kind(), store::Error::Kind::Other) << e.what();
    }
    // Row 9 is missing from the list: its rejected outcome must not have created a row.
    std::vector<std::int64_t> rows;
    for (const store::BatchRow& r : journal.Rows(batch)) {
        rows.push_back(r.row);
    }
    EXPECT_THAT(rows, ::testing::ElementsAre(7, 8));
}

// A run killed with SIGKILL right after it claimed a row: the rows it had
// finished are kept, and the one in flight becomes "incerto", never "to send".
TEST(Journal, AKilledRunLosesNothingAndResumesWithTheRowInFlightUncertain) {
    TempData t;
    const int status = storetest::InChild([] {
        Database db;
        Journal journal(db);
        const std::int64_t batch = journal.FindOrCreate(Wanted("k", "31/12/2030")).batch.id;
        // Rows 0 and 1 are finished, with orders 100 and 101. Row 2 is claimed after the loop and
        // gets no outcome, so it is the one in flight when the process dies.
        for (std::int64_t row = 0; row < 2; ++row) {
            journal.MarkSending(batch, row, "11987654321", "m", 1);
            journal.MarkOutcome(batch, row,
                                Finished(Action::ScheduledSend, "1", "m", "OK " + std::to_string(100 + row)));
        }
        journal.MarkSending(batch, 2, "11987654321", "m", 1);
        ::raise(SIGKILL);
        return 0;
    });
    ASSERT_EQ(status, 128 + SIGKILL);

    Database db;
    Journal journal(db);
    // Asked for without a date, but the key finds the batch made with 31/12/2030. It is still a
    // scheduled batch, which the ScheduledOrders check at the end relies on.
    const store::Batch batch = journal.FindOrCreate(Wanted("k")).batch;
    EXPECT_EQ(journal.Row(batch.id, 2)->state, SendState::Enviando);
    // Returns how many rows it moved from Enviando to Incerto. The second call finds none left and
    // gives 0, so repeating it changes nothing.
    EXPECT_EQ(journal.ResolveInterrupted(batch.id), 1);
    EXPECT_EQ(journal.ResolveInterrupted(batch.id), 0);
    EXPECT_EQ(journal.Row(batch.id, 2)->state, SendState::Incerto);
    // Retrying uncertain rows is off unless asked for, so a resumed run cannot send the message a
    // second time by default.
    EXPECT_FALSE(journal.MarkSending(batch.id, 2, "11987654321", "m", 1)) << "resent without being asked to";
    const store::BatchCounts counts = journal.Counts(batch.id);
    EXPECT_EQ(counts.enviado, 2);
    EXPECT_EQ(counts.incerto, 1);
    EXPECT_EQ(counts.Total(), 3);
    EXPECT_THAT(journal.ScheduledOrders(batch.id), ::testing::ElementsAre("100", "101"));
}

// Both batches receive the same four outcomes, all but the lost one built as ScheduledSend. Only
// the batch made with a date yields orders, so the batch decides here and not the action in the
// record.
TEST(Journal, ScheduledOrdersComeOnlyFromAScheduledBatchsSentRows) {
    TempData t;
    Database db;
    Journal journal(db);
    const std::int64_t scheduled = journal.FindOrCreate(Wanted("s", "31/12/2030")).batch.id;
    const std::int64_t now = journal.FindOrCreate(Wanted("n")).batch.id;
    const ActionRecord outcomes[] = {
        Finished(Action::ScheduledSend, "1", "m", "OK 12"),
        Finished(Action::ScheduledSend, "1", "m", "ERRO: data e hora j\xE1 passaram"),
        FailedWith(FetchError::Kind::ConnectionLost),
        Finished(Action::ScheduledSend, "1", "m", "OK 10"),
    };
    for (std::int64_t batch : {scheduled, now}) {
        std::int64_t row = 0;
        for (const ActionRecord& r : outcomes) {
            journal.MarkSending(batch, row, "11987654321", "m", 1);
            // The row number moves on only here, after the claim and its outcome have used the
            // same one.
            journal.MarkOutcome(batch, row++, r);
        }
    }
    // Orders come in row order, not sorted by value: row 0 gave 12 and row 3 gave 10. The refused
    // and lost rows between them add nothing.
    EXPECT_THAT(journal.ScheduledOrders(scheduled), ::testing::ElementsAre("12", "10"));
    EXPECT_THAT(journal.ScheduledOrders(now), ::testing::IsEmpty());
    const store::BatchCounts counts = journal.Counts(now);
    EXPECT_EQ(counts.enviado, 2);
    EXPECT_EQ(counts.recusado, 1);
    EXPECT_EQ(counts.incerto, 1);
    EXPECT_EQ(counts.falhou + counts.enviando, 0);
}

// Add and Remove return whether they changed the list, so repeating either gives false. Contains
// compares the whole number: the same digits with the last one missing do not match.
TEST(OptOutList, AddsRemovesAndImportsInOneGo) {
    TempData t;
    Database db;
    store::OptOutList list(db);
    EXPECT_TRUE(list.Add("11987654321"));
    EXPECT_FALSE(list.Add("11987654321"));
    EXPECT_TRUE(list.Contains("11987654321"));
    EXPECT_FALSE(list.Contains("1198765432"));
    const std::vector<std::string> more = {"21999990000", "11987654321", "31988887777", "21999990000"};
    // Of the four numbers, 11987654321 is already listed and 21999990000 comes twice, which leaves
    // two added.
    EXPECT_EQ(list.Import(more), 2u);
    EXPECT_THAT(list.List(), ::testing::ElementsAre("11987654321", "21999990000", "31988887777"));
    EXPECT_TRUE(list.Remove("21999990000"));
    EXPECT_FALSE(list.Remove("21999990000"));
    EXPECT_THAT(list.List(), ::testing::ElementsAre("11987654321", "31988887777"));
}

// Claims a whole group in one call and expects one answer per entry, in the group's order. Rows 0
// to 5 cover a new row and five earlier states, and the last entry repeats row 0.
TEST(Journal, AGroupClaimFollowsTheRulesOfOneClaimRowByRow) {
    struct Case {
        const char* name;
        bool retryUncertain;
        bool retryRefused;
        std::vector<bool> claimed;  // new, falhou, recusado, incerto, enviado, enviando, new again in the group
    };
    const Case cases[] = {
        {"by default", false, true, {true, true, true, false, false, false, false}},
        {"refused kept", false, false, {true, true, false, false, false, false, false}},
        {"uncertain retried", true, true, {true, true, true, true, false, false, false}},
    };
    for (const Case& c : cases) {
        // A new data directory and database per case, as the claims of one case would change the
        // starting states of the next.
        TempData t;
        Database db;
        Journal journal(db);
        const std::int64_t id = journal.FindOrCreate(Wanted(c.name)).batch.id;
        // These endings leave row 1 Falhou, row 2 Recusado, row 3 Incerto and row 4 Enviado. Row 0
        // is left out on purpose so that it is new when the group claims it.
        const std::pair<std::int64_t, ActionRecord> before[] = {
            {1, FailedWith(FetchError::Kind::CouldNotConnect)},
            {2, Finished(Action::SendNow, "1", "m", "ERRO: mensagem vazia")},
            {3, FailedWith(FetchError::Kind::ConnectionLost)},
            {4, Finished(Action::SendNow, "1", "m", "OK 7")},
        };
        for (const auto& [row, record] : before) {
            ASSERT_TRUE(journal.MarkSending(id, row, "11987654321", "m", 1));
            journal.MarkOutcome(id, row, record);
        }
        // Claimed and given no outcome, so row 5 stays Enviando, as if another send were under
        // way.
        ASSERT_TRUE(journal.MarkSending(id, 5, "11987654321", "m", 1));
        const std::vector<Journal::Claim> group = {
            {0, "11987654320", "a", 1, {}, {}}, {1, "11987654321", "b", 1, {}, {}}, {2, "11987654322", "c", 2, {}, {}},
            {3, "11987654323", "d", 1, {}, {}}, {4, "11987654324", "e", 1, {}, {}}, {5, "11987654325", "f", 1, {}, {}},
            {0, "11987654320", "a", 1, {}, {}},  // the same row twice in one group: claimed once
        };
        EXPECT_EQ(journal.MarkSendingGroup(id, group, c.retryUncertain, c.retryRefused), c.claimed) << c.name;
        // Stops before the last entry, which repeats row 0 and was checked at index 0.
        for (std::size_t i = 0; i + 1 < group.size(); ++i) {
            const store::BatchRow row = *journal.Row(id, group[i].row);
            // A claimed row must hold the group's contents in place of the old ones: row 2 goes
            // from message "m" in 1 part to "c" in 2.
            if (c.claimed[i]) {
                EXPECT_EQ(row.state, SendState::Enviando) << c.name << " row " << i;
                EXPECT_EQ(row.message, group[i].message) << c.name << " row " << i;
                EXPECT_EQ(row.parts, group[i].parts) << c.name << " row " << i;
            }
        }
        EXPECT_EQ(journal.Row(id, 4)->state, SendState::Enviado) << c.name;
    }
}

// Group calls have to work inside a transaction the caller already opened, and must write all
// their rows or none when they open their own.
TEST(Journal, GroupWritesJoinAnOpenTransactionAllOrNone) {
    TempData t;
    Database db;
    Journal journal(db);
    const std::int64_t id = journal.FindOrCreate(Wanted("k")).batch.id;
    const std::vector<Journal::Claim> group = {{0, "11987654320", "a", 1, {}, {}},
                                               {1, "11987654321", "b", 1, "31/12/2030", "09:30"}};
    {
        // Goes out of scope without Commit, which undoes the group although the call itself
        // reported both rows claimed.
        store::Transaction open(db);
        EXPECT_EQ(journal.MarkSendingGroup(id, group), std::vector<bool>({true, true}));
    }  // rolled back: neither claim stays
    EXPECT_TRUE(journal.Rows(id).empty());
    // Getting true for both rows again also proves the rollback: had the first claims stayed, the
    // rows would be Enviando and refused.
    ASSERT_EQ(journal.MarkSendingGroup(id, group), std::vector<bool>({true, true}));
    EXPECT_EQ(journal.Row(id, 1)->date, "31/12/2030") << "a scheduled send's moment, as MarkSending keeps it";
    EXPECT_EQ(journal.Row(id, 1)->time, "09:30");
    EXPECT_EQ(journal.Row(id, 0)->date, "");

    // An ending for a row never claimed fails the whole group.
    const ActionRecord sent = Finished(Action::SendNow, "11987654320", "a", "OK 55");
    // Row 0's ending is valid and comes first, so it would be stored if endings were written one
    // by one without a shared transaction. Row 9 was never claimed and makes the call throw.
    const std::vector<Journal::Ending> wrong = {{0, &sent, SendState::Enviado}, {9, &sent, SendState::Enviado}};
    EXPECT_THROW(journal.MarkOutcomeGroup(id, wrong), store::Error);
    EXPECT_EQ(journal.Row(id, 0)->state, SendState::Enviando) << "half a group was written";
}

TEST(Journal, AGroupOfOutcomesKeepsEachRowsStateReplyOrderAndHistoryRow) {
    TempData t;
    Database db;
    Journal journal(db);
    const std::int64_t id = journal.FindOrCreate(Wanted("k")).batch.id;
    const std::vector<Journal::Claim> group = {
        {0, "11987654320", "a", 1, {}, {}}, {1, "11987654321", "b", 1, {}, {}}, {2, "11987654322", "c", 1, {}, {}}};
    ASSERT_EQ(journal.MarkSendingGroup(id, group), std::vector<bool>({true, true, true}));
    ActionRecord sent = Finished(Action::SendNow, "11987654320", "a", "OK 55");
    // Set by hand, without a History, to show that the record's id is what ends up as the row's
    // historyId.
    sent.id = 41;
    const ActionRecord noCredits = Finished(Action::SendNow, "11987654321", "b",
                                            "ERRO: cr\xE9"
                                            "ditos insuficientes");
    const ActionRecord lost = FailedWith(FetchError::Kind::ConnectionLost);
    // Each ending points to its record and does not hold a copy, so the records need names and
    // must outlive the call. Row 1 is given Falhou although StateAfter would read its "ERRO" reply
    // as Recusado; the group call stores the state it is handed.
    const std::vector<Journal::Ending> endings = {
        {0, &sent, SendState::Enviado}, {1, &noCredits, SendState::Falhou}, {2, &lost, SendState::Incerto}};
    journal.MarkOutcomeGroup(id, endings);
    const std::vector<store::BatchRow> rows = journal.Rows(id);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].state, SendState::Enviado);
    EXPECT_EQ(rows[0].order, "55");
    EXPECT_EQ(rows[0].historyId, 41);
    EXPECT_EQ(rows[1].state, SendState::Falhou) << "the state given, not the one the reply reads as";
    EXPECT_EQ(rows[1].reply,
              "ERRO: cr\xE9"
              "ditos insuficientes");
    EXPECT_EQ(rows[1].order, "");
    EXPECT_EQ(rows[2].state, SendState::Incerto);
    EXPECT_EQ(rows[2].failure, FetchError::Kind::ConnectionLost);
    // This record was never given an id, so the row links to no history entry.
    EXPECT_FALSE(rows[2].historyId.has_value());
    // A "falhou" row is claimed again, as one that never reached the gateway.
    EXPECT_EQ(journal.MarkSendingGroup(id, group), std::vector<bool>({false, true, false}));
}

}  // namespace

// A row kept "aguardando" for its own moment: written new or over a waiting
// or failed row (never over one sent), found by batch, dropped by number
// (an opt-out), and claimed by a later run as a new row is.
TEST(Journal, WaitingRows) {
    TempData t;
    Database db;
    Journal journal(db);
    const std::int64_t a = journal.FindOrCreate(Wanted("a")).batch.id;
    const std::int64_t b = journal.FindOrCreate(Wanted("b")).batch.id;
    EXPECT_TRUE(journal.WaitingBatches().empty());
    EXPECT_TRUE(journal.MarkWaiting(a, 2, "11987654321", "m", 1, "19/03/2027", "10:00"));
    // Writing over a row that already waits is allowed and replaces its moment, here 10:00 by
    // 09:30, without adding a second row.
    EXPECT_TRUE(journal.MarkWaiting(a, 2, "11987654321", "m", 1, "19/03/2027", "09:30")) << "its moment moved";
    EXPECT_EQ(journal.Row(a, 2)->time, "09:30");
    EXPECT_TRUE(journal.MarkWaiting(b, 2, "11987654321", "m", 1, "20/03/2027", "10:00"));
    EXPECT_TRUE(journal.MarkWaiting(b, 3, "21987654321", "m", 1, "20/03/2027", "10:00"));
    // The date and time passed with the claim are stored on the row. They are what
    // ScheduledOrdersOf returns below, even though the batch itself was made without a date.
    ASSERT_TRUE(journal.MarkSending(a, 3, "31987654321", "m", 1, false, true, "07/01/2027", "09:00"));
    journal.MarkOutcome(a, 3, Finished(Action::ScheduledSend, "31987654321", "m", "OK 41"));
    EXPECT_FALSE(journal.MarkWaiting(a, 3, "31987654321", "m", 1, "19/03/2027", "10:00")) << "sent: stays";
    EXPECT_EQ(journal.Row(a, 3)->state, SendState::Enviado);
    // Each batch appears once, although b has two waiting rows.
    EXPECT_THAT(journal.WaitingBatches(), ::testing::ElementsAre(a, b));
    EXPECT_EQ(journal.Counts(a).aguardando, 1);
    // Batch a holds row 2 waiting and row 3 sent; Total() counts only the sent one.
    EXPECT_EQ(journal.Counts(a).Total(), 1) << "a waiting row is none of the five";

    const std::vector<Journal::ScheduledOrder> orders = journal.ScheduledOrdersOf("31987654321");
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].batchId, a);
    EXPECT_EQ(orders[0].order, "41");
    EXPECT_EQ(orders[0].date + " " + orders[0].time, "07/01/2027 09:00");
    // This number has only waiting rows, which have no order yet.
    EXPECT_TRUE(journal.ScheduledOrdersOf("11987654321").empty());

    // Drops by number across batches: row 2 of a and row 2 of b. Row 3 of b has another number and
    // keeps its batch in the waiting list.
    EXPECT_EQ(journal.DropWaiting("11987654321"), 2);
    EXPECT_FALSE(journal.Row(a, 2).has_value());
    EXPECT_THAT(journal.WaitingBatches(), ::testing::ElementsAre(b));
    EXPECT_EQ(journal.DropWaiting("31987654321"), 0) << "a sent row is not dropped";

    // Both retry permissions are off, yet the claim succeeds: a waiting row was never sent, so
    // taking it is not a retry. Once claimed it no longer counts as waiting, and the list of
    // waiting batches becomes empty.
    EXPECT_TRUE(journal.MarkSending(b, 3, "21987654321", "m", 1, false, false, "20/03/2027", "10:00"));
    EXPECT_EQ(journal.StateOf(b, 3), SendState::Enviando);
    EXPECT_TRUE(journal.WaitingBatches().empty());
}
