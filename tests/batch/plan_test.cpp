#include "batch/plan.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gateway/windows1252.hpp"

using batch::CsvReader;
using batch::MessageColumn;
using batch::NumberProblem;
using batch::PlannedRow;
using batch::PlanOptions;
using batch::PlanTotals;
using batch::Refusal;
using batch::RowState;
using batch::Template;

namespace {

// The fixture: Windows-1252, `;`, CR LF, a quoted message with a bare LF
// inside, messy numbers, a landline, a repeated row, a blank line.
const std::string kFixture = std::string(TORPEDO_BATCH_DATA) + "/lista.csv";

struct Expected {
    std::size_t row;
    std::size_t line;
    RowState state;
    std::string number = "";
    std::optional<Refusal> refusal = std::nullopt;
    std::optional<NumberProblem> problem = std::nullopt;
    std::size_t duplicateOf = 0;
    std::size_t parts = 1;
};

PlanOptions Options(batch::MessageSource message) {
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
    using S = RowState;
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
    using S = RowState;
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
    EXPECT_EQ(changed[0].state, RowState::Send);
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
    EXPECT_EQ(plan(over.fits).state, RowState::Send);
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
