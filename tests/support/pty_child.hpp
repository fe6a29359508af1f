#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A program run on a new pseudo-terminal that is its controlling terminal
// (its /dev/tty) and its standard input, output and error. The test plays
// the operator on the other side. Killed and reaped when the object goes.
class PtyChild {
public:
    // `environment` as for ChildProcess: "NAME=value" sets, "NAME" removes.
    PtyChild(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& environment = {});
    ~PtyChild();
    PtyChild(const PtyChild&) = delete;
    PtyChild& operator=(const PtyChild&) = delete;

    // Reads what the program writes until it holds `text`; false when the
    // program ends or `limit` passes first.
    bool WaitFor(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Keys typed on the terminal.
    void Type(std::string_view keys);
    // The terminal's modes as they stand now.
    termios Modes() const;
    void Signal(int signal);
    // The exit status, or 128 + signal number. Bounded: kills the program
    // if it has not ended within `limit`.
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Everything read from the terminal so far (WaitFor and Wait read it).
    const std::string& Output() const { return output_; }

private:
    // Reads what arrives within `wait`; false when nothing did.
    bool ReadSome(std::chrono::milliseconds wait);
    // Reaps the program if it has ended, and reads what it left.
    bool Ended();

    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1;  // kept open, so the modes can be read after the program ends
    std::string output_;
    int status_ = -1;
};

}  // namespace testsupport
