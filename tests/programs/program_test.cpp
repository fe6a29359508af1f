// The torpedo program's command line, run as a child process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/child_process.hpp"

using ::testing::HasSubstr;
using testsupport::ChildProcess;

namespace {

using Result = ChildProcess::Result;

// Asks for the offscreen platform both as an argument and in the environment, so no display is
// needed. The bare name TORPEDO_GATEWAY stands before the caller's entries, so a case that passes
// a value for it comes later in the list.
Result Torpedo(const std::vector<std::string>& args, const std::vector<std::string>& environment = {}) {
    std::vector<std::string> all = {"-platform", "offscreen"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> env = {"TORPEDO_GATEWAY", "QT_QPA_PLATFORM=offscreen"};
    env.insert(env.end(), environment.begin(), environment.end());
    return ChildProcess::Run(TORPEDO_PATH, all, env);
}

TEST(TorpedoProgram, HelpAndVersion) {
    const Result help = Torpedo({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("--gateway <URL>"));
    // The window's program speaks Portuguese, Qt's own lines of the help too.
    EXPECT_THAT(help.out, HasSubstr("Mostra a ajuda"));
    EXPECT_THAT(help.out, ::testing::Not(HasSubstr("Displays")));
    const Result version = Torpedo({"--version"});
    EXPECT_EQ(version.status, 0);
    // MatchesRegex has to match the whole output, so a further line would fail the test.
    EXPECT_THAT(version.out, ::testing::MatchesRegex("torpedo [0-9]+\\.[0-9]+\\.[0-9]+\n"));
}

TEST(TorpedoProgram, BadGatewayAddressExitsWithTwo) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> environment;
        std::string message;
    };
    // The address comes from the option twice and from the environment once; the last case is an
    // unknown option. All four must exit with 2 and name the offending text on stderr.
    const Case cases[] = {
        {{"--gateway", "ftp://example.com"}, {}, "ftp://example.com"},
        {{"--gateway", "example.com"}, {}, "example.com"},
        {{}, {"TORPEDO_GATEWAY=gopher://x"}, "gopher://x"},
        {{"--nonsense"}, {}, "nonsense"},
    };
    for (const Case& c : cases) {
        const Result r = Torpedo(c.args, c.environment);
        EXPECT_EQ(r.status, 2) << c.message << "\n" << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
}

}  // namespace
