// The CSV writer's styles, the batch report's lines and the report's file.
#include "batch/report.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "batch/csv_writer.hpp"
#include "batch/report_file.hpp"
#include "store/store_support.hpp"
#include "support/temporary_dir.hpp"

namespace {

namespace fs = std::filesystem;
using batch::CsvStyle;
using batch::CsvWriter;
using batch::ReportFile;
using batch::ReportFileError;
using batch::ReportFileProblem;
using storetest::ReadBytes;
using storetest::WriteBytes;

std::string LineOf(CsvStyle style, const std::vector<std::string>& fields) { return CsvWriter(style).Line(fields); }

TEST(CsvWriter, FieldsAsEachStyleWritesThem) {
    struct Case {
        const char* name;
        std::vector<std::string> fields;
        std::string machine;      // torpedo-cli history --csv
        std::string spreadsheet;  // the window's exports and the batch reports
    };
    const Case cases[] = {
        {"plain", {"1001", "Envio"}, "1001,Envio\r\n", "1001;Envio\r\n"},
        {"UTF-8 as it is", {"Ação", "Promoção"}, "Ação,Promoção\r\n", "Ação;Promoção\r\n"},
        {"the separator is quoted", {"a;b", "c,d"}, "a;b,\"c,d\"\r\n", "\"a;b\";c,d\r\n"},
        {"quotes are doubled", {"diz \"oi\""}, "\"diz \"\"oi\"\"\"\r\n", "\"diz \"\"oi\"\"\"\r\n"},
        {"line breaks are quoted",
         {"um\r\ndois", "x\ny"},
         "\"um\r\ndois\",\"x\ny\"\r\n",
         "\"um\r\ndois\";\"x\ny\"\r\n"},
        {"edge blanks are quoted for spreadsheets", {" a", "b "}, " a,b \r\n", "\" a\";\"b \"\r\n"},
        {"empty fields", {"", "", ""}, ",,\r\n", ";;\r\n"},
        {"a formula is guarded for spreadsheets", {"=1+1", "@SUM(A1)"}, "=1+1,@SUM(A1)\r\n", "'=1+1;'@SUM(A1)\r\n"},
        {"a DDE call after a sign",
         {"+cmd|' /C calc'!A0", "-2+3+cmd|x!A"},
         "+cmd|' /C calc'!A0,-2+3+cmd|x!A\r\n",
         "'+cmd|' /C calc'!A0;'-2+3+cmd|x!A\r\n"},
        {"the guard goes inside the quotes",
         {"=HYPERLINK(\"http://x\";\"y\")"},
         "\"=HYPERLINK(\"\"http://x\"\";\"\"y\"\")\"\r\n",
         "\"'=HYPERLINK(\"\"http://x\"\";\"\"y\"\")\"\r\n"},
        {"a tab or a CR first is guarded", {"\t=1", "\r=1"}, "\t=1,\"\r=1\"\r\n", "'\t=1;\"'\r=1\"\r\n"},
        {"numbers as typed stay readable",
         {"+5511987654321", "+55 (11) 98765-4321", "-5", "11987654321"},
         "+5511987654321,+55 (11) 98765-4321,-5,11987654321\r\n",
         "+5511987654321;+55 (11) 98765-4321;-5;11987654321\r\n"},
        {"a sign without digits or with words is guarded",
         {"-", "+55 11 ligue", "- promoção"},
         "-,+55 11 ligue,- promoção\r\n",
         "'-;'+55 11 ligue;'- promoção\r\n"},
        {"a formula character later is left",
         {"Olá = oi", "a@b.com", "R$ -5"},
         "Olá = oi,a@b.com,R$ -5\r\n",
         "Olá = oi;a@b.com;R$ -5\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LineOf(batch::kMachineCsv, c.fields), c.machine) << c.name;
        EXPECT_EQ(LineOf(batch::kSpreadsheetCsv, c.fields), c.spreadsheet) << c.name;
    }
    EXPECT_EQ(CsvWriter(batch::kMachineCsv).Start(), "");
    EXPECT_EQ(CsvWriter(batch::kSpreadsheetCsv).Start(), "\xEF\xBB\xBF");
    CsvStyle lf = batch::kMachineCsv;
    lf.lineEnd = "\n";
    EXPECT_EQ(LineOf(lf, {"a", "b"}), "a,b\n");
}

// A row as the runner gives it, kept alive with its plan.
struct Row {
    batch::PlannedRow planned;
    batch::RowResult result{planned};
};

std::unique_ptr<Row> MakeRow(std::size_t row, std::string typed, std::string number, std::string message,
                             batch::RowStatus status) {
    auto r = std::make_unique<Row>();
    r->planned.row = row;
    r->planned.typed = std::move(typed);
    r->planned.number = std::move(number);
    r->planned.message = std::move(message);
    r->planned.count.parts = r->planned.message.empty() ? 0 : 1;
    r->result.status = status;
    return r;
}

TEST(BatchReport, OneLinePerRowWithTheUnionOfColumns) {
    using S = batch::RowStatus;
    auto sent = MakeRow(2, "+55 (11) 98765-4321", "11987654321", "Olá Ana; até já", S::Enviado);
    sent->result.order = "1001";
    sent->result.reply = "OK 1001";
    sent->result.moment = batch::GatewayMoment{"09/01/2027", "08:00"};  // scheduled at the window's opening
    auto refused = MakeRow(3, "21998765432", "21998765432", "=1+1", S::Recusado);
    refused->result.reply =
        "ERRO: cr\xE9"
        "ditos insuficientes";  // Windows-1252 from the gateway
    auto invalid = MakeRow(4, "011 3456-7890", "", "Olá", S::Invalid);
    invalid->planned.refusal = batch::Refusal::BadNumber;
    invalid->planned.numberProblem = batch::NumberProblem::Landline;
    auto duplicate = MakeRow(5, "-11 98765-4321", "11987654321", "Olá Ana; até já", S::Duplicate);
    duplicate->planned.duplicateOf = 2;
    auto uncertain = MakeRow(6, "11977771111", "11977771111", "Oi", S::Incerto);

    const batch::EnglishReportWords words;
    const batch::BatchReport report(words);
    std::string text = report.Start();
    for (const auto* r : {sent.get(), refused.get(), invalid.get(), duplicate.get(), uncertain.get()}) {
        text += report.Line(r->result);
    }
    EXPECT_EQ(text,
              "\xEF\xBB\xBFrow;number as typed;number;message;parts;state;order;reply or reason;scheduled for\r\n"
              "2;+55 (11) 98765-4321;11987654321;\"Olá Ana; até já\";1;enviado;1001;OK 1001;09/01/2027 08:00\r\n"
              "3;21998765432;21998765432;'=1+1;1;recusado;;ERRO: créditos insuficientes;\r\n"
              "4;011 3456-7890;;Olá;1;invalid;;bad number (landline);\r\n"
              "5;-11 98765-4321;11987654321;\"Olá Ana; até já\";1;duplicate;;same number and message as row 2;\r\n"
              "6;11977771111;11977771111;Oi;1;incerto;;the run was cut off while it was being sent;\r\n");

    const batch::BatchReport comma(words, ',');
    EXPECT_EQ(comma.Line(sent->result),
              "2,+55 (11) 98765-4321,11987654321,Olá Ana; até já,1,enviado,1001,OK 1001,09/01/2027 08:00\r\n");
    EXPECT_EQ(batch::ReportColumns().size(), 9u);
}

mode_t ModeOf(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
    return st.st_mode & 07777;
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

ReportFileProblem ProblemOf(const fs::path& path, bool replace, const std::vector<fs::path>& own = {}) {
    try {
        ReportFile file(path, replace, own);
    } catch (const ReportFileError& e) {
        return e.problem();
    }
    ADD_FAILURE() << path << " was taken";
    return ReportFileProblem::CannotWrite;
}

TEST(ReportFile, AppearsWhole0600OnlyAtTheCommit) {
    const testsupport::TemporaryDir dir;
    const fs::path path = dir.path() / "relatório.csv";
    {
        ReportFile file(path, false, {});
        file.Write("a;b\r\n");
        EXPECT_FALSE(fs::exists(path)) << "nothing is in place before the commit";
        file.Commit();
    }
    EXPECT_EQ(ReadBytes(path), "a;b\r\n");
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"relatório.csv"}) << "no temporary file is left";
    {
        ReportFile dropped(dir.path() / "never.csv", false, {});
        dropped.Write("x");
    }
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"relatório.csv"}) << "no commit, nothing left";
}

TEST(ReportFile, NeverOverAFileOrThroughALinkUnlessAskedAndNeverTheBatchsOwn) {
    const testsupport::TemporaryDir dir;
    const fs::path input = dir.path() / "lista.csv";
    WriteBytes(input, "nome;celular\n");
    const fs::path existing = dir.path() / "old.csv";
    WriteBytes(existing, "old");
    const fs::path target = dir.path() / "target";
    WriteBytes(target, "target");
    const fs::path link = dir.path() / "link.csv";
    fs::create_symlink(target, link);
    const fs::path dangling = dir.path() / "dangling.csv";
    fs::create_symlink(dir.path() / "nowhere", dangling);
    const fs::path toInput = dir.path() / "to-input.csv";
    fs::create_symlink(input, toInput);
    fs::create_directory(dir.path() / "folder");

    EXPECT_EQ(ProblemOf(existing, false), ReportFileProblem::Exists);
    EXPECT_EQ(ProblemOf(link, false), ReportFileProblem::Exists);
    EXPECT_EQ(ProblemOf(dangling, false), ReportFileProblem::Exists);
    EXPECT_EQ(ProblemOf(dir.path() / "folder", true), ReportFileProblem::NotAFile);
    EXPECT_EQ(ProblemOf(dir.path() / "missing" / "r.csv", true), ReportFileProblem::CannotCreate);
    for (const bool replace : {false, true}) {
        EXPECT_EQ(ProblemOf(input, replace, {input}), ReportFileProblem::BatchFile);
        EXPECT_EQ(ProblemOf(dir.path() / "." / "lista.csv", replace, {input}), ReportFileProblem::BatchFile);
        fs::create_hard_link(input, dir.path() / "hard.csv");
        EXPECT_EQ(ProblemOf(dir.path() / "hard.csv", replace, {input}), ReportFileProblem::BatchFile);
        fs::remove(dir.path() / "hard.csv");
    }
    EXPECT_EQ(ProblemOf(toInput, true, {input}), ReportFileProblem::BatchFile);

    // Replacing: the file is new, and a link is replaced, never followed.
    const std::vector<fs::path> own = {input};
    for (const fs::path& path : {existing, link, dangling}) {
        ReportFile file(path, true, own);
        file.Write("new");
        file.Commit();
        EXPECT_FALSE(fs::is_symlink(path)) << path;
        EXPECT_EQ(ReadBytes(path), "new") << path;
        EXPECT_EQ(ModeOf(path), 0600u) << path;
    }
    EXPECT_EQ(ReadBytes(target), "target");
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
    EXPECT_EQ(ReadBytes(input), "nome;celular\n");
}

TEST(ReportFile, AFileThatAppearsMeanwhileIsKept) {
    const testsupport::TemporaryDir dir;
    const fs::path path = dir.path() / "r.csv";
    ReportFile file(path, false, {});
    file.Write("report");
    WriteBytes(path, "someone else's");
    try {
        file.Commit();
        FAIL() << "committed over a file";
    } catch (const ReportFileError& e) {
        EXPECT_EQ(e.problem(), ReportFileProblem::Exists);
    }
    EXPECT_EQ(ReadBytes(path), "someone else's");
}

// In a folder others may write in, the temporary file's name can be given
// to something else before the commit: what is put in place is then not
// the report, and the commit says so.
TEST(ReportFile, ACommitThatWouldPutInPlaceAnotherFileThanItsOwnFails) {
    const testsupport::TemporaryDir dir;
    const fs::path target = dir.path() / "target";
    WriteBytes(target, "target");
    for (const bool replace : {false, true}) {
        const fs::path path = dir.path() / (replace ? "replaced.csv" : "new.csv");
        ReportFile file(path, replace, {});
        file.Write("report");
        fs::path temporary;
        for (const std::string& name : Names(dir.path())) {
            if (name.starts_with(".")) {
                temporary = dir.path() / name;
            }
        }
        ASSERT_FALSE(temporary.empty());
        fs::remove(temporary);
        fs::create_symlink(target, temporary);
        try {
            file.Commit();
            ADD_FAILURE() << "committed what was put at its temporary file's name";
        } catch (const ReportFileError& e) {
            EXPECT_EQ(e.problem(), ReportFileProblem::CannotWrite) << replace;
        }
        EXPECT_EQ(ReadBytes(target), "target");
        fs::remove(path);
        fs::remove(temporary);
    }
}

// A write that failed leaves a report with a hole: nothing after it may
// put that in place as if whole.
TEST(ReportFile, AfterAFailedWriteNothingIsPutInPlace) {
    const testsupport::TemporaryDir dir;
    const fs::path path = dir.path() / "r.csv";
    ReportFile file(path, false, {});
    {
        // Files may grow to 4 KiB only: the first flush fails (EFBIG).
        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = before;
        small.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        EXPECT_THROW(file.Write(std::string(128 * 1024, 'a')), ReportFileError);
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previous);
    }
    EXPECT_THROW(file.Write(std::string(128 * 1024, 'b')), ReportFileError);
    EXPECT_THROW(file.Commit(), ReportFileError);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{}) << "the temporary file is gone";
}

}  // namespace
