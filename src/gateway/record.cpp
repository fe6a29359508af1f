#include "gateway/record.hpp"

#include "gateway/gateway.hpp"
#include "gateway/sms.hpp"
#include "gateway/windows1252.hpp"

namespace gateway {

ActionRecord BeginRecord(const Client& client, Action action, const Inputs& in, std::string_view numeroPedido,
                         std::string origin) {
    ActionRecord r;
    r.action = action;
    r.origin = std::move(origin);
    r.baseAddress = client.BaseAddress();
    // Only what the request carries, and never the password.
    for (const Parameter& p : OperationOf(action).parameters) {
        switch (p.value) {
            case Value::User:
                r.user = in.user;
                break;
            case Value::Number:
                r.number = in.number;
                break;
            case Value::Message:
                r.message = in.message;
                r.parts = CountSms(Windows1252ToUnicode(in.message)).parts;
                break;
            case Value::Time:
                r.time = in.time;
                break;
            case Value::Date:
                r.date = in.date;
                break;
            case Value::Order:
                r.orderSent = numeroPedido;
                break;
            case Value::Password:
                break;
        }
    }
    r.started = std::chrono::system_clock::now();
    return r;
}

ActionRecord RunAction(const Client& client, Action action, const Inputs& in, std::string_view numeroPedido,
                       std::string origin, RecordSink* sink, std::stop_token stop) {
    ActionRecord r = BeginRecord(client, action, in, numeroPedido, std::move(origin));
    const std::string address = client.Address(action, in, numeroPedido);
    if (sink != nullptr) {
        sink->Started(r);
    }
    try {
        std::string reply = client.Fetch(address, stop);
        r.order = ReadReply(action, reply).order;
        r.reply = std::move(reply);
    } catch (const FetchError& e) {
        r.failure = e.kind();
        r.failureMessage = e.what();
    }
    r.ended = std::chrono::system_clock::now();
    if (sink != nullptr) {
        sink->Finished(r);
    }
    return r;
}

}  // namespace gateway
