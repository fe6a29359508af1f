#include "batch/follow_up.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "batch/followed_orders.hpp"
#include "instants.hpp"

using batch::FollowedSince;
using batch::Instant;
using batch::NextQuery;
using batch::QueryDue;
using batch::StillOpen;
using namespace std::chrono_literals;
using timetest::Sp;

namespace {

TEST(FollowUp, AnOrderIsOpenUntilAFinalStateOrARefusal) {
    struct Case {
        std::optional<std::string> state;
        bool open;
    };
    const Case cases[] = {
        {std::nullopt, true},
        {"AGENDADO", true},
        {"EM PROCESSAMENTO", true},
        {"", true},
        {"ENVIADO", false},
        {"CANCELADO", false},
        {"enviado", true},  // states compare byte for byte
        {"ENVIADO ", true},
        {"ERRO: pedido não encontrado", false},
        {"  erro: usuário ou senha inválidos", false},
    };
    for (const Case& c : cases) {
        const std::optional<std::string_view> state =
            c.state ? std::optional<std::string_view>(*c.state) : std::nullopt;
        EXPECT_EQ(StillOpen(state), c.open) << c.state.value_or("(none)");
    }
    const std::string_view finals[] = {"ENTREGUE"};
    EXPECT_TRUE(StillOpen("ENVIADO", finals));
    EXPECT_FALSE(StillOpen("ENTREGUE", finals));
    EXPECT_FALSE(StillOpen("ERRO: x", finals)) << "a refusal is final whatever the setting";
}

TEST(FollowUp, TheFollowingCountsFromTheSendOrItsLaterScheduledMoment) {
    const Instant sent = Sp(2027, 3, 1, 10, 0);
    EXPECT_EQ(FollowedSince(sent, std::nullopt), sent);
    EXPECT_EQ(FollowedSince(sent, Sp(2027, 3, 4, 9, 0)), Sp(2027, 3, 4, 9, 0));
    EXPECT_EQ(FollowedSince(sent, Sp(2027, 3, 1, 9, 0)), sent) << "a moment already past when sent";
}

TEST(FollowUp, QueriesBackOffThenComeEverySixHoursForThreeDays) {
    const Instant since = Sp(2027, 3, 1, 10, 0);
    struct Case {
        const char* what;
        std::optional<Instant> last;
        std::size_t queries;
        std::optional<Instant> next;
    };
    const Case cases[] = {
        {"never asked", std::nullopt, 0, Sp(2027, 3, 1, 10, 1)},
        {"asked once", Sp(2027, 3, 1, 10, 1), 1, Sp(2027, 3, 1, 10, 6)},
        {"asked twice", Sp(2027, 3, 1, 10, 6), 2, Sp(2027, 3, 1, 10, 21)},
        {"asked three times", Sp(2027, 3, 1, 10, 21), 3, Sp(2027, 3, 1, 11, 21)},
        {"asked four times", Sp(2027, 3, 1, 11, 21), 4, Sp(2027, 3, 1, 17, 21)},
        {"asked ten times", Sp(2027, 3, 2, 23, 0), 10, Sp(2027, 3, 3, 5, 0)},
        {"late queries pause from the last one", Sp(2027, 3, 2, 8, 30), 1, Sp(2027, 3, 2, 8, 35)},
        {"the last pause ends at 72 hours", Sp(2027, 3, 4, 7, 0), 12, Sp(2027, 3, 4, 10, 0)},
        {"asked at 72 hours: done", Sp(2027, 3, 4, 10, 0), 13, std::nullopt},
        {"asked after 72 hours: done", Sp(2027, 3, 5, 8, 0), 1, std::nullopt},
        {"asked before the scheduled moment", Sp(2027, 2, 27, 9, 0), 1, Sp(2027, 3, 1, 10, 5)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NextQuery(since, c.last, c.queries), c.next) << c.what;
    }
}

TEST(FollowUp, AQueryIsDueFromItsMomentOn) {
    const Instant since = Sp(2027, 3, 1, 10, 0);
    EXPECT_FALSE(QueryDue(since, std::nullopt, 0, Sp(2027, 3, 1, 10, 0) + 59s));
    EXPECT_TRUE(QueryDue(since, std::nullopt, 0, Sp(2027, 3, 1, 10, 1)));
    EXPECT_TRUE(QueryDue(since, std::nullopt, 0, Sp(2027, 3, 9, 0, 0))) << "never asked: once, however late";
    EXPECT_FALSE(QueryDue(since, Sp(2027, 3, 1, 10, 1), 1, Sp(2027, 3, 1, 10, 5)));
    EXPECT_TRUE(QueryDue(since, Sp(2027, 3, 1, 10, 1), 1, Sp(2027, 3, 1, 10, 6)));
    EXPECT_FALSE(QueryDue(since, Sp(2027, 3, 4, 10, 0), 13, Sp(2027, 3, 9, 0, 0))) << "past 72 hours";
    EXPECT_FALSE(QueryDue(Sp(2027, 3, 4, 9, 0), std::nullopt, 0, Sp(2027, 3, 1, 10, 0)))
        << "a scheduled order before its moment";
}

TEST(FollowUp, OrdersAreCountedByTheirLatestStateTheMostCommonFirst) {
    const auto order = [](std::optional<std::string> state) {
        batch::FollowedOrder f;
        f.state = std::move(state);
        return f;
    };
    const std::vector<batch::FollowedOrder> orders = {
        order("ENVIADO"),  order("AGENDADO"),   order("CANCELADO"),
        order("AGENDADO"), order(std::nullopt), order("ERRO: pedido não encontrado"),
        order("AGENDADO"), order("ENVIADO"),    order("EM ROTA"),
    };
    const batch::GatewayStateTotals totals = batch::TotalsOf(orders);
    const std::vector<std::pair<std::string, std::int64_t>> states = {
        {"AGENDADO", 3}, {"ENVIADO", 2}, {"CANCELADO", 1}, {"EM ROTA", 1}};
    EXPECT_EQ(totals.states, states) << "ties by name";
    EXPECT_EQ(totals.refused, 1);
    EXPECT_EQ(totals.noAnswer, 1);
    EXPECT_FALSE(orders[0].Open());
    EXPECT_TRUE(orders[1].Open());
    EXPECT_FALSE(orders[5].Open()) << "a refusal is final";
}

TEST(FollowUp, TheNextQueryOfABatchIsItsEarliestOpenOrders) {
    const auto order = [](std::optional<std::string> state, Instant since, std::optional<Instant> last,
                          std::size_t queries) {
        batch::FollowedOrder f;
        f.state = std::move(state);
        f.since = since;
        f.lastQuery = last;
        f.queries = queries;
        return f;
    };
    const Instant sent = Sp(2027, 3, 1, 10, 0);
    const std::vector<batch::FollowedOrder> orders = {
        order("ENVIADO", sent, sent + 1min, 1),              // final: asked no more
        order("AGENDADO", sent, sent + 6min, 2),             // next at 10:21
        order(std::nullopt, Sp(2027, 3, 2, 9, 0), {}, 0),    // scheduled for the next day
        order("AGENDADO", sent, Sp(2027, 3, 4, 10, 0), 13),  // 72 hours done
    };
    EXPECT_EQ(batch::NextQueryOf(orders), Sp(2027, 3, 1, 10, 21));
    EXPECT_EQ(batch::NextQueryOf({orders[0], orders[3]}), std::nullopt);
    EXPECT_EQ(batch::NextQueryOf({orders[2], orders[3]}), Sp(2027, 3, 2, 9, 1));
}

}  // namespace
