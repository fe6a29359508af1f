#include "cli/batch_terminal.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "cli/terminal_text.hpp"

namespace cli {

bool HaveTerminal() {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

std::optional<bool> Confirm(std::string_view text, std::string_view question) {
    std::FILE* tty = std::fopen("/dev/tty", "r+e");
    if (tty == nullptr) {
        return std::nullopt;
    }
    const std::string shown = EscapeControls(text, true) + EscapeControls(question, false) + " [y/N] ";
    std::fputs(shown.c_str(), tty);
    std::fflush(tty);
    std::string answer;
    for (int ch; (ch = std::fgetc(tty)) != EOF && ch != '\n';) {
        answer.push_back(static_cast<char>(ch));
    }
    std::fclose(tty);
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' ')) {
        answer.pop_back();
    }
    for (char& c : answer) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return answer == "y" || answer == "yes";
}

ProgressLine::ProgressLine() : terminal_(::isatty(2) == 1) {}

ProgressLine::~ProgressLine() { Close(); }

namespace {

// "0:07", "59:59", "1:00:00", "26:03:10": hours have no end, as a cap of a
// few an hour can take days.
std::string Duration(std::chrono::steady_clock::duration d) {
    const long long s = std::max<long long>(0, std::chrono::ceil<std::chrono::seconds>(d).count());
    char text[40];
    if (s < 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    }
    return text;
}

std::string Pace(double perSecond) {
    char text[40];
    if (perSecond >= 1) {
        std::snprintf(text, sizeof text, "%.1f a second", perSecond);
    } else if (perSecond * 60 >= 1) {
        std::snprintf(text, sizeof text, "%.1f a minute", perSecond * 60);
    } else {
        std::snprintf(text, sizeof text, "%.1f an hour", perSecond * 3600);
    }
    return text;
}

}  // namespace

std::string ProgressText(const batch::Progress& p) {
    std::string text = std::to_string(p.requests) + " of " + std::to_string(p.toSend) + " sent";
    if (p.perSecond > 0) {
        text += ", " + Pace(p.perSecond);
    }
    if (p.cap) {
        text += ", cap " + batch::to_string(*p.cap);
    }
    if (p.rateLimited > 0) {
        text += ", " + std::to_string(p.rateLimited) + " answered 429 (sent again)";
    }
    if (p.timeLeft && p.requests < p.toSend) {
        text += ", " + Duration(*p.timeLeft) + (p.cap ? " left by the cap" : " left");
    }
    return text;
}

void ProgressLine::Show(const batch::Progress& p) {
    if (!terminal_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const bool last = p.requests >= p.toSend;
    if (drawn_ && !last && now - last_ < std::chrono::milliseconds(200)) {
        return;
    }
    last_ = now;
    std::string text = ProgressText(p);
    if (drawn_ && text == shown_) {
        return;
    }
    shown_ = std::move(text);
    const std::string line = "\r\x1B[K" + shown_;
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressLine::Close() {
    if (drawn_) {
        std::fputs("\n", stderr);
        drawn_ = false;
    }
}

Interrupts::Interrupts() {
    sigemptyset(&set_);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&set_, signal);
    }
    pthread_sigmask(SIG_BLOCK, &set_, &previous_);
    watcher_ = std::jthread([this](std::stop_token stop) {
        const timespec tick{0, 100 * 1000 * 1000};
        while (!stop.stop_requested()) {
            const int signal = sigtimedwait(&set_, nullptr, &tick);
            if (signal <= 0) {
                continue;
            }
            int none = 0;
            signal_.compare_exchange_strong(none, signal);
            if (signal == SIGINT && !afterRow_.stop_requested()) {
                afterRow_.request_stop();
                static constexpr char kNote[] =
                    "\ntorpedo-cli: stopping after the request in flight (Ctrl+C again stops it at once)\n";
                [[maybe_unused]] const ssize_t ignored = ::write(2, kNote, sizeof kNote - 1);
            } else {
                afterRow_.request_stop();
                now_.request_stop();
            }
        }
    });
}

Interrupts::~Interrupts() {
    watcher_.request_stop();
    watcher_.join();
    // A signal that came after the run is the program's again: taken here,
    // it is lost; left pending, it ends the program as it would have.
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace cli
