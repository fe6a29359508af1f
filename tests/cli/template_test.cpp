// torpedo-cli template, run as a process, with the database in a temporary
// XDG_DATA_HOME that the store opened in this process shares.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/template_command.hpp"
#include "store/database.hpp"
#include "store/store_support.hpp"
#include "store/templates.hpp"
#include "support/child_process.hpp"
#include "support/temporary_dir.hpp"

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testsupport::ChildProcess;

namespace {

namespace fs = std::filesystem;
using Result = ChildProcess::Result;
using Json = nlohmann::json;

// The line break inside the text makes "template show" print it over two lines, and the names in
// braces must come back unfilled. The accented letters check that UTF-8 survives the command line,
// the database and the JSON output.
const std::string kReminder = "Olá {nome}, lembrete: sua consulta é {quando}.\nResponda SIM para confirmar.";

// Each test gets new directories, so it starts with no saved template. Data crosses between the
// two processes through the database file: what a finished Cli() run saved can be read with
// store::Templates here, and the other way round.
class TemplateCliTest : public ::testing::Test {
protected:
    // No gateway is asked: none is given, and none would answer.
    Result Cli(const std::vector<std::string>& args) {
        // XDG_DATA_HOME is not in this list: the child inherits it from this process, where data_
        // has set it.
        return ChildProcess::Run(TORPEDO_CLI_PATH, args,
                                 {"HOME=" + home_.path().string(), "TORPEDO_GATEWAY=http://127.0.0.1:9"});
    }
    // Writes the bytes as given, so a test can make a file that is not valid UTF-8, and returns
    // the full path for use after --file.
    fs::path Write(const std::string& name, const std::string& bytes) {
        const fs::path file = data_.Root() / name;
        storetest::WriteBytes(file, bytes);
        return file;
    }
    // A malformed answer fails the expectation but does not throw from the parser: with false as
    // the last argument, parse returns a discarded value instead.
    static Json Parsed(const Result& r) {
        EXPECT_THAT(r.out, MatchesRegex("\\{[^\n]*\\}\n")) << "one JSON object on one line";
        return Json::parse(r.out, nullptr, false);
    }

    testsupport::TemporaryDir home_;
    storetest::TempData data_;  // sets XDG_DATA_HOME for this process and its children
};

// The steps build on each other: two templates are added by the CLI and one by the store, both
// sides read them back, then two are removed. The names, counts and positions checked later depend
// on exactly these three.
TEST_F(TemplateCliTest, RoundTripThroughTheCliAndTheStore) {
    // The blanks around the name are dropped before it is saved, which the message and the lookup
    // by the bare name both show.
    const Result added =
        Cli({"template", "add", " Lembrete de consulta ", "--text", kReminder, "--at", "{data} {hora}"});
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, "saved template \"Lembrete de consulta\"\n");
    // From a file as batch --template-file reads one: the final line breaks dropped, the others kept.
    const fs::path file = Write("boleto.txt", "Seu boleto de {valor}\r\nvence em {vencimento}.\r\n\r\n");
    // Here --json stands before the command, further down it also follows it; both places must
    // work.
    const Result fromFile = Cli({"--json", "template", "add", "boleto", "--file", file.string()});
    EXPECT_EQ(fromFile.status, 0) << fromFile.err;
    EXPECT_EQ(fromFile.out, "{\"action\":\"template add\",\"name\":\"boleto\",\"replaced\":false}\n");

    {
        // The braces end templates and db before the next child starts, so no database object of
        // this process is alive while the CLI lists and removes.
        store::Database db;  // the CLI's file
        store::Templates templates(db);
        const std::optional<store::SavedTemplate> reminder = templates.Get("Lembrete de consulta");
        // ASSERT rather than EXPECT, because the next lines dereference the optional.
        ASSERT_TRUE(reminder.has_value());
        EXPECT_EQ(reminder->text, kReminder);
        EXPECT_EQ(reminder->at, "{data} {hora}");
        EXPECT_EQ(templates.Get("boleto")->text, "Seu boleto de {valor}\r\nvence em {vencimento}.");
        EXPECT_EQ(templates.Get("boleto")->at, std::nullopt);
        // Saved by this process and not by the CLI, so the list below proves that the CLI sees
        // what the store wrote.
        templates.Add("Aula", "Amanhã tem aula às {hora}", std::nullopt);
        // What batch --template-name gets.
        const store::SavedTemplate named = cli::TemplateNamed(db, "  Lembrete de consulta");
        EXPECT_EQ(named.text, kReminder);
        EXPECT_EQ(named.at, "{data} {hora}");
        try {
            cli::TemplateNamed(db, " Nenhum ");
            // Reached only when no exception came; without it a lookup that wrongly succeeds would
            // pass unnoticed.
            ADD_FAILURE() << "found";
        } catch (const cli::UnknownTemplate& e) {
            EXPECT_STREQ(e.what(), "no template named \"Nenhum\" (see torpedo-cli template list)");
        }
    }

    // Sorted by name without regard to case, not by time of saving: Aula was added last but comes
    // first, and by byte value "boleto" would follow "Lembrete", since capitals come before small
    // letters.
    EXPECT_EQ(Cli({"template", "list"}).out, "Aula\nboleto\nLembrete de consulta\n");
    const Result shown = Cli({"template", "show", "Lembrete de consulta"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    // The saving time differs on each run, so only its shape is checked. The braces are escaped
    // because a bare one would start a repetition count in the expression.
    EXPECT_THAT(shown.out, MatchesRegex("name: Lembrete de consulta\n"
                                        "at: \\{data\\} \\{hora\\}\n"
                                        "saved: [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\n"
                                        "text:\n"
                                        "Olá \\{nome\\}, lembrete: sua consulta é \\{quando\\}.\n"
                                        "Responda SIM para confirmar.\n"));
    EXPECT_THAT(Cli({"template", "show", "Aula"}).out, MatchesRegex("name: Aula\nsaved: [^\n]*\ntext:\n"
                                                                    "Amanhã tem aula às \\{hora\\}\n"))
        << "no at: line without a rule";

    const Json one = Parsed(Cli({"template", "show", "Lembrete de consulta", "--json"}));
    EXPECT_EQ(one["action"], "template show");
    EXPECT_EQ(one["template"]["name"], "Lembrete de consulta");
    EXPECT_EQ(one["template"]["text"], kReminder);
    EXPECT_EQ(one["template"]["at"], "{data} {hora}");
    // The twelve characters between T and Z are a time with milliseconds: eight for 09:30:00, one
    // for the point and three for the fraction.
    EXPECT_THAT(one["template"]["created"].get<std::string>(), MatchesRegex("[0-9-]{10}T[0-9:.]{12}Z"));
    const Json all = Parsed(Cli({"--json", "template", "list"}));
    // ASSERT, because indexing a const JSON array past its end is undefined, and the next lines
    // use positions 0 to 2.
    ASSERT_EQ(all["templates"].size(), 3u);
    EXPECT_EQ(all["templates"][0]["name"], "Aula");
    EXPECT_TRUE(all["templates"][0]["at"].is_null());
    EXPECT_EQ(all["templates"][1]["text"], "Seu boleto de {valor}\r\nvence em {vencimento}.");
    // Compares whole objects, so show and list must give the same fields with the same values, the
    // creation time included.
    EXPECT_EQ(all["templates"][2], one["template"]);

    const Result removed = Cli({"template", "remove", "boleto"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, "removed template \"boleto\"\n");
    EXPECT_EQ(Cli({"template", "remove", "Aula", "--json"}).out,
              "{\"action\":\"template remove\",\"name\":\"Aula\",\"removed\":true}\n");
    EXPECT_EQ(Cli({"template", "list"}).out, "Lembrete de consulta\n");
    EXPECT_EQ(Parsed(Cli({"template", "list", "--json"}))["templates"].size(), 1u);
    // The last count is taken through the store as well, so the removals are known to have reached
    // the file and not just the CLI's own listing.
    store::Database db;
    EXPECT_EQ(store::Templates(db).List().size(), 1u);
}

TEST_F(TemplateCliTest, ATakenNameIsKeptUnlessReplaceIsGiven) {
    // The first version has an --at rule so that the end of the test can tell a dropped rule from
    // one carried over.
    ASSERT_EQ(Cli({"template", "add", "Lembrete", "--text", "primeiro", "--at", "{data} 09:00"}).status, 0);
    const Result again = Cli({"template", "add", "Lembrete", "--text", "segundo"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "torpedo-cli: a template named \"Lembrete\" exists already (--replace replaces it)\n");
    const Json refused = Parsed(Cli({"--json", "template", "add", "Lembrete", "--text", "segundo"}));
    EXPECT_EQ(refused["action"], "template add");
    EXPECT_EQ(refused["error"]["kind"], "name-taken");
    {
        // Read after both refused runs, plain and --json, so neither of them may have changed the
        // text.
        store::Database db;
        EXPECT_EQ(store::Templates(db).Get("Lembrete")->text, "primeiro");
    }

    const Result replaced = Cli({"template", "add", "Lembrete", "--text", "segundo", "--replace"});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(replaced.out, "replaced template \"Lembrete\"\n");
    EXPECT_EQ(Cli({"template", "add", "Lembrete", "--text", "terceiro", "--replace", "--json"}).out,
              "{\"action\":\"template add\",\"name\":\"Lembrete\",\"replaced\":true}\n");
    store::Database db;
    // Copies the template out of the temporary optional, so it stays valid after this statement.
    const store::SavedTemplate now = *store::Templates(db).Get("Lembrete");
    EXPECT_EQ(now.text, "terceiro");
    EXPECT_EQ(now.at, std::nullopt) << "a replaced template has the rule it was given, here none";
}

// What cannot be done: 1 with a message (and with --json an object that
// says it), 2 for what cannot be kept, with nothing on standard output.
TEST_F(TemplateCliTest, ExitStatusesAndMessages) {
    // Needed twice below: "lembrete" must not find it, since lookup minds the case although the
    // listing order does not, and it is the one template left in the final count.
    ASSERT_EQ(Cli({"template", "add", "Lembrete", "--text", "texto"}).status, 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;  // on standard error
        std::string kind;     // of the --json error object
    };
    // The name of 81 characters is one over the limit. Bytes such as \xE7 and \xE3 are accented
    // letters in Latin-1 but do not form valid UTF-8 here. The name " Nenhum " is reported without
    // its blanks.
    const Case cases[] = {
        {{"template", "show", "Nenhum"},
         1,
         "no template named \"Nenhum\" (see torpedo-cli template list)",
         "unknown-template"},
        {{"template", "remove", " Nenhum "},
         1,
         "no template named \"Nenhum\" (see torpedo-cli template list)",
         "unknown-template"},
        {{"template", "show", "lembrete"},
         1,
         "no template named \"lembrete\" (see torpedo-cli template list)",
         "unknown-template"},
        {{"template", "add", "Novo", "--file", "/nonexistent/t.txt"},
         1,
         "cannot read the template file /nonexistent/t.txt",
         "cannot-read"},
        {{"template", "add", " ", "--text", "texto"}, 2, "the name is empty", "input"},
        {{"template", "show", "duas\nlinhas"},
         2,
         "the name holds a line break, a tab or another control character",
         "input"},
        {{"template", "add", std::string(81, 'x'), "--text", "texto"},
         2,
         "the name is longer than 80 characters",
         "input"},
        {{"template", "add", "Novo", "--text", ""}, 2, "--text: the text is empty", "input"},
        {{"template", "add", "Novo", "--text", "Promo\xE7\xE3o"}, 2, "--text: the text is not valid UTF-8", "input"},
        {{"template", "add", "Novo", "--text", "texto", "--at", "\xE0s 9h"},
         2,
         "the --at rule is not valid UTF-8",
         "input"},
        {{"template", "add", "Novo"}, 2, "template add needs --text TEXT or --file FILE", "usage"},
    };
    // Each case runs twice, plain and with --json, which must change neither the exit status nor
    // the message on standard error. As each run fails, none affects the next.
    for (const Case& c : cases) {
        for (const bool json : {false, true}) {
            std::vector<std::string> args = c.args;
            if (json) {
                // Only the copy gets the option in front; c.args keeps its positions, so c.args[1]
                // is still the subcommand in the checks below.
                args.insert(args.begin(), "--json");
            }
            const Result r = Cli(args);
            EXPECT_EQ(r.status, c.status) << c.args[1] << " " << c.args[2] << " json " << json;
            EXPECT_THAT(r.err, HasSubstr("torpedo-cli: " + c.message + "\n")) << c.args[2] << " json " << json;
            if (json) {  // every failure, a usage error too, prints its object
                const Json error = Parsed(r);
                // A usage error names just "template" as its action, while the other failures name
                // the subcommand too, as in "template add".
                EXPECT_EQ(error["action"], c.kind == "usage" ? "template" : "template " + c.args[1]);
                EXPECT_EQ(error["error"]["kind"], c.kind);
                EXPECT_EQ(error["error"]["message"], c.message);
            } else {
                EXPECT_EQ(r.out, "") << c.args[2] << " json " << json;
            }
        }
    }
    // The same encoding rule for a file: the message starts with the file's path where the cases
    // above have --text.
    const fs::path latin1 = Write("latin1.txt", "Promo\xE7\xE3o de ver\xE3o\n");
    const Result r = Cli({"template", "add", "Novo", "--file", latin1.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "torpedo-cli: " + latin1.string() + ": the text is not valid UTF-8\n");
    store::Database db;
    EXPECT_EQ(store::Templates(db).List().size(), 1u) << "nothing more was kept";
}

TEST_F(TemplateCliTest, ADatabaseThatCannotBeReadIsSaidAndLeftAsItWas) {
    // No CLI run has come before, so the folder for the database has to be made here.
    fs::create_directories(store::DefaultPath().parent_path());
    // A SQLite file starts with a fixed header text, so a run of x is not taken for an empty or
    // new database.
    const std::string garbage(8192, 'x');
    storetest::WriteBytes(store::DefaultPath(), garbage);
    const Result r = Cli({"--json", "template", "list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(store::DefaultPath().string()));
    EXPECT_EQ(Parsed(r)["error"]["kind"], "corrupt");
    // Byte for byte the same: the command may neither repair, replace nor delete a file it cannot
    // read.
    EXPECT_EQ(storetest::ReadBytes(store::DefaultPath()), garbage);
}

}  // namespace
