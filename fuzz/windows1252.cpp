// Every byte string survives Windows-1252 bytes -> text -> bytes, both
// through code points and through UTF-8.
#include "gateway/windows1252.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (gateway::UnicodeToWindows1252(gateway::Windows1252ToUnicode(bytes)) != bytes) {
        std::abort();
    }
    if (gateway::Utf8ToWindows1252(gateway::Windows1252ToUtf8(bytes)) != bytes) {
        std::abort();
    }
    // Arbitrary input as UTF-8: either refused or carried without loss.
    try {
        const std::string asBytes = gateway::Utf8ToWindows1252(bytes);
        if (gateway::Windows1252ToUtf8(asBytes) != bytes) {
            std::abort();
        }
    } catch (const gateway::EncodingError&) {
    }
    return 0;
}
