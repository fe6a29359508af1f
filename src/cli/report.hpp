#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gateway/fetch.hpp"

// The one JSON object --json prints, as a line. Text is UTF-8; no control
// character stands in it raw, C1 and DEL included.
namespace cli {

// JSON text as nlohmann::json's dump() writes it, with DEL and the C1
// controls also \u-escaped, and a line feed.
std::string JsonLineOf(std::string_view dumped);

// {"action":..,"reply":..,"order":..}: `order` null when absent.
std::string JsonAnswer(std::string_view command, std::string_view reply, const std::optional<std::string>& order);

// {"action":..,"error":{"kind":..,"message":..}}
std::string JsonFailure(std::string_view command, gateway::FetchError::Kind kind, std::string_view message);

}  // namespace cli
