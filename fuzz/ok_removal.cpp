// The OK removal never grows its input and matches a plain reference.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gateway/gateway.hpp"

namespace {

// One pass, left to right: every "OK " found from where the last one ended is cut.
std::string Reference(const std::string& s) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = s.find("OK ", from)) != std::string::npos; from = at + 3) {
        out += s.substr(from, at - from);
    }
    return out + s.substr(from);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string result = gateway::RemoveOK(input);
    if (result.size() > input.size() || result != Reference(input)) {
        std::abort();
    }
    return 0;
}
