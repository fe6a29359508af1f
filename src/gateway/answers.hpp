#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace gateway {

// What the gateway's plain-text answers mean. Every layer that reads a
// reply (the window, the history, a batch, the CLI) asks these, so a
// gateway that words its answers differently is taught here once.

// A send or a cancel went through when its reply holds "OK " (capital O,
// capital K, blank) anywhere; anything else ("ERRO: ...") is a refusal.
bool IsSuccess(std::string_view reply);

// The order number a send's or a cancel's reply names: the reply with every
// "OK " removed in one left-to-right pass; text that comes to read "OK "
// only through a removal stays.
std::string RemoveOK(std::string_view reply);

// A reply that is the gateway refusing the request rather than answering it:
// one that begins with "ERRO" (any letter case, blanks before it aside), as
// in "ERRO: pedido não encontrado". A state query answered so read no state.
bool IsRefusal(std::string_view reply);

// A refusal that says the gateway does not know the order asked about: it
// names the order ("pedido", "order") and says it is not found
// ("não encontrado", "inexistente", "not found", "unknown"), as in
// "ERRO: pedido não encontrado". A refusal about the account or the request
// ("ERRO: usuário ou senha inválidos") is not: a later query may be
// answered. Windows-1252 or UTF-8 alike.
bool IsUnknownOrder(std::string_view reply);

// A refusal that says the account has no credits left for the send, as in
// "ERRO: créditos insuficientes" or "ERRO: saldo insuficiente": it names
// the credits or the balance ("crédito", "credit", "saldo", "balance") and
// says they are short ("insuficiente", "insufficient", "sem ", "esgotad",
// "not enough", "no "). A batch stops at it: every row after it would be
// refused alike. Windows-1252 or UTF-8 alike.
bool IsOutOfCredits(std::string_view reply);

// The states after which an order changes no more, unless configured
// otherwise.
inline constexpr std::array<std::string_view, 2> kDefaultFinalStates = {"ENVIADO", "CANCELADO"};

// Whether `state`, a state query's reply, is one of `finals`. States compare
// as the gateway sends them: byte for byte.
bool IsFinalState(std::string_view state, std::span<const std::string_view> finals = kDefaultFinalStates);

// The credits a credits reply gives, when every byte of it but the blanks
// around it is a digit (at most 18 of them); nothing for any other reply.
std::optional<long long> CreditsOf(std::string_view reply);

}  // namespace gateway
