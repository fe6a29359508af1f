// The shared database's address rules and texts (app/shared_store.hpp, app/texts.hpp).
#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "app/shared_store.hpp"
#include "app/texts.hpp"
#include "qt_print.hpp"

namespace {

using app::SharedAddressProblem;

TEST(SharedStoreAddress, WhatTheAddressFieldTakes) {
    const struct {
        const char* url;
        SharedAddressProblem problem;
    } cases[] = {
        {"", SharedAddressProblem::Empty},
        {"   ", SharedAddressProblem::Empty},
        {"postgresql://recepcao@servidor/torpedo", SharedAddressProblem::None},
        {"  postgres://servidor:5433/torpedo?sslmode=require  ", SharedAddressProblem::None},
        {"POSTGRESQL://servidor/torpedo", SharedAddressProblem::None},
        {"postgresql:///torpedo?host=/var/run/postgresql", SharedAddressProblem::None},
        {"/home/ana/torpedo.sqlite", SharedAddressProblem::NotPostgres},
        {"mysql://servidor/torpedo", SharedAddressProblem::NotPostgres},
        {"servidor/torpedo", SharedAddressProblem::NotPostgres},
        {"postgresql://recepcao:segredo@servidor/torpedo", SharedAddressProblem::HasPassword},
        {"postgresql://recepcao:@servidor/torpedo", SharedAddressProblem::HasPassword},
        {"postgresql://servidor/torpedo?sslmode=require&password=segredo", SharedAddressProblem::HasPassword},
        {"postgresql://servidor/torpedo?%70assword=segredo", SharedAddressProblem::HasPassword},
        {"postgresql://servidor:5432/torpedo?application_name=a:b@c", SharedAddressProblem::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::CheckSharedAddress(QString::fromUtf8(c.url)), c.problem) << c.url;
    }
}

TEST(SharedStoreAddress, ThePasswordGoesAsAParameterOfTheConnectionOnly) {
    const struct {
        const char* url;
        const char* password;
        const char* opened;
    } cases[] = {
        {"postgresql://ana@servidor/torpedo", "", "postgresql://ana@servidor/torpedo"},
        {"postgresql://ana@servidor/torpedo", "s3nha", "postgresql://ana@servidor/torpedo?password=s3nha"},
        {"postgresql://ana@servidor/torpedo?sslmode=require", "a b&c=d",
         "postgresql://ana@servidor/torpedo?sslmode=require&password=a%20b%26c%3Dd"},
        {"postgresql://ana@servidor/torpedo", "ç@/?", "postgresql://ana@servidor/torpedo?password=%C3%A7%40%2F%3F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::WithPassword(QString::fromUtf8(c.url), QString::fromUtf8(c.password)), c.opened) << c.url;
    }
    EXPECT_EQ(app::SharedStoreKeyringKey(QStringLiteral(" postgresql://ana@servidor/torpedo ")),
              QStringLiteral("store postgresql://ana@servidor/torpedo"));
}

TEST(SharedStoreTexts, AsTheDialogSaysThem) {
    using Kind = store::Error::Kind;
    const struct {
        QString text;
        const char* expected;
    } cases[] = {
        {app::SharedAddressProblemText(SharedAddressProblem::None), ""},
        {app::SharedAddressProblemText(SharedAddressProblem::Empty),
         "Escreva o endereço do banco, como postgresql://usuario@servidor/torpedo."},
        {app::SharedAddressProblemText(SharedAddressProblem::NotPostgres),
         "O endereço deve começar com postgresql:// (por exemplo postgresql://usuario@servidor/torpedo)."},
        {app::SharedAddressProblemText(SharedAddressProblem::HasPassword),
         "Tire a senha do endereço e escreva-a no campo Senha: ela fica no cofre de senhas, não no endereço."},
        {app::SharedStoreFoundText(QStringLiteral("postgresql://ana@servidor/torpedo"), 5, 0),
         "Conectado a postgresql://ana@servidor/torpedo (esquema versão 5, 0 lotes no diário de lotes)."},
        {app::SharedStoreFoundText(QStringLiteral("postgresql://ana@servidor/torpedo"), 5, 1),
         "Conectado a postgresql://ana@servidor/torpedo (esquema versão 5, 1 lote no diário de lotes)."},
        {app::SharedStoreFailedText(Kind::CannotOpen, QStringLiteral("connection refused")),
         "Não foi possível usar o banco compartilhado: não foi possível conectar (servidor fora do ar ou "
         "inalcançável, banco inexistente, usuário ou senha recusados).\nconnection refused"},
        {app::SharedStoreFailedText(Kind::Corrupt, QStringLiteral("x")),
         "Não foi possível usar o banco compartilhado: o banco guarda tabelas de outro programa ou não está em "
         "UTF-8.\nx"},
        {app::SharedStoreFailedText(Kind::NewerVersion, QStringLiteral("x")),
         "Não foi possível usar o banco compartilhado: o banco foi preparado por um torpedo mais novo: atualize "
         "este.\nx"},
        {app::SharedStoreFailedText(Kind::Io, QStringLiteral("x")),
         "Não foi possível usar o banco compartilhado: a conexão caiu.\nx"},
        {app::SharedStoreInUseText(QString(), false), "Em uso: o arquivo local deste computador."},
        {app::SharedStoreInUseText(QStringLiteral("postgresql://ana@servidor/torpedo"), false),
         "Em uso: o banco compartilhado postgresql://ana@servidor/torpedo."},
        {app::SharedStoreInUseText(QStringLiteral("postgresql://ana@servidor/torpedo"), true),
         "Em uso: postgresql://ana@servidor/torpedo, dado por TORPEDO_STORE, que vale sobre a escolha feita aqui."},
        {app::SharedStoreChosenText(QStringLiteral("postgresql://ana@servidor/torpedo")),
         "Escolhido postgresql://ana@servidor/torpedo: as janelas o usam ao abrir o torpedo de novo."},
        {app::SharedStoreChosenText(QString()),
         "Escolhido o arquivo local: as janelas o usam ao abrir o torpedo de novo."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, QString::fromUtf8(c.expected));
    }
    app::KeyringResult locked;
    locked.error = app::KeyringError::Locked;
    EXPECT_EQ(app::SharedStorePasswordNotKeptText(locked),
              QStringLiteral("A senha não foi guardada (o cofre de senhas está trancado): ponha-a no ~/.pgpass "
                             "deste computador."));
}

}  // namespace
