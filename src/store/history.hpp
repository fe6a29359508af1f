#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway/answers.hpp"
#include "gateway/record.hpp"
#include "store/database.hpp"
#include "store/repeats.hpp"

namespace store {

namespace backend {
class History;
}

enum class Outcome { Pending, Answered, Failed };
// "pending", "answered", "failed".
std::string_view to_string(Outcome outcome);

// A reply to a state query of an order, and when it was read.
struct OrderState {
    std::string reply;  // as received, Windows-1252
    gateway::ActionRecord::Time read;
};

// One kept action. The record's texts are Windows-1252 bytes, as the
// gateway library gives and takes them; ended is zero while pending.
struct Entry {
    gateway::ActionRecord record;
    Outcome outcome = Outcome::Pending;
    std::optional<std::int64_t> batchId;
    // The latest state read of this row's order (the one it gave, else the
    // one it sent) on the same gateway, if any was read.
    std::optional<OrderState> state;
    // The desk that kept it, "user@host" (store/desk.hpp): the OS user and
    // the host name; empty for a row kept before torpedo named desks.
    std::string desk;
};

// The order number a row is about, as the gateway's bytes: the one its reply
// gave (a send or a cancel the gateway accepted), else the one it sent (a
// state query, a refused cancel); empty for the rest. The row's `state` is
// this order's.
std::string OrderOf(const Entry& entry);

// The state a cancel the gateway accepted leaves its order in.
inline constexpr std::string_view kCancelledState = "CANCELADO";

// A page of the history, newest first.
struct HistoryQuery {
    // UTF-8 text found anywhere in the number, either order number or the
    // message (ASCII letters in any case); empty for every row.
    std::string filter;
    std::size_t limit = 200;
    std::size_t offset = 0;
    // Only rows older than this id: the last id of the page shown, to load
    // the next one without counting the rows skipped.
    std::optional<std::int64_t> before;
};

// An order a send was given that is not known yet to be in a final state
// (ENVIADO or CANCELADO by default).
struct OpenOrder {
    std::int64_t historyId = 0;  // the send that gave it
    std::string baseAddress;
    std::string order;  // Windows-1252
    gateway::Action action = gateway::Action::SendNow;
    std::string date;  // of a scheduled send
    std::string time;
    std::optional<OrderState> state;
};

// The history of actions. As a RecordSink it writes each action's row,
// committed, before the request goes out, and completes it when the action
// ends; an answered state query also goes to its order's states. Uses the
// database's connection: one thread at a time, and the Database outlives it.
class History final : public gateway::RecordSink {
public:
    explicit History(Database& db);
    ~History() override;
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // Rows started from now on belong to this batch (nothing: to none).
    void SetBatch(std::optional<std::int64_t> batchId);
    // The zone (a time zone database name) the gateway reads a scheduled
    // send's date and time in, for the sends' delivery moments
    // (store/repeats.hpp); kDefaultHistoryZone unless told.
    void SetGatewayZone(std::string zone);
    // The desk rows started from now on name: this one's (store::DeskName)
    // unless told, or when told an empty one. For store copy, which keeps
    // each row's.
    void SetDesk(std::string desk);

    // Throw Error; a Started that throws leaves the action unsent (RunAction
    // lets the exception through before the request). A send's row gets its
    // identity's key and delivery moment (store::Repeats looks them up), and
    // every row the desk it was kept on (store/desk.hpp). A cancel the
    // gateway accepted (gateway::IsSuccess) is the cancelled order's latest
    // state, CANCELADO, as if a state query had read it.
    void Started(gateway::ActionRecord& record) override;
    void Finished(const gateway::ActionRecord& record) override;

    std::vector<Entry> List(const HistoryQuery& query);
    std::optional<Entry> Get(std::int64_t id);
    // Rows that gave or sent `order` (Windows-1252), newest first.
    std::vector<Entry> ByOrder(std::string_view order, std::size_t limit = 200);
    // Rows sent to `number` (Windows-1252), newest first.
    std::vector<Entry> ByNumber(std::string_view number, std::size_t limit = 200, std::size_t offset = 0);
    // Every state read of an order on one gateway, newest first.
    std::vector<OrderState> States(std::string_view baseAddress, std::string_view order);
    // The orders given by sends the gateway accepted (gateway::IsSuccess)
    // whose latest state is not one of `finals` (gateway::IsFinalState),
    // newest first; an order whose latest state query the gateway refused as
    // unknown (gateway::IsUnknownOrder) is left out.
    std::vector<OpenOrder> OrdersToRefresh(std::span<const std::string_view> finals = gateway::kDefaultFinalStates);
    // Of the rows `ids`, those that are scheduled sends given an order, newest first.
    std::vector<Entry> ScheduledAmong(std::span<const std::int64_t> ids);

    // A cheap probe for a window that polls: on the file, Database::Changes;
    // on a shared database, a mark that moves with every writing transaction
    // on the server (it may move with no change to the history, never stays
    // with one).
    ChangeMark Changes();

private:
    std::unique_ptr<backend::History> impl_;
};

}  // namespace store
