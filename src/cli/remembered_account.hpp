#pragma once

#include <optional>
#include <string>

namespace cli {

// The account `torpedo-cli login` remembers, as the commands ask for it:
// cli::StoredAccount in the program (the window's settings and keyring),
// another in tests. Text is UTF-8; a problem is one short English phrase.
class RememberedAccount {
public:
    virtual ~RememberedAccount() = default;

    // The remembered user name.
    virtual std::optional<std::string> User() = 0;
    // The gateway address of the settings, if one is set there.
    virtual std::optional<std::string> Gateway() = 0;

    struct Password {
        std::optional<std::string> password;  // nothing when not stored or not reachable
        std::optional<std::string> problem;   // why it could not be read
    };
    // The stored password when `user` is the remembered account and the
    // account is `gateway`'s (a base address as gateway::Client has it):
    // another user's password, or one another gateway took, is never used.
    virtual Password PasswordOf(const std::string& user, const std::string& gateway) = 0;

    // Why the password cannot be kept now, if it cannot: asked before a
    // password is typed for nothing.
    virtual std::optional<std::string> Unreachable(const std::string& user) = 0;

    // Keeps both, as `gateway`'s account, and turns remembering on. The
    // problem, if any: nothing is kept then.
    virtual std::optional<std::string> Store(const std::string& user, const std::string& password,
                                             const std::string& gateway) = 0;

    // Forgets both and turns remembering off. The problem, if any: nothing
    // changes then. Nothing remembered is nothing to do.
    virtual std::optional<std::string> Forget() = 0;

    // The settings the batches share with the window: the zone the gateway
    // reads a scheduled send's date and time in, and how many days ahead a
    // row of its own moment is handed to the gateway. Nothing when unset.
    virtual std::optional<std::string> GatewayZone() { return std::nullopt; }
    virtual std::optional<int> HorizonDays() { return std::nullopt; }
};

}  // namespace cli
