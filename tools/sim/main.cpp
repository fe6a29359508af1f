// torpedo-sim: a local stand-in for the SMS gateway's web interface.
#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "gateway/windows1252.hpp"
#include "sim/simulator.hpp"

namespace {

void Usage(std::FILE* to) {
    std::fputs(
        "Usage: torpedo-sim [--port N] [--host ADDRESS] [--user NAME] [--password WORD] [--credits N]\n"
        "                   [--latency MS] [--max-rate N/s] [--timezone ZONE]\n"
        "  --port N         port to listen on (default 8080; 0 picks a free one)\n"
        "  --host ADDRESS   address to listen on (default 127.0.0.1)\n"
        "  --user NAME      account user name (default demo)\n"
        "  --password WORD  account password (default demo)\n"
        "  --credits N      credits the account starts with (default 100)\n"
        "  --latency MS     delay of each reply, in milliseconds (default 0)\n"
        "  --max-rate N/s   requests taken a second, more get 429 (default no limit)\n"
        "  --timezone ZONE  zone of a scheduled send's date and time (default America/Sao_Paulo)\n"
        "The first line on standard output is \"listening on http://HOST:PORT\".\n",
        to);
}

bool ParseNumber(const char* text, long low, long high, long& out) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < low || value > high) {
        return false;
    }
    out = value;
    return true;
}

// "N/s", N from 1 to 1,000,000.
bool ParseRate(const std::string& text, long& out) {
    const auto slash = text.find('/');
    return slash != std::string::npos && text.substr(slash) == "/s" && text.find_first_not_of("0123456789") == slash &&
           ParseNumber(text.substr(0, slash).c_str(), 1, 1000000, out);
}

// An account value from the command line (UTF-8) as requests carry it, in
// Windows-1252. Nothing when it cannot be, with the reason on standard error;
// a password's characters are never named.
std::optional<std::string> AccountValue(const std::string& option, const char* utf8, bool secret) {
    try {
        return gateway::Utf8ToWindows1252(utf8);
    } catch (const gateway::EncodingError& e) {
        if (e.codePoint() == 0xFFFD) {
            std::fprintf(stderr, "torpedo-sim: %s is not valid UTF-8\n", option.c_str());
        } else if (secret) {
            std::fprintf(stderr, "torpedo-sim: %s holds a character that Windows-1252 cannot carry\n", option.c_str());
        } else {
            std::fprintf(stderr,
                         "torpedo-sim: %s: the character %s cannot be carried in Windows-1252, "
                         "the code page requests arrive in\n",
                         option.c_str(), gateway::DescribeCodePoint(e.codePoint()).c_str());
        }
        return std::nullopt;
    }
}

}  // namespace

int main(int argc, char** argv) {
    sim::Config config;
    std::string shownUser = config.user;  // UTF-8, for the terminal
    std::string host = "127.0.0.1";
    long port = 8080;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "torpedo-sim: unknown option or missing value: %s\n", arg.c_str());
            Usage(stderr);
            return 2;
        }
        const char* value = argv[++i];
        bool ok = true;
        if (arg == "--port") {
            ok = ParseNumber(value, 0, 65535, port);
        } else if (arg == "--host") {
            host = value;
        } else if (arg == "--user" || arg == "--password") {
            const bool secret = arg == "--password";
            const std::optional<std::string> bytes = AccountValue(arg, value, secret);
            if (!bytes) {
                return 2;
            }
            (secret ? config.password : config.user) = *bytes;
            if (!secret) {
                shownUser = value;
            }
        } else if (arg == "--credits") {
            ok = ParseNumber(value, 0, 1000000000, config.credits);
        } else if (arg == "--latency") {
            long ms = 0;
            ok = ParseNumber(value, 0, 600000, ms);
            config.latency = std::chrono::milliseconds(ms);
        } else if (arg == "--max-rate") {
            ok = ParseRate(value, config.maxRatePerSecond);
        } else if (arg == "--timezone") {
            config.timezone = value;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "torpedo-sim: bad option: %s %s\n", arg.c_str(), value);
            Usage(stderr);
            return 2;
        }
    }

    // Signals are taken by one thread, which stops the server cleanly.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::optional<sim::Simulator> made;
    try {
        made.emplace(config, &std::chrono::system_clock::now,
                     [](const std::string& line) { std::cerr << line << '\n'; });
    } catch (const std::runtime_error&) {
        std::fprintf(stderr, "torpedo-sim: unknown time zone: %s\n", config.timezone.c_str());
        return 2;
    }
    sim::Simulator& simulator = *made;
    httplib::Server server;
    simulator.Mount(server);
    const int bound = sim::Bind(server, host, static_cast<int>(port));
    if (bound <= 0) {
        std::fprintf(stderr, "torpedo-sim: cannot listen on %s port %ld\n", host.c_str(), port);
        return 1;
    }
    const std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    std::printf("listening on http://%s:%d\n", shownHost.c_str(), bound);
    std::printf("account: user %s, password %s, credits %ld\n", shownUser.c_str(),
                config.password == sim::Config{}.password ? config.password.c_str() : "(as given)", config.credits);
    std::fflush(stdout);

    std::thread stopper([&] {
        int received = 0;
        sigwait(&signals, &received);
        server.stop();
    });
    server.listen_after_bind();
    if (stopper.joinable()) {
        // listen ended by itself: wake the stopper so it can end too.
        pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
    }
    return 0;
}
