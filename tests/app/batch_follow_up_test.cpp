// app::BatchFollowUp: a batch's open orders asked again on the follow-up's
// back-off while the window is open, against the simulator in process,
// with the follow-up's clock moved by the test (no real minutes waited).
#include "app/batch_follow_up.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <vector>

#include "batch/follow_up.hpp"
#include "batch/runner.hpp"
#include "batch/sending_window.hpp"
#include "gateway/record.hpp"
#include "qt_print.hpp"
#include "sent_batch.hpp"
#include "store/database.hpp"
#include "store/history.hpp"
#include "store/journal.hpp"
#include "support/scripted_server.hpp"
#include "support/sim_server.hpp"
#include "support/temporary_dir.hpp"

namespace {

using batch::Instant;
using namespace std::chrono_literals;

class BatchFollowUpTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The desk on the gateway's zone: the scheduled moment reads back as typed.
        ::setenv("TZ", "America/Sao_Paulo", 1);
        ::tzset();
    }

    store::Batch SendBatch(int rows, std::optional<std::chrono::minutes> ahead) {
        const apptest::SentBatch sent =
            apptest::SendBatch(sim_, Path(), dir_.path(), "lote" + std::to_string(++batches_) + ".csv", rows, ahead);
        scheduledFor_ = sent.scheduledFor;
        store::Database db(Path());
        EXPECT_EQ(store::Journal(db).Counts(sent.batch.id).enviado, rows);
        // The follow-up's clock from the send's second on, never before it:
        // the moments the tests give are then after the send's own.
        now_ = std::max(now_.load(), std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now()));
        return sent.batch;
    }

    std::filesystem::path Path() const { return dir_.path() / "torpedo.sqlite"; }

    std::unique_ptr<app::BatchFollowUp> MakeFollowUp() {
        auto f =
            std::make_unique<app::BatchFollowUp>(gateway::Client(sim_.Base()), Path(), [this] { return now_.load(); });
        f->SetAccount([] { return std::optional<batch::Credentials>(batch::Credentials{"demo", "demo"}); });
        return f;
    }

    // Looks at `at` and waits for the queries it starts, one after the other.
    std::size_t LookAt(app::BatchFollowUp& f, Instant at) {
        now_ = at;
        QSignalSpy asked(&f, &app::BatchFollowUp::Asked);
        f.Look();
        while (f.Asking()) {
            if (!asked.wait(5000)) {
                ADD_FAILURE() << "a query did not end";
                break;
            }
        }
        return static_cast<std::size_t>(asked.size());
    }

    // The state queries the history keeps with the batch.
    std::size_t StatusQueries(std::int64_t batchId) {
        store::Database db(Path());
        std::size_t n = 0;
        for (const store::Entry& e :
             store::History(db).List({.filter = "", .limit = 10000, .offset = 0, .before = std::nullopt})) {
            n += e.record.action == gateway::Action::Status && e.batchId == batchId ? 1 : 0;
        }
        return n;
    }

    testsupport::TemporaryDir dir_;
    testsupport::SimServer sim_;
    int batches_ = 0;
    Instant scheduledFor_{};
    std::atomic<Instant> now_{std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())};
};

// Scheduled two days ahead, the orders are asked first a minute after their
// moment, then 5 min, 15 min and 1 h after each query, then every 6 hours,
// until 72 hours after the moment; the gateway keeps them AGENDADO.
TEST_F(BatchFollowUpTest, OpenOrdersAreAskedOnTheBackOffUntilTheirTimeIsOver) {
    const store::Batch sent = SendBatch(2, 48h);
    const auto f = MakeFollowUp();
    QSignalSpy totalsChanged(f.get(), &app::BatchFollowUp::TotalsChanged);
    f->Follow(sent);
    ASSERT_FALSE(totalsChanged.isEmpty());
    EXPECT_EQ(totalsChanged.last()[0].value<std::int64_t>(), sent.id);
    ASSERT_TRUE(f->Totals(sent.id));
    EXPECT_EQ(f->Totals(sent.id)->noAnswer, 2);
    EXPECT_EQ(f->OpenOrders(sent.id), 2u);
    EXPECT_FALSE(f->Asking()) << "nothing is due before the moment";
    EXPECT_EQ(StatusQueries(sent.id), 0u);

    std::vector<std::chrono::seconds> asked;  // after the moment
    for (int looks = 0; f->NextLook() && looks < 40; ++looks) {
        const Instant at = *f->NextLook();
        EXPECT_EQ(LookAt(*f, at), 2u) << "both orders are due together, one query at a time";
        asked.push_back(at - scheduledFor_);
    }
    std::vector<std::chrono::seconds> expected = {1min, 6min, 21min, 81min};
    while (expected.back() + batch::kFollowUpEvery < batch::kFollowUpFor) {
        expected.push_back(expected.back() + batch::kFollowUpEvery);
    }
    expected.push_back(batch::kFollowUpFor);
    EXPECT_EQ(asked, expected);
    EXPECT_FALSE(f->NextLook());
    EXPECT_EQ(f->OpenOrders(sent.id), 0u);
    EXPECT_EQ(StatusQueries(sent.id), 2 * expected.size()) << "each query is in the history with its batch";
    const batch::GatewayStateTotals totals = *f->Totals(sent.id);
    EXPECT_EQ(totals.states, (std::vector<std::pair<std::string, std::int64_t>>{{"AGENDADO", 2}}));
    EXPECT_EQ(totals.noAnswer, 0);
}

// Once the gateway has sent them, the scheduled orders are final: asked no
// more, and said once; a cancelled one is not counted as gone out.
TEST_F(BatchFollowUpTest, ScheduledOrdersThatWentOutAreSaidOnce) {
    const store::Batch sent = SendBatch(3, 30min);
    {
        // The first order cancelled, as "Cancelar agendados" would.
        store::Database db(Path());
        store::History history(db);
        const std::vector<std::string> orders = store::Journal(db).ScheduledOrders(sent.id);
        ASSERT_EQ(orders.size(), 3u);
        const gateway::ActionRecord cancel =
            gateway::RunAction(gateway::Client(sim_.Base()), gateway::Action::Cancel, {"demo", "demo", "", "", "", ""},
                               orders[0], "test", &history);
        ASSERT_TRUE(cancel.Answered());
    }
    const auto f = MakeFollowUp();
    QSignalSpy said(f.get(), &app::BatchFollowUp::ScheduledSent);
    f->Follow(sent);
    EXPECT_EQ(f->OpenOrders(sent.id), 2u) << "the cancelled one is final";

    // Still AGENDADO a minute after: nothing said.
    EXPECT_EQ(LookAt(*f, scheduledFor_ + 1min), 2u);
    EXPECT_EQ(said.size(), 0);
    EXPECT_EQ(f->OpenOrders(sent.id), 2u);

    sim_.Advance(1h);  // the gateway's clock past the moment: ENVIADO
    EXPECT_EQ(LookAt(*f, *f->NextLook()), 2u);
    EXPECT_EQ(f->OpenOrders(sent.id), 0u);
    EXPECT_FALSE(f->NextLook());
    EXPECT_EQ(f->Totals(sent.id)->states,
              (std::vector<std::pair<std::string, std::int64_t>>{{"ENVIADO", 2}, {"CANCELADO", 1}}));
    ASSERT_EQ(said.size(), 1);
    EXPECT_EQ(said[0][0].value<store::Batch>().id, sent.id);
    EXPECT_EQ(said[0][1].value<std::size_t>(), 2u);

    EXPECT_EQ(LookAt(*f, scheduledFor_ + 10h), 0u);
    EXPECT_EQ(said.size(), 1) << "said once";
}

// A batch sent now: the gateway answers ENVIADO at the first query, a
// minute later; the queries keep the batch's pace; a batch whose orders
// were all final before it was followed says nothing.
TEST_F(BatchFollowUpTest, QueriesKeepTheBatchsPaceAndFinalOrdersAreLeft) {
    const store::Batch sent = SendBatch(2, std::nullopt);
    const Instant start = now_.load();
    const auto f = MakeFollowUp();
    QSignalSpy said(f.get(), &app::BatchFollowUp::ScheduledSent);
    f->Follow(sent, 30s);
    EXPECT_EQ(LookAt(*f, start + 2min), 1u) << "the second waits for the pause";
    EXPECT_EQ(f->NextLook(), start + 2min + 30s);
    EXPECT_EQ(LookAt(*f, start + 2min + 10s), 0u);
    EXPECT_EQ(LookAt(*f, start + 2min + 30s), 1u);
    EXPECT_EQ(f->OpenOrders(sent.id), 0u);
    EXPECT_EQ(f->Totals(sent.id)->states, (std::vector<std::pair<std::string, std::int64_t>>{{"ENVIADO", 2}}));
    EXPECT_FALSE(f->NextLook());
    EXPECT_EQ(said.size(), 0) << "nothing was scheduled";
}

// The final states are a setting; "Atualizar estados" asks every open
// order now, whatever its schedule, and then the back-off goes on.
TEST_F(BatchFollowUpTest, TheFinalStatesAreTheSettingsAndRefreshAsksNow) {
    const store::Batch sent = SendBatch(2, 48h);
    const auto f = MakeFollowUp();
    f->Follow(sent);
    EXPECT_EQ(f->OpenOrders(sent.id), 2u);
    now_ = now_.load() + 5min;
    QSignalSpy asked(f.get(), &app::BatchFollowUp::Asked);
    f->RefreshNow(sent.id);
    while (f->Asking()) {
        ASSERT_TRUE(asked.wait(5000));
    }
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(f->Totals(sent.id)->states, (std::vector<std::pair<std::string, std::int64_t>>{{"AGENDADO", 2}}));
    // A query before the moment leaves the schedule after it as it was.
    EXPECT_EQ(f->NextLook(), scheduledFor_ + 1min);

    f->SetFinalStates({"AGENDADO", "ENVIADO"});
    f->Look();
    EXPECT_EQ(f->OpenOrders(sent.id), 0u);
    EXPECT_FALSE(f->NextLook());
}

// No account in the window, or one the gateway refuses: nothing is asked
// meanwhile, and the follow-up looks again later, longer each time.
TEST_F(BatchFollowUpTest, WithoutAnAccountOrAnAnswerItWaits) {
    const store::Batch sent = SendBatch(1, std::nullopt);
    const Instant start = now_.load();
    const auto f = MakeFollowUp();
    f->SetAccount([] { return std::optional<batch::Credentials>(); });
    f->Follow(sent);
    EXPECT_EQ(LookAt(*f, start + 1min), 0u);
    EXPECT_EQ(f->NextLook(), start + 2min);

    auto dead =
        std::make_unique<app::BatchFollowUp>(gateway::Client(sim_.Base()), Path(), [this] { return now_.load(); });
    dead->SetAccount([] { return std::optional<batch::Credentials>(batch::Credentials{"demo", "wrong"}); });
    dead->Follow(sent);
    // "ERRO: usuário ou senha inválidos": no state, and a pause before any query.
    EXPECT_EQ(LookAt(*dead, start + 1min), 1u);
    EXPECT_EQ(dead->OpenOrders(sent.id), 1u);
    EXPECT_EQ(dead->NextLook(), start + 2min);
    EXPECT_EQ(LookAt(*dead, start + 1min + 30s), 0u);
    EXPECT_EQ(LookAt(*dead, start + 2min), 1u);
    EXPECT_EQ(dead->NextLook(), start + 2min + 5min) << "longer after the second";
    EXPECT_EQ(dead->Totals(sent.id)->noAnswer, 1);
}

// Paused (the window closed), nothing is asked; resumed, what is due goes.
TEST_F(BatchFollowUpTest, PausedItAsksNothing) {
    const store::Batch sent = SendBatch(1, std::nullopt);
    const Instant start = now_.load();
    const auto f = MakeFollowUp();
    f->Follow(sent);
    f->SetPaused(true);
    EXPECT_EQ(LookAt(*f, start + 1min), 0u);
    EXPECT_FALSE(f->NextLook());
    QSignalSpy asked(f.get(), &app::BatchFollowUp::Asked);
    f->SetPaused(false);
    EXPECT_TRUE(f->Asking());
    ASSERT_TRUE(asked.wait(5000));
    EXPECT_EQ(f->OpenOrders(sent.id), 0u);
}

// The gateway's date and time of a scheduled send are on its own clock:
// a desk on another zone still finds the moment.
TEST_F(BatchFollowUpTest, AScheduledMomentIsReadOnTheGatewaysClock) {
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
    const store::Batch sent = SendBatch(1, 48h);
    const auto f = MakeFollowUp();
    f->Follow(sent);
    ::setenv("TZ", "America/Sao_Paulo", 1);
    ::tzset();
    EXPECT_EQ(f->NextLook(), scheduledFor_ + 1min);
}

// A gateway that says it does not know an order: asked no more, counted
// among the refused.
TEST_F(BatchFollowUpTest, AnOrderTheGatewayDoesNotKnowIsAskedNoMore) {
    using testsupport::ScriptedServer;
    const std::string unknown = ScriptedServer::Reply("ERRO: pedido n\xE3o encontrado");
    ScriptedServer gateway(ScriptedServer::PerConnection{{{ScriptedServer::Send(ScriptedServer::Reply("OK 501"))},
                                                          {ScriptedServer::Send(ScriptedServer::Reply("OK 502"))},
                                                          {ScriptedServer::Send(unknown)}}});
    const std::filesystem::path file = dir_.path() / "dois.csv";
    std::ofstream(file) << "celular\n11987650001\n11987650002\n";
    batch::BatchOptions options;
    options.content.file = file.string();
    options.content.numberColumn = "celular";
    options.content.message = batch::MessageTemplate{"Oi"};
    options.run.window = batch::PresetWindow(batch::WindowPreset::Unrestricted);
    store::Batch sent;
    {
        store::Database db(Path());
        const gateway::Client client(gateway.base());
        sent = batch::Runner(options, client, db).Send({"demo", "demo"}, {}).batch;
        ASSERT_EQ(store::Journal(db).Counts(sent.id).enviado, 2);
    }
    const Instant start = now_.load();
    app::BatchFollowUp f(gateway::Client(gateway.base()), Path(), [this] { return now_.load(); });
    f.SetAccount([] { return std::optional<batch::Credentials>(batch::Credentials{"demo", "demo"}); });
    f.Follow(sent);
    EXPECT_EQ(LookAt(f, start + 1min), 2u);
    EXPECT_EQ(f.OpenOrders(sent.id), 0u);
    EXPECT_FALSE(f.NextLook());
    EXPECT_EQ(f.Totals(sent.id)->refused, 2);
    EXPECT_EQ(LookAt(f, start + 7h), 0u);
    EXPECT_EQ(gateway.requests().size(), 4u);
}

}  // namespace
