#pragma once

#include <cstddef>
#include <string_view>

namespace gateway {

// What a message costs as SMS. A message wholly in the GSM 03.38 basic set
// and its extension table goes as 7-bit text (extension characters take two
// septets): one part up to 160 septets, else parts of 153. Any other message
// goes as UCS-2: one part up to 70 UTF-16 units, else parts of 67. A part
// never ends between the two halves of an escape or a surrogate pair.
struct SmsCount {
    std::size_t characters = 0;
    std::size_t parts = 0;  // 0 for an empty message
    bool unicode = false;   // sent as UCS-2
};

SmsCount CountSms(std::u32string_view text);

// Septets a character takes in GSM 7-bit text: 1, 2 (extension table) or 0 (not there).
int GsmSeptets(char32_t c);

}  // namespace gateway
