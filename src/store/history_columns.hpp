#pragma once
// The history row's columns, one table for both backends: what each is
// written from when the action starts and when it ends, and what it gives
// the entry read back. The backends build their insert, update and select
// list from it, bind its values by their kind and read each column by its
// kind; their joins and conditions stay their own.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "gateway/record.hpp"
#include "store/history.hpp"
#include "store/repeats.hpp"

namespace store::detail {

enum class ColumnKind { Integer, Text, Blob };

// The gateway's bytes, kept exactly (SQLite BLOB, PostgreSQL bytea).
struct Blob {
    std::string bytes;
};
// A column's value: NULL, an integer, UTF-8 text or bytes.
using ColumnValue = std::variant<std::monostate, std::int64_t, std::string, Blob>;

// What a history row is written from.
class RowContext {
public:
    // `desk` empty: this desk's (store::DeskName).
    RowContext(const gateway::ActionRecord& record, std::optional<std::int64_t> batch, std::string_view zone,
               std::string_view desk)
        : record(record), batch(batch), desk(desk), zone_(zone) {}

    const gateway::ActionRecord& record;
    const std::optional<std::int64_t> batch;
    const std::string_view desk;

    // A send's identity (store/repeats.hpp), worked out once for the row;
    // nothing for the other actions.
    const MessageIdentity* Message() const;

private:
    std::string_view zone_;
    mutable std::optional<MessageIdentity> message_;
    mutable bool worked_ = false;
};

// An entry while its columns are read into it, before Settle.
struct EntryBeingRead {
    Entry& entry;
    // The action's stored name when no action has it.
    std::optional<std::string> unknownAction;
};

struct HistoryColumn {
    // The column's name: also its named parameter and its alias in the
    // select list.
    std::string_view name;
    // Its expression in the select list: `h.` is the history row, `s.` its
    // order's latest state (the backend's join).
    std::string_view select;
    ColumnKind kind;
    // The file schema (store/schema.cpp) that brought it: a file kept at an
    // older one (Database::Options::schemaVersion) is written without it and
    // reads it as NULL. The shared database has every column.
    int sinceFileVersion;
    // Its value in the insert of a started action (null: not written there)
    // and in the update of an ended one (null: not written there). Either
    // gives NULL or a value of the column's kind.
    ColumnValue (*started)(const RowContext&);
    ColumnValue (*finished)(const RowContext&);
    // What it gives the entry (null: not read, and not in the select list).
    void (*read)(EntryBeingRead&, ColumnValue&);
};

// The history's columns. The select list is the ones read, in this order;
// the insert and the update have theirs in this order too.
std::span<const HistoryColumn> HistoryColumns();

// The schema of a store that has every column: the shared database's.
inline constexpr int kEveryColumn = std::numeric_limits<int>::max();

enum class Stage { Started, Finished };

// The column lists of the history's statements on a store at `version`:
// each written column's parameter as `parameter` makes it from the column
// and its place among the stage's (1, 2, ...); a column the store lacks is
// not written, and read as NULL.
struct ColumnLists {
    std::string inserted;  // "started_ms, base_address, ..."
    std::string values;    // their parameters, in that order
    std::string updated;   // "ended_ms = <parameter>, ..."
    int updatedCount = 0;  // the parameters of `updated`
    std::string selected;  // "h.id AS id, ..."
};
ColumnLists ColumnListsAt(int version, std::string (*parameter)(const HistoryColumn& column, int place));

// Each value `stage` writes on a store at `version`, in ColumnListsAt's order.
template <class Use>
void ForEachWritten(Stage stage, int version, const RowContext& row, Use use) {
    for (const HistoryColumn& c : HistoryColumns()) {
        const auto write = stage == Stage::Started ? c.started : c.finished;
        if (write && c.sinceFileVersion <= version) {
            use(write(row));
        }
    }
}

// What the columns read leave to the row as a whole: the reply and the order
// of an answered action alone, the failure of a failed one alone. Gives the
// row's problem ("history row 7 has the unknown action x") for the
// backend's Corrupt error, else nothing.
std::optional<std::string> Settle(EntryBeingRead& row);

// A row of the select list read into `entry`, `valueAt(k, kind)` giving its
// k-th column; its problem, as Settle gives it.
template <class ValueAt>
std::optional<std::string> ReadEntry(Entry& entry, ValueAt valueAt) {
    EntryBeingRead row{entry, std::nullopt};
    int index = 0;
    for (const HistoryColumn& c : HistoryColumns()) {
        if (c.read) {
            ColumnValue value = valueAt(index++, c.kind);
            c.read(row, value);
        }
    }
    return Settle(row);
}

}  // namespace store::detail
