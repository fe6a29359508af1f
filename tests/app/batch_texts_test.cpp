#include "app/batch_texts.hpp"

#include <gtest/gtest.h>

#include <system_error>

#include "app/batch_preview.hpp"
#include "batch/source.hpp"
#include "qt_print.hpp"

namespace {

TEST(BatchTexts, TheNewNumberProblemsInPortuguese) {
    using P = batch::NumberProblem;
    const struct {
        P problem;
        QString text;
    } cases[] = {
        {P::InvalidAreaCode, QStringLiteral("número inválido: DDD inválido")},
        {P::ScientificNotation,
         QStringLiteral("número inválido: em notação científica, com dígitos perdidos (formate a coluna como texto)")},
        {P::TooLong, QStringLiteral("número inválido: longo demais")},
        {P::MissingAreaCode, QStringLiteral("número inválido: falta o DDD")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::NumberProblemText(c.problem), c.text) << to_string(c.problem);
    }
}

TEST(BatchTexts, AMixedFileSaysWhichEncodingIsWhere) {
    EXPECT_EQ(app::CsvErrorText(batch::CsvError(batch::CsvErrorKind::MixedEncoding, 7, 2, "windows-1252")),
              QStringLiteral("Linha 7: o campo 2 está em Windows-1252, e o arquivo antes dele em UTF-8: o arquivo "
                             "mistura codificações (salve-o de novo como CSV UTF-8, ou escolha a codificação)"));
}

TEST(BatchTexts, WhatIsNoFileIsNamed) {
    const auto code = [](batch::NotAFile kind) {
        return std::error_code(static_cast<int>(kind), batch::NotAFileCategory());
    };
    EXPECT_EQ(app::OpenErrorText("/tmp/fifo.csv", code(batch::NotAFile::Fifo)),
              QStringLiteral("Não foi possível abrir “fifo.csv”: é um pipe (FIFO), não um arquivo"));
    EXPECT_EQ(app::OpenErrorText("/dev/null", code(batch::NotAFile::Device)),
              QStringLiteral("Não foi possível abrir “null”: é um dispositivo, não um arquivo"));
    EXPECT_EQ(app::OpenErrorText("/tmp/s", code(batch::NotAFile::Socket)),
              QStringLiteral("Não foi possível abrir “s”: não é um arquivo comum"));
    EXPECT_EQ(app::OpenErrorText("/tmp/nada.csv", std::make_error_code(std::errc::no_such_file_or_directory)),
              QStringLiteral("Não foi possível abrir “nada.csv”: arquivo não encontrado"));
}

}  // namespace
