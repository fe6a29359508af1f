// Which desktop notice the end of a batch window's send calls for, and how
// far apart its follow-up's queries go: tables, without a bus.
#include <gtest/gtest.h>

#include <chrono>

#include "app/batch_follow_up.hpp"
#include "app/batch_notifier.hpp"
#include "qt_print.hpp"

namespace {

using namespace std::chrono_literals;

batch::RunSummary Summary(std::size_t enviado, std::size_t recusado, bool stopped, bool outOfCredits) {
    batch::RunSummary s;
    s.batch.id = 12;
    s.batch.fileName = "clientes.csv";
    s.counts.enviado = static_cast<std::int64_t>(enviado);
    s.counts.recusado = static_cast<std::int64_t>(recusado);
    s.stopped = stopped;
    s.outOfCredits = outOfCredits;
    return s;
}

TEST(SendEndNotice, FinishedOrStoppedOnAnErrorButNotStoppedByTheOperator) {
    const app::BatchEnd known{7, QStringLiteral("antes.csv"), 3, 0, 0, 1};
    const auto send = [](std::optional<batch::RunSummary> summary, std::optional<QString> error) {
        app::BatchOutcome o;
        o.task = app::BatchTask::Send;
        o.sent = std::move(summary);
        o.error = std::move(error);
        o.stopped = o.sent && o.sent->stopped;
        return o;
    };
    const struct {
        app::BatchOutcome outcome;
        bool byOperator;
        std::optional<app::Notice> notice;
    } cases[] = {
        {send(Summary(398, 2, false, false), {}), false,
         app::Notice{QStringLiteral("Lote concluído: 398 enviados · 2 recusados"),
                     QStringLiteral("clientes.csv · lote 12")}},
        {send(Summary(120, 1, true, true), {}), false,
         app::Notice{QStringLiteral("Lote interrompido por um erro: 120 enviados · 1 recusado"),
                     QStringLiteral("clientes.csv · lote 12\nOs créditos da conta acabaram: o restante do lote não "
                                    "foi enviado.")}},
        {send(Summary(40, 0, true, false), {}), true, std::nullopt},   // Parar
        {send(Summary(40, 0, false, false), {}), true, std::nullopt},  // closed as the last row ended
        // An error that left no summary: the batch the window knew, as the journal has it.
        {send({}, QStringLiteral("O banco de dados está cheio")), false,
         app::Notice{QStringLiteral("Lote interrompido por um erro: 3 enviados · 1 incerto"),
                     QStringLiteral("antes.csv · lote 7\nO banco de dados está cheio")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::SendEndNotice(c.outcome, c.byOperator, known), c.notice);
    }
    // A new batch the journal had not numbered: its file alone.
    const std::optional<app::Notice> unnumbered =
        app::SendEndNotice(send({}, QStringLiteral("erro")), false, app::BatchEnd{0, QStringLiteral("novo.csv")});
    ASSERT_TRUE(unnumbered);
    EXPECT_EQ(unnumbered->body, QStringLiteral("novo.csv\nerro"));
}

TEST(FollowUpPause, TheBatchsIntervalOrItsRateWhicheverIsLonger) {
    const struct {
        std::chrono::milliseconds interval;
        std::optional<batch::Rate> rate;
        std::chrono::milliseconds pause;
    } cases[] = {
        {0ms, std::nullopt, 0ms},
        {2000ms, std::nullopt, 2000ms},
        {0ms, batch::Rate{10, 1s}, 100ms},
        {0ms, batch::Rate{30, 1min}, 2000ms},
        {5000ms, batch::Rate{30, 1min}, 5000ms},
        {0ms, batch::Rate{7, 1h}, 514286ms},  // rounded up: never faster than the rate
    };
    for (const auto& c : cases) {
        batch::RunOptions run;
        run.interval = c.interval;
        run.rate = c.rate;
        EXPECT_EQ(app::FollowUpPause(run), c.pause) << c.interval.count();
    }
}

}  // namespace
