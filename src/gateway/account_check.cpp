#include "gateway/account_check.hpp"

#include "gateway/answers.hpp"

namespace gateway {

bool AccountAccepted(const ActionRecord& record) {
    if (!record.reply) {
        return false;
    }
    switch (record.action) {
        case Action::Credits:
            return CreditsOf(*record.reply).has_value();
        case Action::SendNow:
        case Action::ScheduledSend:
        case Action::Cancel:
            return IsSuccess(*record.reply);
        case Action::Status:
            break;
    }
    return false;
}

}  // namespace gateway
