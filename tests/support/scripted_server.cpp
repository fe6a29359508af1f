#include "support/scripted_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace testsupport {

std::string ScriptedServer::Reply(const std::string& body, const std::string& statusLine) {
    return statusLine + "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

ScriptedServer::ScriptedServer(KeptAlive scripts) : ScriptedServer(PerConnection{std::move(scripts.scripts)}) {
    keptAlive_ = true;
}

ScriptedServer::ScriptedServer(PerConnection scripts) : scripts_(std::move(scripts.scripts)) {
    if (scripts_.empty()) {
        scripts_.emplace_back();
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        throw std::runtime_error("socket failed");
    }
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("bind/listen failed");
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    acceptor_.join();
    for (auto& w : workers_) {
        w.join();
    }
    ::close(listenFd_);
}

std::vector<std::string> ScriptedServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool ScriptedServer::waitForRequests(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

bool ScriptedServer::sleepFor(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, d, [&] { return stopping_.load(); });
}

void ScriptedServer::acceptLoop() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) {
            continue;
        }
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        if (keptAlive_) {
            ++connections_;
            workers_.emplace_back([this, fd] { serveKeptAlive(fd); });
            continue;
        }
        const auto index = std::min<std::size_t>(connections_++, scripts_.size() - 1);
        workers_.emplace_back([this, fd, &script = scripts_[index]] { serve(fd, script); });
    }
}

void ScriptedServer::serve(int fd, const std::vector<Step>& script) {
    std::string buffer;
    std::string head;
    readHead(fd, buffer, head);
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(head);
    }
    changed_.notify_all();
    play(fd, script);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

void ScriptedServer::serveKeptAlive(int fd) {
    std::string buffer;
    for (;;) {
        std::string head;
        const bool more = readHead(fd, buffer, head);
        if (head.empty()) {
            break;
        }
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex_);
            index = std::min(requests_.size(), scripts_.size() - 1);
            requests_.push_back(head);
        }
        changed_.notify_all();
        if (!play(fd, scripts_[index]) || !more) {
            break;
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

bool ScriptedServer::readHead(int fd, std::string& buffer, std::string& head) {
    char buf[4096];
    bool open = true;
    std::size_t end = std::string::npos;
    while (!stopping_ && (end = buffer.find("\r\n\r\n")) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) {
            continue;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            open = false;
            break;
        }
        buffer.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t length = end == std::string::npos ? buffer.size() : end + 4;
    head = buffer.substr(0, length);
    buffer.erase(0, length);
    return open && !stopping_;
}

namespace {

// A connection that closes after its one reply says so in the reply's head,
// as a server should: a client keeping connections would otherwise reuse
// it, racing the close, and a request it writes there is lost. Heads left
// unfinished, or naming Connection already, are sent as scripted.
std::string SayingItCloses(const std::string& bytes) {
    const std::size_t end = bytes.find("\r\n\r\n");
    if (!bytes.starts_with("HTTP/1.1 ") || end == std::string::npos) {
        return bytes;
    }
    std::string head = bytes.substr(0, end);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    if (head.find("\r\nconnection:") != std::string::npos) {
        return bytes;
    }
    return bytes.substr(0, end) + "\r\nConnection: close" + bytes.substr(end);
}

}  // namespace

bool ScriptedServer::play(int fd, const std::vector<Step>& script) {
    for (const Step& step : script) {
        if (step.kind == Step::Kind::Send) {
            const std::string bytes = keptAlive_ ? step.bytes : SayingItCloses(step.bytes);
            std::size_t sent = 0;
            while (sent < bytes.size()) {
                const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    return false;
                }
                sent += static_cast<std::size_t>(n);
            }
        } else if (step.kind == Step::Kind::Close) {
            return false;
        } else if (step.kind == Step::Kind::AwaitRequests) {
            std::unique_lock lock(mutex_);
            if (!changed_.wait_for(lock, std::chrono::seconds(10),
                                   [&] { return stopping_.load() || requests_.size() >= step.requests; }) ||
                stopping_) {
                return false;
            }
        } else if (!sleepFor(step.kind == Step::Kind::Hang ? std::chrono::hours(1) : step.pause)) {
            return false;
        }
    }
    return true;
}

}  // namespace testsupport
