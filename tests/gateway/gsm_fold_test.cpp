#include "gateway/gsm_fold.hpp"

#include <gtest/gtest.h>

#include <string>

#include "gateway/sms.hpp"
#include "gateway/windows1252.hpp"

namespace {

using gateway::GsmSeptets;
using gateway::UnicodeToUtf8;
using gateway::WithoutAccents;

std::string Show(const std::u32string& text) { return "\"" + UnicodeToUtf8(text) + "\""; }

TEST(WithoutAccents, Table) {
    struct Case {
        std::string name;
        std::u32string text;
        std::u32string expected;
    };
    const char32_t emoji = 0x1F600;
    const Case cases[] = {
        {"empty", U"", U""},
        {"portuguese lower case", U"ação não põe só três cúpulas às vezes âmbar",
         U"acao nao poe so tres cupulas às vezes ambar"},
        {"portuguese capitals", U"AÇÃO ÁGUA ÍNDIO ÓTIMO ÚNICO ÂNCORA ÊXITO ÔNIBUS CÕES À",
         U"AÇAO AGUA INDIO OTIMO UNICO ANCORA EXITO ONIBUS COES A"},
        {"gsm accents stay", U"é É à è ù ì ò ü Ü ä Ä ö Ö ñ Ñ ß Ç Ø å €", U"é É à è ù ì ò ü Ü ä Ä ö Ö ñ Ñ ß Ç Ø å €"},
        {"ordinals", U"1º lugar, 2ª via", U"1o lugar, 2a via"},
        {"curly quotes", U"‘a’ ‚b‛ “c” „d‟ «e» ‹f›", U"'a' 'b' \"c\" \"d\" \"e\" 'f'"},
        {"dashes", U"a‐b‑c‒d–e—f―g−h", U"a-b-c-d-e-f-g-h"},
        {"ellipsis and blanks", U"Até\u00A0já…\u2009ok\tfim", U"Até ja... ok fim"},
        {"bullet and marks", U"• item ™ © ®", U"- item TM (C) (R)"},
        {"ligatures and carons", U"Œuvre œil Šárka šíp Žofie žlutý Ÿ ÿ ƒ", U"OEuvre oeil Sarka sip Zofie zluty Y y f"},
        {"spacing accents", U"ˆ˜´¨¸", U"^~'\","},
        {"soft hyphen goes", U"para\u00ADbéns", U"parabéns"},
        {"fractions and signs", U"½ ¼ ¾ ± × ÷ ° ‰ ¹²³", U"1/2 1/4 3/4 +/- x / o %o 123"},
        {"emoji stays", U"Oi ã " + std::u32string(1, emoji), U"Oi a " + std::u32string(1, emoji)},
        {"no look-alike stays", U"¶ ‡ \x01", U"¶ ‡ \x01"},
        {"greek capitals kept, small letters not made capitals", U"ΔΦΓ αβ µ", U"ΔΦΓ αβ u"},
        {"decomposed gsm accent joins", U"cafe\u0301 Nin\u0303o C\u0327", U"café Niño Ç"},
        {"decomposed other accent goes", U"a\u0303o c\u0327a\u0302", U"ao ca"},
        {"accent on a non-gsm letter stays", U"α\u0301", U"α\u0301"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WithoutAccents(c.text), c.expected)
            << "case: " << c.name << " gave " << Show(WithoutAccents(c.text)) << " for " << Show(c.text);
    }
}

TEST(WithoutAccents, PortugueseConfirmationFitsOneSms) {
    const std::u32string text =
        U"Olá, Maria! Sua consulta está confirmada para amanhã, às 14h30, na Clínica São João. "
        U"Traga documento e cartão do convênio. Até mais!";
    ASSERT_EQ(text.size(), 132u);
    const gateway::SmsCount before = gateway::CountSms(text);
    EXPECT_TRUE(before.unicode);
    EXPECT_EQ(before.parts, 2u);

    const std::u32string swapped = WithoutAccents(text);
    EXPECT_EQ(swapped,
              U"Ola, Maria! Sua consulta esta confirmada para amanha, às 14h30, na Clinica Sao Joao. "
              U"Traga documento e cartao do convenio. Até mais!");
    const gateway::SmsCount after = gateway::CountSms(swapped);
    EXPECT_FALSE(after.unicode);
    EXPECT_EQ(after.parts, 1u);
    EXPECT_EQ(after.characters, 132u);
}

// The Windows-1252 characters that GSM 7-bit cannot show in any shape: the
// controls (but tab, line feed, form feed and carriage return), the five
// undefined bytes that decode to C1 controls, the pilcrow and the double dagger.
bool HasNoLookAlike(char32_t c) {
    const bool control = (c < 0x20 && c != U'\t' && c != U'\n' && c != U'\f' && c != U'\r') || c == 0x7F;
    const bool undefined = c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
    return control || undefined || c == U'¶' || c == U'‡';
}

TEST(WithoutAccents, EveryWindows1252CharacterEndsInGsmOrHasNoLookAlike) {
    std::u32string all;
    std::u32string oneByOne;
    for (int byte = 0; byte < 256; ++byte) {
        const char32_t c = gateway::Windows1252ToCodePoint(static_cast<unsigned char>(byte));
        const std::u32string swapped = WithoutAccents(std::u32string(1, c));
        all.push_back(c);
        oneByOne += swapped;
        if (HasNoLookAlike(c)) {
            EXPECT_EQ(GsmSeptets(c), 0) << "byte " << byte << " is GSM, drop it from the no-look-alike list";
            EXPECT_EQ(swapped, std::u32string(1, c)) << "byte " << byte << " has no look-alike, yet was changed";
            continue;
        }
        for (const char32_t s : swapped) {
            EXPECT_GT(GsmSeptets(s), 0) << "byte " << byte << " " << gateway::DescribeCodePoint(c) << " gave "
                                        << Show(swapped);
        }
        // The soft hyphen alone may vanish; everything else leaves something.
        EXPECT_TRUE(!swapped.empty() || c == 0xAD) << "byte " << byte << " vanished";
        EXPECT_NO_THROW(gateway::UnicodeToWindows1252(swapped)) << "byte " << byte << " gave " << Show(swapped);
    }
    // Within a text, each character is swapped as it would be alone.
    EXPECT_EQ(WithoutAccents(all), oneByOne);
}

TEST(WithoutAccents, LeavesGsmTextAlone) {
    std::u32string gsm;
    for (char32_t c = 0; c < 0x10000; ++c) {
        if (GsmSeptets(c) > 0) {
            gsm.push_back(c);
        }
    }
    ASSERT_GT(gsm.size(), 120u);
    EXPECT_EQ(WithoutAccents(gsm), gsm);
}

}  // namespace
