#pragma once

#include <string>

#include "cli/output.hpp"

namespace cli {

// torpedo-cli store check: reads every page of the store. 0 when it is
// sound (or there is none yet), 1 with the store's sentence when it is
// damaged or cannot be read. Leaves the file as it is.
int CheckStore(Output& out);

// torpedo-cli store copy --to URL: copies the store (--store, else the
// default one) into the shared database at `url` (store::CopyStore), with
// its progress on standard error and what it copied on `out`. 0 when done,
// 1 with the store's sentence when either store fails.
int CopyStore(const std::string& url, Output& out);

}  // namespace cli
