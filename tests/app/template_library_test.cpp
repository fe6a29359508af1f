// The batch window's "Modelos": app::TemplateLibrary over the store's
// templates, the same ones torpedo-cli template keeps.
#include "app/template_library.hpp"

#include <gtest/gtest.h>

#include <QString>
#include <fstream>

#include "qt_print.hpp"
#include "store/database.hpp"
#include "store/templates.hpp"
#include "support/temporary_dir.hpp"

namespace {

using app::TemplateStatus;

class TemplateLibraryTest : public testing::Test {
protected:
    std::filesystem::path File() const { return dir_.path() / "torpedo.sqlite"; }

    QStringList Names(const app::TemplateLibrary& library) const {
        QStringList names;
        for (int i = 0; i < library.rowCount(); ++i) {
            names << library.data(library.index(i)).toString();
        }
        return names;
    }

    testsupport::TemporaryDir dir_;
};

TEST_F(TemplateLibraryTest, WhatTheWindowSavesTheCliReadsAndTheOtherWayRound) {
    app::TemplateLibrary library(File());
    ASSERT_TRUE(library.Reload());
    EXPECT_EQ(library.rowCount(), 0);
    const app::TemplateResult saved =
        library.Save(QStringLiteral("  Lembrete de consulta "), QStringLiteral("Olá {nome}, sua consulta é {quando}."),
                     QStringLiteral("{data} {hora}"), false);
    EXPECT_EQ(saved.status, TemplateStatus::Done);
    EXPECT_EQ(saved.text, QStringLiteral("Modelo “Lembrete de consulta” salvo."));
    // A blank rule is none.
    EXPECT_EQ(library
                  .Save(QStringLiteral("boleto"), QStringLiteral("Seu boleto vence {vencimento}."),
                        QStringLiteral("  "), false)
                  .status,
              TemplateStatus::Done);
    EXPECT_EQ(Names(library), (QStringList{QStringLiteral("boleto"), QStringLiteral("Lembrete de consulta")}));
    EXPECT_EQ(library.data(library.index(1), Qt::ToolTipRole).toString(),
              QStringLiteral("Olá {nome}, sua consulta é {quando}.\nEnviar em: {data} {hora}"));
    EXPECT_EQ(library.data(library.index(0), Qt::ToolTipRole).toString(),
              QStringLiteral("Seu boleto vence {vencimento}."));

    store::Database db(File());
    store::Templates cli(db);
    const std::optional<store::SavedTemplate> kept = cli.Get("Lembrete de consulta");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->text, "Olá {nome}, sua consulta é {quando}.");
    EXPECT_EQ(kept->at, std::optional<std::string>("{data} {hora}"));
    EXPECT_EQ(cli.Get("boleto")->at, std::nullopt);

    // One the CLI adds shows at the next read, and is chosen with its rule.
    cli.Add("Aula", "Amanhã tem aula, {nome}.", "{dia} 19:00");
    ASSERT_TRUE(library.Reload());
    EXPECT_EQ(library.RowOf(QStringLiteral("Aula")), 0);
    app::TemplateResult got;
    const std::optional<store::SavedTemplate> chosen = library.Get(QStringLiteral("Aula"), got);
    ASSERT_TRUE(chosen) << got.text.toStdString();
    EXPECT_EQ(chosen->text, "Amanhã tem aula, {nome}.");
    EXPECT_EQ(chosen->at, std::optional<std::string>("{dia} 19:00"));
}

TEST_F(TemplateLibraryTest, ANameTakenIsReplacedOnlyWhenAskedAndRenamesAvoidIt) {
    app::TemplateLibrary library(File());
    ASSERT_EQ(library.Save(QStringLiteral("Boleto"), QStringLiteral("um"), std::nullopt, false).status,
              TemplateStatus::Done);
    ASSERT_EQ(library.Save(QStringLiteral("Aviso"), QStringLiteral("dois"), std::nullopt, false).status,
              TemplateStatus::Done);

    const app::TemplateResult taken = library.Save(QStringLiteral("Boleto"), QStringLiteral("três"), {}, false);
    EXPECT_EQ(taken.status, TemplateStatus::NameTaken);
    EXPECT_EQ(taken.text, QStringLiteral("Já existe um modelo “Boleto”. Substituir o texto dele pelo da mensagem?"));
    app::TemplateResult got;
    EXPECT_EQ(library.Get(QStringLiteral("Boleto"), got)->text, "um");
    const app::TemplateResult replaced =
        library.Save(QStringLiteral("Boleto"), QStringLiteral("três"), QStringLiteral("{vence} 09:00"), true);
    EXPECT_EQ(replaced.text, QStringLiteral("Modelo “Boleto” substituído."));
    EXPECT_EQ(library.Get(QStringLiteral("Boleto"), got)->text, "três");
    EXPECT_EQ(library.Get(QStringLiteral("Boleto"), got)->at, std::optional<std::string>("{vence} 09:00"));
    // Replaced with no rule at all (a window without the field), the rule stays; with a blank one, it goes.
    ASSERT_EQ(library.Save(QStringLiteral("Boleto"), QStringLiteral("quatro"), std::nullopt, true).status,
              TemplateStatus::Done);
    EXPECT_EQ(library.Get(QStringLiteral("Boleto"), got)->text, "quatro");
    EXPECT_EQ(library.Get(QStringLiteral("Boleto"), got)->at, std::optional<std::string>("{vence} 09:00"));
    ASSERT_EQ(library.Save(QStringLiteral("Boleto"), QStringLiteral("três"), QString(), true).status,
              TemplateStatus::Done);
    EXPECT_EQ(library.Get(QStringLiteral("Boleto"), got)->at, std::nullopt);

    const struct {
        QString from;
        QString to;
        TemplateStatus status;
        QString text;
    } renames[] = {
        {QStringLiteral("Boleto"), QStringLiteral("Aviso"), TemplateStatus::NameTaken,
         QStringLiteral("Já existe um modelo “Aviso”: escolha outro nome.")},
        {QStringLiteral("Boleto"), QStringLiteral("   "), TemplateStatus::Refused,
         QStringLiteral("Não foi possível renomear o modelo: o nome está vazio")},
        {QStringLiteral("Boleto"), QStringLiteral("Boleto\nnovo"), TemplateStatus::Refused,
         QStringLiteral("Não foi possível renomear o modelo: o nome tem uma quebra de linha, uma tabulação ou outro "
                        "caractere de controle")},
        {QStringLiteral("Boleto"), QStringLiteral("Cobrança"), TemplateStatus::Done,
         QStringLiteral("Modelo “Boleto” renomeado para “Cobrança”.")},
        {QStringLiteral("Boleto"), QStringLiteral("Outro"), TemplateStatus::Unknown,
         QStringLiteral("O modelo “Boleto” não existe mais: foi excluído em outro lugar.")},
    };
    for (const auto& r : renames) {
        const app::TemplateResult result = library.Rename(r.from, r.to);
        EXPECT_EQ(result.status, r.status) << r.to.toStdString();
        EXPECT_EQ(result.text, r.text);
    }
    EXPECT_EQ(Names(library), (QStringList{QStringLiteral("Aviso"), QStringLiteral("Cobrança")}));
}

TEST_F(TemplateLibraryTest, WhatCannotBeKeptIsSaidAndChangesNothing) {
    app::TemplateLibrary library(File());
    const struct {
        QString name;
        QString text;
        std::optional<QString> at;
        QString said;
    } cases[] = {
        {QString(), QStringLiteral("a"), {}, QStringLiteral("Não foi possível salvar o modelo: o nome está vazio")},
        {QString(81, u'x'),
         QStringLiteral("a"),
         {},
         QStringLiteral("Não foi possível salvar o modelo: o nome passa de 80 caracteres")},
        {QStringLiteral("Vazio"),
         QString(),
         {},
         QStringLiteral("Não foi possível salvar o modelo: a mensagem está vazia")},
        {QStringLiteral("Longo"),
         QString(64 * 1024 + 1, u'a'),
         {},
         QStringLiteral("Não foi possível salvar o modelo: a mensagem passa de 64 KiB")},
        {QStringLiteral("Regra"), QStringLiteral("a"), QString(1025, u'1'),
         QStringLiteral("Não foi possível salvar o modelo: a regra de “Enviar em” passa de 1 KiB")},
    };
    for (const auto& c : cases) {
        const app::TemplateResult result = library.Save(c.name, c.text, c.at, false);
        EXPECT_EQ(result.status, TemplateStatus::Refused);
        EXPECT_EQ(result.text, c.said);
    }
    ASSERT_TRUE(library.Reload());
    EXPECT_EQ(library.rowCount(), 0);
}

TEST_F(TemplateLibraryTest, OneRemovedElsewhereIsSaidAndLeavesTheList) {
    app::TemplateLibrary library(File());
    ASSERT_EQ(library.Save(QStringLiteral("Boleto"), QStringLiteral("um"), {}, false).status, TemplateStatus::Done);
    ASSERT_EQ(library.Save(QStringLiteral("Aviso"), QStringLiteral("dois"), {}, false).status, TemplateStatus::Done);
    {
        store::Database db(File());
        ASSERT_TRUE(store::Templates(db).Remove("Boleto"));
    }
    app::TemplateResult got;
    EXPECT_FALSE(library.Get(QStringLiteral("Boleto"), got));
    EXPECT_EQ(got.status, TemplateStatus::Unknown);
    EXPECT_EQ(got.text, QStringLiteral("O modelo “Boleto” não existe mais: foi excluído em outro lugar."));
    EXPECT_EQ(Names(library), QStringList{QStringLiteral("Aviso")});

    const app::TemplateResult removed = library.Remove(QStringLiteral("Aviso"));
    EXPECT_EQ(removed.status, TemplateStatus::Done);
    EXPECT_EQ(removed.text, QStringLiteral("Modelo “Aviso” excluído."));
    EXPECT_EQ(library.Remove(QStringLiteral("Aviso")).status, TemplateStatus::Unknown);
    EXPECT_EQ(library.rowCount(), 0);
}

TEST_F(TemplateLibraryTest, ADatabaseThatCannotBeOpenedIsSaid) {
    // A file where the database's folder would be.
    const std::filesystem::path blocker = dir_.path() / "not-a-folder";
    std::ofstream(blocker) << "x";
    app::TemplateLibrary library(blocker / "torpedo.sqlite");
    EXPECT_FALSE(library.Reload());
    EXPECT_TRUE(library.Problem().startsWith(QStringLiteral("Não foi possível abrir o banco de dados")))
        << library.Problem().toStdString();
    const app::TemplateResult result = library.Save(QStringLiteral("Boleto"), QStringLiteral("um"), {}, false);
    EXPECT_EQ(result.status, TemplateStatus::Failed);
    EXPECT_EQ(result.text, library.Problem());
    EXPECT_EQ(library.rowCount(), 0);
}

}  // namespace
