#include "batch/runner.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <unordered_set>
#include <utility>

#include "batch/dispatcher.hpp"
#include "batch/moment.hpp"
#include "batch/phone.hpp"
#include "batch/schedule.hpp"
#include "batch/setup.hpp"
#include "store/batch_setups.hpp"
#include "store/frequency.hpp"

// The journal's promise and its price.
//
// A row is "enviando", committed, before its request goes out, and gets its
// outcome after; a run killed at any moment leaves at most the rows then in
// flight "enviando" (one, or RunOptions::parallel), which the next run turns
// "incerto". batch::Dispatcher keeps it for any number in flight, with the
// claims and outcomes in groups; what follows is the price at one. Each row is also a
// history record (its row before the request, its end after it). Written as
// each class writes on its own, that is four commits per row, and with
// synchronous=FULL four flushes to the disk.
//
// What "a killed run loses nothing" needs is less. A commit is safe from the
// program's death once its write() has reached the operating system, which
// synchronous=NORMAL gives in WAL mode (the file stays whole after a power
// loss too, only maybe without its last commits); FULL's flush adds safety
// from a power loss or a crash of the system. And the writes of one row
// need not be commits of their own: the outcome of row i and its history
// end go into the same transaction as the claim of row i+1 and its history
// start (one store::Transaction), committed before request i+1 goes out.
// So each row costs one commit, the claim is still on record before its
// request, and a kill between a reply and the next commit (the time to plan
// one row) leaves that row "enviando", then "incerto": still at most one
// row per kill. The outcome waits no longer than that: before a pause, a
// skipped row, a stop or the end of the file it is committed on its own.
//
// Hence the default, store::Durability::ProgramKill: one commit per row,
// safe from kill -9; RunOptions::durability = PowerLoss buys the power-loss
// safety at one flush per row, which a real gateway's request time hides.
// The connection checkpoints on its own: a checkpoint thread was no faster.
// docs/costs.md has the measurements.
namespace batch {
namespace {

RowStatus StatusOf(store::SendState state) {
    switch (state) {
        case store::SendState::Enviando:
            return RowStatus::Enviando;
        case store::SendState::Enviado:
            return RowStatus::Enviado;
        case store::SendState::Recusado:
            return RowStatus::Recusado;
        case store::SendState::Falhou:
            return RowStatus::Falhou;
        case store::SendState::Aguardando:
            return RowStatus::Aguardando;
        case store::SendState::Incerto:
            break;
    }
    return RowStatus::Incerto;
}

RowStatus StatusOfPlan(PlanVerdict state) {
    switch (state) {
        case PlanVerdict::Refused:
            return RowStatus::Invalid;
        case PlanVerdict::Duplicate:
            return RowStatus::Duplicate;
        case PlanVerdict::OptedOut:
            return RowStatus::OptedOut;
        case PlanVerdict::Send:
            break;
    }
    return RowStatus::Pending;
}

// "DD/MM/AAAA HH:MM" of `at` on `zone`'s clock.
std::string Wall(Instant at, const TimeZone& zone) {
    const GatewayMoment m = ToGatewayMoment(at, zone);
    return m.date + " " + m.time;
}

std::optional<GatewayMoment> MomentOf(const store::BatchRow& row) {
    if (row.date.empty()) {
        return std::nullopt;
    }
    return GatewayMoment{row.date, row.time};
}

}  // namespace

std::string_view to_string(RowStatus status) {
    switch (status) {
        case RowStatus::Invalid:
            return "invalid";
        case RowStatus::Duplicate:
            return "duplicate";
        case RowStatus::OptedOut:
            return "descadastrado";
        case RowStatus::OutsideWindow:
            return "fora do horário permitido";
        case RowStatus::OverLimit:
            return "limite por número";
        case RowStatus::AlreadySent:
            return "já enviado";
        case RowStatus::Pending:
            return "pending";
        case RowStatus::Enviando:
            return "enviando";
        case RowStatus::Enviado:
            return "enviado";
        case RowStatus::Recusado:
            return "recusado";
        case RowStatus::Falhou:
            return "falhou";
        case RowStatus::Incerto:
            return "incerto";
        case RowStatus::Aguardando:
            return "aguardando";
    }
    return "?";
}

// One pass over the file: its reader, planner and the hash of what it read.
struct Runner::Walk {
    Walk(const BatchFile& file, const CsvOptions& csv, PlanOptions plan)
        : pass(file), reader(pass.Stream(), csv), planner(reader.Header(), std::move(plan)) {}

    // The next row's plan, or null at the end of the file.
    const PlannedRow* Next() { return reader.Next(row) ? &planner.Plan(row) : nullptr; }

    FilePass pass;
    CsvReader reader;
    Planner planner;
    CsvRow row;
};

Instant SystemNow() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

struct Runner::Decision {
    enum class Kind { Now, Scheduled, Outside, Waiting } kind = Kind::Now;
    Instant at{};
    std::optional<GatewayMoment> moment;  // Scheduled, Waiting
};

Runner::Runner(BatchOptions options, const gateway::Client& client, store::Database& db, Clock now)
    : options_(std::move(options)),
      now_(std::move(now)),
      gatewayZone_(TimeZone::Named(options_.run.gatewayZone)),
      client_(client),
      db_(db),
      journal_(db, options_.run.durability),
      optOut_(db),
      history_(db),
      repeats_(db),
      file_(options_.content.file) {
    history_.SetGatewayZone(options_.run.gatewayZone);
    if (const auto* text = std::get_if<MessageTemplate>(&options_.content.message)) {
        static_cast<void>(Template(text->text));  // its error before any pass
    }
    if (options_.content.date.empty() != options_.content.time.empty()) {
        throw ScheduleError("a scheduled batch needs both a date and a time");
    }
    if (options_.content.Scheduled() && options_.content.EachAtItsMoment()) {
        throw ScheduleError("a batch with each row at its own moment (--at) has no date and time of its own");
    }
    static_cast<void>(MomentRuleOf(options_, now_()));  // the --at template's error and its zone's before any pass
    if (options_.content.Scheduled()) {
        // Typed on the desk's clock; unreadable, CheckSchedule says why when it is sent.
        const AtReading read = ReadAt(options_.content.date + " " + options_.content.time, TimeZone::System());
        if (!read.problem) {
            batchMoment_ = read.at;
        }
    }
    SendNowIfPassed();
}

bool Runner::MomentPassed() const {
    return options_.content.Scheduled() &&
           CheckSchedule(options_.content.date, options_.content.time, std::chrono::system_clock::time_point(now_())) ==
               ScheduleProblem::Passed;
}

void Runner::SendNowIfPassed() {
    if (options_.run.sendNowIfPassed && MomentPassed()) {
        sendsNow_ = true;
        batchMoment_.reset();
    }
}

TimeZone Runner::RecipientZone(const PlannedRow& row) const {
    // Every mobile number the plan lets through has a Brazilian area code;
    // one the table lacks is read on the gateway's clock.
    return NumberZone(row.number).value_or(gatewayZone_);
}

Runner::Decision Runner::Decide(const PlannedRow& row, Instant now, MinuteSlots& slots) const {
    if (row.moment) {  // its own moment, fitted into the window by the plan
        const Instant placed = row.moment->placed.at;
        if (row.moment->state == MomentState::Waiting) {
            return {Decision::Kind::Waiting, placed, ToGatewayMoment(placed, gatewayZone_)};
        }
        const Instant at = options_.run.window.hours ? slots.Take(placed, options_.run.window, RecipientZone(row))
                                                     : slots.Take(placed);
        return {Decision::Kind::Scheduled, at, ToGatewayMoment(at, gatewayZone_)};
    }
    if (batchMoment_) {
        return {Decision::Kind::Scheduled, *batchMoment_, ToGatewayMoment(*batchMoment_, gatewayZone_)};
    }
    if (options_.content.Scheduled() && !sendsNow_) {  // not a moment the desk's clock shows: as typed
        return {Decision::Kind::Scheduled, now, GatewayMoment{options_.content.date, options_.content.time}};
    }
    const SendingWindow& window = options_.run.window;
    if (!window.hours) {
        return {};
    }
    const TimeZone zone = RecipientZone(row);
    if (IsOpen(window, now, zone)) {
        return {};
    }
    if (options_.run.outsideWindow == OutsideWindow::Skip) {
        return {Decision::Kind::Outside, {}, std::nullopt};
    }
    const Instant at = slots.Take(now, window, zone);
    return {Decision::Kind::Scheduled, at, ToGatewayMoment(at, gatewayZone_)};
}

void Runner::LoadRecentSends(Instant now) {
    recentSends_.clear();
    if (!options_.run.frequencyCap) {
        return;
    }
    const auto since = std::chrono::system_clock::time_point(now - options_.run.frequencyCap->days);
    for (const store::SendsTo& sends : store::AnsweredSendsSince(db_, since)) {
        // A single send keeps the number as typed: counted as the plan writes it.
        const CheckedNumber checked = CheckNumber(sends.number, true);
        recentSends_[checked.problem ? sends.number : checked.number] += static_cast<std::size_t>(sends.sends);
    }
}

bool Runner::OverLimit(const PlannedRow& row) const {
    if (!options_.run.frequencyCap) {
        return false;
    }
    const auto found = recentSends_.find(row.number);
    return found != recentSends_.end() && found->second >= options_.run.frequencyCap->messages;
}

store::MessageIdentity Runner::IdentityOf(const PlannedRow& row, const std::optional<GatewayMoment>& moment) const {
    return moment
               ? store::IdentityOf(row.number, row.gatewayMessage, moment->date, moment->time, options_.run.gatewayZone)
               : store::IdentityOf(row.number, row.gatewayMessage);
}

std::optional<store::EarlierSend> Runner::Repeated(const PlannedRow& row, const std::optional<GatewayMoment>& moment,
                                                   std::optional<std::int64_t> batchId) {
    if (options_.run.allowRepeat) {
        return std::nullopt;
    }
    store::RepeatQuery query;
    query.message = IdentityOf(row, moment);
    // A send now is delivered as the history has it: at its start, on the system's clock.
    query.now = std::chrono::system_clock::now();
    query.window = options_.run.repeatAfter;
    if (options_.run.retryUncertain) {
        query.retryUncertainOf = batchId;
    }
    return repeats_.Earlier(query);
}

void Runner::Tally(Preview& preview, const PlannedRow& row, const Decision& decision) {
    switch (decision.kind) {
        case Decision::Kind::Outside:
            ++preview.outsideWindow;
            return;
        case Decision::Kind::Waiting:
            ++preview.waiting;
            preview.partsWaiting += row.count.parts;
            return;
        case Decision::Kind::Scheduled:
            ++preview.scheduled;
            preview.partsScheduled += row.count.parts;
            preview.firstScheduled = std::min(preview.firstScheduled.value_or(decision.at), decision.at);
            preview.lastScheduled = std::max(preview.lastScheduled.value_or(decision.at), decision.at);
            break;
        case Decision::Kind::Now:
            ++preview.sendNow;
            break;
    }
    ++preview.toSend;
    preview.partsToSend += row.count.parts;
}

void Runner::CheckBatchMoment(const std::vector<std::string_view>& zones) const {
    const SendingWindow& window = options_.run.window;
    if (!batchMoment_ || !window.hours || zones.empty()) {
        return;
    }
    std::vector<TimeZone> all;
    for (const std::string_view name : zones) {
        all.push_back(TimeZone::Named(name));
    }
    const auto closedFor = [&](Instant at) -> const TimeZone* {
        for (const TimeZone& zone : all) {
            if (!IsOpen(window, at, zone)) {
                return &zone;
            }
        }
        return nullptr;
    };
    const TimeZone* closed = closedFor(*batchMoment_);
    if (closed == nullptr) {
        return;
    }
    // The first moment open for every zone: each zone's next opening in
    // turn until all agree (hours that never overlap across the zones give
    // up and name the first zone's).
    Instant opening = NextOpening(window, *batchMoment_, *closed);
    for (int tries = 0; tries < 64; ++tries) {
        const TimeZone* still = closedFor(opening);
        if (still == nullptr) {
            break;
        }
        opening = NextOpening(window, opening + std::chrono::minutes(tries == 0 ? 0 : 1), *still);
    }
    const TimeZone desk = TimeZone::System();
    throw OutsideWindowError("the date and time " + options_.content.date + " " + options_.content.time +
                                 " are outside the sending window (--hours " + FormatHours(window.hours) + ", --days " +
                                 FormatDays(window.days) + ", --holidays " + FormatHolidays(window.holidays) +
                                 ") for the rows in " + std::string(closed->Name()) + "; it next opens at " +
                                 Wall(opening, desk) + " (" + std::string(desk.Name()) +
                                 "), or --hours any sends outside it",
                             std::string(closed->Name()), opening);
}

PlanOptions Runner::MakePlanOptions(const Credentials* account, Instant now) {
    // Read once per pass: a look-up per row would be a read transaction of its own each.
    const std::vector<std::string> numbers = optOut_.List();
    PlanOptions plan = PlanOptionsOf(
        options_.content,
        [list = std::make_shared<const std::unordered_set<std::string>>(numbers.begin(), numbers.end())](
            const std::string& number) { return list->contains(number); },
        client_.BaseAddress());
    if (account != nullptr) {
        plan.userLength = std::max(plan.userLength, account->user.size());
        plan.passwordLength = std::max(plan.passwordLength, account->password.size());
    }
    if (options_.run.window.hours) {
        plan.action = gateway::Action::ScheduledSend;  // a row may become one: its request must fit as one
    }
    plan.at = MomentRuleOf(options_, now);
    return plan;
}

bool Runner::Claimable(store::SendState state) const {
    return state == store::SendState::Falhou || state == store::SendState::Aguardando ||
           (state == store::SendState::Recusado && options_.run.retryRefused) ||
           (state == store::SendState::Incerto && options_.run.retryUncertain);
}

void Runner::FillFromJournal(std::int64_t batchId, RowResult& result) {
    if (const auto row = journal_.Row(batchId, static_cast<std::int64_t>(result.planned.row))) {
        result.status = StatusOf(row->state);
        result.reply = row->reply;
        result.order = row->order;
        result.failure = row->failure;
        result.failureMessage = row->failureMessage;
        result.moment = MomentOf(*row);
    }
}

std::optional<Preview> Runner::Plan(std::stop_token stop) {
    Preview preview;
    preview.forecastAt = now_();
    Walk walk(file_, CsvOptionsOf(options_.content), MakePlanOptions(nullptr, preview.forecastAt));
    LoadRecentSends(preview.forecastAt);
    MinuteSlots slots(ScheduledPerMinute(options_.run));
    std::set<std::string_view> zones;
    for (const PlannedRow* p; (p = walk.Next()) != nullptr;) {
        if (stop.stop_requested()) {
            return std::nullopt;
        }
        if (p->state == PlanVerdict::Send) {
            zones.insert(RecipientZone(*p).Name());
            if (OverLimit(*p)) {
                ++preview.overLimit;
                continue;
            }
            const Decision decision = Decide(*p, preview.forecastAt, slots);
            if (decision.kind != Decision::Kind::Outside && Repeated(*p, decision.moment, std::nullopt)) {
                ++preview.alreadySent;
                continue;
            }
            ++recentSends_[p->number];
            Tally(preview, *p, decision);
        }
    }
    CheckBatchMoment({zones.begin(), zones.end()});
    preview.totals = walk.planner.Totals();
    digest_ = walk.pass.Digest();
    preview.separator = walk.reader.Separator();
    if (!walk.pass.Ascii()) {
        preview.encoding = walk.reader.FileEncoding();
    }
    preview.key = KeyOf(options_.content, {.digest = digest_,
                                           .header = walk.reader.Header(),
                                           .separator = preview.separator,
                                           .ascii = walk.pass.Ascii(),
                                           .encoding = preview.encoding});
    preview.batch = journal_.Find(preview.key);
    preview_ = std::move(preview);
    if (preview_->batch && !Review({}, stop)) {
        preview_.reset();
        return std::nullopt;
    }
    return preview_;
}

bool Runner::Review(const RowCallback& onRow, std::stop_token stop) {
    if (!preview_ && !Plan(stop)) {
        return false;
    }
    Preview counts = *preview_;
    counts.toSend = counts.partsToSend = 0;
    counts.enviado = counts.recusado = counts.falhou = counts.incerto = counts.enviando = 0;
    counts.sendNow = counts.scheduled = counts.outsideWindow = counts.overLimit = counts.alreadySent = 0;
    counts.waiting = counts.partsWaiting = counts.partsScheduled = 0;
    counts.firstScheduled = counts.lastScheduled = std::nullopt;
    counts.forecastAt = now_();
    LoadRecentSends(counts.forecastAt);
    MinuteSlots slots(ScheduledPerMinute(options_.run));
    const bool known = preview_->batch.has_value();
    const std::int64_t batchId = known ? preview_->batch->id : 0;
    Walk walk(file_, CsvOptionsOf(options_.content), MakePlanOptions(nullptr, counts.forecastAt));
    for (const PlannedRow* p; (p = walk.Next()) != nullptr;) {
        if (stop.stop_requested()) {
            return false;
        }
        RowResult result(*p);
        result.status = StatusOfPlan(p->state);
        if (p->state == PlanVerdict::Send) {
            const auto state = known ? journal_.StateOf(batchId, static_cast<std::int64_t>(p->row)) : std::nullopt;
            result.toSend = !state || Claimable(*state);
            if (state) {
                switch (*state) {
                    case store::SendState::Enviando:
                        ++counts.enviando;
                        break;
                    case store::SendState::Enviado:
                        ++counts.enviado;
                        break;
                    case store::SendState::Recusado:
                        ++counts.recusado;
                        break;
                    case store::SendState::Falhou:
                        ++counts.falhou;
                        break;
                    case store::SendState::Incerto:
                        ++counts.incerto;
                        break;
                    case store::SendState::Aguardando:  // decided again below
                        break;
                }
                if (onRow) {
                    FillFromJournal(batchId, result);
                    if (*state == store::SendState::Enviando) {
                        result.holder = store::Leases(db_).HolderOf(batchId, static_cast<std::int64_t>(p->row));
                    }
                }
            }
            if (result.toSend && OverLimit(*p)) {
                ++counts.overLimit;
                result.toSend = false;
                result.status = RowStatus::OverLimit;
            } else if (result.toSend) {
                const Decision decision = Decide(*p, counts.forecastAt, slots);
                std::optional<store::EarlierSend> earlier;
                if (decision.kind != Decision::Kind::Outside) {
                    earlier = Repeated(*p, decision.moment, known ? std::optional(batchId) : std::nullopt);
                }
                if (earlier) {
                    ++counts.alreadySent;
                    result.toSend = false;
                    result.status = RowStatus::AlreadySent;
                    result.earlier = earlier;
                    result.moment.reset();
                } else {
                    ++recentSends_[p->number];
                    Tally(counts, *p, decision);
                    if (decision.kind == Decision::Kind::Outside) {
                        result.toSend = false;
                        result.status = RowStatus::OutsideWindow;
                        result.moment.reset();
                    } else if (decision.kind == Decision::Kind::Waiting) {
                        result.toSend = false;
                        result.status = RowStatus::Aguardando;
                        result.moment = decision.moment;
                    } else {
                        result.moment = decision.moment;
                        if (result.status == RowStatus::Aguardando) {  // its horizon has come: a run now sends it
                            result.status = RowStatus::Pending;
                        }
                    }
                }
            }
        }
        if (onRow) {
            onRow(result);
        }
    }
    if (walk.pass.Digest() != digest_) {
        throw FileChangedError(file_.Path());
    }
    *preview_ = counts;
    return true;
}

Credits Runner::QueryCredits(const Credentials& account, std::stop_token stop) const {
    gateway::Inputs in;
    in.user = account.user;
    in.password = account.password;
    Credits credits;
    credits.record = gateway::RunAction(client_, gateway::Action::Credits, in, "", "batch", nullptr, stop);
    if (credits.record.reply) {
        credits.value = gateway::CreditsOf(*credits.record.reply);
    }
    return credits;
}

RunSummary Runner::Send(const Credentials& account, const RunCallbacks& callbacks, std::stop_token stop,
                        std::stop_token stopAfterRow) {
    RunSummary summary;
    if (!preview_ && !Plan(stop)) {
        summary.stopped = true;
        return summary;
    }
    SendNowIfPassed();  // it may have passed since the plan
    if (const auto problem =
            CheckSchedule(options_.content.date, options_.content.time, std::chrono::system_clock::time_point(now_()));
        problem && !sendsNow_) {
        throw ScheduleError(*problem == ScheduleProblem::Passed ? "the date and time " + options_.content.date + " " +
                                                                      options_.content.time + " have passed"
                                                                : "the date and time are not DD/MM/AAAA and HH:MM");
    }
    file_.CheckUnchanged();  // before the batch is made: a changed file is another batch
    const auto started = std::chrono::steady_clock::now();
    store::NewBatch wanted;
    wanted.key = preview_->key;
    wanted.fileName = std::filesystem::absolute(options_.content.file).lexically_normal().string();
    wanted.date = options_.content.date;
    wanted.time = options_.content.time;
    wanted.rows = static_cast<std::int64_t>(preview_->totals.toSend);
    wanted.parts = static_cast<std::int64_t>(preview_->totals.partsToSend);
    const store::Journal::Opened opened = journal_.FindOrCreate(wanted);
    const std::int64_t batchId = opened.batch.id;
    store::BatchSetups(db_).Keep(batchId, SetupText(options_));  // a window opens it again from this
    summary.batch = opened.batch;
    preview_->batch = opened.batch;  // a Review after this run reads its rows
    summary.created = opened.created;
    // Rows a dead run left "enviando" become "incerto"; a live run's stay its own.
    store::Leases leases(db_);
    const std::int64_t enviando = journal_.Counts(batchId).enviando;
    leases.ResolveDead();
    summary.interrupted = enviando - journal_.Counts(batchId).enviando;
    const store::RunInfo lease = leases.Begin();
    struct Release {
        store::Leases& leases;
        std::int64_t run;
        ~Release() {
            try {
                leases.Release(run);
            } catch (const std::exception&) {  // its lease runs out instead
            }
        }
    } release{leases, lease.id};
    history_.SetBatch(batchId);

    gateway::Inputs in;
    in.user = account.user;
    in.password = account.password;
    MinuteSlots slots(ScheduledPerMinute(options_.run));
    LoadRecentSends(now_());

    Progress& progress = summary.progress;
    progress.toSend =
        preview_->toSend + (options_.run.retryUncertain ? static_cast<std::size_t>(summary.interrupted) : 0);
    const auto report = [&] {
        if (callbacks.onProgress) {
            progress.elapsed = std::chrono::steady_clock::now() - started;
            callbacks.onProgress(progress);
        }
    };
    // The first progress comes from the dispatcher's start, with the cap and the time left by it.

    const RunOptions& run = options_.run;
    const DispatchOptions d{.parallel = run.parallel,
                            .pace = {run.rate, run.jitter, run.interval},
                            .retryUncertain = run.retryUncertain,
                            .retryRefused = run.retryRefused};
    Dispatcher dispatcher(client_, db_, journal_, history_, batchId, gateway::Action::SendNow, in, d);

    // Why beforeClaim kept a row from going.
    enum Note : int { kNoNote = 0, kOverLimit, kOutsideWindow, kWaiting, kOptedOut };
    std::size_t planned = 0;
    std::size_t sentRows = 0;
    Walk walk(file_, CsvOptionsOf(options_.content), MakePlanOptions(&account, now_()));
    const DispatchSource source = [&]() -> std::optional<DispatchRow> {
        const PlannedRow* p = walk.Next();
        if (p == nullptr) {
            return std::nullopt;
        }
        DispatchRow row;
        row.planned = *p;
        row.send = p->state == PlanVerdict::Send;
        if (row.send) {
            ++planned;
            // A batch this run began has no rows yet: the claim alone decides.
            const auto state =
                opened.created ? std::nullopt : journal_.StateOf(batchId, static_cast<std::int64_t>(p->row));
            row.send = !state || Claimable(*state);
        }
        return row;
    };

    // Why holdInCommit kept a row from going, by row.
    std::unordered_map<std::size_t, store::EarlierSend> repeated;
    std::unordered_map<std::size_t, store::RunInfo> heldBy;
    const auto momentOf = [](const DispatchRow& row) -> std::optional<GatewayMoment> {
        return row.date.empty() ? std::nullopt : std::optional(GatewayMoment{row.date, row.time});
    };
    const auto holder = [&](RowResult& result) {
        result.holder = leases.HolderOf(batchId, static_cast<std::int64_t>(result.planned.row));
        ++summary.heldElsewhere;
        if (result.holder) {
            summary.otherRun = result.holder;
        }
    };

    DispatchCallbacks cb;
    // In the claim's commit: the repeat check, then the lease's claim, so
    // no other run can send the message between the two.
    cb.holdInCommit = [&](const DispatchRow& row) {
        const std::optional<GatewayMoment> moment = momentOf(row);
        if (auto earlier = Repeated(row.planned, moment, batchId)) {
            repeated.insert_or_assign(row.planned.row, *earlier);
            return false;
        }
        const store::ClaimResult claim = leases.Claim(lease.id, IdentityOf(row.planned, moment), batchId,
                                                      static_cast<std::int64_t>(row.planned.row), run.retryUncertain);
        if (claim.kind == store::ClaimResult::Kind::HeldByLiveRun && claim.holder) {
            heldBy.insert_or_assign(row.planned.row, *claim.holder);
        }
        return claim.kind == store::ClaimResult::Kind::Claimed;
    };
    cb.settleInCommit = [&](const DispatchRow& row) {
        leases.Settle(lease.id, IdentityOf(row.planned, momentOf(row)));
    };
    cb.renew = [&] { leases.Renew(lease.id); };
    cb.beforeClaim = [&](DispatchRow& row) {
        // A row's own moment that a long run has reached by now: refused as the plan refuses it.
        if (const auto& m = row.planned.moment; m && m->state == MomentState::Scheduled && m->placed.at <= now_()) {
            row.send = false;
            row.planned.state = PlanVerdict::Refused;
            row.planned.refusal = Refusal::MomentPassed;
            return;
        }
        // The list as it is now, not as the pass read it: another desk (or
        // window) may have taken the number out meanwhile.
        if (optOut_.Contains(row.planned.number)) {
            row.send = false;
            row.note = kOptedOut;
            return;
        }
        if (OverLimit(row.planned)) {
            row.send = false;
            row.note = kOverLimit;
            return;
        }
        // The window, as the request is about to start: a run at 19:59 crosses 20:00.
        const Decision decision = Decide(row.planned, now_(), slots);
        if (decision.kind == Decision::Kind::Outside) {
            row.send = false;
            row.note = kOutsideWindow;
            return;
        }
        if (decision.kind == Decision::Kind::Waiting) {  // kept in the journal when given back
            row.send = false;
            row.note = kWaiting;
            row.date = decision.moment->date;
            row.time = decision.moment->time;
            return;
        }
        if (decision.moment) {
            row.date = decision.moment->date;
            row.time = decision.moment->time;
        }
    };
    cb.onRow = [&](const Dispatched& done) {
        const PlannedRow& p = done.row.planned;
        RowResult result(p);
        result.status = StatusOfPlan(p.state);
        switch (done.fate) {
            case Dispatched::Fate::Passed:
                if (p.state != PlanVerdict::Send) {
                    summary.invalid += p.state == PlanVerdict::Refused ? 1 : 0;
                } else if (done.row.note == kOverLimit) {
                    ++summary.overLimit;
                    result.status = RowStatus::OverLimit;
                } else if (done.row.note == kOutsideWindow) {
                    ++summary.outsideWindow;
                    result.status = RowStatus::OutsideWindow;
                } else if (done.row.note == kWaiting) {
                    journal_.MarkWaiting(batchId, static_cast<std::int64_t>(p.row), p.number, p.gatewayMessage,
                                         p.count.parts, done.row.date, done.row.time);
                    ++summary.waiting;
                    result.status = RowStatus::Aguardando;
                    result.moment = GatewayMoment{done.row.date, done.row.time};
                } else if (done.row.note == kOptedOut) {
                    ++summary.optedOut;
                    result.status = RowStatus::OptedOut;
                } else {
                    FillFromJournal(batchId, result);
                    sentRows += result.status == RowStatus::Enviado ? 1 : 0;
                    if (result.status == RowStatus::Enviando) {
                        holder(result);
                    }
                }
                break;
            case Dispatched::Fate::Taken:
                if (const auto earlier = repeated.find(p.row); earlier != repeated.end()) {
                    result.status = RowStatus::AlreadySent;
                    result.earlier = earlier->second;
                    ++summary.alreadySent;
                    repeated.erase(earlier);
                } else if (const auto held = heldBy.find(p.row); held != heldBy.end()) {
                    result.status = RowStatus::Enviando;
                    result.holder = held->second;
                    ++summary.heldElsewhere;
                    summary.otherRun = held->second;
                    heldBy.erase(held);
                } else {
                    // Another run (another desk's) claimed it first: sent when it is "enviado" by now.
                    FillFromJournal(batchId, result);
                    sentRows += result.status == RowStatus::Enviado ? 1 : 0;
                    if (result.status == RowStatus::Enviando) {
                        holder(result);
                    }
                }
                break;
            case Dispatched::Fate::Sent: {
                const store::SendState after = done.state;
                const gateway::ActionRecord& record = done.record;
                ++progress.requests;
                summary.scheduled += !done.row.date.empty() && !batchMoment_ && !p.moment ? 1 : 0;
                CountOutcome(after, progress);
                sentRows += after == store::SendState::Enviado ? 1 : 0;
                recentSends_[p.number] += after == store::SendState::Enviado ? 1 : 0;
                result.status = StatusOf(after);
                result.requested = true;
                result.reply = record.reply.value_or("");
                result.order = after == store::SendState::Enviado ? record.order.value_or("") : "";
                result.failure = record.failure;
                result.failureMessage = record.failureMessage;
                if (!done.row.date.empty()) {
                    result.moment = GatewayMoment{done.row.date, done.row.time};
                }
                break;
            }
            case Dispatched::Fate::Left:
                result.status = RowStatus::Pending;
                break;
        }
        if (callbacks.onRow) {
            callbacks.onRow(result);
        }
    };
    cb.onProgress = [&](const DispatchProgress& now) {
        progress.perSecond = now.perSecond;
        progress.timeLeft = now.timeLeft;
        progress.cap = now.cap;
        progress.rateLimited = now.rateLimited;
        report();
    };

    const auto sent = dispatcher.Run(source, progress.toSend, cb, stop, stopAfterRow);
    summary.stopped = sent.stopped || sent.outOfCredits;
    summary.outOfCredits = sent.outOfCredits;
    if (!summary.stopped && walk.pass.Digest() != digest_) {
        throw FileChangedError(file_.Path());
    }
    summary.planned = planned;
    summary.sentRows = sentRows;
    summary.counts = journal_.Counts(batchId);
    report();
    return summary;
}

CancelSummary CancelBatch(store::Database& db, const gateway::Client& client, const Credentials& account,
                          std::int64_t batchId, const std::function<void(const CancelOutcome&)>& onOrder,
                          std::stop_token stop) {
    store::Journal journal(db, store::Durability::ProgramKill);
    store::History history(db);
    history.SetBatch(batchId);
    gateway::Inputs in;
    in.user = account.user;
    in.password = account.password;
    CancelSummary summary;
    for (const std::string& order : journal.ScheduledOrders(batchId)) {
        if (stop.stop_requested()) {
            summary.stopped = true;
            break;
        }
        CancelOutcome outcome{order,
                              gateway::RunAction(client, gateway::Action::Cancel, in, order, "batch", &history, stop)};
        ++summary.orders;
        if (outcome.Cancelled()) {
            ++summary.cancelled;
        } else if (outcome.record.reply) {
            ++summary.refused;
        } else {
            ++summary.failed;
        }
        if (onOrder) {
            onOrder(outcome);
        }
    }
    return summary;
}

}  // namespace batch
