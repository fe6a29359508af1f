#pragma once

#include "cli/output.hpp"

namespace cli {

// torpedo-cli store check: reads every page of the store. 0 when it is
// sound (or there is none yet), 1 with the store's sentence when it is
// damaged or cannot be read. Leaves the file as it is.
int CheckStore(Output& out);

}  // namespace cli
