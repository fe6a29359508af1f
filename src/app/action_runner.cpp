#include "app/action_runner.hpp"

namespace app {

ActionRunner::ActionRunner(gateway::Client client, std::string origin, QObject* parent)
    : QObject(parent), client_(std::move(client)), origin_(std::move(origin)) {
    qRegisterMetaType<gateway::ActionRecord>();
}

ActionRunner::~ActionRunner() {
    worker_.request_stop();
    if (worker_.joinable()) {
        worker_.join();
    }
}

bool ActionRunner::Start(gateway::Action action, const gateway::Inputs& in, const std::string& numeroPedido) {
    if (busy_) {
        return false;
    }
    busy_ = true;
    if (worker_.joinable()) {
        worker_.join();  // the previous action's thread has already ended its work
    }
    worker_ = std::jthread([this, action, in, numeroPedido, sink = sink_](std::stop_token stop) {
        gateway::ActionRecord record;
        try {
            record = gateway::RunAction(client_, action, in, numeroPedido, origin_, sink.get(), stop);
        } catch (const std::exception& e) {
            // Out of memory and the like: reported as the transport's failure.
            record = gateway::BeginRecord(client_, action, in, numeroPedido, origin_);
            record.failure = gateway::FetchError::Kind::Transport;
            record.failureMessage = e.what();
            record.ended = record.started;
        }
        if (stop.stop_requested()) {
            return;  // the runner is going away: nobody is left to tell
        }
        mailbox_.Post([this, record = std::move(record)]() mutable { Done(std::move(record)); });
    });
    return true;
}

void ActionRunner::Done(gateway::ActionRecord record) {
    busy_ = false;
    emit Finished(record);
}

}  // namespace app
