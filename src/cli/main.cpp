// torpedo-cli: the gateway's operations from the command line.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <variant>

#include "cli/command_line.hpp"
#include "cli/gateway_commands.hpp"
#include "cli/output.hpp"
#include "cli/report.hpp"
#include "cli/stored_account.hpp"

int main(int argc, char** argv) {
    cli::Output out;
    // A reader that went away is an output that cannot be written: reported, with the reply.
    std::signal(SIGPIPE, SIG_IGN);
    int status = 0;
    try {
        const cli::Parsed parsed = cli::ParseCommandLine(argc, argv);
        if (const auto* print = std::get_if<cli::Print>(&parsed)) {
            out.Write(print->text);
        } else {
            cli::StoredAccount account;  // opened only if a command needs it
            status = cli::RunCommand(std::get<cli::Invocation>(parsed), cli::Environment::OfProcess(), account, out);
        }
    } catch (const cli::UsageError& e) {
        cli::Fail(out, e.json(), e.command(), "usage", e.what());
        std::fputs(("\n" + e.usage()).c_str(), stderr);
        status = 2;
    }
    if (const int error = out.Close(); error != 0) {
        const std::string reply = out.Kept().empty() ? "" : "; the reply was: " + out.Kept();
        cli::Complain("cannot write the output (" + std::string(std::strerror(error)) + ")" + reply);
        return 1;
    }
    return status;
}
