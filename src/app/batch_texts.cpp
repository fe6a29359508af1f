#include "app/batch_texts.hpp"

#include <QStringList>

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
        case batch::RowState::Send:
            return QStringLiteral("a enviar");
        case batch::RowState::Duplicate:
            return QStringLiteral("duplicado da linha %1").arg(row.duplicateOf);
        case batch::RowState::OptedOut:
            return QStringLiteral("descadastrado");
        case batch::RowState::Refused:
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
    }
    return QString();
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
        parts << Counted(journal.recusado, "recusada pelo gateway", "recusadas pelo gateway");
    }
    if (journal.incerto != 0) {
        parts << Counted(journal.incerto, "incerta", "incertas");
    }
    parts << Counted(totals.refused, "recusada", "recusadas") << Counted(totals.duplicates, "duplicada", "duplicadas")
          << Counted(totals.optedOut, "descadastrada", "descadastradas")
          << QStringLiteral("%1 SMS").arg(journal.partsToSend);
    return parts.join(separator);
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

}  // namespace app
