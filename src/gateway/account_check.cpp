#include "gateway/account_check.hpp"

#include <algorithm>
#include <string_view>

#include "gateway/gateway.hpp"

namespace gateway {
namespace {

// Every byte but the blanks around it a digit, at most 18 of them.
bool PlainNumber(std::string_view reply) {
    const auto first = reply.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return false;
    }
    reply = reply.substr(first, reply.find_last_not_of(" \t\r\n") - first + 1);
    return reply.size() <= 18 && std::all_of(reply.begin(), reply.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool AccountAccepted(const ActionRecord& record) {
    if (!record.reply) {
        return false;
    }
    switch (record.action) {
        case Action::Credits:
            return PlainNumber(*record.reply);
        case Action::SendNow:
        case Action::ScheduledSend:
        case Action::Cancel:
            return RemoveOK(*record.reply) != *record.reply;
        case Action::Status:
            break;
    }
    return false;
}

}  // namespace gateway
