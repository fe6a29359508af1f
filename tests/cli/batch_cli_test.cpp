// torpedo-cli batch and optout, run as processes against the simulator,
// with the database in a temporary XDG_DATA_HOME.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/batch_options.hpp"
#include "cli/command_line.hpp"
#include "gateway/gateway.hpp"
#include "gateway/record.hpp"
#include "parse_cases.hpp"
#include "store/history.hpp"
#include "store/journal.hpp"
#include "store/store_support.hpp"
#include "support/child_process.hpp"
#include "support/local_time.hpp"
#include "support/pty_child.hpp"
#include "support/scripted_server.hpp"
#include "support/sim_server.hpp"

using store::SendState;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ChildProcess;
using testsupport::PtyChild;
using testsupport::ScriptedServer;

namespace {

namespace fs = std::filesystem;
using Result = ChildProcess::Result;

// TORPEDO_BATCH_DATA names the folder of the test data; wrapping it in std::string first makes the
// + join strings, which two literals cannot do. Two tests depend on this file's rows: the
// dry-run-to-sent test checks them one by one, and ExitStatuses counts the five numbers it sends
// to when no opt-out list is set. A row added or changed there has to be carried into both.
const std::string kFixture = std::string(TORPEDO_BATCH_DATA) + "/lista.csv";

// How many sends to each number a simulator's log holds.
std::map<std::string, int> SendsByNumber(const std::string& log) {
    // The map starts empty and ++ creates a number's entry at zero, so a number never sent to has
    // no entry rather than a 0. Callers therefore look it up with find or count, or compare the
    // whole map, and at() throws when the number is absent.
    std::map<std::string, int> sends;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // The trailing space is part of the match, so only the send action is counted and log
        // lines of other actions are passed over. A line break inside a message is written in the
        // log as an escaped \r\n, so one send stays on one line and getline counts it once.
        if (line.starts_with("enviasms ")) {
            // Six is the length of para=" so at lands on the first digit, and the value runs up to
            // the closing quote: para="11987654321" yields 11987654321. A send line is expected to
            // carry that field.
            const auto at = line.find("para=\"") + 6;
            ++sends[line.substr(at, line.find('"', at) - at)];
        }
    }
    return sends;
}

// Builds a `;` file with a header and count rows, each with its own name and its own mobile
// number. Tests that count sends per number need the numbers distinct. The header is row 1, so
// index i ends up as row i + 2 in the program's output: index 0 is row 2.
std::string Rows(int count) {
    std::string csv = "nome;celular\n";
    for (int i = 0; i < count; ++i) {
        // Adding 10000 and cutting the first character pads the last four digits with zeros. Index
        // 7 gives 1000 and 10007, so (11) 91000-0007; index 10000 moves on to (11) 91001-0000.
        // Index 0 is 11910000000 once normalized, the number the Ctrl+C test looks for.
        csv += "Cliente " + std::to_string(i) + ";(11) 9" + std::to_string(1000 + i / 10000) + "-" +
               std::to_string(10000 + i % 10000).substr(1) + "\n";
    }
    return csv;
}

// A batch run outside the sending window's tests goes without one, so that
// it sends the same at whatever hour the tests run: `--hours any` unless it
// names its own hours.
std::vector<std::string> Unwindowed(std::vector<std::string> args) {
    // The size is checked first so that args[1] can be read. The command has to be the first
    // argument: a line that opens with --json is left as it is. `batch due` would be taken here
    // for a batch file called due, so the test that uses it starts the process with
    // ChildProcess::Run directly and gets no --hours.
    const bool run =
        args.size() >= 2 && args[0] == "batch" && args[1] != "list" && args[1] != "show" && args[1] != "cancel";
    // The option is looked for as an element of its own, so a test that sets its hours through Cli
    // must write --hours and the value as two arguments; the joined form --hours=... would not be
    // seen and a second --hours would be added.
    if (run && std::find(args.begin(), args.end(), "--hours") == args.end()) {
        args.insert(args.end(), {"--hours", "any"});
    }
    return args;
}

// gtest builds a new object for each TEST_F, so each test starts with its own store and its own
// simulator. Within one test, successive Cli calls share both: opt-outs, batches and earlier sends
// left by one call change what the next one prints, so the order of calls in a test is part of
// what it checks. The test process also opens the same store itself, to compare the journal with
// the simulator's log.
class BatchCliTest : public ::testing::Test {
protected:
    // The desk on the gateway's zone, here and in the children: a --date and
    // --time the test writes are what the gateway reads.
    void SetUp() override {
        // The value is copied into a string at once, because the pointer from getenv may stop
        // being valid when setenv changes the variable just below.
        if (const char* tz = std::getenv("TZ")) {
            savedTz_ = tz;
        }
        // The last argument 1 replaces a TZ already set; with 0 the machine's own zone would stay
        // and the written times would shift.
        setenv("TZ", "America/Sao_Paulo", 1);
        // The C library keeps its own copy of the zone; tzset makes it read TZ again so that local
        // time conversions in this process follow the change.
        tzset();
    }
    void TearDown() override {
        // An unset TZ is put back as unset and not as an empty string: the C library reads an
        // empty TZ as UTC, while an unset one means the system's zone. Without this step the zone
        // would leak into tests run later in the same process.
        if (savedTz_) {
            setenv("TZ", savedTz_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // Starts the program, waits for it to end and returns its status, output and error output. The
    // arguments pass through Unwindowed, so a test of the default sending window cannot use this
    // method for its runs and calls ChildProcess::Run itself.
    Result Cli(const std::vector<std::string>& args, std::vector<std::string> changes = {}) {
        return ChildProcess::Run(TORPEDO_CLI_PATH, Unwindowed(args), Environment(changes));
    }
    // The three defaults point a child at this test's simulator with the demo account.
    std::vector<std::string> Environment(const std::vector<std::string>& changes = {}) const {
        std::vector<std::string> env = {"TORPEDO_GATEWAY=" + sim_.Base(), "TORPEDO_USER=demo", "TORPEDO_PASSWORD=demo"};
        // The changes come after the defaults, so a replaced name stands in the list twice and the
        // later entry has to win. Tests that send TORPEDO_GATEWAY to a server of their own rely on
        // this, as they count the requests that server receives.
        env.insert(env.end(), changes.begin(), changes.end());
        return env;
    }
    // Writes the bytes unchanged, with no conversion of encoding or line ends, since several tests
    // depend on exact bytes such as a lone 0xE3 or a CRLF. The file lands in the test's temporary
    // folder and a second call with the same name addresses the same path.
    fs::path Write(const std::string& name, const std::string& bytes) {
        const fs::path file = data_.Root() / name;
        storetest::WriteBytes(file, bytes);
        return file;
    }
    // Opens the store afresh on each call and lets go of it on return, so it sees what the child
    // processes have written up to then and holds nothing open while the next child runs.
    std::vector<store::Batch> Batches() {
        store::Database db;
        return store::Journal(db).Batches();
    }

    // Holds nothing when TZ was unset before the test, which TearDown must tell apart from a TZ
    // set to an empty string.
    std::optional<std::string> savedTz_;
    storetest::TempData data_;
    testsupport::SimServer sim_;
};

// Windows-1252, `;`, quoted fields, a line break inside a quoted message,
// messy numbers, a landline, a repeated row and an opted-out number.
TEST_F(BatchCliTest, TheFixtureFromDryRunToSentToNothingLeft) {
    // The opt-out has to exist before the dry run, or row 8 would count as one to send. The number
    // is typed with country code, brackets and hyphen and stored as 11912345678, the form in which
    // the file's own 5511912345678 is also compared.
    ASSERT_EQ(Cli({"optout", "add", "+55 (11) 91234-5678"}).out, "11912345678 opted out\n");
    // The column is asked for as Celular here and as celular in ExitStatuses, on the same file, so
    // the lookup must accept either spelling. The dry run, the send and the repeat all copy this
    // vector: the same file and options are what make them one batch.
    const std::vector<std::string> batch = {"batch", kFixture, "--to-column", "Celular", "--text-column", "mensagem"};
    std::vector<std::string> dry = batch;
    dry.push_back("--dry-run");
    const Result preview = Cli(dry);
    EXPECT_EQ(preview.status, 0) << preview.err;
    for (const char* line : {
             "row 2 (line 2): to send to 11987654321, 1 SMS part\n",
             "row 3 (line 3): to send to 21998765432, 1 SMS part\n",
             "row 4 (line 5): invalid, bad number (landline): 011 3456-7890\n",
             "row 5 (line 6): invalid, bad number (missing-ninth-digit): (11) 8765-4321\n",
             "row 6 (line 7): duplicate of row 2, not sent again\n",
             "row 8 (line 9): descadastrado: 11912345678\n",
             "row 9 (line 10): invalid, empty message: 0 15 31 99123-4567\n",
             "row 11 (line 12): to send to 11999990000, 2 SMS parts\n",
             "10 rows (separator ';', windows-1252)\n",
             "to send: 4 rows, 5 SMS parts\n",
             "not sent: 4 invalid, 1 duplicate, 1 descadastrado\n",
             "credits: 100\n",
         }) {
        EXPECT_THAT(preview.out, HasSubstr(line));
    }
    EXPECT_THAT(SendsByNumber(sim_.Log()), ::testing::IsEmpty());
    EXPECT_THAT(Batches(), ::testing::IsEmpty()) << "a dry run writes no journal";

    std::vector<std::string> sendAll = batch;
    sendAll.insert(sendAll.end(), {"--yes", "--report", (data_.Root() / "report.csv").string()});
    const Result sent = Cli(sendAll);
    // Status 3 means the run finished but not each row went: the four valid rows were sent, the
    // invalid ones stay behind. The dry run of the same file returned 0, as it reports problems
    // without counting them as a failure.
    EXPECT_EQ(sent.status, 3) << "some rows are invalid\n" << sent.err;
    EXPECT_THAT(sent.out, HasSubstr("4 requests this run: 4 enviado, 0 recusado, 0 falhou, 0 incerto"));
    EXPECT_EQ(
        SendsByNumber(sim_.Log()),
        (std::map<std::string, int>{{"11987654321", 1}, {"21998765432", 1}, {"11999990000", 1}, {"11977771111", 1}}));
    // The line break inside the quoted field reaches the gateway as CR LF, and the log shows it
    // escaped, hence the doubled backslashes here. The report further down has the real two bytes
    // inside a quoted field.
    EXPECT_THAT(sim_.Log(), HasSubstr("texto=\"Bruno, lembrete:\\r\\nfatura dia 11.\""));
    // Curly quotes and the euro sign sit in the part of Windows-1252 that differs from Latin-1, so
    // finding them as UTF-8 in the log shows that the file was decoded with the right table.
    EXPECT_THAT(sim_.Log(), HasSubstr("texto=\"Obrigado, Ivo: “pagamento recebido” €\""));
    const std::string report = storetest::ReadBytes(data_.Root() / "report.csv");
    // The three leading bytes are the UTF-8 byte order mark, by which spreadsheets recognise the
    // encoding. A hex escape takes as many hex digits as follow it; it ends properly here only
    // because the next letter, r, is not one.
    EXPECT_THAT(report, ::testing::StartsWith("\xEF\xBB\xBFrow;number as typed;number;message;parts;state;order;"
                                              "reply or reason;scheduled for\r\n"));
    // The message is quoted because it contains the separator, and 1001 is the order number taken
    // from the reply OK 1001. The last column stays empty for a row sent at once. Row 4 below has
    // the reverse: no normalized number, no order, and the reason in the reply column.
    EXPECT_THAT(report, HasSubstr("\n2;(11) 98765-4321;11987654321;\"Olá Ana; sua fatura vence dia 10.\";1;enviado;"
                                  "1001;OK 1001;\r\n"));
    EXPECT_THAT(report, HasSubstr("\n3;+55 21 99876-5432;21998765432;\"Bruno, lembrete:\r\nfatura dia 11.\";1;enviado;"
                                  "1002;OK 1002;\r\n"));
    EXPECT_THAT(report, HasSubstr("\n4;011 3456-7890;;Olá Carla;1;invalid;;bad number (landline);\r\n"));
    EXPECT_THAT(report, HasSubstr("\n8;5511912345678;11912345678;Olá Elisa;1;descadastrado;;"));

    // The dry run now reads the journal of the run just made, so rows already sent show their
    // state and order instead of counting as still to send.
    const Result again = Cli(dry);
    EXPECT_THAT(again.out, HasSubstr("to send: 0 rows, 0 SMS parts\n"));
    EXPECT_THAT(again.out, HasSubstr("row 2 (line 2): enviado before to 11987654321, order 1001\n"));
    std::vector<std::string> sendAgain = batch;
    sendAgain.push_back("--yes");
    EXPECT_THAT(Cli(sendAgain).out, HasSubstr("0 requests this run"));
    // The size and the Each below are needed together: four numbers, each with exactly one send,
    // rule out both a repeated row and a new number. Each alone would also pass on an empty map.
    EXPECT_EQ(SendsByNumber(sim_.Log()).size(), 4u);
    EXPECT_THAT(SendsByNumber(sim_.Log()), ::testing::Each(::testing::Pair(::testing::_, 1)));
}

// A single send counts as a batch's row: typed in any form, the number is
// kept in the batch's; the dry run, the totals, the report and --json say
// which rows went before, when and where; --allow-repeat sends them.
TEST_F(BatchCliTest, AMessageSentBeforeIsNotSentAgainUnlessAllowed) {
    // This sets up the earlier send: Oi Ana to 11987654321. The file below writes the number as
    // +55 11 98765-4321 and builds the text from Oi {nome}, so a match is only possible on the
    // normalized number and the filled-in text, not on what was typed.
    const Result single = Cli({"send", "--to", "(11) 98765-4321", "--text", "Oi Ana"});
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(SendsByNumber(sim_.Log()), (std::map<std::string, int>{{"11987654321", 1}}));
    const std::string file = Write("clientes.csv", "nome;celular\nAna;+55 11 98765-4321\nBia;11987654322\n").string();
    const std::vector<std::string> batch = {"batch", file, "--to-column", "celular", "--template", "Oi {nome}"};
    std::vector<std::string> dry = batch;
    dry.push_back("--dry-run");
    const Result preview = Cli(dry);
    EXPECT_EQ(preview.status, 0) << preview.err;
    // The sentence is checked in two pieces because the date and time of the single send stand
    // between them and change with each test run.
    EXPECT_THAT(preview.out, HasSubstr("row 2 (line 2): already sent, not sent again: 11987654321 (the same message "
                                       "went to the number on "));
    EXPECT_THAT(preview.out, HasSubstr(" in a single send (enviado); --allow-repeat sends it again)\n"));
    EXPECT_THAT(preview.out, HasSubstr("to send: 1 row, 1 SMS part\n"));
    EXPECT_THAT(preview.out, HasSubstr("already sent: 1 row (the same message to the same number within 24 hours), "
                                       "not sent again; --allow-repeat sends them\n"));

    std::vector<std::string> send = batch;
    send.insert(send.end(), {"--yes", "--report", (data_.Root() / "relatorio.csv").string()});
    const Result sent = Cli(send);
    // A row skipped because its message went before counts as done, so the status is 0, unlike an
    // invalid row, which makes it 3.
    EXPECT_EQ(sent.status, 0) << "every row went, one of them before\n" << sent.err;
    EXPECT_THAT(sent.out, HasSubstr("1 row was not sent: the same message went to the number before"));
    EXPECT_EQ(SendsByNumber(sim_.Log()), (std::map<std::string, int>{{"11987654321", 1}, {"11987654322", 1}}));
    EXPECT_THAT(storetest::ReadBytes(data_.Root() / "relatorio.csv"),
                HasSubstr("\n2;+55 11 98765-4321;11987654321;Oi Ana;1;já enviado;;\"the same message went to"));

    // Another template for the same text, in JSON: still none again.
    std::vector<std::string> json = {"batch",      file,          "--to-column", "celular",
                                     "--template", "Oi  {nome} ", "--yes",       "--json"};
    // The doubled space and the trailing space in this template must not make the text a new
    // message. Both rows count now: Ana went in the single send and Bia in the run above.
    const Result again = Cli(json);
    EXPECT_THAT(again.out, HasSubstr("\"already_sent\":2"));
    EXPECT_THAT(again.out, HasSubstr("\"already_sent_this_run\":2"));
    EXPECT_EQ(SendsByNumber(sim_.Log()).at("11987654321"), 1);

    // Only this flag is added to the same line, so the rise from one send to two for each number
    // comes from it alone. Ana's two are the single send and this run, Bia's the earlier batch and
    // this run.
    json.push_back("--allow-repeat");
    EXPECT_EQ(Cli(json).status, 0);
    EXPECT_EQ(SendsByNumber(sim_.Log()), (std::map<std::string, int>{{"11987654321", 2}, {"11987654322", 2}}));
}

// A gateway that answers the credits at once and each send after 300 ms.
ScriptedServer::PerConnection SlowGateway() {
    // The outer list is by connection: the first gets the credits, the second the delayed reply.
    // Tests open more connections than there are scripts here, nine in the stopped-run test, so
    // the last script has to serve all the later ones. The 300 ms are the time in which a test can
    // act while a request is still out.
    return {{{ScriptedServer::Send(ScriptedServer::Reply("100"))},
             {ScriptedServer::Pause(std::chrono::milliseconds(300)),
              ScriptedServer::Send(ScriptedServer::Reply("OK 1001"))}}};
}

// The "para" of each request a scripted server received.
std::map<std::string, int> RequestsByNumber(const ScriptedServer& server) {
    std::map<std::string, int> numbers;
    for (const std::string& head : server.requests()) {
        // The credits query has no para= and is skipped, so the map holds sends only. Five is the
        // length of para=; the value ends at the next & or at the space before the HTTP version.
        // With para= at 20 and the & at 36 the length is 36 - 20 - 5 = 11, a mobile number with
        // its area code.
        if (const auto at = head.find("para="); at != std::string::npos) {
            ++numbers[head.substr(at + 5, head.find_first_of("& ", at + 5) - at - 5)];
        }
    }
    return numbers;
}

// Two torpedo-cli runs of one batch against a slow gateway: the first,
// stopped (SIGSTOP) with its request out and continued within its lease,
// is live all along; the second, with --retry-uncertain, neither makes its
// row "incerto" nor sends it, sends the rest and names the first run.
// Every number once.
TEST_F(BatchCliTest, ARunStoppedAndContinuedWithinItsLeaseStaysLive) {
    // Declared before the child process so that it outlives it: locals are destroyed in reverse
    // order, and the run needs its gateway until it ends.
    ScriptedServer slow(SlowGateway());
    const std::string file = Write("seis.csv", Rows(6)).string();
    // Both runs and the dry run are made from these arguments. A different template or file would
    // make another batch, and the second run would then have no row held by the first.
    const std::vector<std::string> args =
        Unwindowed({"batch", file, "--to-column", "celular", "--template", "Oi {nome}", "--yes"});
    const std::vector<std::string> environment = Environment({"TORPEDO_GATEWAY=" + slow.base()});
    ChildProcess first(TORPEDO_CLI_PATH, args, environment);
    ASSERT_TRUE(slow.waitForRequests(2)) << first.ErrorOutput();  // the credits, then the first row
    // The signal must arrive during the 300 ms before the reply, so that the row is still marked
    // as being sent when the process freezes. Waiting for the second request above is what places
    // it there.
    first.Signal(SIGSTOP);
    std::vector<std::string> dry = args;
    dry.push_back("--dry-run");
    // Shows that the claim of the stopped run can be read from outside: the row is reported as
    // enviando in another run and not as cut off, although that process does nothing at the
    // moment.
    EXPECT_THAT(ChildProcess::Run(TORPEDO_CLI_PATH, dry, environment).out,
                HasSubstr("row 2 (line 2): enviando in another run (run 1 of "));
    std::vector<std::string> retry = args;
    retry.push_back("--retry-uncertain");
    // Runs to its end while the first process stays frozen, so the five free rows must go here and
    // the sixth must be left alone even with --retry-uncertain.
    const Result second = ChildProcess::Run(TORPEDO_CLI_PATH, retry, environment);
    // A stopped process cannot exit, so it has to be continued before Wait, which would otherwise
    // never return. Once awake it takes in the reply to row 2, finds the other rows sent, and ends
    // with 0.
    first.Signal(SIGCONT);
    EXPECT_EQ(first.Wait(), 0) << first.ErrorOutput();
    EXPECT_EQ(second.status, 3) << "one row was the first run's\n" << second.err;
    EXPECT_THAT(second.out, HasSubstr("1 row was not sent by this run: run "));
    EXPECT_THAT(second.out, HasSubstr(" is sending them; run the batch again once it ends\n"));
    EXPECT_THAT(second.out, Not(HasSubstr("cut off by an earlier run")));
    EXPECT_THAT(second.out, HasSubstr("5 requests this run: 5 enviado"));
    const std::map<std::string, int> sent = RequestsByNumber(slow);
    // The three checks together give one send per row: six different numbers, nine requests of
    // which three are credits queries (first run, dry run, second run), and a count of one for
    // each number.
    EXPECT_EQ(sent.size(), 6u);
    EXPECT_EQ(slow.requests().size(), 9u) << "three credits queries and six sends";
    EXPECT_THAT(sent, ::testing::Each(::testing::Pair(::testing::_, 1)));
    store::Database db;
    // Batches().at(0) throws if there is no batch, which ends the test with an error instead of
    // reading past the end.
    const std::vector<store::BatchRow> rows = store::Journal(db).Rows(Batches().at(0).id);
    ASSERT_EQ(rows.size(), 6u);
    for (const store::BatchRow& row : rows) {
        EXPECT_EQ(row.state, SendState::Enviado) << "row " << row.row;
    }
}

// The store removed, or replaced by another file, under a running batch:
// the run stops with an error instead of going on into a file nobody reads
// (where a second run, in the new file, would send every row again).
TEST_F(BatchCliTest, AStoreRemovedOrReplacedUnderARunningBatchStopsIt) {
    // Both cases use the same store path one after the other, so the first must leave nothing
    // there for the second. Files and server are made anew in each pass.
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "removed");
        ScriptedServer slow(SlowGateway());
        const std::string file = Write(replaced ? "trocado.csv" : "removido.csv", Rows(6)).string();
        ChildProcess run(TORPEDO_CLI_PATH,
                         Unwindowed({"batch", file, "--to-column", "celular", "--template", "Oi {nome}", "--yes"}),
                         Environment({"TORPEDO_GATEWAY=" + slow.base()}));
        // Waits for the credits query and the first row's request, so that the store goes while a
        // send is under way and more rows are still due.
        ASSERT_TRUE(slow.waitForRequests(2)) << run.ErrorOutput();
        const fs::path path = store::DefaultPath();
        const fs::path aside = path.string() + (replaced ? ".trocado" : ".removido");
        // Renaming leaves the open file intact under its new name, so the child's writes would go
        // on succeeding. It can only notice by checking that its path still leads to the file it
        // opened.
        fs::rename(path, aside);
        // The copy has the same content as the original but is a different file, so comparing
        // contents would not show the change; the run has to compare the file's identity.
        if (replaced) {
            fs::copy_file(aside, path);
        }
        EXPECT_EQ(run.Wait(), 1);
        EXPECT_THAT(run.ErrorOutput(), HasSubstr(replaced ? "was replaced by another file while this run was using it"
                                                          : "was removed while this run was using it"));
        // The two are the credits query and the row already out when the store went. A third would
        // be a row sent with nowhere to record it.
        EXPECT_EQ(slow.requests().size(), 2u) << "a request after the store went";
        // Takes away the copy left by the replaced case. In the removed case there is nothing at
        // the path, and fs::remove then just returns false.
        fs::remove(path);
    }
}

// A number cell longer than a number, a bad area code and Excel's
// scientific form each get their reason, the last a hint.
TEST_F(BatchCliTest, DryRunSaysWhyANumberIsRefused) {
    // At 100000 digits the cell is far past any number, so the message must show its first 64
    // characters and the size instead of the whole cell.
    const std::string digits(100000, '9');
    const std::string file = Write("numeros.csv", "nome;celular\nAna;" + digits +
                                                      "\nBia;90 98765-4321\nCaio;1,19877E+10\nDani;(11) 98765-4321\n")
                                 .string();
    const Result r = Cli({"batch", file, "--to-column", "celular", "--template", "Oi {nome}", "--dry-run"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The loop needs one element type for the whole list. The first entry is a std::string because
    // it is joined from digits, so the plain literals are wrapped to match.
    for (const std::string& line : {
             "row 2 (line 2): invalid, bad number (too-long): " + digits.substr(0, 64) + "... (100000 bytes)\n",
             std::string("row 3 (line 3): invalid, bad number (invalid-area-code): 90 98765-4321\n"),
             std::string("row 4 (line 4): invalid, bad number (scientific-notation): the spreadsheet wrote it in "
                         "scientific notation and lost digits: format the column as text and type the numbers "
                         "again: 1,19877E+10\n"),
             std::string("row 5 (line 5): to send to 11987654321, 1 SMS part\n"),
         }) {
        EXPECT_THAT(r.out, HasSubstr(line));
    }
}

// Runs one table of command lines in order against one store and compares status and error text.
// The statuses it fixes are 0 for a finished batch, 1 for a file, column or batch that cannot be
// used, 2 for a command line that is wrong in itself, and 3 for a run that left rows unsent or
// invalid.
TEST_F(BatchCliTest, ExitStatuses) {
    const std::string good = Write("bons.csv", Rows(3)).string();
    const std::string broken = Write("quebrado.csv", Rows(3) + "Dan;\"11987654324\n").string();
    const std::string mixed =
        Write("misturado.csv", "nome;celular\nJo\xE3o;11987654321\nJos\xC3\xA9;11987654322\n").string();
    // The third value is the number of credits. With one credit for three rows the first message
    // goes and the next is refused, which gives status 3.
    testsupport::SimServer poor(sim::Config{"demo", "demo", 1});
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> environment;
        int status;
        // Must be a part of the error output. An empty string is a part of any text, so cases that
        // leave it empty check the status only.
        std::string err;
    };
    // The cases share the store, so a message sent by one would count as already sent in the next.
    // Rows that reach a gateway therefore use a different text each time: Oi {nome}, then Oi, then
    // Ola. A new sending case needs a text of its own too, and changes the total of numbers
    // checked after the loop.
    const Case cases[] = {
        {{"batch", good, "--to-column", "celular", "--template", "Oi {nome}", "--yes"}, {}, 0, ""},
        {{"batch", kFixture, "--to-column", "celular", "--text-column", "mensagem", "--yes"}, {}, 3, ""},
        {{"batch", good, "--to-column", "celular", "--template", "Oi", "--yes"},
         {"TORPEDO_GATEWAY=" + poor.Base()},
         3,
         ""},
        {{"batch", good, "--to-column", "celular", "--template", "Ola", "--yes"},
         {"TORPEDO_GATEWAY=http://127.0.0.1:1"},
         3,
         ""},
        {{"batch", broken, "--to-column", "celular", "--template", "Oi", "--yes"}, {}, 1, "line 5: the quote"},
        {{"batch", mixed, "--to-column", "celular", "--template", "Oi {nome}", "--yes"},
         {},
         1,
         "misturado.csv: line 3, field 1: UTF-8 text in a Windows-1252 file: the file mixes encodings"},
        {{"batch", good, "--to-column", "telefone", "--template", "Oi", "--yes"}, {}, 1, "no column telefone"},
        {{"batch", good, "--to-column", "celular", "--template", "Oi {apelido}", "--yes"}, {}, 1, "{apelido}"},
        {{"batch", (data_.Root() / "nada.csv").string(), "--to-column", "c", "--template", "Oi", "--yes"},
         {},
         1,
         "No such file"},
        {{"batch", good, "--template", "Oi", "--yes"}, {}, 2, "--to-column"},
        {{"batch", good, "--to-column", "celular", "--yes"}, {}, 2, "one of --template"},
        {{"batch", good, "--to-column", "celular", "--template", "Oi"}, {}, 2, "--yes"},
        {{"batch", good, "--to-column", "celular", "--template", "Oi {", "--yes"}, {}, 2, "unclosed"},
        {{"batch", good, "--to-column", "celular", "--template", "Oi", "--date", "01/01/2020", "--time", "10:00",
          "--yes"},
         {},
         2,
         "passed"},
        {{"batch", good, "--to-column", "celular", "--template", "Oi", "--separator", "|", "--yes"}, {}, 2, "|"},
        {{"batch", "show", "42"}, {}, 1, "no batch 42"},
        {{"batch", "show", "x"}, {}, 2, "number"},
        {{"batch", "list", good}, {}, 2, "no argument"},
        {{"optout", "add", "abc"}, {}, 2, "not a Brazilian number"},
        {{"optout"}, {}, 2, "optout needs"},
    };
    for (const Case& c : cases) {
        const Result r = Cli(c.args, c.environment);
        // Collects the arguments for the failure message, since the loop would otherwise not tell
        // which line of the table failed.
        std::string shown;
        for (const std::string& a : c.args) {
            shown += " " + a;
        }
        EXPECT_EQ(r.status, c.status) << shown << "\n" << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.err)) << shown;
    }
    // Only the first two reached this simulator: three rows, and the fixture's five (no opt-out list here).
    EXPECT_EQ(SendsByNumber(sim_.Log()).size(), 8u);

    // The credits run out: the run stops there and says so; the rows left stay to send.
    testsupport::SimServer broke(sim::Config{"demo", "demo", 1});
    // A text not used in the table above, so that the rows are fresh and each needs a credit.
    const Result out = Cli({"batch", good, "--to-column", "celular", "--template", "Oi de novo", "--yes"},
                           {"TORPEDO_GATEWAY=" + broke.Base()});
    EXPECT_EQ(out.status, 3) << out.err;
    // The first request uses up the only credit and the second is refused and counted as falhou.
    // The third row is never asked for, so there are 2 requests for 3 rows.
    EXPECT_THAT(out.out, HasSubstr("2 requests this run: 1 enviado, 0 recusado, 1 falhou, 0 incerto (stopped)\n"
                                   "the gateway refused for lack of credits: nothing more was sent, the rows left "
                                   "stay to send\n"));
}

// A run killed with SIGKILL at random moments and resumed each time: in the
// end every row went to the gateway once, except the row then in flight of
// each kill, which may have gone once or not at all and is "incerto".
TEST_F(BatchCliTest, KilledRunsResumedUntilDoneSendEachRowOnce) {
    // The simulator runs as a process of its own here: it writes its address to the output and its
    // log to the error output, which the test reads later. Port 0 lets the system pick a free
    // port, and the credits are far above the 2000 rows so that they never end a run.
    ChildProcess sim(TORPEDO_SIM_PATH, {"--port", "0", "--credits", "100000"});
    const std::string listening = sim.ReadLine();
    ASSERT_TRUE(listening.starts_with("listening on ")) << sim.ErrorOutput();
    // Thirteen is the length of "listening on ", so what remains is the address. The assertion
    // above makes sure that the prefix is there before it is cut off.
    const std::vector<std::string> environment = Environment({"TORPEDO_GATEWAY=" + listening.substr(13)});
    constexpr int kRows = 2000;
    const std::string file = Write("dois-mil.csv", Rows(kRows)).string();
    const std::vector<std::string> args =
        Unwindowed({"batch", file, "--to-column", "celular", "--template", "Oi {nome}", "--yes"});

    // The fixed seed gives the same series of delays each time the test runs with the same
    // standard library, so a failure can be repeated as far as the machine's speed allows.
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> delay(40, 400);
    constexpr int kKills = 5;
    for (int kill = 0; kill < kKills; ++kill) {
        ChildProcess run(TORPEDO_CLI_PATH, args, environment);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));  // the moment of the kill, not a wait
        run.Signal(SIGKILL);
        // Collects the killed process, so that it is certainly gone before the next run opens the
        // store and looks for rows it left behind.
        run.Wait();
    }
    const Result last = ChildProcess::Run(TORPEDO_CLI_PATH, args, environment);
    // Status 0 if no kill met a request in flight, 3 if at least one row is incerto. Both are
    // right, because the moments of the kills relative to the requests differ from machine to
    // machine.
    ASSERT_TRUE(last.status == 0 || last.status == 3) << last.err;

    store::Database db;
    store::Journal journal(db);
    const std::vector<store::Batch> batches = journal.Batches();
    // All six runs, five killed and one complete, must have found and continued the same batch. A
    // second batch would mean that a run started over, and its rows could be sent twice.
    ASSERT_EQ(batches.size(), 1u);
    const std::vector<store::BatchRow> rows = journal.Rows(batches[0].id);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
    const std::map<std::string, int> sends = SendsByNumber(sim.ErrorOutput());
    int uncertain = 0;
    for (const store::BatchRow& row : rows) {
        const auto found = sends.find(row.number);
        // A row that never reached the gateway has no entry in the log's map, which stands for
        // zero sends.
        const int times = found == sends.end() ? 0 : found->second;
        // The kill may fall before the request arrives or after it, and the journal cannot tell
        // which, so zero or one send is accepted for such a row. A count of two would mean that it
        // was sent again without being asked to. For the other rows the count must be exactly one.
        if (row.state == SendState::Incerto) {
            ++uncertain;
            EXPECT_LE(times, 1) << "row " << row.row;
        } else {
            EXPECT_EQ(row.state, SendState::Enviado) << "row " << row.row;
            EXPECT_EQ(times, 1) << "row " << row.row;
        }
    }
    // Without --parallel one request is out at a time, so a kill can leave one row uncertain at
    // most and five kills five.
    EXPECT_LE(uncertain, kKills);
    // batch show lists them.
    const Result shown =
        ChildProcess::Run(TORPEDO_CLI_PATH, {"batch", "show", std::to_string(batches[0].id)}, environment);
    EXPECT_THAT(shown.out, HasSubstr("incerto: " + std::to_string(uncertain) + "\n"));
    // Reads only the uncertain rows from the journal and looks for each in the output, so the
    // total and the list are both checked against the store.
    for (const store::BatchRow& row : journal.Rows(batches[0].id, SendState::Incerto)) {
        EXPECT_THAT(shown.out, HasSubstr("row " + std::to_string(row.row) + " incerto: " + row.number));
    }
}

// The same at --parallel 8 against a simulator that answers each request
// 20 ms later, so that the kills meet 8 requests in flight: every row went
// to the gateway once at most, none is lost (each ends "enviado" or
// "incerto"), and each kill leaves at most 8 rows "enviando", which the next
// run makes "incerto". Each kill comes once a random number of further
// sends are in the simulator's log, so it lands mid-run however slowly the
// programs start here.
TEST_F(BatchCliTest, KilledRunsAtParallel8ResumedUntilDoneLoseNoRowAndSendNoneTwice) {
    constexpr int kParallel = 8;
    // The 20 ms of latency keep requests open long enough for a kill to meet several. Without it
    // most would be answered before the signal arrives, and the check that some kill met a request
    // in flight could fail.
    ChildProcess sim(TORPEDO_SIM_PATH, {"--port", "0", "--credits", "100000", "--latency", "20"});
    const std::string listening = sim.ReadLine();
    ASSERT_TRUE(listening.starts_with("listening on ")) << sim.ErrorOutput();
    const std::vector<std::string> environment = Environment({"TORPEDO_GATEWAY=" + listening.substr(13)});
    constexpr int kRows = 1200;
    const std::string file = Write("mil-e-duzentos.csv", Rows(kRows)).string();
    const std::vector<std::string> args = Unwindowed({"batch", file, "--to-column", "celular", "--template",
                                                      "Oi {nome}", "--parallel", std::to_string(kParallel), "--yes"});
    // Counts the whole log anew on each call, over all runs so far, since the one simulator keeps
    // its log while the runs come and go. The sum of counts is used and not the number of entries,
    // so a repeated send would show as well.
    const auto sent = [&] {
        std::size_t total = 0;
        for (const auto& [number, times] : SendsByNumber(sim.ErrorOutput())) {
            total += static_cast<std::size_t>(times);
        }
        return total;
    };

    std::mt19937 random(20261225);
    // Six kills ask for 150 further sends at most each, 900 together, which leaves room below the
    // 1200 rows. If the range or the kills grow, the rows must grow too, or a run could finish
    // before its kill.
    std::uniform_int_distribution<std::size_t> further(1, 150);
    constexpr int kKills = 6;
    // Together with the two counters below this compares one kill with the one before. If kill 1
    // leaves 3 incerto and 7 enviando, then after kill 2 there may be up to 10 incerto, as the
    // resumed run turns the 7 over and its own open rows are still enviando.
    std::int64_t incerto = 0;   // in the journal after the last kill
    std::int64_t enviando = 0;  // left by the last kill
    std::int64_t killedInFlight = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        // Taken before the run starts, so the target counts from what earlier runs sent. With 200
        // in the log and a draw of 37, the kill comes once 237 are there.
        const std::size_t target = sent() + further(random);
        ChildProcess run(TORPEDO_CLI_PATH, args, environment);
        // Ends the wait after two minutes if the run sends nothing, so the test fails with the
        // run's error output instead of hanging. The steady clock is not moved by changes to the
        // system's time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (sent() < target && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GE(sent(), target) << "kill " << kill << ": the run sent nothing more\n" << run.ErrorOutput();
        run.Signal(SIGKILL);
        // A process ended by a signal is reported as 128 plus its number, 137 for SIGKILL. Any
        // other status means that the run ended by itself and the kill tested nothing.
        ASSERT_EQ(run.Wait(), 128 + SIGKILL) << "kill " << kill << ": the run ended before it\n" << run.ErrorOutput();

        // The database is opened inside the loop and closed at the end of each pass, so the test
        // holds no connection while the next run works on the store.
        store::Database db;
        store::Journal journal(db);
        const std::vector<store::Batch> batches = journal.Batches();
        ASSERT_EQ(batches.size(), 1u) << "kill " << kill;
        const store::BatchCounts counts = journal.Counts(batches[0].id);
        EXPECT_LE(counts.enviando, kParallel) << "kill " << kill;
        // The rows the run before this one left "enviando" are the only new "incerto" ones.
        EXPECT_LE(counts.incerto - incerto, enviando) << "kill " << kill;
        // Stored only after the comparison above, which needs the values of the kill before.
        incerto = counts.incerto;
        enviando = counts.enviando;
        killedInFlight += counts.enviando;
    }
    // Guards the test itself: if each kill fell between requests, the limits above would hold
    // without having checked anything.
    EXPECT_GT(killedInFlight, 0) << "no kill met a request in flight";
    const Result last = ChildProcess::Run(TORPEDO_CLI_PATH, args, environment);
    ASSERT_TRUE(last.status == 0 || last.status == 3) << last.err;

    store::Database db;
    store::Journal journal(db);
    const std::vector<store::Batch> batches = journal.Batches();
    ASSERT_EQ(batches.size(), 1u);
    const std::vector<store::BatchRow> rows = journal.Rows(batches[0].id);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
    const std::map<std::string, int> sends = SendsByNumber(sim.ErrorOutput());
    int uncertain = 0;
    for (const store::BatchRow& row : rows) {
        const auto found = sends.find(row.number);
        const int times = found == sends.end() ? 0 : found->second;
        if (row.state == SendState::Incerto) {
            ++uncertain;
            EXPECT_LE(times, 1) << "row " << row.row;
        } else {
            EXPECT_EQ(row.state, SendState::Enviado) << "row " << row.row;
            EXPECT_EQ(times, 1) << "row " << row.row;
        }
    }
    // The loop above goes from the journal to the log; this one goes back, so a send to a number
    // that is in no row cannot pass unnoticed.
    for (const auto& [number, times] : sends) {
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const store::BatchRow& r) { return r.number == number; }))
            << number << ": not a row of the batch";
    }
    // The tighter limit: an uncertain row must come from a row that some kill left enviando. The
    // line below is the ceiling that follows from the options alone, 6 kills times 8 requests, 48.
    EXPECT_LE(uncertain, killedInFlight);
    EXPECT_LE(uncertain, kKills * kParallel);
}

// Follows a batch scheduled by the user's own --date and --time through sending, cancelling and
// the history. The result is checked on three sides: the program's output, the gateway's own
// status for each order, and the entries in the store.
TEST_F(BatchCliTest, ScheduledBatchCancelledOrderByOrder) {
    // The pair comes with the time first and the date second. Two days ahead keeps the moment in
    // the future for the whole test, since a passed moment is refused.
    const auto [hora, data] = testsupport::HoraData(std::chrono::system_clock::now() + std::chrono::hours(48));
    const std::string file = Write("agenda.csv", Rows(4)).string();
    const Result scheduled = Cli(
        {"batch", file, "--to-column", "celular", "--template", "Lembrete", "--date", data, "--time", hora, "--yes"});
    ASSERT_EQ(scheduled.status, 0) << scheduled.err;
    EXPECT_THAT(sim_.Log(), HasSubstr("hora=\"" + hora + "\" data=\"" + data + "\""));
    const std::vector<store::Batch> batches = Batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_TRUE(batches[0].Scheduled());

    const Result cancelled = Cli({"batch", "cancel", std::to_string(batches[0].id)});
    EXPECT_EQ(cancelled.status, 0) << cancelled.err;
    EXPECT_THAT(cancelled.out, HasSubstr("4 of 4 orders cancelled"));
    store::Database db;
    // The orders can still be listed after the cancel, which is what lets the loop below ask the
    // gateway about each one.
    const std::vector<std::string> orders = store::Journal(db).ScheduledOrders(batches[0].id);
    ASSERT_EQ(orders.size(), 4u);
    // The test asks the simulator directly, without the program, so the answer does not depend on
    // what the store believes.
    const gateway::Client client(sim_.Base());
    for (const std::string& order : orders) {
        const gateway::ActionRecord state = gateway::RunAction(
            client, gateway::Action::Status, {"demo", "demo", "", "", "", ""}, order, "test", nullptr);
        EXPECT_EQ(state.reply, "CANCELADO") << order;
    }
    // Each cancel is in the history with the batch.
    std::size_t cancels = 0;
    // The whole condition is evaluated before the ?, so an entry adds 1 only if it is a cancel and
    // also carries this batch's id. A cancel without the batch would leave the count below 4.
    for (const store::Entry& e : store::History(db).List({})) {
        cancels += e.record.action == gateway::Action::Cancel && e.batchId == batches[0].id ? 1 : 0;
    }
    EXPECT_EQ(cancels, 4u);
    const Result history = Cli({"history", "--limit", "0"});
    EXPECT_THAT(history.out, HasSubstr("scheduled-send (batch " + std::to_string(batches[0].id) + ")"));
    EXPECT_THAT(history.out, HasSubstr("cancel (batch " + std::to_string(batches[0].id) + ")"));
    // A repeated cancel changes nothing at the gateway and returns 3, so a caller can tell it from
    // the cancel that worked.
    EXPECT_EQ(Cli({"batch", "cancel", std::to_string(batches[0].id)}).status, 3) << "none is scheduled any more";
}

// On a terminal: the totals and a question first; the first Ctrl+C lets the
// request in flight finish, the second stops it, and the row is "incerto".
TEST_F(BatchCliTest, ConfirmationAndCtrlCOnATerminal) {
    const std::string file = Write("tres.csv", Rows(3)).string();
    // There is no --yes here: on a terminal the program asks, whereas through Cli, where no
    // terminal is attached, the same line ends with status 2, as ExitStatuses checks.
    const std::vector<std::string> args = Unwindowed({"batch", file, "--to-column", "celular", "--template", "Oi"});
    {
        PtyChild declined(TORPEDO_CLI_PATH, args, Environment());
        // The answer is typed only once the question has appeared. The block around this part ends
        // the first child before the second one starts.
        ASSERT_TRUE(declined.WaitFor("Send 3 messages now? [y/N] ")) << declined.Output();
        declined.Type("n\n");
        // Declining ends with 1 and leaves no send, so the same file and text can be used again
        // below and all three rows are still to go.
        EXPECT_EQ(declined.Wait(), 1) << declined.Output();
        EXPECT_THAT(declined.Output(), HasSubstr("nothing was sent"));
        EXPECT_THAT(SendsByNumber(sim_.Log()), ::testing::IsEmpty());
    }
    // The credits query answered, every request after it held.
    ScriptedServer hanging(ScriptedServer::PerConnection{
        {{ScriptedServer::Send(ScriptedServer::Reply("100"))}, {ScriptedServer::Hang()}}});
    PtyChild run(TORPEDO_CLI_PATH, args, Environment({"TORPEDO_GATEWAY=" + hanging.base()}));
    ASSERT_TRUE(run.WaitFor("[y/N] ")) << run.Output();
    run.Type("y\n");
    // The credits query, then the first row's request.
    ASSERT_TRUE(hanging.waitForRequests(2)) << run.Output();
    // Sent while the first row's request is held by the server, which never answers it. The run
    // therefore cannot end by itself and stays in the state where it waits for that request.
    run.Signal(SIGINT);
    // The message has to be seen before the second Ctrl+C. Two SIGINT that arrive while the first
    // is still pending are merged into one by the system, and the run would then wait for ever.
    ASSERT_TRUE(run.WaitFor("stopping after the request in flight")) << run.Output();
    run.Signal(SIGINT);
    // 130 is 128 plus 2, the number of SIGINT, the usual status of a program ended by Ctrl+C.
    EXPECT_EQ(run.Wait(), 130) << run.Output();
    EXPECT_THAT(run.Output(), HasSubstr("row 2 incerto: 11910000000"));
    // Two connections are the credits query and row 2. Rows 3 and 4 must stay untouched, so that
    // only one row is uncertain.
    EXPECT_EQ(hanging.connections(), 2) << "no row after the stopped one";

    // Asks again in a new process, which shows that the stopped row was written to the store
    // before the run ended and not only printed.
    const Result shown = Cli({"batch", "show", std::to_string(Batches().at(0).id)});
    EXPECT_THAT(shown.out, HasSubstr("incerto: 1\n"));
    EXPECT_THAT(shown.out, HasSubstr("row 2 incerto: 11910000000: Request stopped"));
}

// The progress line on a terminal, from the runner's progress: with a cap,
// the cap and the time left by it from the start, then the pace.
TEST_F(BatchCliTest, TheProgressLineOnATerminalShowsTheCapAndTheTimeLeftByIt) {
    const std::string file = Write("seis.csv", Rows(6)).string();
    PtyChild run(TORPEDO_CLI_PATH,
                 Unwindowed({"batch", file, "--to-column", "celular", "--template", "Oi {nome}", "--rate", "20/s",
                             "--parallel", "2", "--yes"}),
                 Environment());
    EXPECT_EQ(run.Wait(), 0) << run.Output();
    // The carriage return goes back to the start of the line and ESC [ K clears it, which is how
    // the line is redrawn in place. Six rows at 20 a second take 0.3 s by the cap, shown rounded
    // up as 0:01.
    EXPECT_THAT(run.Output(), HasSubstr("\r\x1B[K0 of 6 sent, cap 20/s, 0:01 left by the cap"));
    // The pace depends on the machine, so only its form is matched: a number, then a or an and a
    // unit. The optional \r before \n is there because a terminal turns a line feed into both.
    EXPECT_THAT(run.Output(), ::testing::ContainsRegex("\r\x1B\\[K6 of 6 sent, [0-9.]+ an? [a-z]+, cap 20/s\r?\n"));
    EXPECT_EQ(SendsByNumber(sim_.Log()).size(), 6u);
}

// The sending window through torpedo-cli on a fixed clock: the child under
// libfaketime, the simulator moved to the same moment. A batch started on a
// Friday at 22h in São Paulo schedules each row for Saturday 08:00 in its
// recipient's time (Manaus UTC−4, Acre UTC−5), on the gateway's clock.
TEST_F(BatchCliTest, OutsideTheWindowOnAFixedClock) {
    // Where Debian and its relatives put the library on x86-64. On a system without it the test is
    // skipped and not failed, since nothing else here can set a child's clock.
    const std::string faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    if (!fs::exists(faketime)) {
        GTEST_SKIP() << "libfaketime is not installed (the faketime package)";
    }
    using namespace std::chrono;
    // 01:00 UTC on the 9th is 22:00 on the 8th in São Paulo, three hours behind. Subtracting the
    // present gives the distance the simulator's clock has to move, so that it agrees with the
    // children's clock.
    sim_.Advance(sys_days(year(2027) / 1 / 9) + hours(1) - system_clock::now());  // Friday 22h in São Paulo
    // In a build with AddressSanitizer the preloaded library comes before the sanitizer's runtime,
    // which then stops the program unless verify_asan_link_order=0 is set. Options already in the
    // variable are kept in front, joined by a colon.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The @ sets the starting moment and lets the clock run on from there. The time is read in the
    // child's TZ, set by SetUp, so 22:00 means São Paulo. The monotonic clock stays real, so
    // pauses and timeouts last as long as usual.
    const std::vector<std::string> environment = Environment(
        {"LD_PRELOAD=" + faketime, "FAKETIME=@2027-01-08 22:00:00", "FAKETIME_DONT_FAKE_MONOTONIC=1",
         "ASAN_OPTIONS=" + std::string(asan != nullptr ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"});
    // Calls the process directly and not through Cli, which would add --hours any and switch off
    // the very window under test.
    const auto at = [&](std::vector<std::string> args) {
        return ChildProcess::Run(TORPEDO_CLI_PATH, args, environment);
    };
    // The area code decides the recipient's zone: 11 is São Paulo, 92 Manaus and 68 Acre.
    const std::string file =
        Write("janela.csv", "nome;celular\nAna;11987654321\nBia;92988776655\nCai;68999887766\n").string();
    const std::vector<std::string> batch = {"batch", file, "--to-column", "celular", "--template", "Oi {nome}"};
    const auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = batch;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };

    const Result commercial = at(with({"--dry-run"}));
    EXPECT_EQ(commercial.status, 0) << commercial.err;
    // The times are on the gateway's clock, São Paulo at UTC−3. 08:00 in Manaus is 09:00 there and
    // 08:00 in Acre is 10:00, so one opening hour gives three different moments.
    for (const char* line : {
             "row 2 (line 2): to send to 11987654321, 1 SMS part, scheduled for 09/01/2027 08:00\n",
             "row 3 (line 3): to send to 92988776655, 1 SMS part, scheduled for 09/01/2027 09:00\n",
             "row 4 (line 4): to send to 68999887766, 1 SMS part, scheduled for 09/01/2027 10:00\n",
             "when: 0 now · 3 scheduled for Sat 09/01 08:00 to Sat 09/01 10:00 (window 08:00-20:00 seg-sab",
         }) {
        EXPECT_THAT(commercial.out, HasSubstr(line));
    }
    // With seg-sex Saturday is out as well, so the rows move from the 9th to Monday the 11th. The
    // three hours keep the same distance as before, as they still come from the zones.
    const Result strictest = at(with({"--dry-run", "--hours", "08:00-18:00", "--days", "seg-sex"}));
    EXPECT_THAT(strictest.out, HasSubstr("when: 0 now · 3 scheduled for Mon 11/01 08:00 to Mon 11/01 10:00"));
    EXPECT_THAT(strictest.out, HasSubstr("to send to 11987654321, 1 SMS part, scheduled for 11/01/2027 08:00\n"));
    EXPECT_THAT(at(with({"--dry-run", "--hours", "any"})).out, HasSubstr("when: 3 now (no sending window)"));
    EXPECT_THAT(SendsByNumber(sim_.Log()), ::testing::IsEmpty());

    // Skipped: nothing goes, and the batch is not done.
    const Result skipped = at(with({"--outside-window", "skip", "--yes"}));
    EXPECT_EQ(skipped.status, 3) << skipped.err;
    EXPECT_THAT(skipped.out, HasSubstr("3 rows were outside the sending window, not sent"));
    EXPECT_THAT(SendsByNumber(sim_.Log()), ::testing::IsEmpty());

    // A moment of its own outside the window for some row is refused, saying
    // when the window opens for all of them (Acre's 08:00).
    const Result early = at(with({"--date", "09/01/2027", "--time", "08:30", "--yes"}));
    EXPECT_EQ(early.status, 2);
    EXPECT_THAT(early.err, HasSubstr("are outside the sending window"));
    EXPECT_THAT(early.err, HasSubstr("it next opens at 09/01/2027 10:00 (America/Sao_Paulo)"));
    EXPECT_THAT(SendsByNumber(sim_.Log()), ::testing::IsEmpty());

    // Sent by default: the gateway receives scheduled sends for Saturday 08:00 in each zone.
    const Result sent = at(with({"--yes"}));
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_THAT(sent.out, HasSubstr("3 requests were scheduled sends at the sending window's opening"));
    const std::string log = sim_.Log();
    EXPECT_THAT(log, HasSubstr("para=\"11987654321\" texto=\"Oi Ana\" hora=\"08:00\" data=\"09/01/2027\""));
    EXPECT_THAT(log, HasSubstr("para=\"92988776655\" texto=\"Oi Bia\" hora=\"09:00\" data=\"09/01/2027\""));
    EXPECT_THAT(log, HasSubstr("para=\"68999887766\" texto=\"Oi Cai\" hora=\"10:00\" data=\"09/01/2027\""));
    store::Database db;
    const std::vector<store::Batch> batches = store::Journal(db).Batches();
    // The options for the window belong to the run and not to the batch's content, so changing
    // --outside-window continues the same batch and picks up the rows skipped before.
    ASSERT_EQ(batches.size(), 1u) << "the skipped run and this one are the same batch";
    std::map<std::string, std::string> moments;
    for (const store::BatchRow& row : store::Journal(db).Rows(batches[0].id)) {
        // The journal keeps each row's own date and time although the command line gave none. They
        // are compared with the gateway's log above, so both sides must name the same moment.
        moments[row.number] = row.date + " " + row.time;
        const gateway::ActionRecord state =
            gateway::RunAction(gateway::Client(sim_.Base()), gateway::Action::Status, {"demo", "demo", "", "", "", ""},
                               row.order, "test", nullptr);
        EXPECT_EQ(state.reply, "AGENDADO") << row.number;
    }
    EXPECT_EQ(moments, (std::map<std::string, std::string>{{"11987654321", "09/01/2027 08:00"},
                                                           {"92988776655", "09/01/2027 09:00"},
                                                           {"68999887766", "09/01/2027 10:00"}}));
    // Showing and cancelling go through Cli, on the real clock, and work from what the store and
    // the gateway already hold. Unwindowed leaves both commands unchanged.
    EXPECT_THAT(Cli({"batch", "show", std::to_string(batches[0].id)}).out,
                HasSubstr("scheduled at the sending window's opening: 3 rows, from 09/01/2027 08:00 to 09/01/2027 "
                          "10:00 (the gateway's clock)\n"));
    // Its scheduled orders can be cancelled as a scheduled batch's.
    const Result cancelled = Cli({"batch", "cancel", std::to_string(batches[0].id)});
    EXPECT_THAT(cancelled.out, HasSubstr("3 of 3 orders cancelled"));
}

// A clinic's reminders through torpedo-cli on fixed clocks (libfaketime,
// the simulator moved to the same moments): "Olá {nome}, lembrete: sua
// consulta é {quando}." 24 h before each appointment, within the sending
// window, from one file over three days. Each row is a scheduled send for
// its own moment, saying the appointment from that moment; the row beyond
// the 30 days' horizon stays "aguardando" until a later batch due, within
// the horizon, hands it to the gateway for its moment.
TEST_F(BatchCliTest, AClinicsRemindersEachAtItsMomentAndTheFarOneLater) {
    const std::string faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    if (!fs::exists(faketime)) {
        GTEST_SKIP() << "libfaketime is not installed (the faketime package)";
    }
    using namespace std::chrono;
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Here the moment is a parameter, because the test runs the program on several days. The
    // simulator is moved separately with Advance, and the two must be kept in step by hand.
    const auto at = [&](const std::string& when, std::vector<std::string> args) {
        return ChildProcess::Run(
            TORPEDO_CLI_PATH, args,
            Environment({"LD_PRELOAD=" + faketime, "FAKETIME=@" + when, "FAKETIME_DONT_FAKE_MONOTONIC=1",
                         "ASAN_OPTIONS=" + std::string(asan != nullptr ? std::string(asan) + ":" : "") +
                             "verify_asan_link_order=0"}));
    };
    // Wednesday 06/01/2027 10:00 in São Paulo.
    sim_.Advance(sys_days(year(2027) / 1 / 6) + hours(13) - system_clock::now());
    // Each row covers one case after the 24 hours are taken off. Ana goes on 06/01 at 14:30,
    // within the window. Bia's 21:00 is past the closing at 20:00. Cai's moment falls on Sunday
    // 10/01, when nothing is sent. Dan's is 19/03, 72 days ahead and so beyond the 30 days.
    const std::string file = Write("consultas.csv",
                                   "nome;celular;data;hora\n"
                                   "Ana;(11) 98765-4321;07/01/2027;14:30\n"
                                   "Bia;(21) 98765-4321;08/01/2027;21:00\n"
                                   "Cai;(31) 98765-4321;11/01/2027;08:30\n"
                                   "Dan;(41) 98765-4321;20/03/2027;10:00\n")
                                 .string();
    // --at builds the appointment's moment from two columns of the row and --at-offset moves it to
    // the sending moment. {quando} is no column of the file; it is worked out from both moments.
    const std::vector<std::string> batch = {"batch",       file,
                                            "--to-column", "celular",
                                            "--template",  "Olá {nome}, lembrete: sua consulta é {quando}.",
                                            "--at",        "{data} {hora}",
                                            "--at-offset", "-24h"};
    const auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = batch;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };

    const Result dry = at("2027-01-06 10:00:00", with({"--dry-run"}));
    EXPECT_EQ(dry.status, 0) << dry.err;
    // Bia is moved back to 19:59, the last minute before closing, because the next opening would
    // come too close to the appointment or after it. Cai can move forward: Monday 08:00 is still
    // before his 08:30. All the credits are counted, also the one for the row that waits.
    for (const char* line : {
             "row 2 (line 2): to send to 11987654321, 1 SMS part, scheduled for 06/01/2027 14:30\n",
             "row 3 (line 3): to send to 21987654321, 1 SMS part, scheduled for 07/01/2027 19:59, moved earlier into "
             "the sending window (asked for 07/01/2027 21:00 on the desk's clock)\n",
             "row 4 (line 4): to send to 31987654321, 1 SMS part, scheduled for 11/01/2027 08:00, moved to the "
             "sending window's next opening (asked for 10/01/2027 08:30 on the desk's clock)\n",
             "row 5 (line 5): aguardando for 41987654321, 1 SMS part, to go at 19/03/2027 10:00\n",
             "when: 0 now · 3 scheduled for Wed 06/01 14:30 to Mon 11/01 08:00 · 1 aguardando (further than 30 days "
             "ahead: a later run or batch due sends them)",
             "credits: 100 (needed: 0 now, 3 scheduled, 1 aguardando; 4 in all)\n",
         }) {
        EXPECT_THAT(dry.out, HasSubstr(line));
    }
    EXPECT_THAT(SendsByNumber(sim_.Log()), ::testing::IsEmpty());

    const Result sent = at("2027-01-06 10:00:00", with({"--yes"}));
    // A row that waits for its time is not a failure, so the status is 0 although one of the four
    // rows has not gone.
    EXPECT_EQ(sent.status, 0) << sent.err << sent.out;
    EXPECT_THAT(sent.out, HasSubstr("1 row is aguardando"));
    std::string log = sim_.Log();
    // The wording is fixed from the moment of delivery and not from today: Bia's message,
    // delivered on 07/01, says amanhã, and Cai's, moved to the day itself, says hoje. Full hours
    // are shortened, 21:00 to 21h, while 14:30 keeps its minutes.
    EXPECT_THAT(log, HasSubstr("para=\"11987654321\" texto=\"Olá Ana, lembrete: sua consulta é amanhã às 14:30.\" "
                               "hora=\"14:30\" data=\"06/01/2027\""));
    EXPECT_THAT(log, HasSubstr("para=\"21987654321\" texto=\"Olá Bia, lembrete: sua consulta é amanhã às 21h.\" "
                               "hora=\"19:59\" data=\"07/01/2027\""));
    EXPECT_THAT(log, HasSubstr("para=\"31987654321\" texto=\"Olá Cai, lembrete: sua consulta é hoje às 8:30.\" "
                               "hora=\"08:00\" data=\"11/01/2027\""));
    EXPECT_EQ(SendsByNumber(log).count("41987654321"), 0u);

    // A run of batch due the same day hands nothing over.
    const Result early = at("2027-01-06 10:05:00", {"batch", "due"});
    // Nothing being due is a normal outcome with status 0, so the command can be run at regular
    // intervals.
    EXPECT_EQ(early.status, 0) << early.err;
    EXPECT_THAT(early.out, HasSubstr("1 row stays aguardando: further ahead than the horizon\n"));
    EXPECT_EQ(SendsByNumber(sim_.Log()).count("41987654321"), 0u);

    // 20/02, 27 days before its moment: batch due sends it, for that moment.
    sim_.Advance(hours(24 * 45));
    const Result due = at("2027-02-20 10:00:00", {"batch", "due"});
    EXPECT_EQ(due.status, 0) << due.err;
    EXPECT_THAT(due.out,
                HasSubstr("handed 1 row aguardando to the gateway: 1 enviado, 0 recusado, 0 falhou, 0 incerto\n"));
    log = sim_.Log();
    EXPECT_THAT(log, HasSubstr("para=\"41987654321\" texto=\"Olá Dan, lembrete: sua consulta é amanhã às 10h.\" "
                               "hora=\"10:00\" data=\"19/03/2027\""));
    // The second call a minute later must hand over nothing, as the row is no longer waiting. This
    // count and the absence of "handed" both guard against a second reminder.
    EXPECT_EQ(SendsByNumber(log).at("41987654321"), 1);
    EXPECT_EQ(at("2027-02-20 10:01:00", {"batch", "due"}).out.find("handed"), std::string::npos) << "once";
}

// Uses lstat so that a link is described itself and not its target, which matters where a report
// has replaced a link. The mask drops the file type and keeps the permission bits with setuid,
// setgid and sticky. If the file does not exist, a failure is recorded and the zeroed struct gives
// 0, which does not match 0600 either.
mode_t ModeOf(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
    return st.st_mode & 07777;
}

// The report's place is checked before anything is sent: never one of the
// batch's own files, never over a file without --force, never through a link.
TEST_F(BatchCliTest, AReportThatWouldDamageAFileIsRefusedBeforeSending) {
    const fs::path input = Write("lista.csv", Rows(2));
    const fs::path templateFile = Write("modelo.txt", "Oi {nome}\n");
    const fs::path old = Write("old.csv", "old");
    const fs::path target = Write("target.txt", "target");
    // This link leads to a file outside the batch, the next one to the batch's own input. The
    // first may be replaced with --force and the second may not, so the check has to follow a link
    // to see what it leads to.
    const fs::path link = data_.Root() / "link.csv";
    fs::create_symlink(target, link);
    const fs::path toInput = data_.Root() / "to-input.csv";
    fs::create_symlink(input, toInput);
    const std::string store = data_.File().string();
    // A run with no store yet could not show that the store is protected. The number also serves
    // as content to compare after the refusals.
    ASSERT_EQ(Cli({"optout", "add", "21998765432"}).status, 0);  // the store exists
    ASSERT_TRUE(fs::exists(store));
    struct Case {
        std::string name;
        std::vector<std::string> report;  // --report and what goes with it
        std::string says;
    };
    // --force is given in the cases about the batch's own files to show that it does not lift that
    // rule; it only allows replacing a file that is not part of the batch. The input is also
    // reached through a . in the path and through a link, so comparing the paths as text would not
    // be enough.
    const Case cases[] = {
        {"the input file", {"--report", input.string()}, "the report " + input.string() + " is one of the batch's"},
        {"the input file, --force", {"--report", input.string(), "--force"}, "is one of the batch's own files"},
        {"the input file spelt otherwise",
         {"--report", (data_.Root() / "." / "lista.csv").string(), "--force"},
         "is one of the batch's own files"},
        {"a link to the input file", {"--report", toInput.string(), "--force"}, "is one of the batch's own files"},
        {"the template file", {"--report", templateFile.string(), "--force"}, "is one of the batch's own files"},
        {"the store", {"--report", store, "--force"}, "is one of the batch's own files"},
        {"an existing file",
         {"--report", old.string()},
         "the report " + old.string() + " exists (--force replaces it)"},
        {"a link", {"--report", link.string()}, "exists (--force replaces it)"},
        {"a folder", {"--report", data_.Root().string(), "--force"}, "is not a file"},
        {"a missing folder", {"--report", (data_.Root() / "no" / "r.csv").string()}, "No such file or directory"},
    };
    for (const Case& c : cases) {
        // The dry run is refused in the same way, so a preview that succeeds does not hide a
        // report that would fail later.
        for (const bool dry : {false, true}) {
            std::vector<std::string> args = {"batch",   input.string(),    "--to-column",
                                             "celular", "--template-file", templateFile.string()};
            args.insert(args.end(), c.report.begin(), c.report.end());
            args.push_back(dry ? "--dry-run" : "--yes");
            const Result r = Cli(args);
            EXPECT_EQ(r.status, 1) << c.name << (dry ? " (dry run)" : "") << "\n" << r.out << r.err;
            EXPECT_THAT(r.err, HasSubstr(c.says)) << c.name;
            EXPECT_THAT(r.err, HasSubstr("; nothing was sent")) << c.name;
            // The refusal comes before the preview is printed, so the output is empty and the
            // reason stands on the error output alone.
            EXPECT_EQ(r.out, "") << c.name;
        }
    }
    // From here on the test checks that nothing was changed by the twenty refused runs: no sends,
    // the same bytes in each file, the link still a link and the store still readable.
    EXPECT_THAT(SendsByNumber(sim_.Log()), ::testing::IsEmpty());
    EXPECT_EQ(storetest::ReadBytes(input), Rows(2));
    EXPECT_EQ(storetest::ReadBytes(templateFile), "Oi {nome}\n");
    EXPECT_EQ(storetest::ReadBytes(old), "old");
    EXPECT_EQ(storetest::ReadBytes(target), "target");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Cli({"optout", "list"}).out, "21998765432\n") << "the store is whole";

    // With --force an existing file and a link are replaced by a new 0600
    // file; the link's target is left as it was.
    for (const fs::path& report : {old, link}) {
        // The first pass sends both rows. The second finds them already sent, sends nothing and
        // still writes its report and returns 0, which is why the total below stays at one send
        // for each number.
        const Result r = Cli({"batch", input.string(), "--to-column", "celular", "--template", "Oi {nome}", "--yes",
                              "--report", report.string(), "--force"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(fs::is_symlink(report));
        EXPECT_THAT(storetest::ReadBytes(report), ::testing::StartsWith("\xEF\xBB\xBFrow;number as typed;"));
        EXPECT_EQ(ModeOf(report), 0600u);
    }
    EXPECT_EQ(storetest::ReadBytes(target), "target");
    EXPECT_EQ(SendsByNumber(sim_.Log()).size(), 2u);
    EXPECT_THAT(SendsByNumber(sim_.Log()), ::testing::Each(::testing::Pair(::testing::_, 1)));
}

// Checks the whole report byte for byte, so that the separator, the quoting and the order of the
// columns are fixed together. It uses a dry run, so the state is pending and no order is given.
TEST_F(BatchCliTest, TheReportsSeparatorAndItsFormulaGuard) {
    const fs::path input = Write("lista.csv", "nome,celular\n=HYPERLINK(\"http://x\"),+55 11 98765-4321\n");
    const fs::path report = data_.Root() / "r.csv";
    const Result r = Cli({"batch", input.string(), "--to-column", "celular", "--template", "{nome}", "--dry-run",
                          "--report", report.string(), "--report-separator", ","});
    EXPECT_EQ(r.status, 0) << r.err;
    // The message starts with = and gets an apostrophe in front, so that a spreadsheet shows it as
    // text and does not run it. Its quotes are doubled and the field quoted, as CSV asks. The
    // number as typed starts with + and is written unchanged.
    EXPECT_EQ(storetest::ReadBytes(report),
              "\xEF\xBB\xBFrow,number as typed,number,message,parts,state,order,reply or reason,scheduled for\r\n"
              "2,+55 11 98765-4321,11987654321,\"'=HYPERLINK(\"\"http://x\"\")\",1,pending,,not sent yet,\r\n");
    EXPECT_EQ(ModeOf(report), 0600u);
}

// The report's place taken meanwhile: the rows went, so the summary (and
// the JSON) is printed all the same, and the other file is kept.
TEST_F(BatchCliTest, AReportThatFailsAfterSendingStillPrintsTheSummary) {
    const fs::path input = Write("lista.csv", Rows(1));
    for (const bool json : {false, true}) {
        // Each pass has its own report path, since the first leaves a file behind that would make
        // the second run stop before sending.
        const fs::path report = data_.Root() / (json ? "r.json.csv" : "r.csv");
        // The credits, then the row's request, answered after a pause.
        ScriptedServer slow(ScriptedServer::PerConnection{
            {{ScriptedServer::Send(ScriptedServer::Reply("100"))},
             {ScriptedServer::Pause(std::chrono::milliseconds(1500)),
              ScriptedServer::Send(ScriptedServer::Reply(json ? "OK 2002" : "OK 2001"))}}});
        // Another template each time: another batch, sent again.
        std::vector<std::string> args = {"batch",   input.string(), "--to-column",
                                         "celular", "--template",   json ? "Olá {nome}" : "Oi {nome}",
                                         "--yes",   "--report",     report.string()};
        if (json) {
            args.push_back("--json");
        }
        // Started without waiting for its end, unlike with Cli, because the test has to step in
        // between the check of the report's place and the writing of the report.
        ChildProcess child(TORPEDO_CLI_PATH, args, Environment({"TORPEDO_GATEWAY=" + slow.base()}));
        // The second request is the row's own. Once it has arrived the early check has passed, and
        // the pause of 1500 ms leaves time to put a file in the report's place before the run gets
        // to it.
        ASSERT_TRUE(slow.waitForRequests(2));
        storetest::WriteBytes(report, "someone else's");
        Result r;
        // The output is read to its end before Wait, so that the child cannot get stuck on a full
        // pipe while the test waits for it.
        r.out = child.ReadAll();
        r.status = child.Wait();
        r.err = child.ErrorOutput();
        // The status is 1 because of the report, although the row went. The error must not say
        // that nothing was sent, or the user might send the batch again.
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_THAT(r.err, HasSubstr("the report " + report.string() + " exists (--force replaces it)"));
        EXPECT_THAT(r.err, Not(HasSubstr("nothing was sent")));
        if (json) {
            // Parsing fails if anything but JSON is on the output, so this also shows that the
            // error text went elsewhere. The same error is repeated inside the object for programs
            // that read only that.
            const auto object = nlohmann::json::parse(r.out);
            EXPECT_EQ(object["sent"]["enviado"], 1);
            EXPECT_THAT(object["report_error"].get<std::string>(), HasSubstr("exists"));
        } else {
            EXPECT_THAT(r.out, HasSubstr("1 request this run: 1 enviado"));
        }
        EXPECT_EQ(storetest::ReadBytes(report), "someone else's");
    }
}

// Without a header row, the first number counts, one a line or in a CSV; a
// cell longer than a number is refused unparsed, shown by its start; a line
// over the limit stops the import with its line.
TEST_F(BatchCliTest, OptOutImportKeepsTheFirstNumberAndBoundsItsLines) {
    // The first line is already a number, so it must be counted and not taken for a header. The
    // text file below starts with the word Celular, which is skipped without being reported and
    // leaves the status at 0.
    const std::string csv = Write("sem_cabecalho.csv", "11987654321;Ana\n31991234567;Bia\n").string();
    EXPECT_EQ(Cli({"optout", "import", csv}).out, "imported 2 numbers, 2 new\n");
    const std::string list = Write("com_cabecalho.txt", "Celular\n21998765432\n").string();
    const Result headed = Cli({"optout", "import", list});
    EXPECT_EQ(headed.status, 0) << headed.err;
    EXPECT_EQ(headed.out, "imported 1 number, 1 new\n");
    // The numbers were added in the order 11, 31, 21 and come out sorted, so the list does not
    // depend on the order of the imports.
    EXPECT_EQ(Cli({"optout", "list"}).out, "11987654321\n21998765432\n31991234567\n");

    const std::string digits(100000, '9');
    // A bad line among good ones gives status 3 and the rest is imported; the same digits given to
    // optout add below are a wrong argument and give 2.
    const Result longCell = Cli({"optout", "import", Write("longo.txt", "11987654321\n" + digits + "\n").string()});
    EXPECT_EQ(longCell.status, 3);
    EXPECT_THAT(longCell.err, HasSubstr("line 2: not a Brazilian number (too-long): " + digits.substr(0, 64) +
                                        "... (100000 bytes)\n"));
    const Result added = Cli({"optout", "add", digits});
    EXPECT_EQ(added.status, 2);
    EXPECT_THAT(added.err, HasSubstr("(too-long)"));
    const Result scientific = Cli({"optout", "add", "1,19877E+10"});
    EXPECT_THAT(scientific.err, HasSubstr("(scientific-notation: the spreadsheet wrote it in scientific notation and "
                                          "lost digits: format the column as text"));

    const Result longLine =
        Cli({"optout", "import", Write("linha.txt", "11987654321\n\n" + std::string(2 << 20, ' ') + "1\n").string()});
    EXPECT_EQ(longLine.status, 1);
    EXPECT_THAT(longLine.err, HasSubstr("linha.txt: line 3: a row of more than 1 MiB; nothing was imported"));
    EXPECT_EQ(Cli({"optout", "list"}).out, "11987654321\n21998765432\n31991234567\n");
}

// A FIFO, a device or a folder named as the file is refused at once, saying what it is.
TEST_F(BatchCliTest, FilesThatAreNoFilesAreRefusedAtOnce) {
    const fs::path fifo = data_.Root() / "fifo.csv";
    // Opening a pipe for reading normally blocks until somebody writes to it, and nobody does
    // here. If the type were not checked first, the test would hang instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        std::string err;
    } cases[] = {
        {fifo.string(), "fifo.csv: a named pipe (FIFO), not a regular file"},
        {"/dev/null", "/dev/null: a device, not a regular file"},
        {data_.Root().string(), ": Is a directory"},
    };
    for (const auto& c : cases) {
        // Sending, dry run and opt-out import are all tried on each path, so the check has to hold
        // for all three ways of reading a file.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"batch", c.path, "--to-column", "celular", "--template", "Oi", "--yes"},
              std::vector<std::string>{"batch", c.path, "--to-column", "celular", "--template", "Oi", "--dry-run"},
              std::vector<std::string>{"optout", "import", c.path}}) {
            const Result r = Cli(args);
            EXPECT_EQ(r.status, 1) << args[0] << " " << c.path << ": " << r.err;
            EXPECT_THAT(r.err, HasSubstr(c.err)) << args[0] << " " << c.path;
        }
    }
}

// Goes through import, repeated import, removal and listing with numbers typed in different forms.
// The output at each step only fits if the numbers are normalized before they are stored or
// compared.
TEST_F(BatchCliTest, OptOutListKeepsNormalizedNumbers) {
    const std::string list =
        Write("sair.txt", "(11) 98765-4321\r\n\r\n+55 21 99876-5432\nceluar\n011 3456-7890\n").string();
    const Result imported = Cli({"optout", "import", list});
    EXPECT_EQ(imported.status, 3) << "one line is no number";
    EXPECT_EQ(imported.out, "imported 3 numbers, 3 new\n");
    EXPECT_THAT(imported.err, HasSubstr("line 4: not a Brazilian number (not-a-number): celuar"));
    const std::string csv = Write("sair.csv", "celular;nome\n11987654321;Ana\n31991234567;Bia\n").string();
    // Two numbers are read but 11987654321 is on the list from the first import, so only one is
    // new. Importing the same file again does no harm.
    EXPECT_EQ(Cli({"optout", "import", csv}).out, "imported 2 numbers, 1 new\n");
    EXPECT_EQ(Cli({"optout", "remove", "21 99876 5432"}).out, "21998765432 taken off the opt-out list\n");
    EXPECT_EQ(Cli({"optout", "remove", "21998765432"}).out, "21998765432 was not on the opt-out list\n");
    EXPECT_EQ(Cli({"optout", "list"}).out, "1134567890\n11987654321\n31991234567\n");
    // added is false because the number is on the list already. That is an answer and not an
    // error, and --json is accepted in front of the command.
    EXPECT_EQ(Cli({"--json", "optout", "add", "11987654321"}).out,
              "{\"action\":\"optout add\",\"number\":\"11987654321\",\"added\":false}\n");
}

}  // namespace

namespace {

using cli::BatchAction;
using cli::Command;
using cli::Invocation;
using cli::OptOutAction;

// Checks the parser alone, without starting a process: first the lines it accepts, each compared
// with the full set of values expected, then the lines it refuses, each with a part of its
// message.
TEST(BatchCommandLine, WhatEachLineAsksFor) {
    struct Case {
        std::vector<std::string> args;
        Invocation parsed;
    };
    // Only the fields a line sets are named; the others keep their defaults, so an option that
    // also changed another field would be noticed. Between them the cases cover the file name
    // after an option, the form --to-column=cel, --json in front of the command and the upper
    // limits 32 for --parallel and 86400 for the pauses.
    const Case cases[] = {
        {{"batch", "l.csv", "--to-column", "cel", "--template", "Oi {nome}"},
         {.command = Command::Batch, .file = "l.csv", .toColumn = "cel", .templateText = "Oi {nome}"}},
        {{"batch",
          "--text-column",
          "msg",
          "l.csv",
          "--to-column=cel",
          "--dry-run",
          "--interval",
          "0.5",
          "--separator",
          ",",
          "--encoding",
          "windows-1252",
          "--allow-landline",
          "--no-accents",
          "--retry-uncertain",
          "--retry-refused",
          "--report",
          "r.csv",
          "--yes",
          "--json"},
         {.command = Command::Batch,
          .json = true,
          .noAccents = true,
          .file = "l.csv",
          .toColumn = "cel",
          .textColumn = "msg",
          .dryRun = true,
          .interval = 0.5,
          .separator = ",",
          .encoding = "windows-1252",
          .allowLandline = true,
          .retryUncertain = true,
          .retryRefused = true,
          .report = "r.csv",
          .yes = true}},
        {{"batch", "l.csv", "--to-column", "c", "--template", "a", "--interval", "86400"},
         {.command = Command::Batch, .file = "l.csv", .toColumn = "c", .templateText = "a", .interval = 86400}},
        {{"batch", "l.csv", "--to-column", "c", "--template", "a", "--parallel", "8", "--rate", "100/min", "--jitter",
          "0.5"},
         {.command = Command::Batch,
          .file = "l.csv",
          .toColumn = "c",
          .templateText = "a",
          .parallel = 8,
          .rate = "100/min",
          .jitter = 0.5}},
        {{"batch", "l.csv", "--to-column", "c", "--template", "a", "--parallel=32", "--rate=1/h", "--jitter=86400"},
         {.command = Command::Batch,
          .file = "l.csv",
          .toColumn = "c",
          .templateText = "a",
          .parallel = 32,
          .rate = "1/h",
          .jitter = 86400}},
        {{"batch", "l.csv", "--to-column", "c", "--text-column", "m", "--report", "r.csv", "--report-separator", ",",
          "--force"},
         {.command = Command::Batch,
          .file = "l.csv",
          .toColumn = "c",
          .textColumn = "m",
          .report = "r.csv",
          .reportSeparator = ",",
          .force = true}},
        {{"batch", "l.csv", "--to-column", "c", "--template-file", "t.txt", "--date", "31/12/2030", "--time", "09:30"},
         {.command = Command::Batch,
          .date = "31/12/2030",
          .time = "09:30",
          .file = "l.csv",
          .toColumn = "c",
          .templateFile = "t.txt"}},
        {{"batch",
          "l.csv",
          "--to-column",
          "c",
          "--template",
          "a",
          "--hours",
          "09:00-18:00",
          "--days",
          "seg,qua,sex",
          "--holidays",
          "nacionais,facultativos",
          "--outside-window",
          "skip",
          "--gateway-timezone",
          "America/Manaus",
          "--max-per-number",
          "3",
          "--per-days",
          "30"},
         {.command = Command::Batch,
          .file = "l.csv",
          .toColumn = "c",
          .templateText = "a",
          .hours = "09:00-18:00",
          .days = "seg,qua,sex",
          .holidays = "nacionais,facultativos",
          .outsideWindow = "skip",
          .gatewayTimezone = "America/Manaus",
          .maxPerNumber = 3,
          .perDays = 30}},
        {{"batch", "list"}, {.command = Command::Batch, .batchAction = BatchAction::List}},
        {{"--json", "batch", "show", "7"},
         {.command = Command::Batch, .json = true, .batchAction = BatchAction::Show, .batchId = "7"}},
        {{"batch", "cancel", "7", "--gateway", "http://g"},
         {.command = Command::Batch, .gateway = "http://g", .batchAction = BatchAction::Cancel, .batchId = "7"}},
        {{"optout", "add", "(11) 98765-4321"},
         {.command = Command::OptOut, .optOutAction = OptOutAction::Add, .number = "(11) 98765-4321"}},
        {{"optout", "import", "sair.csv"},
         {.command = Command::OptOut, .file = "sair.csv", .optOutAction = OptOutAction::Import}},
        {{"optout", "list", "--json"}, {.command = Command::OptOut, .json = true, .optOutAction = OptOutAction::List}},
    };
    clitest::ExpectInvocations(cases);
    // Each refused with what is wrong in words, the value it was given included.
    struct Wrong {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<std::string> base = {"batch", "l.csv", "--to-column", "c", "--template", "a"};
    // Adds the options to a line that is valid by itself, so the refusal comes from what was added
    // and not from something the base lacks.
    const auto with = [&base](std::initializer_list<std::string> more) {
        std::vector<std::string> args = base;
        args.insert(args.end(), more);
        return args;
    };
    for (const Wrong& wrong : {
             // The base already has --template, so a second source for the text is the conflict
             // here. Several cases sit just outside a limit accepted above or in the next test: 33
             // against 32, 86400.5 against 86400, 8761 against 8760.
             Wrong{with({"--text-column", "m"}), "--text-column"},
             Wrong{with({"--interval", "-1"}), "--interval: takes a number of seconds from 0 to 86400 (a day), not -1"},
             Wrong{with({"--interval", "soon"}),
                   "--interval: takes a number of seconds from 0 to 86400 (a day), not soon"},
             // Past a day: 1e16 seconds overflowed the pause to none.
             Wrong{with({"--interval", "86400.5"}),
                   "--interval: takes a number of seconds from 0 to 86400 (a day), not 86400.5"},
             Wrong{with({"--interval", "1e16"}),
                   "--interval: takes a number of seconds from 0 to 86400 (a day), not 1e16"},
             Wrong{with({"--interval", "inf"}),
                   "--interval: takes a number of seconds from 0 to 86400 (a day), not inf"},
             Wrong{with({"--parallel", "0"}), "--parallel"},
             Wrong{with({"--parallel", "33"}), "--parallel"},
             Wrong{with({"--parallel", "many"}), "--parallel"},
             Wrong{with({"--rate", "0/s"}),
                   "--rate: takes N/s, N/min or N/h, N a whole number from 1, at most "
                   "10000/s, not 0/s"},
             Wrong{with({"--rate", "5/day"}),
                   "--rate: takes N/s, N/min or N/h, N a whole number from 1, at most "
                   "10000/s, not 5/day"},
             Wrong{with({"--rate", "10001/s"}),
                   "--rate: takes N/s, N/min or N/h, N a whole number from 1, at most "
                   "10000/s, not 10001/s"},
             Wrong{with({"--rate", "100"}),
                   "--rate: takes N/s, N/min or N/h, N a whole number from 1, at most "
                   "10000/s, not 100"},
             Wrong{with({"--jitter", "-1"}), "--jitter: takes a number of seconds from 0 to 86400 (a day), not -1"},
             Wrong{with({"--jitter", "1e16"}), "--jitter: takes a number of seconds from 0 to 86400 (a day), not 1e16"},
             Wrong{{"batch", "list", "--parallel", "4"}, "batch list takes none of the options of batch FILE"},
             Wrong{with({"--repeat-after", "0"}),
                   "--repeat-after: takes a number of hours above 0, up to 8760 (a year), not 0"},
             Wrong{with({"--repeat-after", "-24"}),
                   "--repeat-after: takes a number of hours above 0, up to 8760 (a year), not -24"},
             Wrong{with({"--repeat-after", "um dia"}),
                   "--repeat-after: takes a number of hours above 0, up to 8760 (a year), not um dia"},
             Wrong{with({"--repeat-after", "24h"}),
                   "--repeat-after: takes a number of hours above 0, up to 8760 (a year), not 24h"},
             Wrong{with({"--repeat-after", "8761"}),
                   "--repeat-after: takes a number of hours above 0, up to 8760 (a year), not 8761"},
             Wrong{with({"--repeat-after", "nan"}),
                   "--repeat-after: takes a number of hours above 0, up to 8760 (a year), not nan"},
             Wrong{{"batch", "list", "--allow-repeat"}, "batch list takes none of the options of batch FILE"},
             Wrong{with({"--separator", "|"}), "--separator: takes ';' or ',', not |"},
             Wrong{with({"--encoding", "latin1"}), "--encoding: takes utf-8 or windows-1252, not latin1"},
             Wrong{with({"--date", "1/1/2030"}), "--date"},
             Wrong{with({"--outside-window", "later"}), "--outside-window: takes schedule or skip, not later"},
             Wrong{with({"--max-per-number", "3"}), "--max-per-number and --per-days go together"},
             Wrong{with({"--at", "{data}", "--date", "01/01/2030", "--time", "09:00"}),
                   "--at gives each row its own moment: not with --date and --time"},
             Wrong{with({"--at-offset", "-1d"}), "--at-timezone, --at-offset and --horizon go with --at TEMPLATE"},
             Wrong{with({"--at", "{data}", "--horizon", "0"}), "--horizon"},
             Wrong{with({"--template-name", "Lembrete"}),
                   "batch needs one of --template TEXT, --template-file PATH, --template-name NAME and --text-column "
                   "COL"},
             Wrong{{"batch", "list", "--at", "{data}"}, "batch list takes none of the options of batch FILE"},
             Wrong{with({"--max-per-number", "0", "--per-days", "7"}), "--max-per-number"},
             Wrong{{"batch", "list", "--hours", "any"}, "batch list takes none of the options of batch FILE"},
             Wrong{with({"--report", "r.csv", "--report-separator", "|"}),
                   "--report-separator: takes ';' or ',', not |"},
             Wrong{with({"--force"}), "--report-separator and --force go with --report OUT.csv"},
             Wrong{with({"--report-separator", ","}), "--report-separator and --force go with --report OUT.csv"},
             Wrong{{"batch", "show", "7", "--yes"}, "batch show takes none of the options of batch FILE"},
             Wrong{{"batch", "--no-accents", "list"}, "batch list takes none of the options of batch FILE"},
             Wrong{{"batch", "cancel", "3", "--report", "r.csv"},
                   "batch cancel takes none of the options of batch FILE"},
             Wrong{{"batch", "cancel"}, "batch cancel takes one ID"},
             Wrong{{"optout", "add"}, "optout add takes one NUMBER"},
         }) {
        // Only a UsageError counts as a proper refusal. A line that is accepted reaches
        // ADD_FAILURE, and an exception of another type leaves the loop and fails the test.
        try {
            cli::ParseCommandLine(wrong.args);
            ADD_FAILURE() << wrong.says << ": accepted";
        } catch (const cli::UsageError& e) {
            EXPECT_THAT(e.what(), HasSubstr(wrong.says));
        }
    }
}

// What a usable command line makes of the batch: every option in its place.
TEST(BatchCommandLine, TheBatchOptionsOfACommandLine) {
    const storetest::TempData data;
    const fs::path templateFile = data.Root() / "modelo.txt";
    storetest::WriteBytes(templateFile, "Oi {nome}\r\n");
    // Joins the two steps the program takes: parsing into an Invocation, then turning its texts
    // into typed values. std::get throws if the parser returned its other alternative, so a test
    // line must be one that asks for a command.
    const auto optionsOf = [](std::vector<std::string> args) {
        return cli::BatchOptionsOf(std::get<cli::Invocation>(cli::ParseCommandLine(args)));
    };

    const batch::BatchOptions all = optionsOf({"batch",
                                               "l.csv",
                                               "--to-column",
                                               "cel",
                                               "--text-column",
                                               "msg",
                                               "--interval",
                                               "0.25",
                                               "--parallel",
                                               "16",
                                               "--rate",
                                               "100/s",
                                               "--jitter",
                                               "1.5",
                                               "--separator",
                                               ",",
                                               "--encoding",
                                               "windows-1252",
                                               "--allow-landline",
                                               "--no-accents",
                                               "--retry-uncertain",
                                               "--retry-refused",
                                               "--repeat-after",
                                               "1.5",
                                               "--allow-repeat",
                                               "--date",
                                               "31/12/2099",
                                               "--time",
                                               "09:30"});
    EXPECT_EQ(all.content.file, "l.csv");
    EXPECT_EQ(all.content.numberColumn, "cel");
    ASSERT_TRUE(std::holds_alternative<batch::MessageColumn>(all.content.message));
    EXPECT_EQ(std::get<batch::MessageColumn>(all.content.message).name, "msg");
    EXPECT_TRUE(all.content.allowLandlines);
    EXPECT_TRUE(all.content.withoutAccents);
    EXPECT_EQ(all.content.separator, ',');
    EXPECT_EQ(all.content.encoding, batch::Encoding::Windows1252);
    EXPECT_EQ(all.content.date, "31/12/2099");
    EXPECT_EQ(all.content.time, "09:30");
    // Seconds with a fraction become whole milliseconds: 0.25 gives 250 and the jitter of 1.5
    // gives 1500. The repeat time is in hours instead, so 1.5 there is 90 minutes.
    EXPECT_EQ(all.run.interval, std::chrono::milliseconds(250));
    EXPECT_EQ(all.run.parallel, 16u);
    EXPECT_EQ(all.run.rate, (batch::Rate{100, std::chrono::seconds(1)}));
    EXPECT_EQ(all.run.jitter, std::chrono::milliseconds(1500));
    EXPECT_TRUE(all.run.retryUncertain);
    EXPECT_TRUE(all.run.retryRefused);
    EXPECT_EQ(all.run.repeatAfter, std::chrono::minutes(90));
    EXPECT_TRUE(all.run.allowRepeat);

    const batch::BatchOptions plain = optionsOf(
        {"batch", "l.csv", "--to-column", "cel", "--template-file", templateFile.string(), "--interval", "86400"});
    ASSERT_TRUE(std::holds_alternative<batch::MessageTemplate>(plain.content.message));
    EXPECT_EQ(std::get<batch::MessageTemplate>(plain.content.message).text, "Oi {nome}") << "line breaks dropped";
    EXPECT_FALSE(plain.content.allowLandlines || plain.content.withoutAccents || plain.content.Scheduled());
    // No value means that the user chose nothing and the file itself decides. A fixed default here
    // would override what is found in the file.
    EXPECT_EQ(plain.content.separator, std::nullopt);
    EXPECT_EQ(plain.content.encoding, std::nullopt);
    EXPECT_EQ(plain.run.interval, std::chrono::hours(24));
    EXPECT_EQ(plain.run.parallel, 1u) << "one request at a time unless asked";
    EXPECT_EQ(plain.run.rate, std::nullopt);
    EXPECT_EQ(plain.run.jitter, std::chrono::milliseconds(0));
    EXPECT_EQ(optionsOf({"batch", "l.csv", "--to-column", "c", "--template", "a", "--rate", "30/min"}).run.rate,
              (batch::Rate{30, std::chrono::minutes(1)}));
    EXPECT_FALSE(plain.run.retryUncertain || plain.run.retryRefused || plain.run.allowRepeat);
    EXPECT_EQ(plain.run.repeatAfter, std::chrono::hours(24));
    EXPECT_EQ(
        optionsOf({"batch", "l.csv", "--to-column", "c", "--template", "a", "--repeat-after", "8760"}).run.repeatAfter,
        std::chrono::hours(8760));
    // The window's defaults: the preset "Comercial", scheduled outside it, the gateway in São Paulo.
    EXPECT_EQ(plain.run.window, batch::PresetWindow(batch::WindowPreset::Commercial));
    EXPECT_EQ(plain.run.outsideWindow, batch::OutsideWindow::Schedule);
    EXPECT_EQ(plain.run.gatewayZone, "America/Sao_Paulo");

    // A list of holidays may mix the known names with the path of a file. The file has a comment
    // line and two dates, so exactly two local holidays are expected: the line with # must not
    // count.
    const fs::path local = data.Root() / "feriados.txt";
    storetest::WriteBytes(local, "# Campinas\n14/07/2027\n08/12/2027\n");
    const batch::BatchOptions windowed =
        optionsOf({"batch", "l.csv", "--to-column", "cel", "--template", "a", "--hours", "9:30-21:00", "--days",
                   "seg-sex", "--holidays", "nacionais,facultativos," + local.string(), "--outside-window", "skip",
                   "--gateway-timezone", "America/Manaus"});
    EXPECT_EQ(windowed.run.window.hours,
              (batch::DailyHours{std::chrono::minutes(9 * 60 + 30), std::chrono::minutes(21 * 60)}));
    EXPECT_EQ(windowed.run.window.days, batch::Weekdays::MondayToFriday());
    EXPECT_TRUE(windowed.run.window.holidays.national && windowed.run.window.holidays.optional);
    EXPECT_EQ(windowed.run.window.holidays.local.size(), 2u);
    EXPECT_EQ(windowed.run.outsideWindow, batch::OutsideWindow::Skip);
    EXPECT_EQ(windowed.run.gatewayZone, "America/Manaus");
    EXPECT_EQ(windowed.run.frequencyCap, std::nullopt) << "off unless asked";
    EXPECT_EQ(optionsOf({"batch", "l.csv", "--to-column", "cel", "--template", "a", "--max-per-number", "2",
                         "--per-days", "7"})
                  .run.frequencyCap,
              (batch::FrequencyCap{2, std::chrono::days(7)}));
    EXPECT_FALSE(optionsOf({"batch", "l.csv", "--to-column", "cel", "--template", "a", "--hours", "any"})
                     .run.window.hours.has_value());

    // Each row at its own moment.
    const batch::BatchOptions reminders =
        optionsOf({"batch", "l.csv", "--to-column", "cel", "--template", "a", "--at", "{data} {hora}", "--at-timezone",
                   "America/Manaus", "--at-offset", "-24h", "--horizon", "40"});
    EXPECT_EQ(reminders.content.at, "{data} {hora}");
    EXPECT_EQ(reminders.content.atZone, "America/Manaus");
    // -24h is kept as minutes, 24 × 60 = 1440, with zero days. Days and hours are held apart in
    // this type, so the result must not be turned into one day.
    EXPECT_EQ(reminders.content.atOffset, (batch::AtOffset{std::chrono::days(0), std::chrono::minutes(-24 * 60)}));
    EXPECT_EQ(reminders.run.horizon, std::chrono::days(40));
    EXPECT_FALSE(plain.content.EachAtItsMoment());
    EXPECT_EQ(plain.run.horizon, batch::kDefaultHorizon);

    // These lines are well formed for the parser and fail only when the values are looked at.
    // Status 2 stands for a value that is wrong and 1 for a file that cannot be read, the same
    // split as in ExitStatuses.
    struct Refused {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    for (const Refused& refused : {
             Refused{
                 {"batch", "l.csv", "--to-column", "c", "--template", "a", "--date", "31/02/2099", "--time", "09:30"},
                 2,
                 "--date 31/02/2099 is not a real DD/MM/AAAA date"},
             Refused{{"batch", "l.csv", "--to-column", "c", "--template", "a", "--date", "01/01/2020", "--time",
                      "09:30", "--yes"},
                     2,
                     "--date and --time have passed: 01/01/2020 09:30 (--send-now-if-passed sends the rows left now)"},
             Refused{{"batch", "l.csv", "--to-column", "c", "--template-file", (data.Root() / "nenhum.txt").string()},
                     1,
                     "cannot read the template file"},
             Refused{{"batch", "l.csv", "--to-column", "c", "--template", "a", "--hours", "20:00-08:00"},
                     2,
                     "hours '20:00-08:00'"},
             Refused{
                 {"batch", "l.csv", "--to-column", "c", "--template", "a", "--days", "sex-seg"}, 2, "days 'sex-seg'"},
             Refused{{"batch", "l.csv", "--to-column", "c", "--template", "a", "--holidays",
                      (data.Root() / "nenhum.txt").string()},
                     1,
                     "--holidays: cannot read the holidays file"},
             Refused{{"batch", "l.csv", "--to-column", "c", "--template", "a", "--holidays", "nenhum,nacionais"},
                     2,
                     "--holidays: "},
             Refused{{"batch", "l.csv", "--to-column", "c", "--template", "a", "--gateway-timezone", "Mars/Olympus"},
                     2,
                     "--gateway-timezone Mars/Olympus is not a time zone"},
             Refused{{"batch", "l.csv", "--to-column", "c", "--template", "a", "--at", "{d}", "--at-timezone", "Mars"},
                     2,
                     "--at-timezone Mars is not a time zone"},
             Refused{{"batch", "l.csv", "--to-column", "c", "--template", "a", "--at", "{d}", "--at-offset", "-1w"},
                     2,
                     "--at-offset: "},
         }) {
        // The refusal has to come as a BatchOptionError, which carries the status the program is
        // to end with. Both the status and the text are compared.
        try {
            optionsOf(refused.args);
            ADD_FAILURE() << refused.says << ": accepted";
        } catch (const cli::BatchOptionError& e) {
            EXPECT_EQ(e.status(), refused.status) << refused.says;
            EXPECT_THAT(e.what(), HasSubstr(refused.says));
        }
    }
}

// A cancel that went through makes its row read "cancelado" in batch list
// and batch show; one the gateway refused leaves the row as it was.
TEST_F(BatchCliTest, CancelledRowsReadCanceladoInListAndShow) {
    const auto [hora, data] = testsupport::HoraData(std::chrono::system_clock::now() + std::chrono::hours(48));
    const std::string file = Write("agenda.csv", Rows(3)).string();
    ASSERT_EQ(Cli({"batch", file, "--to-column", "celular", "--template", "Lembrete", "--date", data, "--time", hora,
                   "--yes"})
                  .status,
              0);
    const std::int64_t id = Batches().at(0).id;
    const std::string batchId = std::to_string(id);
    // Declared outside the block so that the rows outlive the database connection, which is closed
    // before the next child process works on the store.
    std::vector<store::BatchRow> rows;
    {
        store::Database db;
        rows = store::Journal(db).Rows(id);
    }
    ASSERT_EQ(rows.size(), 3u);
    // Runs the program each time it is called, so each use shows the state of that moment. The
    // JSON is returned whole and the callers pick out what they need.
    const auto show = [&] {
        const Result shown = Cli({"--json", "batch", "show", batchId});
        EXPECT_EQ(shown.status, 0) << shown.err;
        return nlohmann::json::parse(shown.out);
    };
    EXPECT_EQ(show()["batch"]["states"]["cancelado"], 0);

    // One order cancelled on its own, with the single cancel.
    ASSERT_EQ(Cli({"cancel", rows[1].order}).status, 0);
    const nlohmann::json one = show();
    // cancelado is counted on top of enviado and not instead of it: the row did go to the gateway.
    // That gives 3 and 1 for three rows, and the text output says the same as "1 of them
    // cancelado".
    EXPECT_EQ(one["batch"]["states"]["enviado"], 3);
    EXPECT_EQ(one["batch"]["states"]["cancelado"], 1);
    ASSERT_EQ(one["cancelado_rows"].size(), 1u);
    EXPECT_EQ(one["cancelado_rows"][0]["row"], rows[1].row);
    EXPECT_EQ(one["cancelado_rows"][0]["order"], rows[1].order);
    const Result text = Cli({"batch", "show", batchId});
    EXPECT_THAT(text.out, HasSubstr("enviado: 3 (1 of them cancelado)\n"));
    EXPECT_THAT(text.out, HasSubstr("row " + std::to_string(rows[1].row) + " cancelado: " + rows[1].number +
                                    ": order " + rows[1].order + "\n"));

    // The batch's cancel: the gateway refuses the one already cancelled,
    // which stays cancelado, and cancels the others.
    const Result cancelled = Cli({"batch", "cancel", batchId});
    // Status 3, because one of the three orders was not cancelled by this command. The two others
    // are, and the count of 3 below shows that the refusal did not undo the earlier cancel.
    EXPECT_EQ(cancelled.status, 3) << cancelled.out;
    EXPECT_THAT(cancelled.out, HasSubstr("2 of 3 orders cancelled"));
    EXPECT_EQ(show()["batch"]["states"]["cancelado"], 3);
    const Result listed = Cli({"batch", "list"});
    EXPECT_THAT(listed.out, HasSubstr("3 enviado, 0 recusado, 0 falhou, 0 incerto, 0 enviando (3 of them cancelado)"));
    const Result history = Cli({"--json", "history", "--limit", "0"});
    std::size_t canceladoSends = 0;
    std::istringstream lines(history.out);
    for (std::string line; std::getline(lines, line);) {
        // The history is one JSON object per line. An empty line has to be skipped, since parsing
        // an empty text throws.
        if (line.empty()) {
            continue;
        }
        const nlohmann::json r = nlohmann::json::parse(line);
        // Counts the sends and not the cancels: the original entries must read CANCELADO, whether
        // the order was cancelled on its own or with the batch.
        canceladoSends += r["action"] == "scheduled-send" && r["state"] == "CANCELADO" ? 1 : 0;
    }
    EXPECT_EQ(canceladoSends, 3u);
}

}  // namespace

// A saved template brings its text and its --at rule; --at on the command
// line would say another; an unknown name sends nothing.
TEST_F(BatchCliTest, ASavedTemplateBringsItsMomentRule) {
    // 72 hours ahead less the offset of 24 leaves a moment two days from now, in the future and
    // well within the default horizon, so the row is scheduled at once and does not wait.
    const auto [hora, data] = testsupport::HoraData(std::chrono::system_clock::now() + std::chrono::hours(72));
    ASSERT_EQ(Cli({"template", "add", "Lembrete", "--text", "Olá {nome}, lembrete: sua consulta é {quando}.", "--at",
                   "{data} {hora}"})
                  .status,
              0);
    const std::string file =
        Write("consultas.csv", "nome;celular;data;hora\nAna;11987654321;" + data + ";" + hora + "\n").string();
    // --at-offset is used without --at on the line, which the parser refuses for a plain template;
    // here the saved template brings the rule it belongs to. Cli adds --hours any, so no window
    // moves the moment.
    const Result dry = Cli(
        {"batch", file, "--to-column", "celular", "--template-name", "Lembrete", "--at-offset", "-24h", "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_THAT(dry.out, HasSubstr("row 2 (line 2): to send to 11987654321, 1 SMS part, scheduled for "));
    EXPECT_THAT(dry.out, HasSubstr("1 scheduled for"));
    // An unknown name is status 1, like an unknown column or batch: the line is well formed, but
    // what it names does not exist. The error repeats the name.
    const Result unknown = Cli({"batch", file, "--to-column", "celular", "--template-name", "Boleto", "--dry-run"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_THAT(unknown.err, HasSubstr("Boleto"));
    EXPECT_THAT(SendsByNumber(sim_.Log()), ::testing::IsEmpty());
}
