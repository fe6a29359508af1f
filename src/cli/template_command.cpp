#include "cli/template_command.hpp"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "cli/history_format.hpp"
#include "cli/report.hpp"
#include "cli/store_command.hpp"

namespace cli {
namespace {

using Json = nlohmann::ordered_json;

std::string Line(const Json& object) { return JsonLineOf(object.dump(-1, ' ', false, Json::error_handler_t::replace)); }

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Ends the command: a message on standard error, with --json also an
// object that says it, and an exit status.
struct Stop {
    int status;
    std::string kind;
    std::string message;
};

std::string_view ActionName(TemplateAction action) {
    switch (action) {
        case TemplateAction::Add:
            return "template add";
        case TemplateAction::List:
            return "template list";
        case TemplateAction::Show:
            return "template show";
        case TemplateAction::Remove:
            return "template remove";
    }
    return "template";
}

Json TemplateJson(const store::SavedTemplate& t) {
    return {{"name", t.name},
            {"text", t.text},
            {"at", t.at ? Json(*t.at) : Json(nullptr)},
            {"created", IsoUtc(t.created)},
            {"updated", IsoUtc(t.updated)}};
}

// The whole file, its final line breaks dropped as $(...) drops them (as
// batch --template-file reads it), at most what a template may hold.
std::string ReadText(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        throw Stop{1, "cannot-read", path + " is a folder, not a file"};
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw Stop{1, "cannot-read", "cannot read the template file " + path};
    }
    std::string text(store::kMaxTemplateText + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        throw Stop{1, "cannot-read", "cannot read the template file " + path};
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// Why `what` cannot be kept: exit status 2.
void Refuse(std::optional<store::TemplateProblem> problem, const std::string& what = "") {
    if (problem) {
        throw Stop{2, "input", what + std::string(store::to_string(*problem))};
    }
}

int Add(const Invocation& c, const std::string& name, Output& out) {
    const std::string text = c.text ? *c.text : ReadText(*c.file);
    Refuse(store::CheckTemplateText(text), c.text ? "--text: " : *c.file + ": ");
    if (c.templateAt) {
        Refuse(store::CheckTemplateRule(*c.templateAt));
    }
    store::Database db;
    const store::Templates::Saved saved = store::Templates(db).Add(
        name, text, c.templateAt ? std::optional<std::string_view>(*c.templateAt) : std::nullopt, c.replace);
    if (saved == store::Templates::Saved::NameTaken) {
        throw Stop{1, "name-taken", "a template named " + Quoted(name) + " exists already (--replace replaces it)"};
    }
    const bool replaced = saved == store::Templates::Saved::Replaced;
    if (c.json) {
        out.Write(Line({{"action", "template add"}, {"name", name}, {"replaced", replaced}}));
    } else {
        out.Write((replaced ? "replaced template " : "saved template ") + Quoted(name) + "\n");
    }
    return 0;
}

int List(const Invocation& c, Output& out) {
    store::Database db = StoreToRead();
    const std::vector<store::SavedTemplate> all = store::Templates(db).List();
    if (c.json) {
        Json templates = Json::array();
        for (const store::SavedTemplate& t : all) {
            templates.push_back(TemplateJson(t));
        }
        out.Write(Line({{"action", "template list"}, {"templates", templates}}));
        return 0;
    }
    std::string text;
    for (const store::SavedTemplate& t : all) {
        text += t.name + "\n";
    }
    out.Write(text);
    return 0;
}

int Show(const Invocation& c, const std::string& name, Output& out) {
    store::Database db = StoreToRead();
    const store::SavedTemplate t = TemplateNamed(db, name);
    if (c.json) {
        out.Write(Line({{"action", "template show"}, {"template", TemplateJson(t)}}));
        return 0;
    }
    std::string text = "name: " + t.name + "\n";
    if (t.at) {
        text += "at: " + *t.at + "\n";
    }
    text += "saved: " + LocalTime(t.updated) + "\ntext:\n" + t.text + "\n";
    out.Write(text);
    return 0;
}

int Remove(const Invocation& c, const std::string& name, Output& out) {
    store::Database db;
    if (!store::Templates(db).Remove(name)) {
        throw UnknownTemplate(name);
    }
    if (c.json) {
        out.Write(Line({{"action", "template remove"}, {"name", name}, {"removed", true}}));
    } else {
        out.Write("removed template " + Quoted(name) + "\n");
    }
    return 0;
}

int Run(const Invocation& c, Output& out) {
    std::string name;
    if (c.templateName) {
        store::CheckedTemplateName checked = store::CheckTemplateName(*c.templateName);
        Refuse(checked.problem);
        name = std::move(checked.name);
    }
    switch (*c.templateAction) {
        case TemplateAction::Add:
            return Add(c, name, out);
        case TemplateAction::List:
            return List(c, out);
        case TemplateAction::Show:
            return Show(c, name, out);
        case TemplateAction::Remove:
            return Remove(c, name, out);
    }
    return 2;
}

}  // namespace

void DefineTemplate(CLI::App& command, Invocation& into) {
    CLI::App* add = command.add_subcommand("add", "Saves a message template under NAME.");
    add->add_option("NAME", into.templateName, "The template's name (at most 80 characters, on one line).")
        ->type_name("");
    add->add_option("--text", into.text, "The template's text: batch's {column} fields, {{ and }} for braces.")
        ->type_name("TEXT");
    add->add_option("--file", into.file, "Reads the text from a UTF-8 file, its final line breaks dropped.")
        ->type_name("FILE");
    add->add_option("--at", into.templateAt, "The rule for each row's moment, kept with the text.")->type_name("RULE");
    add->add_flag("--replace", into.replace, "Replaces the text and rule of a template saved under NAME.");
    add->callback([&into] { into.templateAction = TemplateAction::Add; });
    CLI::App* list = command.add_subcommand("list", "Lists the saved templates' names, one per line.");
    list->callback([&into] { into.templateAction = TemplateAction::List; });
    CLI::App* show = command.add_subcommand("show", "Prints a saved template: its name, --at rule and text.");
    show->add_option("NAME", into.templateName, "The template's name.")->type_name("");
    show->callback([&into] { into.templateAction = TemplateAction::Show; });
    CLI::App* remove = command.add_subcommand("remove", "Deletes a saved template.");
    remove->add_option("NAME", into.templateName, "The template's name.")->type_name("");
    remove->callback([&into] { into.templateAction = TemplateAction::Remove; });
    command.require_subcommand(0, 1);
}

std::optional<std::string> CheckTemplate(const Invocation& parsed) {
    if (!parsed.templateAction) {
        return "template needs add, list, show or remove";
    }
    if (*parsed.templateAction == TemplateAction::Add) {
        if (parsed.text && parsed.file) {
            return "--text and --file cannot go together";
        }
        if (!parsed.text && !parsed.file) {
            return "template add needs --text TEXT or --file FILE";
        }
    }
    return std::nullopt;
}

UnknownTemplate::UnknownTemplate(std::string_view name)
    : std::runtime_error("no template named " + Quoted(name) + " (see torpedo-cli template list)") {}

store::SavedTemplate TemplateNamed(store::Database& db, std::string_view name) {
    std::optional<store::SavedTemplate> found = store::Templates(db).Get(name);
    if (!found) {
        throw UnknownTemplate(store::CheckTemplateName(name).name);
    }
    return std::move(*found);
}

int RunTemplate(const Invocation& c, Output& out) {
    Stop stop{};
    try {
        return Run(c, out);
    } catch (const Stop& s) {
        stop = s;
    } catch (const store::TemplateError& e) {
        stop = {2, "input", e.what()};
    } catch (const UnknownTemplate& e) {
        stop = {1, "unknown-template", e.what()};
    } catch (const store::Error& e) {
        stop = {1, std::string(store::to_string(e.kind())), e.what()};
    }
    Fail(out, c.json, ActionName(*c.templateAction), stop.kind, stop.message);
    return stop.status;
}

}  // namespace cli
