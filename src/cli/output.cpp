#include "cli/output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/terminal_text.hpp"

namespace cli {

Output::Output() {
    // In order, so each /dev/null lands on the lowest free descriptor: the closed one.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            closed_ = closed_ || fd == 1;
        }
    }
    terminal_ = !closed_ && ::isatty(1) == 1;
}

void Output::Write(std::string_view text) {
    if (closed_) {
        error_ = EBADF;
    }
    if (error_ != 0) {
        return;
    }
    const std::string escaped = terminal_ ? EscapeControls(text, true) : std::string();
    const std::string_view out = terminal_ ? std::string_view(escaped) : text;
    errno = 0;
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) {
        error_ = errno != 0 ? errno : EIO;
    }
}

int Output::Close() {
    errno = 0;
    if (error_ == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)) {
        error_ = errno != 0 ? errno : EIO;
    }
    errno = 0;
    if (std::fclose(stdout) != 0 && error_ == 0) {
        error_ = errno != 0 ? errno : EIO;
    }
    return error_;
}

void Complain(std::string_view message) {
    const std::string line = "torpedo-cli: " + EscapeControls(message, false) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace cli
