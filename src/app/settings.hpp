#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "batch/sending_window.hpp"

class QSettings;

namespace app {

// The user's choices that outlive the program, typed, each with its default
// here. The account's password never goes in: it lives in the keyring.
class Settings {
public:
    inline static constexpr bool kDefaultRememberAccount = false;
    // The user name's default is empty and the gateway's is none.

    // The user's file, $XDG_CONFIG_HOME/torpedo/torpedo.conf (~/.config
    // when the variable is unset or not absolute), an INI file.
    Settings();
    // A file of the caller's choosing, in the same format.
    explicit Settings(const QString& filePath);
    ~Settings();
    Settings(Settings&&) noexcept;
    Settings& operator=(Settings&&) noexcept;

    QString FilePath() const;

    // The gateway's base address the user chose, if any. An empty value
    // in the file counts as none.
    std::optional<QString> Gateway() const;
    void SetGateway(const std::optional<QString>& address);

    QString UserName() const;
    void SetUserName(const QString& name);
    // The gateway base address the remembered account was taken by; empty
    // for none (an account remembered before accounts had one).
    QString AccountGateway() const;
    void SetAccountGateway(const QString& address);

    // Whether the window keeps the user name here and the password in the
    // keyring. A value other than true/false or 1/0 counts as the default.
    bool RememberAccount() const;
    void SetRememberAccount(bool remember);

    // The sending window batches keep to unless told otherwise ("Horário
    // permitido"): kDefaultSendingWindow's preset, "Comercial (seg–sáb,
    // 8h–20h)", unless chosen. Kept as the CLI's option values (--hours,
    // --days, --holidays); one that does not read (or a holidays file that
    // is gone) counts as the default's.
    inline static constexpr batch::WindowPreset kDefaultSendingWindow = batch::WindowPreset::Commercial;
    batch::SendingWindow DefaultSendingWindow() const;
    void SetDefaultSendingWindow(const batch::SendingWindow& window);

    // The time zone the gateway reads a scheduled send's date and time in
    // (`timezone=` in `[gateway]`): America/Sao_Paulo unless set; a name
    // the system's zone database lacks counts as the default.
    std::string GatewayTimeZone() const;
    void SetGatewayTimeZone(const std::string& zone);

    // The shared database the windows use ("Banco de dados compartilhado…"):
    // a postgresql:// URL without a password, none for the local file.
    std::optional<QString> SharedStore() const;
    void SetSharedStore(const std::optional<QString>& url);

    // Writes what changed to the file (also done when the object goes).
    // False when the file cannot be written or read.
    bool Sync();

private:
    std::unique_ptr<QSettings> settings_;
};

}  // namespace app
