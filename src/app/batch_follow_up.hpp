#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/action_runner.hpp"
#include "app/settings.hpp"
#include "batch/followed_orders.hpp"
#include "batch/runner.hpp"
#include "gateway/gateway.hpp"
#include "store/database.hpp"
#include "store/journal.hpp"

// Following a batch's orders while the batch window is open: the open ones
// (scheduled, or in a state that is not final) are asked for their state
// again as batch::NextQuery says (1 min, 5 min, 15 min, 1 h after the send,
// then every 6 h, for 72 h), one query at a time and no faster than the
// batch sends, each kept in the history with the batch as torpedo-cli batch
// refresh keeps it. A QTimer looks again when the next query is due.
namespace app {

// The least time between two of a batch's follow-up queries: its interval
// between sends, or the spacing of its rate, whichever is longer.
std::chrono::milliseconds FollowUpPause(const batch::RunOptions& run);

class BatchFollowUp : public QObject {
    Q_OBJECT

public:
    // The client the window sends through (only orders sent through its
    // address are asked), the database of the history and the journal, and
    // the clock (tests move it).
    BatchFollowUp(gateway::Client client, std::filesystem::path databasePath, batch::Clock clock = batch::SystemNow,
                  QObject* parent = nullptr);
    ~BatchFollowUp() override;

    // Asked before each query: nothing (no account in the window) leaves
    // the query for later.
    void SetAccount(std::function<std::optional<batch::Credentials>()> account) { account_ = std::move(account); }
    // The states after which an order is asked no more (Settings::FinalStates);
    // what the gateway answers as a refusal of the order ends it too.
    void SetFinalStates(std::vector<std::string> states);
    // The zone the gateway reads a scheduled send's date and time in
    // (Settings::GatewayTimeZone), from which its moment is known.
    void SetGatewayZone(const batch::TimeZone& zone) { gatewayZone_ = zone; }
    // Both from the user's settings.
    void UseSettings(const Settings& settings);

    // Follows `batch` from now on (again, when followed already), each
    // query at least `pause` after the one before: the batch's own interval
    // or rate. Looks at once.
    void Follow(const store::Batch& batch, std::chrono::milliseconds pause = {});
    bool Follows(std::int64_t batchId) const { return followed_.contains(batchId); }
    // Paused (the window closed), it asks nothing and sets no timer; a
    // query in flight ends. Resumed, it looks at once.
    void SetPaused(bool paused);
    bool Paused() const { return paused_; }

    // The batch's orders by their latest state, as last read: nothing
    // until it is followed and read.
    std::optional<batch::GatewayStateTotals> Totals(std::int64_t batchId) const;
    // How many of the batch's orders are still to be asked; the next look.
    std::size_t OpenOrders(std::int64_t batchId) const;
    std::optional<batch::Instant> NextLook() const { return nextLook_; }
    bool Asking() const { return runner_.Busy(); }
    // Why the database could not be read, in Portuguese; empty when it could.
    const QString& Problem() const { return problem_; }

public slots:
    // Reads every followed batch's orders, asks the first one due (when no
    // query runs and the pause has passed) and sets the timer for the next look.
    void Look();
    // "Atualizar estados": every open order of the batch asked now, one
    // after the other, as the pause allows.
    void RefreshNow(std::int64_t batchId);

signals:
    // The batch's totals (or its open orders) changed.
    void TotalsChanged(std::int64_t batchId);
    // A query ended, whatever its outcome.
    void Asked(const gateway::ActionRecord& record);
    // A look ended: the totals, the open orders and the next look are as they will stay until the next.
    void Looked();
    // Every scheduled order of the batch, some of them seen open while
    // followed, has reached a final state; `sent` of them went out (not
    // cancelled). Once per batch.
    void ScheduledSent(const store::Batch& batch, std::size_t sent);

private:
    struct Followed {
        store::Batch batch;
        std::chrono::milliseconds pause{0};
        std::optional<batch::GatewayStateTotals> totals;
        std::size_t open = 0;
        bool scheduledSeenOpen = false;
        bool scheduledSaid = false;
        bool everyOpenNow = false;          // RefreshNow: the open orders are due whatever their schedule
        std::vector<std::string> askedNow;  // of those, the ones asked since
    };
    struct Due {
        std::int64_t batchId = 0;
        std::string order;
    };
    // Reads one batch: its totals, its due order if any, its next query.
    void Read(Followed& f, batch::Instant now, std::optional<Due>& due, std::optional<batch::Instant>& next);
    void LookNow();
    bool Open(const batch::FollowedOrder& order) const;
    void Arm(batch::Instant now, std::optional<batch::Instant> next);
    void Answered(const gateway::ActionRecord& record);

    batch::Clock clock_;
    std::filesystem::path databasePath_;
    std::unique_ptr<store::Database> db_;
    std::function<std::optional<batch::Credentials>()> account_;
    std::vector<std::string> finals_;
    std::vector<std::string_view> finalViews_;  // of finals_, as batch::StillOpen takes them
    batch::TimeZone gatewayZone_ = batch::TimeZone::Named(batch::kDefaultGatewayZone);
    std::map<std::int64_t, Followed> followed_;
    // Each order just asked, not asked again before then.
    std::map<std::string, batch::Instant> heldUntil_;
    // The orders the gateway says it does not know, with its reply: asked no more.
    std::map<std::string, std::string> refused_;
    // Queries unanswered (or refused for the account) in a row, and no query before then.
    std::size_t failures_ = 0;
    std::optional<batch::Instant> holdAllUntil_;
    std::optional<Due> asking_;
    std::optional<batch::Instant> lastAsk_;
    std::optional<batch::Instant> nextLook_;
    QString problem_;
    bool paused_ = false;
    QTimer timer_;
    std::shared_ptr<gateway::RecordSink> sink_;
    ActionRunner runner_;  // declared last: its worker stops first
};

}  // namespace app
Q_DECLARE_METATYPE(store::Batch)
