#pragma once

#include <QObject>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/action_runner.hpp"
#include "app/mailbox.hpp"
#include "gateway/gateway.hpp"
#include "gateway/record.hpp"

namespace app {

// Runs state queries or cancels of a list of orders, one request at a
// time, on a worker thread it owns, each through gateway::RunAction with
// the sink (a HistoryRecorder: each reply is kept, and the state replies
// become their orders' states). Stop ends the request in flight at once.
class OrderQueue : public QObject {
    Q_OBJECT

public:
    OrderQueue(gateway::Client client, std::shared_ptr<gateway::RecordSink> sink, QObject* parent = nullptr);
    // Stops the request in flight and waits for the worker.
    ~OrderQueue() override;

    const gateway::Client& Client() const { return client_; }
    bool Running() const { return running_; }

    // Starts `action` (Status or Cancel) for each of `orders` (Windows-1252
    // order numbers) with the account `user` and `password` (Windows-1252).
    // Gives false, and sends nothing, while a run is going on or for
    // another action.
    bool Start(gateway::Action action, std::vector<std::string> orders, std::string user, std::string password);

public slots:
    // Ends the run: the request in flight stops at once (it is kept as
    // stopped) and no further one goes out.
    void Stop();

signals:
    // On the queue's thread, after each request: how many have ended, of
    // how many, and its record.
    void Progress(int done, int total, const gateway::ActionRecord& record);
    // On the queue's thread, once the run has ended; `stopped` when Stop ended it.
    void Finished(int done, int total, bool stopped);

private:
    gateway::Client client_;
    std::shared_ptr<gateway::RecordSink> sink_;
    bool running_ = false;
    Mailbox mailbox_{this};  // the worker's records, to the queue's thread
    std::jthread worker_;    // declared last: stopped and joined first
};

}  // namespace app
