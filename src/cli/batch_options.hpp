#pragma once

#include <optional>
#include <string>

#include "cli/command_line.hpp"

namespace CLI {
class App;
}

// The options and arguments of the batch and optout commands, for their
// rows of the command table.
namespace cli {

void DefineBatch(CLI::App& command, Invocation& into);
std::optional<std::string> CheckBatch(const Invocation& parsed);

void DefineOptOut(CLI::App& command, Invocation& into);
std::optional<std::string> CheckOptOut(const Invocation& parsed);

}  // namespace cli
