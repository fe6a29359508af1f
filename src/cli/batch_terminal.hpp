#pragma once

#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "batch/runner.hpp"

// What the batch command does on the operator's terminal: asks for
// confirmation, draws the progress line, and turns Ctrl+C into a clean stop.
namespace cli {

// Whether there is a terminal (/dev/tty) to ask on.
bool HaveTerminal();

// Shows `question` on the terminal and reads one line; true for "y" or
// "yes" (any case). Nothing when there is no terminal.
std::optional<bool> Confirm(std::string_view text, std::string_view question);

// The progress line's text: "120 of 4000 sent, 35.2 a second, 1:50 left";
// with a rate cap, the cap and the time left by it ("..., 98.0 a second,
// cap 100/s, 39:00 left by the cap"); the 429 answers when there were any.
// A pace under one a second is given a minute or an hour.
std::string ProgressText(const batch::Progress& progress);

// One line on standard error, redrawn in place as a run goes
// (ProgressText), when standard error is a terminal; nothing otherwise.
class ProgressLine {
public:
    ProgressLine();
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void Show(const batch::Progress& progress);
    // Ends the line, so what follows starts on a line of its own.
    void Close();

private:
    bool terminal_ = false;
    bool drawn_ = false;
    std::string shown_;  // the line drawn last
    std::chrono::steady_clock::time_point last_{};
};

// While this lives, SIGINT, SIGTERM and SIGHUP stop the run instead of
// ending the program: the first Ctrl+C lets the request in flight finish
// (AfterRow), a second one, SIGTERM or SIGHUP stops it too (Now). Made
// before any thread of the run, which inherit the blocked signals.
class Interrupts {
public:
    Interrupts();
    ~Interrupts();
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

    std::stop_token Now() const { return now_.get_token(); }
    std::stop_token AfterRow() const { return afterRow_.get_token(); }
    // The first signal taken, 0 while none came.
    int Signal() const { return signal_.load(); }

private:
    sigset_t set_{};
    sigset_t previous_{};
    std::stop_source now_;
    std::stop_source afterRow_;
    std::atomic<int> signal_{0};
    std::jthread watcher_;
};

}  // namespace cli
