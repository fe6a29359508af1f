#pragma once

#include <cstdint>
#include <optional>

#include "app/batch_job.hpp"
#include "batch/runner.hpp"
#include "store/journal.hpp"

// Where the batch window's work stands, and what that lets the operator
// do: the window moves it along as its job starts and ends, and asks it
// what to enable and show. No widgets, no job of its own.
namespace app {

enum class BatchStage {
    Idle,             // nothing runs: the fields change, any job starts
    Simulating,       // the whole file planned and reviewed, nothing written
    Planning,         // the whole file planned for the confirmation of a send
    CheckingBalance,  // the balance read again for the confirmation (no job: the credits query)
    Confirming,       // the confirmation is asked (a modal question: nothing runs)
    Sending,
    Stopping,    // "Parar" during a send or a cancel: the reply in flight is waited for
    Refreshing,  // after a send, the totals planned again against the journal
    Cancelling,  // the orders of a scheduled batch cancelled at the gateway
    Exporting,   // every row's outcome written to a report
};

class BatchFlow {
public:
    BatchStage Stage() const { return stage_; }

    // A job of the window runs (every stage but Idle and Confirming).
    bool JobRuns() const;
    // The file, the message and the schedule cannot change: a job runs
    // that reads them. A refresh after a send leaves them free.
    bool FieldsLocked() const;
    // "Simular", "Enviar" and "Exportar relatório…" (given a file that can be read).
    bool CanStart() const { return !JobRuns(); }
    // "Cancelar agendados": a scheduled batch known for these choices, nothing running.
    bool CanCancelScheduled() const;
    // "Parar": a job runs and has not been asked to stop after its reply in flight.
    bool CanStop() const { return JobRuns() && stage_ != BatchStage::Stopping; }
    // A send's progress is shown; while stopping, what the stop waits for is.
    bool ShowsProgress() const { return stage_ != BatchStage::Stopping; }

    // The last whole-file plan for the current choices.
    const std::optional<BatchPlanned>& Planned() const { return planned_; }
    // The journal's batch for the current choices, once a plan or a send found it.
    const std::optional<store::Batch>& Batch() const { return batch_; }
    // The batch a confirmation is, or was, about, and its account.
    const std::optional<batch::BatchOptions>& Sending() const { return sending_; }
    const std::optional<batch::Credentials>& SendingAccount() const { return sendingAccount_; }

    // The choices changed: what was found for the old ones is forgotten.
    void ChoicesChanged();
    // A plan came (a simulation's, a confirmation's, a refresh's).
    void Plan(const BatchPlanned& planned);

    // The jobs started, from Idle.
    void Simulating() { stage_ = BatchStage::Simulating; }
    void Planning(batch::BatchOptions options, batch::Credentials account);
    void Cancelling() { stage_ = BatchStage::Cancelling; }
    void Exporting() { stage_ = BatchStage::Exporting; }
    // "Parar": true when it waits for the reply in flight (a send, a cancel,
    // asked again when stopping); the other jobs end at once.
    bool Stop();
    // The job ended: the stage it ended in; the flow is Idle again.
    BatchStage Ended();

    // After Planning ended with a plan, the balance is read again; "Parar"
    // meanwhile ends it at once (Ended), nothing sent.
    void CheckingBalance() { stage_ = BatchStage::CheckingBalance; }
    // The confirmation's question, once the balance is in; then
    // confirmed (the send starts) or not (Idle).
    void Confirming() { stage_ = BatchStage::Confirming; }
    void Confirmed() { stage_ = BatchStage::Sending; }
    void Declined() { stage_ = BatchStage::Idle; }
    // A send ended: its batch is known, the plan before it is out of date.
    void Sent(const store::Batch& batch);
    // The totals are planned again after a send.
    void Refreshing() { stage_ = BatchStage::Refreshing; }
    // The refresh's plan is of the batch the fields show: they have not
    // changed since the send was asked for (they are free during a refresh).
    bool RefreshIsCurrent() const { return choices_ == sendingChoices_; }

private:
    BatchStage stage_ = BatchStage::Idle;
    std::optional<BatchPlanned> planned_;
    std::optional<store::Batch> batch_;
    std::optional<batch::BatchOptions> sending_;
    std::optional<batch::Credentials> sendingAccount_;
    // Counts the changes of the choices: which ones the batch sent was made of.
    std::uint64_t choices_ = 0;
    std::uint64_t sendingChoices_ = 0;
};

}  // namespace app
