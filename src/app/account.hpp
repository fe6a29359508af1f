#pragma once

#include <QString>
#include <optional>

#include "app/keyring.hpp"
#include "app/settings.hpp"

namespace app {

// The remembered account: the user name in the settings, the password in
// the keyring, both only while the user asks for it, and only once a
// gateway took them (gateway::AccountAccepted): the account is that
// gateway's. Shared by the window and the CLI, which word the problems in
// their own languages. Gateways are base addresses as gateway::Client has
// them.
class AccountKeeper {
public:
    // Both must outlive the account.
    AccountKeeper(Settings& settings, const Keyring& keyring) : settings_(settings), keyring_(keyring) {}

    bool Remembering() const { return settings_.RememberAccount(); }
    // The user name kept while remembering, without asking the keyring.
    QString StoredUser() const { return settings_.RememberAccount() ? settings_.UserName() : QString(); }

    struct Loaded {
        QString user;
        std::optional<QString> password;       // nothing when not stored, not reachable or another gateway's
        std::optional<KeyringResult> problem;  // set when the keyring could not be used
    };
    // What is stored for `gateway`: the password only when the account is
    // that gateway's (or was remembered before accounts had one). Asks the
    // keyring only while remembering.
    Loaded Load(const QString& gateway) const;

    // After an action `gateway` took the account with: keeps the user name
    // and the password, tied to it, when remembering (the keyring is asked
    // only when they changed). Gives the keyring's failure, if any.
    std::optional<KeyringResult> Remember(const QString& user, const QString& password, const QString& gateway);

    // Turns remembering on or off; off forgets the user name and the password.
    std::optional<KeyringResult> SetRemembering(bool on);

    // Stores both, tied to `gateway`, whatever the setting was, and turns
    // remembering on (the CLI's login). Gives the keyring's failure, if
    // any; nothing is kept then.
    std::optional<KeyringResult> Store(const QString& user, const QString& password, const QString& gateway);
    // Forgets both and turns remembering off (the CLI's logout).
    std::optional<KeyringResult> Forget();

private:
    Settings& settings_;
    const Keyring& keyring_;
    // What was last written, so repeated successes do not ask again.
    struct Written {
        QString user;
        QString password;
        QString gateway;
        bool operator==(const Written&) const = default;
    };
    std::optional<Written> written_;
};

}  // namespace app
