#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "gateway/answers.hpp"
#include "gateway/fetch.hpp"
#include "gateway/operations.hpp"

namespace gateway {

// What the operator typed, as Windows-1252 bytes, taken as they stand.
struct Inputs {
    std::string user;
    std::string password;
    std::string number;
    std::string message;  // lines joined by CR LF
    std::string time;     // "HH:MM" with blanks in empty positions
    std::string date;     // "DD/MM/AAAA" with blanks in empty positions
};

// Why a base address was refused. what() is an English sentence for logs;
// programs word their own from reason().
class BaseAddressError : public std::invalid_argument {
public:
    enum class Reason { Unparsable, Scheme, NoHost, UserInfo, QueryOrFragment };
    BaseAddressError(Reason reason, const std::string& message) : std::invalid_argument(message), reason_(reason) {}
    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

// Throws BaseAddressError unless `address` is an absolute http or https
// address with a host and no user, query or fragment. Gives it without its
// trailing slashes.
std::string NormalizeBaseAddress(std::string_view address);

// The gateway address a program uses: the command line's, else the
// environment's (when set and not empty), else the stored one, else the
// default. Normalized; throws BaseAddressError.
std::string ResolveBaseAddress(std::optional<std::string_view> flag, const char* environment,
                               std::optional<std::string_view> stored);

// The request address of `action`. Every value is query-encoded, so the
// address holds only characters that may stand in a request target.
std::string BuildAddress(std::string_view base, Action action, const Inputs& in, std::string_view numeroPedido);

// Gateways (and the simulator) refuse request lines much past 8 KiB; a
// request target is kept within this many bytes.
inline constexpr std::size_t kMaxRequestTarget = 8000;

// Nothing when the request of `action` fits kMaxRequestTarget; else how
// many characters of this message would fit, the other values as they are.
std::optional<std::size_t> MessageOverLimit(std::string_view base, Action action, const Inputs& in,
                                            std::string_view numeroPedido);

// What a successful reply means: the text shown for it and, for the
// operations that give one, the new order number.
struct Reply {
    std::string shown;
    std::optional<std::string> order;
};
Reply ReadReply(Action action, std::string_view reply);

// The gateway client's state between actions: the current order number,
// which the state query and the cancel send. Replaced, never appended to,
// by each successful send or cancel.
class Session {
public:
    const std::string& NumeroPedido() const { return numeroPedido_; }
    void Take(const Reply& reply) {
        if (reply.order) {
            numeroPedido_ = *reply.order;
        }
    }
    // Makes `order` the current order number, as if a send had given it.
    void Use(std::string order) { numeroPedido_ = std::move(order); }

private:
    std::string numeroPedido_;
};

// The base address and the fetch options: stateless, so one client may
// serve several threads.
class Client {
public:
    inline static constexpr std::string_view kDefaultBaseAddress = "http://127.0.0.1:8080";

    // Throws BaseAddressError for a base address NormalizeBaseAddress refuses.
    explicit Client(std::string_view baseAddress = kDefaultBaseAddress, FetchOptions options = {});

    const std::string& BaseAddress() const { return base_; }
    const FetchOptions& Options() const { return options_; }

    std::string Address(Action action, const Inputs& in, std::string_view numeroPedido) const {
        return BuildAddress(base_, action, in, numeroPedido);
    }
    std::string Fetch(const std::string& address, std::stop_token stop = {}) const {
        return GetURLAsString(address, options_, stop);
    }

private:
    std::string base_;
    FetchOptions options_;
};

// A client with its session, for actions run one after another on the
// caller's thread (scripts, tests, the soak check).
class Gateway {
public:
    inline static constexpr std::string_view kDefaultBaseAddress = Client::kDefaultBaseAddress;

    explicit Gateway(std::string_view baseAddress = kDefaultBaseAddress, FetchOptions options = {})
        : client_(baseAddress, options) {}

    const std::string& BaseAddress() const { return client_.BaseAddress(); }
    const std::string& NumeroPedido() const { return session_.NumeroPedido(); }
    std::string Address(Action action, const Inputs& in) const {
        return client_.Address(action, in, session_.NumeroPedido());
    }

    // Address, fetch and ReadReply in one; gives the text shown. A failed
    // fetch throws FetchError and changes nothing.
    std::string Run(Action action, const Inputs& in, std::stop_token stop = {});

private:
    Client client_;
    Session session_;
};

}  // namespace gateway
