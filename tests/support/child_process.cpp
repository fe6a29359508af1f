/*
 * Starts a program with posix_spawn, feeds its standard input, and collects its output, error text
 * and exit status. The constructor sets up two pipes and a temporary error file, then hands the
 * child argument and environment arrays built beforehand by ChildVectors. ReadLine and ReadAll
 * share one buffer, so text read past a line feed stays there for the next call. Wait caches the
 * status, which also tells the destructor whether the child still has to be killed and reaped.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace testsupport {

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    for (const std::string& entry : changes) {
        // Without a "=", find gives npos and the whole entry is the name. The "=" added to the
        // prefix below keeps "PATH" from also removing "PATH_EXTRA=1".
        const std::string name = entry.substr(0, entry.find('='));
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
        if (entry.find('=') != std::string::npos) {
            env.push_back(entry);
        }
    }
    return env;
}

ChildVectors::ChildVectors(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment)
    : args_({program}), env_(ChildEnvironment(environment)) {
    // All strings are in place before any pointer is taken: growing the vector later could move
    // them and leave argv_ dangling. Program "/bin/x" with argument "a" gives {"/bin/x", "a",
    // nullptr}.
    args_.insert(args_.end(), args.begin(), args.end());
    for (std::string& a : args_) {
        argv_.push_back(a.data());
    }
    argv_.push_back(nullptr);
    for (std::string& e : env_) {
        envp_.push_back(e.data());
    }
    envp_.push_back(nullptr);
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment, const Output& output) {
    char errorTemplate[] = "/tmp/child-stderr-XXXXXX";
    const int errorFd = ::mkstemp(errorTemplate);
    if (errorFd < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    errorPath_ = errorTemplate;
    int inPipe[2];
    int outPipe[2];
    // Close-on-exec keeps the pipe ends out of the child, except for the copies dup2 makes. If the
    // child inherited inPipe[1], it would hold its own input open and never reach end of file.
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    switch (output.kind) {
        case Output::Kind::Pipe:
            posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
            break;
        case Output::Kind::File:
            // No O_CREAT, so the file has to exist already, and no O_TRUNC, so old content is not
            // cleared.
            posix_spawn_file_actions_addopen(&actions, 1, output.path.c_str(), O_WRONLY, 0);
            break;
        case Output::Kind::Closed:
            posix_spawn_file_actions_addclose(&actions, 1);
            break;
    }
    posix_spawn_file_actions_adddup2(&actions, errorFd, 2);

    ChildVectors vectors(program, args, environment);

    // A session of its own: no controlling terminal, whatever the test runs
    // under; and the signals a test sends or a pipe raises at their defaults,
    // whatever this process does with them (run in the background, it
    // inherits SIGINT and SIGQUIT ignored).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, vectors.Argv(), vectors.Envp());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errorFd);
    // The child's ends are closed here by now; an outPipe[1] left open in this process would keep
    // ReadAll from ever seeing end of file.
    in_ = inPipe[1];
    out_ = outPipe[0];
    // posix_spawn returns the error number itself, so strerror takes rc and not errno.
    if (rc != 0) {
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
}

ChildProcess::Result ChildProcess::Run(const std::string& program, const std::vector<std::string>& args,
                                       const std::vector<std::string>& environment, const std::string& input,
                                       const Output& output) {
    ChildProcess child(program, args, environment, output);
    child.WriteInput(input);
    child.CloseInput();
    // Output is drained before Wait, because a child blocked on a full pipe would never exit.
    std::string out = child.ReadAll();
    const int status = child.Wait();
    return {status, std::move(out), child.ErrorOutput()};
}

ChildProcess::~ChildProcess() {
    // Once reaped, the pid may belong to another process, so a child with a known status gets no
    // signal.
    if (status_ < 0 && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
    CloseInput();
    if (out_ >= 0) {
        ::close(out_);
    }
    ::unlink(errorPath_.c_str());
}

std::string ChildProcess::ReadLine() {
    for (;;) {
        // One read can bring several lines: with "ab\ncd" buffered, this returns "ab" and leaves
        // "cd".
        if (const auto nl = buffered_.find('\n'); nl != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return line;
        }
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) {
            // At end of file a last line without a line feed is still returned; the call after
            // that gives an empty string.
            return std::exchange(buffered_, {});
        }
        buffered_.append(buf, static_cast<std::size_t>(n));
    }
}

std::string ChildProcess::ReadAll() {
    char buf[4096];
    for (ssize_t n; (n = ::read(out_, buf, sizeof buf)) > 0;) {
        buffered_.append(buf, static_cast<std::size_t>(n));
    }
    return std::exchange(buffered_, {});
}

bool ChildProcess::WriteInput(std::string_view bytes) {
    // SIGPIPE held back on this thread while writing, and a pending one taken
    // away, so a child that stops reading gives EPIPE here, not the end of
    // the test program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &pipe, &before);
    std::size_t done = 0;
    bool broken = false;
    while (done < bytes.size()) {
        const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            broken = true;
            break;
        }
        // A pipe may take only part of the bytes, so the next write goes on from here.
        done += static_cast<std::size_t>(n);
    }
    if (broken) {
        // The zero timeout makes sigtimedwait a poll that ends once no SIGPIPE is pending. This
        // must come before the old mask returns, or the signal would be delivered then.
        const timespec now{0, 0};
        while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return !broken;
}

void ChildProcess::CloseInput() {
    if (in_ >= 0) {
        ::close(in_);
        // Marks the end as closed, so a second call, such as the destructor's after Run, does
        // nothing.
        in_ = -1;
    }
}

void ChildProcess::Signal(int signal) { ::kill(pid_, signal); }

int ChildProcess::Wait() {
    // waitpid can reap a child only once, so later calls answer from the stored status.
    if (status_ >= 0) {
        return status_;
    }
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    // An exit with 3 gives 3; death by SIGKILL (9) gives 137.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
}

std::string ChildProcess::ErrorOutput() const {
    // Opened afresh on each call, so it can be polled while the child is still writing.
    std::ifstream in(errorPath_, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace testsupport
