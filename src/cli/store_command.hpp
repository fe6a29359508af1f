#pragma once

#include <stdexcept>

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

}  // namespace cli
