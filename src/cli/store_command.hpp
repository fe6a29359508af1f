#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/output.hpp"
#include "store/database.hpp"

namespace cli {

// torpedo-cli store check: reads every page of the store. 0 when it is
// sound (or there is none yet), 1 with the store's sentence when it is
// damaged or cannot be read. Leaves the file as it is.
int CheckStore(Output& out);

// The default store for a command that only reads it (history, batch list
// and show, optout list, template list and show, a dry run): opened as usual or, when
// this user cannot write it (a read-only folder, mount or file), opened only
// to read. Throws the usual opening's store::Error when that fails too.
store::Database StoreToRead();

// A store that can only be read, for a command that writes.
class ReadOnlyStore : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// For a batch, which sends only once its journal is kept: the default store
// opened as usual. Throws ReadOnlyStore when this user can only read it,
// else the opening's store::Error.
store::Database StoreToWrite();
// torpedo-cli store copy --to URL: copies the store (--store, else the
// default one) into the shared database at `url` (store::CopyStore), with
// its progress on standard error and what it copied on `out`. 0 when done,
// 1 with the store's sentence when either store fails.
int CopyStore(const std::string& url, Output& out);

// torpedo-cli store settings | set NAME VALUE | unset NAME: the team's
// settings (store/team_settings.hpp) in the store. A value is checked as
// the batch option it stands for (or, for final-states, as a list of
// states) before it is kept. 0 when done, 2 for a value or name refused, 1
// when the store fails.
int RunTeamSettings(const Invocation& c, Output& out);

// `c` with the team's settings of a shared store where its command line
// gave none: a batch run's window, repeat window and cap per number. `c` as it
// is on a desk's own file, for another command, or when the store cannot be
// read (the command then says why itself).
Invocation WithTeamSettings(Invocation c);

// The team's final states on a shared store (final-states), else the
// gateway's defaults.
std::vector<std::string> TeamFinalStates(store::Database& db);

}  // namespace cli
