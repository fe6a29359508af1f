#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store/database.hpp"

// The never-twice promise across batches: a message is who got it and what
// it said, not the file or the options that produced it. Before a row is
// sent, the runner asks Repeats whether the same message went out already.
namespace store {

namespace backend {
class Repeats;
}

using Time = std::chrono::system_clock::time_point;

// How far apart two deliveries of one message must be for the second to be
// a new message, unless told (--repeat-after HOURS).
inline constexpr std::chrono::hours kDefaultRepeatWindow{24};

// The zone the gateway reads a scheduled send's date and time in, unless
// told: the one the history's older rows are read in.
inline constexpr std::string_view kDefaultHistoryZone = "America/Sao_Paulo";

// The instant a scheduled send's `date` (DD/MM/AAAA) and `time` (HH:MM) name
// on the gateway's clock, `zone` a name of the time zone database; nothing
// when they are not a real date and time (or `zone` is unknown). A time the
// clock skips (a daylight-saving gap) is the end of the gap.
std::optional<Time> GatewayMoment(std::string_view date, std::string_view time,
                                  std::string_view zone = kDefaultHistoryZone);

// A message's identity: its number, its text as MessageKey folds it, and
// its scheduled moment (none for a send now). A reminder five days before
// and one on the day are two messages.
struct MessageIdentity {
    std::string number;  // normalised: area code and subscriber, digits only
    std::string key;     // store::MessageKey of the text
    std::optional<Time> scheduled;
    friend bool operator==(const MessageIdentity&, const MessageIdentity&) = default;
};

// The identity of a message as the gateway gets it: `message` Windows-1252,
// `date` and `time` the scheduled send's (both empty to send now).
MessageIdentity IdentityOf(std::string_view number, std::string_view message, std::string_view date = {},
                           std::string_view time = {}, std::string_view zone = kDefaultHistoryZone);

// An earlier sending of a message that counts as having reached its reader.
struct EarlierSend {
    std::int64_t historyId = 0;
    Time started;                         // when its request went out
    Time delivery;                        // its scheduled moment, else its start
    std::optional<std::int64_t> batchId;  // none: a single send
    // "incerto": never finished, or failed after the request may have
    // reached the gateway; else "enviado" (answered with gateway::IsSuccess).
    bool uncertain = false;
};

struct RepeatQuery {
    MessageIdentity message;
    Time now;  // the delivery of a send now
    std::chrono::milliseconds window = kDefaultRepeatWindow;
    // --retry-uncertain: this batch's own "incerto" sendings do not count,
    // since sending them again is what was asked.
    std::optional<std::int64_t> retryUncertainOf;
    Time Delivery() const { return message.scheduled.value_or(now); }
};

// Look-ups in the history for messages already sent. Uses the database's
// connection: one thread at a time. Throws Error.
class Repeats {
public:
    explicit Repeats(Database& db);
    ~Repeats();
    Repeats(const Repeats&) = delete;
    Repeats& operator=(const Repeats&) = delete;

    // The latest sending (by its history row), from any batch or a single
    // send, of the same number and key, recorded "enviado" or "incerto",
    // whose delivery is less than `window` away from the query's; nothing
    // when there is none. A look-up in the index on number, key and delivery.
    // Ask before the row's claim: once claimed, its own history row counts.
    std::optional<EarlierSend> Earlier(const RepeatQuery& query);

private:
    std::unique_ptr<backend::Repeats> impl_;
};

}  // namespace store
