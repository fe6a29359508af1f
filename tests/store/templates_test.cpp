#include "store/templates.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/database.hpp"
#include "store_support.hpp"

namespace {

using store::Database;
using store::TemplateProblem;
using store::Templates;
using storetest::TempData;

std::string Repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

std::vector<std::string> Names(const std::vector<store::SavedTemplate>& all) {
    std::vector<std::string> names;
    for (const store::SavedTemplate& t : all) {
        names.push_back(t.name);
    }
    return names;
}

TEST(TemplateName, TrimmedAndChecked) {
    struct Case {
        std::string typed;
        std::string name;
        std::optional<TemplateProblem> problem;
    };
    const Case cases[] = {
        {"Lembrete", "Lembrete", std::nullopt},
        {"  Lembrete de consulta \t", "Lembrete de consulta", std::nullopt},
        {"\nBoleto\r\n", "Boleto", std::nullopt},  // as $(...) or a pasted line leaves it
        {"\u00A0Promoção\u00A0", "Promoção", std::nullopt},
        {"Aviso 🎉", "Aviso 🎉", std::nullopt},
        {"", "", TemplateProblem::EmptyName},
        {" \t\u00A0 ", "", TemplateProblem::EmptyName},
        {"duas\nlinhas", "duas\nlinhas", TemplateProblem::ControlInName},
        {"com\ttab", "com\ttab", TemplateProblem::ControlInName},
        {"sino\x07", "sino\x07", TemplateProblem::ControlInName},
        {"c1 \u0085", "c1 \u0085", TemplateProblem::ControlInName},
        {"sep\u2028x", "sep\u2028x", TemplateProblem::ControlInName},
        // Counted in characters, not bytes.
        {Repeated("á", 80), Repeated("á", 80), std::nullopt},
        {Repeated("a", 81), Repeated("a", 81), TemplateProblem::LongName},
        {" " + Repeated("a", 80) + " ", Repeated("a", 80), std::nullopt},
        {"Promo\xE7\xE3o", "Promo\xE7\xE3o", TemplateProblem::NameNotUtf8},  // Windows-1252 bytes
    };
    for (const Case& c : cases) {
        const store::CheckedTemplateName checked = store::CheckTemplateName(c.typed);
        EXPECT_EQ(checked.problem, c.problem) << "[" << c.typed << "]";
        if (!c.problem || *c.problem != TemplateProblem::NameNotUtf8) {
            EXPECT_EQ(checked.name, c.name) << "[" << c.typed << "]";
        }
    }
}

TEST(TemplateText, AndRuleChecked) {
    struct Case {
        std::string what;
        std::optional<TemplateProblem> text;
        std::optional<TemplateProblem> rule;
    };
    const Case cases[] = {
        {"Olá {nome},\nsua consulta é {quando}.", std::nullopt, std::nullopt},
        {"", TemplateProblem::EmptyText, std::nullopt},  // an empty rule is no rule
        {"\xE9", TemplateProblem::TextNotUtf8, TemplateProblem::RuleNotUtf8},
        {"\xC3", TemplateProblem::TextNotUtf8, TemplateProblem::RuleNotUtf8},  // cut in the middle of "é"
        {Repeated("x", 1024), std::nullopt, std::nullopt},
        {Repeated("x", 1025), std::nullopt, TemplateProblem::LongRule},
        {Repeated("x", 64 * 1024), std::nullopt, TemplateProblem::LongRule},
        {Repeated("x", 64 * 1024 + 1), TemplateProblem::LongText, TemplateProblem::LongRule},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(store::CheckTemplateText(c.what), c.text) << c.what.substr(0, 20) << " (" << c.what.size() << ")";
        EXPECT_EQ(store::CheckTemplateRule(c.what), c.rule) << c.what.substr(0, 20) << " (" << c.what.size() << ")";
    }
}

TEST(Templates, RoundTripThroughTheFile) {
    TempData t;
    const std::string text = "Olá {nome}, lembrete: sua consulta é {quando}.\nResponda SIM 👍 {{ok}}";
    {
        Database db;
        Templates templates(db);
        EXPECT_EQ(templates.Add(" Lembrete de consulta ", text, "{data} {hora}"), Templates::Saved::Added);
        EXPECT_EQ(templates.Add("Boleto", "Seu boleto vence em {vencimento}", std::nullopt), Templates::Saved::Added);
        EXPECT_EQ(templates.Add("Aviso", "Aviso", ""), Templates::Saved::Added);  // an empty rule: none
    }
    Database db;  // another connection: what was committed
    Templates templates(db);
    const std::optional<store::SavedTemplate> got = templates.Get("Lembrete de consulta");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->name, "Lembrete de consulta");
    EXPECT_EQ(got->text, text);
    EXPECT_EQ(got->at, "{data} {hora}");
    EXPECT_EQ(got->created, got->updated);
    EXPECT_LE(std::chrono::system_clock::now() - got->created, std::chrono::minutes(5));
    EXPECT_EQ(templates.Get("\tLembrete de consulta\n"), got) << "looked up by the trimmed name";
    EXPECT_EQ(templates.Get("Boleto")->at, std::nullopt);
    EXPECT_EQ(templates.Get("Aviso")->at, std::nullopt);
    EXPECT_EQ(templates.Get("lembrete de consulta"), std::nullopt) << "names keep their case";
    EXPECT_EQ(templates.Get(""), std::nullopt);
    EXPECT_EQ(templates.Get("\xE9"), std::nullopt);
}

TEST(Templates, ADuplicateNameIsRefusedUnlessReplacing) {
    TempData t;
    Database db;
    Templates templates(db);
    ASSERT_EQ(templates.Add("Lembrete", "primeiro", "{data} 09:00"), Templates::Saved::Added);
    const store::SavedTemplate first = *templates.Get("Lembrete");

    EXPECT_EQ(templates.Add("Lembrete ", "segundo", std::nullopt), Templates::Saved::NameTaken);
    EXPECT_EQ(templates.Get("Lembrete"), first) << "left as it was";

    EXPECT_EQ(templates.Add("Lembrete", "segundo", std::nullopt, true), Templates::Saved::Replaced);
    const store::SavedTemplate second = *templates.Get("Lembrete");
    EXPECT_EQ(second.text, "segundo");
    EXPECT_EQ(second.at, std::nullopt) << "the rule goes with the text it came with";
    EXPECT_EQ(second.created, first.created);
    EXPECT_GE(second.updated, first.updated);
    EXPECT_EQ(templates.List().size(), 1u);

    EXPECT_EQ(templates.Add("Novo", "texto", std::nullopt, true), Templates::Saved::Added) << "replace adds too";
}

TEST(Templates, ListedByNameWithoutRegardToCase) {
    TempData t;
    Database db;
    Templates templates(db);
    EXPECT_TRUE(templates.List().empty());
    for (const char* name : {"boleto", "Consulta", "aviso", "Boleto", "Aula"}) {
        templates.Add(name, std::string("texto de ") + name, std::nullopt);
    }
    EXPECT_EQ(Names(templates.List()), (std::vector<std::string>{"Aula", "aviso", "Boleto", "boleto", "Consulta"}));
    EXPECT_EQ(templates.List().front().text, "texto de Aula");
}

TEST(Templates, RenameAndRemove) {
    TempData t;
    Database db;
    Templates templates(db);
    templates.Add("Lembrete", "texto", "{data}");
    templates.Add("Boleto", "boleto", std::nullopt);
    const store::SavedTemplate before = *templates.Get("Lembrete");

    EXPECT_EQ(templates.Rename("Lembrete", "Boleto"), Templates::Renamed::NameTaken);
    EXPECT_EQ(templates.Rename("Nenhum", "Outro"), Templates::Renamed::Unknown);
    EXPECT_EQ(templates.Rename("", "Outro"), Templates::Renamed::Unknown);
    EXPECT_EQ(templates.Rename("Lembrete", " Lembrete "), Templates::Renamed::Done);
    EXPECT_EQ(templates.Rename("Lembrete", "  Lembrete de consulta "), Templates::Renamed::Done);
    EXPECT_EQ(templates.Get("Lembrete"), std::nullopt);
    store::SavedTemplate renamed = *templates.Get("Lembrete de consulta");
    EXPECT_EQ(renamed.text, "texto");
    EXPECT_EQ(renamed.at, "{data}");
    EXPECT_EQ(renamed.created, before.created);
    EXPECT_EQ(Names(templates.List()), (std::vector<std::string>{"Boleto", "Lembrete de consulta"}));

    EXPECT_TRUE(templates.Remove(" Boleto"));
    EXPECT_FALSE(templates.Remove("Boleto"));
    EXPECT_FALSE(templates.Remove(""));
    EXPECT_EQ(Names(templates.List()), std::vector<std::string>{"Lembrete de consulta"});
}

TEST(Templates, WhatCannotBeKeptIsRefusedAndNothingIsWritten) {
    TempData t;
    Database db;
    Templates templates(db);
    templates.Add("Lembrete", "texto", std::nullopt);
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::string> at;
        TemplateProblem problem;
    };
    const Case cases[] = {
        {"  ", "texto", std::nullopt, TemplateProblem::EmptyName},
        {"a\nb", "texto", std::nullopt, TemplateProblem::ControlInName},
        {"Novo", "", std::nullopt, TemplateProblem::EmptyText},
        {"Novo", "\xE9", std::nullopt, TemplateProblem::TextNotUtf8},
        {"Novo", "texto", "\xE9", TemplateProblem::RuleNotUtf8},
        {"Lembrete", "", std::nullopt, TemplateProblem::EmptyText},  // before the name is looked at
    };
    for (const Case& c : cases) {
        try {
            templates.Add(c.name, c.text, c.at, true);
            ADD_FAILURE() << "[" << c.name << "] [" << c.text << "]: kept";
        } catch (const store::TemplateError& e) {
            EXPECT_EQ(e.problem(), c.problem) << "[" << c.name << "] [" << c.text << "]: " << e.what();
        }
    }
    EXPECT_THROW(templates.Rename("Lembrete", "\t"), store::TemplateError);
    EXPECT_EQ(Names(templates.List()), std::vector<std::string>{"Lembrete"});
    EXPECT_EQ(templates.Get("Lembrete")->text, "texto");
}

TEST(Templates, JoinAnOpenTransaction) {
    TempData t;
    Database db;
    Templates templates(db);
    {
        store::Transaction transaction(db);
        templates.Add("Lembrete", "texto", std::nullopt);
        templates.Add("Boleto", "boleto", std::nullopt);
        // Rolled back: no Commit.
    }
    EXPECT_TRUE(templates.List().empty());
    {
        store::Transaction transaction(db);
        templates.Add("Lembrete", "texto", std::nullopt);
        EXPECT_EQ(templates.Rename("Lembrete", "Aviso"), Templates::Renamed::Done);
        transaction.Commit();
    }
    Database other;
    EXPECT_EQ(Names(Templates(other).List()), std::vector<std::string>{"Aviso"});
}

}  // namespace
