#include "gateway/fetch_pool.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "gateway/transfer.hpp"

namespace gateway {
namespace {

using detail::Clock;
using detail::Transfer;

struct ShareDeleter {
    void operator()(CURLSH* s) const { curl_share_cleanup(s); }
};
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;

template <typename T>
void SetMulti(CURLM* multi, CURLMoption option, T value) {
    if (curl_multi_setopt(multi, option, value) != CURLM_OK) {
        throw FetchError(FetchError::Kind::Transport, "libcurl refused an option");
    }
}

FetchError Stopped() { return FetchError(FetchError::Kind::Stopped, "Request stopped"); }

}  // namespace

struct FetchPool::State {
    struct Entry {
        std::uint64_t tag;
        std::unique_ptr<Transfer> transfer;
    };

    State(std::size_t c, FetchOptions o, std::chrono::milliseconds g) : capacity(c), options(o), grace(g) {}
    ~State() {
        for (auto& [easy, entry] : inFlight) {
            curl_multi_remove_handle(multi.get(), easy);
        }
    }

    // Takes a transfer out of the multi handle and gives its completion.
    Completion End(CURL* easy, std::optional<FetchError> error, CURLcode result = CURLE_OK) {
        auto node = inFlight.extract(easy);
        curl_multi_remove_handle(multi.get(), easy);
        Entry& entry = node.mapped();
        Completion done{entry.tag, {}, std::move(error), entry.transfer->RequestStarted()};
        if (!done.error) {
            try {
                done.body = entry.transfer->Finish(result);
            } catch (const FetchError& e) {
                done.error = e;
            }
        }
        return done;
    }

    std::size_t capacity;
    FetchOptions options;
    std::chrono::milliseconds grace;
    // The members' order is their cleanup's, reversed: the multi handle
    // closes its kept connections through the sockets' list, and the share
    // goes after every handle that used it.
    detail::SocketRegistry sockets;
    ShareHandle share;
    detail::MultiHandle multi;
    std::map<CURL*, Entry> inFlight;
    std::optional<Clock::time_point> stopDeadline;
};

FetchPool::FetchPool(std::size_t capacity, FetchOptions options, std::chrono::milliseconds grace) {
    if (capacity < 1 || capacity > kMaxCapacity) {
        throw std::invalid_argument("a fetch pool holds 1 to 32 transfers");
    }
    detail::InitCurlOnce();
    state_ = std::make_unique<State>(capacity, options, grace);
    state_->share.reset(curl_share_init());
    state_->multi.reset(curl_multi_init());
    if (!state_->share || !state_->multi) {
        throw FetchError(FetchError::Kind::Transport, "libcurl could not create a handle");
    }
    // curl's TLS session cache is per handle; shared, a kept connection's
    // successor skips the full handshake. The pool runs on one thread, so
    // the share needs no lock callbacks.
    if (curl_share_setopt(state_->share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
        throw FetchError(FetchError::Kind::Transport, "libcurl refused an option");
    }
    CURLM* m = state_->multi.get();
    const long limit = static_cast<long>(capacity);
    SetMulti(m, CURLMOPT_MAX_HOST_CONNECTIONS, limit);
    SetMulti(m, CURLMOPT_MAX_TOTAL_CONNECTIONS, limit);
    SetMulti(m, CURLMOPT_MAXCONNECTS, limit);  // kept, not closed, between transfers
    SetMulti(m, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING));
}

FetchPool::~FetchPool() = default;
FetchPool::FetchPool(FetchPool&&) noexcept = default;
FetchPool& FetchPool::operator=(FetchPool&&) noexcept = default;

std::size_t FetchPool::Capacity() const { return state_->capacity; }
std::size_t FetchPool::InFlight() const { return state_->inFlight.size(); }

void FetchPool::Submit(const std::string& URL, std::uint64_t tag) {
    State& s = *state_;
    if (s.inFlight.size() >= s.capacity) {
        throw std::logic_error("the fetch pool is full");
    }
    auto transfer = std::make_unique<Transfer>(URL, s.options, Transfer::Connection::Kept, s.sockets, s.share.get());
    CURL* easy = transfer->Easy();
    if (curl_multi_add_handle(s.multi.get(), easy) != CURLM_OK) {
        throw FetchError(FetchError::Kind::Transport, "Out of memory");
    }
    s.inFlight.emplace(easy, State::Entry{tag, std::move(transfer)});
}

std::vector<FetchPool::Completion> FetchPool::Wait(std::stop_token stop) {
    return Wait(std::move(stop), Clock::time_point::max());
}

std::vector<FetchPool::Completion> FetchPool::Wait(std::stop_token stop, Clock::time_point until) {
    State& s = *state_;
    std::vector<Completion> done;
    // Wakes the poll below at once when another thread asks for a stop.
    std::stop_callback wake(stop, [m = s.multi.get()] { curl_multi_wakeup(m); });
    while (!s.inFlight.empty()) {
        int running = 0;
        const CURLMcode mc = curl_multi_perform(s.multi.get(), &running);
        if (mc != CURLM_OK) {
            throw FetchError(FetchError::Kind::Transport, curl_multi_strerror(mc));
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(s.multi.get(), &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                CURL* easy = msg->easy_handle;
                const CURLcode result = msg->data.result;
                done.push_back(s.End(easy, std::nullopt, result));
            }
        }

        const Clock::time_point now = Clock::now();
        Clock::time_point next = now + std::chrono::seconds(1);
        for (auto it = s.inFlight.begin(); it != s.inFlight.end();) {
            CURL* easy = it->first;
            std::optional<FetchError> expired = it->second.transfer->Expired(now, next);
            ++it;
            if (expired) {
                done.push_back(s.End(easy, std::move(expired)));
            }
        }
        if (stop.stop_requested()) {
            if (!s.stopDeadline) {
                s.stopDeadline = now + s.grace;
            }
            if (now >= *s.stopDeadline) {
                for (Completion& c : Abandon()) {
                    done.push_back(std::move(c));
                }
            }
            next = std::min(next, *s.stopDeadline);
        }
        if (!done.empty() || s.inFlight.empty() || now >= until) {
            break;
        }
        next = std::min(next, until);
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now);
        const CURLMcode pc =
            curl_multi_poll(s.multi.get(), nullptr, 0, static_cast<int>(std::max<long long>(0, wait.count())), nullptr);
        if (pc != CURLM_OK) {
            throw FetchError(FetchError::Kind::Transport, curl_multi_strerror(pc));
        }
    }
    return done;
}

std::vector<FetchPool::Completion> FetchPool::Abandon() {
    State& s = *state_;
    std::vector<Completion> done;
    while (!s.inFlight.empty()) {
        done.push_back(s.End(s.inFlight.begin()->first, Stopped()));
    }
    return done;
}

}  // namespace gateway
