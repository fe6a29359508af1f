#pragma once

#include <optional>
#include <string_view>

#include "gateway/fetch.hpp"
#include "gateway/operations.hpp"

namespace store::detail {

// The action a stored name stands for (gateway::to_string read back).
std::optional<gateway::Action> ActionNamed(std::string_view name);
// The failure kind a stored name stands for; a name this program does not
// know reads as Transport, "any other failure".
gateway::FetchError::Kind FetchKindNamed(std::string_view name);

}  // namespace store::detail
