#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// Where a child's standard output goes: the pipe that ReadLine and ReadAll
// read, a file opened for writing (/dev/full, say), or nowhere: closed, as
// `program >&-` leaves it.
struct ChildOutput {
    enum class Kind { Pipe, File, Closed } kind = Kind::Pipe;
    std::string path;  // for Kind::File
};

// A program run as a child process in a session of its own (so with no
// terminal): standard input and output through pipes, standard error into a
// file. Killed and reaped when the object goes.
class ChildProcess {
public:
    struct Result {
        int status;
        std::string out;
        std::string err;
    };
    using Output = ChildOutput;
    static Output ToFile(std::string path) { return {Output::Kind::File, std::move(path)}; }
    static Output Closed() { return {Output::Kind::Closed, {}}; }

    // Runs `program` with `input` on standard input until it ends.
    static Result Run(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment = {}, const std::string& input = "",
                      const Output& output = {});

    // `environment` entries ("NAME=value") are added to this process's own;
    // "NAME" alone removes that variable.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& environment = {}, const Output& output = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // One line of standard output without its line feed; empty at end of file.
    std::string ReadLine();
    // Everything left on standard output, up to end of file.
    std::string ReadAll();
    // Writes to standard input; false once the child no longer reads it (the
    // pipe is broken), without a SIGPIPE for this process.
    bool WriteInput(std::string_view bytes);
    void CloseInput();
    // Sends a signal; Wait() then gives the exit status.
    void Signal(int signal);
    // The exit status, or 128 + signal number.
    int Wait();
    // What the child wrote to standard error so far.
    std::string ErrorOutput() const;

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string errorPath_;
    std::string buffered_;
    int status_ = -1;
};

// This process's environment with `changes` applied: "NAME=value" sets,
// "NAME" alone removes.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes);

// A child's argument and environment vectors, made before it starts: after a
// fork only async-signal-safe calls may follow. Keep it alive until then.
class ChildVectors {
public:
    ChildVectors(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& environment);
    ChildVectors(const ChildVectors&) = delete;
    ChildVectors& operator=(const ChildVectors&) = delete;

    char* const* Argv() { return argv_.data(); }
    char* const* Envp() { return envp_.data(); }

private:
    std::vector<std::string> args_;
    std::vector<std::string> env_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

}  // namespace testsupport
