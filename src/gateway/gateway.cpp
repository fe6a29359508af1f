#include "gateway/gateway.hpp"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>

#include "gateway/encode.hpp"

namespace gateway {
namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
    void operator()(char* s) const { curl_free(s); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// A part of a parsed address, or nothing when the address has none.
CurlString UrlPart(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK) {
        return nullptr;
    }
    return CurlString(value);
}

std::string Param(std::string_view value) { return EncodeURLParam(value, true); }

}  // namespace

std::string NormalizeBaseAddress(std::string_view address) {
    using Reason = BaseAddressError::Reason;
    std::string text(address);
    while (text.ends_with('/')) {
        text.pop_back();
    }
    // An address with '@' may carry a password, so it is not echoed.
    const std::string shown = text.find('@') == std::string::npos ? " \"" + std::string(address) + "\"" : "";
    auto refuse = [&](Reason reason, const std::string& why) {
        return BaseAddressError(reason, "invalid gateway address" + shown + ": " + why);
    };

    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) {
        throw std::bad_alloc();
    }
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        throw refuse(Reason::Unparsable, "expected http://host[:port] or https://host[:port]");
    }
    const CurlString scheme = UrlPart(url.get(), CURLUPART_SCHEME);
    const std::string s = scheme ? scheme.get() : "";
    if (s != "http" && s != "https") {
        throw refuse(Reason::Scheme, "only http:// and https:// are accepted");
    }
    const CurlString host = UrlPart(url.get(), CURLUPART_HOST);
    // curl reads "http:///x" as the host x; such an address is a typing slip.
    const auto authority = text.find("://") + 3;
    if (!host || host.get()[0] == '\0' || authority >= text.size() || text[authority] == '/') {
        throw refuse(Reason::NoHost, "the host is missing");
    }
    if (UrlPart(url.get(), CURLUPART_USER) || UrlPart(url.get(), CURLUPART_PASSWORD)) {
        // Not echoed: the address holds a password.
        throw BaseAddressError(Reason::UserInfo, "invalid gateway address: a user name or password has no place in it");
    }
    // curl gives no part for an empty query or fragment ("http://host/#"),
    // but the '#' or '?' would still cut every request address short.
    if (UrlPart(url.get(), CURLUPART_QUERY) || UrlPart(url.get(), CURLUPART_FRAGMENT) ||
        text.find_first_of("?#") != std::string::npos) {
        throw refuse(Reason::QueryOrFragment, "a base address takes no \"?\" or \"#\"");
    }
    return text;
}

std::string ResolveBaseAddress(std::optional<std::string_view> flag, const char* environment,
                               std::optional<std::string_view> stored) {
    if (flag) {
        return NormalizeBaseAddress(*flag);
    }
    if (environment != nullptr && *environment != '\0') {
        return NormalizeBaseAddress(environment);
    }
    return NormalizeBaseAddress(stored ? *stored : Client::kDefaultBaseAddress);
}

namespace {

const std::string& ValueOf(Value value, const Inputs& in, const std::string& order) {
    switch (value) {
        case Value::User:
            return in.user;
        case Value::Password:
            return in.password;
        case Value::Number:
            return in.number;
        case Value::Message:
            return in.message;
        case Value::Time:
            return in.time;
        case Value::Date:
            return in.date;
        case Value::Order:
            break;
    }
    return order;
}

// Where the request target starts: after the scheme and the authority.
std::size_t TargetStart(std::string_view base) {
    const auto authority = base.find("://");
    const auto path = authority == std::string_view::npos ? base.size() : base.find('/', authority + 3);
    return path == std::string_view::npos ? base.size() : path;
}

}  // namespace

std::string BuildAddress(std::string_view base, Action action, const Inputs& in, std::string_view numeroPedido) {
    const Operation& op = OperationOf(action);
    const std::string order(numeroPedido);
    std::string a(base);
    a += op.path;
    char separator = '?';
    for (const Parameter& p : op.parameters) {
        a += separator;
        a += p.name;
        a += '=';
        a += Param(ValueOf(p.value, in, order));
        separator = '&';
    }
    return a;
}

std::optional<std::size_t> MessageOverLimit(std::string_view base, Action action, const Inputs& in,
                                            std::string_view numeroPedido) {
    const std::size_t target = BuildAddress(base, action, in, numeroPedido).size() - TargetStart(base);
    if (target <= kMaxRequestTarget) {
        return std::nullopt;
    }
    Inputs without = in;
    without.message.clear();
    const std::size_t rest = BuildAddress(base, action, without, numeroPedido).size() - TargetStart(base);
    std::size_t budget = rest < kMaxRequestTarget ? kMaxRequestTarget - rest : 0;
    std::size_t fits = 0;
    for (const char c : in.message) {
        const auto byte = static_cast<unsigned char>(c);
        const std::size_t cost = IsKeptByte(byte) || byte == ' ' ? 1 : 3;  // as EncodeURLParam writes it
        if (cost > budget) {
            break;
        }
        budget -= cost;
        ++fits;
    }
    return fits;
}

Reply ReadReply(Action action, std::string_view reply) {
    if (!OperationOf(action).givesOrder) {
        return {std::string(reply), std::nullopt};
    }
    std::string order = RemoveOK(reply);
    return {order, order};
}

Client::Client(std::string_view baseAddress, FetchOptions options)
    : base_(NormalizeBaseAddress(baseAddress)), options_(options) {}

std::string Gateway::Run(Action action, const Inputs& in, std::stop_token stop) {
    Reply reply = ReadReply(action, client_.Fetch(Address(action, in), stop));
    session_.Take(reply);
    return std::move(reply.shown);
}

}  // namespace gateway
