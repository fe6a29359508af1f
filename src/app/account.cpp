#include "app/account.hpp"

namespace app {

AccountKeeper::Loaded AccountKeeper::Load(const QString& gateway) const {
    Loaded loaded;
    if (!settings_.RememberAccount()) {
        return loaded;
    }
    loaded.user = settings_.UserName();
    const QString tiedTo = settings_.AccountGateway();
    if (loaded.user.isEmpty() || (!tiedTo.isEmpty() && tiedTo != gateway)) {
        return loaded;
    }
    KeyringResult read = keyring_.Read(loaded.user);
    if (read.status == KeyringResult::Status::Found) {
        loaded.password = std::move(read.password);
    } else if (read.status == KeyringResult::Status::Unavailable) {
        loaded.problem = std::move(read);
    }
    return loaded;
}

std::optional<KeyringResult> AccountKeeper::Remember(const QString& user, const QString& password,
                                                     const QString& gateway) {
    if (!settings_.RememberAccount() || written_ == Written{user, password, gateway}) {
        return std::nullopt;
    }
    return Store(user, password, gateway);
}

std::optional<KeyringResult> AccountKeeper::Store(const QString& user, const QString& password,
                                                  const QString& gateway) {
    const QString previous = settings_.UserName();
    KeyringResult wrote = keyring_.Write(user, password);
    if (!wrote.Ok()) {
        return wrote;
    }
    if (!previous.isEmpty() && previous != user) {
        keyring_.Delete(previous);  // one account is remembered, not every one typed
    }
    settings_.SetUserName(user);
    settings_.SetAccountGateway(gateway);
    settings_.SetRememberAccount(true);
    settings_.Sync();
    written_ = Written{user, password, gateway};
    return std::nullopt;
}

std::optional<KeyringResult> AccountKeeper::SetRemembering(bool on) {
    if (!on) {
        return Forget();
    }
    settings_.SetRememberAccount(true);
    settings_.Sync();
    return std::nullopt;
}

std::optional<KeyringResult> AccountKeeper::Forget() {
    std::optional<KeyringResult> problem;
    if (const QString user = settings_.UserName(); !user.isEmpty()) {
        if (KeyringResult deleted = keyring_.Delete(user); !deleted.Ok()) {
            problem = std::move(deleted);
        }
    }
    settings_.SetUserName(QString());
    settings_.SetAccountGateway(QString());
    settings_.SetRememberAccount(false);
    settings_.Sync();
    written_.reset();
    return problem;
}

}  // namespace app
