#pragma once

#include <string>
#include <string_view>

namespace gateway {

// The "sem acentos" swap. One character outside GSM 7-bit makes the whole
// message go as UCS-2, so each such character that has a plain look-alike in
// GSM 7-bit becomes it: ã → a, Ô → O, º → o, “ → ", – → -, … → ..., ™ → TM,
// the no-break space → a blank. What GSM 7-bit has stays as it is (é, à, ü,
// Ç, Ñ, €), and so does what has no look-alike (an emoji, a control
// character), which keeps the message in UCS-2 or stops it as before.
//
// Text pasted in decomposed form gets the same treatment: a combining accent
// after a GSM character joins it when the pair is itself a GSM character
// (e + U+0301 → é) and is dropped otherwise (a + U+0303 → a).
//
// Every look-alike is ASCII, so text that Windows-1252 could carry still can.
std::u32string WithoutAccents(std::u32string_view text);

}  // namespace gateway
