#pragma once

#include <QString>
#include <filesystem>
#include <optional>
#include <string>

#include "app/keyring.hpp"
#include "app/settings.hpp"
#include "app/texts.hpp"

// The store the windows open, and the shared database chosen for it in
// "Banco de dados compartilhado…": the URL (without password) in the
// settings, the password, when one is typed, in the keyring. libpq gets it
// in the connection's string only, in memory: never in a file of torpedo's,
// never in a message (the store leaves it out of both).
namespace app {

SharedAddressProblem CheckSharedAddress(const QString& url);

// The keyring's key for a shared database's password: "store " and its URL.
QString SharedStoreKeyringKey(const QString& url);

// `url` with `password` as its password= parameter (percent-encoded), for
// opening it; `url` alone when the password is empty (~/.pgpass then).
std::string WithPassword(const QString& url, const QString& password);

struct WindowStore {
    std::filesystem::path location;               // what the windows open; may carry the keyring's password
    QString shown;                                // the shared database's URL without password; empty for the file
    bool fromEnvironment = false;                 // TORPEDO_STORE chose it
    std::optional<KeyringResult> keyringProblem;  // the password could not be read (~/.pgpass then)
};

// TORPEDO_STORE when it is set; else the shared database of the settings,
// with the keyring's password for it when it keeps one; else the file
// (store::DefaultPath()).
WindowStore ChooseWindowStore(const Settings& settings, const Keyring& keyring);

// Opens `location` as the programs do (a new database gets torpedo's
// tables) and says what it found, or why it could not. Any thread: no Qt
// object is touched.
struct StoreProbe {
    bool ok = false;
    QString text;
};
StoreProbe ProbeStore(const std::string& location);

}  // namespace app
