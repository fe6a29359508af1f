#include "app/batch_report.hpp"

#include "app/batch_texts.hpp"
#include "app/texts.hpp"
#include "gateway/windows1252.hpp"

namespace app {

std::string PortugueseReportWords::Header(batch::ReportColumn column) const {
    using C = batch::ReportColumn;
    switch (column) {
        case C::Row:
            return "linha";
        case C::Typed:
            return "número no arquivo";
        case C::Number:
            return "número";
        case C::Message:
            return "mensagem";
        case C::Parts:
            return "sms";
        case C::State:
            return "situação";
        case C::Order:
            return "pedido";
        case C::Reply:
            return "resposta ou motivo";
        case C::Scheduled:
            return "agendada para";
    }
    return "";
}

std::string PortugueseReportWords::State(const batch::RowResult& result) const {
    using S = batch::RowStatus;
    switch (result.status) {
        case S::Invalid:
            return "inválido";
        case S::Duplicate:
            return "duplicado";
        case S::OptedOut:
            return "descadastrado";
        case S::OutsideWindow:
            return "fora do horário permitido";
        case S::OverLimit:
            return "limite por número";
        case S::AlreadySent:
            return "já enviado";
        case S::Pending:
            return "a enviar";
        case S::Enviando:
            return "enviando";
        case S::Enviado:
            return "enviado";
        case S::Recusado:
            return "recusado";
        case S::Falhou:
            return "falhou";
        case S::Incerto:
            return "incerto";
        case S::Aguardando:
            return "aguardando";
    }
    return "";
}

std::string PortugueseReportWords::Reason(const batch::RowResult& result) const {
    using S = batch::RowStatus;
    switch (result.status) {
        case S::Invalid:
        case S::Duplicate:
            return PlannedStateText(result.planned).toStdString();
        case S::OptedOut:
            return "o número pediu para não receber mais mensagens";
        case S::OutsideWindow:
            return "fora do horário permitido: uma execução dentro dele o envia";
        case S::OverLimit:
            return "o número já recebeu as mensagens permitidas no período";
        case S::AlreadySent:
            return AlreadySentText(result).toStdString();
        case S::Pending:
            return "ainda não enviado";
        case S::Aguardando:
            return "o horário está além do prazo: uma execução mais perto dele o envia";
        case S::Enviando:
            return "outra execução o está enviando";
        case S::Enviado:
        case S::Recusado:
            return gateway::Windows1252ToUtf8(result.reply);
        case S::Falhou:
        case S::Incerto:
            if (result.failure) {
                return FailureText(*result.failure, result.failureMessage, baseAddress_).toStdString();
            }
            if (result.reply.empty()) {
                return "a execução foi interrompida durante o envio";
            }
            return gateway::Windows1252ToUtf8(result.reply);
    }
    return "";
}

}  // namespace app
