#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "gateway/fetch.hpp"

namespace gateway {

// Up to `capacity` GETs at once over kept connections, for batches: one
// libcurl multi handle, driven by the thread that calls Wait, no thread per
// request. Each transfer behaves as GetURLAsString does (the same header
// fields, time-outs, reply checks and FetchError kinds), except that the
// pool keeps its connections (HTTP/1.1 keep-alive, at most `capacity` of
// them; one idle for more than 4 s is not reused, as the server may be
// closing it) and shares TLS sessions between its transfers.
//
// curl never sends a request twice here: when a kept connection dies after
// a request was written, curl would send it again on a fresh connection and
// report a success; such a transfer fails instead with Kind::ConnectionLost,
// which MayHaveReachedGateway.
//
// How a batch uses it, taking its rows in file order:
//
//     while (rows are left && !stop.stop_requested()) {
//         while (pool.InFlight() < pool.Capacity() && the next row is due) {
//             claim the row ("enviando") and commit the claim, then
//             pool.Submit(its address, its row number);
//         }
//         for (auto& done : pool.Wait(stop)) commit the outcome of row done.tag;
//     }
//     while (pool.InFlight() > 0) for (auto& done : pool.Wait(stop)) commit it;
//
// Once a stop is requested, Wait gives the transfers in flight the grace
// period (from the moment it first sees the stop) to end, then abandons the
// rest as Kind::Stopped. A completion whose request never started may be
// sent again; any other failure is decided by MayHaveReachedGateway.
//
// One thread calls every member; only the stop token is touched from others.
class FetchPool {
public:
    static constexpr std::size_t kMaxCapacity = 32;

    struct Completion {
        std::uint64_t tag;                // as given to Submit
        std::string body;                 // the reply body, when the fetch succeeded
        std::optional<FetchError> error;  // why it failed, otherwise
        // False when the request never left (no connection was ready for it):
        // whatever the error says, the gateway cannot have seen it.
        bool requestStarted = false;
    };

    // `capacity` from 1 to kMaxCapacity, else std::invalid_argument.
    explicit FetchPool(std::size_t capacity, FetchOptions options = {},
                       std::chrono::milliseconds grace = std::chrono::seconds(3));
    ~FetchPool();
    FetchPool(FetchPool&&) noexcept;
    FetchPool& operator=(FetchPool&&) noexcept;

    std::size_t Capacity() const;
    std::size_t InFlight() const;

    // Starts the GET of an absolute http(s) address; it runs while Wait is
    // called. std::logic_error when InFlight() == Capacity(); FetchError
    // (Kind::Transport) when curl cannot take it.
    void Submit(const std::string& URL, std::uint64_t tag);

    // Runs the transfers until at least one ends, and gives every one that
    // ended; nothing at once when none is in flight. After a stop, the
    // grace period, then the rest abandoned. Prompt on a stop from another
    // thread.
    std::vector<Completion> Wait(std::stop_token stop = {});
    // The same, but gives nothing once `until` has come with none ended.
    std::vector<Completion> Wait(std::stop_token stop, std::chrono::steady_clock::time_point until);

    // Ends every transfer in flight at once, each as Kind::Stopped.
    std::vector<Completion> Abandon();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace gateway
