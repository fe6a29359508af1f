#include "batch/moment.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/gateway_moment.hpp"
#include "batch/template.hpp"
#include "instants.hpp"

using batch::AtOffset;
using batch::AtProblem;
using batch::AtRule;
using batch::Instant;
using batch::MomentState;
using batch::SendingWindow;
using batch::TimeZone;
using batch::WindowMove;
using std::chrono::days;
using std::chrono::minutes;
using timetest::Clock;
using timetest::Sp;

namespace {

const TimeZone kSaoPaulo = TimeZone::Named("America/Sao_Paulo");

TEST(ReadAt, TheFormsARowsMomentComesIn) {
    const struct {
        std::string_view text;
        Instant at;
    } cases[] = {
        {"05/01/2027 14:30", Sp(2027, 1, 5, 14, 30)},
        {"05/01/27 14:30", Sp(2027, 1, 5, 14, 30)},
        {"2027-01-05 14:30", Sp(2027, 1, 5, 14, 30)},
        {"05/01/2027", Sp(2027, 1, 5, 0, 0)},
        {"2027-01-05", Sp(2027, 1, 5, 0, 0)},
        {"05/01/27", Sp(2027, 1, 5, 0, 0)},
        {"5/1/2027 9:05", Sp(2027, 1, 5, 9, 5)},
        {"  05/01/2027 \t 14:30 ", Sp(2027, 1, 5, 14, 30)},
        {"29/02/2028 23:59", Sp(2028, 2, 29, 23, 59)},
        {"31/12/2026 00:00", Sp(2026, 12, 31, 0, 0)},
        // A time São Paulo's clock showed twice (17/02/2019): the first.
        {"16/02/2019 23:30", Clock(2019, 2, 16, 23, 30, -2)},
    };
    for (const auto& c : cases) {
        const auto reading = batch::ReadAt(c.text, kSaoPaulo);
        EXPECT_EQ(reading.problem, std::nullopt) << c.text;
        EXPECT_EQ(reading.at, c.at) << c.text;
    }
    // The desk's zone decides the instant.
    EXPECT_EQ(batch::ReadAt("05/01/2027 14:30", TimeZone::Named("America/Rio_Branco")).at,
              Clock(2027, 1, 5, 14, 30, -5));
}

TEST(ReadAt, Refusals) {
    const struct {
        std::string_view text;
        AtProblem problem;
    } cases[] = {
        {"", AtProblem::Empty},
        {" \t ", AtProblem::Empty},
        {"amanhã", AtProblem::Unreadable},
        {"05/01/2027 14h30", AtProblem::Unreadable},
        {"05/01/2027 14:30:00", AtProblem::Unreadable},
        {"05/01/2027 14:3", AtProblem::Unreadable},
        {"05/01/2027 14", AtProblem::Unreadable},
        {"05/01/2027 14:30 x", AtProblem::Unreadable},
        {"05-01-2027 14:30", AtProblem::Unreadable},
        {"2027/01/05 14:30", AtProblem::Unreadable},
        {"05/01/027", AtProblem::Unreadable},
        {"05/01", AtProblem::Unreadable},
        {"27-01-05", AtProblem::Unreadable},
        {"05.01.2027", AtProblem::Unreadable},
        {"31/02/2027 10:00", AtProblem::NoSuchDate},
        {"29/02/2027", AtProblem::NoSuchDate},
        {"05/13/2027", AtProblem::NoSuchDate},
        {"00/01/2027", AtProblem::NoSuchDate},
        {"2027-04-31", AtProblem::NoSuchDate},
        {"05/01/2027 24:00", AtProblem::NoSuchTime},
        {"05/01/2027 10:60", AtProblem::NoSuchTime},
        {"04/11/2018 00:30", AtProblem::SkippedTime},  // São Paulo's clock went from 00:00 to 01:00
    };
    for (const auto& c : cases) {
        EXPECT_EQ(batch::ReadAt(c.text, kSaoPaulo).problem, c.problem) << c.text;
    }
}

TEST(ParseAtOffset, FormsAndJunk) {
    const struct {
        std::string_view value;
        AtOffset offset;
        std::string formatted;
    } cases[] = {
        {"-24h", {days(0), minutes(-24 * 60)}, "-24h"}, {"-1d", {days(-1), minutes(0)}, "-1d"},
        {"-5d", {days(-5), minutes(0)}, "-5d"},         {"+30min", {days(0), minutes(30)}, "+30min"},
        {"90min", {days(0), minutes(90)}, "+90min"},    {"+2h", {days(0), minutes(120)}, "+2h"},
        {" -1d ", {days(-1), minutes(0)}, "-1d"},       {"+0min", {}, "+0min"},
    };
    for (const auto& c : cases) {
        const AtOffset offset = batch::ParseAtOffset(c.value);
        EXPECT_EQ(offset, c.offset) << c.value;
        EXPECT_EQ(batch::FormatAtOffset(offset), c.formatted) << c.value;
        EXPECT_EQ(batch::ParseAtOffset(c.formatted), offset) << c.formatted;
    }
    for (const std::string_view junk : {"", "-", "+", "1", "-24", "1m", "-1 d", "--1d", "+-1d", "+1.5h", "1dd", "-1D",
                                        "d", "-1day", "-1d2h", "999999min", "ontem"}) {
        EXPECT_THROW(batch::ParseAtOffset(junk), batch::AtOffsetError) << junk;
    }
    try {
        batch::ParseAtOffset("-1 dia");
    } catch (const batch::AtOffsetError& error) {
        EXPECT_STREQ(error.what(),
                     "offset '-1 dia': expected a sign, a whole number and d, h or min (-24h, -1d, +30min)");
    }
}

TEST(ApplyAtOffset, DaysMoveOnTheClockHoursAndMinutesOnTime) {
    // São Paulo's daylight saving began on 04/11/2018 at 00:00: a day
    // before 04/11 09:00 is 03/11 09:00 on the clock, 23 hours earlier.
    const Instant at = Clock(2018, 11, 4, 9, 0, -2);
    EXPECT_EQ(batch::ApplyAtOffset(at, batch::ParseAtOffset("-1d"), kSaoPaulo), Clock(2018, 11, 3, 9, 0, -3));
    EXPECT_EQ(batch::ApplyAtOffset(at, batch::ParseAtOffset("-24h"), kSaoPaulo), Clock(2018, 11, 3, 8, 0, -3));
    EXPECT_EQ(batch::ApplyAtOffset(Sp(2027, 1, 5, 9, 0), batch::ParseAtOffset("-5d"), kSaoPaulo),
              Sp(2026, 12, 31, 9, 0));
    EXPECT_EQ(batch::ApplyAtOffset(Sp(2027, 1, 5, 23, 45), batch::ParseAtOffset("+30min"), kSaoPaulo),
              Sp(2027, 1, 6, 0, 15));
}

// Each row's moment with the default window, against a fixed now: Monday
// 04/01/2027 10:00 in São Paulo; the desk in São Paulo.
TEST(DecideRowMoment, TheMomentTheRefusalsAndTheWindowsMoves) {
    const Instant now = Sp(2027, 1, 4, 10, 0);
    const SendingWindow window;
    const struct {
        const char* name;
        std::string_view at;
        std::string_view offset;
        std::string_view number;
        MomentState state;
        std::optional<batch::GatewayMoment> moment = std::nullopt;  // São Paulo's clock
        WindowMove move = WindowMove::None;
        std::optional<AtProblem> problem = std::nullopt;
        days horizon = batch::kDefaultHorizon;
    } cases[] = {
        {"a day before, inside", "06/01/2027 14:30", "-24h", "11987654321", MomentState::Scheduled,
         batch::GatewayMoment{"05/01/2027", "14:30"}},
        {"-1d the same", "06/01/2027 14:30", "-1d", "11987654321", MomentState::Scheduled,
         batch::GatewayMoment{"05/01/2027", "14:30"}},
        {"five days before a bill", "2027-01-11 09:00", "-5d", "11987654321", MomentState::Scheduled,
         batch::GatewayMoment{"06/01/2027", "09:00"}},
        {"half an hour after", "04/01/2027 15:00", "+30min", "11987654321", MomentState::Scheduled,
         batch::GatewayMoment{"04/01/2027", "15:30"}},
        {"no offset", "04/01/2027 10:01", "+0min", "11987654321", MomentState::Scheduled,
         batch::GatewayMoment{"04/01/2027", "10:01"}},
        {"passed", "04/01/2027 09:00", "+0min", "11987654321", MomentState::Passed},
        {"now is passed", "04/01/2027 10:00", "+0min", "11987654321", MomentState::Passed},
        {"passed after the offset", "05/01/2027 09:00", "-24h", "11987654321", MomentState::Passed},
        {"before the window: 19:59 the evening before", "05/01/2027 07:00", "+0min", "11987654321",
         MomentState::Scheduled, batch::GatewayMoment{"04/01/2027", "19:59"}, WindowMove::Earlier},
        {"after the window: 19:59 that evening", "04/01/2027 19:45", "+30min", "11987654321", MomentState::Scheduled,
         batch::GatewayMoment{"04/01/2027", "19:59"}, WindowMove::Earlier},
        {"sunday: too far from saturday, monday 8h", "11/01/2027 08:30", "-1d", "11987654321", MomentState::Scheduled,
         batch::GatewayMoment{"11/01/2027", "08:00"}, WindowMove::NextOpening},
        {"in Acre: 7h there, 19:59 there the evening before", "06/01/2027 09:00", "-24h", "68999990000",
         MomentState::Scheduled, batch::GatewayMoment{"04/01/2027", "21:59"}, WindowMove::Earlier},
        {"a date alone is its midnight: 19:59 the day before", "06/01/2027", "+0min", "11987654321",
         MomentState::Scheduled, batch::GatewayMoment{"05/01/2027", "19:59"}, WindowMove::Earlier},
        {"beyond the horizon: aguardando", "10/02/2027 10:00", "+0min", "11987654321", MomentState::Waiting,
         batch::GatewayMoment{"10/02/2027", "10:00"}},
        {"a longer horizon", "10/02/2027 10:00", "+0min", "11987654321", MomentState::Scheduled,
         batch::GatewayMoment{"10/02/2027", "10:00"}, WindowMove::None, std::nullopt, days(60)},
        {"exactly at the horizon", "03/02/2027 10:00", "+0min", "11987654321", MomentState::Scheduled,
         batch::GatewayMoment{"03/02/2027", "10:00"}},
        {"31/02", "31/02/2027 10:00", "-24h", "11987654321", MomentState::Refused, std::nullopt, WindowMove::None,
         AtProblem::NoSuchDate},
        {"unreadable", "amanhã 10h", "-24h", "11987654321", MomentState::Refused, std::nullopt, WindowMove::None,
         AtProblem::Unreadable},
        {"an empty cell", "", "-24h", "11987654321", MomentState::Refused, std::nullopt, WindowMove::None,
         AtProblem::Empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AtRule rule{kSaoPaulo, batch::ParseAtOffset(c.offset), c.horizon};
        const auto moment = batch::DecideRowMoment(c.at, rule, window, *batch::NumberZone(c.number), now);
        EXPECT_EQ(moment.state, c.state);
        EXPECT_EQ(moment.problem, c.problem);
        if (c.moment) {
            EXPECT_EQ(batch::ToGatewayMoment(moment.placed.at, kSaoPaulo), *c.moment);
            EXPECT_EQ(moment.placed.move, c.move);
        }
    }
}

TEST(DecideRowMoment, TheAppointmentIsBeforeTheOffsetAndARerunDecidesTheSame) {
    const AtRule rule{kSaoPaulo, batch::ParseAtOffset("-24h")};
    const TimeZone zone = *batch::NumberZone("11987654321");
    const auto first = batch::DecideRowMoment("08/01/2027 14:30", rule, SendingWindow{}, zone, Sp(2027, 1, 4, 10, 0));
    const auto later = batch::DecideRowMoment("08/01/2027 14:30", rule, SendingWindow{}, zone, Sp(2027, 1, 6, 22, 0));
    EXPECT_EQ(first.appointment, Sp(2027, 1, 8, 14, 30));
    EXPECT_EQ(first.requested, Sp(2027, 1, 7, 14, 30));
    EXPECT_EQ(first.placed, later.placed);
    EXPECT_EQ(batch::SayWhen(first.appointment, first.placed.at, zone),
              batch::SayWhen(later.appointment, later.placed.at, zone));
    EXPECT_EQ(batch::SayWhen(first.appointment, first.placed.at, zone), "amanhã às 14:30");
}

TEST(SayWhen, RelativeToTheRowsSendingMomentInTheRecipientsClock) {
    const Instant monday = Sp(2027, 1, 4, 10, 0);
    const struct {
        Instant appointment;
        Instant sending;
        std::string_view text;
    } cases[] = {
        {Sp(2027, 1, 4, 18, 0), monday, "hoje às 18h"},
        {Sp(2027, 1, 4, 18, 30), monday, "hoje às 18:30"},
        {Sp(2027, 1, 4, 9, 5), monday, "hoje às 9:05"},
        {Sp(2027, 1, 5, 14, 30), monday, "amanhã às 14:30"},
        {Sp(2027, 1, 5, 1, 0), monday, "amanhã à 1h"},
        {Sp(2027, 1, 5, 0, 30), monday, "amanhã à 0:30"},
        {Sp(2027, 1, 3, 14, 30), monday, "ontem às 14:30"},
        {Sp(2027, 1, 6, 9, 0), monday, "quarta, 06/01, às 9h"},
        {Sp(2027, 1, 7, 9, 0), monday, "quinta, 07/01, às 9h"},
        {Sp(2027, 1, 8, 9, 0), monday, "sexta, 08/01, às 9h"},
        {Sp(2027, 1, 9, 9, 0), monday, "sábado, 09/01, às 9h"},
        {Sp(2027, 1, 10, 9, 0), monday, "domingo, 10/01, às 9h"},
        {Sp(2027, 1, 5, 9, 0), Sp(2027, 1, 2, 10, 0), "terça, 05/01, às 9h"},
        {Sp(2027, 1, 4, 9, 0), Sp(2027, 1, 1, 10, 0), "segunda, 04/01, às 9h"},
        {Sp(2027, 1, 4, 9, 0), Sp(2026, 12, 30, 10, 0), "segunda, 04/01, às 9h"},
        {Sp(2027, 1, 11, 9, 0), monday, "11/01 às 9h"},
        {Sp(2027, 2, 1, 16, 45), monday, "01/02 às 16:45"},
        {Sp(2026, 12, 28, 9, 0), monday, "28/12/2026 às 9h"},
        {Sp(2027, 1, 5, 9, 0), Sp(2026, 12, 20, 10, 0), "05/01/2027 às 9h"},
        // The day is the recipient's: late at night the sending moment's day.
        {Sp(2027, 1, 4, 23, 59), Sp(2027, 1, 4, 0, 0), "hoje às 23:59"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(batch::SayWhen(c.appointment, c.sending, kSaoPaulo), c.text) << c.text;
    }
    // 01:30 on Tuesday in São Paulo is 23:30 on Monday in Acre.
    const TimeZone acre = TimeZone::Named("America/Rio_Branco");
    EXPECT_EQ(batch::SayWhen(Sp(2027, 1, 5, 1, 30), monday, kSaoPaulo), "amanhã à 1:30");
    EXPECT_EQ(batch::SayWhen(Sp(2027, 1, 5, 1, 30), monday, acre), "hoje às 23:30");
}

TEST(WithWhenColumn, AMessageTemplateMayNameQuando) {
    const batch::Columns file({"nome", "telefone", "data"});
    const batch::Columns columns = batch::WithWhenColumn(file);
    EXPECT_EQ(columns.Names(), (std::vector<std::string>{"nome", "telefone", "data", "quando"}));
    const auto bound = batch::Template("Olá {nome}, sua consulta é {quando}.").Bind(columns);
    std::vector<std::string> fields = {"Ana", "11987654321", "05/01/2027 14:30"};
    fields.push_back(batch::SayWhen(Sp(2027, 1, 5, 14, 30), Sp(2027, 1, 4, 14, 30), kSaoPaulo));
    std::string message;
    bound.Fill(fields, message);
    EXPECT_EQ(message, "Olá Ana, sua consulta é amanhã às 14:30.");
    // The file's own column of that name wins.
    const batch::Columns own({"Nome", "Quando"});
    EXPECT_EQ(batch::WithWhenColumn(own).Names(), own.Names());
    // Without it, the template does not bind to the file alone.
    EXPECT_THROW(batch::Template("{quando}").Bind(file), batch::TemplateError);
}

}  // namespace
