#include "batch/dispatcher.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "gateway/answers.hpp"
#include "gateway/fetch_pool.hpp"

namespace batch {
namespace {

using Clock = Pace::Clock;

void SleepFor(Clock::duration d, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, d, [] { return false; });
}

// Where a row the dispatcher took stands.
enum class Phase {
    Passed,    // not to send
    Waiting,   // to claim
    InFlight,  // claimed, its request out
    Retry,     // claimed, answered 429: waits for retryAt, then goes again
    Answered,  // claimed, its outcome not committed yet
    Done,      // its outcome committed
    Taken,     // another run held it
    Left,      // not sent
};

struct Slot {
    explicit Slot(DispatchRow r) : row(std::move(r)), phase(row.send ? Phase::Waiting : Phase::Passed) {}
    DispatchRow row;
    Phase phase;
    gateway::ActionRecord record;
    std::string address;
    store::SendState state = store::SendState::Falhou;
    bool historyEnded = false;   // the last request's history end is written already (a 429's)
    bool reported = false;       // given back
    bool pendingCommit = false;  // its outcome waits for the next commit
    std::size_t attempts = 0;
    Clock::time_point started{};
    Clock::time_point retryAt{};
};

}  // namespace

Rate Halved(const Rate& rate) {
    if (rate.count >= 2) {
        return {rate.count / 2, rate.per};
    }
    if (rate.per == std::chrono::seconds(1)) {
        return {30, std::chrono::minutes(1)};
    }
    if (rate.per == std::chrono::minutes(1)) {
        return {30, std::chrono::hours(1)};
    }
    return {1, std::chrono::hours(1)};
}

Dispatcher::Dispatcher(const gateway::Client& client, store::Database& db, store::Journal& journal,
                       store::History& history, std::int64_t batchId, gateway::Action action, gateway::Inputs base,
                       DispatchOptions options, DispatchClock clock)
    : client_(client),
      db_(db),
      journal_(journal),
      history_(history),
      batchId_(batchId),
      action_(action),
      base_(std::move(base)),
      options_(std::move(options)),
      clock_(std::move(clock)) {
    if (options_.parallel < 1 || options_.parallel > gateway::FetchPool::kMaxCapacity) {
        throw std::invalid_argument("parallel must be from 1 to 32");
    }
    if (!clock_.sleep) {
        clock_.sleep = &SleepFor;
    }
    history_.SetBatch(batchId_);
}

DispatchSummary Dispatcher::Run(const DispatchSource& source, std::size_t toSend, const DispatchCallbacks& callbacks,
                                std::stop_token stop, std::stop_token stopTaking) {
    const auto& onRow = callbacks.onRow;
    const auto& onProgress = callbacks.onProgress;
    const std::size_t n = options_.parallel;
    // Rows taken ahead of the oldest one not given back yet, at most.
    const std::size_t maxWindow = 4 * n + 64;
    const Clock::time_point begun = clock_.now();

    gateway::FetchPool pool(n, client_.Options(), options_.grace);
    PaceOptions paceOptions = options_.pace;
    Pace pace(paceOptions, clock_.now, clock_.random);

    // Either token ends the waits with nothing in flight.
    std::stop_source anyStop;
    const std::stop_callback stopNow(stop, [&] { anyStop.request_stop(); });
    const std::stop_callback stopLater(stopTaking, [&] { anyStop.request_stop(); });

    DispatchSummary summary;
    DispatchProgress& progress = summary.progress;
    progress.toSend = toSend;

    std::deque<Slot> window;  // window[i] has the tag first + i
    std::uint64_t first = 0;
    bool sourceDone = false;
    bool taking = true;
    std::size_t enviando = 0;             // rows of this run "enviando" once what is pending commits
    std::vector<std::uint64_t> answered;  // tags with an outcome to commit
    std::optional<Clock::time_point> oldestAnswer;
    std::vector<gateway::ActionRecord> historyEnds;  // of the 429s
    Clock::time_point holdUntil{};
    std::size_t rateLimitedInARow = 0;
    std::deque<Clock::time_point> starts;  // the latest requests' starts, for the pace
    std::exception_ptr sourceError;

    const auto slot = [&](std::uint64_t tag) -> Slot& { return window[static_cast<std::size_t>(tag - first)]; };

    const auto report = [&] {
        if (!onProgress) {
            return;
        }
        const Clock::time_point now = clock_.now();
        progress.elapsed = now - begun;
        progress.inFlight = pool.InFlight();
        progress.perSecond = 0;
        if (starts.size() >= 2 && starts.back() > starts.front()) {
            progress.perSecond = static_cast<double>(starts.size() - 1) /
                                 std::chrono::duration<double>(starts.back() - starts.front()).count();
        }
        const std::size_t rest = toSend > progress.requests ? toSend - progress.requests : 0;
        progress.cap = paceOptions.rate;
        if (paceOptions.rate) {
            progress.timeLeft = std::chrono::duration_cast<Clock::duration>(SpanOf(*paceOptions.rate, rest));
        } else if (progress.perSecond > 0) {
            progress.timeLeft = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(static_cast<double>(rest) / progress.perSecond));
        } else {
            progress.timeLeft.reset();
        }
        onProgress(progress);
    };

    // Gives back, in file order, every row from the oldest not given back
    // on that is settled: answered (its outcome maybe not committed yet, as
    // a stop asked for from the callback then claims no further row),
    // passed, held by another run, or left. A row leaves the window once
    // given back and committed.
    std::uint64_t next = 0;  // the tag of the next row to give back
    const auto giveBack = [&] {
        for (; next < first + window.size(); ++next) {
            Slot& s = slot(next);
            Dispatched::Fate fate = Dispatched::Fate::Passed;
            bool settled = true;
            switch (s.phase) {
                case Phase::Passed:
                    break;
                case Phase::Answered:
                case Phase::Done:
                    fate = Dispatched::Fate::Sent;
                    break;
                case Phase::Taken:
                    fate = Dispatched::Fate::Taken;
                    break;
                case Phase::Left:
                    fate = Dispatched::Fate::Left;
                    break;
                case Phase::Waiting:
                case Phase::InFlight:
                case Phase::Retry:
                    settled = false;
                    break;
            }
            if (!settled) {
                break;
            }
            const Dispatched d{s.row, fate, s.record, s.state, s.attempts, s.started};
            const bool sent = fate == Dispatched::Fate::Sent;
            if (sent) {
                ++progress.requests;
                CountOutcome(s.state, progress);
            }
            s.reported = true;
            if (onRow) {
                onRow(d);
            }
            if (sent) {
                report();
            }
        }
        while (!window.empty() && window.front().reported && window.front().phase != Phase::Answered &&
               !window.front().pendingCommit) {
            window.pop_front();
            ++first;
        }
    };

    // One transaction: the 429s' history ends, the outcomes answered, the
    // claims of `group` with their history starts. Then the group's requests go.
    const auto commit = [&](const std::vector<std::uint64_t>& group) {
        std::vector<store::Journal::Claim> claims;
        std::vector<std::uint64_t> claiming;
        std::vector<std::uint64_t> again;
        for (const std::uint64_t tag : group) {
            Slot& s = slot(tag);
            if (s.phase == Phase::Waiting) {
                // The journal keeps the moment a scheduled send went for: the row's own, else the batch's.
                const bool own = !s.row.date.empty();
                const bool scheduled = own || action_ == gateway::Action::ScheduledSend;
                claims.push_back({static_cast<std::int64_t>(s.row.planned.row), s.row.planned.number,
                                  s.row.planned.gatewayMessage, s.row.planned.count.parts,
                                  scheduled ? std::string_view(own ? s.row.date : base_.date) : std::string_view(),
                                  scheduled ? std::string_view(own ? s.row.time : base_.time) : std::string_view()});
                claiming.push_back(tag);
            } else {
                again.push_back(tag);
            }
        }
        std::sort(answered.begin(), answered.end());
        std::vector<store::Journal::Ending> endings;
        for (const std::uint64_t tag : answered) {
            Slot& s = slot(tag);
            endings.push_back({static_cast<std::int64_t>(s.row.planned.row), &s.record, s.state});
        }
        std::vector<std::uint64_t> starting;
        const auto storeStart = std::chrono::steady_clock::now();
        {
            store::Transaction transaction(db_);
            for (const gateway::ActionRecord& r : historyEnds) {
                history_.Finished(r);
            }
            journal_.MarkOutcomeGroup(batchId_, endings);
            for (const std::uint64_t tag : answered) {
                Slot& s = slot(tag);
                if (!s.historyEnded) {
                    history_.Finished(s.record);
                }
                if (callbacks.settleInCommit) {
                    callbacks.settleInCommit(s.row);
                }
            }
            std::vector<bool> held(claiming.size(), true);
            if (callbacks.holdInCommit) {
                std::vector<store::Journal::Claim> kept;
                for (std::size_t i = 0; i < claiming.size(); ++i) {
                    held[i] = callbacks.holdInCommit(slot(claiming[i]).row);
                    if (held[i]) {
                        kept.push_back(claims[i]);
                    }
                }
                claims = std::move(kept);
            }
            const std::vector<bool> marked =
                claims.empty()
                    ? std::vector<bool>()
                    : journal_.MarkSendingGroup(batchId_, claims, options_.retryUncertain, options_.retryRefused);
            for (std::size_t i = 0, k = 0; i < claiming.size(); ++i) {
                if (!held[i]) {
                    continue;
                }
                if (marked[k++]) {
                    starting.push_back(claiming[i]);
                } else if (callbacks.settleInCommit) {
                    callbacks.settleInCommit(slot(claiming[i]).row);  // held, but the journal has it elsewhere
                }
            }
            starting.insert(starting.end(), again.begin(), again.end());
            for (const std::uint64_t tag : starting) {
                Slot& s = slot(tag);
                gateway::Inputs in = base_;
                in.number = s.row.planned.number;
                in.message = s.row.planned.gatewayMessage;
                gateway::Action action = action_;
                if (!s.row.date.empty()) {
                    action = gateway::Action::ScheduledSend;
                    in.date = s.row.date;
                    in.time = s.row.time;
                }
                s.record = gateway::BeginRecord(client_, action, in, "", "batch");
                s.address = client_.Address(action, in, "");
                history_.Started(s.record);
            }
            transaction.Commit();
        }
        ++summary.commits;
        summary.storeTime += std::chrono::steady_clock::now() - storeStart;
        historyEnds.clear();
        enviando -= answered.size();
        for (const std::uint64_t tag : answered) {
            Slot& s = slot(tag);
            s.phase = s.phase == Phase::Left ? Phase::Left : Phase::Done;
            s.pendingCommit = false;
        }
        answered.clear();
        oldestAnswer.reset();
        for (std::size_t i = 0; i < claiming.size(); ++i) {
            Slot& s = slot(claiming[i]);
            if (std::find(starting.begin(), starting.end(), claiming[i]) == starting.end()) {
                s.phase = Phase::Taken;
            } else {
                ++enviando;
            }
        }
        for (const std::uint64_t tag : starting) {
            Slot& s = slot(tag);
            s.phase = Phase::InFlight;
            s.started = clock_.now();
            ++s.attempts;
            s.historyEnded = false;
            try {
                pool.Submit(s.address, tag);
            } catch (const gateway::FetchError& e) {
                // curl did not take it: it never left.
                s.record.failure = e.kind();
                s.record.failureMessage = e.what();
                s.record.ended = std::chrono::system_clock::now();
                s.state = store::SendState::Falhou;
                s.phase = Phase::Answered;
                s.pendingCommit = true;
                answered.push_back(tag);
                oldestAnswer = oldestAnswer.value_or(clock_.now());
            }
        }
    };

    const auto answer = [&](gateway::FetchPool::Completion& c) {
        Slot& s = slot(c.tag);
        gateway::ActionRecord& r = s.record;
        r.ended = std::chrono::system_clock::now();
        const Clock::time_point now = clock_.now();
        pace.Ended();
        if (c.error && c.error->kind() == gateway::FetchError::Kind::RateLimited) {
            // Not taken: the row keeps its claim and goes again once the
            // gateway's wait is over; the pace slows once per wait.
            r.failure = c.error->kind();
            r.failureMessage = c.error->what();
            historyEnds.push_back(r);
            s.historyEnded = true;
            ++progress.rateLimited;
            const std::chrono::milliseconds backoff =
                std::min(options_.maxBackoff,
                         options_.backoff * (std::int64_t{1} << std::min<std::size_t>(rateLimitedInARow, 16)));
            const Clock::duration wait =
                c.error->retryAfter() ? Clock::duration(*c.error->retryAfter()) : Clock::duration(backoff);
            ++rateLimitedInARow;
            s.retryAt = now + wait;
            s.phase = Phase::Retry;
            if (now >= holdUntil) {
                if (paceOptions.rate) {
                    paceOptions.rate = Halved(*paceOptions.rate);
                } else {
                    const double perSecond = progress.perSecond > 0 ? progress.perSecond : static_cast<double>(n);
                    paceOptions.rate =
                        Rate{static_cast<std::uint32_t>(std::max(1.0, perSecond / 2)), std::chrono::seconds(1)};
                }
                pace = Pace(paceOptions, clock_.now, clock_.random);
            }
            holdUntil = std::max(holdUntil, s.retryAt);
            return;
        }
        rateLimitedInARow = 0;
        if (c.error) {
            r.failure = c.error->kind();
            r.failureMessage = c.error->what();
        } else {
            r.order = gateway::ReadReply(r.action, c.body).order;
            r.reply = std::move(c.body);
        }
        s.state = store::StateAfter(r);
        if (r.reply && gateway::IsOutOfCredits(*r.reply)) {
            // The gateway took nothing: the row stays to send, and so does every row after it.
            s.state = store::SendState::Falhou;
            summary.outOfCredits = true;
            taking = false;
        }
        s.phase = Phase::Answered;
        s.pendingCommit = true;
        answered.push_back(c.tag);
        oldestAnswer = oldestAnswer.value_or(now);
    };

    // What was answered is kept if the store takes it.
    const auto settle = [&] {
        try {
            if (!answered.empty() || !historyEnds.empty()) {
                commit({});
            }
        } catch (...) {
        }
    };

    try {
        report();
        Clock::time_point renewed = clock_.now();
        for (;;) {
            giveBack();
            if (callbacks.renew && clock_.now() - renewed >= options_.renewEvery) {
                callbacks.renew();
                renewed = clock_.now();
            }
            if (taking && (stop.stop_requested() || stopTaking.stop_requested())) {
                taking = false;
                summary.stopped = true;
            }
            std::size_t waiting = 0;
            for (const Slot& s : window) {
                waiting += s.phase == Phase::Waiting ? 1 : 0;
            }
            while (taking && !sourceDone && waiting < n && window.size() < maxWindow) {
                std::optional<DispatchRow> next;
                try {
                    next = source();
                } catch (...) {
                    // The file failed (a CSV error, a change): the requests
                    // out end as they come, then the error goes on.
                    sourceError = std::current_exception();
                    sourceDone = true;
                    taking = false;
                    break;
                }
                if (!next) {
                    sourceDone = true;
                    break;
                }
                window.emplace_back(std::move(*next));
                waiting += window.back().phase == Phase::Waiting ? 1 : 0;
            }

            // The rows that go now, in file order: those a 429 held whose
            // wait is over, then new ones while fewer than N are claimed.
            Clock::time_point now = clock_.now();
            std::vector<std::uint64_t> group;
            std::optional<Clock::time_point> wake;
            bool toGo = false;
            if (taking) {
                std::size_t free = n - (enviando - answered.size());
                for (std::size_t i = 0; i < window.size(); ++i) {
                    Slot& s = window[i];
                    const bool retry = s.phase == Phase::Retry;
                    if (!retry && !(s.phase == Phase::Waiting && free > 0)) {
                        continue;
                    }
                    toGo = true;
                    Clock::time_point due = std::max(holdUntil, retry ? s.retryAt : Clock::time_point{});
                    if (due <= now) {
                        due = std::max(due, pace.NextStart());
                    }
                    if (due > now) {
                        wake = wake ? std::min(*wake, due) : due;
                        continue;
                    }
                    if (!retry && callbacks.beforeClaim) {
                        callbacks.beforeClaim(s.row);
                        if (!s.row.send) {
                            s.phase = Phase::Passed;
                            continue;
                        }
                    }
                    group.push_back(first + i);
                    pace.Started();
                    starts.push_back(now);
                    if (starts.size() > 32) {
                        starts.pop_front();
                    }
                    free -= retry ? 0 : 1;
                }
            }
            const bool commitDue =
                !answered.empty() && (pool.InFlight() == 0 || !taking || now - *oldestAnswer >= options_.commitDelay);
            if (!group.empty() || commitDue || (!historyEnds.empty() && pool.InFlight() == 0)) {
                commit(group);
                giveBack();
                continue;
            }
            if (pool.InFlight() == 0) {
                if (!taking) {
                    // Rows held by a 429 were not taken by the gateway: "falhou", to send again.
                    for (std::size_t i = 0; i < window.size(); ++i) {
                        Slot& s = window[i];
                        if (s.phase == Phase::Retry) {
                            s.state = store::SendState::Falhou;
                            s.phase = Phase::Left;
                            s.pendingCommit = true;
                            answered.push_back(first + i);
                        } else if (s.phase == Phase::Waiting) {
                            s.phase = Phase::Left;
                        }
                    }
                    if (!answered.empty() || !historyEnds.empty()) {
                        commit({});
                    }
                    for (const Slot& s : window) {
                        summary.left += s.phase == Phase::Left ? 1 : 0;
                    }
                    giveBack();
                    break;
                }
                if (sourceDone && !toGo) {
                    giveBack();
                    break;
                }
                // Nothing in flight: wait for the next row's moment.
                if (wake) {
                    Clock::duration d = *wake - now;
                    if (callbacks.renew) {
                        d = std::min<Clock::duration>(d, renewed + options_.renewEvery - now);
                    }
                    clock_.sleep(std::max(Clock::duration::zero(), d), anyStop.get_token());
                }
                continue;
            }
            // Requests in flight: wait for one to end, or for the next row's moment.
            Clock::duration limit = std::chrono::seconds(1);
            if (wake) {
                limit = std::min(limit, std::max(Clock::duration::zero(), *wake - now));
            }
            if (!answered.empty()) {
                limit = std::min(limit, std::max(Clock::duration::zero(), *oldestAnswer + options_.commitDelay - now));
            }
            std::vector<gateway::FetchPool::Completion> ended = pool.Wait(stop, Clock::now() + limit);
            if (!ended.empty() && pool.InFlight() > 0) {
                // Those that ended meanwhile join the same group: fewer commits.
                for (gateway::FetchPool::Completion& c : pool.Wait(stop, Clock::now())) {
                    ended.push_back(std::move(c));
                }
            }
            for (gateway::FetchPool::Completion& c : ended) {
                answer(c);
            }
        }
    } catch (...) {
        settle();
        throw;
    }
    if (sourceError) {
        std::rethrow_exception(sourceError);
    }
    report();
    return summary;
}

}  // namespace batch
