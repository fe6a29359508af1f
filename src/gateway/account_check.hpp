#pragma once

#include "gateway/record.hpp"

namespace gateway {

// Whether the gateway took the account (user and password) a request
// carried: a credits reply that is a plain number, or a send or a cancel
// that went through (a reply holding "OK "). Anything else says nothing
// for it: a refusal ("ERRO: usuário ou senha inválidos"), a state (which a
// gateway may give for a known order whoever asks), no answer at all. Only
// an account so taken is remembered, by the window and by torpedo-cli login.
bool AccountAccepted(const ActionRecord& record);

}  // namespace gateway
