// Batch notifications: their texts, and what reaches a notification service
// on a session bus, none, or no bus at all. The bus suites run in the
// sessions with_keyring.sh makes (see CMakeLists.txt).
#include "app/notifications.hpp"

#include <gtest/gtest.h>

#include <QString>

#include "qt_print.hpp"
#include "support/notification_listener.hpp"

using app::BatchEnd;
using app::Notice;

namespace {

TEST(NotificationTexts, SayHowTheBatchEndedInPortuguese) {
    struct Case {
        Notice got;
        Notice want;
    };
    const BatchEnd done{12, QStringLiteral("clientes.csv"), 398, 2, 0, 0};
    const Case cases[] = {
        {app::BatchFinishedNotice(done),
         {QStringLiteral("Lote concluído: 398 enviados · 2 recusados"), QStringLiteral("clientes.csv · lote 12")}},
        {app::BatchFinishedNotice({3, QString(), 1, 0, 0, 0}),
         {QStringLiteral("Lote concluído: 1 enviado"), QStringLiteral("lote 3")}},
        {app::BatchFinishedNotice({3, QStringLiteral("a.csv"), 0, 1, 2, 3}),
         {QStringLiteral("Lote concluído: 0 enviados · 1 recusado · 2 com falha · 3 incertos"),
          QStringLiteral("a.csv · lote 3")}},
        {app::BatchStoppedNotice({7, QStringLiteral("a.csv"), 120, 0, 0, 1},
                                 QStringLiteral("O banco de dados não pôde ser gravado.")),
         {QStringLiteral("Lote interrompido por um erro: 120 enviados · 1 incerto"),
          QStringLiteral("a.csv · lote 7\nO banco de dados não pôde ser gravado.")}},
        {app::BatchStoppedNotice({7, QStringLiteral("a.csv"), 0, 0, 0, 0}, QString()),
         {QStringLiteral("Lote interrompido por um erro: 0 enviados"), QStringLiteral("a.csv · lote 7")}},
        {app::ScheduledSentNotice(12, QStringLiteral("clientes.csv"), 80),
         {QStringLiteral("Agendados do lote enviados: 80 mensagens"),
          QStringLiteral("clientes.csv · lote 12: todas as mensagens agendadas saíram.")}},
        {app::ScheduledSentNotice(1, QStringLiteral("b.csv"), 1),
         {QStringLiteral("Agendados do lote enviados: 1 mensagem"),
          QStringLiteral("b.csv · lote 1: todas as mensagens agendadas saíram.")}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.summary, c.want.summary);
        EXPECT_EQ(c.got.body, c.want.body);
    }
}

TEST(NotificationTexts, TakeTheBatchAndItsCountsFromARunsSummary) {
    batch::RunSummary summary;
    summary.batch.id = 12;
    summary.batch.fileName = "/home/ana/planilhas/clientes março.csv";  // the journal keeps the path
    summary.counts.enviado = 398;
    summary.counts.recusado = 2;
    summary.counts.incerto = 1;
    summary.counts.enviando = 5;  // not an end: not said
    EXPECT_EQ(app::BatchFinishedNotice(app::BatchEndOf(summary)).summary,
              QStringLiteral("Lote concluído: 398 enviados · 2 recusados · 1 incerto"));
    EXPECT_EQ(app::BatchFinishedNotice(app::BatchEndOf(summary)).body, QStringLiteral("clientes março.csv · lote 12"));
}

// A session bus with a listener standing for the desktop's service.
TEST(NotificationsLive, TheServiceGetsEachNoticeAsTorpedo) {
    testsupport::NotificationListener listener;
    ASSERT_TRUE(listener.Listening());
    const Notice first = app::BatchFinishedNotice({12, QStringLiteral("clientes.csv"), 398, 2, 0, 0});
    const Notice second = app::ScheduledSentNotice(12, QStringLiteral("clientes.csv"), 80);
    EXPECT_TRUE(app::ShowDesktopNotice(first));
    EXPECT_TRUE(app::ShowDesktopNotice(second));
    ASSERT_TRUE(listener.WaitFor(2));
    const auto calls = listener.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].appName, QStringLiteral("torpedo"));
    EXPECT_EQ(calls[0].summary, QStringLiteral("Lote concluído: 398 enviados · 2 recusados"));
    EXPECT_EQ(calls[0].body, QStringLiteral("clientes.csv · lote 12"));
    EXPECT_EQ(calls[1].summary, second.summary);
    EXPECT_EQ(calls[1].body, second.body);
}

// A bus with no notification service, none it can start, or no bus at all:
// nothing is sent, and the call comes back without waiting for anyone.
TEST(NotificationsAbsent, NothingIsSent) {
    EXPECT_FALSE(app::ShowDesktopNotice(app::BatchFinishedNotice({1, QStringLiteral("a.csv"), 1, 0, 0, 0})));
    EXPECT_FALSE(app::ShowDesktopNotice(
        app::BatchStoppedNotice({1, QStringLiteral("a.csv"), 0, 0, 0, 0}, QStringLiteral("erro"))));
}

}  // namespace
