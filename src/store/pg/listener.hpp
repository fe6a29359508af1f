#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace store::pg {

// Hears of changes to the history of a shared database, whichever desk
// made them: each transaction that writes history rows or order states
// notifies the channel kChannel as it commits (a trigger of the schema), and
// this connection of its own LISTENs on it. No Qt: a window watches
// Socket() for reading and then calls Take(); a program without an event
// loop calls Await().
//
// The socket is the connection's: once the server is lost, Take and Await
// throw Error, and a new listener (with a new socket) is needed.
class HistoryListener {
public:
    static constexpr const char* kChannel = "torpedo_history";

    // Opens its own connection to `url` (as pg::Connection does: checked,
    // brought to the current schema) and listens. Throws Error.
    explicit HistoryListener(const std::string& url);
    ~HistoryListener();
    HistoryListener(const HistoryListener&) = delete;
    HistoryListener& operator=(const HistoryListener&) = delete;

    // The connection's socket, readable when a notification may have come.
    int Socket() const;
    // How many notifications came since the last look, without waiting.
    std::size_t Take();
    // Waits at most `timeout` for a notification; how many came.
    std::size_t Await(std::chrono::milliseconds timeout);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace store::pg
