#pragma once

#include "store/history.hpp"
#include "store/history_sink.hpp"

namespace cli {

// The sink torpedo-cli runs its actions with: each one goes to the history
// (the default database) as the window's do, best effort
// (store::HistorySink). The first time the store cannot be opened or
// written, one line says so on standard error, and the rest of the run
// goes on without it.
class HistoryLog final : public store::HistorySink {
public:
    // Opens the default database at the first action.
    HistoryLog();
    // Writes to a history already open; it outlives this sink.
    explicit HistoryLog(store::History& history);
};

}  // namespace cli
