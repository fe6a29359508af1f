#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.hpp"

namespace store {

namespace backend {
class OptOutList;
}

// The numbers that asked to receive nothing, in the normalized form the
// batch code gives (11 digits). Uses the database's connection: one thread
// at a time, and the Database outlives it. Throws Error.
class OptOutList {
public:
    explicit OptOutList(Database& db);
    ~OptOutList();
    OptOutList(const OptOutList&) = delete;
    OptOutList& operator=(const OptOutList&) = delete;

    bool Add(std::string_view number);     // false when it was there already
    bool Remove(std::string_view number);  // false when it was not there
    bool Contains(std::string_view number);
    std::vector<std::string> List();  // in order
    // Adds all of them in one transaction; gives how many were new.
    std::size_t Import(std::span<const std::string> numbers);

private:
    std::unique_ptr<backend::OptOutList> impl_;
};

}  // namespace store
