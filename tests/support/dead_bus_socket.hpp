#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testsupport {

// A Unix socket at `path` that nobody answers on: with `listen`, connections
// are taken into the backlog and never read; without it, they are refused.
class DeadBusSocket {
public:
    DeadBusSocket(const std::string& path, bool listen) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd_ < 0 || path.size() >= sizeof(address.sun_path)) {
            ADD_FAILURE() << "cannot make a socket for " << path;
            return;
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            (listen && ::listen(fd_, 16) != 0)) {
            ADD_FAILURE() << "cannot bind " << path << ": " << std::strerror(errno);
        }
        if (!listen) {
            ::close(fd_);  // the file stays, with nobody behind it
            fd_ = -1;
        }
    }
    ~DeadBusSocket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    DeadBusSocket(const DeadBusSocket&) = delete;
    DeadBusSocket& operator=(const DeadBusSocket&) = delete;

private:
    int fd_ = -1;
};

}  // namespace testsupport
