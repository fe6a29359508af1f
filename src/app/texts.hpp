#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "app/keyring.hpp"
#include "gateway/fetch.hpp"
#include "gateway/gateway.hpp"
#include "gateway/record.hpp"
#include "gateway/sms.hpp"
#include "store/error.hpp"

// The texts the windows compute, in Portuguese, kept apart from the
// widgets so they can be tested without a window.
namespace app {

// The executable's file name up to its first full stop, its first
// character unchanged and the rest in lower case.
QString ApplicationTitle(const QString& executablePath);

// A failure's message with a full stop appended when its last character has
// a higher code than the full stop.
QString ErrorBoxText(const QString& message);

// Gateway bytes (Windows-1252) as text.
QString FromGateway(std::string_view bytes);

// The question before the main window closes while the batch window works
// (sending, or a simulation or cancel on its way).
QString CloseWhileBatchSendsText();

// A reply as a result label shows it: decoded, one line per line.
QString ShownText(std::string_view reply);
// The tool tip of a result label that shows its reply cut short: the whole
// reply, line by line, as plain text (a reply is never markup).
QString WholeReplyToolTip(const QString& reply);

// What a message costs, as the counter above the memo shows it; for a
// message that cannot be sent, which character stops it.
QString CounterText(const QString& message);
// A count as the counter shows it: "45 caracteres · 1 SMS", "· Unicode" after.
QString SmsCountText(const gateway::SmsCount& count);

// A QString's characters as code points. A lone surrogate stays itself
// (U+D800 ...) instead of becoming U+FFFD, so it can be named.
std::u32string CodePoints(const QString& text);

// The counter with its "sem acentos" offer: when the message needs Unicode
// and the swap to plain letters would make it cost fewer parts, the counter
// offers it as a link (rich text, anchor kAccentsLink) and keeps the full
// count in its tool tip; else it is CounterText, plain.
struct Counter {
    QString text;
    bool offersSwap = false;
    QString toolTip;
    // What the memo's menu entry for the swap says: "Sem acentos: 1 SMS"; empty without an offer.
    QString swapAction;
};
inline constexpr const char* kAccentsLink = "sem-acentos";
Counter CounterFor(const QString& message);

// The message with the characters outside GSM 7-bit swapped for their plain
// look-alikes.
QString WithoutAccents(const QString& message);

// "O campo Mensagem contém o caractere “😀” (U+1F600), que não existe no
// Windows-1252 usado pelo gateway"; the password's character is not named.
QString EncodingErrorText(const QString& field, char32_t codePoint, bool secret);

// A message too long for one request: how many of its characters fit.
QString TooLongText(std::size_t characters, std::size_t fits);

// What the error box says for a failed action: the status line as
// received, "Read Timeout" and "Connect Timeout" as they are, the common
// transport failures in Portuguese.
QString FailureText(gateway::FetchError::Kind kind, std::string_view message, std::string_view baseAddress);

// Why the account is not remembered, for the one discreet notice.
QString KeyringProblemText(const KeyringResult& problem);

// A refused gateway address, in Portuguese.
QString BaseAddressErrorText(const gateway::BaseAddressError& error, std::string_view address);

// What is wrong with the address typed in "Banco de dados compartilhado…".
enum class SharedAddressProblem {
    None,
    Empty,
    NotPostgres,  // not a postgresql:// or postgres:// URL
    HasPassword,  // the password goes in its own field, to the keyring
};
QString SharedAddressProblemText(SharedAddressProblem problem);
// What "Testar conexão" found: the database (named by its URL without
// password), its schema version and how many batches its journal holds.
QString SharedStoreFoundText(const QString& where, int schemaVersion, std::size_t batches);
// Why the database could not be opened: the kind, then what the server
// said (the store never puts the password in it).
QString SharedStoreFailedText(store::Error::Kind kind, const QString& detail);
// The store the windows use: the shared database named by `url` (without
// password), or the local file when it is empty; TORPEDO_STORE's when
// `fromEnvironment`, which the menu does not change.
QString SharedStoreInUseText(const QString& url, bool fromEnvironment);
// The password typed for the shared database could not go to the keyring.
QString SharedStorePasswordNotKeptText(const KeyringResult& problem);
// After "Usar" or "Usar o arquivo local": when it takes effect.
QString SharedStoreChosenText(const QString& url);

}  // namespace app
