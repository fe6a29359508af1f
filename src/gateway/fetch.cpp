#include "gateway/fetch.hpp"

#include <curl/curl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace gateway {
namespace {

using Clock = std::chrono::steady_clock;

// Move-only owners of the curl objects of one fetch.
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

void InitCurlOnce() {
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    if (!initialised) {
        throw FetchError(FetchError::Kind::Transport, "libcurl could not be initialised");
    }
}

// Counts the bytes the kernel received on each socket of the fetch, so the
// idle clock sees every byte. curl hands header fields over only as whole
// lines, and neither its debug callback (CURLINFO_HEADER_IN is whole lines
// too) nor CURLINFO_ACTIVESOCKET (unset until the transfer ends) does
// better, so a reply dripping inside one header line would look idle.
// curl opens and closes the sockets through the callbacks below, so the
// list is exact; TCP_INFO's count takes in every byte, TLS records too.
class SocketBytes {
public:
    curl_socket_t Open(const curl_sockaddr& address) {
        const int fd = ::socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
        if (fd >= 0 && count_ < sockets_.size()) {
            // While connecting curl holds one socket per address family;
            // one past four would go unwatched, only its whole lines counting.
            sockets_[count_++] = {fd, 0};
        }
        return fd >= 0 ? fd : CURL_SOCKET_BAD;
    }

    int Close(curl_socket_t fd) {
        const auto end = sockets_.begin() + static_cast<std::ptrdiff_t>(count_);
        count_ = static_cast<std::size_t>(
            std::remove_if(sockets_.begin(), end, [fd](const Watched& w) { return w.fd == fd; }) - sockets_.begin());
        return ::close(fd);
    }

    // True when a socket received bytes since the last call.
    bool Grew() {
        bool grew = false;
        for (std::size_t i = 0; i < count_; ++i) {
            Watched& w = sockets_[i];
            tcp_info info;  // filled by the kernel up to `length`
            socklen_t length = sizeof info;
            constexpr socklen_t needed = offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received;
            if (::getsockopt(w.fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && length >= needed &&
                info.tcpi_bytes_received != w.bytes) {
                w.bytes = info.tcpi_bytes_received;
                grew = true;
            }
        }
        return grew;
    }

private:
    struct Watched {
        curl_socket_t fd;
        std::uint64_t bytes;
    };
    std::array<Watched, 4> sockets_{};
    std::size_t count_ = 0;
};

// What the callbacks learn about the reply as it arrives.
struct Transfer {
    explicit Transfer(const FetchOptions& o) : options(o) {}

    const FetchOptions& options;
    CURL* easy = nullptr;
    SocketBytes sockets;
    Clock::time_point lastActivity = Clock::now();
    bool connected = false;
    bool blockStart = true;  // the next header line opens a block, so it is a status line
    std::string statusLine;  // of the header block being read, without CR LF
    long status = 0;
    std::optional<std::string> contentLength;  // of the header block being read
    bool finalHeadersDone = false;             // a non-1xx header block has ended
    std::string badReply;                      // why the reply cannot be trusted; empty while it can
    std::string body;
    std::size_t droppedBytes = 0;
    bool tooLarge = false;

    bool succeeded() const { return status >= 200 && status <= 299; }
    bool failedStatusKnown() const { return finalHeadersDone && !succeeded(); }
};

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

// Takes in a Content-Length field; false when it gives a value other than
// one before it in the same block (or in its own list, "5, 2"): which one
// ends the body would be a guess.
bool TakeContentLength(Transfer& t, std::string_view line) {
    constexpr std::string_view name = "content-length:";
    if (line.size() < name.size() || (line[0] | 0x20) != 'c' || (line[8] | 0x20) != 'l' ||
        !std::equal(name.begin(), name.end(), line.begin(), [](char lower, char c) {
            return lower == (c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c);
        })) {
        return true;
    }
    std::string_view values = line.substr(name.size());
    while (!values.empty()) {
        const auto comma = values.find(',');
        std::string_view value = Trimmed(values.substr(0, comma));
        values = comma == std::string_view::npos ? std::string_view() : values.substr(comma + 1);
        while (value.size() > 1 && value.front() == '0') {
            value.remove_prefix(1);
        }
        if (value.empty()) {
            continue;
        }
        if (!t.contentLength) {
            t.contentLength = std::string(value);
        } else if (*t.contentLength != value) {
            t.badReply = "Bad Reply: two different Content-Length values";
            return false;
        }
    }
    return true;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    t.lastActivity = Clock::now();
    if (t.finalHeadersDone) {
        return n;  // the trailer fields of a chunked body
    }
    if (line == "\r\n" || line == "\n") {
        // The end of a header block; a 100 Continue block is followed by another.
        t.finalHeadersDone = t.status >= 200;
        t.blockStart = true;
        return n;
    }
    if (t.blockStart) {
        // Whatever its spelling: curl has taken it for a status line.
        t.blockStart = false;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        t.statusLine = line;
        t.status = StatusOf(t.easy, line);
        t.contentLength.reset();
        return n;
    }
    return TakeContentLength(t, line) ? n : 0;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t.lastActivity = Clock::now();
    if (!t.succeeded()) {
        // A failed reply's body is read and dropped, up to the same cap.
        t.droppedBytes += n;
        return t.droppedBytes > t.options.maxBodyBytes ? 0 : n;
    }
    if (t.body.size() + n > t.options.maxBodyBytes) {
        t.tooLarge = true;
        return 0;
    }
    t.body.append(data, n);
    return n;
}

curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    return static_cast<Transfer*>(user)->sockets.Open(*address);
}

int OnCloseSocket(void* user, curl_socket_t fd) { return static_cast<Transfer*>(user)->sockets.Close(fd); }

int OnConnected(void* user, char*, char*, int, int) {
    auto& t = *static_cast<Transfer*>(user);
    t.connected = true;
    t.lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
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

FetchError StatusFailure(const Transfer& t) {
    // The status line as received; a code alone should it be blank.
    const std::string message =
        Trimmed(t.statusLine).empty() ? "HTTP status " + std::to_string(t.status) : t.statusLine;
    return FetchError(FetchError::Kind::HttpStatus, message, t.status);
}

}  // namespace

std::string_view to_string(FetchError::Kind kind) {
    switch (kind) {
        case FetchError::Kind::HttpStatus:
            return "http-status";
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
           kind != FetchError::Kind::ConnectTimeout;
}

std::string GetURLAsString(const std::string& URL, const FetchOptions& options, std::stop_token stop) {
    InitCurlOnce();

    // Declared before the handles: curl closes its sockets through the
    // transfer's callbacks and may write the error text until it is cleaned up.
    Transfer transfer(options);
    char errorText[CURL_ERROR_SIZE] = {};

    EasyHandle easy(curl_easy_init());
    MultiHandle multi(curl_multi_init());
    HeaderList headers;
    for (const char* field : {"Accept: text/html, */*", "Content-Type: text/html"}) {
        // curl_slist_append gives the list's head, new only for the first field.
        curl_slist* head = curl_slist_append(headers.get(), field);
        if (head == nullptr) {
            throw FetchError(FetchError::Kind::Transport, "Out of memory");
        }
        if (head != headers.get()) {
            headers.reset(head);
        }
    }
    if (!easy || !multi) {
        throw FetchError(FetchError::Kind::Transport, "libcurl could not create a handle");
    }

    CURL* e = easy.get();
    transfer.easy = e;
    Set(e, CURLOPT_URL, URL.c_str());
    Set(e, CURLOPT_PROTOCOLS_STR, "http,https");
    Set(e, CURLOPT_HTTPGET, 1L);
    Set(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    Set(e, CURLOPT_FOLLOWLOCATION, 0L);
    Set(e, CURLOPT_PATH_AS_IS, 1L);  // the address goes out exactly as built
    Set(e, CURLOPT_PROXY, "");       // straight to the gateway, whatever the environment says
    Set(e, CURLOPT_FRESH_CONNECT, 1L);
    Set(e, CURLOPT_FORBID_REUSE, 1L);
    Set(e, CURLOPT_NOSIGNAL, 1L);
    // A name lookup runs on a thread of curl's; without this, removing the
    // handle waits for that thread, however long the name server is silent.
    Set(e, CURLOPT_QUICK_EXIT, 1L);
    Set(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(1, options.connectTimeout.count())));
    Set(e, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Indy Library)");
    Set(e, CURLOPT_HTTPHEADER, headers.get());
    Set(e, CURLOPT_ERRORBUFFER, errorText);
    Set(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    Set(e, CURLOPT_HEADERDATA, &transfer);
    Set(e, CURLOPT_WRITEFUNCTION, &OnBody);
    Set(e, CURLOPT_WRITEDATA, &transfer);
    Set(e, CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket);
    Set(e, CURLOPT_OPENSOCKETDATA, &transfer);
    Set(e, CURLOPT_CLOSESOCKETFUNCTION, &OnCloseSocket);
    Set(e, CURLOPT_CLOSESOCKETDATA, &transfer);
    Set(e, CURLOPT_PREREQFUNCTION, &OnConnected);
    Set(e, CURLOPT_PREREQDATA, &transfer);

    Attachment attachment(multi.get(), e);
    // Wakes the poll below at once when another thread asks the fetch to stop.
    std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });

    const Clock::time_point start = Clock::now();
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

        // Until connected, the connect limit since the start (kept here as
        // well as by curl, so a stalled name lookup is bounded too); after
        // that, the idle limit since the last byte received. The total limit
        // bounds both.
        const Clock::time_point now = Clock::now();
        if (transfer.sockets.Grew()) {
            transfer.lastActivity = now;
        }
        Clock::time_point deadline;
        if (!transfer.connected) {
            deadline = start + options.connectTimeout;
            if (now >= deadline) {
                throw ConnectTimeout();
            }
        } else {
            deadline =
                transfer.lastActivity + (transfer.failedStatusKnown() ? options.errorBodyTimeout : options.readTimeout);
            if (now >= deadline) {
                throw ReadTimeout();
            }
        }
        if (now >= start + options.totalTimeout) {
            throw ReplyTimeout(options.totalTimeout);
        }
        deadline = std::min(deadline, start + options.totalTimeout);
        const auto wait =
            std::min(std::chrono::milliseconds(1000), std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
        const CURLMcode pc = curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
        if (pc != CURLM_OK) {
            throw FetchError(FetchError::Kind::Transport, curl_multi_strerror(pc));
        }
    }

    if (!transfer.badReply.empty()) {
        throw FetchError(FetchError::Kind::BadReply, transfer.badReply);
    }
    if (transfer.failedStatusKnown()) {
        // Whatever happened while the body was dropped, the status decides.
        throw StatusFailure(transfer);
    }
    if (transfer.tooLarge) {
        throw FetchError(FetchError::Kind::BodyTooLarge,
                         "Reply body larger than " + std::to_string(options.maxBodyBytes) + " bytes");
    }
    if (result == CURLE_OPERATION_TIMEDOUT) {
        throw ConnectTimeout();
    }
    if (result != CURLE_OK) {
        const std::string text = errorText[0] != '\0' ? errorText : curl_easy_strerror(result);
        throw FetchError(KindOf(result), text);
    }
    if (!transfer.finalHeadersDone) {
        // curl takes a connection closed inside the header block for the end
        // of a reply with no body; the blank line that ends the block never came.
        throw FetchError(FetchError::Kind::BadReply,
                         "Bad Reply: the connection closed inside the reply's header block");
    }
    // Ended header block, so a status outside 2xx was thrown above.
    return std::move(transfer.body);
}

}  // namespace gateway
