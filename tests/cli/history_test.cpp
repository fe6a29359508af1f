// torpedo-cli's history: what its actions keep, the history command's three
// forms, refresh, and a store that cannot be used standing in no sending's way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "batch/csv.hpp"
#include "batch/csv_writer.hpp"
#include "cli/command_line.hpp"
#include "cli/history_format.hpp"
#include "parse_cases.hpp"
#include "store/database.hpp"
#include "support/child_process.hpp"
#include "support/local_time.hpp"
#include "support/scripted_server.hpp"
#include "support/sim_server.hpp"
#include "temp_data.hpp"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using testsupport::ChildProcess;
using testsupport::ScriptedServer;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Result = ChildProcess::Result;

// Fixed width down to the milliseconds, so two such times compare in time order as plain strings.
// MatchesRegex has to match the whole text, so nothing may stand before or after the time.
constexpr const char* kIsoUtc = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z";

// Binary, so that a database file and its CR LF pairs come back unchanged. A file that cannot be
// opened reads as an empty string and raises no error; a test that looks for the absence of
// something must therefore also check that the file is there.
std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes the missing folders above the file first, since a store's folder does not exist before its
// first use, and then replaces whatever the file held.
void WriteBytes(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Splits at line feeds and drops them. A line feed at the very end adds no empty line, so "a\nb\n"
// gives two lines and "" gives none, which lets the tests count records with size(). An empty line
// in the middle still counts.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The output's last line, without its line feed: a send's order number.
std::string Order(const Result& r) { return r.out.substr(0, r.out.find('\n')); }

// Each test gets its own data folder and its own simulator, so orders, credits and records start
// afresh. Each Cli call is a separate process: what one command leaves for the next goes through
// the history file or through the simulator. The tests look at a run from three sides: its exit
// status and output, the records that a later history --json reads back, and the requests in the
// simulator's log.
class HistoryCliTest : public ::testing::Test {
protected:
    // torpedo-cli against the simulator with its account, the history in this test's folder.
    Result Cli(const std::vector<std::string>& args, const std::vector<std::string>& changes = {}) const {
        return ChildProcess::Run(TORPEDO_CLI_PATH, args, Environment(changes));
    }
    // The changes go after the usual settings, since the tests count on a later entry replacing an
    // earlier one of the same name. They also pass a bare name, such as TORPEDO_USER without an
    // equals sign, to run without that variable.
    std::vector<std::string> Environment(const std::vector<std::string>& changes = {}) const {
        std::vector<std::string> env = {"TORPEDO_GATEWAY=" + sim_.Base(), "TORPEDO_USER=demo",
                                        "TORPEDO_PASSWORD=" + password_, data_.Variable()};
        env.insert(env.end(), changes.begin(), changes.end());
        return env;
    }
    // Every kept action as history --json gives it, newest first.
    std::vector<Json> Records(std::vector<std::string> filter = {}) const {
        // The command goes in front of the caller's filter. The limit of 0 asks for every row;
        // without it the command stops at its default count and a test with more records would see
        // only the newest.
        filter.insert(filter.begin(), {"--json", "history", "--limit", "0"});
        const Result r = Cli(filter);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function that
        // returns records cannot do.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<Json> records;
        for (const std::string& line : Lines(r.out)) {
            // A line that is not JSON makes parse throw, which fails the test, so every line of
            // the output has to be a whole object.
            records.push_back(Json::parse(line));
        }
        return records;
    }
    // How many requests of one kind the simulator has had, from its log.
    int Requests(std::string_view kind) const {
        int n = 0;
        for (const std::string& line : Lines(sim_.Log())) {
            // The blank after the kind keeps a longer request name that begins with the same
            // letters from being counted.
            n += line.starts_with(std::string(kind) + " ") ? 1 : 0;
        }
        return n;
    }
    int Sends() const { return Requests("enviasms"); }
    int Queries() const { return Requests("ConsultaEnvio"); }

    clitest::TempData data_;
    // Has to be the same text as in sim_'s configuration, or the simulator refuses the runs. It is
    // an unusual string so that finding it in an output or a file can only mean that the password
    // got there.
    const std::string password_ = "Zk4-cofre-Distinto-8812";
    // The last value is the account's credits, which the credits command prints as 100 before
    // anything is sent.
    testsupport::SimServer sim_{sim::Config{"demo", "Zk4-cofre-Distinto-8812", 100}};
};

// The order of the six commands fixes the indexes used below: the first credits query is the
// oldest record, r[5], and the failed one is the newest, r[0]. A command added between them moves
// every index after it.
TEST_F(HistoryCliTest, EveryActionIsKeptWithItsFieldsNewestFirst) {
    ASSERT_EQ(Cli({"credits"}).out, "100\n");
    // The text has a bare line feed and accented letters on purpose: the record must show the
    // message as it was sent, with CR LF, and not as it was typed.
    const Result sent = Cli({"send", "--to", "11987654321", "--text", "Olá\nação"});
    ASSERT_EQ(sent.status, 0) << sent.err;
    const std::string now = Order(sent);
    // A day ahead, so the order is still waiting when the cancel below reaches the simulator. The
    // helper gives the time first and the date second.
    const auto [hora, data] = testsupport::HoraData(std::chrono::system_clock::now() + std::chrono::hours(24));
    const Result scheduled = Cli({"send", "--to", "21900001111", "--text", "depois", "--date", data, "--time", hora});
    ASSERT_EQ(scheduled.status, 0) << scheduled.err;
    const std::string later = Order(scheduled);
    // Besides making its own record, this query gives the earlier send its state, which r[4] is
    // checked for below.
    ASSERT_EQ(Cli({"status", now}).out, "ENVIADO\n");
    ASSERT_EQ(Cli({"cancel", later}).out, later + "\n");
    // Nothing is expected to listen on this local port, so the connection fails without a reply.
    // The failed action must still be kept.
    ASSERT_EQ(Cli({"credits", "--gateway", "http://127.0.0.1:1"}).status, 1);

    // Reading the history adds no record of its own: six commands give six records, and the later
    // calls of Records find the same ones.
    const std::vector<Json> r = Records();
    ASSERT_EQ(r.size(), 6u);
    for (std::size_t i = 0; i < r.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i) + ": " + r[i].dump());
        EXPECT_EQ(r[i]["origin"], "cli");
        EXPECT_EQ(r[i]["user"], "demo");
        EXPECT_THAT(r[i]["started"].get<std::string>(), MatchesRegex(kIsoUtc));
        EXPECT_THAT(r[i]["ended"].get<std::string>(), MatchesRegex(kIsoUtc));
        // A string comparison is enough because both have the fixed width of kIsoUtc. Equal is
        // allowed, as an action can begin and end within one millisecond.
        EXPECT_LE(r[i]["started"].get<std::string>(), r[i]["ended"].get<std::string>());
        EXPECT_EQ(r[i]["batch"], nullptr);
        if (i > 0) {
            EXPECT_LT(r[i]["id"].get<long>(), r[i - 1]["id"].get<long>());  // newest first
        }
    }
    const Json& failed = r[0];
    EXPECT_EQ(failed["action"], "credits");
    EXPECT_EQ(failed["gateway"], "http://127.0.0.1:1");
    EXPECT_EQ(failed["outcome"], "failed");
    // No answer arrived, so the reply is null and not an empty text, and the failure says what
    // happened instead.
    EXPECT_EQ(failed["reply"], nullptr);
    EXPECT_EQ(failed["failure"]["kind"], "could-not-connect");
    // The first letter is left out so that the check holds whether the message writes the word
    // with a capital or not.
    EXPECT_THAT(failed["failure"]["message"].get<std::string>(), HasSubstr("onnect"));

    const Json& cancel = r[1];
    EXPECT_EQ(cancel["action"], "cancel");
    EXPECT_EQ(cancel["order"], later);
    EXPECT_EQ(cancel["reply"], "OK " + later);
    // A cancel names only the order. The number of the sending it cancels is not copied into its
    // record.
    EXPECT_EQ(cancel["number"], nullptr);

    const Json& status = r[2];
    EXPECT_EQ(status["action"], "status");
    EXPECT_EQ(status["order"], now);
    EXPECT_EQ(status["reply"], "ENVIADO");
    EXPECT_EQ(status["state"], "ENVIADO");

    const Json& sched = r[3];
    EXPECT_EQ(sched["action"], "scheduled-send");
    EXPECT_EQ(sched["gateway"], sim_.Base());
    EXPECT_EQ(sched["number"], "21900001111");
    EXPECT_EQ(sched["message"], "depois");
    EXPECT_EQ(sched["date"], data);
    EXPECT_EQ(sched["time"], hora);
    EXPECT_EQ(sched["order"], later);
    EXPECT_EQ(sched["state"], "CANCELADO");  // the cancel went through
    // The state's time is the end of the action that brought it, here the cancel, and not the end
    // of the send itself.
    EXPECT_EQ(sched["state_time"], cancel["ended"]);

    const Json& send = r[4];
    EXPECT_EQ(send["action"], "send");
    EXPECT_EQ(send["number"], "11987654321");
    EXPECT_EQ(send["message"], "Olá\r\nação");  // as it went, in UTF-8
    EXPECT_EQ(send["parts"], 1);
    EXPECT_EQ(send["date"], nullptr);
    EXPECT_EQ(send["time"], nullptr);
    EXPECT_EQ(send["order"], now);
    EXPECT_EQ(send["reply"], "OK " + now);
    EXPECT_EQ(send["outcome"], "answered");
    EXPECT_EQ(send["failure"], nullptr);
    EXPECT_EQ(send["state"], "ENVIADO");  // the status query's, later
    EXPECT_THAT(send["state_time"].get<std::string>(), MatchesRegex(kIsoUtc));

    const Json& credits = r[5];
    EXPECT_EQ(credits["action"], "credits");
    EXPECT_EQ(credits["reply"], "100");
    EXPECT_EQ(credits["order"], nullptr);
    // Zero and not null, unlike the other fields that a credits query has no use for.
    EXPECT_EQ(credits["parts"], 0);

    // The filters pick the same records.
    auto ids = [](const std::vector<Json>& records) {
        std::vector<long> out;
        for (const Json& j : records) {
            out.push_back(j["id"].get<long>());
        }
        return out;
    };
    const long id[] = {r[0]["id"], r[1]["id"], r[2]["id"], r[3]["id"], r[4]["id"], r[5]["id"]};
    // The order filter finds every action on an order and not just the send that made it: the
    // status query, id[2], and the send, id[4].
    EXPECT_THAT(ids(Records({"--order", now})), ElementsAre(id[2], id[4]));
    EXPECT_THAT(ids(Records({"--order", later})), ElementsAre(id[1], id[3]));
    EXPECT_THAT(ids(Records({"--to", "21900001111"})), ElementsAre(id[3]));
    // The two filters must both hold. The number is the scheduled sending's and the order is the
    // immediate one's, so no record fits.
    EXPECT_THAT(ids(Records({"--to", "21900001111", "--order", now})), IsEmpty());
    // The status query on this order has no number, so adding --to leaves only the send.
    EXPECT_THAT(ids(Records({"--to", "11987654321", "--order", now})), ElementsAre(id[4]));
    const Result two = Cli({"history", "--json", "--limit", "2"});
    ASSERT_EQ(Lines(two.out).size(), 2u);
    // A limit of 2 keeps the two newest, so the second line is the cancel.
    EXPECT_EQ(Json::parse(Lines(two.out)[1])["id"], id[1]);
}

// --to finds the sendings to a number however it is typed, as the batch
// normalises it, and still the ones kept as typed.
TEST_F(HistoryCliTest, ToMatchesANumberTypedInAnyBrazilianForm) {
    ASSERT_EQ(Cli({"send", "--to", "11987655551", "--text", "um"}).status, 0);
    ASSERT_EQ(Cli({"send", "--to", "21998765432", "--text", "outro"}).status, 0);
    ASSERT_EQ(Cli({"send", "--to", "11987655551", "--text", "dois"}).status, 0);
    // Gives the texts of the sendings that --to finds, newest first. The texts differ, so they
    // tell which records matched.
    const auto messages = [&](const std::string& to) {
        std::vector<std::string> out;
        for (const Json& j : Records({"--to", to})) {
            out.push_back(j["message"].get<std::string>());
        }
        return out;
    };
    // The forms add brackets, blanks, dots, a dash, the country code 55 or a leading 0. Taking
    // these away leaves the same eleven digits each time: "+55 11 98765-5551" and "011 98765 5551"
    // both become 11987655551, which is what the records hold.
    for (const char* typed :
         {"11987655551", "(11) 98765-5551", "+55 11 98765-5551", "011 98765 5551", " 11.98765.5551"}) {
        EXPECT_THAT(messages(typed), ElementsAre("dois", "um")) << typed;
    }
    EXPECT_THAT(messages("(21) 99876-5432"), ElementsAre("outro"));
    EXPECT_THAT(messages("(11) 98765-5552"), IsEmpty());
    // Text that is no number matches nothing and is no error: Records also checks for status 0 and
    // an empty standard error.
    EXPECT_THAT(messages("abc"), IsEmpty());
    // The limit and the number filter work together: of the two sendings that match, only the
    // newer is printed.
    const Result limited = Cli({"--json", "history", "--limit", "1", "--to", "(11) 98765-5551"});
    ASSERT_EQ(Lines(limited.out).size(), 1u);
    EXPECT_EQ(Json::parse(Lines(limited.out)[0])["message"], "dois");
}

TEST_F(HistoryCliTest, DefaultFormIsOneEscapedLinePerRecordAndCsvHasAHeader) {
    // The reply holds what each form must cope with: an escape character that could change a
    // terminal's colours, a CR LF that would break one line per record, and a comma and quotes
    // that CSV has to quote.
    ScriptedServer server({ScriptedServer::Send(ScriptedServer::Reply("A\x1B[31mB\r\nC,\"D\""))});
    ASSERT_EQ(Cli({"credits", "--gateway", server.base()}).status, 0);
    const Result sent = Cli({"send", "--to", "11987654321", "--text", "um, \"dois\"\ntrês"});
    ASSERT_EQ(sent.status, 0) << sent.err;
    const std::string order = Order(sent);

    const Result lines = Cli({"history"});
    EXPECT_EQ(lines.status, 0) << lines.err;
    // Each column is as wide as its longest entry. "send" is padded to the seven characters of
    // "credits" and then come the two blanks, five in all; the "-" in place of a number is padded
    // to eleven characters, so twelve blanks follow it. The order's width is known only at run
    // time, hence the computed padding. A doubled pair of backslashes in the pattern stands for
    // one backslash in the output.
    const std::string time = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";
    // The columns line up, two blanks apart; the reply's controls are escaped.
    EXPECT_THAT(Lines(lines.out),
                ElementsAre(MatchesRegex(time + "  send     11987654321  " + order + "  -  OK " + order),
                            MatchesRegex(time + "  credits  -            -" + std::string(order.size() - 1, ' ') +
                                         "  -  A\\\\x1B\\[31mB\\\\x0D\\\\x0AC,\"D\"")));

    const Result csv = Cli({"history", "--csv"});
    EXPECT_EQ(csv.status, 0) << csv.err;
    std::istringstream in(csv.out);
    // The separator is set by hand because the reader must split at the comma that the history's
    // CSV uses. Reading the output back with a real parser shows that the quoting is right, which
    // comparing text would show less directly.
    batch::CsvOptions comma;
    comma.separator = ',';
    batch::CsvReader reader(in, comma);
    // The header constant ends with its line feed, so the first line is cut with its own. An
    // output without a line feed would give an empty text here and fail.
    EXPECT_EQ(csv.out.substr(0, csv.out.find('\n') + 1), cli::HistoryCsvHeader());
    std::vector<std::vector<std::string>> rows;
    for (batch::CsvRow row; reader.Next(row);) {
        rows.push_back(row.fields);
    }
    ASSERT_EQ(rows.size(), 2u);
    const std::string header(cli::HistoryCsvHeader());
    // Finds a column's place by walking the header from comma to comma. In "a,bc,d" the name "bc"
    // fails at 0, the walk moves to 2 and the index to 1, and there "bc," matches. The comma is
    // part of the match so that a longer name with the same beginning does not count; the name
    // must therefore be a column of the header other than the last.
    auto column = [&](std::string_view name) {
        std::size_t index = 0;
        for (std::size_t at = 0; header.compare(at, name.size() + 1, std::string(name) + ",") != 0;) {
            at = header.find(',', at) + 1;
            ++index;
        }
        return index;
    };
    EXPECT_EQ(rows[0][column("action")], "send");
    EXPECT_EQ(rows[0][column("message")], "um, \"dois\"\r\ntrês");  // quoted, whole
    EXPECT_EQ(rows[0][column("order")], order);
    EXPECT_EQ(rows[1][column("reply")], "A\x1B[31mB\r\nC,\"D\"");  // the bytes as they came
    EXPECT_EQ(rows[1][column("outcome")], "answered");
}

// Many processes write to one history file at the same moment, and none may lose its record or its
// sending.
TEST_F(HistoryCliTest, TwentySendsAtOnceGiveTwentyRecordsAndNoError) {
    constexpr int kRuns = 20;
    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (int i = 0; i < kRuns; ++i) {
        // Constructing the object starts the process. All are started before the first Wait, so
        // they overlap; waiting inside this loop would run them one after another and test
        // nothing. Each has its own number, from 11900010 to 11900029.
        runs.push_back(std::make_unique<ChildProcess>(
            TORPEDO_CLI_PATH,
            std::vector<std::string>{"send", "--to", "119000" + std::to_string(10 + i), "--text", "m"}, Environment()));
    }
    for (int i = 0; i < kRuns; ++i) {
        EXPECT_EQ(runs[i]->Wait(), 0) << "run " << i << ": " << runs[i]->ErrorOutput();
        // The status alone is not enough: a run that could not use the store still sends and exits
        // with 0, and only warns on standard error. An empty standard error shows that no run gave
        // up on the history.
        EXPECT_EQ(runs[i]->ErrorOutput(), "") << "run " << i;
    }
    EXPECT_EQ(Sends(), kRuns);
    const std::vector<Json> records = Records();
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kRuns));
    for (const Json& r : records) {
        EXPECT_EQ(r["outcome"], "answered") << r.dump();
        EXPECT_EQ(r["action"], "send") << r.dump();
    }
    // One more: the default form stops at 20.
    ASSERT_EQ(Cli({"credits"}).status, 0);
    // There are now 21 records, and the command without --limit prints only the newest 20, while
    // Records asks for all of them.
    EXPECT_EQ(Lines(Cli({"history"}).out).size(), cli::kHistoryLimit);
    EXPECT_EQ(Records().size(), static_cast<std::size_t>(kRuns + 1));
}

TEST_F(HistoryCliTest, ThePasswordIsNeitherKeptNorShown) {
    // Held open, so the -wal and -shm files stay while the runs write through them.
    ASSERT_EQ(Cli({"credits"}).status, 0);
    store::Database held(data_.File());
    const auto [hora, data] = testsupport::HoraData(std::chrono::system_clock::now() + std::chrono::hours(24));
    // These runs cover a plain send, a JSON one, a connection that fails and a refused login. The
    // wrong password contains the right one, so printing or keeping even the refused one would be
    // caught by the same search.
    std::vector<Result> results = {
        Cli({"send", "--to", "11987654321", "--text", "oi"}),
        Cli({"--json", "send", "--to", "11987654321", "--text", "depois", "--date", data, "--time", hora}),
        Cli({"credits", "--gateway", "http://127.0.0.1:1"}),
        Cli({"credits"}, {"TORPEDO_PASSWORD=errada-" + password_}),
    };
    const std::string later = Json::parse(results[1].out)["order"];
    results.push_back(Cli({"status", later}));
    results.push_back(Cli({"history", "refresh"}));
    results.push_back(Cli({"cancel", later}));
    results.push_back(Cli({"history", "refresh", later, "--json"}));
    results.push_back(Cli({"history", "--limit", "0"}));
    results.push_back(Cli({"history", "--limit", "0", "--json"}));
    results.push_back(Cli({"history", "--limit", "0", "--csv"}));
    // The ten are the first credits query, the four runs in the list, the status query, two
    // queries by the first refresh (the immediate order, not asked about before, and the scheduled
    // one, still open), the cancel, and one query by the second refresh. results[8] is the JSON
    // listing only if its index is right: it is results[9], while results[8] is the default form,
    // one line per record.
    EXPECT_EQ(Lines(results[8].out).size(), 10u);  // every run above was kept
    for (const Result& r : results) {
        EXPECT_THAT(r.out + r.err, Not(HasSubstr(password_)));
    }
    // The empty suffix is the database itself. The existence check matters because a missing file
    // reads as empty and would pass the search.
    for (const std::string suffix : {"", "-wal", "-shm"}) {
        const fs::path file = data_.File().string() + suffix;
        EXPECT_TRUE(fs::exists(file)) << file;
        EXPECT_THAT(ReadBytes(file), Not(HasSubstr(password_))) << file;
    }
}

TEST_F(HistoryCliTest, AStoreThatCannotBeUsedNeverStopsASending) {
    // A real history file, to break in two ways: its schema version (the
    // header's user_version) past this program's, and its second page.
    const clitest::TempData made;
    // Made in a folder of its own, so the fixture's history is not touched.
    ASSERT_EQ(ChildProcess::Run(TORPEDO_CLI_PATH, {"credits"}, Environment({made.Variable()})).status, 0);
    const std::string good = ReadBytes(made.File());
    // With more than three pages of 4096 bytes, the second page lies wholly inside the file and
    // overwriting it leaves the size as it was.
    ASSERT_GT(good.size(), 3 * 4096u);
    std::string newer = good;
    // SQLite keeps user_version as four bytes at offset 60, highest byte first, so 0, 0, 0, 99
    // reads as version 99.
    newer[60] = newer[61] = newer[62] = 0;
    newer[63] = 99;
    std::string damaged = good;
    // Bytes 4096 to 8191. The first page, with the SQLite header, stays whole, so the file still
    // looks like a database and the damage shows only when more of it is read.
    std::fill(damaged.begin() + 4096, damaged.begin() + 2 * 4096, '\xA5');

    struct Case {
        std::string name;
        std::string bytes;  // the database file's; none: a plain file where its folder goes
        // Also goes into a regular expression below, so it must hold no character with a special
        // meaning there.
        std::string why;
    };
    const Case cases[] = {
        {"not a database", std::string(4096, 'x'), "not an SQLite database"},
        {"a damaged database", damaged, "damaged"},
        {"a newer schema", newer, "schema version 99"},
        {"a file in the folder's place", "", "not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so one broken store does not reach the next.
        const clitest::TempData data;
        // With no bytes given, a plain file takes the name of the folder that should hold the
        // database, so the folder cannot be made.
        const fs::path file = c.bytes.empty() ? data.Root() / "torpedo" : data.File();
        WriteBytes(file, c.bytes.empty() ? "a file" : c.bytes);
        const std::string before = ReadBytes(file);
        // The simulator is shared by the cases, so the sendings are counted from here and not from
        // zero.
        const int sends = Sends();

        const Result r = ChildProcess::Run(TORPEDO_CLI_PATH, {"send", "--to", "11987654321", "--text", "oi"},
                                           Environment({data.Variable()}));
        EXPECT_EQ(r.status, 0);
        // Only the order number goes to standard output, so a script that reads it is not
        // disturbed by the warning, which is one line on standard error.
        EXPECT_THAT(r.out, MatchesRegex("[0-9]+\n"));
        EXPECT_EQ(Sends(), sends + 1);  // the SMS went
        EXPECT_THAT(r.err, MatchesRegex("torpedo-cli: the history is off for this run: [^\n]*\n"));
        EXPECT_THAT(r.err, HasSubstr(c.why));
        EXPECT_EQ(ReadBytes(file), before);  // byte for byte

        // Reading it is an error, with the store's sentence; the file stays as it was.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"history"}, std::vector<std::string>{"history", "refresh", "1001"}}) {
            // A send can do without the history, but these two commands have nothing to work on
            // without it, so the same broken store now gives status 1.
            const Result read = ChildProcess::Run(TORPEDO_CLI_PATH, args, Environment({data.Variable()}));
            EXPECT_EQ(read.status, 1) << args.size();
            EXPECT_EQ(read.out, "");
            EXPECT_THAT(read.err, MatchesRegex("torpedo-cli: [^\n]*" + c.why + "[^\n]*\n"));
        }
        EXPECT_EQ(ReadBytes(file), before);
    }
    EXPECT_EQ(Queries(), 0);  // refresh asked nothing
}

TEST_F(HistoryCliTest, RefreshFollowsAScheduledOrderToCanceladoOnThisGatewayOnly) {
    const auto [hora, data] = testsupport::HoraData(std::chrono::system_clock::now() + std::chrono::hours(24));
    const Result scheduled = Cli({"send", "--to", "11987654321", "--text", "depois", "--date", data, "--time", hora});
    ASSERT_EQ(scheduled.status, 0) << scheduled.err;
    const std::string later = Order(scheduled);
    const Result sent = Cli({"send", "--to", "11987654321", "--text", "agora"});
    const std::string now = Order(sent);
    // The records of an order come newest first, so the last is the send that made it. Status
    // queries and cancels on the same order stand before it.
    auto stateOf = [&](const std::string& order) {
        const std::vector<Json> rows = Records({"--order", order});
        return rows.empty() ? Json() : rows.back()["state"];  // the send's row, oldest
    };
    // The gateway's OK to a send is not a state. The field stays null until a query or a cancel
    // brings one.
    EXPECT_EQ(stateOf(later), nullptr);

    // A gateway that holds none of these orders is asked nothing, and needs no account.
    const Result elsewhere = Cli({"history", "refresh", "--gateway", "http://127.0.0.1:1"}, {"TORPEDO_USER"});
    EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
    EXPECT_EQ(elsewhere.out, "");

    EXPECT_EQ(Queries(), 0);

    const Result first = Cli({"history", "refresh"});
    EXPECT_EQ(first.status, 0) << first.err;
    // Both orders are asked about, one query each. The scheduled one is AGENDADO, which is not
    // final, so a later refresh without names would ask again; ENVIADO is final.
    EXPECT_EQ(first.out, now + "  ENVIADO\n" + later + "  AGENDADO\n");  // newest first
    EXPECT_EQ(stateOf(later), "AGENDADO");
    EXPECT_EQ(stateOf(now), "ENVIADO");

    // A cancel the gateway accepted is the order's state: nothing left open,
    // no query, no password asked for.
    ASSERT_EQ(Cli({"cancel", later}).status, 0);
    EXPECT_EQ(stateOf(later), "CANCELADO");
    // Still the two from the refresh: a cancel is another kind of request and is not counted here.
    EXPECT_EQ(Queries(), 2);
    // The password is taken out of the environment, so this run succeeds only if it finds nothing
    // to ask before it needs the account.
    const Result none = Cli({"history", "refresh"}, {"TORPEDO_PASSWORD"});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(Queries(), 2);
    // Naming the order asks about it although CANCELADO is final, so the count goes from 2 to 3.
    const Result second = Cli({"history", "refresh", "--json", later});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "{\"action\":\"status\",\"reply\":\"CANCELADO\",\"order\":\"" + later + "\"}\n");
    EXPECT_EQ(Queries(), 3);

    // Named orders are asked for whatever their state; one query that fails makes it 1.
    const Result named = Cli({"history", "refresh", now, later});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, now + "  ENVIADO\n" + later + "  CANCELADO\n");
    // Unlike the refresh without names, which passes over orders of other gateways, a named order
    // is asked for at the gateway given, so the failed connection shows.
    const Result down = Cli({"history", "refresh", later, "--gateway", "http://127.0.0.1:1"});
    EXPECT_EQ(down.status, 1);
    EXPECT_EQ(down.out, "");
    EXPECT_THAT(down.err, MatchesRegex("torpedo-cli: order " + later + ": [^\n]*onnect[^\n]*\n"));
    const Result stranger = Cli({"history", "refresh", "424242"});
    EXPECT_EQ(stranger.status, 0);  // answered, as status takes any answer
    EXPECT_EQ(stranger.out, "424242  ERRO: pedido não encontrado\n");
}

// An order the gateway does not know (one given by a gateway that has since
// forgotten it, say): refresh keeps the refusal as the query's answer, not
// as the order's state, and does not ask for it again unless named.
TEST_F(HistoryCliTest, RefreshAsksNoMoreForAnOrderTheGatewayDoesNotKnow) {
    const Result sent = Cli({"send", "--to", "11987654321", "--text", "agora"});
    ASSERT_EQ(sent.status, 0) << sent.err;
    const std::string known = Order(sent);
    {
        // The record is written straight into the store because the simulator never gave this
        // order. The block closes the database before the next command opens it.
        store::Database db(data_.File());
        store::History history(db);
        gateway::ActionRecord forgotten;
        forgotten.action = gateway::Action::SendNow;
        forgotten.origin = "cli";
        // Must be the simulator's address: a refresh without names follows only the orders kept
        // for the gateway it talks to.
        forgotten.baseAddress = sim_.Base();
        forgotten.number = "11987654321";
        forgotten.message = "antes";
        // Later than the real send, so this order comes first in the refresh's output.
        forgotten.started = forgotten.ended = std::chrono::system_clock::now();
        forgotten.reply = "OK 777777";
        forgotten.order = "777777";
        // The same two steps as a real action: the record is begun first and then completed with
        // its reply and order.
        history.Started(forgotten);
        history.Finished(forgotten);
    }
    const Result first = Cli({"history", "refresh"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "777777  ERRO: pedido não encontrado\n" + known + "  ENVIADO\n");
    const std::vector<Json> rows = Records({"--order", "777777"});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["action"], "status");
    EXPECT_EQ(rows[0]["reply"], "ERRO: pedido não encontrado");
    EXPECT_EQ(rows[0]["state"], nullptr) << "a refusal is no state of the order";
    // The send's state is still null, just as before the refresh, so the state alone cannot tell
    // the next refresh to leave this order out. The refusal kept as the query's reply has to.
    EXPECT_EQ(rows[1]["state"], nullptr);
    EXPECT_EQ(Queries(), 2);

    const Result second = Cli({"history", "refresh"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(Queries(), 2) << "neither the unknown order nor the ENVIADO one is asked again";
    const Result named = Cli({"history", "refresh", "777777"});
    EXPECT_EQ(named.out, "777777  ERRO: pedido não encontrado\n");
    EXPECT_EQ(Queries(), 3);
}

TEST_F(HistoryCliTest, StoreCheckReadsEveryPageAndNamesADamagedStore) {
    const Result none = Cli({"store", "check"});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "no store yet: " + data_.File().string() + "\n");
    // A check of a store that does not exist must not create one.
    EXPECT_FALSE(fs::exists(data_.File()));

    {
        store::Database db(data_.File());
        store::History history(db);
        // Enough records to spread over many pages, so the file has a middle page to damage. The
        // orders run from 1000 to 1299.
        for (int i = 0; i < 300; ++i) {
            gateway::ActionRecord r;
            r.action = gateway::Action::SendNow;
            r.origin = "cli";
            r.baseAddress = sim_.Base();
            r.number = "11987654321";
            // The byte FA is ú in Latin-1: a record holds its message in that encoding, while the
            // command's output is UTF-8.
            r.message = "Mensagem de teste n\xFAmero " + std::to_string(i);
            r.started = r.ended = std::chrono::system_clock::now();
            r.reply = "OK " + std::to_string(1000 + i);
            r.order = std::to_string(1000 + i);
            history.Started(r);
            history.Finished(r);
        }
    }
    const Result healthy = Cli({"store", "check"});
    EXPECT_EQ(healthy.status, 0) << healthy.err;
    EXPECT_EQ(healthy.out, "healthy: " + data_.File().string() + "\n");
    EXPECT_EQ(healthy.err, "");

    std::string damaged = ReadBytes(data_.File());
    // The start of the page in the middle of the file. With 100 pages, 100 / 2 is 50 and the
    // offset is 204800. Dividing by 4096 first keeps it on a page boundary.
    const std::size_t page = 4096 * (damaged.size() / 4096 / 2);
    ASSERT_GT(page, 4096u);
    // A b-tree page of SQLite begins with its header, so these twelve bytes are enough to spoil
    // the page. The first page is whole and the file opens as a database; only a check that reads
    // every page finds this.
    std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(page), 12, '\xA5');
    WriteBytes(data_.File(), damaged);
    const Result refused = Cli({"store", "check"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_THAT(refused.err, MatchesRegex("torpedo-cli: Refused the torpedo database " + data_.File().string() +
                                          ": it is damaged or not torpedo's \\(quick_check: [^\n]*\\); it was left as "
                                          "it is\\.\n"));
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not the whole
    // binary file.
    EXPECT_TRUE(ReadBytes(data_.File()) == damaged) << "the file changed";
    EXPECT_EQ(Cli({"store"}).status, 2);
    EXPECT_EQ(Cli({"store", "check", "--json"}).status, 2);
}

TEST_F(HistoryCliTest, NoHistoryYetListsNothingAndMakesNoFile) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"history"}, std::vector<std::string>{"history", "--json"},
          std::vector<std::string>{"history", "refresh"}}) {
        const Result r = Cli(args);
        EXPECT_EQ(r.status, 0) << args.back() << ": " << r.err;
        EXPECT_EQ(r.out, "") << args.back();
    }
    // With --csv an empty history still prints the header, so a reader of the output finds its
    // columns.
    EXPECT_EQ(Cli({"history", "--csv"}).out, cli::HistoryCsvHeader());
    EXPECT_FALSE(fs::exists(data_.File()));
}

TEST_F(HistoryCliTest, UsageErrorsExitTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // An empty value and a missing one are told apart, and -1 is taken as the limit's value and
    // not as an option. The word refresh is recognised after an option too. The last case is the
    // UTF-8 form of U+1F600, which the message names by its code point.
    const Case cases[] = {
        {{"history", "--limit", "x"}, "--limit takes a count of rows (0 for every row), not x"},
        {{"history", "--limit", "-1"}, "not -1"},
        {{"history", "--limit", "1.5"}, "not 1.5"},
        {{"history", "--limit", ""}, "--limit takes a count"},
        {{"history", "--limit"}, "--limit needs a value"},
        {{"history", "--json", "--csv"}, "--json and --csv cannot go together"},
        {{"history", "refresh", "--limit", "3"}, "history refresh takes no --limit"},
        {{"history", "--csv", "refresh"}, "history refresh takes no --csv"},
        {{"history", "refresh", "1", "--to", "119"}, "history refresh takes no --to"},
        {{"history", "everything"}, "history takes no argument"},
        {{"history", "--text", "x"}, "belong to send"},
        {{"history", "--to", "\xF0\x9F\x98\x80"}, "U+1F600"},
    };
    for (const Case& c : cases) {
        const Result r = Cli(c.args);
        const std::string shown = clitest::Shown(c.args);
        EXPECT_EQ(r.status, 2) << shown << "\n" << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.err)) << shown;
        if (std::find(c.args.begin(), c.args.end(), "--json") != c.args.end()) {
            EXPECT_THAT(r.out, HasSubstr("\"kind\":\"usage\"")) << shown;  // --json: the failure's object
        } else {
            EXPECT_EQ(r.out, "") << shown;
        }
    }
}

TEST(HistoryCommandLine, UsableCommandLines) {
    using cli::Command;
    using cli::Invocation;
    struct Case {
        std::vector<std::string> args;
        Invocation parsed;
    };
    // Fields not named keep their defaults, and C++ wants the named ones in the order in which
    // Invocation declares them. "007" is read as decimal 7. After refresh, the words that are not
    // options become orders, even with an option and its value before them.
    const Case cases[] = {
        {{"history"}, {.command = Command::History}},
        {{"history", "--json"}, {.command = Command::History, .json = true}},
        {{"--json", "history", "--limit", "0"}, {.command = Command::History, .json = true, .limit = 0}},
        {{"history", "--csv", "--limit", "007", "--order", "1001", "--to", "119"},
         {.command = Command::History, .to = "119", .order = "1001", .csv = true, .limit = 7}},
        {{"history", "refresh"}, {.command = Command::History, .refresh = true}},
        {{"history", "refresh", "1001", "1002", "--json"},
         {.command = Command::History, .json = true, .refresh = true, .orders = {"1001", "1002"}}},
        {{"history", "refresh", "--gateway", "http://g", "1001"},
         {.command = Command::History, .gateway = "http://g", .refresh = true, .orders = {"1001"}}},
    };
    clitest::ExpectInvocations(cases);
}

TEST(HistoryFormat, CsvFieldsAndTimes) {
    struct Case {
        std::string text;
        std::string field;
    };
    // A field is quoted only when it holds a comma, a quote, or a line break, and a quote inside
    // it is doubled. The semicolon is no separator in this format, so the last text stays bare.
    const Case fields[] = {
        {"", ""},
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"lf\n", "\"lf\n\""},
        {"ação; ok", "ação; ok"},
    };
    for (const Case& c : fields) {
        std::string field;
        // The field starts empty because AppendField adds to what is there. No separator is
        // written before a first field.
        batch::CsvWriter(batch::kMachineCsv).AppendField(field, c.text);
        EXPECT_EQ(field, c.field) << "text: " << c.text;
    }
    using std::chrono::milliseconds;
    const std::chrono::system_clock::time_point epoch{};
    EXPECT_EQ(cli::IsoUtc(epoch), "1970-01-01T00:00:00.000Z");
    // The last millisecond of a year: rounding to the nearest second would carry it into 2027.
    EXPECT_EQ(cli::IsoUtc(epoch + milliseconds(1798761599999)), "2026-12-31T23:59:59.999Z");
    // A time before 1970 must be rounded down to its second. One millisecond before the epoch is
    // second -1 plus 999 milliseconds; cutting toward zero would give second 0 and a negative
    // remainder.
    EXPECT_EQ(cli::IsoUtc(epoch - milliseconds(1)), "1969-12-31T23:59:59.999Z");
}

}  // namespace
