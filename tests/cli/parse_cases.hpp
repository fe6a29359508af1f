#pragma once

// The command-line tables of the CLI tests: each row parsed, and named in
// the failure message by its arguments.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "cli/command_line.hpp"

namespace clitest {

inline std::string Shown(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& a : args) {
        out += " [" + a + "]";
    }
    return out.empty() ? "(none)" : out;
}

// Every row's `args` give its `parsed` invocation.
template <typename Rows>
void ExpectInvocations(const Rows& rows) {
    for (const auto& row : rows) {
        try {
            const cli::Parsed parsed = cli::ParseCommandLine(row.args);
            ASSERT_TRUE(std::holds_alternative<cli::Invocation>(parsed)) << Shown(row.args);
            const cli::Invocation& got = std::get<cli::Invocation>(parsed);
            EXPECT_EQ(got, row.parsed) << Shown(row.args) << " gave " << cli::NameOf(got.command);
        } catch (const cli::UsageError& e) {
            ADD_FAILURE() << Shown(row.args) << ": " << e.what();
        }
    }
}

}  // namespace clitest
