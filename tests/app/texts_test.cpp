#include "app/texts.hpp"

#include <gtest/gtest.h>

#include <string>

#include "qt_print.hpp"

namespace {

using Kind = gateway::FetchError::Kind;

// Every failure as the error box says it; the README quotes the first two.
TEST(FailureText, EveryKindAsTheErrorBoxSaysIt) {
    const struct {
        Kind kind;
        std::string message;  // the fetch's, Windows-1252
        std::string base;
        QString said;
    } cases[] = {
        {Kind::CouldNotConnect, "Couldn't connect to server", "http://127.0.0.1:8080",
         QStringLiteral("Não foi possível conectar ao gateway em 127.0.0.1:8080")},
        {Kind::BadReply, "header block cut off", "http://127.0.0.1:8080",
         QStringLiteral("A resposta do gateway veio incompleta ou malformada")},
        // The status line as received, decoded from Windows-1252.
        {Kind::HttpStatus, "HTTP/1.1 503 Servi\xe7o indispon\xedvel", "http://127.0.0.1:8080",
         QStringLiteral("HTTP/1.1 503 Serviço indisponível")},
        {Kind::ReadTimeout, "Read Timeout", "http://127.0.0.1:8080", QStringLiteral("Read Timeout")},
        {Kind::ConnectTimeout, "Connect Timeout", "http://127.0.0.1:8080", QStringLiteral("Connect Timeout")},
        // Where: host and port, without the scheme and the path.
        {Kind::HostNotFound, "Could not resolve host", "https://sms.example.com/api/v1",
         QStringLiteral("O endereço do gateway não foi encontrado: sms.example.com")},
        {Kind::CouldNotConnect, "", "https://sms.example.com:8443",
         QStringLiteral("Não foi possível conectar ao gateway em sms.example.com:8443")},
        {Kind::ConnectionLost, "Recv failure", "http://127.0.0.1:8080",
         QStringLiteral("A conexão com o gateway caiu antes da resposta")},
        {Kind::BodyTooLarge, "", "http://127.0.0.1:8080", QStringLiteral("A resposta do gateway é grande demais")},
        {Kind::ReplyTimeout, "", "http://127.0.0.1:8080", QStringLiteral("A resposta do gateway demorou demais")},
        {Kind::Stopped, "", "http://127.0.0.1:8080", QStringLiteral("O pedido foi interrompido")},
        {Kind::Transport, "SSL connect error", "https://127.0.0.1:8080",
         QStringLiteral("Falha na comunicação com o gateway (SSL connect error)")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::FailureText(c.kind, c.message, c.base), c.said) << c.message;
    }
}

}  // namespace
