#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

namespace gateway {

struct FetchOptions {
    // Gives up connecting (name lookup included) after this long: "Connect Timeout".
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
    // Gives up when no byte arrives for this long: "Read Timeout". Every byte
    // counts, one of a header line not yet complete too.
    std::chrono::milliseconds readTimeout{std::chrono::seconds(60)};
    // Gives up when the whole fetch, connecting included, takes longer than
    // this, however steadily the bytes come: "Reply Timeout: ...".
    std::chrono::milliseconds totalTimeout{std::chrono::minutes(5)};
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
    enum class Kind {
        HttpStatus,       // the gateway answered with a status outside 200-299 (429 aside)
        RateLimited,      // 429 Too Many Requests: the gateway did not take the request, try again later
        HostNotFound,     // the gateway's name could not be resolved
        CouldNotConnect,  // refused or unreachable
        ConnectTimeout,
        ReadTimeout,
        ReplyTimeout,    // FetchOptions::totalTimeout ran out
        ConnectionLost,  // the connection broke after it was made
        BodyTooLarge,
        BadReply,  // cut off inside its header block, or two different Content-Length values
        Stopped,
        Transport,  // any other failure of the transfer
    };

    FetchError(Kind kind, const std::string& message, long status = 0,
               std::optional<std::chrono::seconds> retryAfter = std::nullopt)
        : std::runtime_error(message), kind_(kind), status_(status), retryAfter_(retryAfter) {}

    Kind kind() const { return kind_; }
    // The HTTP status code for Kind::HttpStatus and Kind::RateLimited, 0 otherwise.
    long status() const { return status_; }
    // For Kind::RateLimited, how long the gateway asks to wait (its
    // Retry-After field, in seconds or as a date); nothing when it did not say.
    std::optional<std::chrono::seconds> retryAfter() const { return retryAfter_; }

private:
    Kind kind_;
    long status_;
    std::optional<std::chrono::seconds> retryAfter_;
};

// The kind's stable name for records and JSON: "http-status", "connect-timeout" ...
std::string_view to_string(FetchError::Kind kind);

// False only for the failures that come before the request could be sent,
// and for a 429, a request the gateway says it did not take: such a request
// may be sent again without fear of sending it twice.
bool MayHaveReachedGateway(FetchError::Kind kind);

// One HTTP/1.1 GET of an absolute http(s) address on a fresh connection;
// gives the reply body, every byte kept. Any status outside 200-299 is a
// failure (a 429 Kind::RateLimited, the others Kind::HttpStatus): redirects
// are not followed and 401 is not answered. A stop
// requested through `stop` ends the fetch promptly with Kind::Stopped.
// Throws FetchError.
std::string GetURLAsString(const std::string& URL, const FetchOptions& options = {}, std::stop_token stop = {});

}  // namespace gateway
