/*
 * Pins the exact Portuguese wording that the app's text functions build from values of the batch
 * and store code. The usual shape is a local table of inputs and expected strings, walked by a
 * loop that compares whole strings, so a changed separator, plural or accent fails. Small builders
 * such as Row, Refused, PreviewOf, Progress and Counts fill a few fields and leave the rest at
 * their defaults. The tests share no objects and can run in any order; the one that changes the
 * process's TZ variable puts it back through a scoped object. Times and clocks are passed in as
 * fixed values, so no test waits.
 */
#include "app/batch_texts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/batch_fields.hpp"
#include "app/batch_preview.hpp"
#include "batch/gateway_moment.hpp"
#include "batch/source.hpp"
#include "qt_print.hpp"

namespace {

using namespace std::chrono_literals;
using K = batch::CsvErrorKind;

TEST(CsvErrorText, EveryKindWithItsLine) {
    const struct {
        batch::CsvError error;
        QString said;
    } cases[] = {
        {{K::EmptyFile, 1, 0, ""},
         QStringLiteral("O arquivo está vazio: falta a linha de cabeçalho com os nomes das colunas")},
        {{K::UnsupportedEncoding, 1, 0, ""},
         QStringLiteral("O arquivo está em UTF-16; salve-o como CSV em UTF-8 ou Windows-1252")},
        {{K::ReadFailed, 4, 0, ""}, QStringLiteral("Não foi possível ler o arquivo")},
        {{K::EmptyColumnName, 1, 3, ""}, QStringLiteral("Linha 1: a coluna 3 do cabeçalho não tem nome")},
        {{K::DuplicateColumnName, 1, 4, "Nome"},
         QStringLiteral("Linha 1: a coluna “Nome” aparece duas vezes no cabeçalho")},
        // The README's example.
        {{K::UnterminatedQuote, 7, 2, ""},
         QStringLiteral("Linha 7: aspas abertas e não fechadas até o fim do arquivo")},
        {{K::TextAfterQuote, 3, 1, ""},
         QStringLiteral("Linha 3: texto depois das aspas que fecham o campo 1 (aspas dentro de um campo vão "
                        "dobradas: \"\")")},
        {{K::TooFewFields, 5, 2, ""}, QStringLiteral("Linha 5: só 2 campos, menos que as colunas do cabeçalho")},
        {{K::TooManyFields, 5, 4, ""}, QStringLiteral("Linha 5: o campo 4 passa da última coluna do cabeçalho")},
        {{K::InvalidText, 2, 4, "0xE1"}, QStringLiteral("Linha 2: o campo 4 tem um byte que não é texto (0xE1)")},
        {{K::RowTooLong, 9, 0, ""}, QStringLiteral("Linha 9: a linha é longa demais")},
        {{K::MixedEncoding, 4, 3, "utf-8"},
         QStringLiteral("Linha 4: o campo 3 está em UTF-8, e o arquivo antes dele em Windows-1252: o arquivo mistura "
                        "codificações (salve-o de novo como CSV UTF-8, ou escolha a codificação)")},
    };
    // The streamed kind names the failing case, since the loop gives all of them the same source
    // position.
    for (const auto& c : cases) {
        EXPECT_EQ(app::CsvErrorText(c.error), c.said) << to_string(c.error.kind());
    }
}

// Builds a row with nothing but a number and a verdict. The 5 appears in none of the expected
// state texts, so a text that printed the row's own number, for example in place of duplicateOf,
// would be caught.
batch::PlannedRow Row(batch::PlanVerdict state) {
    batch::PlannedRow row;
    row.row = 5;
    row.state = state;
    return row;
}

// Fills in the character and the limit for every refusal, although just two of the texts show
// them. The other cases thereby also check that these details stay out of texts they don't belong
// to. Leaving out the second argument gives a refusal without a number problem.
batch::PlannedRow Refused(std::optional<batch::Refusal> refusal, std::optional<batch::NumberProblem> problem = {}) {
    batch::PlannedRow row = Row(batch::PlanVerdict::Refused);
    row.refusal = refusal;
    row.numberProblem = problem;
    // This code point lies above U+FFFF, so a QString holds it as two UTF-16 units. The expected
    // text needs both the whole character and its single number, U+1F600, which a conversion
    // working unit by unit would get wrong.
    row.character = U'\U0001F600';
    row.fits = 152;
    return row;
}

// Goes through the verdicts, then the refusals, with the number problems nested under BadNumber.
// The two rows that need an extra field, duplicateOf and at, are prepared before the table because
// the builders have no parameter for them.
TEST(PlannedStateText, EveryStateRefusalAndNumberProblem) {
    using P = batch::NumberProblem;
    using R = batch::Refusal;
    batch::PlannedRow duplicate = Row(batch::PlanVerdict::Duplicate);
    duplicate.duplicateOf = 2;
    batch::PlannedRow badMoment = Refused(R::BadMoment);
    // February has no 31st, and the text must quote the moment just as it was written, so that the
    // user can find it in the file.
    badMoment.at = "31/02/2027 10:00";
    const struct {
        batch::PlannedRow row;
        QString said;
    } cases[] = {
        {Row(batch::PlanVerdict::Send), QStringLiteral("a enviar")},
        {duplicate, QStringLiteral("duplicado da linha 2")},
        {Row(batch::PlanVerdict::OptedOut), QStringLiteral("descadastrado")},
        {Refused(R::BadNumber, P::Empty), QStringLiteral("número inválido: vazio")},
        {Refused(R::BadNumber, P::NotANumber), QStringLiteral("número inválido: não é um número")},
        {Refused(R::BadNumber, P::OtherCountry), QStringLiteral("número inválido: de outro país")},
        {Refused(R::BadNumber, P::MissingAreaCode), QStringLiteral("número inválido: falta o DDD")},
        {Refused(R::BadNumber, P::MissingNinthDigit), QStringLiteral("número inválido: falta o nono dígito")},
        {Refused(R::BadNumber, P::Landline), QStringLiteral("número inválido: fixo")},
        {Refused(R::BadNumber, P::NotMobile), QStringLiteral("número inválido: não é celular nem fixo")},
        {Refused(R::BadNumber, P::InvalidAreaCode), QStringLiteral("número inválido: DDD inválido")},
        {Refused(R::BadNumber, P::ScientificNotation),
         QStringLiteral("número inválido: em notação científica, com dígitos perdidos (formate a coluna como texto)")},
        {Refused(R::BadNumber, P::TooLong), QStringLiteral("número inválido: longo demais")},
        {Refused(R::BadNumber, P::Invalid), QStringLiteral("número inválido")},
        // A refusal not said is a bad number; a number problem not said, an invalid one.
        {Refused(std::nullopt), QStringLiteral("número inválido")},
        {Refused(R::EmptyMessage), QStringLiteral("mensagem vazia")},
        {Refused(R::NotWindows1252), QStringLiteral("caractere que o gateway não aceita: “😀” (U+1F600)")},
        {Refused(R::TooLong), QStringLiteral("longa demais: cabem 152 caracteres num pedido")},
        {badMoment, QStringLiteral("data inválida em “Enviar em”: 31/02/2027 10:00")},
        {Refused(R::MomentPassed), QStringLiteral("horário já passou")},
    };
    // PlannedRow has many fields and the verdict alone would not tell the refusals apart, so the
    // expected sentence itself labels a failure.
    for (const auto& c : cases) {
        EXPECT_EQ(app::PlannedStateText(c.row), c.said) << c.said.toStdString();
    }
}

// Asks NumberProblemText directly, with no row around the problem, and expects the same words
// PlannedStateText gives for these problems. A change of wording has to be made in both tables.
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

// The detail names the encoding of the offending field, and the text derives the other one for the
// part of the file before it. Here "windows-1252" yields UTF-8 for the earlier part; the "utf-8"
// case in the CsvErrorText table covers the opposite direction.
TEST(BatchTexts, AMixedFileSaysWhichEncodingIsWhere) {
    EXPECT_EQ(app::CsvErrorText(batch::CsvError(batch::CsvErrorKind::MixedEncoding, 7, 2, "windows-1252")),
              QStringLiteral("Linha 7: o campo 2 está em Windows-1252, e o arquivo antes dele em UTF-8: o arquivo "
                             "mistura codificações (salve-o de novo como CSV UTF-8, ou escolha a codificação)"));
}

TEST(BatchTexts, WhatIsNoFileIsNamed) {
    // An error_code is a number together with a category, and the same number can mean something
    // else in another category. Building the code with NotAFileCategory lets OpenErrorText tell
    // these kinds from ordinary system errors, such as the one made with std::errc in the last
    // check.
    const auto code = [](batch::NotAFile kind) {
        return std::error_code(static_cast<int>(kind), batch::NotAFileCategory());
    };
    // Just the last component of the path is quoted, "fifo.csv" and not "/tmp/fifo.csv".
    EXPECT_EQ(app::OpenErrorText("/tmp/fifo.csv", code(batch::NotAFile::Fifo)),
              QStringLiteral("Não foi possível abrir “fifo.csv”: é um pipe (FIFO), não um arquivo"));
    EXPECT_EQ(app::OpenErrorText("/dev/null", code(batch::NotAFile::Device)),
              QStringLiteral("Não foi possível abrir “null”: é um dispositivo, não um arquivo"));
    // A socket gets the general wording, "não é um arquivo comum", whereas a pipe and a device are
    // named.
    EXPECT_EQ(app::OpenErrorText("/tmp/s", code(batch::NotAFile::Socket)),
              QStringLiteral("Não foi possível abrir “s”: não é um arquivo comum"));
    EXPECT_EQ(app::OpenErrorText("/tmp/nada.csv", std::make_error_code(std::errc::no_such_file_or_directory)),
              QStringLiteral("Não foi possível abrir “nada.csv”: arquivo não encontrado"));
}

// The first value is the rows, the second those to send, the third the refused ones and the last
// the SMS. In the first case 4 + 4 + 1 + 1 accounts for the 10 rows, and 5 SMS for 4 messages
// means that one of them takes two parts. Zero counts are still written, and in the plural: "0
// linhas", "0 recusadas".
TEST(TotalsText, FileTotalsWithTheirPlurals) {
    const struct {
        batch::PlanTotals totals;
        QString said;
    } cases[] = {
        // The README's example.
        {{10, 4, 4, 1, 1, 5},
         QStringLiteral("10 linhas · 4 a enviar · 4 recusadas · 1 duplicada · 1 descadastrada · 5 SMS")},
        {{1, 1, 0, 0, 0, 2},
         QStringLiteral("1 linha · 1 a enviar · 0 recusadas · 0 duplicadas · 0 descadastradas · 2 SMS")},
        {{0, 0, 0, 0, 0, 0},
         QStringLiteral("0 linhas · 0 a enviar · 0 recusadas · 0 duplicadas · 0 descadastradas · 0 SMS")},
        {{3, 0, 1, 1, 1, 0},
         QStringLiteral("3 linhas · 0 a enviar · 1 recusada · 1 duplicada · 1 descadastrada · 0 SMS")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::TotalsText(c.totals), c.said);
    }
}

// With journal totals, the number to send and the SMS come from the journal and the remaining
// counts from the plan. In the second case the plan says 4 to send and 5 SMS, but the text says 0
// and 0 because the 4 rows have gone already. Journal counts of zero are left out, unlike the
// plan's zeros. Fields not given in the braces are value-initialised, which is why the shorter
// lists show nothing about earlier sends or waiting rows.
TEST(TotalsText, AgainstTheJournalOnlyWhatIsThere) {
    const batch::PlanTotals totals{10, 4, 4, 1, 1, 5};
    const struct {
        app::JournalTotals journal;
        QString separator;
        QString said;
    } cases[] = {
        {{4, 5, 0, 0, 0},
         QStringLiteral(" · "),
         QStringLiteral("10 linhas · 4 a enviar · 4 recusadas · 1 duplicada · 1 descadastrada · 5 SMS")},
        {{0, 0, 4, 0, 0},
         QStringLiteral(" · "),
         QStringLiteral(
             "10 linhas · 0 a enviar · 4 já enviadas · 4 recusadas · 1 duplicada · 1 descadastrada · 0 SMS")},
        // "recusado" (answered by the gateway) apart from the plan's "recusadas".
        {{1, 1, 1, 1, 1},
         QStringLiteral(" · "),
         QStringLiteral("10 linhas · 1 a enviar · 1 já enviada · 1 recusado pelo gateway · 1 incerta · 4 recusadas · "
                        "1 duplicada · 1 descadastrada · 1 SMS")},
        // Rows whose message went before, from another batch or a single send.
        {{1, 1, 0, 0, 0, 2},
         QStringLiteral(" · "),
         QStringLiteral("10 linhas · 1 a enviar · 2 já enviadas antes · 4 recusadas · 1 duplicada · 1 descadastrada · "
                        "1 SMS")},
        // Rows of their own moment beyond the horizon.
        {{3, 3, 0, 0, 0, 0, 1},
         QStringLiteral(" · "),
         QStringLiteral("10 linhas · 3 a enviar · 1 aguardando · 4 recusadas · 1 duplicada · 1 descadastrada · 3 SMS")},
        {{0, 0, 2, 2, 2},
         QStringLiteral("\n"),
         QStringLiteral("10 linhas\n0 a enviar\n2 já enviadas\n2 recusados pelo gateway\n2 incertas\n4 recusadas\n"
                        "1 duplicada\n1 descadastrada\n0 SMS")},
    };
    // The separator goes between all the parts, so the same function gives the one-line form and
    // the one with a line for each count.
    for (const auto& c : cases) {
        EXPECT_EQ(app::TotalsText(totals, c.journal, c.separator), c.said);
    }
}

// The plan totals are fixed and don't follow the arguments: PreviewOf(400, 400) still has a plan
// of 10 rows with 4 to send. That's fine for texts built from toSend and partsToSend; a test that
// reads the plan's counts should expect 10, 4, 4, 1, 1 and 5.
batch::Preview PreviewOf(std::size_t toSend, std::size_t parts) {
    batch::Preview p;
    p.totals = {10, 4, 4, 1, 1, 5};
    p.toSend = toSend;
    p.partsToSend = parts;
    return p;
}

// Each count gets a different value, so a field copied from the wrong place shows up as a wrong
// number.
TEST(JournalTotalsOf, RowsCutOffWhileSentCountAsUncertain) {
    batch::Preview p = PreviewOf(1, 2);
    p.enviado = 3;
    p.recusado = 4;
    p.falhou = 5;  // sent again: among toSend
    p.incerto = 6;
    p.enviando = 7;
    const app::JournalTotals j = app::JournalTotalsOf(p);
    EXPECT_EQ(j.toSend, 1u);
    EXPECT_EQ(j.partsToSend, 2u);
    EXPECT_EQ(j.enviado, 3u);
    EXPECT_EQ(j.recusado, 4u);
    // 6 uncertain rows plus 7 still marked as being sent give 13. A row cut off in the middle of
    // its request has no known outcome, so it is counted with the uncertain ones.
    EXPECT_EQ(j.incerto, 13u);
    // The overload that takes a preview has to give the same text as passing its plan and its
    // journal totals by hand.
    EXPECT_EQ(app::TotalsText(p), app::TotalsText(p.totals, j));
}

// The flag tells whether the totals cover the whole file. If they don't, a prefix says that they
// hold for the rows shown, since the same numbers would otherwise read as the file's totals.
TEST(SampleTotalsText, TheFirstRowsSayTheyAreOnlyThose) {
    const batch::PlanTotals totals{200, 200, 0, 0, 0, 200};
    EXPECT_EQ(app::SampleTotalsText(totals, true), app::TotalsText(totals));
    EXPECT_EQ(app::SampleTotalsText(totals, false), QStringLiteral("Nas linhas mostradas: ") + app::TotalsText(totals));
}

// An unknown balance leaves that part out instead of showing a zero, which would be a real
// balance. A negative balance is printed as it is.
TEST(CreditsText, NeededAndTheBalanceWhenKnown) {
    EXPECT_EQ(app::CreditsText(5, std::nullopt), QStringLiteral("Créditos necessários: 5"));
    EXPECT_EQ(app::CreditsText(5, 100), QStringLiteral("Créditos necessários: 5 · saldo: 100"));
    EXPECT_EQ(app::CreditsText(0, -3), QStringLiteral("Créditos necessários: 0 · saldo: -3"));
}

// What is missing is needed minus balance: 5 - 4 = 1, and 5 - (-2) = 7. A balance equal to the
// need is enough. The types differ in sign, and the -2 case guards that: where size_t is as wide
// as long long, a plain comparison would turn -2 into a huge unsigned value and give no warning.
TEST(CreditsWarning, OnlyWhenTheBalanceFallsShort) {
    const struct {
        std::size_t needed;
        long long balance;
        std::optional<QString> said;
    } cases[] = {
        {5, 5, std::nullopt},
        {5, 100, std::nullopt},
        {0, 0, std::nullopt},
        {5, 4, QStringLiteral("Créditos insuficientes: faltam 1 para enviar o lote")},
        {5, -2, QStringLiteral("Créditos insuficientes: faltam 7 para enviar o lote")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::CreditsWarning(c.needed, c.balance), c.said) << c.needed << " " << c.balance;
    }
}

// The first flag says that the file was read to its end, the second that just ASCII was seen. With
// the first one false, the number is what has been read so far, hence "as primeiras 200 linhas"
// and not a total.
TEST(ReadText, RowsReadAndWhetherTheEncodingIsKnown) {
    EXPECT_EQ(app::ReadText(10, true, false), QStringLiteral("10 linhas no arquivo"));
    EXPECT_EQ(app::ReadText(1, true, false), QStringLiteral("1 linha no arquivo"));
    EXPECT_EQ(app::ReadText(200, false, true), QStringLiteral("mostrando as primeiras 200 linhas · só ASCII até aqui"));
    EXPECT_EQ(app::ReadText(3, true, true), QStringLiteral("3 linhas no arquivo · só ASCII até aqui"));
}

TEST(ReadErrorText, TheRowsBeforeTheErrorAreCounted) {
    const batch::CsvError error(K::UnterminatedQuote, 7, 2, "");
    // The reason is taken from CsvErrorText and not spelled out again, so this test fixes the
    // prefix alone and a reworded error needs no change here. With 0 rows read there is no prefix
    // at all.
    const QString why = app::CsvErrorText(error);
    EXPECT_EQ(app::ReadErrorText(0, error), why);
    EXPECT_EQ(app::ReadErrorText(1, error), QStringLiteral("1 linha lida até o erro · ") + why);
    EXPECT_EQ(app::ReadErrorText(5, error), QStringLiteral("5 linhas lidas até o erro · ") + why);
}

// Until a row has been considered there is no longest message, and the text is an empty string,
// not a line with zeros.
TEST(WholeFileCounterText, TheLongestOfTheWholeFile) {
    app::LongestMessage longest;
    EXPECT_EQ(app::WholeFileCounterText(longest), QString());
    batch::PlannedRow row;
    row.row = 11;
    // Characters, SMS parts and the Unicode flag are set by hand. The test is about how they are
    // written, not about how a message is counted.
    row.count = {97, 2, true};
    longest.Consider(row);
    EXPECT_EQ(app::WholeFileCounterText(longest),
              QStringLiteral("Maior mensagem (linha 11): 97 caracteres · 2 SMS · Unicode · arquivo inteiro"));
}

// Two empty strings mean that nothing is scheduled, so there is nothing to refuse; a date without
// a time is invalid. The case 31/02/2030 also fixes the order of the checks: February 2030 is
// before the given clock, yet the answer must be "not valid" and not "already passed".
TEST(ScheduleRefusalText, PassedOrNotAMoment) {
    // 2030-06-15 12:00 UTC; the moments are read in the local zone, so the
    // cases stay days away from it.
    const auto now = std::chrono::sys_days(std::chrono::year(2030) / 6 / 15) + 12h;
    const QString passed = QStringLiteral("A data e a hora agendadas já passaram");
    const QString invalid = QStringLiteral("A data e a hora agendadas não são válidas (DD/MM/AAAA e HH:MM)");
    const struct {
        std::string date;
        std::string time;
        std::optional<QString> said;
    } cases[] = {
        {"", "", std::nullopt},           {"31/12/2030", "09:30", std::nullopt}, {"01/01/2020", "09:30", passed},
        {"31/02/2030", "09:30", invalid}, {"31/12/2030", "25:00", invalid},      {"31/12/2030", "", invalid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::ScheduleRefusalText(c.date, c.time, now), c.said) << c.date << " " << c.time;
    }
}

// An empty optional means that the stage has no text of its own, which differs from an empty
// string: at Refreshing, for one, the caller can then leave the earlier text in place. A new stage
// needs a row here, since the loop walks the table and not the enum.
TEST(StageText, TheStagesThatSayWhatRuns) {
    using S = app::BatchStage;
    const struct {
        S stage;
        std::optional<QString> said;
    } cases[] = {
        {S::Idle, std::nullopt},
        {S::Simulating, QStringLiteral("Simulando o arquivo inteiro…")},
        {S::Planning, QStringLiteral("Conferindo o arquivo inteiro…")},
        {S::CheckingBalance, QStringLiteral("Consultando o saldo…")},
        {S::Confirming, std::nullopt},
        {S::Sending, QStringLiteral("Enviando…")},
        {S::Stopping, QStringLiteral("Parando depois da resposta do pedido em curso…")},
        {S::Refreshing, std::nullopt},  // the send's summary stays
        {S::Cancelling, QStringLiteral("Cancelando agendados…")},
        {S::Exporting, QStringLiteral("Exportando o relatório…")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::StageText(c.stage), c.said) << static_cast<int>(c.stage);
    }
}

// Unlike StageText, NoticeText returns a plain string, so each notice must have wording.
TEST(NoticeText, EveryNotice) {
    using N = app::BatchNotice;
    const struct {
        N notice;
        QString said;
    } cases[] = {
        {N::NotDone, QStringLiteral("Não concluído")},
        {N::SimulationStopped, QStringLiteral("Simulação parada")},
        {N::SimulationDone, QStringLiteral("Simulação do arquivo inteiro concluída")},
        {N::StoppedBeforeSending, QStringLiteral("Parado: nada foi enviado")},
        {N::NothingToSend, QStringLiteral("Nada a enviar")},
        {N::NotConfirmed, QStringLiteral("Envio não confirmado: nada foi enviado")},
        {N::ReportStopped, QStringLiteral("Relatório interrompido")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::NoticeText(c.notice), c.said);
    }
}

// Has the same name as the type it returns, so inside this namespace the type has to be written
// batch::Progress. The elapsed time is simply stored, which lets a test claim 100 s without
// waiting. perSecond and timeLeft keep their defaults; tests that need them set them afterwards.
batch::Progress Progress(std::size_t requests, std::size_t toSend, std::chrono::steady_clock::duration elapsed) {
    batch::Progress p;
    p.requests = requests;
    p.toSend = toSend;
    p.elapsed = elapsed;
    return p;
}

// The estimate is elapsed / requests x (toSend - requests), rounded up to whole seconds: 2 s for 1
// of 10 leaves 9 x 2 = 18 s. No requests would mean a division by zero, and 12 of 10 would wrap
// the unsigned difference, so neither gives an estimate. Nothing left to send gives none either,
// rather than 0 s.
TEST(TimeLeft, AtThePaceSoFarRoundedUp) {
    const struct {
        batch::Progress progress;
        std::optional<std::chrono::seconds> left;
    } cases[] = {
        {Progress(0, 10, 0s), std::nullopt},  // no pace yet
        {Progress(10, 10, 20s), std::nullopt},
        {Progress(12, 10, 20s), std::nullopt},
        {Progress(1, 10, 2s), 18s},
        {Progress(3, 10, 1s), 3s},  // 333 ms each, 7 left: 2.33 s
        {Progress(1, 3601, 1s), 3600s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::TimeLeft(c.progress), c.left) << c.progress.requests << " of " << c.progress.toSend;
    }
}

// Below 60 s the seconds are shown as they are; from there on the time is rounded up to whole
// minutes. The rounding comes before the choice of unit: 3541 s is 59 min 1 s, which becomes 60
// minutes and must read "1 h 00 min", never "60 min". The same carry turns 26 h 59 min 1 s into
// "27 h 00 min", and hours are not turned into days.
TEST(DurationText, SecondsMinutesHours) {
    const struct {
        std::chrono::seconds left;
        QString said;
    } cases[] = {
        {0s, QStringLiteral("0 s")},
        {59s, QStringLiteral("59 s")},
        {60s, QStringLiteral("1 min")},
        {61s, QStringLiteral("2 min")},
        {3540s, QStringLiteral("59 min")},
        {3541s, QStringLiteral("1 h 00 min")},
        {3599s, QStringLiteral("1 h 00 min")},
        {3600s, QStringLiteral("1 h 00 min")},
        {3601s, QStringLiteral("1 h 01 min")},
        {2 * 3600s + 5 * 60s, QStringLiteral("2 h 05 min")},
        {26 * 3600s + 59 * 60s + 1s, QStringLiteral("27 h 00 min")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::DurationText(c.left), c.said) << c.left.count();
    }
}

TEST(ProgressText, CountAndTimeLeftWhileItRuns) {
    EXPECT_EQ(app::ProgressText(Progress(0, 10, 0s)), QStringLiteral("0 de 10 enviados"));
    // 30 s for 3 requests is 10 s each, so the 7 left take 70 s, which DurationText rounds up to 2
    // min. At 0 of 10 and at 10 of 10 TimeLeft has no value, and the text ends after the count.
    EXPECT_EQ(app::ProgressText(Progress(3, 10, 30s)), QStringLiteral("3 de 10 enviados · faltam cerca de 2 min"));
    EXPECT_EQ(app::ProgressText(Progress(10, 10, 100s)), QStringLiteral("10 de 10 enviados"));
}

// The runner's time left (by the cap) is the one said; without it, the pace so far.
TEST(TimeLeft, TheRunnersFigureWhenItHasOne) {
    batch::Progress p = Progress(10, 100, 1s);  // 0.1 s each: 9 s at the pace so far
    EXPECT_EQ(app::TimeLeft(p), 9s);
    // The runner's figure replaces the 9 s worked out from the pace. It is rounded up too: 89.001
    // s becomes 90 s, where cutting off the fraction would give 89.
    p.timeLeft = std::chrono::milliseconds(89'001);  // 90 rows at 1 a second, the cap's
    EXPECT_EQ(app::TimeLeft(p), 90s);
    // timeLeft still holds 89.001 s here, so the empty result shows that a finished run is
    // recognised before the runner's figure is used.
    p.requests = 100;
    EXPECT_EQ(app::TimeLeft(p), std::nullopt) << "the last request made";
}

// The unit is the largest rate that still rounds to at least 1: 0.96 per second reads "1
// pedido/s", 0.5 becomes 30 per minute, and 50 / 3600, about 0.83 per minute, becomes 50 per hour.
// Values under 10 keep one decimal, with a comma, unless it is zero; 9.96 rounds to 10 and loses
// it. The singular is for exactly 1, so 0,5 takes the plural. NaN needs its own case because a
// test such as perSecond <= 0 is false for it.
TEST(PaceText, PerSecondMinuteOrHour) {
    const struct {
        double perSecond;
        std::optional<QString> said;
    } cases[] = {
        {0, std::nullopt},  // not known yet
        {-1, std::nullopt},
        {std::nan(""), std::nullopt},
        {250.4, QStringLiteral("250 pedidos/s")},
        {12.5, QStringLiteral("13 pedidos/s")},
        {9.96, QStringLiteral("10 pedidos/s")},
        {2.54, QStringLiteral("2,5 pedidos/s")},
        {1, QStringLiteral("1 pedido/s")},
        {0.96, QStringLiteral("1 pedido/s")},
        {100.0 / 60, QStringLiteral("1,7 pedidos/s")},
        {0.5, QStringLiteral("30 pedidos/min")},
        {5.0 / 60, QStringLiteral("5 pedidos/min")},
        {1.5 / 60, QStringLiteral("1,5 pedidos/min")},
        {60.0 / 3600, QStringLiteral("1 pedido/min")},
        {50.0 / 3600, QStringLiteral("50 pedidos/h")},
        {1.0 / 7200, QStringLiteral("0,5 pedidos/h")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::PaceText(c.perSecond), c.said) << c.perSecond;
    }
}

// A rate is a count and the period it applies to, and the period picks the word. Having no cap
// isn't a rate at all, so it has a function of its own.
TEST(RateText, TheCapAsTheWindowSaysIt) {
    EXPECT_EQ(app::RateText({100, 1s}), QStringLiteral("100 por segundo"));
    EXPECT_EQ(app::RateText({100, std::chrono::minutes(1)}), QStringLiteral("100 por minuto"));
    EXPECT_EQ(app::RateText({60, std::chrono::hours(1)}), QStringLiteral("60 por hora"));
    EXPECT_EQ(app::NoRateText(), QStringLiteral("sem limite"));
}

TEST(ProgressText, ThePaceAndTheCapWhileItRuns) {
    const batch::Rate perMinute{100, std::chrono::minutes(1)};
    // 20 requests in 12 s leave 100 at 0.6 s each, which is 60 s, the same as the timeLeft set
    // below. perSecond is 100 / 60, about 1.67, and is written as 1,7.
    batch::Progress running = Progress(20, 120, 12s);
    running.perSecond = 100.0 / 60;
    running.timeLeft = 60s;
    // With a pace of 0 the cap is left out as well: it is written in parentheses after the pace
    // and doesn't appear by itself.
    batch::Progress starting = Progress(0, 120, 0s);
    starting.perSecond = 0;
    // The pace is still set on this one, yet a finished run shows just its count.
    batch::Progress done = Progress(120, 120, 72s);
    done.perSecond = 100.0 / 60;
    const struct {
        const char* name;
        batch::Progress progress;
        std::optional<batch::Rate> cap;
        QString said;
    } cases[] = {
        {"capped", running, perMinute,
         QStringLiteral("20 de 120 enviados · 1,7 pedidos/s (limite: 100 por minuto) · faltam cerca de 1 min")},
        {"no cap", running, std::nullopt, QStringLiteral("20 de 120 enviados · 1,7 pedidos/s · faltam cerca de 1 min")},
        {"no pace yet", starting, perMinute, QStringLiteral("0 de 120 enviados")},
        {"ended", done, perMinute, QStringLiteral("120 de 120 enviados")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::ProgressText(c.progress, c.cap), c.said) << c.name;
    }
}

// A summary holds two sets of numbers: progress for this run and counts for the whole batch. Once
// the batch has ended the text uses counts; when it was stopped it uses progress, followed by how
// many this run had to send.
TEST(SendSummaryText, TheWholeBatchOnceItEndedThisRunWhenStopped) {
    // A run that sent 1 row of a batch an earlier run had sent 2 of.
    batch::RunSummary resumed;
    resumed.progress = Progress(1, 1, 1s);
    resumed.progress.enviado = 1;
    // Differs from the 1 in progress on purpose: the expected "3 enviados" can come from counts
    // alone.
    resumed.counts.enviado = 3;
    batch::RunSummary mixed;
    mixed.progress = Progress(4, 4, 1s);
    mixed.progress.enviado = 1;
    mixed.progress.recusado = 1;
    mixed.progress.falhou = 1;
    mixed.progress.incerto = 1;
    // The last four are sent, refused, failed and uncertain, as the expected text shows. They
    // differ from the ones in progress, so the two "mixed" cases, ended and stopped, prove which
    // set was read.
    mixed.counts = {0, 5, 2, 1, 3};
    batch::RunSummary stopped;
    stopped.progress = Progress(2, 3, 1s);
    stopped.progress.enviado = 2;
    // This 9 must not appear: the stopped text says 2 of 3, both taken from progress.
    stopped.counts.enviado = 9;
    const struct {
        batch::RunSummary summary;
        bool stopped;
        QString said;
    } cases[] = {
        {resumed, false, QStringLiteral("Lote concluído: 3 enviados.")},
        {mixed, false, QStringLiteral("Lote concluído: 5 enviados, 2 recusados pelo gateway, 1 falhou, 3 incertos.")},
        {stopped, true, QStringLiteral("Parado: 2 enviados de 3. Enviar continua de onde parou.")},
        {mixed, true,
         QStringLiteral("Parado: 1 enviado, 1 recusado pelo gateway, 1 falhou, 1 incerto de 4. Enviar continua de "
                        "onde parou.")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::SendSummaryText(c.summary, c.stopped), c.said);
    }
}

// What this run did not send, and why: gone before, or another run's.
TEST(SendSummaryText, RowsSentBeforeAndRowsAnotherRunHolds) {
    batch::RunSummary summary;
    summary.progress = Progress(1, 1, 1s);
    summary.progress.enviado = 1;
    summary.counts.enviado = 1;
    // These rows come after the sent ones, with their own plural: 2 gives "já enviadas antes (não
    // repetidas)", and the 1 set further down the singular of both words.
    summary.alreadySent = 2;
    EXPECT_EQ(app::SendSummaryText(summary, false),
              QStringLiteral("Lote concluído: 1 enviado, 2 já enviadas antes (não repetidas)."));
    summary.alreadySent = 1;
    summary.heldElsewhere = 3;
    // The text takes the second and third values, the name and the process number, to say which
    // run holds the rows. The 7 and the fourth value are not shown.
    summary.otherRun = store::RunInfo{7, "recepcao", 4242, "ana", {}, {}, std::nullopt};
    EXPECT_EQ(app::SendSummaryText(summary, false),
              QStringLiteral("Lote concluído: 1 enviado, 1 já enviada antes (não repetida), 3 com outra execução "
                             "(recepcao, processo 4242)."));
}

// The desk's zone for one test (TZ is read at each use).
class ScopedZone {
public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may stop being valid once the variable is changed. tzset then makes the C library read the
    // new zone. The change applies to the whole process, so other threads would see it too.
    explicit ScopedZone(const char* zone) {
        if (const char* tz = std::getenv("TZ")) {
            saved_ = tz;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    // A variable that wasn't set before is removed, not set to an empty string: on POSIX systems
    // an empty TZ isn't the same as none, which means the system's default zone. The second tzset
    // is needed for the C library to drop the test's zone.
    ~ScopedZone() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // A copy would restore the old zone when it was destroyed, while the original was still meant
    // to hold the new one.
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

private:
    // Empty means that TZ was not set at all, which is kept apart from TZ set to an empty value.
    std::optional<std::string> saved_;
};

// When and where a row's message went before, as the table and the report say it.
TEST(AlreadySentText, WhenWhereAndWhetherItIsUncertain) {
    // It needs a name: an unnamed temporary would be destroyed at the end of this statement, and
    // the texts below would be written in the machine's own zone.
    const ScopedZone desk("America/Sao_Paulo");
    batch::PlannedRow planned;
    batch::RowResult row(planned);
    row.status = batch::RowStatus::AlreadySent;
    // With no earlier send attached, the status alone gives the short form, without date or place.
    EXPECT_EQ(app::AlreadySentText(row), QStringLiteral("já enviado"));
    store::EarlierSend earlier;
    // The delivery is given in UTC and shown in the desk's zone, three hours behind. The 30
    // seconds are dropped and don't round the minute up to 10:06.
    earlier.delivery = std::chrono::sys_days(std::chrono::year(2026) / 12 / 24) + 13h + 5min + 30s;  // 10:05 there
    earlier.batchId = 3;
    row.earlier = earlier;
    EXPECT_EQ(app::AlreadySentText(row), QStringLiteral("já enviado em 24/12/2026 10:05 no lote 3"));
    // Without a batch number the send was a single one, so "num envio avulso" takes the place of
    // "no lote 3". The uncertain flag just adds its word at the end.
    earlier.batchId.reset();
    earlier.uncertain = true;
    row.earlier = earlier;
    EXPECT_EQ(app::AlreadySentText(row), QStringLiteral("já enviado em 24/12/2026 10:05 num envio avulso (incerto)"));
    EXPECT_EQ(app::AllowRepeatText(1), QStringLiteral("Enviar também a 1 já enviada antes"));
    EXPECT_EQ(app::AllowRepeatText(3), QStringLiteral("Enviar também as 3 já enviadas antes"));
}

// The moment is taken from the batch's own date and time. When the number of orders isn't known
// the sentence starts with "Pedidos", with no number and no zero.
TEST(CancelScheduledDetails, HowManyOrdersAndForWhen) {
    store::Batch batch;
    batch.date = "31/12/2030";
    batch.time = "09:30";
    EXPECT_EQ(app::CancelScheduledDetails(4, batch), QStringLiteral("4 pedidos agendados para 31/12/2030 às 09:30."));
    EXPECT_EQ(app::CancelScheduledDetails(1, batch), QStringLiteral("1 pedido agendado para 31/12/2030 às 09:30."));
    EXPECT_EQ(app::CancelScheduledDetails(std::nullopt, batch),
              QStringLiteral("Pedidos agendados para 31/12/2030 às 09:30."));
}

// The first value is the total and the second the cancelled ones. In the stopped case 2 + 1 + 1
// covers 4 of the 5 orders, and "(parado)" tells the reader why they don't add up.
TEST(CancelSummaryText, EveryCountAndAStop) {
    EXPECT_EQ(app::CancelSummaryText({4, 4, 0, 0, false}),
              QStringLiteral("Agendados: 4 de 4 cancelados, 0 recusados pelo gateway, 0 sem resposta"));
    EXPECT_EQ(app::CancelSummaryText({5, 2, 1, 1, true}),
              QStringLiteral("Agendados: 2 de 5 cancelados, 1 recusados pelo gateway, 1 sem resposta (parado)"));
}

// The numbers are toSend and partsToSend, what goes out now, and not the plan's totals. Two empty
// strings mean no schedule, as in ScheduleRefusalText.
TEST(ConfirmSendText, CountPartsAndWhen) {
    EXPECT_EQ(app::ConfirmSendText(PreviewOf(4, 5), "", ""), QStringLiteral("Enviar 4 mensagens (5 SMS)?"));
    EXPECT_EQ(app::ConfirmSendText(PreviewOf(1, 1), "", ""), QStringLiteral("Enviar 1 mensagem (1 SMS)?"));
    EXPECT_EQ(app::ConfirmSendText(PreviewOf(4, 5), "31/12/2030", "09:30"),
              QStringLiteral("Enviar 4 mensagens (5 SMS) agendadas para 31/12/2030 às 09:30?"));
}

// Friday 08/01/2027 22:00 in São Paulo: the window's opening is Saturday's.
TEST(WindowForecastText, NowScheduledAndLeftOut) {
    const batch::TimeZone saoPaulo = batch::TimeZone::Named("America/Sao_Paulo");
    // Pads day and hour to two digits for the DD/MM/YYYY and HH:MM form, then dereferences the
    // result without a check, so it must be given a day of January and an hour that exist. The
    // zone is passed explicitly, which keeps the test independent of the machine's TZ.
    const auto at = [&](int day, int hour) {
        return *batch::FromGatewayMoment((day < 10 ? "0" : "") + std::to_string(day) + "/01/2027",
                                         (hour < 10 ? "0" : "") + std::to_string(hour) + ":00", saoPaulo);
    };
    batch::Preview p = PreviewOf(400, 400);
    p.forecastAt = at(8, 22);
    // All 400 rows go now, so there is nothing to forecast and no text.
    p.sendNow = 400;
    EXPECT_EQ(app::WindowForecastText(p, saoPaulo), std::nullopt) << "every row goes now";
    p.sendNow = 312;
    p.scheduled = 88;
    // First and last are the same moment, so it is said once, after "para". 312 now and 88 later
    // make up the 400; 11/01/2027 is a Monday, hence "seg".
    p.firstScheduled = p.lastScheduled = at(11, 8);
    EXPECT_EQ(app::WindowForecastText(p, saoPaulo), QStringLiteral("312 agora · 88 agendadas para seg 11/01 08:00"));
    // With two different moments the text gives a range, "de ... a ...". "0 agora" is still
    // written, while the rows outside the window are mentioned just because there are some. The
    // numbers no longer add up to 400, and the text doesn't depend on that.
    p.sendNow = 0;
    p.scheduled = 3;
    p.firstScheduled = at(9, 8);
    p.lastScheduled = at(9, 10);
    p.outsideWindow = 2;
    EXPECT_EQ(
        app::WindowForecastText(p, saoPaulo),
        QStringLiteral("0 agora · 3 agendadas de sáb 09/01 08:00 a sáb 09/01 10:00 · 2 fora do horário permitido"));
}

// Joins three texts tested above: the totals with a line for each count, the credits, and the
// warning on a last line when the balance is too small. The need is the preview's 5 parts, so a
// balance of 4 is short by 1 and one of 100 adds no line.
TEST(ConfirmSendDetails, TotalsOneALineThenTheCredits) {
    const batch::Preview p = PreviewOf(4, 5);
    const QString totals = app::TotalsText(p, QStringLiteral("\n"));
    EXPECT_EQ(app::ConfirmSendDetails(p, std::nullopt), totals + QStringLiteral("\nCréditos necessários: 5"));
    EXPECT_EQ(app::ConfirmSendDetails(p, 100), totals + QStringLiteral("\nCréditos necessários: 5 · saldo: 100"));
    EXPECT_EQ(app::ConfirmSendDetails(p, 4),
              totals + QStringLiteral("\nCréditos necessários: 5 · saldo: 4\n"
                                      "Créditos insuficientes: faltam 1 para enviar o lote"));
}

// The report stays in the same directory and ends in .csv whatever the source was. Just the last
// extension is cut off: "clientes.2027.txt" keeps its ".2027", without which lists for different
// years would share one report name.
TEST(ReportPathFor, BesideTheFileWithItsName) {
    EXPECT_EQ(app::ReportPathFor(QStringLiteral("/tmp/lotes/lista.csv")),
              QStringLiteral("/tmp/lotes/lista-relatorio.csv"));
    EXPECT_EQ(app::ReportPathFor(QStringLiteral("/tmp/lotes/clientes.2027.txt")),
              QStringLiteral("/tmp/lotes/clientes.2027-relatorio.csv"));
}

}  // namespace

namespace {

// The problem texts start in lower case because TemplateRefusedText puts them after a colon. Its
// flag chooses the opening: false for saving, true for renaming.
TEST(TemplateTexts, EveryProblemOfANameTextOrRule) {
    using P = store::TemplateProblem;
    const struct {
        P problem;
        QString said;
    } cases[] = {
        {P::EmptyName, QStringLiteral("o nome está vazio")},
        {P::LongName, QStringLiteral("o nome passa de 80 caracteres")},
        {P::ControlInName,
         QStringLiteral("o nome tem uma quebra de linha, uma tabulação ou outro caractere de controle")},
        {P::NameNotUtf8, QStringLiteral("o nome não é texto UTF-8 válido")},
        {P::EmptyText, QStringLiteral("a mensagem está vazia")},
        {P::LongText, QStringLiteral("a mensagem passa de 64 KiB")},
        {P::TextNotUtf8, QStringLiteral("a mensagem não é texto UTF-8 válido")},
        {P::LongRule, QStringLiteral("a regra de “Enviar em” passa de 1 KiB")},
        {P::RuleNotUtf8, QStringLiteral("a regra de “Enviar em” não é texto UTF-8 válido")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::TemplateProblemText(c.problem), c.said) << to_string(c.problem);
    }
    EXPECT_EQ(app::TemplateRefusedText(P::EmptyText, false),
              QStringLiteral("Não foi possível salvar o modelo: a mensagem está vazia"));
    EXPECT_EQ(app::TemplateRefusedText(P::EmptyName, true),
              QStringLiteral("Não foi possível renomear o modelo: o nome está vazio"));
}

// The texts are computed while the table is built, and the loop then compares pairs of strings.
// The flag of TemplateSavedText tells a new template from a replaced one. The tooltip leaves out
// the name and shows the message, with a second line for the "Enviar em" rule when there is one;
// with std::nullopt that line is absent.
TEST(TemplateTexts, WhatTheListSaysAndAsks) {
    const QString boleto = QStringLiteral("Boleto");
    const struct {
        QString got;
        QString want;
    } cases[] = {
        {app::TemplateSavedText(boleto, false), QStringLiteral("Modelo “Boleto” salvo.")},
        {app::TemplateSavedText(boleto, true), QStringLiteral("Modelo “Boleto” substituído.")},
        {app::TemplateRenamedText(boleto, QStringLiteral("Cobrança")),
         QStringLiteral("Modelo “Boleto” renomeado para “Cobrança”.")},
        {app::TemplateRemovedText(boleto), QStringLiteral("Modelo “Boleto” excluído.")},
        {app::TemplateReplaceQuestion(boleto),
         QStringLiteral("Já existe um modelo “Boleto”. Substituir o texto dele pelo da mensagem?")},
        {app::TemplateNameTakenText(boleto), QStringLiteral("Já existe um modelo “Boleto”: escolha outro nome.")},
        {app::TemplateUnknownText(boleto),
         QStringLiteral("O modelo “Boleto” não existe mais: foi excluído em outro lugar.")},
        {app::TemplateRemoveQuestion(boleto), QStringLiteral("Excluir o modelo “Boleto”?")},
        {app::TemplateToolTip({"Boleto", "Seu boleto vence {vencimento}.", "{vencimento} 09:00", {}, {}}),
         QStringLiteral("Seu boleto vence {vencimento}.\nEnviar em: {vencimento} 09:00")},
        {app::TemplateToolTip({"Aviso", "Olá {nome}", std::nullopt, {}, {}}), QStringLiteral("Olá {nome}")},
        {app::TemplateReplaceAnswers().yes, QStringLiteral("Substituir")},
        {app::TemplatesPageTitle(), QStringLiteral("Modelos")},
        {app::TemplateRemoveAnswers().yes, QStringLiteral("Excluir")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
}

}  // namespace

namespace {

TEST(FollowUpTexts, TheGatewaysStatesOfTheBatchsOrders) {
    using States = std::vector<std::pair<std::string, std::int64_t>>;
    // The expected text says 14:05, the value's own clock time. Converting it to the machine's
    // zone would make this test depend on where it runs.
    const QDateTime at(QDate(2030, 12, 31), QTime(14, 5), Qt::UTC);
    // The totals hold the gateway's states, then the refused and the unanswered orders, and these
    // last two are written even at zero. With no open orders the text says the follow-up has
    // ended, although a next moment is given; with open orders and no next moment, the time is
    // left out. In "N\xC3O" the escape stops at the O, which is not a hex digit; before a letter
    // from A to F the literal would have to be split.
    const struct {
        batch::GatewayStateTotals totals;
        std::size_t open;
        std::optional<QDateTime> next;
        QString said;
    } cases[] = {
        {{States{{"ENVIADO", 310}, {"AGENDADO", 80}, {"CANCELADO", 8}}, 2, 0},
         80,
         at,
         QStringLiteral("Estados no gateway: ENVIADO 310 · AGENDADO 80 · CANCELADO 8 · 2 recusados · 0 sem resposta · "
                        "80 em acompanhamento, próxima consulta às 14:05")},
        {{States{}, 0, 5},
         5,
         std::nullopt,
         QStringLiteral("Estados no gateway: 0 recusados · 5 sem resposta · 5 em acompanhamento")},
        {{States{{"ENVIADO", 1}}, 1, 0},
         0,
         at,
         QStringLiteral("Estados no gateway: ENVIADO 1 · 1 recusado · 0 sem resposta · acompanhamento concluído")},
        // As the gateway sent them, Windows-1252; an empty reply named.
        {{States{{"N\xC3O ENTREGUE", 2}, {"", 1}}, 0, 0},
         3,
         std::nullopt,
         QStringLiteral("Estados no gateway: NÃO ENTREGUE 2 · (vazio) 1 · 0 recusados · 0 sem resposta · 3 em "
                        "acompanhamento")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::GatewayStatesText(c.totals, c.open, c.next), c.said);
    }
    // In Qt the & marks the letter after it as the keyboard shortcut, here the t, and isn't shown
    // on the button.
    EXPECT_EQ(app::RefreshStates().button, QStringLiteral("Atualizar es&tados"));
    EXPECT_EQ(app::OutOfCreditsStopText(),
              QStringLiteral("Os créditos da conta acabaram: o restante do lote não foi enviado."));
}

}  // namespace

// Days and minutes are kept apart: "-24h" is 0 days and -24 x 60 = -1440 minutes, while "-1d" is
// -1 day and no minutes. The two don't compare equal, and across a clock change a calendar day
// need not last 24 hours. Empty input is valid and means no offset; text that can't be read gives
// an empty optional.
TEST(SendAtTexts, TheOffsetAsTypedAndItsRefusal) {
    EXPECT_EQ(app::AtOffsetOf(QString()), batch::AtOffset{});
    // Spaces around the offset are ignored. The extra parentheses are for the macro: the
    // preprocessor doesn't see braces as grouping and would split the argument at the comma.
    EXPECT_EQ(app::AtOffsetOf(QStringLiteral(" -24h ")),
              (batch::AtOffset{std::chrono::days(0), std::chrono::minutes(-24 * 60)}));
    EXPECT_EQ(app::AtOffsetOf(QStringLiteral("-1d")), (batch::AtOffset{std::chrono::days(-1), {}}));
    EXPECT_EQ(app::AtOffsetOf(QStringLiteral("um dia")), std::nullopt);
    // The refusal quotes what was typed and gives forms that are accepted.
    EXPECT_EQ(app::SendAtOffsetError(QStringLiteral("um dia")),
              QStringLiteral("Deslocamento inválido em “Enviar em”: um dia (use -24h, -1d, -5d ou +30min)"));
}

namespace {

// All five parameters have the same type, so a swapped pair would compile without complaint; the
// order is sent, refused, failed, uncertain, still sending. Assigning by name keeps the helper
// independent of the order of fields in the struct.
store::BatchCounts Counts(std::int64_t enviado, std::int64_t recusado, std::int64_t falhou, std::int64_t incerto,
                          std::int64_t enviando) {
    store::BatchCounts c;
    c.enviado = enviado;
    c.recusado = recusado;
    c.falhou = falhou;
    c.incerto = incerto;
    c.enviando = enviando;
    return c;
}

// What is left is the rows minus those the gateway answered, sent or refused. With 4 rows, 2 sent
// and 1 failed leave 2, since a failed row still has to go; 3 sent and 1 refused leave none. A row
// still marked as being sent takes precedence: the last case says "interrompido" and not how many
// are left.
TEST(EarlierStateText, DoneLeftOrCutOff) {
    store::Batch batch;
    batch.rows = 4;
    const struct {
        store::BatchCounts counts;
        QString said;
    } cases[] = {
        {Counts(0, 0, 0, 0, 0), QStringLiteral("incompleto: faltam 4")},
        {Counts(2, 0, 1, 0, 0), QStringLiteral("incompleto: faltam 2")},
        {Counts(3, 0, 0, 1, 0), QStringLiteral("incompleto: faltam 1")},  // an uncertain row is not answered
        {Counts(3, 1, 0, 0, 0), QStringLiteral("concluído")},             // refused by the gateway: answered
        {Counts(2, 0, 0, 0, 1), QStringLiteral("interrompido: 1 enviando")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::EarlierStateText(batch, c.counts), c.said) << c.said.toStdString();
    }
}

// States with a count of zero are skipped, and if that leaves nothing the text is "nenhum envio"
// rather than empty. The plural also changes the verb: "1 falhou", "2 falharam".
TEST(EarlierCountsText, TheStatesThereAreWithTheirPlurals) {
    EXPECT_EQ(app::EarlierCountsText(Counts(0, 0, 0, 0, 0)), QStringLiteral("nenhum envio"));
    EXPECT_EQ(app::EarlierCountsText(Counts(1, 0, 0, 0, 0)), QStringLiteral("1 enviado"));
    EXPECT_EQ(app::EarlierCountsText(Counts(3, 1, 1, 2, 1)),
              QStringLiteral("3 enviados · 1 recusado pelo gateway · 1 falhou · 2 incertos · 1 enviando"));
    EXPECT_EQ(app::EarlierCountsText(Counts(0, 2, 2, 1, 0)),
              QStringLiteral("2 recusados pelo gateway · 2 falharam · 1 incerto"));
}

TEST(EarlierOptionsText, TheScheduleAndWhatIsNotTheDefault) {
    store::Batch batch;
    batch::BatchOptions setup;
    // The window is set explicitly, so the short text "sem restrição" doesn't depend on what a
    // default setup holds.
    setup.run.window = batch::PresetWindow(batch::WindowPreset::Unrestricted);
    // The schedule comes from the batch and everything else from the setup. With neither there is
    // nothing to say; the last check of this test has a schedule without a setup and gets that
    // part alone.
    EXPECT_EQ(app::EarlierOptionsText(batch, std::nullopt), QString());
    EXPECT_EQ(app::EarlierOptionsText(batch, setup), QStringLiteral("sem restrição"));
    batch.date = "31/12/2030";
    batch.time = "09:30";
    setup.content.withoutAccents = setup.content.allowLandlines = true;
    setup.run.parallel = 4;
    setup.run.rate = batch::Rate{100, std::chrono::minutes(1)};
    // 90 s is written as 2 min, rounded up in the same way as DurationText does.
    setup.run.interval = 90s;
    setup.run.window = batch::PresetWindow(batch::WindowPreset::Commercial);
    // The description of the window is taken from DescribeWindow, so this check fixes its place at
    // the end and not its wording.
    EXPECT_EQ(app::EarlierOptionsText(batch, setup),
              QStringLiteral("agendado para 31/12/2030 às 09:30 · sem acentos · fixos permitidos · 4 simultâneos · "
                             "limite: 100 por minuto · intervalo de 2 min · ") +
                  QString::fromStdString(batch::DescribeWindow(setup.run.window)));
    EXPECT_EQ(app::EarlierOptionsText(batch, std::nullopt), QStringLiteral("agendado para 31/12/2030 às 09:30"));
}

// The message is either a template or the name of a column, and assigning one replaces the other.
// The template has to fit on one line, so the line break and the double space each become a single
// space. A batch without a stored setup says so instead of showing an empty text.
TEST(EarlierMessageText, TheTemplateOnOneLineOrTheColumn) {
    batch::BatchOptions setup;
    setup.content.message = batch::MessageTemplate{"Olá {nome},\nsua fatura  vence"};
    EXPECT_EQ(app::EarlierMessageText(setup), QStringLiteral("Olá {nome}, sua fatura vence"));
    setup.content.message = batch::MessageColumn{"mensagem"};
    EXPECT_EQ(app::EarlierMessageText(setup), QStringLiteral("coluna “mensagem”"));
    EXPECT_EQ(app::EarlierMessageText(std::nullopt), QStringLiteral("não guardada"));
}

// The flag tells whether the message and options were stored with the batch. Without them the user
// is asked to check both before sending. A file that has changed has its own function, because
// sending would then start a new batch instead of continuing this one.
TEST(ReopenedText, KeptChangedOrOnlyTheFile) {
    EXPECT_EQ(app::ReopenedText(3, true),
              QStringLiteral("Lote 3 reaberto com a sua mensagem e as suas opções: Enviar continua de onde parou."));
    EXPECT_EQ(app::ReopenedText(3, false),
              QStringLiteral("Lote 3 reaberto: só o arquivo e o agendamento estavam guardados; confira a mensagem e "
                             "as opções antes de enviar."));
    EXPECT_EQ(app::ReopenedChangedText(3),
              QStringLiteral("Lote 3 reaberto, mas o arquivo mudou desde então: Enviar começaria outro lote."));
}

// The loop runs to kColumns, so a column added to the model makes this comparison fail until its
// header is listed here. The order of the list is the order of the columns.
TEST(EarlierHeaderText, EveryColumn) {
    QStringList headers;
    for (int column = 0; column < app::EarlierBatchesModel::kColumns; ++column) {
        headers << app::EarlierHeaderText(column);
    }
    EXPECT_EQ(headers, (QStringList{QStringLiteral("Criado"), QStringLiteral("Arquivo"), QStringLiteral("Mensagem"),
                                    QStringLiteral("Opções"), QStringLiteral("Situação"), QStringLiteral("Envios")}));
}

}  // namespace
