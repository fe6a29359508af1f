#pragma once

#include <optional>
#include <string>

namespace cli {

// Asks for the password on the terminal (/dev/tty) with echo off and reads
// one line; nothing when there is no terminal. The terminal gets its modes
// back however the prompt ends: SIGINT, SIGTERM, SIGQUIT and SIGHUP put them
// back before ending the program as the signal would have.
std::optional<std::string> AskPassword(const char* prompt = "Password: ");

}  // namespace cli
