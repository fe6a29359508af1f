// Whatever the six inputs and the order number hold, no address holds a
// byte outside the characters allowed in a request target.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "gateway/gateway.hpp"

namespace {

// unreserved / sub-delims / ":" / "@" / "/" / "?" and "%" of an escape.
bool AllowedInTarget(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("-._~!$&'()*+,;=:@/?%").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    gateway::Inputs inputs;
    inputs.user = in.ConsumeRandomLengthString(64);
    inputs.password = in.ConsumeRandomLengthString(64);
    inputs.number = in.ConsumeRandomLengthString(64);
    inputs.message = in.ConsumeRandomLengthString(256);
    inputs.time = in.ConsumeRandomLengthString(16);
    inputs.date = in.ConsumeRandomLengthString(16);
    const std::string order = in.ConsumeRemainingBytesAsString();

    const std::string base = "http://127.0.0.1:8080";
    for (const gateway::Operation& op : gateway::Operations()) {
        const std::string address = gateway::BuildAddress(base, op.action, inputs, order);
        if (address.compare(0, base.size(), base) != 0) {
            std::abort();
        }
        for (std::size_t i = base.size(); i < address.size(); ++i) {
            const char c = address[i];
            if (!AllowedInTarget(static_cast<unsigned char>(c))) {
                std::abort();
            }
            if (c == '%' && (i + 2 >= address.size() || !IsHex(address[i + 1]) || !IsHex(address[i + 2]))) {
                std::abort();
            }
        }
        // One "?" only: no value can start a second query or a fragment.
        if (address.find('?') != address.rfind('?') || address.find('#') != std::string::npos) {
            std::abort();
        }
    }
    return 0;
}
