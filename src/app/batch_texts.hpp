#pragma once

#include <QString>
#include <cstddef>
#include <optional>

#include "batch/csv.hpp"
#include "batch/phone.hpp"
#include "batch/plan.hpp"
#include "batch/template.hpp"
#include "store/error.hpp"

// The batch window's words, in Portuguese, apart from its widgets.
namespace app {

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
};
// The totals of a batch run before: "10 linhas · 0 a enviar · 4 já enviadas · ...";
// `separator` "\n" gives one a line, as a confirmation lists them.
QString TotalsText(const batch::PlanTotals& totals, const JournalTotals& journal,
                   const QString& separator = QStringLiteral(" · "));

// The credits a batch needs against the balance, when known: "Créditos
// necessários: 5 · saldo: 100".
QString CreditsText(std::size_t needed, std::optional<long long> balance);
// Nothing when the balance covers what is needed, else the warning.
std::optional<QString> CreditsWarning(std::size_t needed, long long balance);

// The balance in a credits reply: digits, blanks around them allowed.
std::optional<long long> CreditsInReply(const QString& reply);

}  // namespace app
