#include "batch/waiting.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "batch/dispatcher.hpp"
#include "batch/gateway_moment.hpp"
#include "gateway/answers.hpp"
#include "gateway/windows1252.hpp"
#include "store/history.hpp"
#include "store/journal.hpp"

namespace batch {

HandOverSummary HandOverWaiting(store::Database& db, const gateway::Client& client, const Credentials& account,
                                const TimeZone& gatewayZone, std::chrono::days horizon, Instant now,
                                const std::function<void(const HandedOver&)>& onRow, std::stop_token stop) {
    HandOverSummary summary;
    store::Journal journal(db, store::Durability::ProgramKill);
    store::History history(db);
    gateway::Inputs in;
    in.user = account.user;
    in.password = account.password;
    for (const std::int64_t batchId : journal.WaitingBatches()) {
        if (stop.stop_requested() || summary.outOfCredits) {
            summary.stopped = true;
            break;
        }
        std::vector<store::BatchRow> due;
        for (store::BatchRow& row : journal.Rows(batchId, store::SendState::Aguardando)) {
            const std::optional<Instant> at = FromGatewayMoment(row.date, row.time, gatewayZone);
            if (!at || *at <= now) {
                ++summary.passed;
            } else if (*at - now > horizon) {
                ++summary.waiting;
            } else {
                due.push_back(std::move(row));
            }
        }
        if (due.empty()) {
            continue;
        }
        ++summary.batches;
        history.SetBatch(batchId);
        Dispatcher dispatcher(client, db, journal, history, batchId, gateway::Action::SendNow, in, DispatchOptions{});
        std::size_t next = 0;
        const DispatchSource source = [&]() -> std::optional<DispatchRow> {
            if (next == due.size()) {
                return std::nullopt;
            }
            const store::BatchRow& waiting = due[next++];
            DispatchRow row;
            row.planned.row = static_cast<std::size_t>(waiting.row);
            row.planned.number = waiting.number;
            row.planned.typed = waiting.number;
            row.planned.gatewayMessage = waiting.message;
            row.planned.message = gateway::Windows1252ToUtf8(waiting.message);
            row.planned.count.parts = waiting.parts;
            row.date = waiting.date;
            row.time = waiting.time;
            row.note = static_cast<int>(next - 1);
            return row;
        };
        DispatchCallbacks callbacks;
        callbacks.onRow = [&](const Dispatched& done) {
            if (done.fate != Dispatched::Fate::Sent) {
                return;
            }
            ++summary.due;
            switch (done.state) {
                case store::SendState::Enviado:
                    ++summary.enviado;
                    break;
                case store::SendState::Recusado:
                    ++summary.recusado;
                    break;
                case store::SendState::Falhou:
                    ++summary.falhou;
                    break;
                case store::SendState::Enviando:
                case store::SendState::Incerto:
                case store::SendState::Aguardando:
                    ++summary.incerto;
                    break;
            }
            if (onRow) {
                onRow(HandedOver{batchId, due[static_cast<std::size_t>(done.row.note)], done.state, done.record});
            }
        };
        const DispatchSummary sent = dispatcher.Run(source, due.size(), callbacks, stop);
        summary.outOfCredits = sent.outOfCredits;
        summary.stopped = summary.stopped || sent.stopped;
    }
    history.SetBatch(std::nullopt);
    return summary;
}

OptOutReach ReachOptOut(store::Database& db, const gateway::Client& client, const std::function<Credentials()>& account,
                        std::string_view number, const TimeZone& gatewayZone, Instant now, std::stop_token stop) {
    OptOutReach reach;
    store::Journal journal(db, store::Durability::ProgramKill);
    store::History history(db);
    reach.dropped = journal.DropWaiting(number);
    std::optional<gateway::Inputs> in;
    for (const store::Journal::ScheduledOrder& order : journal.ScheduledOrdersOf(number)) {
        const std::optional<Instant> at = FromGatewayMoment(order.date, order.time, gatewayZone);
        if (!at || *at <= now) {
            continue;  // gone out already (or not a moment at all): nothing to cancel
        }
        if (stop.stop_requested()) {
            break;
        }
        ++reach.scheduled;
        if (!in) {
            const Credentials a = account();
            in = gateway::Inputs{};
            in->user = a.user;
            in->password = a.password;
        }
        history.SetBatch(order.batchId);
        const gateway::ActionRecord record =
            gateway::RunAction(client, gateway::Action::Cancel, *in, order.order, "batch", &history, stop);
        if (record.reply && gateway::IsSuccess(*record.reply)) {
            ++reach.cancelled;
        } else if (record.reply) {
            ++reach.refused;
        } else {
            ++reach.failed;
        }
    }
    history.SetBatch(std::nullopt);
    return reach;
}

}  // namespace batch
