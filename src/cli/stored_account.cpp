#include "cli/stored_account.hpp"

#include <QCoreApplication>
#include <QString>
#include <clocale>

#include "app/account.hpp"

namespace cli {
namespace {

// Qt 6 converts std::string as UTF-8.
std::string Utf8(const QString& text) { return text.toStdString(); }
QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

std::string Reason(const app::KeyringResult& result) {
    std::string reason(app::to_string(result.error));
    if (result.error == app::KeyringError::Other && !result.detail.isEmpty()) {
        reason += " (" + Utf8(result.detail) + ")";
    }
    return reason;
}

}  // namespace

// In the order they are made; they go in reverse, the application after
// everything that may use it.
struct StoredAccount::Parts {
    // QCoreApplication keeps a reference to its argc. The program's own
    // arguments are CLI11's: Qt gets only a name.
    int argc = 1;
    char name[sizeof "torpedo-cli"] = "torpedo-cli";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QCoreApplication> application;
    app::Settings settings;
    std::optional<app::Keyring> keyring;
    std::optional<app::AccountKeeper> account;

    std::optional<std::string> Written() {
        if (settings.Sync()) {
            return std::nullopt;
        }
        return "cannot write " + Utf8(settings.FilePath());
    }
};

StoredAccount::StoredAccount() = default;
StoredAccount::~StoredAccount() = default;

StoredAccount::Parts& StoredAccount::Open(bool withKeyring) {
    if (!parts_) {
        parts_ = std::make_unique<Parts>();
    }
    Parts& parts = *parts_;
    if (withKeyring && !parts.keyring) {
        if (QCoreApplication::instance() == nullptr) {
            // Qt sets the locale from the environment; the CLI's texts and
            // number formats stay as they were.
            const std::string locale = std::setlocale(LC_ALL, nullptr);
            parts.application = std::make_unique<QCoreApplication>(parts.argc, parts.argv);
            std::setlocale(LC_ALL, locale.c_str());
        }
        parts.keyring.emplace();
        parts.account.emplace(parts.settings, *parts.keyring);
    }
    return parts;
}

std::optional<std::string> StoredAccount::User() {
    const app::Settings& settings = Open(false).settings;
    if (!settings.RememberAccount() || settings.UserName().isEmpty()) {
        return std::nullopt;
    }
    return Utf8(settings.UserName());
}

std::optional<std::string> StoredAccount::Gateway() {
    const std::optional<QString> address = Open(false).settings.Gateway();
    return address ? std::optional<std::string>(Utf8(*address)) : std::nullopt;
}

std::optional<std::string> StoredAccount::GatewayZone() { return Open(false).settings.GatewayTimeZone(); }

std::optional<int> StoredAccount::HorizonDays() { return Open(false).settings.HorizonDays(); }

StoredAccount::Password StoredAccount::PasswordOf(const std::string& user, const std::string& gateway) {
    if (User() != user) {
        return {};
    }
    const app::AccountKeeper::Loaded loaded = Open(true).account->Load(FromUtf8(gateway));
    if (loaded.problem) {
        return {std::nullopt, Reason(*loaded.problem)};
    }
    if (loaded.password) {
        return {Utf8(*loaded.password), std::nullopt};
    }
    return {};
}

std::optional<std::string> StoredAccount::Unreachable(const std::string& user) {
    const app::KeyringResult read = Open(true).keyring->Read(FromUtf8(user));
    if (read.status == app::KeyringResult::Status::Unavailable) {
        return Reason(read);
    }
    return std::nullopt;
}

std::optional<std::string> StoredAccount::Store(const std::string& user, const std::string& password,
                                                const std::string& gateway) {
    Parts& parts = Open(true);
    if (const std::optional<app::KeyringResult> problem =
            parts.account->Store(FromUtf8(user), FromUtf8(password), FromUtf8(gateway))) {
        return Reason(*problem);
    }
    if (std::optional<std::string> problem = parts.Written()) {
        parts.keyring->Delete(FromUtf8(user));  // a password nobody would find again
        return problem;
    }
    return std::nullopt;
}

std::optional<std::string> StoredAccount::Forget() {
    const QString user = Open(false).settings.UserName();
    if (!parts_->settings.RememberAccount() && user.isEmpty()) {
        return std::nullopt;
    }
    Parts& parts = Open(true);
    // Removed first: should the keyring fail, the user name stays, so a
    // later logout still finds the password.
    if (!user.isEmpty()) {
        if (const app::KeyringResult deleted = parts.keyring->Delete(user); !deleted.Ok()) {
            return Reason(deleted);
        }
    }
    if (const std::optional<app::KeyringResult> problem = parts.account->Forget()) {
        return Reason(*problem);
    }
    return parts.Written();
}

}  // namespace cli
