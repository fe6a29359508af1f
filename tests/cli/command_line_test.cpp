#include "cli/command_line.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "gateway/operations.hpp"
#include "parse_cases.hpp"

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

namespace {

using cli::Command;
using cli::Invocation;

using clitest::Shown;

// What a usable command line gives, field by field.
TEST(CommandLine, UsableCommandLines) {
    struct Case {
        std::vector<std::string> args;
        Invocation parsed;
    };
    const Case cases[] = {
        {{"credits"}, {.command = Command::Credits}},
        {{"--json", "credits"}, {.command = Command::Credits, .json = true}},
        {{"credits", "--json"}, {.command = Command::Credits, .json = true}},
        {{"--gateway", "http://g", "status", "7"}, {.command = Command::Status, .gateway = "http://g", .order = "7"}},
        {{"status", "7", "--gateway", "http://g"}, {.command = Command::Status, .gateway = "http://g", .order = "7"}},
        // Given twice, the last one counts.
        {{"--gateway", "http://a", "cancel", "--gateway", "http://b", "7"},
         {.command = Command::Cancel, .gateway = "http://b", .order = "7"}},
        {{"send", "--to", "119"}, {.command = Command::Send, .to = "119"}},  // the text from standard input
        {{"send", "--to", "119", "--text", "oi"}, {.command = Command::Send, .to = "119", .text = "oi"}},
        {{"send", "--to=119", "--text=a=b"}, {.command = Command::Send, .to = "119", .text = "a=b"}},
        // An option's value may start with a dash.
        {{"send", "--text", "-5 reais", "--to", "119"}, {.command = Command::Send, .to = "119", .text = "-5 reais"}},
        {{"send", "--text", "", "--to", ""}, {.command = Command::Send, .to = "", .text = ""}},
        {{"send", "--to", "119", "--date", "31/12/2030", "--time", "09:30", "--json"},
         {.command = Command::Send, .json = true, .to = "119", .date = "31/12/2030", .time = "09:30"}},
        {{"status", "--", "-5"}, {.command = Command::Status, .order = "-5"}},
        {{"send", "--no-accents", "--to", "119"}, {.command = Command::Send, .to = "119", .noAccents = true}},
        {{"login"}, {.command = Command::Login}},  // the user from the environment, the password asked for
        {{"login", "--password-stdin", "--user", "ana"},
         {.command = Command::Login, .user = "ana", .passwordStdin = true}},
        // login checks the account with the gateway it names.
        {{"--gateway", "http://g", "login", "--json"},
         {.command = Command::Login, .gateway = "http://g", .json = true}},
        {{"logout"}, {.command = Command::Logout}},
        {{"template", "add", "Lembrete", "--text", "Olá {nome}", "--at", "{data} {hora}"},
         {.command = Command::Template,
          .text = "Olá {nome}",
          .templateAction = cli::TemplateAction::Add,
          .templateName = "Lembrete",
          .templateAt = "{data} {hora}"}},
        {{"--json", "template", "add", "--file", "t.txt", "--replace", "--", "-x"},
         {.command = Command::Template,
          .json = true,
          .file = "t.txt",
          .templateAction = cli::TemplateAction::Add,
          .templateName = "-x",
          .replace = true}},
        {{"template", "list", "--json"},
         {.command = Command::Template, .json = true, .templateAction = cli::TemplateAction::List}},
        {{"template", "show", " Lembrete "},
         {.command = Command::Template, .templateAction = cli::TemplateAction::Show, .templateName = " Lembrete "}},
        {{"template", "remove", "Lembrete"},
         {.command = Command::Template, .templateAction = cli::TemplateAction::Remove, .templateName = "Lembrete"}},
    };
    clitest::ExpectInvocations(cases);
}

TEST(CommandLine, UsageErrorsSayWhatIsWrongAndShowTheUsage) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
        std::string usage;  // the command whose usage is shown; empty for every command's
    };
    const Case cases[] = {
        {{}, "no command given", ""},
        {{"--json"}, "no command given", ""},
        {{"saldo"}, "unknown command saldo", ""},
        {{"--foo", "credits"}, "unknown option --foo", "credits"},
        {{"credits", "--password", "x"}, "unknown option --password", "credits"},
        {{"credits", "--password=x"}, "unknown option --password", "credits"},
        {{"credits", "extra"}, "credits takes no argument", "credits"},
        {{"credits", "status", "7"}, "credits takes no argument", "credits"},  // one command at a time
        {{"send", "--to", "1", "hello"}, "send takes no argument", "send"},
        {{"status"}, "status takes one ORDER", "status"},
        {{"status", "1", "2"}, "status takes one ORDER", "status"},
        {{"cancel"}, "cancel takes one ORDER", "cancel"},
        {{"credits", "--to", "1"}, "--to, --text, --date, --time and --no-accents belong to send", "credits"},
        {{"--text", "x", "status", "7"}, "--to, --text, --date, --time and --no-accents belong to send", "status"},
        {{"send", "--to", "1", "--user", "ana"}, "--user and --password-stdin belong to login", "send"},
        {{"logout", "--password-stdin"}, "--user and --password-stdin belong to login", "logout"},
        // The password never comes from the command line.
        {{"login", "--password", "x"}, "unknown option --password", "login"},
        {{"login", "--password-stdin=Segredo-99"}, "--password-stdin takes no value", "login"},
        {{"--json=yes", "credits"}, "--json takes no value", ""},
        {{"send", "--no-accents=0", "--to", "1"}, "--no-accents takes no value", "send"},
        {{"login", "ana"}, "login takes no argument", "login"},
        // logout asks no gateway.
        {{"--gateway", "http://g", "logout"}, "logout takes neither --gateway nor --json", "logout"},
        {{"logout", "--json"}, "logout takes neither --gateway nor --json", "logout"},
        {{"send", "--text", "x"}, "send needs --to NUMBER", "send"},
        {{"send", "--to", "1", "--date", "01/01/2030"}, "--date and --time go together", "send"},
        {{"send", "--to", "1", "--time", "09:30"}, "--date and --time go together", "send"},
        {{"--gateway"}, "--gateway needs a value", ""},
        {{"send", "--to"}, "--to needs a value", "send"},
        {{"template"}, "template needs add, list, show or remove", "template"},
        {{"template", "add", "Lembrete"}, "template add needs --text TEXT or --file FILE", "template"},
        {{"template", "add", "L", "--text", "x", "--file", "t.txt"},
         "--text and --file cannot go together",
         "template"},
        {{"template", "add", "--text", "x"}, "template add takes one NAME", "template"},
        {{"template", "show"}, "template show takes one NAME", "template"},
        {{"template", "remove"}, "template remove takes one NAME", "template"},
        {{"template", "list", "x"}, "template takes no argument", "template"},
        {{"template", "add", "L", "--text", "x", "--replace=no"}, "--replace takes no value", "template"},
    };
    // Each command's usage line, in the order of the full usage.
    const std::string synopsis = "  torpedo-cli [--gateway URL] [--json] ";
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"credits", synopsis + "credits\n"},
        {"send", synopsis + "send --to NUMBER [--text TEXT] [--no-accents] [--date DD/MM/AAAA --time HH:MM]\n"},
        {"status", synopsis + "status ORDER\n"},
        {"cancel", synopsis + "cancel ORDER\n"},
        {"batch", synopsis +
                      "batch FILE --to-column COL\n"
                      "        (--template TEXT | --template-file PATH | --text-column COL) [--dry-run] "
                      "[--interval S]\n"
                      "        [--parallel N] [--rate N/s|N/min|N/h] [--jitter SECONDS]\n"
                      "        [--date DD/MM/AAAA --time HH:MM] [--separator ';'|','] "
                      "[--encoding utf-8|windows-1252]\n"
                      "        [--allow-landline] [--no-accents] [--retry-uncertain] [--retry-refused]\n"
                      "        [--report OUT.csv [--report-separator ';'|','] [--force]] [--yes]\n"
                      "        [--hours HH:MM-HH:MM|any] [--days DAYS] [--holidays KINDS|FILE] "
                      "[--outside-window schedule|skip]\n"
                      "        [--gateway-timezone ZONE] [--max-per-number N --per-days D]\n" +
                      synopsis + "batch list | show ID | cancel ID | refresh ID [--all] | due\n"},
        {"optout", synopsis + "optout add NUMBER | remove NUMBER | list | import FILE\n"},
        {"history", synopsis + "history [--csv] [--limit N] [--order ORDER] [--to NUMBER]\n" + synopsis +
                        "history refresh [ORDER...]\n"},
        {"login", synopsis + "login [--user NAME] [--password-stdin]\n"},
        {"logout", "  torpedo-cli logout\n"},
        {"template", synopsis + "template add NAME (--text TEXT | --file FILE) [--at RULE] [--replace]\n" + synopsis +
                         "template list | show NAME | remove NAME\n"},
    };
    std::string every;
    for (const auto& [name, line] : lines) {
        every += line;
    }
    for (const Case& c : cases) {
        try {
            cli::ParseCommandLine(c.args);
            ADD_FAILURE() << Shown(c.args) << ": accepted";
        } catch (const cli::UsageError& e) {
            EXPECT_EQ(e.what(), c.message) << Shown(c.args);
            if (c.usage.empty()) {
                EXPECT_THAT(e.usage(), HasSubstr("Usage:\n" + every)) << Shown(c.args);
            } else {
                // Only the command's own line.
                const auto own =
                    std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == c.usage; });
                ASSERT_NE(own, lines.end()) << c.usage;
                EXPECT_TRUE(e.usage().starts_with("Usage:\n" + own->second)) << Shown(c.args) << "\n" << e.usage();
                const auto forms = [](const std::string& text) {
                    std::size_t n = 0;
                    for (auto at = text.find("  torpedo-cli "); at != std::string::npos;
                         at = text.find("  torpedo-cli ", at + 1)) {
                        ++n;
                    }
                    return n;
                };
                EXPECT_EQ(forms(e.usage()), forms(own->second)) << Shown(c.args) << "\n" << e.usage();
            }
        }
    }
}

TEST(CommandLine, HelpAndVersionAreTextToPrint) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> holds;
        std::vector<std::string> lacks;
    };
    const Case cases[] = {
        {{"--help"},
         {"torpedo-cli [--gateway URL] [--json] send --to NUMBER", "status ORDER", "--gateway URL", "TORPEDO_PASSWORD",
          "Exit status"},
         {}},
        {{"-h"}, {"torpedo-cli [--gateway URL] [--json] credits"}, {}},
        {{"saldo", "--help"}, {"torpedo-cli [--gateway URL] [--json] credits"}, {}},
        // A command's own help: its options, not the others'.
        {{"send", "--help"}, {"send --to NUMBER", "--text TEXT", "HH:MM", "standard input"}, {"status ORDER"}},
        {{"--json", "status", "-h"}, {"status ORDER", "ORDER"}, {"--to"}},
        {{"credits", "--help", "--bogus"}, {"credits"}, {"--to"}},
        {{"send", "--help"}, {"--no-accents", "GSM 7-bit"}, {}},
        {{"login", "--help"},
         {"torpedo-cli [--gateway URL] [--json] login [--user NAME] [--password-stdin]", "--user NAME", "TORPEDO_USER",
          "first line of standard input", "a credits query", "Lembrar usuário e senha"},
         {"--to"}},
        {{"--help"},
         {"torpedo-cli [--gateway URL] [--json] login", "torpedo-cli logout", "the one login remembered"},
         {}},
        {{"template", "add", "--help"},
         {"template add NAME (--text TEXT | --file FILE) [--at RULE] [--replace]", "--file FILE", "--replace",
          "final line breaks dropped"},
         {"send --to"}},
        {{"--help"}, {"template list | show NAME | remove NAME", "Modelos de mensagem"}, {}},
    };
    for (const Case& c : cases) {
        const cli::Parsed parsed = cli::ParseCommandLine(c.args);
        ASSERT_TRUE(std::holds_alternative<cli::Print>(parsed)) << Shown(c.args);
        const std::string& text = std::get<cli::Print>(parsed).text;
        for (const std::string& h : c.holds) {
            EXPECT_THAT(text, HasSubstr(h)) << Shown(c.args);
        }
        for (const std::string& l : c.lacks) {
            EXPECT_THAT(text, Not(HasSubstr(l))) << Shown(c.args);
        }
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, std::vector<std::string>{"credits", "--version"}}) {
        const cli::Parsed parsed = cli::ParseCommandLine(args);
        ASSERT_TRUE(std::holds_alternative<cli::Print>(parsed)) << Shown(args);
        EXPECT_THAT(std::get<cli::Print>(parsed).text, MatchesRegex("torpedo-cli [0-9]+\\.[0-9]+\\.[0-9]+\n"));
    }
}

TEST(CommandLine, ArgvSkipsTheProgramName) {
    const char* argv[] = {"torpedo-cli", "status", "42", nullptr};
    EXPECT_EQ(cli::ParseCommandLine(3, argv), cli::Parsed(Invocation{.command = Command::Status, .order = "42"}));
    EXPECT_THROW(cli::ParseCommandLine(1, argv), cli::UsageError);
}

}  // namespace

// Every gateway operation can be asked for from the command line, under the
// command name the operations table gives it.
TEST(CommandLine, EveryOperationHasItsCommand) {
    for (const gateway::Operation& op : gateway::Operations()) {
        std::vector<std::string> args = {std::string(op.command)};
        for (const gateway::Parameter& p : op.parameters) {
            if (p.value == gateway::Value::Order) {
                args.push_back("42");
            } else if (p.value == gateway::Value::Number) {
                args.insert(args.end(), {"--to", "11987654321"});
            } else if (p.value == gateway::Value::Date) {
                args.insert(args.end(), {"--date", "01/01/2030", "--time", "10:00"});
            }
        }
        const cli::Parsed parsed = cli::ParseCommandLine(args);
        ASSERT_TRUE(std::holds_alternative<Invocation>(parsed)) << op.name;
        EXPECT_EQ(cli::NameOf(std::get<Invocation>(parsed).command), op.command) << op.name;
    }
}
