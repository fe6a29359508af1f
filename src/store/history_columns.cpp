/*
 * Maps an action's record to database values and back through a constant table of small functions,
 * so each column's insert, update and read sit side by side. Table order is the contract: it
 * numbers the statement parameters, orders the bound values and gives the index a selected column
 * is read at. Writing goes through a RowContext, which works out a send's identity on demand for
 * the columns needing it. Reading fills the entry column by column, and Settle then makes the
 * fields agree with the outcome, which no single column can do alone.
 */
#include "store/history_columns.hpp"

#include <array>
#include <chrono>
#include <utility>

#include "store/desk.hpp"
#include "store/names.hpp"
#include "store/stored_text.hpp"

namespace store::detail {

// Fills its cache from a const method without a lock, so one context must stay on one thread. The
// context holds a reference and views, not copies: the record, zone and desk text must outlive it,
// and the returned pointer is good only as long as the context is.
const MessageIdentity* RowContext::Message() const {
    // A flag of its own is needed because an empty message_ is also a valid result: without it,
    // every call for a state query or a cancel would go through the work again.
    if (!worked_) {
        worked_ = true;
        if (record.action == gateway::Action::SendNow || record.action == gateway::Action::ScheduledSend) {
            message_ = IdentityOf(record.number, record.message, record.date, record.time, zone_);
        }
    }
    return message_ ? &*message_ : nullptr;
}

namespace {

using Time = gateway::ActionRecord::Time;
using R = const RowContext&;
using E = EntryBeingRead&;
using V = ColumnValue&;

// Anything finer than a millisecond is dropped, so a time of 1.2349 s is kept as 1234 and comes
// back as 1.234 s. A time read back may therefore differ from the one in memory.
std::int64_t Ms(Time t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(); }
Time At(std::int64_t ms) { return Time(std::chrono::duration_cast<Time::duration>(std::chrono::milliseconds(ms))); }

// The kept text or bytes, taken from the value; "" for NULL.
std::string&& TextOf(V v) {
    // The bytes are moved out and the result refers into the value itself. A column's reader
    // should call this once and store the result before the value goes away.
    if (auto* blob = std::get_if<Blob>(&v)) {
        return std::move(blob->bytes);
    }
    // NULL or an integer is replaced by an empty string in place, so the reference returned below
    // has something to point at and std::get cannot throw.
    if (!std::holds_alternative<std::string>(v)) {
        v.emplace<std::string>();
    }
    return std::move(std::get<std::string>(v));
}
std::optional<std::int64_t> IntegerOf(const ColumnValue& v) {
    if (const auto* n = std::get_if<std::int64_t>(&v)) {
        return *n;
    }
    return std::nullopt;
}
// A typed input or an order number, as the gateway's bytes again.
std::string Windows1252(V v) { return Windows1252Of(TextOf(v)); }

// Text or NULL: an input the action did not send.
ColumnValue TextOrNull(std::string text) { return text.empty() ? ColumnValue() : ColumnValue(std::move(text)); }
// An empty input is stored as NULL, and TextOf turns that NULL back into an empty string on
// reading. Plain text fields thus survive the round trip, but an optional one loses the difference
// between empty and absent, which Settle restores for the order.
ColumnValue Input(std::string_view windows1252) { return TextOrNull(Utf8(windows1252)); }

using K = ColumnKind;

// A new column goes anywhere in the list; the store's schema steps add it to
// the tables.
constexpr std::array kColumns = {
    HistoryColumn{"id", "h.id", K::Integer, 1, nullptr, nullptr,
                  [](E e, V v) { e.entry.record.id = IntegerOf(v).value_or(0); }},
    HistoryColumn{"started_ms", "h.started_ms", K::Integer, 1, [](R c) -> ColumnValue { return Ms(c.record.started); },
                  nullptr, [](E e, V v) { e.entry.record.started = At(IntegerOf(v).value_or(0)); }},
    HistoryColumn{"ended_ms", "h.ended_ms", K::Integer, 1, nullptr,
                  [](R c) -> ColumnValue { return Ms(c.record.ended); },
                  [](E e, V v) {
                      // A pending row has NULL here, which leaves the record's ended as it was
                      // rather than overwriting it.
                      if (const auto ms = IntegerOf(v)) {
                          e.entry.record.ended = At(*ms);
                      }
                  }},
    HistoryColumn{"base_address", "h.base_address", K::Text, 1,
                  [](R c) -> ColumnValue { return c.record.baseAddress; }, nullptr,
                  [](E e, V v) { e.entry.record.baseAddress = TextOf(v); }},
    HistoryColumn{"action", "h.action", K::Text, 1,
                  [](R c) -> ColumnValue { return std::string(gateway::to_string(c.record.action)); }, nullptr,
                  [](E e, V v) {
                      std::string name = TextOf(v);
                      // An unknown name is set aside instead of failing at once, since a column
                      // reader has no way to report a problem. The record's action then keeps its
                      // earlier value and means nothing until Settle has rejected the row.
                      if (const auto action = ActionNamed(name)) {
                          e.entry.record.action = *action;
                      } else {
                          e.unknownAction = std::move(name);
                      }
                  }},
    HistoryColumn{"origin", "h.origin", K::Text, 1, [](R c) -> ColumnValue { return c.record.origin; }, nullptr,
                  [](E e, V v) { e.entry.record.origin = TextOf(v); }},
    HistoryColumn{"user_name", "h.user_name", K::Text, 1, [](R c) { return Input(c.record.user); }, nullptr,
                  [](E e, V v) { e.entry.record.user = Windows1252(v); }},
    HistoryColumn{"number", "h.number", K::Text, 1, [](R c) { return Input(c.record.number); }, nullptr,
                  [](E e, V v) { e.entry.record.number = Windows1252(v); }},
    HistoryColumn{"message", "h.message", K::Text, 1, [](R c) { return Input(c.record.message); }, nullptr,
                  [](E e, V v) { e.entry.record.message = Windows1252(v); }},
    HistoryColumn{"sched_time", "h.sched_time", K::Text, 1, [](R c) { return Input(c.record.time); }, nullptr,
                  [](E e, V v) { e.entry.record.time = Windows1252(v); }},
    HistoryColumn{"sched_date", "h.sched_date", K::Text, 1, [](R c) { return Input(c.record.date); }, nullptr,
                  [](E e, V v) { e.entry.record.date = Windows1252(v); }},
    HistoryColumn{"parts", "h.parts", K::Integer, 1,
                  [](R c) -> ColumnValue { return static_cast<std::int64_t>(c.record.parts); }, nullptr,
                  [](E e, V v) { e.entry.record.parts = static_cast<std::size_t>(IntegerOf(v).value_or(0)); }},
    HistoryColumn{"order_sent", "h.order_sent", K::Text, 1, [](R c) { return Input(c.record.orderSent); }, nullptr,
                  [](E e, V v) { e.entry.record.orderSent = Windows1252(v); }},
    // Settle keeps the reply and the order of an answered action alone.
    HistoryColumn{"reply", "h.reply", K::Blob, 1, nullptr,
                  [](R c) -> ColumnValue {
                      // An empty reply is written as zero bytes, not NULL, so the column keeps
                      // "answered with nothing" apart from "no reply".
                      return c.record.reply ? ColumnValue(Blob{*c.record.reply}) : ColumnValue();
                  },
                  [](E e, V v) {
                      if (!std::holds_alternative<std::monostate>(v)) {
                          e.entry.record.reply = TextOf(v);
                      }
                  }},
    HistoryColumn{"order_given", "h.order_given", K::Text, 1, nullptr,
                  [](R c) { return Input(c.record.order.value_or("")); },
                  [](E e, V v) {
                      if (!std::holds_alternative<std::monostate>(v)) {
                          e.entry.record.order = Windows1252(v);
                      }
                  }},
    HistoryColumn{"outcome", "h.outcome", K::Text, 1,
                  [](R) -> ColumnValue { return std::string(to_string(Outcome::Pending)); },
                  [](R c) -> ColumnValue { return std::string(to_string(OutcomeOf(c.record))); },
                  [](E e, V v) {
                      const std::string outcome = TextOf(v);
                      // Text other than the two names, and NULL as well, reads as pending, so
                      // Settle then clears the reply, the order and the failure.
                      e.entry.outcome = outcome == "answered" ? Outcome::Answered
                                        : outcome == "failed" ? Outcome::Failed
                                                              : Outcome::Pending;
                  }},
    // Settle keeps the failure of a failed action alone.
    HistoryColumn{"failure_kind", "h.failure_kind", K::Text, 1, nullptr,
                  [](R c) -> ColumnValue {
                      return c.record.failure ? ColumnValue(std::string(gateway::to_string(*c.record.failure)))
                                              : ColumnValue();
                  },
                  [](E e, V v) { e.entry.record.failure = FetchKindNamed(TextOf(v)); }},
    HistoryColumn{"failure_message", "h.failure_message", K::Blob, 1, nullptr,
                  [](R c) -> ColumnValue {
                      // The failure's presence decides, not the text's: a failure without words is
                      // stored as empty bytes, and NULL means there was no failure.
                      return c.record.failure ? ColumnValue(Blob{c.record.failureMessage}) : ColumnValue();
                  },
                  [](E e, V v) { e.entry.record.failureMessage = TextOf(v); }},
    HistoryColumn{"batch_id", "h.batch_id", K::Integer, 1,
                  [](R c) { return c.batch ? ColumnValue(*c.batch) : ColumnValue(); }, nullptr,
                  [](E e, V v) { e.entry.batchId = IntegerOf(v); }},
    // A send's identity, for store::Repeats; the entry has no field for it.
    HistoryColumn{"message_key", "h.message_key", K::Text, 4, [](R c) {
                      const MessageIdentity* m = c.Message();
                      return m ? ColumnValue(m->key) : ColumnValue();
                  },
                  nullptr, nullptr},
    HistoryColumn{"delivery_ms", "h.delivery_ms", K::Integer, 4, [](R c) {
                      const MessageIdentity* m = c.Message();
                      // A send without a scheduled moment counts as delivered when it started, so
                      // every row with an identity has a moment to compare. Both identity columns
                      // ask the same context, and the second call finds the result ready.
                      return m ? ColumnValue(Ms(m->scheduled.value_or(c.record.started))) : ColumnValue();
                  },
                  nullptr, nullptr},
    HistoryColumn{"desk", "h.desk", K::Text, 8,
                  [](R c) -> ColumnValue {
                      // Looked up at the first insert and kept for the life of the process, so a
                      // later change of user or host name is not noticed.
                      static const std::string here = DeskName();
                      return std::string(c.desk.empty() ? std::string_view(here) : c.desk);
                  },
                  nullptr, [](E e, V v) { e.entry.desk = TextOf(v); }},
    // The row's order's latest state read, from the backend's join.
    HistoryColumn{"state_reply", "s.reply", K::Blob, 1, nullptr, nullptr,
                  [](E e, V v) {
                      // The state exists only if its reply is not NULL, and its time is left at
                      // zero for the next column to fill. That column must stay after this one:
                      // read first, it would find no state and its time would be lost.
                      if (!std::holds_alternative<std::monostate>(v)) {
                          e.entry.state = OrderState{TextOf(v), {}};
                      }
                  }},
    HistoryColumn{"state_read_ms", "s.read_ms", K::Integer, 1, nullptr, nullptr,
                  [](E e, V v) {
                      if (e.entry.state) {
                          e.entry.state->read = At(IntegerOf(v).value_or(0));
                      }
                  }},
};

}  // namespace

std::span<const HistoryColumn> HistoryColumns() { return kColumns; }

// Insert and update count their places separately, each from 1: outcome is parameter 12 of the
// insert but 4 of the update. The tests on version and on the null functions must match those in
// ForEachWritten, or values would be bound to the wrong columns.
ColumnLists ColumnListsAt(int version, std::string (*parameter)(const HistoryColumn& column, int place)) {
    ColumnLists lists;
    int inserted = 0;
    const auto add = [](std::string& list, const std::string& item) { list += (list.empty() ? "" : ", ") + item; };
    for (const HistoryColumn& c : kColumns) {
        const bool kept = c.sinceFileVersion <= version;
        const std::string name(c.name);
        if (kept && c.started) {
            add(lists.inserted, name);
            add(lists.values, parameter(c, ++inserted));
        }
        if (kept && c.finished) {
            add(lists.updated, name + " = " + parameter(c, ++lists.updatedCount));
        }
        if (c.read) {
            // A column the store lacks still takes its slot: at version 4 the desk becomes "NULL
            // AS desk". Leaving it out would shift the indexes ReadEntry counts, and the two state
            // columns would be read one place off.
            add(lists.selected, (kept ? std::string(c.select) : "NULL") + " AS " + name);
        }
    }
    return lists;
}

// Runs after every column has been read, since it relies on the outcome, the id and the action
// together. When it returns a problem the entry is left unsettled and should not be used.
std::optional<std::string> Settle(EntryBeingRead& row) {
    gateway::ActionRecord& r = row.entry.record;
    // Comes first because the order rule below looks up the action, which is not the row's real
    // one when its name was unknown.
    if (row.unknownAction) {
        return "history row " + std::to_string(r.id) + " has the unknown action " + *row.unknownAction;
    }
    if (row.entry.outcome == Outcome::Answered) {
        if (!r.reply) {
            r.reply.emplace();
        }
        // An accepted action whose order came back empty was stored as NULL, so it gets its empty
        // order back here. An action that gives no order keeps none, which tells the two cases
        // apart.
        if (!r.order && gateway::OperationOf(r.action).givesOrder) {
            r.order.emplace();
        }
    } else {
        r.reply.reset();
        r.order.reset();
    }
    if (row.entry.outcome != Outcome::Failed) {
        r.failure.reset();
        r.failureMessage.clear();
    }
    return std::nullopt;
}

}  // namespace store::detail
