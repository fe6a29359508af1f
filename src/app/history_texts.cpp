#include "app/history_texts.hpp"

#include <QStringList>

#include "app/texts.hpp"
#include "gateway/answers.hpp"

namespace app {
namespace {

QString PathText(const std::filesystem::path& file) { return QString::fromStdString(file.string()); }

}  // namespace

QString ActionName(gateway::Action action) {
    switch (action) {
        case gateway::Action::Credits:
            return QStringLiteral("Créditos");
        case gateway::Action::Status:
            return QStringLiteral("Estado");
        case gateway::Action::SendNow:
            return QStringLiteral("Envio");
        case gateway::Action::ScheduledSend:
            return QStringLiteral("Envio agendado");
        case gateway::Action::Cancel:
            break;
    }
    return QStringLiteral("Cancelamento");
}

QString StoreProblem(store::Error::Kind kind, const std::filesystem::path& file) {
    const QString name = PathText(file);
    using Kind = store::Error::Kind;
    switch (kind) {
        case Kind::CannotOpen:
            return QStringLiteral(
                       "o arquivo %1 não pode ser criado, aberto ou gravado (falta permissão, ou a pasta é só de "
                       "leitura)")
                .arg(name);
        case Kind::Corrupt:
            return QStringLiteral(
                       "o arquivo %1 está corrompido ou não é um histórico do torpedo; ele foi deixado como "
                       "estava")
                .arg(name);
        case Kind::NewerVersion:
            return QStringLiteral("o arquivo %1 foi gravado por uma versão mais nova do torpedo").arg(name);
        case Kind::Busy:
            return QStringLiteral("o arquivo %1 ficou bloqueado por outro programa por tempo demais").arg(name);
        case Kind::Full:
            return QStringLiteral("o arquivo %1 não pode crescer: o disco está cheio").arg(name);
        case Kind::Io:
            return QStringLiteral("o arquivo %1 não pôde ser lido ou gravado pelo sistema").arg(name);
        case Kind::Other:
            break;
    }
    return QStringLiteral("o arquivo %1 teve uma falha inesperada").arg(name);
}

QString HistoryOffText(store::Error::Kind kind, const std::filesystem::path& file) {
    return QStringLiteral("O histórico está desligado nesta execução: %1. Os envios continuam.")
        .arg(StoreProblem(kind, file));
}

QString HistoryUnreadableText(store::Error::Kind kind, const std::filesystem::path& file) {
    return QStringLiteral("O histórico não pode ser lido: %1.").arg(StoreProblem(kind, file));
}

QString DateTimeText(gateway::ActionRecord::Time t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

QString StateText(const store::OrderState& state, const QDateTime& now) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(state.read.time_since_epoch()).count();
    const QDateTime read = QDateTime::fromMSecsSinceEpoch(ms);
    const QString when = read.toString(read.date().year() == now.date().year() ? QStringLiteral("dd/MM HH:mm")
                                                                               : QStringLiteral("dd/MM/yyyy HH:mm"));
    return QStringLiteral("%1 (%2)").arg(OneLine(FromGateway(state.reply), 60), when);
}

QString OneLine(const QString& text, qsizetype maxCharacters) {
    QString line = text;
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(u'\r', u' ').replace(u'\n', u' ');
    if (line.size() > maxCharacters) {
        line.truncate(maxCharacters > 0 ? maxCharacters - 1 : 0);
        line += u'…';
    }
    return line;
}

QString ResponseText(const store::Entry& entry) {
    const gateway::ActionRecord& r = entry.record;
    switch (entry.outcome) {
        case store::Outcome::Answered:
            return FromGateway(r.reply.value_or(std::string()));
        case store::Outcome::Failed:
            return FailureText(r.failure.value_or(gateway::FetchError::Kind::Transport), r.failureMessage,
                               r.baseAddress);
        case store::Outcome::Pending:
            break;
    }
    return QStringLiteral("sem resposta (em andamento, ou o programa foi fechado antes dela)");
}

bool CancelAccepted(const gateway::ActionRecord& record) {
    return record.action == gateway::Action::Cancel && record.reply && gateway::IsSuccess(*record.reply);
}

QString CancelSummaryText(const CancelTally& tally) {
    QStringList parts;
    const auto add = [&parts](int n, const char* one, const char* many) {
        if (n > 0) {
            parts << QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(n == 1 ? one : many));
        }
    };
    add(tally.cancelled, "cancelado", "cancelados");
    add(tally.refused, "recusado", "recusados");
    add(tally.failed, "sem resposta", "sem resposta");
    add(tally.notSent, "não enviado", "não enviados");
    return parts.isEmpty() ? QStringLiteral("nada cancelado") : parts.join(QStringLiteral(" · "));
}

QString OtherGatewayText(const QString& order, const QString& orderGateway, const QString& ownGateway) {
    return QStringLiteral(
               "O pedido %1 é do gateway %2, e a janela principal usa %3: consultar ou cancelar o pedido lá iria "
               "ao gateway errado. Para usá-lo, abra o torpedo com --gateway %2.")
        .arg(order, orderGateway, ownGateway);
}

QString RowCountText(int rows, bool whole) {
    const QString count = rows == 1 ? QStringLiteral("1 linha") : QStringLiteral("%1 linhas").arg(rows);
    return whole ? count : count + QStringLiteral(" ou mais");
}

QString CancelQuestionText(std::span<const store::Entry> entries) {
    constexpr std::size_t kListed = 15;
    QString text = entries.size() == 1 ? QStringLiteral("Cancelar o agendamento deste envio?")
                                       : QStringLiteral("Cancelar o agendamento destes %1 envios?").arg(entries.size());
    text += u'\n';
    for (std::size_t i = 0; i < entries.size() && i < kListed; ++i) {
        const gateway::ActionRecord& r = entries[i].record;
        text +=
            QStringLiteral("\nPedido %1, para %2, agendado para %3 %4")
                .arg(FromGateway(OrderOf(entries[i])), FromGateway(r.number), FromGateway(r.date), FromGateway(r.time));
    }
    if (entries.size() > kListed) {
        text += QStringLiteral("\n… e mais %1").arg(entries.size() - kListed);
    }
    return text;
}

}  // namespace app
