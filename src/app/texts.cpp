#include "app/texts.hpp"

#include <QFileInfo>
#include <QList>

#include "gateway/gsm_fold.hpp"
#include "gateway/sms.hpp"
#include "gateway/windows1252.hpp"

namespace app {
namespace {

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// "host:porta" of a base address, for the messages that name where.
QString HostOf(std::string_view base) {
    std::string_view rest = base;
    if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest.remove_prefix(scheme + 3);
    }
    return FromUtf8(std::string(rest.substr(0, rest.find('/'))));
}

}  // namespace

QString ApplicationTitle(const QString& executablePath) {
    const QString name = QFileInfo(executablePath).fileName();
    const QString stem = name.left(name.indexOf(u'.'));
    return stem.left(1) + stem.mid(1).toLower();
}

QString ErrorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.') {
        return message + u'.';
    }
    return message;
}

QString FromGateway(std::string_view bytes) {
    const std::u32string text = gateway::Windows1252ToUnicode(bytes);
    return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()));
}

QString ShownText(std::string_view reply) {
    QString text = FromGateway(reply);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    return text;
}

QString CloseWhileBatchSendsText() {
    return QStringLiteral(
        "Há um lote em andamento. Fechar agora o interrompe como Parar: o pedido em curso termina, "
        "e as linhas que faltam ficam para enviar depois.\n\nFechar todas as janelas?");
}

QString WholeReplyToolTip(const QString& reply) {
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(reply.toHtmlEscaped());
}

std::u32string CodePoints(const QString& text) {
    std::u32string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out.push_back(QChar::surrogateToUcs4(unit, text[++i].unicode()));
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

QString CounterText(const QString& message) {
    const std::u32string text = CodePoints(message);
    for (const char32_t c : text) {
        if (!gateway::CodePointToWindows1252(c)) {
            return QStringLiteral("Não pode ser enviado: %1").arg(FromUtf8(gateway::DescribeCodePoint(c)));
        }
    }
    return SmsCountText(gateway::CountSms(text));
}

QString SmsCountText(const gateway::SmsCount& count) {
    QString shown = QStringLiteral("%1 %2 · %3 SMS")
                        .arg(count.characters)
                        .arg(count.characters == 1 ? QStringLiteral("caractere") : QStringLiteral("caracteres"))
                        .arg(count.parts);
    if (count.unicode) {
        shown += QStringLiteral(" · Unicode");
    }
    return shown;
}

QString WithoutAccents(const QString& message) {
    const std::u32string swapped = gateway::WithoutAccents(CodePoints(message));
    return QString::fromUcs4(swapped.data(), static_cast<qsizetype>(swapped.size()));
}

Counter CounterFor(const QString& message) {
    Counter counter{CounterText(message), false, QString(), QString()};
    const std::u32string text = CodePoints(message);
    const gateway::SmsCount now = gateway::CountSms(text);
    if (!now.unicode || !counter.text.front().isDigit()) {
        return counter;  // nothing to save, or it cannot be sent at all
    }
    const gateway::SmsCount swapped = gateway::CountSms(gateway::WithoutAccents(text));
    if (swapped.parts >= now.parts) {
        return counter;
    }
    // The whole count does not fit beside the offer: it goes to the tool tip.
    counter.toolTip = counter.text;
    counter.text = QStringLiteral("%1 SMS · Unicode — <a href=\"%2\">sem acentos: %3 SMS</a>")
                       .arg(now.parts)
                       .arg(QString::fromLatin1(kAccentsLink))
                       .arg(swapped.parts);
    counter.offersSwap = true;
    counter.swapAction = QStringLiteral("Sem acentos: %1 SMS").arg(swapped.parts);
    return counter;
}

QString EncodingErrorText(const QString& field, char32_t codePoint, bool secret) {
    const QString what = secret ? QStringLiteral("um caractere")
                                : QStringLiteral("o caractere ") + FromUtf8(gateway::DescribeCodePoint(codePoint));
    return QStringLiteral("O campo %1 contém %2, que não existe no Windows-1252 usado pelo gateway").arg(field, what);
}

QString TooLongText(std::size_t characters, std::size_t fits) {
    return QStringLiteral("Mensagem longa demais: %1 caracteres; com estes dados cabem no máximo %2 caracteres")
        .arg(characters)
        .arg(fits);
}

QString FailureText(gateway::FetchError::Kind kind, std::string_view message, std::string_view baseAddress) {
    using Kind = gateway::FetchError::Kind;
    switch (kind) {
        case Kind::HttpStatus:
        case Kind::ReadTimeout:
        case Kind::ConnectTimeout:
            break;  // the status line as received, and the two time-outs, as they are
        case Kind::HostNotFound:
            return QStringLiteral("O endereço do gateway não foi encontrado: %1").arg(HostOf(baseAddress));
        case Kind::CouldNotConnect:
            return QStringLiteral("Não foi possível conectar ao gateway em %1").arg(HostOf(baseAddress));
        case Kind::RateLimited:
            return QStringLiteral("O gateway recusou o pedido por excesso de envios; tente de novo mais tarde");
        case Kind::ConnectionLost:
            return QStringLiteral("A conexão com o gateway caiu antes da resposta");
        case Kind::BodyTooLarge:
            return QStringLiteral("A resposta do gateway é grande demais");
        case Kind::ReplyTimeout:
            return QStringLiteral("A resposta do gateway demorou demais");
        case Kind::BadReply:
            return QStringLiteral("A resposta do gateway veio incompleta ou malformada");
        case Kind::Stopped:
            return QStringLiteral("O pedido foi interrompido");
        case Kind::Transport:
            return QStringLiteral("Falha na comunicação com o gateway (%1)").arg(FromGateway(message));
    }
    return FromGateway(message);
}

namespace {

QString KeyringWhy(const KeyringResult& problem) {
    QString why;
    switch (problem.error) {
        case KeyringError::NoSession:
        case KeyringError::NoService:
            why = QStringLiteral("não há cofre de senhas (Secret Service) nesta sessão");
            break;
        case KeyringError::Locked:
            why = QStringLiteral("o cofre de senhas está trancado");
            break;
        case KeyringError::TimedOut:
            why = QStringLiteral("o cofre de senhas não respondeu");
            break;
        case KeyringError::Other:
            why = QStringLiteral("o cofre de senhas recusou o pedido");
            break;
    }
    return why;
}

}  // namespace

QString KeyringProblemText(const KeyringResult& problem) {
    return QStringLiteral("Usuário e senha não lembrados: %1").arg(KeyringWhy(problem));
}

QString SharedStorePasswordNotKeptText(const KeyringResult& problem) {
    return QStringLiteral("A senha não foi guardada (%1): ponha-a no ~/.pgpass deste computador.")
        .arg(KeyringWhy(problem));
}

QString BaseAddressErrorText(const gateway::BaseAddressError& error, std::string_view address) {
    using Reason = gateway::BaseAddressError::Reason;
    // An address with '@' may carry a password, so it is not echoed.
    const QString shown = address.find('@') == std::string_view::npos
                              ? QStringLiteral(" \"%1\"").arg(FromUtf8(std::string(address)))
                              : QString();
    QString why;
    switch (error.reason()) {
        case Reason::Unparsable:
            why = QStringLiteral("esperado http://host[:porta] ou https://host[:porta]");
            break;
        case Reason::Scheme:
            why = QStringLiteral("só http:// e https:// são aceitos");
            break;
        case Reason::NoHost:
            why = QStringLiteral("falta o host");
            break;
        case Reason::UserInfo:
            return QStringLiteral("Endereço do gateway inválido: usuário e senha não vão no endereço");
        case Reason::QueryOrFragment:
            why = QStringLiteral("o endereço base não leva \"?\" nem \"#\"");
            break;
    }
    return QStringLiteral("Endereço do gateway inválido%1: %2").arg(shown, why);
}

QString SharedAddressProblemText(SharedAddressProblem problem) {
    switch (problem) {
        case SharedAddressProblem::None:
            return {};
        case SharedAddressProblem::Empty:
            return QStringLiteral("Escreva o endereço do banco, como postgresql://usuario@servidor/torpedo.");
        case SharedAddressProblem::NotPostgres:
            return QStringLiteral(
                "O endereço deve começar com postgresql:// (por exemplo postgresql://usuario@servidor/torpedo).");
        case SharedAddressProblem::HasPassword:
            return QStringLiteral(
                "Tire a senha do endereço e escreva-a no campo Senha: ela fica no cofre de senhas, não no endereço.");
    }
    return {};
}

QString SharedStoreFoundText(const QString& where, int schemaVersion, std::size_t batches) {
    return QStringLiteral("Conectado a %1 (esquema versão %2, %3 no diário de lotes).")
        .arg(where)
        .arg(schemaVersion)
        .arg(batches == 1 ? QStringLiteral("1 lote") : QStringLiteral("%1 lotes").arg(batches));
}

QString SharedStoreFailedText(store::Error::Kind kind, const QString& detail) {
    using Kind = store::Error::Kind;
    QString why;
    switch (kind) {
        case Kind::CannotOpen:
            why = QStringLiteral(
                "não foi possível conectar (servidor fora do ar ou inalcançável, banco inexistente, usuário ou "
                "senha recusados)");
            break;
        case Kind::Corrupt:
            why = QStringLiteral("o banco guarda tabelas de outro programa ou não está em UTF-8");
            break;
        case Kind::NewerVersion:
            why = QStringLiteral("o banco foi preparado por um torpedo mais novo: atualize este");
            break;
        case Kind::Busy:
            why = QStringLiteral("o banco estava ocupado");
            break;
        case Kind::Full:
            why = QStringLiteral("o servidor está sem espaço");
            break;
        case Kind::Io:
            why = QStringLiteral("a conexão caiu");
            break;
        case Kind::Other:
            why = QStringLiteral("erro inesperado");
            break;
    }
    return QStringLiteral("Não foi possível usar o banco compartilhado: %1.\n%2").arg(why, detail);
}

QString SharedStoreInUseText(const QString& url, bool fromEnvironment) {
    if (fromEnvironment) {
        return QStringLiteral("Em uso: %1, dado por TORPEDO_STORE, que vale sobre a escolha feita aqui.")
            .arg(url.isEmpty() ? QStringLiteral("o arquivo local") : url);
    }
    return url.isEmpty() ? QStringLiteral("Em uso: o arquivo local deste computador.")
                         : QStringLiteral("Em uso: o banco compartilhado %1.").arg(url);
}

QString SharedStoreChosenText(const QString& url) {
    return url.isEmpty() ? QStringLiteral("Escolhido o arquivo local: as janelas o usam ao abrir o torpedo de novo.")
                         : QStringLiteral("Escolhido %1: as janelas o usam ao abrir o torpedo de novo.").arg(url);
}

}  // namespace app
