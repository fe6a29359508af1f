#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "gateway/fetch.hpp"
#include "gateway/operations.hpp"

namespace gateway {

// What happened to one action, for whoever shows or keeps it: the window,
// the history, a batch, the CLI. It holds no password by construction:
// there is no field for one.
struct ActionRecord {
    using Time = std::chrono::system_clock::time_point;

    std::int64_t id = 0;  // given by the sink that keeps it, 0 when none did
    Action action = Action::Credits;
    std::string origin;  // "window", "cli", "batch"
    std::string baseAddress;
    // The inputs the request carried, as Windows-1252 bytes; empty when the
    // action does not send them.
    std::string user;
    std::string number;
    std::string message;
    std::string time;
    std::string date;
    std::string orderSent;  // the order number a state query or a cancel sent
    std::size_t parts = 0;  // SMS parts of the message, for the sends
    Time started;
    Time ended;

    // Set when the gateway answered: the reply exactly as received.
    std::optional<std::string> reply;
    // The new order number the reply gave (sends and cancel).
    std::optional<std::string> order;
    // Set when the request failed, with the failure's message as bytes.
    std::optional<FetchError::Kind> failure;
    std::string failureMessage;

    bool Answered() const { return reply.has_value(); }
};

// Where records go as an action runs: told before the request goes out, so
// an action cut short still left a trace, and again when it has ended.
// Called on the thread that runs the action.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    // May set record.id, which Finished then gets back.
    virtual void Started(ActionRecord& record) = 0;
    virtual void Finished(const ActionRecord& record) = 0;
};

}  // namespace gateway

namespace gateway {

class Client;
struct Inputs;

// A record of `action` about to start: its inputs without the password,
// the SMS parts of a send's message, and the start time.
ActionRecord BeginRecord(const Client& client, Action action, const Inputs& in, std::string_view numeroPedido,
                         std::string origin);

// Runs one action to its end: tells `sink` (may be null) before the request
// and after it, and gives the finished record. Never throws a FetchError:
// a failure is in the record.
ActionRecord RunAction(const Client& client, Action action, const Inputs& in, std::string_view numeroPedido,
                       std::string origin, RecordSink* sink, std::stop_token stop = {});

}  // namespace gateway
