#pragma once
// One GET as curl runs it: its easy handle set up, its reply checked as it
// arrives, its deadlines and its outcome. GetURLAsString drives one on a
// fresh connection, FetchPool several over kept ones; neither sets a
// transfer up or reads a reply in any other way. Not part of the library's
// interface.
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gateway/fetch.hpp"

namespace gateway::detail {

using Clock = std::chrono::steady_clock;

void InitCurlOnce();

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// The sockets curl opens for the transfers of one multi handle. curl opens
// and closes them through the transfers' callbacks, so the list is exact.
// A connection is closed through the callback of the transfer that opened
// it, maybe long after that transfer ended: this list must outlive the
// multi handle, which closes the connections it kept.
class SocketRegistry {
public:
    SocketRegistry() = default;
    SocketRegistry(const SocketRegistry&) = delete;
    SocketRegistry& operator=(const SocketRegistry&) = delete;

    curl_socket_t Open(const curl_sockaddr& address);
    int Close(curl_socket_t fd);
    // The bytes the kernel received so far on the connected socket whose
    // local port is `localPort`; nothing when there is none. TCP_INFO's
    // count takes in every byte, TLS records too.
    std::optional<std::uint64_t> BytesReceived(long localPort);

private:
    struct Entry {
        curl_socket_t fd;
        long localPort;  // 0 until the socket is bound
    };
    std::vector<Entry> sockets_;
};

// What one transfer learns as its reply arrives, and the handle that fetches it.
class Transfer {
public:
    enum class Connection {
        Fresh,  // a connection of its own, closed after the reply
        Kept,   // one of its multi handle's connections, kept for the next transfer
    };

    // Sets up the GET of `URL`; `share` (may be null) shares TLS sessions.
    Transfer(const std::string& URL, const FetchOptions& options, Connection connection, SocketRegistry& sockets,
             CURLSH* share = nullptr);
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* Easy() const { return easy_.get(); }
    // True once the request may have left: curl has a connection for it.
    bool RequestStarted() const { return connected_; }

    // The failure one of the deadlines gives at `now`, or nothing; `next`
    // is then lowered to the moment the next one falls. The connect limit
    // runs from the start until connected (kept here as well as by curl, so
    // a stalled name lookup is bounded too); after that, the idle limit from
    // the last byte received. The total limit bounds both.
    std::optional<FetchError> Expired(Clock::time_point now, Clock::time_point& next);

    // The body, once curl reports the transfer done with `result`. Throws FetchError.
    std::string Finish(CURLcode result);

private:
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user);
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user);
    static curl_socket_t OnOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address);
    static int OnCloseSocket(void* user, curl_socket_t fd);
    static int OnRequestReady(void* user, char* remoteIp, char* localIp, int remotePort, int localPort);
    bool TakeField(std::string_view line);
    bool Succeeded() const { return status_ >= 200 && status_ <= 299; }
    bool FailedStatusKnown() const { return finalHeadersDone_ && !Succeeded(); }
    FetchError StatusFailure() const;

    const FetchOptions options_;
    SocketRegistry& sockets_;
    // Before the handle: curl may write the error text until it is cleaned up.
    char errorText_[CURL_ERROR_SIZE] = {};
    HeaderList headers_;
    EasyHandle easy_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastActivity_ = start_;
    bool connected_ = false;
    bool resent_ = false;  // curl tried to send the request a second time, and was refused
    long localPort_ = 0;
    std::optional<std::uint64_t> bytesSeen_;  // on the transfer's socket, when last looked
    bool blockStart_ = true;                  // the next header line opens a block, so it is a status line
    std::string statusLine_;                  // of the header block being read, without CR LF
    long status_ = 0;
    std::optional<std::string> contentLength_;  // of the header block being read
    std::optional<std::string> retryAfter_;     // of the header block being read
    bool finalHeadersDone_ = false;             // a non-1xx header block has ended
    std::string badReply_;                      // why the reply cannot be trusted; empty while it can
    std::string body_;
    std::size_t droppedBytes_ = 0;
    bool tooLarge_ = false;
};

}  // namespace gateway::detail
