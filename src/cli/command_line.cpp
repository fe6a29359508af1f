#include "cli/command_line.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "cli/batch_options.hpp"
#include "cli/template_command.hpp"
#include "torpedo/version.hpp"

namespace cli {
namespace {

// One row per command: everything that differs between them. Adding a
// command is adding its row here (with its Command) and its handler in
// main.cpp.
struct Row {
    Command command;
    std::string_view name;
    // What follows the name in the usage; each '\n' starts another usage
    // line, or continues the line above when blanks follow it.
    std::string_view arguments;
    std::string_view summary;
    // Whether it asks the gateway, and so takes --gateway and --json.
    bool asksGateway;
    // Adds the command's options and arguments, bound to `into`.
    void (*define)(CLI::App& command, Invocation& into);
    // The usage error of a command line that parsed, or nothing.
    std::optional<std::string> (*check)(const Invocation& parsed);
};

void DefineNothing(CLI::App&, Invocation&) {}

void DefineSend(CLI::App& command, Invocation& into) {
    command.add_option("--to", into.to, "The destination number: digits only, with the area code.")
        ->type_name("NUMBER");
    command.add_option("--text", into.text, "The message; without it, standard input is read.")->type_name("TEXT");
    command.add_option("--date", into.date, "The day of a scheduled sending, with --time.")->type_name("DD/MM/AAAA");
    command.add_option("--time", into.time, "The time of a scheduled sending, with --date.")->type_name("HH:MM");
    command.add_flag("--no-accents", into.noAccents,
                     "Swaps accented letters and typographic signs for plain look-alikes (ã to a, “ to \"), so the "
                     "message goes as GSM 7-bit text and not as Unicode.");
}

std::optional<std::string> CheckSend(const Invocation& parsed) {
    if (!parsed.to) {
        return "send needs --to NUMBER";
    }
    if (parsed.date.has_value() != parsed.time.has_value()) {
        return "--date and --time go together";
    }
    return std::nullopt;
}

void DefineOrder(CLI::App& command, Invocation& into) {
    command.add_option("ORDER", into.order, "The order number a send gave.")->type_name("");
}

void DefineLogin(CLI::App& command, Invocation& into) {
    command.add_option("--user", into.user, "The user name; without it, $TORPEDO_USER.")->type_name("NAME");
    command.add_flag("--password-stdin", into.passwordStdin,
                     "Reads the password from the first line of standard input; without it, $TORPEDO_PASSWORD, "
                     "else it is asked for on the terminal.");
}

// --limit N: a count of rows, 0 for every one.
std::size_t LimitOf(const std::string& text) {
    const bool digits = !text.empty() && text.size() <= 18 &&
                        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) {
        throw CLI::ValidationError("--limit takes a count of rows (0 for every row), not " + text,
                                   CLI::ExitCodes::ValidationError);
    }
    return static_cast<std::size_t>(std::stoull(text));
}

void DefineHistory(CLI::App& command, Invocation& into) {
    command.add_flag("--csv", into.csv, "Prints CSV: a header line, then one row per action.");
    command
        .add_option_function<std::string>(
            "--limit", [&into](const std::string& text) { into.limit = LimitOf(text); },
            "How many actions, newest first (default " + std::to_string(kHistoryLimit) + "; 0 for all).")
        ->type_name("N");
    command.add_option("--order", into.order, "Only the actions that gave or sent this order number.")
        ->type_name("ORDER");
    command.add_option("--to", into.to, "Only the sendings to this number.")->type_name("NUMBER");
    CLI::App* refresh = command.add_subcommand(
        "refresh",
        "Asks for the state of each ORDER, or of every order on this gateway not yet seen ENVIADO or CANCELADO, "
        "and keeps it in the history.");
    refresh->add_option("ORDER", into.orders, "An order number a send gave.")->type_name("");
    refresh->parse_complete_callback([&into] { into.refresh = true; });
}

std::optional<std::string> CheckHistory(const Invocation& parsed) {
    if (parsed.json && parsed.csv) {
        return "--json and --csv cannot go together";
    }
    if (parsed.refresh) {
        for (const auto& [given, name] :
             {std::pair{parsed.csv, "--csv"}, std::pair{parsed.limit.has_value(), "--limit"},
              std::pair{parsed.order.has_value(), "--order"}, std::pair{parsed.to.has_value(), "--to"}}) {
            if (given) {
                return std::string("history refresh takes no ") + name;
            }
        }
    }
    return std::nullopt;
}

void DefineStore(CLI::App& command, Invocation& into) {
    command.add_subcommand("check", "Reads every page of the store; exit status 1 when it is damaged.")
        ->callback([&into] { into.storeCheck = true; });
    command.require_subcommand(0, 1);
}

std::optional<std::string> CheckStore(const Invocation& parsed) {
    if (!parsed.storeCheck) {
        return "store needs check";
    }
    return std::nullopt;
}

constexpr std::array kCommands = {
    Row{Command::Credits, "credits", "", "Asks for the credits left on the account.", true, DefineNothing, nullptr},
    Row{Command::Send, "send", "--to NUMBER [--text TEXT] [--no-accents] [--date DD/MM/AAAA --time HH:MM]",
        "Sends an SMS now, or at --date and --time; prints the order number.", true, DefineSend, CheckSend},
    Row{Command::Status, "status", "ORDER", "Asks for the state of a sending.", true, DefineOrder, nullptr},
    Row{Command::Cancel, "cancel", "ORDER", "Cancels a scheduled sending; prints its order number.", true, DefineOrder,
        nullptr},
    Row{Command::Batch, "batch",
        "FILE --to-column COL\n"
        "      (--template TEXT | --template-file PATH | --text-column COL) [--dry-run] [--interval S]\n"
        "      [--parallel N] [--rate N/s|N/min|N/h] [--jitter SECONDS]\n"
        "      [--date DD/MM/AAAA --time HH:MM] [--separator ';'|','] [--encoding utf-8|windows-1252]\n"
        "      [--allow-landline] [--no-accents] [--retry-uncertain] [--retry-refused]\n"
        "      [--report OUT.csv [--report-separator ';'|','] [--force]] [--yes]\n"
        "      [--hours HH:MM-HH:MM|any] [--days DAYS] [--holidays KINDS|FILE] [--outside-window schedule|skip]\n"
        "      [--gateway-timezone ZONE] [--max-per-number N --per-days D]\n"
        "list | show ID | cancel ID | refresh ID [--all] | due",
        "Sends to every row of a spreadsheet; lists, shows, cancels and follows batches.", true, DefineBatch,
        CheckBatch},
    Row{Command::OptOut, "optout", "add NUMBER | remove NUMBER | list | import FILE",
        "Keeps the numbers that get no more messages (descadastrado).", true, DefineOptOut, CheckOptOut},
    Row{Command::History, "history", "[--csv] [--limit N] [--order ORDER] [--to NUMBER]\nrefresh [ORDER...]",
        "Lists the actions kept in the history, newest first; refresh asks for the states of the open orders.", true,
        DefineHistory, CheckHistory},
    Row{Command::Login, "login", "[--user NAME] [--password-stdin]",
        "Checks the account with the gateway (a credits query), then remembers it: the user name in the settings, "
        "the password in the keyring.",
        true, DefineLogin, nullptr},
    Row{Command::Logout, "logout", "", "Forgets the remembered account.", false, DefineNothing, nullptr},
    Row{Command::Template, "template",
        "add NAME (--text TEXT | --file FILE) [--at RULE] [--replace]\n"
        "list | show NAME | remove NAME",
        "Keeps named message templates for batches (Modelos de mensagem).", true, DefineTemplate, CheckTemplate},
    Row{Command::Store, "store", "check", "Checks the store (the history, batches and opt-out list) for damage.", false,
        DefineStore, CheckStore},
};

// The table is indexed by Command.
constexpr bool InCommandOrder() {
    for (std::size_t i = 0; i < kCommands.size(); ++i) {
        if (static_cast<std::size_t>(kCommands[i].command) != i) {
            return false;
        }
    }
    return true;
}
static_assert(InCommandOrder());

constexpr const char* kProgram = "torpedo-cli";

constexpr const char* kFooter =
    "The gateway is --gateway, else $TORPEDO_GATEWAY, else http://127.0.0.1:8080.\n"
    "The account is $TORPEDO_USER and $TORPEDO_PASSWORD, else the one login remembered\n"
    "(the user name in ~/.config/torpedo/torpedo.conf, the password in the keyring);\n"
    "without a password, it is asked for on the terminal. send without --text reads\n"
    "the message from standard input.\n"
    "Exit status: 0 the gateway answered (send and cancel: with \"OK \"), 1 the request\n"
    "failed, the output could not be written or the keyring could not be used, 2 usage\n"
    "error, 3 send, cancel or login refused by the gateway. batch: 0 every row of the\n"
    "file enviado, 3 some row invalid, recusado, falhou or incerto, 1 the batch could\n"
    "not run, 130 stopped by Ctrl+C.\n"
    "Each request is kept in the history, $XDG_DATA_HOME/torpedo/torpedo.sqlite\n"
    "(~/.local/share/torpedo/ by default), which torpedo-cli history lists.";

constexpr const char* kCommandFooter =
    "--gateway URL and --json go before or after the command; see torpedo-cli --help.";

constexpr const char* kAccountFooter =
    "The window's \"Lembrar usuário e senha\" keeps the same account; see torpedo-cli --help.";

constexpr const char* kLoginFooter =
    "--gateway URL and --json go before or after the command.\n"
    "The window's \"Lembrar usuário e senha\" keeps the same account; see torpedo-cli --help.";

const Row* RowNamed(std::string_view name) {
    const auto row = std::find_if(kCommands.begin(), kCommands.end(), [&](const Row& r) { return r.name == name; });
    return row == kCommands.end() ? nullptr : &*row;
}

// The usage lines of one command, or of all when `row` is null.
std::string UsageOf(const Row* row) {
    std::string out = "Usage:\n";
    for (const Row& r : kCommands) {
        if (row != nullptr && row != &r) {
            continue;
        }
        std::string_view arguments = r.arguments;
        do {
            const std::string_view line = arguments.substr(0, arguments.find('\n'));
            arguments.remove_prefix(std::min(arguments.size(), line.size() + 1));
            if (line.starts_with(' ')) {  // the form above, continued
                out += "  " + std::string(line) + '\n';
                continue;
            }
            out += std::string("  ") + kProgram + (r.asksGateway ? " [--gateway URL] [--json] " : " ") +
                   std::string(r.name);
            if (!line.empty()) {
                out += " " + std::string(line);
            }
            out += '\n';
        } while (!arguments.empty());
    }
    return out;
}

// CLI11's help, with our usage lines in place of its "Usage: [OPTIONS]".
class Formatter : public CLI::Formatter {
public:
    std::string make_description(const CLI::App* app) const override {
        return CLI::Formatter::make_description(app) + "\n";
    }
    std::string make_usage(const CLI::App* app, std::string) const override {
        if (app->get_parent() == nullptr) {
            return UsageOf(nullptr);
        }
        while (app->get_parent()->get_parent() != nullptr) {
            app = app->get_parent();  // history refresh: the usage of history
        }
        return UsageOf(RowNamed(app->get_name()));
    }
};

std::string Joined(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        out += i == 0 ? "" : i + 1 == names.size() ? " and " : ", ";
        out += names[i];
    }
    return out;
}

std::vector<std::string> OptionNames(const CLI::App& command, bool positional) {
    std::vector<std::string> names;
    for (const CLI::Option* option : command.get_options()) {
        if (option->get_positional() == positional && option != command.get_help_ptr()) {
            names.push_back(option->get_name());
        }
    }
    return names;
}

// Why an argument nobody took is wrong: the first one left over.
std::string LeftOver(const std::string& arg, const CLI::App& program, const CLI::App* command) {
    if (arg.size() > 1 && arg[0] == '-') {
        const std::string name = arg.substr(0, arg.find('='));
        for (const CLI::App* other : program.get_subcommands({})) {
            if (other != command && other->get_option_no_throw(name) != nullptr) {
                const std::vector<std::string> owned = OptionNames(*other, false);
                return Joined(owned) + (owned.size() == 1 ? " belongs to " : " belong to ") + other->get_name();
            }
        }
        return "unknown option " + name;
    }
    if (command == nullptr) {
        return "unknown command " + arg;
    }
    const std::vector<std::string> positionals = OptionNames(*command, true);
    return command->get_name() + (positionals.empty() ? " takes no argument" : " takes one " + Joined(positionals));
}

// "--gateway: 1 required URL missing" -> "--gateway needs a value";
// "--json was given a disallowed flag override" -> "--json takes no value".
std::string WrongValueCount(const std::string& message) {
    constexpr std::string_view kOverride = " was given a disallowed flag override";
    if (message.ends_with(kOverride)) {
        const std::string name = message.substr(0, message.size() - kOverride.size());  // without its dashes
        return (name.starts_with('-') ? name : "--" + name) + " takes no value";
    }
    const auto colon = message.find(':');
    return colon == std::string::npos ? message : message.substr(0, colon) + " needs a value";
}

}  // namespace

std::string_view NameOf(Command command) { return kCommands.at(static_cast<std::size_t>(command)).name; }

Parsed ParseCommandLine(const std::vector<std::string>& args) {
    Invocation parsed;
    CLI::App program("Checks credits, sends SMS and follows sendings through the SMS gateway.", kProgram);
    program.formatter(std::make_shared<Formatter>());
    program.fallthrough();   // the global options are taken after the command too
    program.allow_extras();  // left over arguments get our own messages below
    program.require_subcommand(0, 1);
    // A flag takes no value: CLI11's own message would repeat it, and a
    // mistaken --password-stdin=... holds a password.
    program.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)->disable_flag_override();
    program.set_help_flag("-h,--help", "Prints this help.");
    program.add_option("--gateway", parsed.gateway, "The gateway's base address.")->type_name("URL");
    program.add_flag("--json", parsed.json, "Prints one JSON object: the action, the reply or the error.");
    program.set_version_flag("--version", std::string(kProgram) + " " + TORPEDO_VERSION, "Prints the version.");
    program.footer(kFooter);
    for (const Row& row : kCommands) {
        CLI::App* command = program.add_subcommand(std::string(row.name), std::string(row.summary));
        command->group("Commands");
        command->footer(row.command == Command::Login   ? kLoginFooter
                        : row.asksGateway               ? kCommandFooter
                        : row.command == Command::Store ? ""
                                                        : kAccountFooter);
        row.define(*command, parsed);
    }

    // The command, once its name has been read: also when parsing then fails.
    auto chosen = [&program]() -> const CLI::App* {
        const std::vector<CLI::App*> commands = program.get_subcommands();
        return commands.empty() ? nullptr : commands.front();
    };
    auto refuse = [&](const std::string& message) {
        const CLI::App* command = chosen();
        const std::string name = command == nullptr ? "" : " " + command->get_name();
        return UsageError(message, UsageOf(command == nullptr ? nullptr : RowNamed(command->get_name())) + "\nSee " +
                                       kProgram + name + " --help.\n");
    };
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        program.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return Print{program.help()};
    } catch (const CLI::CallForVersion& e) {
        return Print{std::string(e.what()) + "\n"};
    } catch (const CLI::ArgumentMismatch& e) {
        throw refuse(WrongValueCount(e.what()));
    } catch (const CLI::ParseError& e) {
        throw refuse(e.what());
    }
    const CLI::App* command = chosen();
    if (const std::vector<std::string> extras = program.remaining(); !extras.empty()) {
        throw refuse(LeftOver(extras.front(), program, command));
    }
    if (command == nullptr) {
        throw refuse("no command given");
    }
    const Row& row = *RowNamed(command->get_name());
    // The command's arguments, or those of the command chosen under it ("batch show ID").
    const CLI::App* leaf = command;
    std::string leafName = command->get_name();
    while (!leaf->get_subcommands().empty()) {
        leaf = leaf->get_subcommands().front();
        leafName += " " + leaf->get_name();
    }
    // A single positional (ORDER, ID) is required; a list of them (history refresh ORDER...) is not.
    for (const CLI::Option* option : leaf->get_options()) {
        if (option->get_positional() && option->get_items_expected_max() == 1 && option->count() == 0) {
            throw refuse(leafName + " takes one " + option->get_name());
        }
    }
    if (!row.asksGateway && (parsed.gateway || parsed.json)) {
        throw refuse(command->get_name() + " takes neither --gateway nor --json");
    }
    parsed.command = row.command;
    if (row.check != nullptr) {
        if (std::optional<std::string> fault = row.check(parsed)) {
            throw refuse(*fault);
        }
    }
    return parsed;
}

Parsed ParseCommandLine(int argc, const char* const* argv) {
    return ParseCommandLine(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
}

}  // namespace cli
