/*
 * Opens a PostgreSQL connection from a URL, checks the database's encoding, migrates its schema
 * and turns libpqxx's exceptions into the store's Error. Split cuts the raw URL into parts, from
 * which the helpers build the URL to show, the database's name in messages and the password to
 * hide. The constructor fills url_ and where_ before it connects and the password right after,
 * since MakeError reads all three through the connection. A Transaction keeps its pqxx::work in
 * the connection's Impl, where InTransaction sees it, until Commit takes it out or the destructor
 * drops it.
 */
#include "store/pg/connection.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "store/pg/schema.hpp"
#include "store/pg/sql.hpp"

namespace store::pg {
namespace {

constexpr std::string_view kSchemes[] = {"postgresql://", "postgres://"};

std::size_t SchemeLength(std::string_view url) {
    for (const std::string_view scheme : kSchemes) {
        // The size check comes first because std::equal reads scheme.size() characters of the URL.
        if (url.size() >= scheme.size() && std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            })) {
            return scheme.size();
        }
    }
    return 0;
}

// Turns "p%40ss" into "p@ss". A '%' without two hex digits after it stays as written, so "50%"
// comes back unchanged and std::stoi never meets a bad digit.
std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The parts of a URL this backend looks at; the rest goes to libpq as it is.
struct Parts {
    std::string scheme;
    std::string user;
    std::optional<std::string> password;  // as written (percent-encoded)
    std::string hostPort;                 // as written
    std::string path;                     // "/database", as written
    std::vector<std::pair<std::string, std::string>> parameters;
};

Parts Split(std::string_view url) {
    Parts p;
    const std::size_t scheme = SchemeLength(url);
    p.scheme = std::string(url.substr(0, scheme));
    std::string_view rest = url.substr(scheme);
    // The user's part first, as libpq reads it: up to an '@' before any '/',
    // whatever it holds ('?' too). The last such '@' hides the most.
    if (const std::size_t at = rest.substr(0, rest.find('/')).rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = rest.substr(0, at);
        rest = rest.substr(at + 1);
        // The first ':' ends the user name, so a password may hold more of them: "ana:a:b" gives
        // "ana" and "a:b".
        if (const std::size_t colon = userinfo.find(':'); colon != std::string_view::npos) {
            p.user = std::string(userinfo.substr(0, colon));
            // "ana:@db" gives an empty password here, while "ana@db" leaves the optional unset.
            p.password = std::string(userinfo.substr(colon + 1));
        } else {
            p.user = std::string(userinfo);
        }
    }
    std::string_view query;
    // The query is cut off before the path is looked for, so a '/' in a parameter's value is not
    // taken for the start of the path.
    if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    std::string_view authority = rest;
    if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
        authority = rest.substr(0, slash);
        p.path = std::string(rest.substr(slash));
    }
    p.hostPort = std::string(authority);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t eq = pair.find('=');
        // Without an '=' the whole pair is the name and the value is empty.
        p.parameters.emplace_back(std::string(pair.substr(0, eq)),
                                  eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1)));
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
    return p;
}

std::optional<std::string> Parameter(const Parts& p, std::string_view name) {
    for (const auto& [key, value] : p.parameters) {
        if (PercentDecoded(key) == name) {  // libpq decodes the name too
            return PercentDecoded(value);
        }
    }
    return std::nullopt;
}

// `"database" on host:port`, from what the URL says (libpq's defaults otherwise).
std::string WhereOf(const Parts& p) {
    std::string database = Parameter(p, "dbname").value_or(PercentDecoded(p.path.size() > 1 ? p.path.substr(1) : ""));
    std::string server = Parameter(p, "host").value_or(PercentDecoded(p.hostPort));
    if (const std::optional<std::string> port = Parameter(p, "port")) {
        server += ":" + *port;
    }
    if (Parameter(p, "service")) {
        server += (server.empty() ? "" : " ") + std::string("service ") + *Parameter(p, "service");
    }
    return "\"" + (database.empty() ? std::string("(the user's)") : database) + "\" on " +
           (server.empty() ? std::string("the local server") : server);
}

// The decoded password, a "password" parameter before the one after the user name. Without either
// it is empty, which Cleaned takes as nothing to hide.
std::string Password(const Parts& p) {
    if (const std::optional<std::string> given = Parameter(p, "password")) {
        return *given;
    }
    return p.password ? PercentDecoded(*p.password) : std::string();
}

// Every form of a password the URL holds, decoded and as written: libpq
// quotes a part it cannot decode as it is written.
std::vector<std::string> PasswordForms(const Parts& p) {
    // With "a%25" in the URL the forms are "a%25" and "a%". Were the shorter replaced first, an
    // echoed "a%25" would become "***25".
    std::vector<std::string> forms;
    if (p.password) {
        forms.push_back(*p.password);
        forms.push_back(PercentDecoded(*p.password));
    }
    // Goes through the whole list because the name may be repeated, while Parameter stops at the
    // first match.
    for (const auto& [key, value] : p.parameters) {
        if (PercentDecoded(key) == "password") {
            forms.push_back(value);
            forms.push_back(PercentDecoded(value));
        }
    }
    // The longest first, so a shorter form inside it does not leave the rest.
    std::sort(forms.begin(), forms.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return forms;
}

}  // namespace

bool IsUrl(std::string_view store) { return SchemeLength(store) != 0; }

std::string ScrubbedUrl(std::string_view url) {
    const Parts p = Split(url);
    std::string out = p.scheme;
    if (!p.user.empty() || p.password) {
        out += p.user + "@";
    }
    out += p.hostPort + p.path;
    char separator = '?';
    for (const auto& [key, value] : p.parameters) {
        // The name is compared decoded, so "pass%77ord" is left out too.
        if (PercentDecoded(key) != "password") {
            out += separator + key + (value.empty() ? "" : "=" + value);
            // Changes only once a parameter is written, so a password dropped from the front still
            // leaves '?' before the next one.
            separator = '&';
        }
    }
    return out;
}

namespace detail {

std::string Cleaned(std::string said, const std::string& secret) {
    if (said.starts_with("ERROR:  ")) {
        said.erase(0, 8);
    }
    // Newlines become spaces before the end is trimmed, so a trailing newline goes too. The final
    // dots go because MakeError ends the sentence itself.
    std::replace(said.begin(), said.end(), '\n', ' ');
    while (!said.empty() && (said.back() == ' ' || said.back() == '.')) {
        said.pop_back();
    }
    // A password libpq echoes (it does not today) stays out of the message.
    for (std::size_t at; !secret.empty() && (at = said.find(secret)) != std::string::npos;) {
        said.replace(at, secret.size(), "***");
    }
    return said;
}

// Two lower-case digits a byte, the form that decode($n, 'hex') reads in the history's statements.
std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Without the cast, a byte from 0x80 up could be negative where char is signed and index
        // before kDigits. 0xE9 gives "e9".
        hex += kDigits[static_cast<unsigned char>(c) >> 4];
        hex += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return hex;
}

// Needs where_ and url_ already set. It also works before impl_ exists, when Secret() is empty.
Error MakeError(Error::Kind kind, const Connection& connection, const std::string& detail) {
    const std::string said = Cleaned(detail, connection.Secret());
    const std::string name = "the shared torpedo database " + connection.Where();
    std::string sentence;
    switch (kind) {
        case Error::Kind::CannotOpen:
            sentence = "Cannot open " + name + ": " + said + ".";
            break;
        case Error::Kind::Corrupt:
            sentence = "Refused " + name + ": it is not torpedo's (" + said + "); it was left as it is.";
            break;
        case Error::Kind::NewerVersion:
            sentence = "Refused " + name + ": a newer torpedo wrote it (" + said + "); it was left as it is.";
            break;
        case Error::Kind::Busy:
            sentence = "Another desk kept " + name + " busy: " + said + ".";
            break;
        case Error::Kind::Full:
            sentence = "The server of " + name + " is out of space: " + said + ".";
            break;
        case Error::Kind::Io:
            sentence = "Lost the connection to " + name + ": " + said + ".";
            break;
        case Error::Kind::Other:
            sentence = "Failed on " + name + ": " + said + ".";
            break;
    }
    return Error(kind, connection.Url(), sentence);
}

// Sorts by SQLSTATE when the server gave one, else by the exception's type; what fits neither is
// Other.
Error FromPqxx(const Connection& connection, const pqxx::pqxx_exception& e) {
    const std::string said = e.base().what();
    if (const auto* sql = dynamic_cast<const pqxx::sql_error*>(&e)) {
        const std::string& state = sql->sqlstate();
        const std::string family = state.substr(0, 2);
        Error::Kind kind = Error::Kind::Other;
        // These are compared whole before the families below: 57014 is Busy, while the rest of
        // family 57 is CannotOpen.
        if (state == "40001" || state == "40P01" || state == "55P03" || state == "57014") {
            kind = Error::Kind::Busy;  // serialization, deadlock, lock not available, cancelled by a timeout
        } else if (state == "53100") {
            kind = Error::Kind::Full;
        } else if (family == "28" || family == "3D" || state == "42501" || family == "08" || family == "57") {
            kind = Error::Kind::CannotOpen;  // authentication, no such database, no privilege, connection, shutdown
        }
        return MakeError(kind, connection, said);
    }
    // An in_doubt_error means the connection went during a commit, so the work may or may not have
    // been kept.
    if (dynamic_cast<const pqxx::broken_connection*>(&e) != nullptr ||
        dynamic_cast<const pqxx::in_doubt_error*>(&e) != nullptr) {
        return MakeError(Error::Kind::Io, connection, said);
    }
    return MakeError(Error::Kind::Other, connection, said);
}

}  // namespace detail

Connection::Connection(const std::string& url) : Connection(url, Options{}) {}

// url_ is declared before path_ in the class, so it is ready when path_ is made from it.
Connection::Connection(const std::string& url, Options options) : url_(ScrubbedUrl(url)), path_(url_) {
    const Parts parts = Split(url);
    where_ = WhereOf(parts);
    if (!IsUrl(url)) {
        throw Error(Error::Kind::CannotOpen, url_,
                    "Cannot open a shared torpedo database from " + url_ + ": it is not a postgresql:// URL.");
    }
    try {
        // libpq gets the URL as given, password included, not the scrubbed url_.
        impl_ = std::make_unique<Impl>(url);
    } catch (const pqxx::pqxx_exception& e) {
        std::string said = e.base().what();
        // impl_ is still null here, so Secret() has no password to offer and the forms are taken
        // from the URL instead.
        for (const std::string& form : PasswordForms(parts)) {
            said = detail::Cleaned(said, form);
        }
        throw Error(Error::Kind::CannotOpen, url_,
                    "Cannot open the shared torpedo database " + where_ + ": " + said + ".");
    }
    // Set before the first statement runs, so that errors from here on are made with the password
    // known.
    impl_->password = Password(parts);
    detail::Guarded(*this, [&] {
        // The `false` in set_config keeps a setting for the session, not just for one transaction.
        // The object must end before Migrate, since libpqxx allows one transaction at a time on a
        // connection.
        pqxx::nontransaction setup(impl_->sql);
        // The store's own notices ("already exists, skipping") are not the user's.
        setup.exec_params(
            "SELECT set_config('client_min_messages', $1, false), set_config('client_encoding', $2, false)",
            std::string("warning"), std::string("UTF8"));
        // The encoding the database stores text in, which the client_encoding set above does not
        // change. It is checked before Migrate writes anything.
        const pqxx::row encoding = setup.exec_params1("SELECT current_setting($1)", std::string("server_encoding"));
        if (detail::Text(encoding[0]) != "UTF8") {
            throw detail::MakeError(
                Error::Kind::CannotOpen, *this,
                "it keeps text as " + detail::Text(encoding[0]) + ", not UTF8 (make it with createdb --encoding=UTF8)");
        }
    });
    detail::Migrate(*this, options.schemaVersion);
}

// Defined here and not in the header, where Impl is incomplete and unique_ptr could not delete it.
Connection::~Connection() = default;
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;

int Connection::SchemaVersion() {
    return detail::Read(*this, [&](pqxx::transaction_base& t) { return detail::VersionOf(t); });
}

bool Connection::InTransaction() const { return impl_ && impl_->transaction; }

// Returns a reference, so the empty answer must be a static. It serves while the constructor has
// no impl_ yet and after a move.
const std::string& Connection::Secret() const {
    static const std::string none;
    return impl_ ? impl_->password : none;
}

Transaction::Transaction(Connection& connection) : connection_(connection) {
    Connection::Impl& impl = connection_.Sql();
    // Checked first, because assigning over impl.transaction would destroy the open one and roll
    // back its writes.
    if (impl.transaction) {
        throw detail::MakeError(Error::Kind::Other, connection_, "a transaction is already open on this connection");
    }
    detail::Guarded(connection_, [&] { impl.transaction = std::make_unique<pqxx::work>(impl.sql); });
    open_ = true;
}

Transaction::~Transaction() {
    // False after Commit, so the destructor then leaves alone a transaction that someone opened
    // later on the same connection.
    if (open_) {
        try {
            connection_.Sql().transaction.reset();  // pqxx::work rolls back when it goes uncommitted
        } catch (...) {
        }
    }
}

void Transaction::Commit() {
    Connection::Impl& impl = connection_.Sql();
    detail::Guarded(connection_, [&] {
        // Taken out of the connection before the commit: even if that throws, InTransaction is
        // false and a new Transaction can open. It can therefore be called only once.
        std::unique_ptr<pqxx::work> transaction = std::move(impl.transaction);
        open_ = false;
        transaction->commit();
    });
}

}  // namespace store::pg
