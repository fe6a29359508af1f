#include "store/message_key.hpp"

#include <gtest/gtest.h>

namespace {

std::string KeyOfUtf8(std::string_view utf8) { return store::MessageKey(utf8); }

// Each pair is one message as two runs of a batch may have produced it: the
// file saved again, an option toggled, the template retyped.
TEST(MessageKey, TheSameMessageWrittenAnotherWayHasTheSameKey) {
    struct Case {
        const char* name;
        const char* a;
        const char* b;
    } cases[] = {
        {"without accents toggled", "Olá João, sua consulta é amanhã às 9h", "Ola Joao, sua consulta é amanha às 9h"},
        {"every accent folded", "Olá João, é à ü Ç ñ", "ola joao, e a u c n"},
        {"letter case", "OLÁ MARIA", "olá maria"},
        {"line breaks CR LF against LF", "linha 1\r\nlinha 2", "linha 1\nlinha 2"},
        {"a trailing blank", "Oi {nome} ", "Oi {nome}"},
        {"runs of blanks and tabs", "Oi   Ana,\tbom dia", "Oi Ana, bom dia"},
        {"leading blanks and breaks", "\r\n  Oi", "Oi"},
        {"typographic quotes and dashes", "“Olá” – até…", "\"Ola\" - ate..."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeyOfUtf8(c.a), KeyOfUtf8(c.b)) << c.name;
    }
}

TEST(MessageKey, DifferentWordsStayDifferent) {
    struct Case {
        const char* name;
        const char* a;
        const char* b;
    } cases[] = {
        {"another day", "Sua consulta é amanhã", "Sua consulta é hoje"},
        {"another digit", "Boleto de R$ 10,00", "Boleto de R$ 100,00"},
        {"a blank inside a word", "bomdia", "bom dia"},
        {"punctuation", "Oi, Ana", "Oi Ana"},
    };
    for (const Case& c : cases) {
        EXPECT_NE(KeyOfUtf8(c.a), KeyOfUtf8(c.b)) << c.name;
    }
}

TEST(MessageKey, IsReadableFoldedText) {
    EXPECT_EQ(KeyOfUtf8("  Olá\r\nJOÃO  "), "ola joao");
    EXPECT_EQ(KeyOfUtf8(""), "");
    EXPECT_EQ(KeyOfUtf8(" \r\n\t "), "");
}

}  // namespace
