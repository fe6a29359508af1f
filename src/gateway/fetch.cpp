#include "gateway/fetch.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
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

// What the callbacks learn about the reply as it arrives.
struct Transfer {
    explicit Transfer(const FetchOptions& o) : options(o) {}

    const FetchOptions& options;
    Clock::time_point lastActivity = Clock::now();
    bool connected = false;
    std::string statusLine;  // of the header block being read, without CR LF
    long status = 0;
    bool finalHeadersDone = false;  // a non-1xx header block has ended
    std::string body;
    std::size_t droppedBytes = 0;
    bool tooLarge = false;

    bool succeeded() const { return status >= 200 && status <= 299; }
    bool failedStatusKnown() const { return finalHeadersDone && !succeeded(); }
};

long ParseStatus(std::string_view line) {
    // "HTTP/1.1 404 Not Found" -> 404
    const auto space = line.find(' ');
    if (space == std::string_view::npos || space + 4 > line.size()) {
        return 0;
    }
    long code = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') {
            return 0;
        }
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    t.lastActivity = Clock::now();
    if (line.starts_with("HTTP/")) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        t.statusLine = line;
        t.status = ParseStatus(line);
        t.finalHeadersDone = false;
    } else if (line == "\r\n" || line == "\n") {
        // The end of a header block; a 100 Continue block is followed by another.
        t.finalHeadersDone = t.status >= 200;
    }
    return n;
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

FetchError ReadTimeout() { return FetchError(FetchError::Kind::ReadTimeout, "Read Timeout"); }

}  // namespace

std::string GetURLAsString(const std::string& URL, const FetchOptions& options, std::stop_token stop) {
    InitCurlOnce();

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

    Transfer transfer(options);
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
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
    Set(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(1, options.connectTimeout.count())));
    Set(e, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Indy Library)");
    Set(e, CURLOPT_HTTPHEADER, headers.get());
    Set(e, CURLOPT_ERRORBUFFER, errorText);
    Set(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    Set(e, CURLOPT_HEADERDATA, &transfer);
    Set(e, CURLOPT_WRITEFUNCTION, &OnBody);
    Set(e, CURLOPT_WRITEDATA, &transfer);
    Set(e, CURLOPT_PREREQFUNCTION, &OnConnected);
    Set(e, CURLOPT_PREREQDATA, &transfer);

    Attachment attachment(multi.get(), e);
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

        // Until connected, curl's own connect time-out governs; after that,
        // the idle limit since the last byte received.
        auto wait = std::chrono::milliseconds(1000);
        if (transfer.connected) {
            const auto limit = transfer.failedStatusKnown() ? options.errorBodyTimeout : options.readTimeout;
            const auto left = transfer.lastActivity + limit - Clock::now();
            if (left <= Clock::duration::zero()) {
                throw ReadTimeout();
            }
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(left));
        }
        const CURLMcode pc = curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
        if (pc != CURLM_OK) {
            throw FetchError(FetchError::Kind::Transport, curl_multi_strerror(pc));
        }
    }

    if (transfer.failedStatusKnown()) {
        // Whatever happened while the body was dropped, the status decides.
        throw FetchError(FetchError::Kind::HttpStatus, transfer.statusLine, transfer.status);
    }
    if (transfer.tooLarge) {
        throw FetchError(FetchError::Kind::BodyTooLarge,
                         "Reply body larger than " + std::to_string(options.maxBodyBytes) + " bytes");
    }
    if (result == CURLE_OPERATION_TIMEDOUT) {
        throw FetchError(FetchError::Kind::ConnectTimeout, "Connect Timeout");
    }
    if (result != CURLE_OK) {
        const std::string text = errorText[0] != '\0' ? errorText : curl_easy_strerror(result);
        throw FetchError(FetchError::Kind::Transport, text);
    }
    if (!transfer.succeeded()) {
        // Only reachable for a reply curl accepted without a usable status line.
        throw FetchError(FetchError::Kind::HttpStatus, transfer.statusLine, transfer.status);
    }
    return std::move(transfer.body);
}

}  // namespace gateway
