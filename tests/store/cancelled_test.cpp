#include "store/cancelled.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/history.hpp"
#include "store/journal.hpp"
#include "store_support.hpp"

using gateway::Action;
using gateway::ActionRecord;
using storetest::Finished;
using storetest::TempData;

namespace {

// A scheduled batch of three sent rows (orders 900, 901, 902); then the
// cancel of each order the test asks for, answered with `reply`.
class CancelledTest : public ::testing::Test {
protected:
    CancelledTest() : history(db), journal(db) {
        store::NewBatch wanted;
        wanted.key = "k";
        wanted.fileName = "lembretes.csv";
        wanted.date = "31/12/2030";
        wanted.time = "09:30";
        wanted.rows = 3;
        batch = journal.FindOrCreate(wanted).batch.id;
        history.SetBatch(batch);
        for (std::int64_t row = 0; row < 3; ++row) {
            const std::string number = "1198765000" + std::to_string(row);
            ActionRecord r = Finished(Action::ScheduledSend, number, "Oi", "OK " + std::to_string(900 + row));
            journal.MarkSending(batch, row, number, "Oi", 1);
            sends.push_back(storetest::Keep(history, r));
            r.id = sends.back();
            journal.MarkOutcome(batch, row, r);
        }
    }
    void Cancel(const std::string& order, std::optional<std::string> reply) {
        storetest::Keep(history, Finished(Action::Cancel, "", "", std::move(reply), order));
    }

    TempData t;
    store::Database db;
    store::History history;
    store::Journal journal;
    std::int64_t batch = 0;
    std::vector<std::int64_t> sends;
};

TEST_F(CancelledTest, ASuccessfulCancelReadsCanceladoAndARefusedOneKeepsTheRow) {
    Cancel("900", "OK 900");
    Cancel("901", "ERRO: pedido j\xE1 enviado");
    Cancel("902", std::nullopt);  // never reached the gateway
    EXPECT_THAT(store::CancelledRows(db, batch), ::testing::ElementsAre(0));
    // The journal keeps what the requests became.
    EXPECT_EQ(journal.Counts(batch).enviado, 3);
    // The history's latest state of each send.
    const auto first = history.Get(sends[0]);
    ASSERT_TRUE(first->state.has_value());
    EXPECT_EQ(first->state->reply, "CANCELADO");
    EXPECT_FALSE(history.Get(sends[1])->state.has_value());
    EXPECT_FALSE(history.Get(sends[2])->state.has_value());
    // A cancelled order is final: not asked about again.
    std::vector<std::string> open;
    for (const store::OpenOrder& o : history.OrdersToRefresh()) {
        open.push_back(o.order);
    }
    EXPECT_THAT(open, ::testing::UnorderedElementsAre("901", "902"));
}

TEST_F(CancelledTest, AStateQueryAfterTheCancelHasTheLastWord) {
    Cancel("900", "OK 900");
    storetest::Keep(history, Finished(Action::Status, "", "", "AGENDADO", "900"));
    EXPECT_TRUE(store::CancelledRows(db, batch).empty());
    storetest::Keep(history, Finished(Action::Status, "", "", "CANCELADO", "901"));
    EXPECT_THAT(store::CancelledRows(db, batch), ::testing::ElementsAre(1));
}

}  // namespace
