#include "cli/password_prompt.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>

namespace cli {
namespace {

constexpr std::array kSignals = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

// What the signal handler puts back; set before the handler is installed.
int gTerminal = -1;
termios gSaved{};

extern "C" void RestoreAndRaise(int signal) {
    ::tcsetattr(gTerminal, TCSANOW, &gSaved);  // async-signal-safe, as is raise
    // SA_RESETHAND has put the default action back and SA_NODEFER left the
    // signal unblocked: raising it again ends the program as it would have.
    ::raise(signal);
}

// Echo off, with the handlers that undo it, for one scope.
class QuietTerminal {
public:
    explicit QuietTerminal(int fd) {
        if (::tcgetattr(fd, &gSaved) != 0) {
            return;
        }
        gTerminal = fd;
        struct sigaction restore {};
        restore.sa_handler = RestoreAndRaise;
        sigemptyset(&restore.sa_mask);
        restore.sa_flags = SA_RESETHAND | SA_NODEFER;
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            ::sigaction(kSignals[i], nullptr, &previous_[i]);
            if (previous_[i].sa_handler != SIG_IGN) {  // one that is ignored (nohup, say) stays ignored
                ::sigaction(kSignals[i], &restore, nullptr);
            }
        }
        termios quiet = gSaved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
        active_ = true;
    }
    ~QuietTerminal() {
        if (!active_) {
            return;
        }
        ::tcsetattr(gTerminal, TCSAFLUSH, &gSaved);
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            ::sigaction(kSignals[i], &previous_[i], nullptr);
        }
    }
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;

private:
    std::array<struct sigaction, kSignals.size()> previous_{};
    bool active_ = false;
};

}  // namespace

std::optional<std::string> AskPassword(const char* prompt) {
    std::FILE* tty = std::fopen("/dev/tty", "r+e");
    if (tty == nullptr) {
        return std::nullopt;
    }
    std::string password;
    {
        // Echo goes off before the prompt shows, so nothing typed after it is echoed.
        const QuietTerminal quiet(fileno(tty));
        std::fputs(prompt, tty);
        std::fflush(tty);
        for (int ch; (ch = std::fgetc(tty)) != EOF && ch != '\n';) {
            password.push_back(static_cast<char>(ch));
        }
    }
    std::fputs("\n", tty);
    std::fclose(tty);
    return password;
}

}  // namespace cli
