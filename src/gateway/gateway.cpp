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

Label ResultLabel(Action action) {
    switch (action) {
        case Action::Credits:
            return Label::Quant;
        case Action::Status:
            return Label::Estado;
        case Action::SendNow:
        case Action::ScheduledSend:
        case Action::Cancel:
            break;
    }
    return Label::Pedido;
}

std::string NormalizeBaseAddress(std::string_view address) {
    std::string text(address);
    while (text.ends_with('/')) {
        text.pop_back();
    }
    // An address with '@' may carry a password, so it is not echoed.
    const std::string shown = text.find('@') == std::string::npos ? "\"" + std::string(address) + "\" " : "";
    const std::string refused = "Endereço do gateway inválido: " + shown;

    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) {
        throw std::bad_alloc();
    }
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        throw std::invalid_argument(refused + "(esperado http://host[:porta] ou https://host[:porta])");
    }
    const CurlString scheme = UrlPart(url.get(), CURLUPART_SCHEME);
    const std::string s = scheme ? scheme.get() : "";
    if (s != "http" && s != "https") {
        throw std::invalid_argument(refused + "(só http:// e https:// são aceitos)");
    }
    const CurlString host = UrlPart(url.get(), CURLUPART_HOST);
    // curl reads "http:///x" as the host x; such an address is a typing slip.
    const auto authority = text.find("://") + 3;
    if (!host || host.get()[0] == '\0' || authority >= text.size() || text[authority] == '/') {
        throw std::invalid_argument(refused + "(falta o host)");
    }
    if (UrlPart(url.get(), CURLUPART_USER) || UrlPart(url.get(), CURLUPART_PASSWORD)) {
        // Not echoed: the address holds a password.
        throw std::invalid_argument("Endereço do gateway inválido: usuário e senha não vão no endereço");
    }
    if (UrlPart(url.get(), CURLUPART_QUERY) || UrlPart(url.get(), CURLUPART_FRAGMENT)) {
        throw std::invalid_argument(refused + "(o endereço base não leva \"?\" nem \"#\")");
    }
    return text;
}

std::string BuildAddress(std::string_view base, Action action, const Inputs& in, std::string_view numeroPedido) {
    std::string a(base);
    switch (action) {
        case Action::Credits:
            a += "/api/consultarsaldo/?usuario=" + Param(in.user) + "&senha=" + Param(in.password);
            break;
        case Action::Status:
            a += "/api/ConsultaEnvio/?nr_pedido=" + Param(numeroPedido) + "&usuario=" + Param(in.user) +
                 "&senha=" + Param(in.password);
            break;
        case Action::SendNow:
        case Action::ScheduledSend:
            a += "/api/enviasms/?para=" + Param(in.number) + "&texto=" + Param(in.message) +
                 "&usuario=" + Param(in.user) + "&senha=" + Param(in.password);
            if (action == Action::ScheduledSend) {
                a += "&hora=" + Param(in.time) + "&data=" + Param(in.date);
            }
            break;
        case Action::Cancel:
            a += "/api/cancelaenvio/?usuario=" + Param(in.user) + "&senha=" + Param(in.password) +
                 "&nr_pedido=" + Param(numeroPedido);
            break;
    }
    return a;
}

std::string RemoveOK(std::string_view reply) {
    std::string out;
    out.reserve(reply.size());
    std::size_t i = 0;
    while (i < reply.size()) {
        if (reply.substr(i, 3) == "OK ") {
            i += 3;
        } else {
            out.push_back(reply[i++]);
        }
    }
    return out;
}

Gateway::Gateway(std::string_view baseAddress, FetchOptions options)
    : base_(NormalizeBaseAddress(baseAddress)), options_(options) {}

std::string Gateway::Accept(Action action, std::string reply) {
    if (ResultLabel(action) != Label::Pedido) {
        return reply;
    }
    numeroPedido_ = RemoveOK(reply);
    return numeroPedido_;
}

std::string Gateway::Run(Action action, const Inputs& in, std::stop_token stop) {
    std::string reply = Fetch(Address(action, in), stop);
    return Accept(action, std::move(reply));
}

}  // namespace gateway
