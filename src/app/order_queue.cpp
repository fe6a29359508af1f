#include "app/order_queue.hpp"

namespace app {

OrderQueue::OrderQueue(gateway::Client client, std::shared_ptr<gateway::RecordSink> sink, QObject* parent)
    : QObject(parent), client_(std::move(client)), sink_(std::move(sink)) {
    qRegisterMetaType<gateway::ActionRecord>();
}

OrderQueue::~OrderQueue() {
    worker_.request_stop();
    if (worker_.joinable()) {
        worker_.join();
    }
}

bool OrderQueue::Start(gateway::Action action, std::vector<std::string> orders, std::string user,
                       std::string password) {
    if (running_ || (action != gateway::Action::Status && action != gateway::Action::Cancel)) {
        return false;
    }
    running_ = true;
    if (worker_.joinable()) {
        worker_.join();  // the previous run's thread has already ended its work
    }
    gateway::Inputs in;
    in.user = std::move(user);
    in.password = std::move(password);
    worker_ = std::jthread(
        [this, action, orders = std::move(orders), in = std::move(in), sink = sink_](std::stop_token stop) {
            const int total = static_cast<int>(orders.size());
            int done = 0;
            for (const std::string& order : orders) {
                if (stop.stop_requested()) {
                    break;
                }
                gateway::ActionRecord record;
                try {
                    record = gateway::RunAction(client_, action, in, order, "window", sink.get(), stop);
                } catch (const std::exception& e) {
                    // Out of memory and the like: reported as the transport's failure.
                    record = gateway::BeginRecord(client_, action, in, order, "window");
                    record.failure = gateway::FetchError::Kind::Transport;
                    record.failureMessage = e.what();
                    record.ended = record.started;
                }
                ++done;
                // Posted to the queue's thread; dropped if the queue is gone by then.
                mailbox_.Post([this, done, total, record = std::move(record)] { emit Progress(done, total, record); });
            }
            const bool stopped = stop.stop_requested();
            mailbox_.Post([this, done, total, stopped] {
                running_ = false;
                emit Finished(done, total, stopped);
            });
        });
    return true;
}

void OrderQueue::Stop() {
    if (running_) {
        worker_.request_stop();
    }
}

}  // namespace app
