#include "batch/template.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using batch::Columns;
using batch::Template;
using batch::TemplateError;
using batch::TemplateErrorKind;

namespace {

TEST(Template, FillsEachRow) {
    struct Case {
        std::string text;
        std::vector<std::string> placeholders;
        std::string filled;  // from the row below
    };
    const Columns columns({"Nome", "Data da consulta", "Endereço"});
    const std::vector<std::string> row = {"Ana", "12/03", "Rua {1}"};
    const Case cases[] = {
        {"Olá {nome}, sua consulta é dia {Data da consulta}.",
         {"nome", "Data da consulta"},
         "Olá Ana, sua consulta é dia 12/03."},
        {"{ NOME }{nome}!", {"NOME"}, "AnaAna!"},
        {"{ENDEREÇO}", {"ENDEREÇO"}, "Rua {1}"},  // a value's braces are not read again
        {"{{nome}} custa {{R$ 5}}", {}, "{nome} custa {R$ 5}"},
        {"{{{nome}}}", {"nome"}, "{Ana}"},
        {"sem campos", {}, "sem campos"},
        {"", {}, ""},
        {"linha 1\r\n{nome}", {"nome"}, "linha 1\r\nAna"},
    };
    for (const Case& c : cases) {
        const Template parsed(c.text);
        EXPECT_EQ(parsed.Placeholders(), c.placeholders) << c.text;
        std::string out = "stale";
        parsed.Bind(columns).Fill(row, out);
        EXPECT_EQ(out, c.filled) << c.text;
    }
}

// A template naming each of 100,000 columns, some twice in other cases,
// fills every one from its own column.
TEST(Template, BindsManyPlaceholdersToManyColumns) {
    constexpr std::size_t kColumns = 100000;
    std::vector<std::string> names;
    std::vector<std::string> row;
    std::string text;
    std::string expected;
    for (std::size_t i = 0; i < kColumns; ++i) {
        names.push_back("c" + std::to_string(kColumns - 1 - i));  // placeholders in the other order
        row.push_back(std::to_string(kColumns - 1 - i) + ",");
        text += "{C" + std::to_string(i) + "}";
        expected += std::to_string(i) + ",";
    }
    text += "{c0}{ C1 }";
    expected += "0,1,";
    const Template parsed(text);
    EXPECT_EQ(parsed.Placeholders().size(), kColumns);
    std::string out;
    parsed.Bind(Columns(names)).Fill(row, out);
    EXPECT_EQ(out, expected);
    names.back() = "outra";
    try {
        parsed.Bind(Columns(names));
        ADD_FAILURE() << "bound without c0";
    } catch (const TemplateError& e) {
        EXPECT_EQ(e.kind(), TemplateErrorKind::UnknownColumn);
        EXPECT_EQ(e.name(), "C0");
        EXPECT_EQ(e.position(), 0u);
    }
}

TEST(Template, RefusesBracesOutOfPlaceAndUnknownColumns) {
    struct Case {
        std::string text;
        TemplateErrorKind kind;
        std::size_t position;
        std::string name;
    };
    using K = TemplateErrorKind;
    const Case cases[] = {
        {"Olá {nome", K::UnclosedPlaceholder, 4, ""},
        {"Olá {nome {data}", K::UnclosedPlaceholder, 4, ""},
        {"ação {nome\n}", K::UnclosedPlaceholder, 5, ""},
        {"Olá {}", K::EmptyPlaceholder, 4, ""},
        {"Olá { \t}", K::EmptyPlaceholder, 4, ""},
        {"ção }", K::UnmatchedClosingBrace, 4, ""},
        {"{nome}}", K::UnmatchedClosingBrace, 6, ""},
        {"Olá {nome}, {Telefone}", K::UnknownColumn, 12, "Telefone"},
        {"{{x}} {ç} { sobrenome }", K::UnknownColumn, 10, "sobrenome"},
    };
    const Columns columns({"nome", "ç"});
    for (const Case& c : cases) {
        try {
            Template(c.text).Bind(columns);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const TemplateError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.text << ": " << e.what();
            EXPECT_EQ(e.position(), c.position) << c.text << ": " << e.what();
            EXPECT_EQ(e.name(), c.name) << c.text << ": " << e.what();
        }
    }
}

}  // namespace
