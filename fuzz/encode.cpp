// EncodeURLParam(x, true) decodes back to x with a standard query decoder,
// and holds only the 65 kept characters, "+" and "%XX".
#include "gateway/encode.hpp"

#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string encoded = gateway::EncodeURLParam(input, true);

    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '%') {
            if (i + 2 >= encoded.size() || !IsHex(encoded[i + 1]) || !IsHex(encoded[i + 2])) {
                std::abort();
            }
            i += 2;
        } else if (c != '+' && !gateway::IsKeptByte(static_cast<unsigned char>(c))) {
            std::abort();
        }
    }

    // Form decoding: "+" is a blank, then curl's percent decoder.
    std::string plusAsBlank = encoded;
    for (char& c : plusAsBlank) {
        if (c == '+') {
            c = ' ';
        }
    }
    int length = 0;
    char* decoded = curl_easy_unescape(nullptr, plusAsBlank.c_str(), static_cast<int>(plusAsBlank.size()), &length);
    if (decoded == nullptr) {
        std::abort();
    }
    const bool same = std::string(decoded, static_cast<std::size_t>(length)) == input;
    curl_free(decoded);
    if (!same) {
        std::abort();
    }
    return 0;
}
