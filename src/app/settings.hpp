#pragma once

#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/pace.hpp"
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

    // How many days ahead a row of its own moment ("Enviar em") is handed
    // to the gateway; further rows wait ("aguardando"). `horizon_days=` in
    // `[batch]`, 1 to 3650; batch::kDefaultHorizon (30) unless set so.
    int HorizonDays() const;
    void SetHorizonDays(int days);
    // How many requests a batch keeps in flight ("Envios simultâneos",
    // `batch/parallel`): kDefaultParallel unless set; a value that is not
    // a whole number from 1 to batch::kMaxParallel counts as the default.
    inline static constexpr std::size_t kDefaultParallel = 1;
    std::size_t BatchParallel() const;
    void SetBatchParallel(std::size_t parallel);
    // The cap on a batch's requests ("Limite de envios", `batch/rate`, as
    // --rate writes it: 100/s, 5/min, 60/h): none unless set; a value
    // batch::ParseRate does not read counts as none.
    std::optional<batch::Rate> BatchRate() const;
    void SetBatchRate(const std::optional<batch::Rate>& rate);
    // The gateway's states after which the batch window's follow-up asks
    // an order no more (`final_states=` in `[followup]`, a comma-separated
    // list), as the gateway sends them (Windows-1252): ENVIADO and
    // CANCELADO unless set; a list with none that reads counts as the default.
    std::vector<std::string> FinalStates() const;
    void SetFinalStates(const std::vector<std::string>& states);
    // How far apart two deliveries of one message must be for a batch to
    // send it again (`repeat_after_hours=` in `[batch]`, as --repeat-after):
    // store::kDefaultRepeatWindow unless set; a value that is not a number
    // of hours above 0, up to a year, counts as the default.
    std::chrono::milliseconds RepeatAfter() const;
    void SetRepeatAfter(std::chrono::milliseconds window);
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
