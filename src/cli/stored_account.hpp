#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cli/remembered_account.hpp"

namespace cli {

// The account `torpedo-cli login` remembers, kept as the window's "Lembrar
// usuário e senha" keeps it (app::AccountKeeper): the user name in the settings
// file, the password in the Secret Service. Text is UTF-8. Opened lazily:
// the settings file at the first question, and the keyring (with the
// QCoreApplication its calls need) only when a password is read, written or
// removed. A problem is the keyring's, as one short English phrase.
class StoredAccount final : public RememberedAccount {
public:
    StoredAccount();
    ~StoredAccount() override;
    StoredAccount(const StoredAccount&) = delete;
    StoredAccount& operator=(const StoredAccount&) = delete;

    // The remembered user name; reads the settings file only.
    std::optional<std::string> User() override;
    // The gateway address in the same settings file, if one is set there.
    std::optional<std::string> Gateway() override;
    // `timezone=` in `[gateway]` and `horizon_days=` in `[batch]` of the same file.
    std::optional<std::string> GatewayZone() override;
    std::optional<int> HorizonDays() override;

    // The stored password when `user` is the remembered account and
    // `gateway`'s (RememberedAccount::PasswordOf); the keyring is asked
    // only then.
    Password PasswordOf(const std::string& user, const std::string& gateway) override;

    // Why the keyring cannot be used now, if it cannot: asked before a
    // password is typed for nothing.
    std::optional<std::string> Unreachable(const std::string& user) override;

    // Keeps both, as `gateway`'s account, and turns remembering on. The
    // problem, if any: nothing is kept then.
    std::optional<std::string> Store(const std::string& user, const std::string& password,
                                     const std::string& gateway) override;

    // Removes the password from the keyring, then forgets the user name and
    // turns remembering off. The problem, if any: nothing changes then.
    // Nothing remembered is nothing to do.
    std::optional<std::string> Forget() override;

private:
    struct Parts;
    Parts& Open(bool withKeyring);

    std::unique_ptr<Parts> parts_;
};

}  // namespace cli
