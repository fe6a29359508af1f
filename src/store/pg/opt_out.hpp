#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/backend.hpp"
#include "store/pg/connection.hpp"

namespace store::pg {

// store::OptOutList on the shared database: a number one desk adds is in
// every desk's next look. Uses the connection: one thread at a time, and the
// Connection outlives it. Throws Error.
class OptOutList final : public backend::OptOutList {
public:
    explicit OptOutList(Connection& connection) : connection_(connection) {}

    bool Add(std::string_view number) override;     // false when it was there already
    bool Remove(std::string_view number) override;  // false when it was not there
    bool Contains(std::string_view number) override;
    std::vector<std::string> List() override;  // in order
    // Adds all of them in one transaction; gives how many were new.
    std::size_t Import(std::span<const std::string> numbers) override;

private:
    Connection& connection_;
};

}  // namespace store::pg
