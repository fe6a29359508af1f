#include "cli/gateway_commands.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "batch/phone.hpp"
#include "batch/runner.hpp"
#include "cli/batch_command.hpp"
#include "cli/history_command.hpp"
#include "cli/history_log.hpp"
#include "cli/message_input.hpp"
#include "cli/password_prompt.hpp"
#include "cli/report.hpp"
#include "cli/store_command.hpp"
#include "cli/template_command.hpp"
#include "gateway/account_check.hpp"
#include "gateway/gsm_fold.hpp"
#include "gateway/operations.hpp"
#include "gateway/windows1252.hpp"
#include "store/database.hpp"
#include "store/error.hpp"

namespace cli {
namespace {

using gateway::Action;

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
gateway::Client ClientFor(const Invocation& c, const Environment& env, RememberedAccount& settings) {
    try {
        return gateway::Client(gateway::ResolveBaseAddress(c.gateway, env.gateway ? env.gateway->c_str() : nullptr,
                                                           c.gateway ? std::nullopt : settings.Gateway()));
    } catch (const gateway::BaseAddressError& e) {
        throw Refusal{e.what()};
    }
}

// TORPEDO_USER, else the remembered account's.
std::string User(const Environment& env, RememberedAccount& account) {
    if (env.user) {
        return ToGateway(*env.user, "TORPEDO_USER");
    }
    if (const std::optional<std::string> remembered = account.User()) {
        return ToGateway(*remembered, "the remembered user name");
    }
    throw Refusal{"TORPEDO_USER is not set and no account is remembered (see torpedo-cli login)"};
}

// The remembered password when it is `user`'s on `client`'s gateway, else
// one typed on the terminal. A keyring that cannot be used counts as
// nothing remembered.
std::string StoredOrAskedPassword(RememberedAccount& account, const std::string& user, const gateway::Client& client) {
    const RememberedAccount::Password stored =
        account.PasswordOf(gateway::Windows1252ToUtf8(user), client.BaseAddress());
    if (stored.password) {
        return PasswordToGateway(*stored.password);
    }
    if (stored.problem) {
        Complain("the remembered password cannot be read: " + *stored.problem);
    }
    const std::optional<std::string> typed = AskPassword();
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

}  // namespace

Environment Environment::OfProcess() {
    const auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    return {variable("TORPEDO_GATEWAY"), variable("TORPEDO_USER"), variable("TORPEDO_PASSWORD")};
}

int ExitStatusOf(Action action, const gateway::ActionRecord& record) {
    if (!record.Answered()) {
        return 1;
    }
    // A send or a cancel that went through is answered "OK ...".
    const bool refused = gateway::OperationOf(action).givesOrder && !gateway::IsSuccess(*record.reply);
    return refused ? 3 : 0;
}

int AskGateway(const Invocation& c, const Environment& env, RememberedAccount& account, const gateway::Client& client,
               Action action, gateway::Inputs in, const std::string& order, Output& out, bool cut) {
    const std::string_view command = NameOf(c.command);
    if (env.password) {
        in.password = PasswordToGateway(*env.password);
    }
    CheckLength(client, action, in, order, cut);  // before any prompt, so nobody types a password for nothing
    if (!env.password) {
        in.password = StoredOrAskedPassword(account, in.user, client);
        CheckLength(client, action, in, order, cut);
    }

    HistoryLog history;
    const gateway::ActionRecord record = gateway::RunAction(client, action, in, order, "cli", &history);
    if (!record.Answered()) {
        const std::string message = gateway::Windows1252ToUtf8(record.failureMessage);
        Complain(message);
        if (c.json) {
            out.Write(JsonFailure(command, *record.failure, message));
        }
        return ExitStatusOf(action, record);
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
        out.Write(JsonAnswer(command, gateway::Windows1252ToUtf8(*record.reply), orderField));
    } else {
        out.Write(shown);
        if (!shown.ends_with('\n')) {
            out.Write("\n");
        }
    }
    return ExitStatusOf(action, record);
}

namespace {

// The account for commands that ask the gateway several times.
gateway::Inputs AccountInputs(const Environment& env, RememberedAccount& account, const gateway::Client& client) {
    gateway::Inputs in;
    in.user = User(env, account);
    in.password = env.password ? PasswordToGateway(*env.password) : StoredOrAskedPassword(account, in.user, client);
    return in;
}

int Credits(const Invocation& c, const Environment& env, RememberedAccount& account, Output& out) {
    const gateway::Client client = ClientFor(c, env, account);
    gateway::Inputs in;
    in.user = User(env, account);
    return AskGateway(c, env, account, client, Action::Credits, in, "", out);
}

int Send(const Invocation& c, const Environment& env, RememberedAccount& account, Output& out) {
    const gateway::Client client = ClientFor(c, env, account);
    gateway::Inputs in;
    in.user = User(env, account);
    in.number = ToGateway(batch::NumberToSend(*c.to), "--to");
    MessageRead message;
    if (c.text) {
        message.text = *c.text;
    } else {
        try {
            message = ReadMessage(0, gateway::kMaxRequestTarget);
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
    return AskGateway(c, env, account, client, c.date ? Action::ScheduledSend : Action::SendNow, in, "", out,
                      !message.whole);
}

// Status and cancel: the gateway action on one order number.
int OnOrder(const Invocation& c, const Environment& env, RememberedAccount& account, Action action, Output& out) {
    const gateway::Client client = ClientFor(c, env, account);
    gateway::Inputs in;
    in.user = User(env, account);
    return AskGateway(c, env, account, client, action, in, ToGateway(*c.order, "ORDER"), out);
}

// login: the user name from --user or TORPEDO_USER; the password from
// standard input, TORPEDO_PASSWORD or the terminal, never the command line.
// Remembered only once the gateway took them (a credits query), as that
// gateway's account: 3 when it refused them, 1 when it did not answer.
// Prints nothing, or with --json the query's answer.
int Login(const Invocation& c, const Environment& env, RememberedAccount& account, Output& out) {
    if (!c.user && !env.user) {
        throw Refusal{"login needs --user NAME or TORPEDO_USER"};
    }
    const std::string user = c.user ? *c.user : *env.user;
    const std::string what = c.user ? "--user" : "TORPEDO_USER";
    if (user.empty()) {
        throw Refusal{what + " is empty"};
    }
    gateway::Inputs in;
    in.user = ToGateway(user, what);  // a name the gateway cannot take is not worth keeping
    const gateway::Client client = ClientFor(c, env, account);
    // Before the prompt and the gateway, so nobody types or checks a password for nothing.
    if (const std::optional<std::string> problem = account.Unreachable(user)) {
        Fail(out, c.json, "login", "keyring", "cannot remember the account: " + *problem);
        return 1;
    }
    std::string password;
    if (c.passwordStdin) {
        MessageRead line;
        try {
            line = ReadLine(0, gateway::kMaxRequestTarget);
        } catch (const std::system_error& e) {
            throw Refusal{e.what()};
        }
        if (!line.whole) {
            throw Refusal{"the password on standard input is longer than the " +
                          std::to_string(gateway::kMaxRequestTarget) + " bytes a gateway takes"};
        }
        password = std::move(line.text);
    } else if (env.password) {
        password = *env.password;
    } else {
        std::optional<std::string> typed = AskPassword();
        if (!typed) {
            throw Refusal{"no --password-stdin, TORPEDO_PASSWORD is not set and there is no terminal to ask on"};
        }
        password = std::move(*typed);
    }
    if (password.empty()) {
        throw Refusal{"the password is empty"};
    }
    in.password = PasswordToGateway(password);

    HistoryLog history;
    const gateway::ActionRecord record = gateway::RunAction(client, Action::Credits, in, "", "cli", &history);
    if (!record.Answered()) {
        const std::string message = gateway::Windows1252ToUtf8(record.failureMessage);
        Complain("cannot check the account (" + message + "): it was not remembered");
        if (c.json) {
            out.Write(JsonFailure(NameOf(c.command), *record.failure, message));
        }
        return 1;
    }
    if (!gateway::AccountAccepted(record)) {
        if (c.json) {
            out.Write(JsonAnswer(NameOf(c.command), gateway::Windows1252ToUtf8(*record.reply), std::nullopt));
        }
        Complain("the gateway did not take the account (" + gateway::Windows1252ToUtf8(*record.reply) +
                 "): it was not remembered");
        return 3;
    }
    if (const std::optional<std::string> problem = account.Store(user, password, client.BaseAddress())) {
        Fail(out, c.json, "login", "keyring", "cannot remember the account: " + *problem);
        return 1;
    }
    if (c.json) {
        out.Write(JsonAnswer(NameOf(c.command), gateway::Windows1252ToUtf8(*record.reply), std::nullopt));
    }
    return 0;
}

int Logout(RememberedAccount& account) {
    if (const std::optional<std::string> problem = account.Forget()) {
        Complain("cannot forget the account: " + *problem);
        return 1;
    }
    return 0;
}

// Every command's handler: a new command is one more case.
int Run(const Invocation& c, const Environment& env, RememberedAccount& account, Output& out) {
    switch (c.command) {
        case Command::Credits:
            return Credits(c, env, account, out);
        case Command::Send:
            return Send(c, env, account, out);
        case Command::Status:
            return OnOrder(c, env, account, Action::Status, out);
        case Command::Cancel:
            return OnOrder(c, env, account, Action::Cancel, out);
        case Command::History:
            if (c.refresh) {
                const gateway::Client client = ClientFor(c, env, account);
                return RefreshHistory(
                    c, client, [&] { return AccountInputs(env, account, client); }, out);
            }
            return ShowHistory(c, out);
        case Command::Login:
            return Login(c, env, account, out);
        case Command::Logout:
            return Logout(account);
        case Command::Batch:
        case Command::OptOut: {
            const Access access{[&] { return ClientFor(c, env, account); },
                                [&] {
                                    gateway::Inputs in = AccountInputs(env, account, ClientFor(c, env, account));
                                    return batch::Credentials{std::move(in.user), std::move(in.password)};
                                },
                                [&] { return account.GatewayZone(); }, [&] { return account.HorizonDays(); }};
            return c.command == Command::Batch ? RunBatch(c, out, access) : RunOptOut(c, out, access);
        }
        case Command::Template:
            return RunTemplate(c, out);
        case Command::Store:
            return c.storeCopy        ? CopyStore(*c.copyTo, out)
                   : c.settingsAction ? RunTeamSettings(c, out)
                                      : CheckStore(out);
    }
    return 2;
}

}  // namespace

int RunCommand(const Invocation& c, const Environment& env, RememberedAccount& account, Output& out) {
    try {
        const store::ChosenLocation chosen(c.store);  // --store: every command's store
        return Run(WithTeamSettings(c), env, account, out);
    } catch (const Refusal& e) {
        Fail(out, c.json, ActionOf(c), "input", e.message);
        return 2;
    } catch (const store::Error& e) {
        Fail(out, c.json, ActionOf(c), store::to_string(e.kind()), e.what());
        return 1;
    } catch (const std::exception& e) {  // a fault: said, not a crash
        Fail(out, c.json, ActionOf(c), "other", e.what());
        return 1;
    }
}

}  // namespace cli
