#pragma once

#include <string>
#include <string_view>

namespace cli {

// Text from outside (the gateway, the command line) made safe to show on a
// terminal, where a control character would act instead of showing: C0
// controls and DEL as "\x1B", C1 controls as "\u009B", bytes that are not
// UTF-8 as "\xFF". Everything else, backslashes included, stays. With
// `keepLayout`, line breaks (LF and CR LF) and tabs stay too.
std::string EscapeControls(std::string_view text, bool keepLayout);

}  // namespace cli
