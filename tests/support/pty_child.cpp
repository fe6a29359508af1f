#include "support/pty_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/child_process.hpp"

namespace testsupport {

PtyChild::PtyChild(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& environment) {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);

    // Everything the child needs is built before fork: after it, only
    // async-signal-safe calls, as this process has other threads.
    ChildVectors vectors(program, args, environment);
    sigset_t none;
    sigemptyset(&none);

    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        // A new session, with the terminal as its controlling terminal.
        if (::setsid() < 0 || ::ioctl(slave_, TIOCSCTTY, 0) != 0) {
            ::_exit(127);
        }
        for (int fd = 0; fd < 3; ++fd) {
            if (::dup2(slave_, fd) < 0) {
                ::_exit(127);
            }
        }
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);  // no core file from a program a test ends with SIGQUIT
        // Every signal at its default, as for a shell's foreground job: a
        // test run in the background inherits SIGINT and SIGQUIT ignored.
        for (int signal = 1; signal < NSIG; ++signal) {
            ::signal(signal, SIG_DFL);
        }
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program.c_str(), vectors.Argv(), vectors.Envp());
        ::_exit(127);
    }
}

PtyChild::~PtyChild() {
    if (status_ < 0 && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(master_);
    ::close(slave_);
}

bool PtyChild::ReadSome(std::chrono::milliseconds wait) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) {
        return false;
    }
    char buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) {
        return false;
    }
    output_.append(buf, static_cast<std::size_t>(n));
    return true;
}

bool PtyChild::Ended() {
    if (status_ >= 0) {
        return true;
    }
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) != pid_) {
        return false;
    }
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    while (ReadSome({})) {  // what it wrote before it ended
    }
    return true;
}

bool PtyChild::WaitFor(std::string_view text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_.find(text) == std::string::npos && !Ended() && std::chrono::steady_clock::now() < deadline) {
        ReadSome(std::chrono::milliseconds(50));
    }
    return output_.find(text) != std::string::npos;
}

void PtyChild::Type(std::string_view keys) {
    std::size_t done = 0;
    while (done < keys.size()) {
        const ssize_t n = ::write(master_, keys.data() + done, keys.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw std::runtime_error("cannot type on the terminal");
        }
        done += static_cast<std::size_t>(n);
    }
}

termios PtyChild::Modes() const {
    termios modes{};
    if (::tcgetattr(slave_, &modes) != 0) {
        throw std::runtime_error("tcgetattr failed");
    }
    return modes;
}

void PtyChild::Signal(int signal) { ::kill(pid_, signal); }

int PtyChild::Wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Ended()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
        }
        ReadSome(std::chrono::milliseconds(50));  // drains the terminal, so the program never blocks on it
    }
    return status_;
}

}  // namespace testsupport
