#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include "gateway/gateway.hpp"
#include "gateway/record.hpp"
#include "store/database.hpp"
#include "store/history.hpp"

namespace storetest {

// A temporary XDG_DATA_HOME ("<tmp>/data", not yet made) for one test,
// put back and removed when the test ends.
class TempData {
public:
    TempData() {
        std::string pattern = (std::filesystem::temp_directory_path() / "torpedo-store-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        root_ = pattern;
        if (const char* old = std::getenv("XDG_DATA_HOME")) {
            old_ = old;
        }
        ::setenv("XDG_DATA_HOME", Data().c_str(), 1);
    }
    ~TempData() {
        if (old_) {
            ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        std::error_code ignored;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(root_, ignored);
    }
    TempData(const TempData&) = delete;
    TempData& operator=(const TempData&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    std::filesystem::path Data() const { return root_ / "data"; }
    std::filesystem::path File() const { return store::DefaultPath(); }

private:
    std::filesystem::path root_;
    std::optional<std::string> old_;
};

inline std::string ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline unsigned Mode(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return 0;
    }
    return st.st_mode & 07777;
}

// Runs `body` in a forked child and gives its exit status (128 + signal
// when it was killed). The child ends with _exit, so nothing of the test's
// own state runs twice.
inline int InChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        int status = 99;
        try {
            status = body();
        } catch (...) {
            status = 98;
        }
        ::_exit(status);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A finished record as RunAction would give it, without a request.
inline gateway::ActionRecord Finished(gateway::Action action, std::string number, std::string message,
                                      std::optional<std::string> reply, std::string orderSent = "") {
    gateway::ActionRecord r;
    r.action = action;
    r.origin = "cli";
    r.baseAddress = "http://127.0.0.1:8080";
    r.user = "demo";
    r.number = std::move(number);
    r.message = std::move(message);
    r.orderSent = std::move(orderSent);
    r.parts = r.message.empty() ? 0 : 1;
    if (action == gateway::Action::ScheduledSend) {
        r.date = "31/12/2030";
        r.time = "09:30";
    }
    r.started = std::chrono::system_clock::now();
    r.ended = r.started + std::chrono::milliseconds(5);
    if (reply) {
        r.order = gateway::OperationOf(action).givesOrder ? std::optional(gateway::RemoveOK(*reply)) : std::nullopt;
        r.reply = std::move(reply);
    } else {
        r.failure = gateway::FetchError::Kind::CouldNotConnect;
        r.failureMessage = "Failed to connect";
    }
    return r;
}

// Keeps `record` as a sink would for a run action; gives its id.
inline std::int64_t Keep(store::History& history, gateway::ActionRecord record) {
    history.Started(record);
    history.Finished(record);
    return record.id;
}

// Sends to `count` numbers, each answered with a new order.
inline void AddSends(store::History& history, int count) {
    for (int i = 0; i < count; ++i) {
        Keep(history, Finished(gateway::Action::SendNow, "119876" + std::to_string(10000 + i),
                               "Ol\xE1, sua consulta \xE9 amanh\xE3 \xE0s 9h30, pedido " + std::to_string(i),
                               "OK " + std::to_string(1000 + i)));
    }
}

}  // namespace storetest
