#pragma once

#include <cstdint>
#include <vector>

#include "store/database.hpp"

namespace store {

// Of a batch's "enviado" rows, those whose order now reads CANCELADO (its
// latest state on the row's gateway: a cancel the gateway accepted, or a
// state query that read it), by row number. The journal keeps them
// "enviado", what their request became; a view shows them "cancelado".
// A cancel the gateway refused leaves its row as it was. Throws Error.
std::vector<std::int64_t> CancelledRows(Database& db, std::int64_t batchId);

}  // namespace store
