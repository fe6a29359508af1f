#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "store/backend.hpp"
#include "store/pg/connection.hpp"
#include "store/templates.hpp"

namespace store::pg {

// store::Templates on the shared database: the team's templates, the same
// names, checks, answers and order. Uses the connection: one thread at a
// time, and the Connection outlives it. Throws Error when the database
// fails, TemplateError for a name, text or rule that cannot be kept.
class Templates final : public backend::Templates {
public:
    explicit Templates(Connection& connection) : connection_(connection) {}

    using Saved = store::Templates::Saved;
    Saved Add(std::string_view name, std::string_view text, std::optional<std::string_view> at,
              bool replace = false) override;
    std::optional<SavedTemplate> Get(std::string_view name) override;
    std::vector<SavedTemplate> List() override;

    using Renamed = store::Templates::Renamed;
    Renamed Rename(std::string_view from, std::string_view to) override;
    bool Remove(std::string_view name) override;

private:
    Connection& connection_;
};

}  // namespace store::pg
