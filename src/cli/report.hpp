#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/command_line.hpp"
#include "cli/output.hpp"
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
std::string JsonFailure(std::string_view command, std::string_view kind, std::string_view message);

// The action a command line names, as its JSON says it: "credits", "batch",
// "batch list", "optout add", "history refresh", "template show" ...
std::string ActionOf(const Invocation& c);

// Every failure of a command goes through here: the message on standard
// error and, with --json, its JsonFailure on `out`, so a script reading the
// output learns of each one. `kind` is a stable name (README: the kinds).
void Fail(Output& out, bool json, std::string_view action, std::string_view kind, std::string_view message);

}  // namespace cli
