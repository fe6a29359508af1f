// The batch window's notices reaching a notification service: from the
// follow-up when a batch's scheduled messages have gone out, and at the
// end of a send; none without a service or a bus. The suites run in the
// sessions with_keyring.sh makes (see CMakeLists.txt).
#include "app/batch_notifier.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <atomic>
#include <chrono>

#include "app/batch_follow_up.hpp"
#include "qt_print.hpp"
#include "sent_batch.hpp"
#include "support/notification_listener.hpp"
#include "support/sim_server.hpp"
#include "support/temporary_dir.hpp"

namespace {

using namespace std::chrono_literals;

app::BatchOutcome Finished(const store::Batch& batch, std::int64_t enviado) {
    app::BatchOutcome outcome;
    outcome.task = app::BatchTask::Send;
    batch::RunSummary summary;
    summary.batch = batch;
    summary.counts.enviado = enviado;
    outcome.sent = summary;
    return outcome;
}

// The follow-up sees the scheduled orders AGENDADO, then ENVIADO once the
// gateway's clock has passed their moment: the service is told once.
TEST(NotificationsLive, ScheduledMessagesGoneOutAreSaidOnce) {
    testsupport::NotificationListener listener;
    ASSERT_TRUE(listener.Listening());
    testsupport::TemporaryDir dir;
    testsupport::SimServer sim;
    const std::filesystem::path db = dir.path() / "torpedo.sqlite";
    const apptest::SentBatch sent = apptest::SendBatch(sim, db, dir.path(), "consultas.csv", 2, 30min);
    std::atomic<batch::Instant> now{sent.scheduledFor + 1min};
    app::BatchFollowUp followUp(gateway::Client(sim.Base()), db, [&] { return now.load(); });
    followUp.SetAccount([] { return std::optional<batch::Credentials>(batch::Credentials{"demo", "demo"}); });
    app::BatchNotifier notifier(db);
    notifier.Watch(followUp);
    QSignalSpy shown(&notifier, &app::BatchNotifier::Shown);
    QSignalSpy asked(&followUp, &app::BatchFollowUp::Asked);
    const auto lookAt = [&](batch::Instant at) {
        now = at;
        followUp.Look();
        while (followUp.Asking()) {
            ASSERT_TRUE(asked.wait(5000));
        }
    };

    followUp.Follow(sent.batch);
    lookAt(sent.scheduledFor + 1min);  // both still AGENDADO at the gateway
    EXPECT_EQ(shown.size(), 0);
    sim.Advance(1h);
    lookAt(*followUp.NextLook());
    ASSERT_EQ(shown.size(), 1);
    lookAt(sent.scheduledFor + 2h);
    EXPECT_EQ(shown.size(), 1);

    ASSERT_TRUE(listener.WaitFor(1));
    const auto calls = listener.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].appName, QStringLiteral("torpedo"));
    EXPECT_EQ(calls[0].summary, QStringLiteral("Agendados do lote enviados: 2 mensagens"));
    EXPECT_EQ(calls[0].body,
              QStringLiteral("consultas.csv · lote %1: todas as mensagens agendadas saíram.").arg(sent.batch.id));
}

TEST(NotificationsLive, ASendsEndIsSaidUnlessTheOperatorStoppedIt) {
    testsupport::NotificationListener listener;
    ASSERT_TRUE(listener.Listening());
    testsupport::TemporaryDir dir;
    app::BatchNotifier notifier(dir.path() / "torpedo.sqlite");
    store::Batch batch;
    batch.id = 4;
    batch.fileName = "clientes.csv";
    EXPECT_FALSE(notifier.SendEnded(Finished(batch, 3), true, batch));
    EXPECT_TRUE(notifier.SendEnded(Finished(batch, 3), false, batch));
    app::BatchOutcome failed;
    failed.task = app::BatchTask::Send;
    failed.error = QStringLiteral("O banco de dados está cheio");
    EXPECT_TRUE(notifier.SendEnded(failed, false, batch));
    ASSERT_TRUE(listener.WaitFor(2));
    const auto calls = listener.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].summary, QStringLiteral("Lote concluído: 3 enviados"));
    EXPECT_EQ(calls[0].body, QStringLiteral("clientes.csv · lote 4"));
    // The journal has no such batch: told without its counts.
    EXPECT_EQ(calls[1].summary, QStringLiteral("Lote interrompido por um erro: 0 enviados"));
    EXPECT_EQ(calls[1].body, QStringLiteral("clientes.csv · lote 4\nO banco de dados está cheio"));
}

TEST(NotificationsAbsent, NoServiceNoNotice) {
    testsupport::TemporaryDir dir;
    app::BatchNotifier notifier(dir.path() / "torpedo.sqlite");
    QSignalSpy shown(&notifier, &app::BatchNotifier::Shown);
    store::Batch batch;
    batch.id = 4;
    EXPECT_FALSE(notifier.SendEnded(Finished(batch, 3), false, batch));
    EXPECT_EQ(shown.size(), 0);
}

}  // namespace
