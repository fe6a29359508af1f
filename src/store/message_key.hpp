#pragma once

#include <string>
#include <string_view>

namespace store {

// What makes two messages the same message to the person who reads them,
// whatever the file or the options that produced them: accents folded to
// their letters (the "sem acentos" swap and the letters GSM 7-bit keeps, so
// "ação", "acao" and "AÇÃO" agree), letter case, and blanks, where a line
// break, a tab and a run of blanks are one blank and the ends are trimmed.
// Takes the message as UTF-8 (as the history keeps it); gives the folded
// text as UTF-8, for comparing and indexing.
std::string MessageKey(std::string_view utf8);

}  // namespace store
