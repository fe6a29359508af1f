#include "batch/followed_orders.hpp"

#include <algorithm>
#include <chrono>
#include <map>

#include "batch/follow_up.hpp"
#include "batch/gateway_moment.hpp"
#include "gateway/answers.hpp"
#include "store/history.hpp"
#include "store/journal.hpp"

namespace batch {
namespace {

Instant ToInstant(store::Time t) { return std::chrono::floor<std::chrono::seconds>(t); }

}  // namespace

bool FollowedOrder::Open(std::span<const std::string_view> finals) const { return StillOpen(state, finals); }

bool FollowedOrder::Due(Instant now) const { return Open() && QueryDue(since, lastQuery, queries, now); }

std::optional<Instant> NextQueryOf(const std::vector<FollowedOrder>& orders) {
    std::optional<Instant> first;
    for (const FollowedOrder& f : orders) {
        if (!f.Open()) {
            continue;
        }
        if (const std::optional<Instant> next = NextQuery(f.since, f.lastQuery, f.queries); next) {
            first = std::min(first.value_or(*next), *next);
        }
    }
    return first;
}

std::vector<FollowedOrder> FollowedOrders(store::Database& db, std::int64_t batchId, const TimeZone& scheduleZone) {
    store::Journal journal(db, store::Durability::ProgramKill);
    store::History history(db);
    std::vector<FollowedOrder> orders;
    for (const store::BatchRow& row : journal.Rows(batchId, store::SendState::Enviado)) {
        if (row.order.empty()) {
            continue;
        }
        FollowedOrder f;
        f.order = row.order;
        Instant sent = ToInstant(row.updated);
        std::optional<Instant> scheduled;
        if (const std::optional<store::Entry> send = row.historyId ? history.Get(*row.historyId) : std::nullopt) {
            f.baseAddress = send->record.baseAddress;
            if (send->record.ended != store::Time{}) {
                sent = ToInstant(send->record.ended);
            }
            if (send->record.action == gateway::Action::ScheduledSend) {
                f.scheduled = true;
                scheduled = FromGatewayMoment(send->record.date, send->record.time, scheduleZone);
            }
        }
        f.since = FollowedSince(sent, scheduled);
        const std::vector<store::OrderState> states = history.States(f.baseAddress, f.order);
        if (!states.empty()) {
            f.state = states.front().reply;
        }
        for (const store::OrderState& s : states) {
            const Instant read = ToInstant(s.read);
            if (read >= f.since) {
                f.lastQuery = std::max(f.lastQuery.value_or(read), read);
                ++f.queries;
            }
        }
        orders.push_back(std::move(f));
    }
    return orders;
}

GatewayStateTotals TotalsOf(const std::vector<FollowedOrder>& orders) {
    GatewayStateTotals totals;
    std::map<std::string, std::int64_t> byState;
    for (const FollowedOrder& f : orders) {
        if (!f.state) {
            ++totals.noAnswer;
        } else if (gateway::IsRefusal(*f.state)) {
            ++totals.refused;
        } else {
            ++byState[*f.state];
        }
    }
    totals.states.assign(byState.begin(), byState.end());
    std::stable_sort(totals.states.begin(), totals.states.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return totals;
}

}  // namespace batch
