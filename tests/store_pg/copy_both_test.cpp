// store copy (store/copy.hpp): a desk's file into either backend, once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "backends.hpp"
#include "gateway/answers.hpp"
#include "gateway/operations.hpp"
#include "store/copy.hpp"
#include "store/desk.hpp"

namespace {

using gateway::Action;
using gateway::ActionRecord;
using store::SendState;
using ::testing::ElementsAre;

template <class B>
class CopyBoth : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::optional<std::string> missing = B::Missing()) {
            GTEST_SKIP() << *missing;
        }
        backend.emplace();
        target = backend->Open();
    }

    storepg::SqliteBackend desk;  // the desk's own file
    std::optional<B> backend;
    std::unique_ptr<store::Database> target;
};
TYPED_TEST_SUITE(CopyBoth, storepg::Backends, storepg::BackendName);

ActionRecord Record(Action action, std::string number, std::string message, std::optional<std::string> reply,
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
    r.started = std::chrono::system_clock::time_point(std::chrono::milliseconds(1900000000000));
    r.ended = r.started + std::chrono::milliseconds(5);
    if (reply) {
        r.order = gateway::OperationOf(action).givesOrder ? std::optional(gateway::RemoveOK(*reply)) : std::nullopt;
        r.reply = std::move(reply);
    } else {
        r.failure = gateway::FetchError::Kind::ReadTimeout;
        r.failureMessage = "Read Timeout";
    }
    return r;
}

TYPED_TEST(CopyBoth, CopiesTheHistoryBatchesOptOutsAndTemplatesOnce) {
    const auto file = this->desk.Open();
    {
        store::History history(*file);
        store::Journal journal(*file);
        const std::int64_t batch = journal.FindOrCreate(store::NewBatch{"k", "lista.csv", "", "", 3, 3}).batch.id;
        ActionRecord sent = Record(Action::SendNow, "11999990001", "Ol\xE1", "OK 77");
        ASSERT_TRUE(journal.MarkSending(batch, 0, sent.number, sent.message, 1));
        history.SetBatch(batch);
        history.Started(sent);
        history.Finished(sent);
        journal.MarkOutcome(batch, 0, sent);
        ASSERT_TRUE(journal.MarkSending(batch, 1, "11999990002", "cut off", 1));  // killed in flight
        history.SetBatch(std::nullopt);
        ActionRecord status = Record(Action::Status, "", "", "ENVIADO", "77");
        history.Started(status);
        history.Finished(status);
        ActionRecord failed = Record(Action::SendNow, "11999990003", "m", std::nullopt);
        history.Started(failed);
        history.Finished(failed);
        ActionRecord pending = Record(Action::Credits, "", "", std::nullopt);
        history.Started(pending);
        store::OptOutList(*file).Add("11999990009");
        store::Templates(*file).Add("Boleto", "Seu boleto, {nome}", "10/01/2027 08:00");
    }
    store::OptOutList(*this->target).Add("11999990008");  // the team's own

    std::vector<std::string> told;
    const store::CopySummary first =
        store::CopyStore(*file, *this->target, [&](std::string_view what, std::size_t done, std::size_t total) {
            told.push_back(std::string(what) + " " + std::to_string(done) + "/" + std::to_string(total));
        });
    EXPECT_EQ(first.history, 4u);
    EXPECT_EQ(first.batches, 1u);
    EXPECT_EQ(first.batchRows, 2u);
    EXPECT_EQ(first.optOuts, 1u);
    EXPECT_EQ(first.templates, 1u);
    EXPECT_THAT(told, ElementsAre("opt-outs 1/1", "templates 1/1", "batches 1/1", "history 4/4", "batch rows 1/1"));

    const store::CopySummary again = store::CopyStore(*file, *this->target);
    EXPECT_EQ(again.history + again.batches + again.batchRows + again.optOuts + again.templates, 0u);

    store::History copied(*this->target);
    const std::vector<store::Entry> rows = copied.List({});
    const std::vector<store::Entry> originals = store::History(*file).List({});
    ASSERT_EQ(rows.size(), originals.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(rows[i].record.action, originals[i].record.action);
        EXPECT_EQ(rows[i].record.started, originals[i].record.started);
        EXPECT_EQ(rows[i].record.ended, originals[i].record.ended);
        EXPECT_EQ(rows[i].record.message, originals[i].record.message);
        EXPECT_EQ(rows[i].record.reply, originals[i].record.reply);
        EXPECT_EQ(rows[i].record.failure, originals[i].record.failure);
        EXPECT_EQ(rows[i].outcome, originals[i].outcome);
        EXPECT_EQ(rows[i].batchId.has_value(), originals[i].batchId.has_value());
        EXPECT_EQ(rows[i].desk, store::DeskName());
    }
    // The send's order keeps the state its query read.
    ASSERT_TRUE(rows[3].state);
    EXPECT_EQ(rows[3].state->reply, "ENVIADO");

    store::Journal journal(*this->target);
    const std::optional<store::Batch> batch = journal.Find("k");
    ASSERT_TRUE(batch);
    const std::vector<store::BatchRow> batchRows = journal.Rows(batch->id);
    ASSERT_EQ(batchRows.size(), 2u);
    EXPECT_EQ(batchRows[0].state, SendState::Enviado);
    EXPECT_EQ(batchRows[0].order, "77");
    ASSERT_TRUE(batchRows[0].historyId);
    EXPECT_EQ(copied.Get(*batchRows[0].historyId)->record.number, "11999990001");
    EXPECT_EQ(batchRows[1].state, SendState::Incerto) << "a row in flight arrived as anything but incerto";
    EXPECT_THAT(store::OptOutList(*this->target).List(), ElementsAre("11999990008", "11999990009"));
    EXPECT_EQ(store::Templates(*this->target).Get("Boleto")->at, "10/01/2027 08:00");
}

TYPED_TEST(CopyBoth, RefusesAStoreCopiedIntoItself) {
    const auto file = this->desk.Open();
    const auto same = this->desk.Open();
    EXPECT_THROW(store::CopyStore(*file, *same), store::Error);
}

}  // namespace
