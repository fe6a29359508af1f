#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cli/command_line.hpp"
#include "cli/output.hpp"
#include "store/database.hpp"
#include "store/templates.hpp"

namespace CLI {
class App;
}

// torpedo-cli template: the saved message templates ("Modelos de
// mensagem") kept in the store.
namespace cli {

// The options and arguments of the template command, for its row of the
// command table.
void DefineTemplate(CLI::App& command, Invocation& into);
std::optional<std::string> CheckTemplate(const Invocation& parsed);

// template add NAME (--text TEXT | --file FILE) [--at RULE] [--replace],
// template list, show NAME, remove NAME. Gives the exit status: 0 done, 1
// could not (no such template, the name taken, the file or the database),
// 2 a name or a text that cannot be kept.
int RunTemplate(const Invocation& c, Output& out);

// No saved template has the name asked for. what(): an English sentence
// that names it and points to template list.
class UnknownTemplate : public std::runtime_error {
public:
    explicit UnknownTemplate(std::string_view name);
};

// The saved template `name` (as typed: trimmed before it is looked up),
// with its text and --at rule, for batch --template-name. Throws
// UnknownTemplate, or store::Error when the database fails.
store::SavedTemplate TemplateNamed(store::Database& db, std::string_view name);

}  // namespace cli
