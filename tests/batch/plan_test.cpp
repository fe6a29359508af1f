#include "batch/plan.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gateway/windows1252.hpp"
#include "instants.hpp"

using batch::CsvReader;
using batch::MessageColumn;
using batch::NumberProblem;
using batch::PlannedRow;
using batch::PlanOptions;
using batch::PlanTotals;
using batch::PlanVerdict;
using batch::Refusal;
using batch::Template;

namespace {

// The fixture: Windows-1252, `;`, CR LF, a quoted message with a bare LF
// inside, messy numbers, a landline, a repeated row, a blank line.
const std::string kFixture = std::string(TORPEDO_BATCH_DATA) + "/lista.csv";

struct Expected {
    std::size_t row;
    std::size_t line;
    PlanVerdict state;
    std::string number = "";
    std::optional<Refusal> refusal = std::nullopt;
    std::optional<NumberProblem> problem = std::nullopt;
    std::size_t duplicateOf = 0;
    std::size_t parts = 1;
};

PlanOptions Options(batch::ParsedMessage message) {
    PlanOptions options;
    options.numberColumn = "Celular";
    options.message = std::move(message);
    options.optedOut = [](const std::string& number) { return number == "11912345678"; };
    return options;
}

std::vector<PlannedRow> Plan(std::istream& in, PlanOptions options, PlanTotals& totals) {
    CsvReader reader(in);
    std::vector<PlannedRow> rows;
    totals = batch::PlanFile(reader, std::move(options), [&](const PlannedRow& row) { rows.push_back(row); });
    return rows;
}

void ExpectRows(const std::vector<PlannedRow>& rows, const std::vector<Expected>& expected) {
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PlannedRow& got = rows[i];
        const Expected& want = expected[i];
        const std::string where = "row " + std::to_string(want.row) + " (" + got.typed +
                                  "): " + std::string(to_string(got.state)) +
                                  (got.refusal ? " " + std::string(to_string(*got.refusal)) : "");
        EXPECT_EQ(got.row, want.row) << where;
        EXPECT_EQ(got.line, want.line) << where;
        EXPECT_EQ(got.state, want.state) << where;
        EXPECT_EQ(got.number, want.number) << where;
        EXPECT_EQ(got.refusal, want.refusal) << where;
        EXPECT_EQ(got.numberProblem, want.problem) << where;
        EXPECT_EQ(got.duplicateOf, want.duplicateOf) << where;
        EXPECT_EQ(got.count.parts, want.parts) << where;
        EXPECT_EQ(got.gatewayMessage,
                  got.refusal == Refusal::NotWindows1252 ? "" : gateway::Utf8ToWindows1252(got.message))
            << where;
    }
}

TEST(Plan, MessageColumnOfTheFixture) {
    std::ifstream in(kFixture, std::ios::binary);
    ASSERT_TRUE(in) << kFixture;
    PlanTotals totals;
    const auto rows = Plan(in, Options(MessageColumn{"mensagem"}), totals);
    using S = PlanVerdict;
    using P = NumberProblem;
    ExpectRows(rows, {
                         {2, 2, S::Send, "11987654321"},
                         {3, 3, S::Send, "21998765432"},
                         {4, 5, S::Refused, "", Refusal::BadNumber, P::Landline},
                         {5, 6, S::Refused, "", Refusal::BadNumber, P::MissingNinthDigit},
                         {6, 7, S::Duplicate, "11987654321", {}, {}, 2},
                         {8, 9, S::OptedOut, "11912345678"},
                         {9, 10, S::Refused, "31991234567", Refusal::EmptyMessage, {}, 0, 0},
                         {10, 11, S::Refused, "", Refusal::BadNumber, P::NotANumber},
                         {11, 12, S::Send, "11999990000", {}, {}, 0, 2},
                         {12, 13, S::Send, "11977771111"},
                     });
    EXPECT_EQ(rows[1].message, "Bruno, lembrete:\r\nfatura dia 11.");
    EXPECT_EQ(rows[1].gatewayMessage, "Bruno, lembrete:\r\nfatura dia 11.");
    EXPECT_FALSE(rows[1].count.unicode);
    EXPECT_EQ(rows[9].message, "Obrigado, Ivo: “pagamento recebido” €");
    EXPECT_EQ(rows[9].gatewayMessage, "Obrigado, Ivo: \x93pagamento recebido\x94 \x80");
    EXPECT_TRUE(rows[9].count.unicode);
    EXPECT_EQ(rows[2].typed, "011 3456-7890");
    EXPECT_EQ(totals.rows, 10u);
    EXPECT_EQ(totals.toSend, 4u);
    EXPECT_EQ(totals.refused, 4u);
    EXPECT_EQ(totals.duplicates, 1u);
    EXPECT_EQ(totals.optedOut, 1u);
    EXPECT_EQ(totals.partsToSend, 5u);
}

// Filled from the name, the repeated number carries another message and
// goes; with landlines allowed, so does the landline.
TEST(Plan, TemplateOverTheFixture) {
    std::ifstream in(kFixture, std::ios::binary);
    PlanOptions options = Options(Template("Olá {NOME}, sua fatura vence em { vencimento }."));
    options.allowLandlines = true;
    PlanTotals totals;
    const auto rows = Plan(in, std::move(options), totals);
    using S = PlanVerdict;
    using P = NumberProblem;
    ExpectRows(rows, {
                         {2, 2, S::Send, "11987654321"},
                         {3, 3, S::Send, "21998765432"},
                         {4, 5, S::Send, "1134567890"},
                         {5, 6, S::Refused, "", Refusal::BadNumber, P::MissingNinthDigit},
                         {6, 7, S::Send, "11987654321"},
                         {8, 9, S::OptedOut, "11912345678"},
                         {9, 10, S::Send, "31991234567"},
                         {10, 11, S::Refused, "", Refusal::BadNumber, P::NotANumber},
                         {11, 12, S::Send, "11999990000"},
                         {12, 13, S::Send, "11977771111"},
                     });
    EXPECT_EQ(rows[1].message, "Olá Bruno \"Bé\" Lima, sua fatura vence em 11/01/2027.");
    EXPECT_TRUE(rows[2].landline);
    EXPECT_EQ(totals.rows, 10u);
    EXPECT_EQ(totals.toSend, 7u);
    EXPECT_EQ(totals.refused, 2u);
    EXPECT_EQ(totals.duplicates, 0u);
    EXPECT_EQ(totals.optedOut, 1u);
    EXPECT_EQ(totals.partsToSend, 7u);
}

TEST(Plan, CharactersTheGatewayCannotCarryAndTheTransformation) {
    std::istringstream in("celular;nome\n11987654321;Ana\n11987654322;Zoë\n");
    PlanTotals totals;
    const auto plain = Plan(in, Options(Template("Oi {nome} 😀\nAté")), totals);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0].refusal, Refusal::NotWindows1252);
    EXPECT_EQ(plain[0].character, U'😀');
    EXPECT_EQ(plain[0].message, "Oi Ana 😀\r\nAté");
    EXPECT_EQ(plain[0].count.characters, 13u);  // the line break as CR LF

    // A transformation that drops what the code page lacks lets them go,
    // and its own line breaks become CR LF.
    in.clear();
    in.seekg(0);
    PlanOptions options = Options(Template("Oi {nome} 😀\nAté"));
    options.transform = [](std::u32string_view text) {
        std::u32string out;
        for (const char32_t c : text) {
            if (gateway::CodePointToWindows1252(c)) {
                out += c == U'ë' ? U'e' : c;
            } else {
                out += U"\n";
            }
        }
        return out;
    };
    const auto changed = Plan(in, std::move(options), totals);
    EXPECT_EQ(changed[0].state, PlanVerdict::Send);
    EXPECT_EQ(changed[0].message, "Oi Ana \r\n\r\nAté");
    EXPECT_EQ(changed[1].gatewayMessage, "Oi Zoe \r\n\r\nAt\xE9");
    EXPECT_EQ(totals.toSend, 2u);
}

// A message that does not fit one request is refused with how much would:
// exactly that much goes, one character more does not.
TEST(Plan, MessageTooLongForOneRequest) {
    const auto plan = [](std::size_t length) {
        std::istringstream in("celular;msg\n11987654321;" + [&] {
            std::string text;
            for (std::size_t i = 0; i < length; ++i) {
                text += "ç";  // escaped as three bytes
            }
            return text;
        }() + "\n");
        PlanTotals totals;
        return Plan(in, Options(MessageColumn{"msg"}), totals).at(0);
    };
    const PlannedRow over = plan(3000);
    ASSERT_EQ(over.refusal, Refusal::TooLong);
    EXPECT_GT(over.fits, 2500u);
    EXPECT_LT(over.fits, 2700u);  // 8000 bytes less the rest of the request, over 3
    EXPECT_EQ(plan(over.fits).state, PlanVerdict::Send);
    EXPECT_EQ(plan(over.fits + 1).refusal, Refusal::TooLong);
}

TEST(Plan, ColumnsThatAreNotThereStopItBeforeAnyRow) {
    const batch::Columns header({"nome", "numero", "msg"});
    const auto refuse = [&](PlanOptions options) -> std::string {
        try {
            batch::Planner planner(header, std::move(options));
        } catch (const batch::PlanError& e) {
            return std::string(to_string(e.kind())) + ":" + e.name();
        } catch (const batch::TemplateError& e) {
            return std::string(to_string(e.kind())) + ":" + e.name();
        }
        return "accepted";
    };
    PlanOptions options;
    options.numberColumn = "celular";
    options.message = MessageColumn{"msg"};
    EXPECT_EQ(refuse(options), "unknown-number-column:celular");
    options.numberColumn = "Numero";
    options.message = MessageColumn{"mensagem"};
    EXPECT_EQ(refuse(options), "unknown-message-column:mensagem");
    options.message = Template("Oi {nome}, {sobrenome}");
    EXPECT_EQ(refuse(options), "unknown-column:sobrenome");
    options.message = Template("Oi {nome}");
    EXPECT_EQ(refuse(options), "accepted");
}

}  // namespace

namespace {

// One clinic row planned with `--at "{data} {hora}"` and `offset`, on a
// fixed clock (Wednesday 06/01/2027 10:00 in São Paulo), the desk's clock
// São Paulo's, the window "Comercial" (seg–sáb, 8h–20h).
PlannedRow PlanReminder(const std::string& number, const std::string& date, const std::string& time,
                        std::string_view offset) {
    std::istringstream in("nome;celular;data;hora\nAna;" + number + ";" + date + ";" + time + "\n");
    PlanOptions options;
    options.numberColumn = "celular";
    options.message = Template("Olá {nome}, lembrete: sua consulta é {quando}.");
    options.action = gateway::Action::ScheduledSend;
    const batch::TimeZone desk = batch::TimeZone::Named("America/Sao_Paulo");
    options.at = batch::RowMomentRule{.at = Template("{data} {hora}"),
                                      .rule = {desk, batch::ParseAtOffset(offset), batch::kDefaultHorizon},
                                      .window = batch::PresetWindow(batch::WindowPreset::Commercial),
                                      .now = timetest::Sp(2027, 1, 6, 10, 0),
                                      .otherZone = desk};
    PlanTotals totals;
    std::vector<PlannedRow> rows = Plan(in, std::move(options), totals);
    return rows.at(0);
}

}  // namespace

// Each row at its own moment: the formats `--at` reads, the offsets, the
// refusals (passed, unreadable, 31/02), the window's moves in the
// recipient's time, the rows beyond the horizon, and {quando} said from the
// row's own sending moment.
TEST(Plan, EachRowAtItsOwnMoment) {
    using batch::MomentState;
    using batch::WindowMove;
    using timetest::Sp;
    struct Case {
        std::string name;
        std::string number;
        std::string date;
        std::string time;
        std::string offset;
        std::optional<Refusal> refusal;
        MomentState state = MomentState::Scheduled;
        batch::Instant placed{};
        WindowMove move = WindowMove::None;
        std::string when;  // {quando}
    };
    const Case cases[] = {
        {"a day before, dd/mm/aaaa",
         "11987654321",
         "07/01/2027",
         "14:30",
         "-24h",
         {},
         MomentState::Scheduled,
         Sp(2027, 1, 6, 14, 30),
         WindowMove::None,
         "amanhã às 14:30"},
        {"aaaa-mm-dd, -1d keeps the clock",
         "11987654321",
         "2027-01-08",
         "09:00",
         "-1d",
         {},
         MomentState::Scheduled,
         Sp(2027, 1, 7, 9, 0),
         WindowMove::None,
         "amanhã às 9h"},
        {"dd/mm/aa with one-digit day, month and hour",
         "11987654321",
         "8/1/27",
         "9:00",
         "-24h",
         {},
         MomentState::Scheduled,
         Sp(2027, 1, 7, 9, 0),
         WindowMove::None,
         "amanhã às 9h"},
        {"+30min the same day",
         "11987654321",
         "07/01/2027",
         "10:00",
         "+30min",
         {},
         MomentState::Scheduled,
         Sp(2027, 1, 7, 10, 30),
         WindowMove::None,
         "hoje às 10h"},
        {"a Sunday moves to Monday's opening",
         "11987654321",
         "11/01/2027",
         "08:30",
         "-24h",
         {},
         MomentState::Scheduled,
         Sp(2027, 1, 11, 8, 0),
         WindowMove::NextOpening,
         "hoje às 8:30"},
        {"21h moves back to 19:59, still ahead",
         "11987654321",
         "08/01/2027",
         "21:00",
         "-24h",
         {},
         MomentState::Scheduled,
         Sp(2027, 1, 7, 19, 59),
         WindowMove::Earlier,
         "amanhã às 21h"},
        {"five days before: a Sunday, so Monday",
         "11987654321",
         "15/01/2027",
         "10:00",
         "-5d",
         {},
         MomentState::Scheduled,
         Sp(2027, 1, 11, 8, 0),
         WindowMove::NextOpening,
         "sexta, 15/01, às 10h"},
        {"Acre's 05:00 moves back to 19:59 there the day before",
         "68999887766",
         "07/01/2027",
         "07:00",
         "-0min",
         {},
         MomentState::Scheduled,
         Sp(2027, 1, 6, 21, 59),
         WindowMove::Earlier,
         "amanhã às 5h"},
        {"a date alone is its 00:00: back to 19:59 the evening before",
         "11987654321",
         "08/01/2027",
         "",
         "+0min",
         {},
         MomentState::Scheduled,
         Sp(2027, 1, 7, 19, 59),
         WindowMove::Earlier,
         "amanhã à 0h"},
        {"beyond 30 days: aguardando",
         "11987654321",
         "20/03/2027",
         "10:00",
         "-24h",
         {},
         MomentState::Waiting,
         Sp(2027, 3, 19, 10, 0),
         WindowMove::None,
         "amanhã às 10h"},
        {"its moment has passed",
         "11987654321",
         "07/01/2027",
         "09:00",
         "-1d",
         Refusal::MomentPassed,
         MomentState::Passed,
         {},
         WindowMove::None,
         ""},
        {"now is not ahead",
         "11987654321",
         "07/01/2027",
         "10:00",
         "-24h",
         Refusal::MomentPassed,
         MomentState::Passed,
         {},
         WindowMove::None,
         ""},
        {"31/02 is no date",
         "11987654321",
         "31/02/2027",
         "10:00",
         "-24h",
         Refusal::BadMoment,
         MomentState::Refused,
         {},
         WindowMove::None,
         ""},
        {"24:00 is no time",
         "11987654321",
         "07/01/2027",
         "24:00",
         "-24h",
         Refusal::BadMoment,
         MomentState::Refused,
         {},
         WindowMove::None,
         ""},
        {"a word is no date",
         "11987654321",
         "amanhã",
         "10:00",
         "-24h",
         Refusal::BadMoment,
         MomentState::Refused,
         {},
         WindowMove::None,
         ""},
        {"an empty cell",
         "11987654321",
         "",
         "",
         "-24h",
         Refusal::BadMoment,
         MomentState::Refused,
         {},
         WindowMove::None,
         ""},
        {"a bad number is refused as such first",
         "1234",
         "31/02/2027",
         "10:00",
         "-24h",
         Refusal::BadNumber,
         MomentState::Refused,
         {},
         WindowMove::None,
         ""},
    };
    for (const Case& c : cases) {
        const PlannedRow row = PlanReminder(c.number, c.date, c.time, c.offset);
        ASSERT_TRUE(row.moment.has_value()) << c.name;
        EXPECT_EQ(row.refusal, c.refusal) << c.name;
        EXPECT_EQ(row.state, c.refusal ? PlanVerdict::Refused : PlanVerdict::Send) << c.name;
        EXPECT_EQ(row.moment->state, c.state) << c.name;
        EXPECT_EQ(row.at, c.date + (c.time.empty() ? " " : " " + c.time)) << c.name;
        if (c.refusal) {
            continue;
        }
        EXPECT_EQ(row.moment->placed.at, c.placed) << c.name;
        EXPECT_EQ(row.moment->placed.move, c.move) << c.name;
        EXPECT_EQ(row.message, "Olá Ana, lembrete: sua consulta é " + c.when + ".") << c.name;
    }
}

// {quando} depends only on the row's moments: planned again a day later
// (the row still ahead), the message is the same. The same number and text
// at two moments are two messages, not a duplicate.
TEST(Plan, ARowsOwnMomentRendersTheSameTextLaterAndIsPartOfItsIdentity) {
    const batch::TimeZone desk = batch::TimeZone::Named("America/Sao_Paulo");
    const auto plan = [&](batch::Instant now) {
        std::istringstream in(
            "nome;celular;data\nAna;11987654321;20/01/2027 15:00\nAna;11987654321;21/01/2027 15:00\n");
        PlanOptions options;
        options.numberColumn = "celular";
        options.message = Template("Oi {nome}, {quando}");
        options.at = batch::RowMomentRule{.at = Template("{data}"),
                                          .rule = {desk, batch::ParseAtOffset("-1d"), batch::kDefaultHorizon},
                                          .window = batch::PresetWindow(batch::WindowPreset::Commercial),
                                          .now = now,
                                          .otherZone = desk};
        PlanTotals totals;
        return Plan(in, std::move(options), totals);
    };
    const auto first = plan(timetest::Sp(2027, 1, 6, 10, 0));
    const auto later = plan(timetest::Sp(2027, 1, 15, 18, 0));
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(first[0].message, "Oi Ana, amanhã às 15h");
    EXPECT_EQ(later[0].message, first[0].message);
    EXPECT_EQ(first[1].state, PlanVerdict::Send) << "another moment, not a duplicate";
}

// Without --at, {quando} is a placeholder no column answers.
TEST(Plan, QuandoNeedsARowMoment) {
    std::istringstream in("nome;celular\nAna;11987654321\n");
    CsvReader reader(in);
    PlanOptions options;
    options.numberColumn = "celular";
    options.message = Template("Oi {nome}, {quando}");
    EXPECT_THROW(batch::Planner(reader.Header(), std::move(options)), batch::TemplateError);
}
