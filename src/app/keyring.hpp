#pragma once

#include <QString>
#include <chrono>
#include <string_view>

namespace app {

// Why the keyring could not be used. Each program words it for its users;
// to_string gives a short English name for logs and the command line.
enum class KeyringError {
    NoSession,  // no D-Bus session bus to reach
    NoService,  // the session has no Secret Service (no keyring daemon)
    Locked,     // the keyring is locked or refused access
    TimedOut,   // no answer within the time-out
    Other,      // anything else; the detail says what
};
std::string_view to_string(KeyringError error);

struct KeyringResult {
    enum class Status {
        Done,         // written or deleted (deleting what is not there is done too)
        Found,        // read: `password` holds it
        NotFound,     // read: nothing stored for that user
        Unavailable,  // `error` and `detail` say why
    };
    Status status = Status::Unavailable;
    QString password;
    KeyringError error = KeyringError::Other;
    // The backend's own message, for diagnostics. Never holds the password.
    QString detail;

    bool Ok() const { return status == Status::Done || status == Status::Found; }
};

// The account's password in the system's Secret Service, under the service
// name and the user name as the key. Never in a file of ours, and never in
// QtKeychain's plain-text fallback, which stays off. (QtKeychain 0.13 goes
// through libsecret everywhere but a KDE session whose KWallet answers; there
// it uses KWallet, the desktop's own encrypted store.)
//
// Each call waits for the answer in a local event loop, user input left
// queued (timers and other events run meanwhile), and gives up after the
// time-out: a keyring that does not answer counts as unavailable. Calls need
// a QCoreApplication and must come from its thread; otherwise they answer
// Unavailable at once.
class Keyring {
public:
    inline static constexpr std::chrono::milliseconds kDefaultTimeout{3000};

    explicit Keyring(std::chrono::milliseconds timeout = kDefaultTimeout, QString service = QStringLiteral("torpedo"));

    const QString& Service() const { return service_; }
    std::chrono::milliseconds Timeout() const { return timeout_; }

    // Found, NotFound or Unavailable. A locked keyring that holds the
    // password and could not be unlocked (no prompt, or it was dismissed)
    // is Unavailable with Locked.
    KeyringResult Read(const QString& user) const;
    // Done or Unavailable; replaces what was stored for `user`.
    KeyringResult Write(const QString& user, const QString& password) const;
    // Done or Unavailable.
    KeyringResult Delete(const QString& user) const;

private:
    std::chrono::milliseconds timeout_;
    QString service_;
};

namespace detail {
// Sorts a QtKeychain failure (its error code and message) into a KeyringError.
KeyringError ClassifyKeyringFailure(int qkeychainError, const QString& message);
}  // namespace detail

}  // namespace app
