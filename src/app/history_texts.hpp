#pragma once

#include <QDateTime>
#include <QString>
#include <filesystem>
#include <span>
#include <string>

#include "gateway/operations.hpp"
#include "gateway/record.hpp"
#include "store/error.hpp"
#include "store/history.hpp"

// What the history window shows of the store's rows, in Portuguese, apart
// from the widgets so it can be tested without a window.
namespace app {

// "Créditos", "Estado", "Envio", "Envio agendado", "Cancelamento".
QString ActionName(gateway::Action action);

// Why the store cannot be used, from the error's kind, naming the file:
// "o arquivo /home/ana/.local/share/torpedo/torpedo.sqlite está corrompido ...".
QString StoreProblem(store::Error::Kind kind, const std::filesystem::path& file);
// The one notice of a recorder that gave up: "O histórico está desligado
// nesta execução: " and the problem.
QString HistoryOffText(store::Error::Kind kind, const std::filesystem::path& file);
// The window's notice when the history cannot be read.
QString HistoryUnreadableText(store::Error::Kind kind, const std::filesystem::path& file);

// A local date and time as the list shows it: 22/12/2026 14:05:09.
QString DateTimeText(gateway::ActionRecord::Time t);

// The order's latest state with when it was read: "AGENDADO (22/12 14:05)";
// the year is added when it is not `now`'s.
QString StateText(const store::OrderState& state, const QDateTime& now = QDateTime::currentDateTime());

// `text` on one line: each line break (CR LF, LF or CR) a blank, and cut
// to `maxCharacters` with "…" when longer.
QString OneLine(const QString& text, qsizetype maxCharacters);

// The order number of a row (store::OrderOf), as the gateway's bytes.
using store::OrderOf;

// What the row's request came to: the reply as received, the failure's
// message (app::FailureText), or that no answer was kept.
QString ResponseText(const store::Entry& entry);

// Whether the gateway took the cancel (gateway::IsSuccess of its reply).
bool CancelAccepted(const gateway::ActionRecord& record);

// How a run of cancels ended, request by request.
struct CancelTally {
    int cancelled = 0;  // the gateway took it
    int refused = 0;    // the gateway answered without "OK "
    int failed = 0;     // no answer (no connection, a time-out, stopped in flight)
    int notSent = 0;    // the run was stopped before it
};
// "1 cancelado · 1 recusado", then "· 1 sem resposta", "· 2 não enviados".
QString CancelSummaryText(const CancelTally& tally);

// Why "Usar este pedido" refuses an order another gateway gave: the main
// window's state queries and cancels go to its own gateway only.
QString OtherGatewayText(const QString& order, const QString& orderGateway, const QString& ownGateway);

// The count under the list: "1 linha", "200 linhas", "200 linhas ou mais"
// while more are read as the list is scrolled.
QString RowCountText(int rows, bool whole);

// The question before cancelling these scheduled sends, one line each.
QString CancelQuestionText(std::span<const store::Entry> entries);

}  // namespace app
