#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "batch/options.hpp"
#include "cli/command_line.hpp"

namespace CLI {
class App;
}

// The options and arguments of the batch and optout commands, for their
// rows of the command table.
namespace cli {

void DefineBatch(CLI::App& command, Invocation& into);
std::optional<std::string> CheckBatch(const Invocation& parsed);

// Options of batch FILE that cannot be used: what() says why, status() is
// the exit status (2 for the command line, 1 for a file that cannot be read).
class BatchOptionError : public std::runtime_error {
public:
    BatchOptionError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// What batch FILE will do, from a command line CheckBatch accepted: every
// option of the batch is read here. Reads the --template-file. Throws
// BatchOptionError.
batch::BatchOptions BatchOptionsOf(const Invocation& parsed);

void DefineOptOut(CLI::App& command, Invocation& into);
std::optional<std::string> CheckOptOut(const Invocation& parsed);

}  // namespace cli
