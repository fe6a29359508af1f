#include "app/batch_follow_up.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string_view>
#include <utility>

#include "app/batch_fields.hpp"
#include "app/batch_texts.hpp"
#include "batch/follow_up.hpp"
#include "gateway/answers.hpp"
#include "store/error.hpp"
#include "store/history.hpp"

namespace app {
namespace {

using batch::Instant;
using std::chrono::seconds;

// The most the timer waits before looking again: a clock that jumps (a
// laptop waking up) is caught within it.
constexpr std::chrono::minutes kLongestSleep{10};

// Keeps each query in the history with its batch, as torpedo-cli batch
// refresh does. Its own connection, opened and used on the runner's worker
// thread; best effort, as every history sink: a store error turns it off.
// The query's moments are the follow-up's clock's, which its schedule reads back.
class BatchQuerySink final : public gateway::RecordSink {
public:
    BatchQuerySink(std::filesystem::path path, batch::Clock clock) : path_(std::move(path)), clock_(std::move(clock)) {}

    void SetBatch(std::int64_t batchId) { batch_ = batchId; }

    void Started(gateway::ActionRecord& record) override {
        record.started = clock_();
        Record([&](store::History& history) {
            history.SetBatch(batch_.load());
            history.Started(record);
        });
    }
    void Finished(const gateway::ActionRecord& record) override {
        gateway::ActionRecord stamped = record;
        stamped.ended = clock_();
        Record([&](store::History& history) { history.Finished(stamped); });
    }

private:
    template <class Work>
    void Record(Work&& work) {
        const std::lock_guard lock(mutex_);
        if (off_) {
            return;
        }
        try {
            if (!history_) {
                db_ = std::make_unique<store::Database>(path_);
                history_ = std::make_unique<store::History>(*db_);
            }
            work(*history_);
        } catch (const store::Error&) {
            off_ = true;
        }
    }

    const std::filesystem::path path_;
    const batch::Clock clock_;
    std::atomic<std::int64_t> batch_{0};
    std::mutex mutex_;
    bool off_ = false;
    std::unique_ptr<store::Database> db_;
    std::unique_ptr<store::History> history_;  // after db_: goes first
};

bool SameTotals(const std::optional<batch::GatewayStateTotals>& a, const batch::GatewayStateTotals& b) {
    return a && a->states == b.states && a->refused == b.refused && a->noAnswer == b.noAnswer;
}

// The pause after `failures` failed queries in a row: the follow-up's own steps.
seconds HoldAfter(std::size_t failures) {
    const std::size_t steps = std::size(batch::kFollowUpSteps);
    return batch::kFollowUpSteps[std::min(failures == 0 ? 0 : failures - 1, steps - 1)];
}

}  // namespace

std::chrono::milliseconds FollowUpPause(const batch::RunOptions& run) {
    std::chrono::milliseconds pause = run.interval;
    if (run.rate && run.rate->count > 0) {
        const auto per = std::chrono::ceil<std::chrono::milliseconds>(run.rate->per).count();
        const auto count = static_cast<std::int64_t>(run.rate->count);
        pause = std::max(pause, std::chrono::milliseconds((per + count - 1) / count));  // never faster than the rate
    }
    return pause;
}

BatchFollowUp::BatchFollowUp(gateway::Client client, std::filesystem::path databasePath, batch::Clock clock,
                             QObject* parent)
    : QObject(parent),
      clock_(std::move(clock)),
      databasePath_(std::move(databasePath)),
      sink_(std::make_shared<BatchQuerySink>(databasePath_, clock_)),
      runner_(std::move(client), kBatchOrigin) {
    runner_.SetSink(sink_);
    SetFinalStates({gateway::kDefaultFinalStates.begin(), gateway::kDefaultFinalStates.end()});
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &BatchFollowUp::Look);
    connect(&runner_, &ActionRunner::Finished, this, &BatchFollowUp::Answered);
}

BatchFollowUp::~BatchFollowUp() = default;

void BatchFollowUp::Follow(const store::Batch& batch, std::chrono::milliseconds pause) {
    Followed& f = followed_[batch.id];
    f.batch = batch;
    f.pause = pause;
    Look();
}

void BatchFollowUp::UseSettings(const Settings& settings) {
    SetFinalStates(settings.FinalStates());
    SetGatewayZone(batch::TimeZone::Named(settings.GatewayTimeZone()));
}

void BatchFollowUp::SetFinalStates(std::vector<std::string> states) {
    finals_ = std::move(states);
    finalViews_.assign(finals_.begin(), finals_.end());
}

void BatchFollowUp::SetPaused(bool paused) {
    paused_ = paused;
    Look();
}

std::optional<batch::GatewayStateTotals> BatchFollowUp::Totals(std::int64_t batchId) const {
    const auto f = followed_.find(batchId);
    return f == followed_.end() ? std::nullopt : f->second.totals;
}

std::size_t BatchFollowUp::OpenOrders(std::int64_t batchId) const {
    const auto f = followed_.find(batchId);
    return f == followed_.end() ? 0 : f->second.open;
}

void BatchFollowUp::RefreshNow(std::int64_t batchId) {
    const auto f = followed_.find(batchId);
    if (f == followed_.end()) {
        return;
    }
    f->second.everyOpenNow = true;
    f->second.askedNow.clear();
    Look();
}

bool BatchFollowUp::Open(const batch::FollowedOrder& order) const {
    if (refused_.contains(order.order)) {
        return false;
    }
    return order.Open(finalViews_);
}

void BatchFollowUp::Read(Followed& f, Instant now, std::optional<Due>& due, std::optional<Instant>& next) {
    std::vector<batch::FollowedOrder> orders;
    try {
        if (!db_) {
            db_ = std::make_unique<store::Database>(databasePath_);
        }
        orders = batch::FollowedOrders(*db_, f.batch.id, gatewayZone_);
    } catch (const store::Error& e) {
        problem_ = StoreErrorText(e);
        return;
    }
    std::size_t open = 0;
    std::size_t scheduled = 0;
    std::size_t scheduledSent = 0;
    bool scheduledOpen = false;
    bool refreshing = false;
    for (batch::FollowedOrder& o : orders) {
        if (const auto refusal = refused_.find(o.order); refusal != refused_.end()) {
            o.state = refusal->second;  // counted among the refused
        }
        const bool isOpen = Open(o);
        if (o.scheduled) {
            ++scheduled;
            scheduledOpen = scheduledOpen || isOpen;
            if (!isOpen && o.state && !gateway::IsRefusal(*o.state) && *o.state != store::kCancelledState) {
                ++scheduledSent;
            }
        }
        if (!isOpen || o.baseAddress != runner_.Client().BaseAddress()) {
            continue;
        }
        std::optional<Instant> when = batch::NextQuery(o.since, o.lastQuery, o.queries);
        if (!when) {
            continue;  // followed for its 72 hours
        }
        ++open;
        if (f.everyOpenNow && std::find(f.askedNow.begin(), f.askedNow.end(), o.order) == f.askedNow.end()) {
            when = now;
            refreshing = true;
        }
        if (const auto held = heldUntil_.find(o.order); held != heldUntil_.end()) {
            when = std::max(*when, held->second);
        }
        if (*when <= now) {
            if (!due) {
                due = Due{f.batch.id, o.order};
            }
        } else {
            next = std::min(next.value_or(*when), *when);
        }
    }
    if (!refreshing) {
        f.everyOpenNow = false;
        f.askedNow.clear();
    }
    const batch::GatewayStateTotals totals = batch::TotalsOf(orders);
    if (!SameTotals(f.totals, totals) || open != f.open) {
        f.totals = totals;
        f.open = open;
        emit TotalsChanged(f.batch.id);
    }
    if (scheduledOpen) {
        f.scheduledSeenOpen = true;
    } else if (scheduled > 0 && f.scheduledSeenOpen && !f.scheduledSaid) {
        f.scheduledSaid = true;
        if (scheduledSent > 0) {
            emit ScheduledSent(f.batch, scheduledSent);
        }
    }
}

void BatchFollowUp::Look() {
    LookNow();
    emit Looked();
}

void BatchFollowUp::LookNow() {
    timer_.stop();
    if (paused_) {
        nextLook_.reset();
        return;
    }
    problem_.clear();
    const Instant now = clock_();
    std::optional<Due> due;
    std::optional<Instant> next;
    // Read() may emit, and a slot may follow another batch: walk a copy of the keys.
    std::vector<std::int64_t> ids;
    for (const auto& [id, f] : followed_) {
        ids.push_back(id);
    }
    for (const std::int64_t id : ids) {
        Read(followed_.at(id), now, due, next);
    }
    if (runner_.Busy()) {
        nextLook_.reset();
        return;  // Answered looks again
    }
    // After failures no query goes before the hold ends, whichever is due.
    if (next && holdAllUntil_ && *next < *holdAllUntil_) {
        next = *holdAllUntil_;
    }
    if (due) {
        const Followed& f = followed_.at(due->batchId);
        const std::optional<Instant> allowed =
            lastAsk_ ? std::optional(*lastAsk_ + std::chrono::ceil<seconds>(f.pause)) : std::nullopt;
        const std::optional<batch::Credentials> account = account_ ? account_() : std::nullopt;
        if (holdAllUntil_ && *holdAllUntil_ > now) {
            next = std::min(next.value_or(*holdAllUntil_), *holdAllUntil_);
        } else if (allowed && *allowed > now) {
            next = std::min(next.value_or(*allowed), *allowed);
        } else if (!account) {
            const Instant later = now + batch::kFollowUpSteps[0];  // the account may be typed meanwhile
            next = std::min(next.value_or(later), later);
        } else {
            std::static_pointer_cast<BatchQuerySink>(sink_)->SetBatch(due->batchId);
            gateway::Inputs in;
            in.user = account->user;
            in.password = account->password;
            if (runner_.Start(gateway::Action::Status, in, due->order)) {
                asking_ = due;
                nextLook_.reset();
                return;
            }
        }
    }
    Arm(now, next);
}

void BatchFollowUp::Arm(Instant now, std::optional<Instant> next) {
    nextLook_ = next;
    if (!next) {
        return;
    }
    const auto wait = std::clamp<std::chrono::milliseconds>(*next - now, std::chrono::milliseconds(0), kLongestSleep);
    timer_.start(wait);
}

void BatchFollowUp::Answered(const gateway::ActionRecord& record) {
    const Instant now = clock_();
    lastAsk_ = now;
    if (asking_) {
        const std::string& order = asking_->order;
        const bool refusal = record.Answered() && gateway::IsRefusal(*record.reply);
        if (refusal && gateway::IsUnknownOrder(*record.reply)) {
            refused_[order] = *record.reply;  // will not change: asked no more
        } else if (!record.Answered() || refusal) {
            // No answer, or one about the account: every query waits, longer each time.
            holdAllUntil_ = now + HoldAfter(++failures_);
        } else {
            failures_ = 0;
        }
        // One order is never asked twice within the first step, whatever the history kept.
        heldUntil_[order] = now + batch::kFollowUpSteps[0];
        if (const auto f = followed_.find(asking_->batchId); f != followed_.end() && f->second.everyOpenNow) {
            f->second.askedNow.push_back(order);
        }
    }
    asking_.reset();
    emit Asked(record);
    Look();
}

}  // namespace app
