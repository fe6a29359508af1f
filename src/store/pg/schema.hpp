#pragma once

#include <pqxx/pqxx>
#include <span>
#include <string_view>

#include "store/pg/connection.hpp"

namespace store::pg::detail {

// The steps from an empty database to each schema version, in order: the
// first makes version 1.
std::span<const std::string_view> Migrations();

// The database's schema version (0 for one torpedo never wrote).
int VersionOf(pqxx::transaction_base& t);

// Brings the database to `version` (at most Connection::kSchemaVersion),
// each step in order and all of them in one transaction, one desk at a
// time. Throws Error (NewerVersion) for a database past what this program
// knows and (Corrupt) for one holding another program's tables.
void Migrate(Connection& connection, int version);

}  // namespace store::pg::detail
