#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "app/batch_flow.hpp"
#include "app/batch_preview.hpp"
#include "app/earlier_batches.hpp"
#include "batch/csv.hpp"
#include "batch/followed_orders.hpp"
#include "batch/phone.hpp"
#include "batch/plan.hpp"
#include "batch/runner.hpp"
#include "batch/schedule.hpp"
#include "batch/sending_window.hpp"
#include "batch/template.hpp"
#include "store/error.hpp"
#include "store/templates.hpp"

// The batch window's words, in Portuguese, apart from its widgets.
namespace app {

// "Enviar em": the tooltips of its two fields, and why an offset is refused.
QString SendAtHint();
QString SendAtOffsetHint();
QString SendAtOffsetError(const QString& typed);

// A sending window that is none of the presets: "Personalizado: seg–sex,
// 9h–17h, exceto feriados nacionais".
QString CustomWindowText(const batch::SendingWindow& window);

// "número inválido: fixo", "número inválido: falta o DDD" ...
QString NumberProblemText(batch::NumberProblem problem);

// What the plan decided for a row: "a enviar", "duplicado da linha 2",
// "descadastrado", "mensagem vazia", "número inválido: fixo",
// "caractere que o gateway não aceita: “😀” (U+1F600)", "longa demais: ...".
QString PlannedStateText(const batch::PlannedRow& row);

// Why the file cannot be read: "Linha 7: aspas abertas e não fechadas".
QString CsvErrorText(const batch::CsvError& error);
// A column asked for that the file's header lacks.
QString PlanErrorText(const batch::PlanError& error);
// What is wrong with the message template.
QString TemplateErrorText(const batch::TemplateError& error);
// The database of opt-outs and batches could not be used.
QString StoreErrorText(const store::Error& error);
// A send stopped because its run no longer held its rows: stopped for too
// long, or its database file removed or replaced.
QString StoreLostText(const store::Error& error);

// The separators a batch file may use, as the window names them:
// "; (ponto e vírgula)", ", (vírgula)", "Tab", "| (barra vertical)".
QString SeparatorName(char separator);
// "UTF-8", "Windows-1252".
QString EncodingName(batch::Encoding encoding);

// The totals line under the table: "10 linhas · 4 a enviar · 4 recusadas ·
// 1 duplicada · 1 descadastrada · 5 SMS".
QString TotalsText(const batch::PlanTotals& totals);

// Where the rows of a batch that a run would send stand in the journal.
struct JournalTotals {
    std::size_t toSend = 0;  // new rows, and those that failed: a run now sends them
    std::size_t partsToSend = 0;
    std::size_t enviado = 0;
    std::size_t recusado = 0;  // by the gateway
    std::size_t incerto = 0;
    std::size_t alreadySent = 0;  // their message went out before, in another batch or a single send
    std::size_t aguardando = 0;   // beyond the horizon: a later run sends them
};
// The totals of a batch run before: "10 linhas · 0 a enviar · 3 já enviadas ·
// 1 recusado pelo gateway · 4 recusadas · ..." ("recusadas" by the plan,
// never sent; "recusado", the journal's word, answered by the gateway);
// `separator` "\n" gives one a line, as a confirmation lists them.
QString TotalsText(const batch::PlanTotals& totals, const JournalTotals& journal,
                   const QString& separator = QStringLiteral(" · "));

// Where a plan's rows stand in the journal; rows cut off while being sent
// count with the uncertain ones.
JournalTotals JournalTotalsOf(const batch::Preview& preview);
// The totals of a whole-file plan against the journal, as above.
// A row whose message went out before: "já enviado em 24/12/2026 10:00 no
// lote 3", "... num envio avulso", "(incerto)" when it may have.
QString AlreadySentText(const batch::RowResult& result);
QString TotalsText(const batch::Preview& preview, const QString& separator = QStringLiteral(" · "));
// The preview's totals: the file's, or "Nas linhas mostradas: ..." when
// they count only the first rows.
QString SampleTotalsText(const batch::PlanTotals& totals, bool wholeFile);

// The credits a batch needs against the balance, when known: "Créditos
// necessários: 5 · saldo: 100".
QString CreditsText(std::size_t needed, std::optional<long long> balance);
// Nothing when the balance covers what is needed, else the warning.
std::optional<QString> CreditsWarning(std::size_t needed, long long balance);

// The balance in a credits reply: digits, blanks around them allowed.
std::optional<long long> CreditsInReply(const QString& reply);

// A credits reply that is not a balance: "O gateway não deu o saldo: ERRO: ...".
QString NoBalanceText(const QString& reply);

// What was read of the file: "10 linhas no arquivo", "mostrando as primeiras
// 200 linhas", with " · só ASCII até aqui" when no byte told the encoding.
QString ReadText(std::size_t rows, bool wholeFile, bool asciiOnly);
// A file read up to a row that cannot be read: the error, after "3 linhas
// lidas até o erro · " when rows came before it.
QString ReadErrorText(std::size_t rows, const batch::CsvError& error);
// The counter after a simulation: the longest message of the whole file.
QString WholeFileCounterText(const LongestMessage& longest);
// The opt-out list could not be used: the store's problem, and what it means.
QString OptOutUncheckedText(const QString& storeProblem);

// Why the fields do not make a batch.
QString NoFileText();
QString ScheduleIncompleteText();
QString NoAccountText();
// The date and time given for the batch are not a moment to come; nothing
// for none (send now) or one after `now`.
std::optional<QString> ScheduleRefusalText(std::string_view date, std::string_view time,
                                           std::chrono::system_clock::time_point now);

// The progress line, while a stage runs: "Simulando o arquivo inteiro…",
// "Enviando…", "Parando depois da resposta do pedido em curso…"; nothing
// for a stage that keeps the line as it was.
std::optional<QString> StageText(BatchStage stage);
// How a job ended without a count to tell.
enum class BatchNotice {
    NotDone,  // an error, in its own box
    SimulationStopped,
    SimulationDone,
    StoppedBeforeSending,  // stopped while planning for the confirmation
    NothingToSend,
    NotConfirmed,
    ReportStopped,
};
QString NoticeText(BatchNotice notice);

// A send's progress: "3 de 10 enviados · 2,5 pedidos/s · faltam cerca de
// 2 min", with the cap when there is one ("· 1,7 pedidos/s (limite: 100
// por minuto) ·"), the time left by it.
QString ProgressText(const batch::Progress& progress, const std::optional<batch::Rate>& cap = std::nullopt);
// What is left: the runner's figure (by the cap when there is one), else
// at the pace so far; nothing before the first request and after the last.
std::optional<std::chrono::seconds> TimeLeft(const batch::Progress& progress);
// The pace: "12 pedidos/s", "2,5 pedidos/s" under 10, "30 pedidos/min"
// or "50 pedidos/h" below one a second or a minute; nothing before it is known.
std::optional<QString> PaceText(double perSecond);
// "Limite de envios": "por segundo", "por minuto", "por hora" (app::kRateUnits);
// a cap as it reads, "100 por minuto"; the spin box's "sem limite".
QString RateUnitText(std::chrono::seconds per);
QString RateText(const batch::Rate& rate);
QString NoRateText();
// "45 s", "3 min", "2 h 05 min": minutes rounded up.
QString DurationText(std::chrono::seconds left);
// How a send ended: the whole batch once it ended, earlier runs included
// ("Lote concluído: 4 enviados, 1 recusado pelo gateway."); this run's
// requests when stopped ("Parado: 2 enviados de 3. Enviar continua de onde parou.").
QString SendSummaryText(const batch::RunSummary& summary, bool stopped);
// "Cancelando agendados: 3 pedidos".
QString CancellingText(std::size_t done);
// "Agendados: 4 de 4 cancelados, 0 recusados pelo gateway, 0 sem resposta".
QString CancelSummaryText(const batch::CancelSummary& summary);
// "Relatório gravado: 10 linhas".
QString ReportWrittenText(std::size_t rows);

// The confirmation of a send: "Enviar 4 mensagens (5 SMS) agendadas para
// 31/12/2030 às 09:30?", and under it the totals one a line, the credits
// and their warning.
QString ConfirmSendText(const batch::Preview& preview, std::string_view date, std::string_view time);
QString ConfirmSendDetails(const batch::Preview& preview, std::optional<long long> balance);
// Where the sending window puts the rows, on the gateway's clock: "312 agora
// · 88 agendadas para seg 05/01 08:00" (or "de sáb 09/01 08:00 a sáb 09/01
// 10:00"), and those left out ("· 5 fora do horário permitido"); nothing
// when every row goes now.
std::optional<QString> WindowForecastText(const batch::Preview& preview, const batch::TimeZone& gatewayZone);
QString NothingToSendText();
// The confirmation's box for the rows whose message went before: "Enviar
// também as 2 já enviadas antes".
QString AllowRepeatText(std::size_t alreadySent);
QString CancelScheduledQuestion();
// Under it, what would be cancelled: "4 pedidos agendados para 31/12/2030
// às 09:30."; without the count when it is not known.
QString CancelScheduledDetails(std::optional<std::size_t> orders, const store::Batch& batch);
// A question's two buttons.
struct Answers {
    QString yes;
    QString no;
};
Answers SendAnswers();
Answers CancelScheduledAnswers();

// "Lotes anteriores": the list's headers (EarlierBatchesModel::Column) and cells.
QString EarlierHeaderText(int column);
// When the batch began, on the desk's clock: "22/12/2026 14:05".
QString EarlierCreatedText(store::Time created);
// The file's name, without its folder.
QString EarlierFileText(const std::string& fileName);
// The template on one line, or "coluna “mensagem”"; "não guardada" for a
// batch run before the journal kept its setup.
QString EarlierMessageText(const std::optional<batch::BatchOptions>& setup);
// "agendado para 31/12/2030 às 09:30 · sem acentos · 4 simultâneos · limite:
// 100 por minuto · seg–sáb, 8h–20h, exceto feriados nacionais", the options
// that are not their defaults and the sending window.
QString EarlierOptionsText(const store::Batch& batch, const std::optional<batch::BatchOptions>& setup);
// "concluído" (every row answered by the gateway), "incompleto: faltam 2",
// "interrompido: 1 enviando" (a run cut off, or one going on elsewhere).
QString EarlierStateText(const store::Batch& batch, const store::BatchCounts& counts);
// "3 enviados · 1 recusado pelo gateway · 1 falhou", "nenhum envio".
QString EarlierCountsText(const store::BatchCounts& counts);
// The list is empty, or the store cannot be read.
QString NoEarlierBatchesText();
// The batch opened again, and whether its message and options were kept.
QString ReopenedText(std::int64_t batchId, bool setupKept);
// Reopened, but its file is no longer what the batch sent: another batch.
QString ReopenedChangedText(std::int64_t batchId);

// A file dialog's title, filter and the suffix a name typed without one gets.
struct FileDialogTexts {
    QString title;
    QString filter;
    QString suffix;
};
// The title carries the window's: "Escolher planilha — Envio em lote".
FileDialogTexts BatchFileDialog(const QString& windowTitle);
FileDialogTexts ReportFileDialog(const QString& windowTitle);
// Where the report of `file` is offered: beside it, "lista-relatorio.csv".
QString ReportPathFor(const QString& file);

// The saved message templates ("Modelos") beside the template box.
// Why a template cannot be kept: "o nome está vazio" ...
QString TemplateProblemText(store::TemplateProblem problem);
// "Não foi possível salvar o modelo: o nome está vazio" ("renomear" for a rename).
QString TemplateRefusedText(store::TemplateProblem problem, bool renaming);
// After a save: "Modelo “Boleto” salvo." or "Modelo “Boleto” substituído.".
QString TemplateSavedText(const QString& name, bool replaced);
QString TemplateRenamedText(const QString& from, const QString& to);
QString TemplateRemovedText(const QString& name);
// A name another template has: the question before replacing its text,
// and the refusal of a rename to it.
QString TemplateReplaceQuestion(const QString& name);
Answers TemplateReplaceAnswers();
QString TemplateNameTakenText(const QString& name);
// A template another program removed meanwhile.
QString TemplateUnknownText(const QString& name);
QString TemplateRemoveQuestion(const QString& name);
Answers TemplateRemoveAnswers();
// An entry's tool tip: its text, and its "Enviar em" rule when it has one.
QString TemplateToolTip(const store::SavedTemplate& saved);
// The list's box: its title, buttons, and the dialogs that ask a name.
struct TemplatePanelTexts {
    QString title;
    QString listName;  // for screen readers
    QString save;
    QString rename;
    QString remove;
    QString saveTitle;
    QString renameTitle;
    QString namePrompt;
    QString empty;  // the list's tip when nothing was saved yet
};
TemplatePanelTexts TemplatePanel();
// The batch window's page of the saved templates.
QString TemplatesPageTitle();

// Following the batch's orders: their totals by the gateway's latest
// state, "Estados no gateway: ENVIADO 310 · AGENDADO 80 · 2 recusados · 0
// sem resposta", then how many are still followed and when the next query
// goes ("· 80 em acompanhamento, próxima consulta às 14:05"), or
// "· acompanhamento concluído".
QString GatewayStatesText(const batch::GatewayStateTotals& totals, std::size_t open,
                          const std::optional<QDateTime>& next);
// The button that asks every open order now, and its tool tip.
struct RefreshStatesTexts {
    QString button;
    QString toolTip;
};
RefreshStatesTexts RefreshStates();
// Why a send stopped before its end when the gateway ran out of credits.
QString OutOfCreditsStopText();

}  // namespace app
