#pragma once

#include <span>
#include <string_view>

namespace store::detail {

// The schema's steps: step i brings a file from version i to i + 1. Each
// runs in its own transaction with the change of PRAGMA user_version. A step,
// once released, never changes: a new schema is a new step at the end.
std::span<const std::string_view> Migrations();

}  // namespace store::detail
