#include "store/copy.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "store/backend.hpp"
#include "store/desk.hpp"
#include "store/history.hpp"
#include "store/journal.hpp"
#include "store/opt_out.hpp"
#include "store/templates.hpp"

namespace store {
namespace {

// History rows written per transaction: one commit per group.
constexpr std::size_t kGroup = 200;

// What names the store copied from in the target's list of copies: the same
// file however it was named, on this desk.
std::string OriginOf(const Database& from) {
    std::filesystem::path where = from.Path();
    if (!from.Shared()) {
        std::error_code error;
        const std::filesystem::path canonical = std::filesystem::weakly_canonical(where, error);
        if (!error) {
            where = canonical;
        }
    }
    return DeskName() + " " + where.string();
}

void Tell(const CopyProgress& progress, std::string_view what, std::size_t done, std::size_t total) {
    if (progress) {
        progress(what, done, total);
    }
}

}  // namespace

CopySummary CopyStore(Database& from, Database& to, const CopyProgress& progress) {
    const std::string origin = OriginOf(from);
    if (from.Path() == to.Path() || (!to.Shared() && OriginOf(to) == origin)) {
        throw Error(Error::Kind::Other, to.Path(), "Cannot copy the store " + to.Path().string() + " into itself.");
    }
    backend::Connection& target = to.Backend();
    CopySummary summary;

    {
        OptOutList source(from);
        const std::vector<std::string> numbers = source.List();
        summary.optOuts = OptOutList(to).Import(numbers);
        Tell(progress, "opt-outs", numbers.size(), numbers.size());
    }
    {
        Templates targetTemplates(to);
        const std::vector<SavedTemplate> all = Templates(from).List();
        for (const SavedTemplate& t : all) {
            const std::optional<std::string_view> at =
                t.at ? std::optional<std::string_view>(*t.at) : std::optional<std::string_view>();
            summary.templates += targetTemplates.Add(t.name, t.text, at) == Templates::Saved::Added ? 1 : 0;
        }
        Tell(progress, "templates", all.size(), all.size());
    }

    Journal sourceJournal(from, Durability::ProgramKill);
    Journal targetJournal(to, Durability::ProgramKill);
    std::vector<Batch> batches = sourceJournal.Batches();
    std::reverse(batches.begin(), batches.end());  // oldest first, as they were made
    std::map<std::int64_t, std::int64_t> batchIds;
    for (const Batch& b : batches) {
        const Journal::Opened opened =
            targetJournal.FindOrCreate(NewBatch{b.key, b.fileName, b.date, b.time, b.rows, b.parts});
        batchIds[b.id] = opened.batch.id;
        summary.batches += opened.created ? 1 : 0;
    }
    Tell(progress, "batches", batches.size(), batches.size());

    // The history oldest first, so its rows keep their order in the target.
    std::vector<Entry> entries;
    {
        History source(from);
        HistoryQuery page;
        page.limit = 1000;
        for (;;) {
            std::vector<Entry> more = source.List(page);
            if (more.empty()) {
                break;
            }
            page.before = more.back().record.id;
            std::move(more.begin(), more.end(), std::back_inserter(entries));
        }
    }
    std::reverse(entries.begin(), entries.end());
    History targetHistory(to);
    for (std::size_t first = 0; first < entries.size(); first += kGroup) {
        const std::size_t end = std::min(entries.size(), first + kGroup);
        Transaction group(to);
        for (std::size_t i = first; i < end; ++i) {
            Entry& e = entries[i];
            const std::int64_t sourceId = e.record.id;
            if (target.CopiedId(origin, "history", sourceId)) {
                continue;
            }
            const auto batch = e.batchId ? batchIds.find(*e.batchId) : batchIds.end();
            targetHistory.SetBatch(batch != batchIds.end() ? std::optional(batch->second) : std::nullopt);
            targetHistory.SetDesk(e.desk);
            e.record.id = 0;
            targetHistory.Started(e.record);
            if (e.outcome != Outcome::Pending) {
                targetHistory.Finished(e.record);
            }
            target.NoteCopied(origin, "history", sourceId, e.record.id);
            ++summary.history;
        }
        group.Commit();
        Tell(progress, "history", end, entries.size());
    }

    // Each batch's rows not in the target yet, with what they became.
    std::size_t batchesDone = 0;
    for (const Batch& b : batches) {
        const std::int64_t targetBatch = batchIds.at(b.id);
        const std::vector<BatchRow> rows = sourceJournal.Rows(b.id);
        std::vector<Journal::Claim> claims;
        std::vector<const BatchRow*> claimed;
        for (const BatchRow& r : rows) {
            if (!targetJournal.StateOf(targetBatch, r.row)) {
                claims.push_back({r.row, r.number, r.message, r.parts, r.date, r.time});
                claimed.push_back(&r);
            }
        }
        if (!claims.empty()) {
            Transaction group(to);
            const std::vector<bool> taken = targetJournal.MarkSendingGroup(targetBatch, claims, false, false);
            std::vector<gateway::ActionRecord> records(claimed.size());
            std::vector<Journal::Ending> endings;
            for (std::size_t i = 0; i < claimed.size(); ++i) {
                if (!taken[i]) {
                    continue;  // another desk's meanwhile
                }
                const BatchRow& r = *claimed[i];
                gateway::ActionRecord& record = records[i];
                if (!r.reply.empty() || r.state == SendState::Enviado || r.state == SendState::Recusado) {
                    record.reply = r.reply;
                }
                if (!r.order.empty()) {
                    record.order = r.order;
                }
                record.failure = r.failure;
                record.failureMessage = r.failureMessage;
                if (r.historyId) {
                    record.id = target.CopiedId(origin, "history", *r.historyId).value_or(0);
                }
                // Left "enviando" by a run that is not this one: it may have gone.
                const SendState state = r.state == SendState::Enviando ? SendState::Incerto : r.state;
                endings.push_back({r.row, &record, state});
            }
            targetJournal.MarkOutcomeGroup(targetBatch, endings);
            group.Commit();
            summary.batchRows += endings.size();
        }
        Tell(progress, "batch rows", ++batchesDone, batches.size());
    }
    return summary;
}

}  // namespace store
