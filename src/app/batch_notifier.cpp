/*
 * Decides whether the end of a send calls for a desktop notice, and tells when a followed batch's
 * scheduled messages are out. SendEnded gathers what is known of the batch and lets SendEndNotice
 * choose; both routes finish in Show, which emits Shown only if the notice was really shown.
 */
#include "app/batch_notifier.hpp"

#include <utility>

#include "app/batch_follow_up.hpp"
#include "app/batch_texts.hpp"
#include "store/database.hpp"
#include "store/error.hpp"

namespace app {

std::optional<Notice> SendEndNotice(const BatchOutcome& outcome, bool stoppedByOperator, const BatchEnd& known) {
    // An error comes first, so it is told even when the operator had also asked to stop.
    if (outcome.error) {
        return BatchStoppedNotice(outcome.sent ? BatchEndOf(*outcome.sent) : known, *outcome.error);
    }
    if (!outcome.sent) {
        return std::nullopt;
    }
    const batch::RunSummary& summary = *outcome.sent;
    // Checked before `stopped`, so running out of credits is told even if the summary also counts
    // as stopped.
    if (summary.outOfCredits) {
        return BatchStoppedNotice(BatchEndOf(summary), OutOfCreditsStopText());
    }
    if (summary.stopped || stoppedByOperator) {
        return std::nullopt;
    }
    return BatchFinishedNotice(BatchEndOf(summary));
}

BatchNotifier::BatchNotifier(std::filesystem::path databasePath, QObject* parent)
    : QObject(parent), databasePath_(std::move(databasePath)) {}

void BatchNotifier::Watch(const BatchFollowUp& followUp) {
    connect(&followUp, &BatchFollowUp::ScheduledSent, this, [this](const store::Batch& batch, std::size_t sent) {
        Show(ScheduledSentNotice(batch.id, QString::fromStdString(batch.fileName), sent));
    });
}

bool BatchNotifier::SendEnded(const BatchOutcome& outcome, bool stoppedByOperator,
                              const std::optional<store::Batch>& batch) {
    BatchEnd known;
    // The journal is read only when the error left no summary; otherwise `known` stays empty and
    // unused.
    if (outcome.error && !outcome.sent && batch) {
        // Where the journal left the batch, when it can still be read.
        batch::RunSummary summary;
        summary.batch = *batch;
        try {
            store::Database db(databasePath_);
            summary.counts = store::Journal(db).Counts(batch->id);
        } catch (const store::Error&) {
            // the error may be the database's own: the batch without its counts
        }
        known = BatchEndOf(summary);
    }
    const std::optional<Notice> notice = SendEndNotice(outcome, stoppedByOperator, known);
    // False both when no notice was called for and when it could not be shown.
    return notice && Show(*notice);
}

bool BatchNotifier::Show(const Notice& notice) {
    if (!ShowDesktopNotice(notice)) {
        return false;
    }
    emit Shown(notice);
    return true;
}

}  // namespace app
