#pragma once

#include <QObject>
#include <memory>
#include <string>
#include <thread>

#include "app/mailbox.hpp"
#include "gateway/gateway.hpp"
#include "gateway/record.hpp"

namespace app {

// Runs gateway actions one at a time on a worker thread it owns, and says
// what happened with a record. The window shows what Finished carries;
// anything else that wants to know (a history) listens to the same signal.
class ActionRunner : public QObject {
    Q_OBJECT

public:
    ActionRunner(gateway::Client client, std::string origin, QObject* parent = nullptr);
    // Stops a request still outstanding and waits for the worker.
    ~ActionRunner() override;

    const gateway::Client& Client() const { return client_; }
    // Told, on the worker thread, before each request and after it.
    void SetSink(std::shared_ptr<gateway::RecordSink> sink) { sink_ = std::move(sink); }

    bool Busy() const { return busy_; }

    // Starts `action` on the worker thread. Gives false, and sends nothing,
    // while another action is running.
    bool Start(gateway::Action action, const gateway::Inputs& in, const std::string& numeroPedido);

signals:
    // On the runner's thread, once the action has ended, whatever its outcome.
    void Finished(const gateway::ActionRecord& record);

private:
    void Done(gateway::ActionRecord record);

    gateway::Client client_;
    std::string origin_;
    std::shared_ptr<gateway::RecordSink> sink_;
    bool busy_ = false;
    Mailbox mailbox_{this};  // the worker's records, to the runner's thread
    std::jthread worker_;    // declared last: stopped and joined first
};

}  // namespace app
Q_DECLARE_METATYPE(gateway::ActionRecord)
