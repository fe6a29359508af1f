#include "cli/batch_follow.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch/followed_orders.hpp"
#include "batch/waiting.hpp"
#include "batch/zones.hpp"
#include "cli/history_log.hpp"
#include "cli/report.hpp"
#include "gateway/record.hpp"
#include "gateway/windows1252.hpp"
#include "store/history.hpp"
#include "store/journal.hpp"

namespace cli {
namespace {

using Json = nlohmann::ordered_json;
using batch::Instant;

std::string Line(const Json& object) { return JsonLineOf(object.dump(-1, ' ', false, Json::error_handler_t::replace)); }

// A scheduled send's data and hora, as its request gave them, are on the
// gateway's clock: the settings' zone (America/Sao_Paulo unless set).
batch::TimeZone GatewayZoneOf(const Access& access) {
    const std::optional<std::string> zone = access.gatewayZone ? access.gatewayZone() : std::nullopt;
    const std::optional<batch::TimeZone> found = zone ? batch::TimeZone::Find(*zone) : std::nullopt;
    return found.value_or(batch::TimeZone::Named(batch::kDefaultGatewayZone));
}

std::vector<batch::FollowedOrder> OrdersOf(store::Database& db, std::int64_t batchId,
                                           const batch::TimeZone& gatewayZone) {
    return batch::FollowedOrders(db, batchId, gatewayZone);
}

// The totals need no moment: read on the default zone.
std::vector<batch::FollowedOrder> OrdersOf(store::Database& db, std::int64_t batchId) {
    return OrdersOf(db, batchId, batch::TimeZone::Named(batch::kDefaultGatewayZone));
}

// The totals with the states in UTF-8.
struct StateTotals {
    std::vector<std::pair<std::string, std::int64_t>> states;
    std::int64_t refused = 0;
    std::int64_t noAnswer = 0;
};

StateTotals Utf8Totals(const std::vector<batch::FollowedOrder>& orders) {
    const batch::GatewayStateTotals t = batch::TotalsOf(orders);
    StateTotals totals{{}, t.refused, t.noAnswer};
    for (const auto& [state, n] : t.states) {
        totals.states.emplace_back(gateway::Windows1252ToUtf8(state), n);
    }
    return totals;
}

std::string TotalsLine(const StateTotals& t) {
    std::string line = "gateway states: ";
    for (const auto& [state, n] : t.states) {
        line += (state.empty() ? std::string("(empty)") : state) + " " + std::to_string(n) + " · ";
    }
    return line + "refused " + std::to_string(t.refused) + " · no answer yet " + std::to_string(t.noAnswer) + "\n";
}

Json TotalsJson(const StateTotals& t) {
    Json states = Json::object();
    for (const auto& [state, n] : t.states) {
        states[state] = n;
    }
    return {{"states", states}, {"refused", t.refused}, {"no_answer", t.noAnswer}};
}

std::string RowsLine(const store::BatchCounts& n) {
    return "rows: " + std::to_string(n.enviado) + " enviado · " + std::to_string(n.recusado) + " recusado · " +
           std::to_string(n.falhou) + " falhou · " + std::to_string(n.incerto) + " incerto · " +
           std::to_string(n.enviando) + " enviando\n";
}

Json RowsJson(const store::BatchCounts& n) {
    return {{"enviado", n.enviado},
            {"recusado", n.recusado},
            {"falhou", n.falhou},
            {"incerto", n.incerto},
            {"enviando", n.enviando}};
}

// Where the gateway and the account come from, each asked for once and only
// when an order is to be asked for.
class Asker {
public:
    Asker(const Access& access, store::History& history) : access_(access), history_(history), sink_(history) {}

    const gateway::Client& Client() {
        if (!client_) {
            client_.emplace(access_.client());
        }
        return *client_;
    }

    // Asks the state of `order`, kept in the history with the batch; false
    // when the query got no answer (said on standard error).
    bool Ask(std::int64_t batchId, const std::string& order) {
        if (!in_) {
            const batch::Credentials account = access_.account();
            in_ = gateway::Inputs{account.user, account.password, "", "", "", ""};
        }
        history_.SetBatch(batchId);
        const gateway::ActionRecord record =
            gateway::RunAction(Client(), gateway::Action::Status, *in_, order, "cli", &sink_);
        history_.SetBatch(std::nullopt);
        if (!record.Answered()) {
            Complain("order " + gateway::Windows1252ToUtf8(order) + ": " +
                     gateway::Windows1252ToUtf8(record.failureMessage));
            return false;
        }
        return true;
    }

private:
    const Access& access_;
    store::History& history_;
    HistoryLog sink_;  // once off for the run, off for the other batches too
    std::optional<gateway::Client> client_;
    std::optional<gateway::Inputs> in_;
};

struct Refreshed {
    std::size_t asked = 0;
    std::size_t failed = 0;
    std::size_t elsewhere = 0;  // open orders sent through another gateway, not asked
};

// Asks the batch's open orders: the due ones, or all of them.
Refreshed Refresh(store::Database& db, std::int64_t batchId, bool all, Asker& asker,
                  const batch::TimeZone& gatewayZone) {
    Refreshed done;
    const Instant now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    for (const batch::FollowedOrder& f : OrdersOf(db, batchId, gatewayZone)) {
        if (all ? !f.Open() : !f.Due(now)) {
            continue;
        }
        if (f.baseAddress != asker.Client().BaseAddress()) {
            ++done.elsewhere;
            continue;
        }
        ++done.asked;
        done.failed += asker.Ask(batchId, f.order) ? 0 : 1;
    }
    return done;
}

std::string Orders(std::size_t n) { return std::to_string(n) + (n == 1 ? " order" : " orders"); }

std::string AskedLine(std::int64_t batchId, const Refreshed& r) {
    std::string line = "batch " + std::to_string(batchId) + ": asked " + Orders(r.asked) + ", " +
                       std::to_string(r.asked - r.failed) + " answered";
    if (r.elsewhere > 0) {
        line += ", " + Orders(r.elsewhere) + " sent through another gateway not asked";
    }
    return line + "\n";
}

Json AskedJson(std::int64_t batchId, const Refreshed& r) {
    return {{"batch", batchId},
            {"asked", r.asked},
            {"answered", r.asked - r.failed},
            {"failed", r.failed},
            {"other_gateway", r.elsewhere}};
}

}  // namespace

std::string GatewayStatesLine(store::Database& db, std::int64_t batchId) {
    return TotalsLine(Utf8Totals(OrdersOf(db, batchId)));
}

nlohmann::ordered_json GatewayStatesJson(store::Database& db, std::int64_t batchId) {
    return TotalsJson(Utf8Totals(OrdersOf(db, batchId)));
}

int RefreshBatch(const Invocation& c, std::int64_t batchId, Output& out, const Access& access) {
    store::Database db;
    store::Journal journal(db, store::Durability::ProgramKill);
    if (!journal.Get(batchId)) {
        Fail(out, c.json, "batch refresh", "no-such-batch",
             "there is no batch " + std::to_string(batchId) + " (see batch list)");
        return 1;
    }
    store::History history(db);
    Asker asker(access, history);
    const Refreshed r = Refresh(db, batchId, c.all, asker, GatewayZoneOf(access));
    const StateTotals totals = Utf8Totals(OrdersOf(db, batchId));
    const store::BatchCounts rows = journal.Counts(batchId);
    if (c.json) {
        Json o = {{"action", "batch refresh"}};
        o.update(AskedJson(batchId, r));
        o["gateway_states"] = TotalsJson(totals);
        o["rows"] = RowsJson(rows);
        out.Write(Line(o));
    } else {
        out.Write(AskedLine(batchId, r) + TotalsLine(totals) + RowsLine(rows));
    }
    return r.failed == 0 ? 0 : 1;
}

int RunDue(const Invocation& c, Output& out, const Access& access) {
    store::Database db;
    store::Journal journal(db, store::Durability::ProgramKill);
    const batch::TimeZone gatewayZone = GatewayZoneOf(access);
    const Instant now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // First the "aguardando" rows the horizon has reached: handed to the gateway.
    std::optional<batch::HandOverSummary> handed;
    if (!journal.WaitingBatches().empty()) {
        const std::optional<int> days = access.horizonDays ? access.horizonDays() : std::nullopt;
        const std::chrono::days horizon = days ? std::chrono::days(*days) : batch::kDefaultHorizon;
        const gateway::Client client = access.client();
        handed = batch::HandOverWaiting(db, client, access.account(), gatewayZone, horizon, now);
    }
    store::History history(db);
    Asker asker(access, history);
    Json batches = Json::array();
    std::string text;
    std::size_t failed = 0;
    if (handed && handed->due > 0) {
        text += "handed " + std::to_string(handed->due) + (handed->due == 1 ? " row" : " rows") +
                " aguardando to the gateway: " + std::to_string(handed->enviado) + " enviado, " +
                std::to_string(handed->recusado) + " recusado, " + std::to_string(handed->falhou) + " falhou, " +
                std::to_string(handed->incerto) + " incerto\n";
        failed += handed->falhou + handed->incerto;
    }
    if (handed && handed->waiting > 0) {
        text += std::to_string(handed->waiting) + (handed->waiting == 1 ? " row stays" : " rows stay") +
                " aguardando: further ahead than the horizon\n";
    }
    if (handed && handed->passed > 0) {
        text += std::to_string(handed->passed) + (handed->passed == 1 ? " row" : " rows") +
                " aguardando whose moment passed: not sent (never late)\n";
    }
    for (const store::Batch& b : journal.Batches()) {
        const Refreshed r = Refresh(db, b.id, false, asker, gatewayZone);
        if (r.asked == 0) {
            continue;
        }
        failed += r.failed;
        const StateTotals totals = Utf8Totals(OrdersOf(db, b.id));
        Json one = AskedJson(b.id, r);
        one["gateway_states"] = TotalsJson(totals);
        batches.push_back(std::move(one));
        text += AskedLine(b.id, r) + "  " + TotalsLine(totals);
    }
    if (c.json) {
        Json o = {{"action", "batch due"}, {"batches", batches}};
        if (handed) {
            o["handed_over"] = {{"rows", handed->due},          {"enviado", handed->enviado},
                                {"recusado", handed->recusado}, {"falhou", handed->falhou},
                                {"incerto", handed->incerto},   {"aguardando", handed->waiting},
                                {"passed", handed->passed}};
        }
        out.Write(Line(o));
    } else {
        out.Write(batches.empty() ? text + "no order is due for a query\n" : text);
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace cli
