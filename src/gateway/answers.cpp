#include "gateway/answers.hpp"

#include <algorithm>

namespace gateway {
namespace {

constexpr std::string_view kBlanks = " \t\r\n";

// Where the next "OK " starts at or after `from`; npos when none.
std::size_t FindOK(std::string_view reply, std::size_t from) { return reply.find("OK ", from); }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` holds `word` (lower-case ASCII) in any letter case.
bool HoldsWord(std::string_view text, std::string_view word) {
    return std::search(text.begin(), text.end(), word.begin(), word.end(),
                       [](char a, char b) { return Lower(a) == b; }) != text.end();
}

// Whether `text` holds "crédito" or "credit" in any letter case: "cr", one
// letter (é is one byte in Windows-1252, two in UTF-8, e in English), "dit".
bool HoldsCredit(std::string_view text) {
    for (std::size_t at = 0; (at = text.find_first_of("cC", at)) != std::string_view::npos; ++at) {
        if (at + 1 >= text.size() || Lower(text[at + 1]) != 'r') {
            continue;
        }
        for (std::size_t letter = 1; letter <= 2; ++letter) {
            const std::size_t dit = at + 2 + letter;
            if (dit + 3 <= text.size() && Lower(text[dit]) == 'd' && Lower(text[dit + 1]) == 'i' &&
                Lower(text[dit + 2]) == 't') {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool IsSuccess(std::string_view reply) { return FindOK(reply, 0) != std::string_view::npos; }

std::string RemoveOK(std::string_view reply) {
    std::string out;
    out.reserve(reply.size());
    std::size_t from = 0;
    for (std::size_t at; (at = FindOK(reply, from)) != std::string_view::npos; from = at + 3) {
        out.append(reply.substr(from, at - from));
    }
    out.append(reply.substr(from));
    return out;
}

bool IsRefusal(std::string_view reply) {
    const std::size_t first = reply.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return false;
    }
    const std::string_view rest = reply.substr(first);
    constexpr std::string_view kErro = "erro";
    return rest.size() >= kErro.size() &&
           std::equal(kErro.begin(), kErro.end(), rest.begin(), [](char a, char b) { return a == Lower(b); });
}

bool IsUnknownOrder(std::string_view reply) {
    // Both halves: "usuário não encontrado" is about the account, "nr_pedido inválido" about the request.
    const bool aboutTheOrder = HoldsWord(reply, "pedido") || HoldsWord(reply, "order");
    const bool notKnown = HoldsWord(reply, "encontrad") || HoldsWord(reply, "inexistent") ||
                          HoldsWord(reply, "not found") || HoldsWord(reply, "unknown");
    return IsRefusal(reply) && aboutTheOrder && notKnown;
}

bool IsOutOfCredits(std::string_view reply) {
    const bool aboutCredits = HoldsCredit(reply) || HoldsWord(reply, "saldo") || HoldsWord(reply, "balance");
    const bool short_ = HoldsWord(reply, "insuficient") || HoldsWord(reply, "insufficient") ||
                        HoldsWord(reply, "sem ") || HoldsWord(reply, "esgotad") || HoldsWord(reply, "not enough") ||
                        HoldsWord(reply, "no credit");
    return IsRefusal(reply) && aboutCredits && short_;
}

bool IsFinalState(std::string_view state, std::span<const std::string_view> finals) {
    return std::find(finals.begin(), finals.end(), state) != finals.end();
}

std::optional<long long> CreditsOf(std::string_view reply) {
    const std::size_t first = reply.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    reply = reply.substr(first, reply.find_last_not_of(kBlanks) - first + 1);
    if (reply.size() > 18 || !std::all_of(reply.begin(), reply.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    long long credits = 0;
    for (const char c : reply) {
        credits = credits * 10 + (c - '0');
    }
    return credits;
}

}  // namespace gateway
