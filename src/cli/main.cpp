// torpedo-cli: the gateway's operations from the command line.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "cli/batch_command.hpp"
#include "cli/command_line.hpp"
#include "cli/history_command.hpp"
#include "cli/history_log.hpp"
#include "cli/message_input.hpp"
#include "cli/output.hpp"
#include "cli/password_prompt.hpp"
#include "cli/report.hpp"
#include "cli/store_command.hpp"
#include "cli/stored_account.hpp"
#include "gateway/gateway.hpp"
#include "gateway/gsm_fold.hpp"
#include "gateway/record.hpp"
#include "gateway/windows1252.hpp"

namespace {

using cli::Invocation;
using gateway::Action;

// Input that is well formed but cannot be used: exit status 2, without the usage.
struct Refusal {
    std::string message;
};

// UTF-8 from the command line, the environment or standard input, as the gateway's bytes.
std::string ToGateway(std::string_view utf8, const std::string& what) {
    try {
        return gateway::Utf8ToWindows1252(utf8);
    } catch (const gateway::EncodingError& e) {
        if (e.codePoint() == 0xFFFD) {
            throw Refusal{what + " is not valid UTF-8"};
        }
        throw Refusal{what + ": the character " + gateway::DescribeCodePoint(e.codePoint()) +
                      " cannot be sent (the gateway takes Windows-1252 text)"};
    }
}

// As ToGateway, but a refusal never tells which character it was.
std::string PasswordToGateway(std::string_view utf8) {
    try {
        return gateway::Utf8ToWindows1252(utf8);
    } catch (const gateway::EncodingError& e) {
        throw Refusal{e.codePoint() == 0xFFFD
                          ? "the password is not valid UTF-8"
                          : "the password holds a character that the gateway's code page (Windows-1252) cannot carry"};
    }
}

// Line breaks go to the gateway as CR LF, as the window sends them.
std::string WithCrLf(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            out += '\r';
        }
        out += text[i];
    }
    return out;
}

// The window's "sem acentos" swap, on UTF-8 text.
std::string WithoutAccents(std::string_view utf8, const std::string& what) {
    try {
        return gateway::UnicodeToUtf8(gateway::WithoutAccents(gateway::Utf8ToUnicode(utf8)));
    } catch (const gateway::EncodingError&) {
        throw Refusal{what + " is not valid UTF-8"};
    }
}

// --gateway, else TORPEDO_GATEWAY, else the settings file's, else the default.
gateway::Client ClientFor(const Invocation& c, cli::StoredAccount& settings) {
    try {
        return gateway::Client(gateway::ResolveBaseAddress(c.gateway, std::getenv("TORPEDO_GATEWAY"),
                                                           c.gateway ? std::nullopt : settings.Gateway()));
    } catch (const gateway::BaseAddressError& e) {
        throw Refusal{e.what()};
    }
}

// TORPEDO_USER, else the remembered account's.
std::string User(cli::StoredAccount& account) {
    if (const char* user = std::getenv("TORPEDO_USER")) {
        return ToGateway(user, "TORPEDO_USER");
    }
    if (const std::optional<std::string> remembered = account.User()) {
        return ToGateway(*remembered, "the remembered user name");
    }
    throw Refusal{"TORPEDO_USER is not set and no account is remembered (see torpedo-cli login)"};
}

// The remembered password when it is `user`'s, else one typed on the
// terminal. A keyring that cannot be used counts as nothing remembered.
std::string StoredOrAskedPassword(cli::StoredAccount& account, const std::string& user) {
    const cli::StoredAccount::Password stored = account.PasswordOf(gateway::Windows1252ToUtf8(user));
    if (stored.password) {
        return PasswordToGateway(*stored.password);
    }
    if (stored.problem) {
        cli::Complain("the remembered password cannot be read: " + *stored.problem);
    }
    const std::optional<std::string> typed = cli::AskPassword();
    if (!typed) {
        throw Refusal{"TORPEDO_PASSWORD is not set and there is no terminal to ask on"};
    }
    return PasswordToGateway(*typed);
}

// Refuses a request past the gateway's limit. `cut` when the message was
// not read to its end.
void CheckLength(const gateway::Client& client, Action action, const gateway::Inputs& in, const std::string& order,
                 bool cut) {
    const std::optional<std::size_t> fits = gateway::MessageOverLimit(client.BaseAddress(), action, in, order);
    if (!fits && !cut) {
        return;
    }
    if (in.message.empty()) {
        throw Refusal{"the request would be longer than the " + std::to_string(gateway::kMaxRequestTarget) +
                      " bytes a gateway takes"};
    }
    throw Refusal{"the message is too long: " + std::string(cut ? "at least " : "") +
                  std::to_string(in.message.size()) + " characters, at most " +
                  std::to_string(fits.value_or(in.message.size())) + " fit in one request"};
}

// What every command that asks the gateway shares: the password (asked for
// last, once everything else is known to be usable), the request and the
// reply. `cut` as for CheckLength.
int AskGateway(const Invocation& c, cli::StoredAccount& account, const gateway::Client& client, Action action,
               gateway::Inputs in, const std::string& order, cli::Output& out, bool cut = false) {
    const std::string_view command = cli::NameOf(c.command);
    const char* password = std::getenv("TORPEDO_PASSWORD");
    if (password != nullptr) {
        in.password = PasswordToGateway(password);
    }
    CheckLength(client, action, in, order, cut);  // before any prompt, so nobody types a password for nothing
    if (password == nullptr) {
        in.password = StoredOrAskedPassword(account, in.user);
        CheckLength(client, action, in, order, cut);
    }

    cli::HistoryLog history;
    const gateway::ActionRecord record = gateway::RunAction(client, action, in, order, "cli", &history);
    if (!record.Answered()) {
        const std::string message = gateway::Windows1252ToUtf8(record.failureMessage);
        cli::Complain(message);
        if (c.json) {
            out.Write(cli::JsonFailure(command, *record.failure, message));
        }
        return 1;
    }
    const std::string shown = gateway::Windows1252ToUtf8(gateway::ReadReply(action, *record.reply).shown);
    out.Keep(shown);
    if (c.json) {
        std::optional<std::string> orderField;
        if (gateway::OperationOf(action).givesOrder) {
            orderField = shown;
        } else if (action == Action::Status) {
            orderField = *c.order;
        }
        out.Write(cli::JsonAnswer(command, gateway::Windows1252ToUtf8(*record.reply), orderField));
    } else {
        out.Write(shown);
        if (!shown.ends_with('\n')) {
            out.Write("\n");
        }
    }
    // A send or a cancel that went through is answered "OK ..."; without it
    // the gateway refused, and a script must be able to tell.
    const bool refused = gateway::OperationOf(action).givesOrder && !gateway::IsSuccess(*record.reply);
    return refused ? 3 : 0;
}

// The account for commands that ask the gateway several times.
gateway::Inputs Account(cli::StoredAccount& account) {
    gateway::Inputs in;
    in.user = User(account);
    const char* password = std::getenv("TORPEDO_PASSWORD");
    in.password = password != nullptr ? PasswordToGateway(password) : StoredOrAskedPassword(account, in.user);
    return in;
}

int Credits(const Invocation& c, cli::StoredAccount& account, cli::Output& out) {
    const gateway::Client client = ClientFor(c, account);
    gateway::Inputs in;
    in.user = User(account);
    return AskGateway(c, account, client, Action::Credits, in, "", out);
}

int Send(const Invocation& c, cli::StoredAccount& account, cli::Output& out) {
    const gateway::Client client = ClientFor(c, account);
    gateway::Inputs in;
    in.user = User(account);
    in.number = ToGateway(*c.to, "--to");
    cli::MessageRead message;
    if (c.text) {
        message.text = *c.text;
    } else {
        try {
            message = cli::ReadMessage(0, gateway::kMaxRequestTarget);
        } catch (const std::system_error& e) {
            throw Refusal{e.what()};
        }
    }
    const std::string what = c.text ? "--text" : "the message";
    if (c.noAccents) {
        message.text = WithoutAccents(message.text, what);  // before the checks, so they see what goes
    }
    in.message = ToGateway(WithCrLf(message.text), what);
    if (c.date) {
        in.date = ToGateway(*c.date, "--date");
        in.time = ToGateway(*c.time, "--time");
    }
    return AskGateway(c, account, client, c.date ? Action::ScheduledSend : Action::SendNow, in, "", out,
                      !message.whole);
}

// Status and cancel: the gateway action on one order number.
int OnOrder(const Invocation& c, cli::StoredAccount& account, Action action, cli::Output& out) {
    const gateway::Client client = ClientFor(c, account);
    gateway::Inputs in;
    in.user = User(account);
    return AskGateway(c, account, client, action, in, ToGateway(*c.order, "ORDER"), out);
}

// login: the user name from --user or TORPEDO_USER; the password from
// standard input, TORPEDO_PASSWORD or the terminal, never the command line.
int Login(const Invocation& c, cli::StoredAccount& account) {
    const char* environmentUser = std::getenv("TORPEDO_USER");
    if (!c.user && environmentUser == nullptr) {
        throw Refusal{"login needs --user NAME or TORPEDO_USER"};
    }
    const std::string user = c.user ? *c.user : environmentUser;
    const std::string what = c.user ? "--user" : "TORPEDO_USER";
    if (user.empty()) {
        throw Refusal{what + " is empty"};
    }
    ToGateway(user, what);  // a name the gateway cannot take is not worth keeping
    std::string password;
    if (c.passwordStdin) {
        cli::MessageRead line;
        try {
            line = cli::ReadLine(0, gateway::kMaxRequestTarget);
        } catch (const std::system_error& e) {
            throw Refusal{e.what()};
        }
        if (!line.whole) {
            throw Refusal{"the password on standard input is longer than the " +
                          std::to_string(gateway::kMaxRequestTarget) + " bytes a gateway takes"};
        }
        password = std::move(line.text);
    } else if (const char* environmentPassword = std::getenv("TORPEDO_PASSWORD")) {
        password = environmentPassword;
    } else {
        // Before the prompt, so nobody types a password for nothing.
        if (const std::optional<std::string> problem = account.Unreachable(user)) {
            cli::Complain("cannot remember the account: " + *problem);
            return 1;
        }
        std::optional<std::string> typed = cli::AskPassword();
        if (!typed) {
            throw Refusal{"no --password-stdin, TORPEDO_PASSWORD is not set and there is no terminal to ask on"};
        }
        password = std::move(*typed);
    }
    if (password.empty()) {
        throw Refusal{"the password is empty"};
    }
    PasswordToGateway(password);
    if (const std::optional<std::string> problem = account.Store(user, password)) {
        cli::Complain("cannot remember the account: " + *problem);
        return 1;
    }
    return 0;
}

int Logout(cli::StoredAccount& account) {
    if (const std::optional<std::string> problem = account.Forget()) {
        cli::Complain("cannot forget the account: " + *problem);
        return 1;
    }
    return 0;
}

// Every command's handler: a new command is one more case.
int Run(const Invocation& c, cli::Output& out) {
    cli::StoredAccount account;  // opened only if a command needs it
    switch (c.command) {
        case cli::Command::Credits:
            return Credits(c, account, out);
        case cli::Command::Send:
            return Send(c, account, out);
        case cli::Command::Status:
            return OnOrder(c, account, Action::Status, out);
        case cli::Command::Cancel:
            return OnOrder(c, account, Action::Cancel, out);
        case cli::Command::History:
            return c.refresh ? cli::RefreshHistory(
                                   c, ClientFor(c, account), [&account] { return Account(account); }, out)
                             : cli::ShowHistory(c, out);
        case cli::Command::Login:
            return Login(c, account);
        case cli::Command::Logout:
            return Logout(account);
        case cli::Command::Batch:
            return cli::RunBatch(c, out,
                                 {[&c, &account] { return ClientFor(c, account); },
                                  [&account] {
                                      gateway::Inputs in = Account(account);
                                      return batch::Account{std::move(in.user), std::move(in.password)};
                                  }});
        case cli::Command::OptOut:
            return cli::RunOptOut(c, out);
        case cli::Command::Store:
            return cli::CheckStore(out);
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    cli::Output out;
    // A reader that went away is an output that cannot be written: reported, with the reply.
    std::signal(SIGPIPE, SIG_IGN);
    int status = 0;
    try {
        const cli::Parsed parsed = cli::ParseCommandLine(argc, argv);
        if (const auto* print = std::get_if<cli::Print>(&parsed)) {
            out.Write(print->text);
        } else {
            status = Run(std::get<Invocation>(parsed), out);
        }
    } catch (const cli::UsageError& e) {
        cli::Complain(e.what());
        std::fputs(("\n" + e.usage()).c_str(), stderr);
        status = 2;
    } catch (const Refusal& e) {
        cli::Complain(e.message);
        status = 2;
    }
    if (const int error = out.Close(); error != 0) {
        const std::string reply = out.Kept().empty() ? "" : "; the reply was: " + out.Kept();
        cli::Complain("cannot write the output (" + std::string(std::strerror(error)) + ")" + reply);
        return 1;
    }
    return status;
}
