#include "gateway/fetch.hpp"

#include <curl/curl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>

#include "gateway/transfer.hpp"

namespace gateway {
namespace detail {

void InitCurlOnce() {
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    if (!initialised) {
        throw FetchError(FetchError::Kind::Transport, "libcurl could not be initialised");
    }
}

curl_socket_t SocketRegistry::Open(const curl_sockaddr& address) {
    const int fd = ::socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
    if (fd < 0) {
        return CURL_SOCKET_BAD;
    }
    sockets_.push_back({fd, 0});
    return fd;
}

int SocketRegistry::Close(curl_socket_t fd) {
    std::erase_if(sockets_, [fd](const Entry& e) { return e.fd == fd; });
    return ::close(fd);
}

std::optional<std::uint64_t> SocketRegistry::BytesReceived(long localPort) {
    for (Entry& e : sockets_) {
        if (e.localPort == 0) {
            sockaddr_storage address{};
            socklen_t length = sizeof address;
            if (::getsockname(e.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
                if (address.ss_family == AF_INET) {
                    e.localPort = ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
                } else if (address.ss_family == AF_INET6) {
                    e.localPort = ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
                }
            }
        }
        if (e.localPort != localPort) {
            continue;
        }
        tcp_info info;  // filled by the kernel up to `length`
        socklen_t length = sizeof info;
        constexpr socklen_t needed = offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received;
        if (::getsockopt(e.fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && length >= needed) {
            return info.tcpi_bytes_received;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace detail

namespace {

using detail::Clock;
using detail::MultiHandle;
using detail::Transfer;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The three digits after the status line's first word and its blanks
// ("HTTP/1.1  404 Not Found" -> 404), or 0 when it holds none.
long StatusWritten(std::string_view line) {
    auto at = line.find_first_of(" \t");
    at = at == std::string_view::npos ? at : line.find_first_not_of(" \t", at);
    if (at == std::string_view::npos || at + 3 > line.size() ||
        (at + 3 < line.size() && line[at + 3] >= '0' && line[at + 3] <= '9')) {
        return 0;
    }
    long code = 0;
    for (std::size_t i = at; i < at + 3; ++i) {
        if (line[i] < '0' || line[i] > '9') {
            return 0;
        }
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

// The status code is curl's reading of the line, except that for a line it
// does not recognise ("http/1.1 404 Not Found", in lower case) curl assumes
// 200: where the line writes three digits after its first word, those stand,
// so a 404 never passes for a success.
long StatusOf(CURL* easy, std::string_view line) {
    if (const long written = StatusWritten(line); written != 0) {
        return written;
    }
    long code = 0;
    return curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK ? code : 0;
}

// The value of a header field named `name` (lower case, colon included),
// whatever the case of the line's name; nothing for another field.
std::optional<std::string_view> FieldValue(std::string_view line, std::string_view name) {
    if (line.size() < name.size() || !std::equal(name.begin(), name.end(), line.begin(), [](char lower, char c) {
            return lower == (c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c);
        })) {
        return std::nullopt;
    }
    return line.substr(name.size());
}

// A Retry-After value as a wait: delta-seconds, or an HTTP date from now.
std::optional<std::chrono::seconds> RetryAfterOf(const std::optional<std::string>& value) {
    if (!value || value->empty()) {
        return std::nullopt;
    }
    constexpr long long kDay = 24 * 60 * 60;  // a longer wait is taken as a day's
    if (value->find_first_not_of("0123456789") == std::string::npos) {
        long long seconds = 0;
        const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), seconds);
        return std::chrono::seconds(error == std::errc() ? std::min(kDay, seconds) : kDay);
    }
    const std::time_t when = curl_getdate(value->c_str(), nullptr);
    if (when == -1) {
        return std::nullopt;
    }
    return std::chrono::seconds(std::clamp<long long>(when - std::time(nullptr), 0, kDay));
}

template <typename T>
void Set(CURL* easy, CURLoption option, T value) {
    if (curl_easy_setopt(easy, option, value) != CURLE_OK) {
        throw FetchError(FetchError::Kind::Transport, "libcurl refused an option");
    }
}

FetchError::Kind KindOf(CURLcode result) {
    switch (result) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return FetchError::Kind::HostNotFound;
        case CURLE_COULDNT_CONNECT:
            return FetchError::Kind::CouldNotConnect;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return FetchError::Kind::ConnectionLost;
        default:
            return FetchError::Kind::Transport;
    }
}

FetchError ReadTimeout() { return FetchError(FetchError::Kind::ReadTimeout, "Read Timeout"); }
FetchError ConnectTimeout() { return FetchError(FetchError::Kind::ConnectTimeout, "Connect Timeout"); }

// "300 s", "1.5 s"
std::string InSeconds(std::chrono::milliseconds d) {
    const long long ms = d.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        while (fraction.back() == '0') {
            fraction.pop_back();
        }
        text += "." + fraction;
    }
    return text + " s";
}

FetchError ReplyTimeout(std::chrono::milliseconds limit) {
    return FetchError(FetchError::Kind::ReplyTimeout, "Reply Timeout: the reply took longer than " + InSeconds(limit));
}

// Keeps an easy handle attached to a multi handle for one scope; curl wants
// it detached before either is cleaned up.
class Attachment {
public:
    Attachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
        if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
            throw FetchError(FetchError::Kind::Transport, "Out of memory");
        }
    }
    ~Attachment() { curl_multi_remove_handle(multi_, easy_); }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

private:
    CURLM* multi_;
    CURL* easy_;
};

}  // namespace

namespace detail {

Transfer::Transfer(const std::string& URL, const FetchOptions& options, Connection connection, SocketRegistry& sockets,
                   CURLSH* share)
    : options_(options), sockets_(sockets), easy_(curl_easy_init()) {
    for (const char* field : {"Accept: text/html, */*", "Content-Type: text/html"}) {
        // curl_slist_append gives the list's head, new only for the first field.
        curl_slist* head = curl_slist_append(headers_.get(), field);
        if (head == nullptr) {
            throw FetchError(FetchError::Kind::Transport, "Out of memory");
        }
        if (head != headers_.get()) {
            headers_.reset(head);
        }
    }
    if (!easy_) {
        throw FetchError(FetchError::Kind::Transport, "libcurl could not create a handle");
    }

    CURL* e = easy_.get();
    Set(e, CURLOPT_URL, URL.c_str());
    Set(e, CURLOPT_PROTOCOLS_STR, "http,https");
    Set(e, CURLOPT_HTTPGET, 1L);
    Set(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    Set(e, CURLOPT_FOLLOWLOCATION, 0L);
    Set(e, CURLOPT_PATH_AS_IS, 1L);  // the address goes out exactly as built
    Set(e, CURLOPT_PROXY, "");       // straight to the gateway, whatever the environment says
    if (connection == Connection::Fresh) {
        Set(e, CURLOPT_FRESH_CONNECT, 1L);
        Set(e, CURLOPT_FORBID_REUSE, 1L);
    } else {
        // Servers close an idle connection after a few seconds (5 s is
        // common); one closed just as a request goes out loses the request,
        // which then counts as having reached the gateway. Not reused past
        // this, a connection is never that old.
        Set(e, CURLOPT_MAXAGE_CONN, 4L);
    }
    if (share != nullptr) {
        Set(e, CURLOPT_SHARE, share);
    }
    Set(e, CURLOPT_NOSIGNAL, 1L);
    // A name lookup runs on a thread of curl's; without this, removing the
    // handle waits for that thread, however long the name server is silent.
    Set(e, CURLOPT_QUICK_EXIT, 1L);
    Set(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(1, options_.connectTimeout.count())));
    Set(e, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Indy Library)");
    Set(e, CURLOPT_HTTPHEADER, headers_.get());
    Set(e, CURLOPT_ERRORBUFFER, errorText_);
    Set(e, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    Set(e, CURLOPT_HEADERDATA, this);
    Set(e, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    Set(e, CURLOPT_WRITEDATA, this);
    Set(e, CURLOPT_OPENSOCKETFUNCTION, &Transfer::OnOpenSocket);
    Set(e, CURLOPT_OPENSOCKETDATA, this);
    // Not the transfer: a kept connection is closed after its transfer is gone.
    Set(e, CURLOPT_CLOSESOCKETFUNCTION, &Transfer::OnCloseSocket);
    Set(e, CURLOPT_CLOSESOCKETDATA, &sockets_);
    Set(e, CURLOPT_PREREQFUNCTION, &Transfer::OnRequestReady);
    Set(e, CURLOPT_PREREQDATA, this);
}

// Takes in a field of the block being read; false when a Content-Length
// gives a value other than one before it in the same block (or in its own
// list, "5, 2"): which one ends the body would be a guess.
bool Transfer::TakeField(std::string_view line) {
    if (const auto retryAfter = FieldValue(line, "retry-after:")) {
        retryAfter_ = std::string(Trimmed(*retryAfter));
        return true;
    }
    const auto values = FieldValue(line, "content-length:");
    if (!values) {
        return true;
    }
    std::string_view rest = *values;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        std::string_view value = Trimmed(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        while (value.size() > 1 && value.front() == '0') {
            value.remove_prefix(1);
        }
        if (value.empty()) {
            continue;
        }
        if (!contentLength_) {
            contentLength_ = std::string(value);
        } else if (*contentLength_ != value) {
            badReply_ = "Bad Reply: two different Content-Length values";
            return false;
        }
    }
    return true;
}

std::size_t Transfer::OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    t.lastActivity_ = Clock::now();
    if (t.finalHeadersDone_) {
        return n;  // the trailer fields of a chunked body
    }
    if (line == "\r\n" || line == "\n") {
        // The end of a header block; a 100 Continue block is followed by another.
        t.finalHeadersDone_ = t.status_ >= 200;
        t.blockStart_ = true;
        return n;
    }
    if (t.blockStart_) {
        // Whatever its spelling: curl has taken it for a status line.
        t.blockStart_ = false;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        t.statusLine_ = line;
        t.status_ = StatusOf(t.easy_.get(), line);
        t.contentLength_.reset();
        t.retryAfter_.reset();
        return n;
    }
    return t.TakeField(line) ? n : 0;
}

std::size_t Transfer::OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t.lastActivity_ = Clock::now();
    if (!t.Succeeded()) {
        // A failed reply's body is read and dropped, up to the same cap.
        t.droppedBytes_ += n;
        return t.droppedBytes_ > t.options_.maxBodyBytes ? 0 : n;
    }
    if (t.body_.size() + n > t.options_.maxBodyBytes) {
        t.tooLarge_ = true;
        return 0;
    }
    t.body_.append(data, n);
    return n;
}

curl_socket_t Transfer::OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.connected_) {
        // The request went out on a connection that then died, and curl
        // would send it again on a new one: it may have reached the gateway.
        t.resent_ = true;
        return CURL_SOCKET_BAD;
    }
    return t.sockets_.Open(*address);
}

int Transfer::OnCloseSocket(void* user, curl_socket_t fd) { return static_cast<SocketRegistry*>(user)->Close(fd); }

// Called once the connection is ready, just before the request is sent;
// again only when curl means to send it a second time, which it may not.
int Transfer::OnRequestReady(void* user, char*, char*, int, int localPort) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.connected_) {
        t.resent_ = true;
        return CURL_PREREQFUNC_ABORT;
    }
    t.connected_ = true;
    t.localPort_ = localPort;
    t.lastActivity_ = Clock::now();
    return CURL_PREREQFUNC_OK;
}

std::optional<FetchError> Transfer::Expired(Clock::time_point now, Clock::time_point& next) {
    if (connected_ && localPort_ != 0) {
        // curl hands header fields over only as whole lines, and neither its
        // debug callback nor CURLINFO_ACTIVESOCKET (unset until the transfer
        // ends) does better, so a reply dripping inside one header line would
        // look idle without the kernel's count.
        const std::optional<std::uint64_t> bytes = sockets_.BytesReceived(localPort_);
        if (bytes && bytesSeen_ && *bytes != *bytesSeen_) {
            lastActivity_ = now;
        }
        bytesSeen_ = bytes;
    }
    Clock::time_point deadline;
    if (!connected_) {
        deadline = start_ + options_.connectTimeout;
        if (now >= deadline) {
            return ConnectTimeout();
        }
    } else {
        deadline = lastActivity_ + (FailedStatusKnown() ? options_.errorBodyTimeout : options_.readTimeout);
        if (now >= deadline) {
            return ReadTimeout();
        }
    }
    if (now >= start_ + options_.totalTimeout) {
        return ReplyTimeout(options_.totalTimeout);
    }
    next = std::min({next, deadline, start_ + options_.totalTimeout});
    return std::nullopt;
}

FetchError Transfer::StatusFailure() const {
    // The status line as received; a code alone should it be blank.
    const std::string message = Trimmed(statusLine_).empty() ? "HTTP status " + std::to_string(status_) : statusLine_;
    if (status_ == 429) {
        return FetchError(FetchError::Kind::RateLimited, message, status_, RetryAfterOf(retryAfter_));
    }
    return FetchError(FetchError::Kind::HttpStatus, message, status_);
}

std::string Transfer::Finish(CURLcode result) {
    if (resent_) {
        throw FetchError(FetchError::Kind::ConnectionLost,
                         "Connection lost after the request was sent; it was not sent again");
    }
    if (!badReply_.empty()) {
        throw FetchError(FetchError::Kind::BadReply, badReply_);
    }
    if (FailedStatusKnown()) {
        // Whatever happened while the body was dropped, the status decides.
        throw StatusFailure();
    }
    if (tooLarge_) {
        throw FetchError(FetchError::Kind::BodyTooLarge,
                         "Reply body larger than " + std::to_string(options_.maxBodyBytes) + " bytes");
    }
    if (result == CURLE_OPERATION_TIMEDOUT) {
        throw ConnectTimeout();
    }
    if (result != CURLE_OK) {
        const std::string text = errorText_[0] != '\0' ? errorText_ : curl_easy_strerror(result);
        throw FetchError(KindOf(result), text);
    }
    if (!finalHeadersDone_) {
        // curl takes a connection closed inside the header block for the end
        // of a reply with no body; the blank line that ends the block never came.
        throw FetchError(FetchError::Kind::BadReply,
                         "Bad Reply: the connection closed inside the reply's header block");
    }
    // Ended header block, so a status outside 2xx was thrown above.
    return std::move(body_);
}

}  // namespace detail

std::string_view to_string(FetchError::Kind kind) {
    switch (kind) {
        case FetchError::Kind::HttpStatus:
            return "http-status";
        case FetchError::Kind::RateLimited:
            return "rate-limited";
        case FetchError::Kind::ConnectTimeout:
            return "connect-timeout";
        case FetchError::Kind::ReadTimeout:
            return "read-timeout";
        case FetchError::Kind::BodyTooLarge:
            return "body-too-large";
        case FetchError::Kind::Stopped:
            return "stopped";
        case FetchError::Kind::HostNotFound:
            return "host-not-found";
        case FetchError::Kind::CouldNotConnect:
            return "could-not-connect";
        case FetchError::Kind::ConnectionLost:
            return "connection-lost";
        case FetchError::Kind::ReplyTimeout:
            return "reply-timeout";
        case FetchError::Kind::BadReply:
            return "bad-reply";
        case FetchError::Kind::Transport:
            break;
    }
    return "transport";
}

bool MayHaveReachedGateway(FetchError::Kind kind) {
    return kind != FetchError::Kind::HostNotFound && kind != FetchError::Kind::CouldNotConnect &&
           kind != FetchError::Kind::ConnectTimeout && kind != FetchError::Kind::RateLimited;
}

std::string GetURLAsString(const std::string& URL, const FetchOptions& options, std::stop_token stop) {
    detail::InitCurlOnce();

    // Declared before the handles: curl closes its sockets through it.
    detail::SocketRegistry sockets;
    MultiHandle multi(curl_multi_init());
    if (!multi) {
        throw FetchError(FetchError::Kind::Transport, "libcurl could not create a handle");
    }
    Transfer transfer(URL, options, Transfer::Connection::Fresh, sockets);
    Attachment attachment(multi.get(), transfer.Easy());
    // Wakes the poll below at once when another thread asks the fetch to stop.
    std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });

    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        const CURLMcode mc = curl_multi_perform(multi.get(), &running);
        if (mc != CURLM_OK) {
            throw FetchError(FetchError::Kind::Transport, curl_multi_strerror(mc));
        }
        if (running == 0) {
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
                if (msg->msg == CURLMSG_DONE) {
                    result = msg->data.result;
                }
            }
            break;
        }
        if (stop.stop_requested()) {
            throw FetchError(FetchError::Kind::Stopped, "Request stopped");
        }
        const Clock::time_point now = Clock::now();
        Clock::time_point next = now + std::chrono::seconds(1);
        if (std::optional<FetchError> expired = transfer.Expired(now, next)) {
            throw *expired;
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now);
        const CURLMcode pc = curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
        if (pc != CURLM_OK) {
            throw FetchError(FetchError::Kind::Transport, curl_multi_strerror(pc));
        }
    }
    return transfer.Finish(result);
}

}  // namespace gateway
