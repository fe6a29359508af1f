#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "gateway/fetch.hpp"

namespace gateway {

// The five operations of the gateway's web interface.
enum class Action { Credits, Status, SendNow, ScheduledSend, Cancel };

// What the operator typed, as Windows-1252 bytes, taken as they stand.
struct Inputs {
    std::string user;      // EdtUsuario
    std::string password;  // EdtSenha
    std::string number;    // EdtCelular
    std::string message;   // Memo1, lines joined by CR LF
    std::string time;      // MkHora, "HH:MM" with blanks in empty positions
    std::string date;      // MkData, "DD/MM/AAAA" with blanks in empty positions
};

// The result label an action's reply is shown in.
enum class Label { Quant, Estado, Pedido };
Label ResultLabel(Action action);

// Throws std::invalid_argument unless `address` is an absolute http or https
// address with a host and no user, query or fragment. Gives it without its
// trailing slashes.
std::string NormalizeBaseAddress(std::string_view address);

// The request address of `action`. Every value is query-encoded, so the
// address holds only characters that may stand in a request target.
std::string BuildAddress(std::string_view base, Action action, const Inputs& in, std::string_view numeroPedido);

// Removes every "OK " (capital O, capital K, blank) in one left-to-right
// pass; text that comes to read "OK " only through a removal stays.
std::string RemoveOK(std::string_view reply);

// The gateway client: the base address and the current order number.
class Gateway {
public:
    inline static constexpr std::string_view kDefaultBaseAddress = "http://127.0.0.1:8080";

    // Throws std::invalid_argument for a base address NormalizeBaseAddress refuses.
    explicit Gateway(std::string_view baseAddress = kDefaultBaseAddress, FetchOptions options = {});

    const std::string& BaseAddress() const { return base_; }
    const std::string& NumeroPedido() const { return numeroPedido_; }

    std::string Address(Action action, const Inputs& in) const {
        return BuildAddress(base_, action, in, numeroPedido_);
    }

    // Takes a successful reply to `action` in and gives the text its result
    // label shows; the sends and the cancel make it the order number.
    std::string Accept(Action action, std::string reply);

    // One fetch with the client's options. Touches no state, so it may run
    // on another thread while the caller waits.
    std::string Fetch(const std::string& address, std::stop_token stop = {}) const {
        return GetURLAsString(address, options_, stop);
    }

    // Address, fetch and Accept in one. A failed fetch throws FetchError and
    // changes nothing.
    std::string Run(Action action, const Inputs& in, std::stop_token stop = {});

private:
    std::string base_;
    FetchOptions options_;
    std::string numeroPedido_;
};

}  // namespace gateway
