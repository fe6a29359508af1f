#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace gateway {

struct FetchOptions {
    // Gives up connecting (name lookup included) after this long: "Connect Timeout".
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
    // Gives up when no byte arrives for this long: "Read Timeout".
    std::chrono::milliseconds readTimeout{std::chrono::seconds(60)};
    // The body of a failed reply is read and dropped, waiting this long at most for each piece.
    std::chrono::milliseconds errorBodyTimeout{std::chrono::milliseconds(2000)};
    // A successful reply whose body grows past this ends the fetch with an error.
    std::size_t maxBodyBytes = 1024 * 1024;
};

// Why a fetch failed. The message (what()) is what the operator sees; for a
// status outside 200-299 it is the status line exactly as received, so it is
// bytes from the network, like a reply body.
class FetchError : public std::runtime_error {
public:
    enum class Kind { HttpStatus, ConnectTimeout, ReadTimeout, BodyTooLarge, Stopped, Transport };

    FetchError(Kind kind, const std::string& message, long status = 0)
        : std::runtime_error(message), kind_(kind), status_(status) {}

    Kind kind() const { return kind_; }
    // The HTTP status code for Kind::HttpStatus, 0 otherwise.
    long status() const { return status_; }

private:
    Kind kind_;
    long status_;
};

// One HTTP/1.1 GET of an absolute http(s) address on a fresh connection;
// gives the reply body, every byte kept. Any status outside 200-299 is a
// failure: redirects are not followed and 401 is not answered. A stop
// requested through `stop` ends the fetch promptly with Kind::Stopped.
// Throws FetchError.
std::string GetURLAsString(const std::string& URL, const FetchOptions& options = {}, std::stop_token stop = {});

}  // namespace gateway
