#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

#include "batch/runner.hpp"

// Desktop notifications about batches (org.freedesktop.Notifications on the
// session bus), and their Portuguese texts.
namespace app {

// A notification's title and text.
struct Notice {
    QString summary;
    QString body;
    bool operator==(const Notice&) const = default;
};

// Which batch, and where its rows stand when the notification is made.
struct BatchEnd {
    std::int64_t batchId = 0;
    QString fileName;
    std::size_t enviado = 0;
    std::size_t recusado = 0;
    std::size_t falhou = 0;
    std::size_t incerto = 0;
};

// Where a run left its batch: its number, file and the journal's counts.
BatchEnd BatchEndOf(const batch::RunSummary& summary);

// Every row was sent: "Lote concluído: 398 enviados · 2 recusados",
// "clientes.csv · lote 12". Rows that failed or are "incerto" are named
// when there are any.
Notice BatchFinishedNotice(const BatchEnd& end);
// The run stopped on an error before its end: "Lote interrompido por um
// erro: 120 enviados", the file and the error's sentence.
Notice BatchStoppedNotice(const BatchEnd& end, const QString& error);
// Every scheduled message of the batch has gone out from the gateway:
// "Agendados do lote enviados: 80 mensagens".
Notice ScheduledSentNotice(std::int64_t batchId, const QString& fileName, std::size_t messages);

// Shows `notice` as "torpedo" through the session bus's notification
// service, without waiting for its answer. False, and nothing sent, when
// there is no session bus or no notification service on it (none running
// and none the bus can start); that check asks only the bus itself.
// The batch window, when a run ends:
//   app::ShowDesktopNotice(summary.stopped && error
//                              ? app::BatchStoppedNotice(app::BatchEndOf(summary), *error)
//                              : app::BatchFinishedNotice(app::BatchEndOf(summary)));
bool ShowDesktopNotice(const Notice& notice);

}  // namespace app
