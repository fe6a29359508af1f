#include "app/batch_texts.hpp"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>
#include <cmath>

#include "batch/gateway_moment.hpp"
#include "batch/report.hpp"
#include "gateway/windows1252.hpp"

namespace app {
namespace {

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// "1 linha", "2 linhas": Portuguese plurals as the totals need them.
QString Counted(std::size_t n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(n == 1 ? one : many));
}

}  // namespace

QString CustomWindowText(const batch::SendingWindow& window) {
    return QStringLiteral("Personalizado: %1").arg(QString::fromStdString(batch::DescribeWindow(window)));
}

QString NumberProblemText(batch::NumberProblem problem) {
    using P = batch::NumberProblem;
    QString why;
    switch (problem) {
        case P::Empty:
            why = QStringLiteral("vazio");
            break;
        case P::NotANumber:
            why = QStringLiteral("não é um número");
            break;
        case P::OtherCountry:
            why = QStringLiteral("de outro país");
            break;
        case P::MissingAreaCode:
            why = QStringLiteral("falta o DDD");
            break;
        case P::MissingNinthDigit:
            why = QStringLiteral("falta o nono dígito");
            break;
        case P::Landline:
            why = QStringLiteral("fixo");
            break;
        case P::NotMobile:
            why = QStringLiteral("não é celular nem fixo");
            break;
        case P::InvalidAreaCode:
            why = QStringLiteral("DDD inválido");
            break;
        case P::ScientificNotation:
            why = QStringLiteral("em notação científica, com dígitos perdidos (formate a coluna como texto)");
            break;
        case P::TooLong:
            why = QStringLiteral("longo demais");
            break;
        case P::Invalid:
            return QStringLiteral("número inválido");
    }
    return QStringLiteral("número inválido: ") + why;
}

QString PlannedStateText(const batch::PlannedRow& row) {
    switch (row.state) {
        case batch::PlanVerdict::Send:
            return QStringLiteral("a enviar");
        case batch::PlanVerdict::Duplicate:
            return QStringLiteral("duplicado da linha %1").arg(row.duplicateOf);
        case batch::PlanVerdict::OptedOut:
            return QStringLiteral("descadastrado");
        case batch::PlanVerdict::Refused:
            break;
    }
    switch (row.refusal.value_or(batch::Refusal::BadNumber)) {
        case batch::Refusal::BadNumber:
            return NumberProblemText(row.numberProblem.value_or(batch::NumberProblem::Invalid));
        case batch::Refusal::EmptyMessage:
            return QStringLiteral("mensagem vazia");
        case batch::Refusal::NotWindows1252:
            return QStringLiteral("caractere que o gateway não aceita: ") +
                   FromUtf8(gateway::DescribeCodePoint(row.character));
        case batch::Refusal::TooLong:
            return QStringLiteral("longa demais: cabem %1 caracteres num pedido").arg(row.fits);
        case batch::Refusal::BadMoment:
            return QStringLiteral("data inválida em “Enviar em”: %1").arg(FromUtf8(row.at));
        case batch::Refusal::MomentPassed:
            return QStringLiteral("horário já passou");
    }
    return QString();
}

QString SendAtHint() {
    return QStringLiteral(
        "Cada linha no seu próprio horário, das suas colunas: {data} {hora}, {vencimento} 09:00 "
        "(dd/mm/aaaa, dd/mm/aa ou aaaa-mm-dd, com ou sem hh:mm). Vazio: todas agora ou na data acima.");
}

QString SendAtOffsetHint() {
    return QStringLiteral("Quanto antes ou depois do horário de cada linha: -24h, -1d, -5d, +30min");
}

QString SendAtOffsetError(const QString& typed) {
    return QStringLiteral("Deslocamento inválido em “Enviar em”: %1 (use -24h, -1d, -5d ou +30min)").arg(typed);
}

QString CsvErrorText(const batch::CsvError& error) {
    using K = batch::CsvErrorKind;
    QString why;
    switch (error.kind()) {
        case K::EmptyFile:
            return QStringLiteral("O arquivo está vazio: falta a linha de cabeçalho com os nomes das colunas");
        case K::UnsupportedEncoding:
            return QStringLiteral("O arquivo está em UTF-16; salve-o como CSV em UTF-8 ou Windows-1252");
        case K::ReadFailed:
            return QStringLiteral("Não foi possível ler o arquivo");
        case K::EmptyColumnName:
            why = QStringLiteral("a coluna %1 do cabeçalho não tem nome").arg(error.field());
            break;
        case K::DuplicateColumnName:
            why = QStringLiteral("a coluna “%1” aparece duas vezes no cabeçalho").arg(FromUtf8(error.detail()));
            break;
        case K::UnterminatedQuote:
            why = QStringLiteral("aspas abertas e não fechadas até o fim do arquivo");
            break;
        case K::TextAfterQuote:
            why = QStringLiteral(
                      "texto depois das aspas que fecham o campo %1 (aspas dentro de um campo vão dobradas: \"\")")
                      .arg(error.field());
            break;
        case K::TooFewFields:
            why = QStringLiteral("só %1 campos, menos que as colunas do cabeçalho").arg(error.field());
            break;
        case K::TooManyFields:
            why = QStringLiteral("o campo %1 passa da última coluna do cabeçalho").arg(error.field());
            break;
        case K::InvalidText:
            why = QStringLiteral("o campo %1 tem um byte que não é texto (%2)")
                      .arg(error.field())
                      .arg(FromUtf8(error.detail()));
            break;
        case K::RowTooLong:
            why = QStringLiteral("a linha é longa demais");
            break;
        case K::MixedEncoding:
            why = QStringLiteral(
                      "o campo %1 está em %2, e o arquivo antes dele em %3: o arquivo mistura codificações "
                      "(salve-o de novo como CSV UTF-8, ou escolha a codificação)")
                      .arg(error.field())
                      .arg(error.detail() == "utf-8" ? QStringLiteral("UTF-8") : QStringLiteral("Windows-1252"))
                      .arg(error.detail() == "utf-8" ? QStringLiteral("Windows-1252") : QStringLiteral("UTF-8"));
            break;
    }
    return QStringLiteral("Linha %1: %2").arg(error.line()).arg(why);
}

QString PlanErrorText(const batch::PlanError& error) {
    const QString name = FromUtf8(error.name());
    switch (error.kind()) {
        case batch::PlanErrorKind::UnknownNumberColumn:
            return QStringLiteral("O arquivo não tem a coluna de número “%1”").arg(name);
        case batch::PlanErrorKind::UnknownMessageColumn:
            return QStringLiteral("O arquivo não tem a coluna de mensagem “%1”").arg(name);
    }
    return name;
}

QString TemplateErrorText(const batch::TemplateError& error) {
    using K = batch::TemplateErrorKind;
    const auto at = static_cast<qulonglong>(error.position() + 1);
    switch (error.kind()) {
        case K::UnclosedPlaceholder:
            return QStringLiteral("Modelo: a chave aberta no caractere %1 não se fecha").arg(at);
        case K::EmptyPlaceholder:
            return QStringLiteral("Modelo: chaves vazias no caractere %1 (escreva o nome de uma coluna)").arg(at);
        case K::UnmatchedClosingBrace:
            return QStringLiteral("Modelo: a chave do caractere %1 fecha nada (para uma chave no texto, use }})")
                .arg(at);
        case K::UnknownColumn:
            return QStringLiteral("Modelo: o arquivo não tem a coluna “%1”").arg(FromUtf8(error.name()));
        case K::InvalidText:
            return QStringLiteral("Modelo: o texto não é UTF-8 válido");
    }
    return QString();
}

QString StoreErrorText(const store::Error& error) {
    const QString file = QString::fromStdString(error.file().string());
    using K = store::Error::Kind;
    switch (error.kind()) {
        case K::CannotOpen:
            return QStringLiteral("Não foi possível abrir o banco de dados %1").arg(file);
        case K::Corrupt:
            return QStringLiteral("O banco de dados %1 está danificado ou não é do torpedo").arg(file);
        case K::NewerVersion:
            return QStringLiteral("O banco de dados %1 é de uma versão mais nova do torpedo").arg(file);
        case K::Busy:
            return QStringLiteral("O banco de dados %1 está ocupado por outro programa").arg(file);
        case K::Full:
            return QStringLiteral("O disco do banco de dados %1 está cheio").arg(file);
        case K::Io:
        case K::Other:
            break;
    }
    return QStringLiteral("Falha no banco de dados %1").arg(file);
}

QString StoreLostText(const store::Error& error) {
    return QStringLiteral(
               "O envio parou sem enviar mais nada: esta execução perdeu a reserva das linhas no banco de dados %1 "
               "(ficou parada tempo demais, ou o arquivo foi removido ou trocado)")
        .arg(QString::fromStdString(error.file().string()));
}

QString SeparatorName(char separator) {
    switch (separator) {
        case ';':
            return QStringLiteral("; (ponto e vírgula)");
        case ',':
            return QStringLiteral(", (vírgula)");
        case '\t':
            return QStringLiteral("Tab");
        case '|':
            return QStringLiteral("| (barra vertical)");
        default:
            return QString(QLatin1Char(separator));
    }
}

QString EncodingName(batch::Encoding encoding) {
    return encoding == batch::Encoding::Utf8 ? QStringLiteral("UTF-8") : QStringLiteral("Windows-1252");
}

QString TotalsText(const batch::PlanTotals& totals) {
    const QStringList parts = {Counted(totals.rows, "linha", "linhas"),
                               QStringLiteral("%1 a enviar").arg(totals.toSend),
                               Counted(totals.refused, "recusada", "recusadas"),
                               Counted(totals.duplicates, "duplicada", "duplicadas"),
                               Counted(totals.optedOut, "descadastrada", "descadastradas"),
                               QStringLiteral("%1 SMS").arg(totals.partsToSend)};
    return parts.join(QStringLiteral(" · "));
}

QString TotalsText(const batch::PlanTotals& totals, const JournalTotals& journal, const QString& separator) {
    QStringList parts = {Counted(totals.rows, "linha", "linhas"), QStringLiteral("%1 a enviar").arg(journal.toSend)};
    if (journal.enviado != 0) {
        parts << Counted(journal.enviado, "já enviada", "já enviadas");
    }
    if (journal.recusado != 0) {
        // The journal's word, apart from the plan's "recusadas" (refused here, never sent).
        parts << Counted(journal.recusado, "recusado pelo gateway", "recusados pelo gateway");
    }
    if (journal.incerto != 0) {
        parts << Counted(journal.incerto, "incerta", "incertas");
    }
    if (journal.alreadySent != 0) {
        parts << Counted(journal.alreadySent, "já enviada antes", "já enviadas antes");
    }
    if (journal.aguardando != 0) {
        parts << QStringLiteral("%1 aguardando").arg(journal.aguardando);
    }
    parts << Counted(totals.refused, "recusada", "recusadas") << Counted(totals.duplicates, "duplicada", "duplicadas")
          << Counted(totals.optedOut, "descadastrada", "descadastradas")
          << QStringLiteral("%1 SMS").arg(journal.partsToSend);
    return parts.join(separator);
}

JournalTotals JournalTotalsOf(const batch::Preview& p) {
    return JournalTotals{p.toSend,      p.partsToSend, p.enviado, p.recusado, p.incerto + p.enviando,
                         p.alreadySent, p.waiting};
}

QString AlreadySentText(const batch::RowResult& result) {
    if (!result.earlier) {
        return QStringLiteral("já enviado");
    }
    const store::EarlierSend& e = *result.earlier;
    const QString where = e.batchId ? QStringLiteral("no lote %1").arg(*e.batchId) : QStringLiteral("num envio avulso");
    return QStringLiteral("já enviado em %1 %2%3")
        .arg(QString::fromStdString(batch::EarlierMoment(e)), where,
             e.uncertain ? QStringLiteral(" (incerto)") : QString());
}

QString TotalsText(const batch::Preview& preview, const QString& separator) {
    return TotalsText(preview.totals, JournalTotalsOf(preview), separator);
}

QString SampleTotalsText(const batch::PlanTotals& totals, bool wholeFile) {
    const QString scope = wholeFile ? QString() : QStringLiteral("Nas linhas mostradas: ");
    return scope + TotalsText(totals);
}

QString CreditsText(std::size_t needed, std::optional<long long> balance) {
    QString text = QStringLiteral("Créditos necessários: %1").arg(needed);
    if (balance) {
        text += QStringLiteral(" · saldo: %1").arg(*balance);
    }
    return text;
}

std::optional<QString> CreditsWarning(std::size_t needed, long long balance) {
    if (balance >= 0 && static_cast<unsigned long long>(balance) >= needed) {
        return std::nullopt;
    }
    const auto missing = static_cast<long long>(needed) - balance;
    return QStringLiteral("Créditos insuficientes: faltam %1 para enviar o lote").arg(missing);
}

std::optional<long long> CreditsInReply(const QString& reply) {
    const QString digits = reply.trimmed();
    if (digits.isEmpty() || digits.size() > 18) {
        return std::nullopt;
    }
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
    }
    return digits.toLongLong();
}

QString NoBalanceText(const QString& reply) {
    return QStringLiteral("O gateway não deu o saldo: %1").arg(reply.trimmed());
}

QString ReadText(std::size_t rows, bool wholeFile, bool asciiOnly) {
    QString read = wholeFile ? QStringLiteral("%1 no arquivo").arg(Counted(rows, "linha", "linhas"))
                             : QStringLiteral("mostrando as primeiras %1 linhas").arg(rows);
    if (asciiOnly) {
        read += QStringLiteral(" · só ASCII até aqui");
    }
    return read;
}

QString ReadErrorText(std::size_t rows, const batch::CsvError& error) {
    const QString why = CsvErrorText(error);
    if (rows == 0) {
        return why;
    }
    return QStringLiteral("%1 até o erro · %2").arg(Counted(rows, "linha lida", "linhas lidas"), why);
}

QString WholeFileCounterText(const LongestMessage& longest) {
    const QString text = longest.Text();
    return text.isEmpty() ? text : text + QStringLiteral(" · arquivo inteiro");
}

QString OptOutUncheckedText(const QString& storeProblem) {
    return storeProblem + QStringLiteral(": os descadastrados não foram conferidos");
}

QString NoFileText() { return QStringLiteral("Escolha uma planilha que possa ser lida"); }

QString ScheduleIncompleteText() {
    return QStringLiteral("Data e hora agendadas: preencha as duas, ou deixe as duas vazias para enviar já");
}

QString NoAccountText() { return QStringLiteral("Preencha o usuário e a senha na janela principal"); }

std::optional<QString> ScheduleRefusalText(std::string_view date, std::string_view time,
                                           std::chrono::system_clock::time_point now) {
    const std::optional<batch::ScheduleProblem> problem = batch::CheckSchedule(date, time, now);
    if (!problem) {
        return std::nullopt;
    }
    return *problem == batch::ScheduleProblem::Passed
               ? QStringLiteral("A data e a hora agendadas já passaram")
               : QStringLiteral("A data e a hora agendadas não são válidas (DD/MM/AAAA e HH:MM)");
}

std::optional<QString> StageText(BatchStage stage) {
    switch (stage) {
        case BatchStage::Simulating:
            return QStringLiteral("Simulando o arquivo inteiro…");
        case BatchStage::Planning:
            return QStringLiteral("Conferindo o arquivo inteiro…");
        case BatchStage::CheckingBalance:
            return QStringLiteral("Consultando o saldo…");
        case BatchStage::Sending:
            return QStringLiteral("Enviando…");
        case BatchStage::Stopping:
            return QStringLiteral("Parando depois da resposta do pedido em curso…");
        case BatchStage::Cancelling:
            return QStringLiteral("Cancelando agendados…");
        case BatchStage::Exporting:
            return QStringLiteral("Exportando o relatório…");
        case BatchStage::Idle:
        case BatchStage::Confirming:
        case BatchStage::Refreshing:
            break;
    }
    return std::nullopt;
}

QString NoticeText(BatchNotice notice) {
    switch (notice) {
        case BatchNotice::NotDone:
            return QStringLiteral("Não concluído");
        case BatchNotice::SimulationStopped:
            return QStringLiteral("Simulação parada");
        case BatchNotice::SimulationDone:
            return QStringLiteral("Simulação do arquivo inteiro concluída");
        case BatchNotice::StoppedBeforeSending:
            return QStringLiteral("Parado: nada foi enviado");
        case BatchNotice::NothingToSend:
            return QStringLiteral("Nada a enviar");
        case BatchNotice::NotConfirmed:
            return QStringLiteral("Envio não confirmado: nada foi enviado");
        case BatchNotice::ReportStopped:
            return QStringLiteral("Relatório interrompido");
    }
    return QString();
}

std::optional<std::chrono::seconds> TimeLeft(const batch::Progress& p) {
    if (p.requests == 0 || p.requests >= p.toSend) {
        return std::nullopt;
    }
    if (p.timeLeft) {
        return std::chrono::ceil<std::chrono::seconds>(*p.timeLeft);
    }
    const auto each = p.elapsed / p.requests;
    return std::chrono::ceil<std::chrono::seconds>(each * (p.toSend - p.requests));
}

QString DurationText(std::chrono::seconds left) {
    const auto s = left.count();
    if (s < 60) {
        return QStringLiteral("%1 s").arg(s);
    }
    // Rounded up as a whole, so that 59 min 30 s reads "1 h 00 min", never "60 min".
    const auto minutes = (s + 59) / 60;
    if (minutes < 60) {
        return QStringLiteral("%1 min").arg(minutes);
    }
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

std::optional<QString> PaceText(double perSecond) {
    if (!(perSecond > 0) || !std::isfinite(perSecond)) {
        return std::nullopt;
    }
    const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
    const auto figure = [&](double n) {
        // One decimal under 10, where it tells; whole numbers above.
        const double shown = n < 10 ? std::round(n * 10) / 10 : std::round(n);
        return brazil.toString(shown, 'f', shown < 10 && shown != std::floor(shown) ? 1 : 0);
    };
    const auto per = [&](double n, const char* unit) {
        const QString shown = figure(n);
        return (shown == u"1" ? QStringLiteral("1 pedido/") : shown + QStringLiteral(" pedidos/")) +
               QLatin1String(unit);
    };
    if (perSecond >= 0.95) {
        return per(perSecond, "s");
    }
    if (perSecond * 60 >= 0.95) {
        return per(perSecond * 60, "min");
    }
    return per(perSecond * 3600, "h");
}

QString RateUnitText(std::chrono::seconds per) {
    if (per >= std::chrono::hours(1)) {
        return QStringLiteral("por hora");
    }
    return per >= std::chrono::minutes(1) ? QStringLiteral("por minuto") : QStringLiteral("por segundo");
}

QString RateText(const batch::Rate& rate) {
    return QStringLiteral("%1 %2").arg(rate.count).arg(RateUnitText(rate.per));
}

QString NoRateText() { return QStringLiteral("sem limite"); }

QString ProgressText(const batch::Progress& p, const std::optional<batch::Rate>& cap) {
    QString text = QStringLiteral("%1 de %2 enviados").arg(p.requests).arg(p.toSend);
    if (const std::optional<QString> pace = p.requests < p.toSend ? PaceText(p.perSecond) : std::nullopt) {
        text += QStringLiteral(" · ") + *pace;
        if (cap) {
            text += QStringLiteral(" (limite: %1)").arg(RateText(*cap));
        }
    }
    if (const std::optional<std::chrono::seconds> left = TimeLeft(p)) {
        text += QStringLiteral(" · faltam cerca de %1").arg(DurationText(*left));
    }
    return text;
}

QString SendSummaryText(const batch::RunSummary& summary, bool stopped) {
    // Stopped, this run's requests against what it meant to make; ended,
    // the whole batch as the journal has it, earlier runs included.
    const batch::Progress& p = summary.progress;
    const store::BatchCounts& c = summary.counts;
    const auto n = [stopped](std::size_t run, std::int64_t batch) {
        return stopped ? run : static_cast<std::size_t>(batch);
    };
    // The requests, in the journal's words ("recusado": by the gateway).
    QString text = Counted(n(p.enviado, c.enviado), "enviado", "enviados");
    if (const auto recusado = n(p.recusado, c.recusado); recusado != 0) {
        text += QStringLiteral(", ") + Counted(recusado, "recusado pelo gateway", "recusados pelo gateway");
    }
    if (const auto falhou = n(p.falhou, c.falhou); falhou != 0) {
        text += QStringLiteral(", ") + Counted(falhou, "falhou", "falharam");
    }
    if (const auto incerto = n(p.incerto, c.incerto); incerto != 0) {
        text += QStringLiteral(", ") + Counted(incerto, "incerto", "incertos");
    }
    if (summary.alreadySent != 0) {
        text += QStringLiteral(", ") +
                Counted(summary.alreadySent, "já enviada antes (não repetida)", "já enviadas antes (não repetidas)");
    }
    if (summary.heldElsewhere != 0) {
        const QString who = summary.otherRun ? QStringLiteral(" (%1, processo %2)")
                                                   .arg(QString::fromStdString(summary.otherRun->host))
                                                   .arg(summary.otherRun->pid)
                                             : QString();
        text += QStringLiteral(", ") + Counted(summary.heldElsewhere, "com outra execução", "com outra execução") + who;
    }
    return stopped ? QStringLiteral("Parado: %1 de %2. Enviar continua de onde parou.").arg(text).arg(p.toSend)
                   : QStringLiteral("Lote concluído: %1.").arg(text);
}

QString CancellingText(std::size_t done) { return QStringLiteral("Cancelando agendados: %1 pedidos").arg(done); }

QString CancelSummaryText(const batch::CancelSummary& c) {
    return QStringLiteral("Agendados: %1 de %2 cancelados, %3 recusados pelo gateway, %4 sem resposta%5")
        .arg(c.cancelled)
        .arg(c.orders)
        .arg(c.refused)
        .arg(c.failed)
        .arg(c.stopped ? QStringLiteral(" (parado)") : QString());
}

QString ReportWrittenText(std::size_t rows) { return QStringLiteral("Relatório gravado: %1 linhas").arg(rows); }

QString ConfirmSendText(const batch::Preview& p, std::string_view date, std::string_view time) {
    const QString when = date.empty() ? QString()
                                      : QStringLiteral(" agendadas para %1 às %2")
                                            .arg(QString::fromUtf8(date.data(), static_cast<qsizetype>(date.size())),
                                                 QString::fromUtf8(time.data(), static_cast<qsizetype>(time.size())));
    return QStringLiteral("Enviar %1 %2 (%3 SMS)%4?")
        .arg(p.toSend)
        .arg(p.toSend == 1 ? QStringLiteral("mensagem") : QStringLiteral("mensagens"))
        .arg(p.partsToSend)
        .arg(when);
}

QString ConfirmSendDetails(const batch::Preview& p, std::optional<long long> balance) {
    // One count a line: joined, they wrap at odd places in a message box.
    QString details = TotalsText(p, QStringLiteral("\n")) + u'\n' + CreditsText(p.partsToSend, balance);
    if (balance) {
        if (const auto warning = CreditsWarning(p.partsToSend, *balance)) {
            details += u'\n' + *warning;
        }
    }
    return details;
}

std::optional<QString> WindowForecastText(const batch::Preview& p, const batch::TimeZone& gatewayZone) {
    if (p.scheduled == 0 && p.outsideWindow == 0) {
        return std::nullopt;
    }
    QString text = QStringLiteral("%1 agora").arg(p.sendNow);
    if (p.scheduled > 0 && p.firstScheduled && p.lastScheduled) {
        const auto moment = [&](batch::Instant at) {
            return QString::fromStdString(batch::ShortMoment(at, p.forecastAt, gatewayZone));
        };
        const QString when =
            *p.firstScheduled == *p.lastScheduled
                ? QStringLiteral("para %1").arg(moment(*p.firstScheduled))
                : QStringLiteral("de %1 a %2").arg(moment(*p.firstScheduled), moment(*p.lastScheduled));
        text += QStringLiteral(" · %1 %2 %3")
                    .arg(p.scheduled)
                    .arg(p.scheduled == 1 ? QStringLiteral("agendada") : QStringLiteral("agendadas"), when);
    }
    if (p.outsideWindow > 0) {
        text += QStringLiteral(" · %1 fora do horário permitido").arg(p.outsideWindow);
    }
    return text;
}

QString CancelScheduledDetails(std::optional<std::size_t> orders, const store::Batch& batch) {
    const QString when =
        QStringLiteral("para %1 às %2").arg(QString::fromStdString(batch.date), QString::fromStdString(batch.time));
    if (!orders) {
        return QStringLiteral("Pedidos agendados %1.").arg(when);
    }
    return QStringLiteral("%1 %2 %3.")
        .arg(*orders)
        .arg(*orders == 1 ? QStringLiteral("pedido agendado") : QStringLiteral("pedidos agendados"))
        .arg(when);
}

QString NothingToSendText() { return QStringLiteral("Nada a enviar: nenhuma linha deste lote falta enviar."); }

QString AllowRepeatText(std::size_t alreadySent) {
    return alreadySent == 1 ? QStringLiteral("Enviar também a 1 já enviada antes")
                            : QStringLiteral("Enviar também as %1 já enviadas antes").arg(alreadySent);
}

QString CancelScheduledQuestion() { return QStringLiteral("Cancelar no gateway os envios agendados deste lote?"); }

Answers SendAnswers() { return {QStringLiteral("Enviar"), QStringLiteral("Não enviar")}; }

Answers CancelScheduledAnswers() { return {QStringLiteral("Cancelar os agendados"), QStringLiteral("Manter")}; }

QString EarlierHeaderText(int column) {
    switch (column) {
        case EarlierBatchesModel::CreatedColumn:
            return QStringLiteral("Criado");
        case EarlierBatchesModel::FileColumn:
            return QStringLiteral("Arquivo");
        case EarlierBatchesModel::MessageColumn:
            return QStringLiteral("Mensagem");
        case EarlierBatchesModel::OptionsColumn:
            return QStringLiteral("Opções");
        case EarlierBatchesModel::StateColumn:
            return QStringLiteral("Situação");
        case EarlierBatchesModel::CountsColumn:
            return QStringLiteral("Envios");
        default:
            return QString();
    }
}

QString EarlierCreatedText(store::Time created) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(created.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

QString EarlierFileText(const std::string& fileName) { return QFileInfo(QString::fromStdString(fileName)).fileName(); }

QString EarlierMessageText(const std::optional<batch::BatchOptions>& setup) {
    if (!setup) {
        return QStringLiteral("não guardada");
    }
    if (const auto* column = std::get_if<batch::MessageColumn>(&setup->content.message)) {
        return QStringLiteral("coluna “%1”").arg(FromUtf8(column->name));
    }
    return FromUtf8(std::get<batch::MessageTemplate>(setup->content.message).text).simplified();
}

QString EarlierOptionsText(const store::Batch& batch, const std::optional<batch::BatchOptions>& setup) {
    QStringList parts;
    if (batch.Scheduled()) {
        parts << QStringLiteral("agendado para %1 às %2")
                     .arg(QString::fromStdString(batch.date), QString::fromStdString(batch.time));
    }
    if (setup) {
        const batch::BatchContent& c = setup->content;
        const batch::RunOptions& run = setup->run;
        if (c.withoutAccents) {
            parts << QStringLiteral("sem acentos");
        }
        if (c.allowLandlines) {
            parts << QStringLiteral("fixos permitidos");
        }
        if (run.parallel > 1) {
            parts << QStringLiteral("%1 simultâneos").arg(run.parallel);
        }
        if (run.rate) {
            parts << QStringLiteral("limite: %1").arg(RateText(*run.rate));
        }
        if (run.interval.count() > 0) {
            parts << QStringLiteral("intervalo de %1")
                         .arg(DurationText(std::chrono::duration_cast<std::chrono::seconds>(run.interval)));
        }
        parts << QString::fromStdString(batch::DescribeWindow(run.window));
    }
    return parts.join(QStringLiteral(" · "));
}

QString EarlierStateText(const store::Batch& batch, const store::BatchCounts& counts) {
    if (counts.enviando > 0) {
        return QStringLiteral("interrompido: %1 enviando").arg(counts.enviando);
    }
    const std::int64_t answered = counts.enviado + counts.recusado;
    if (answered >= batch.rows) {
        return QStringLiteral("concluído");
    }
    return QStringLiteral("incompleto: faltam %1").arg(batch.rows - answered);
}

QString EarlierCountsText(const store::BatchCounts& c) {
    QStringList parts;
    const auto add = [&](std::int64_t n, const char* one, const char* many) {
        if (n > 0) {
            parts << Counted(static_cast<std::size_t>(n), one, many);
        }
    };
    add(c.enviado, "enviado", "enviados");
    add(c.recusado, "recusado pelo gateway", "recusados pelo gateway");
    add(c.falhou, "falhou", "falharam");
    add(c.incerto, "incerto", "incertos");
    add(c.enviando, "enviando", "enviando");
    return parts.isEmpty() ? QStringLiteral("nenhum envio") : parts.join(QStringLiteral(" · "));
}

QString NoEarlierBatchesText() { return QStringLiteral("Nenhum lote enviado ainda."); }

QString ReopenedChangedText(std::int64_t batchId) {
    return QStringLiteral("Lote %1 reaberto, mas o arquivo mudou desde então: Enviar começaria outro lote.")
        .arg(batchId);
}

QString ReopenedText(std::int64_t batchId, bool setupKept) {
    return setupKept
               ? QStringLiteral("Lote %1 reaberto com a sua mensagem e as suas opções: Enviar continua de onde parou.")
                     .arg(batchId)
               : QStringLiteral(
                     "Lote %1 reaberto: só o arquivo e o agendamento estavam guardados; confira a "
                     "mensagem e as opções antes de enviar.")
                     .arg(batchId);
}

FileDialogTexts BatchFileDialog(const QString& windowTitle) {
    return {QStringLiteral("Escolher planilha — %1").arg(windowTitle),
            QStringLiteral("Planilhas CSV (*.csv *.txt);;Todos os arquivos (*)"), QString()};
}

FileDialogTexts ReportFileDialog(const QString& windowTitle) {
    return {QStringLiteral("Exportar relatório — %1").arg(windowTitle), QStringLiteral("Planilhas CSV (*.csv)"),
            QStringLiteral("csv")};
}

QString ReportPathFor(const QString& file) {
    const QFileInfo info(file);
    return info.absoluteDir().filePath(info.completeBaseName() + QStringLiteral("-relatorio.csv"));
}

QString TemplateProblemText(store::TemplateProblem problem) {
    using P = store::TemplateProblem;
    switch (problem) {
        case P::EmptyName:
            return QStringLiteral("o nome está vazio");
        case P::LongName:
            return QStringLiteral("o nome passa de %1 caracteres").arg(store::kMaxTemplateName);
        case P::ControlInName:
            return QStringLiteral("o nome tem uma quebra de linha, uma tabulação ou outro caractere de controle");
        case P::NameNotUtf8:
            return QStringLiteral("o nome não é texto UTF-8 válido");
        case P::EmptyText:
            return QStringLiteral("a mensagem está vazia");
        case P::LongText:
            return QStringLiteral("a mensagem passa de %1 KiB").arg(store::kMaxTemplateText / 1024);
        case P::TextNotUtf8:
            return QStringLiteral("a mensagem não é texto UTF-8 válido");
        case P::LongRule:
            return QStringLiteral("a regra de “Enviar em” passa de %1 KiB").arg(store::kMaxTemplateRule / 1024);
        case P::RuleNotUtf8:
            return QStringLiteral("a regra de “Enviar em” não é texto UTF-8 válido");
    }
    return QStringLiteral("o modelo não pode ser guardado");
}

QString TemplateRefusedText(store::TemplateProblem problem, bool renaming) {
    return (renaming ? QStringLiteral("Não foi possível renomear o modelo: ")
                     : QStringLiteral("Não foi possível salvar o modelo: ")) +
           TemplateProblemText(problem);
}

QString TemplateSavedText(const QString& name, bool replaced) {
    return (replaced ? QStringLiteral("Modelo “%1” substituído.") : QStringLiteral("Modelo “%1” salvo.")).arg(name);
}

QString TemplateRenamedText(const QString& from, const QString& to) {
    return QStringLiteral("Modelo “%1” renomeado para “%2”.").arg(from, to);
}

QString TemplateRemovedText(const QString& name) { return QStringLiteral("Modelo “%1” excluído.").arg(name); }

QString TemplateReplaceQuestion(const QString& name) {
    return QStringLiteral("Já existe um modelo “%1”. Substituir o texto dele pelo da mensagem?").arg(name);
}

Answers TemplateReplaceAnswers() { return {QStringLiteral("Substituir"), QStringLiteral("Manter o antigo")}; }

QString TemplateNameTakenText(const QString& name) {
    return QStringLiteral("Já existe um modelo “%1”: escolha outro nome.").arg(name);
}

QString TemplateUnknownText(const QString& name) {
    return QStringLiteral("O modelo “%1” não existe mais: foi excluído em outro lugar.").arg(name);
}

QString TemplateRemoveQuestion(const QString& name) { return QStringLiteral("Excluir o modelo “%1”?").arg(name); }

Answers TemplateRemoveAnswers() { return {QStringLiteral("Excluir"), QStringLiteral("Manter")}; }

QString TemplateToolTip(const store::SavedTemplate& saved) {
    QString tip = QString::fromStdString(saved.text);
    if (saved.at) {
        tip += QStringLiteral("\nEnviar em: ") + QString::fromStdString(*saved.at);
    }
    return tip;
}

QString TemplatesPageTitle() { return QStringLiteral("Modelos"); }

TemplatePanelTexts TemplatePanel() {
    return {QStringLiteral("Modelos:"),
            QStringLiteral("Modelos salvos"),
            QStringLiteral("Sal&var…"),
            QStringLiteral("Renomear…"),
            QStringLiteral("Excl&uir"),
            QStringLiteral("Salvar modelo"),
            QStringLiteral("Renomear modelo"),
            QStringLiteral("Nome do modelo:"),
            QStringLiteral("Nenhum modelo salvo: escreva a mensagem e clique em Salvar.")};
}

QString GatewayStatesText(const batch::GatewayStateTotals& totals, std::size_t open,
                          const std::optional<QDateTime>& next) {
    QStringList parts;
    for (const auto& [state, n] : totals.states) {
        const QString name =
            state.empty() ? QStringLiteral("(vazio)") : QString::fromStdString(gateway::Windows1252ToUtf8(state));
        parts << name + u' ' + QString::number(n);
    }
    parts << Counted(static_cast<std::size_t>(totals.refused), "recusado", "recusados")
          << QString::number(totals.noAnswer) + QStringLiteral(" sem resposta");
    QString text = QStringLiteral("Estados no gateway: ") + parts.join(QStringLiteral(" · "));
    if (open == 0) {
        return text + QStringLiteral(" · acompanhamento concluído");
    }
    text += QStringLiteral(" · %1 em acompanhamento").arg(open);
    if (next) {
        text += QStringLiteral(", próxima consulta às ") + next->toString(QStringLiteral("HH:mm"));
    }
    return text;
}

RefreshStatesTexts RefreshStates() {
    return {QStringLiteral("Atualizar es&tados"),
            QStringLiteral("Consulta agora no gateway o estado de cada pedido deste lote ainda em aberto")};
}

QString OutOfCreditsStopText() {
    return QStringLiteral("Os créditos da conta acabaram: o restante do lote não foi enviado.");
}

}  // namespace app
