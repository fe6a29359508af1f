#include "app/batch_flow.hpp"

#include <utility>

namespace app {

bool BatchFlow::JobRuns() const { return stage_ != BatchStage::Idle && stage_ != BatchStage::Confirming; }

bool BatchFlow::FieldsLocked() const { return JobRuns() && stage_ != BatchStage::Refreshing; }

bool BatchFlow::CanCancelScheduled() const { return !JobRuns() && batch_ && batch_->Scheduled(); }

void BatchFlow::ChoicesChanged() {
    planned_.reset();
    batch_.reset();
    ++choices_;
}

void BatchFlow::Plan(const BatchPlanned& planned) {
    planned_ = planned;
    if (planned.preview.batch) {
        batch_ = *planned.preview.batch;
    }
}

void BatchFlow::Planning(batch::BatchOptions options, batch::Credentials account) {
    sending_ = std::move(options);
    sendingAccount_ = std::move(account);
    sendingChoices_ = choices_;
    stage_ = BatchStage::Planning;
}

bool BatchFlow::Stop() {
    if (stage_ != BatchStage::Sending && stage_ != BatchStage::Cancelling && stage_ != BatchStage::Stopping) {
        return false;
    }
    stage_ = BatchStage::Stopping;
    return true;
}

BatchStage BatchFlow::Ended() { return std::exchange(stage_, BatchStage::Idle); }

void BatchFlow::Sent(const store::Batch& batch) {
    batch_ = batch;
    planned_.reset();
}

}  // namespace app
