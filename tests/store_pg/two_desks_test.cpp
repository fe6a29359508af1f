// Two desks on one shared database: two torpedo-cli processes, each with a
// home of its own, run one batch against the simulator at the same time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <pqxx/pqxx>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backends.hpp"
#include "store/database.hpp"
#include "store/journal.hpp"
#include "support/child_process.hpp"
#include "support/temporary_dir.hpp"

namespace {

namespace fs = std::filesystem;
using store::SendState;
using testsupport::ChildProcess;

// How many sends to each number a simulator's log holds.
std::map<std::string, int> SendsByNumber(const std::string& log) {
    std::map<std::string, int> sends;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("enviasms ")) {
            const auto at = line.find("para=\"") + 6;
            ++sends[line.substr(at, line.find('"', at) - at)];
        }
    }
    return sends;
}

int SendCount(const std::string& log) {
    int n = 0;
    for (const auto& [number, times] : SendsByNumber(log)) {
        n += times;
    }
    return n;
}

std::string Number(int i) { return "1191" + std::to_string(10000000 + i).substr(1); }

std::string Rows(int count) {
    std::string csv = "nome;celular\n";
    for (int i = 0; i < count; ++i) {
        csv += "Cliente " + std::to_string(i) + ";" + Number(i) + "\n";
    }
    return csv;
}

// The requests one run made, from its summary line ("batch 1: 930 requests this run: ...").
int RequestsOf(const std::string& out) {
    const std::size_t end = out.find(" this run: ");
    const std::size_t start = out.rfind(": ", end);
    if (end == std::string::npos || start == std::string::npos) {
        return -1;
    }
    return std::stoi(out.substr(start + 2, end - start - 2));
}

// A desk: its own data and settings folders, the team's database.
struct Desk {
    std::vector<std::string> Environment(const std::string& url, const std::string& gateway) const {
        return {"XDG_DATA_HOME=" + (home.path() / "data").string(),
                "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                "TORPEDO_STORE=" + url,
                "TORPEDO_GATEWAY=" + gateway,
                "TORPEDO_USER=demo",
                "TORPEDO_PASSWORD=demo"};
    }
    testsupport::TemporaryDir home;
};

class TwoDesksTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = storepg::ClusterMissing()) {
            GTEST_SKIP() << *missing;
        }
        url_ = storepg::FreshDatabase();
        sim_ = std::make_unique<ChildProcess>(
            TORPEDO_SIM_PATH, std::vector<std::string>{"--port", "0", "--credits", "1000000", "--latency", "20"});
        const std::string listening = sim_->ReadLine();
        ASSERT_TRUE(listening.starts_with("listening on ")) << sim_->ErrorOutput();
        gateway_ = listening.substr(13);
    }

    std::string Write(int rows) {
        const fs::path file = files_.path() / "lista.csv";
        std::ofstream(file) << Rows(rows);
        return file.string();
    }
    static std::vector<std::string> BatchArgs(const std::string& file) {
        return {"batch", file,      "--to-column", "celular",    "--template", "Oi {nome}",
                "--yes", "--hours", "any",         "--parallel", "4"};
    }
    std::unique_ptr<ChildProcess> Start(const Desk& desk, const std::string& file) {
        const fs::path out = desk.home.path() / "out.txt";
        std::ofstream{out};  // opened for writing, not made, by the child's start
        return std::make_unique<ChildProcess>(TORPEDO_CLI_PATH, BatchArgs(file), desk.Environment(url_, gateway_),
                                              ChildProcess::ToFile(out.string()));
    }
    ChildProcess::Result Run(const Desk& desk, const std::vector<std::string>& args) {
        return ChildProcess::Run(TORPEDO_CLI_PATH, args, desk.Environment(url_, gateway_));
    }
    static std::string Out(const Desk& desk) {
        std::ifstream in(desk.home.path() / "out.txt");
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Until the simulator has taken `sends` messages, or the desks ended.
    void AwaitSends(int sends) {
        for (int i = 0; i < 6000 && SendCount(sim_->ErrorOutput()) < sends; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::vector<store::BatchRow> JournalRows() {
        store::Database db(url_);
        store::Journal journal(db);
        const std::vector<store::Batch> batches = journal.Batches();
        EXPECT_EQ(batches.size(), 1u);
        return batches.empty() ? std::vector<store::BatchRow>{} : journal.Rows(batches[0].id);
    }

    std::string url_;
    std::string gateway_;
    std::unique_ptr<ChildProcess> sim_;
    testsupport::TemporaryDir files_;
};

// Both desks take the rows as they come: the batch is split between them,
// each number goes once; an opt-out one desk adds while they run keeps the
// number from both desks' next rows.
TEST_F(TwoDesksTest, OneBatchSplitBetweenTwoDesksEachNumberOnceAndAnOptOutHonouredByBoth) {
    constexpr int kRows = 2000;
    const std::string file = Write(kRows);
    Desk a;
    Desk b;
    const auto runA = Start(a, file);
    const auto runB = Start(b, file);

    // Once both desks are sending, desk A takes five numbers of the file's last quarter out.
    AwaitSends(20);
    const std::set<std::string> optedOut = {Number(1500), Number(1650), Number(1800), Number(1900), Number(kRows - 1)};
    for (const std::string& number : optedOut) {
        const ChildProcess::Result added = Run(a, {"optout", "add", number});
        ASSERT_EQ(added.status, 0) << added.err;
    }
    ASSERT_LT(SendCount(sim_->ErrorOutput()), 1500) << "the desks ran ahead of the opt-out: nothing left to check";

    const int statusA = runA->Wait();
    const int statusB = runB->Wait();
    // Rows kept from going by the opt-out: not every row was sent.
    EXPECT_EQ(statusA, 3) << Out(a) << runA->ErrorOutput();
    EXPECT_EQ(statusB, 3) << Out(b) << runB->ErrorOutput();

    const std::map<std::string, int> sends = SendsByNumber(sim_->ErrorOutput());
    for (int i = 0; i < kRows; ++i) {
        const auto found = sends.find(Number(i));
        const int times = found == sends.end() ? 0 : found->second;
        EXPECT_EQ(times, optedOut.contains(Number(i)) ? 0 : 1) << "row " << i + 2;
    }
    const int requestsA = RequestsOf(Out(a));
    const int requestsB = RequestsOf(Out(b));
    EXPECT_EQ(requestsA + requestsB, kRows - 5) << Out(a) << Out(b);
    EXPECT_GT(requestsA, 0) << Out(a);
    EXPECT_GT(requestsB, 0) << Out(b);
    EXPECT_THAT(Out(a) + Out(b),
                ::testing::HasSubstr("not sent: the number was taken out (descadastrado) during the run"));

    std::size_t enviado = 0;
    for (const store::BatchRow& row : JournalRows()) {
        EXPECT_FALSE(optedOut.contains(row.number)) << "claimed after the opt-out: row " << row.row;
        enviado += row.state == SendState::Enviado ? 1 : 0;
    }
    EXPECT_EQ(enviado, static_cast<std::size_t>(kRows - 5));
}

// A desk killed mid-batch: the other sends the rest; the rows the dead desk
// had in flight stay "enviando" while its lease lasts, for a desk that
// cannot see it gone (another machine's), and become "incerto" once it ran
// out, never sent again; none is lost.
TEST_F(TwoDesksTest, ADeskKilledMidBatchLeavesItsRowsToItsLease) {
    constexpr int kRows = 600;
    const std::string file = Write(kRows);
    Desk a;
    Desk b;
    const auto runA = Start(a, file);
    const auto runB = Start(b, file);
    AwaitSends(60);
    runA->Signal(SIGKILL);
    EXPECT_EQ(runA->Wait(), 128 + SIGKILL);
    const int statusB = runB->Wait();
    EXPECT_TRUE(statusB == 0 || statusB == 3) << Out(b) << runB->ErrorOutput();

    const auto check = [&](bool leaseOver) {
        const std::vector<store::BatchRow> rows = JournalRows();
        EXPECT_EQ(rows.size(), static_cast<std::size_t>(kRows)) << "no row lost";
        const std::map<std::string, int> sends = SendsByNumber(sim_->ErrorOutput());
        std::size_t held = 0;
        for (const store::BatchRow& row : rows) {
            const auto found = sends.find(row.number);
            const int times = found == sends.end() ? 0 : found->second;
            if (row.state == SendState::Enviado) {
                EXPECT_EQ(times, 1) << "row " << row.row;
            } else {
                EXPECT_EQ(row.state, leaseOver ? SendState::Incerto : SendState::Enviando) << "row " << row.row;
                EXPECT_LE(times, 1) << "row " << row.row;
                ++held;
            }
        }
        return held;
    };
    const std::size_t held = check(false);
    EXPECT_GT(held, 0u) << "killed between rows: nothing was in flight";

    // Desk A's run as a desk on another machine would see it: its process
    // cannot be looked for, its lease (30 s) still runs.
    {
        pqxx::connection c(url_);
        pqxx::work w(c);
        // Desk A's runs, the only ones not ended (desk B's ended with its
        // batch): its journal's and its claims' leases.
        EXPECT_GE(w.exec_params("UPDATE runs SET host = $1 WHERE ended_ms IS NULL", std::string("outra-mesa"))
                      .affected_rows(),
                  1u);
        w.commit();
    }
    const ChildProcess::Result early = Run(a, BatchArgs(file));
    EXPECT_THAT(early.out, ::testing::HasSubstr(": 0 requests this run")) << early.out << early.err;
    EXPECT_THAT(early.out, ::testing::Not(::testing::HasSubstr("cut off by an earlier run")));
    EXPECT_EQ(check(false), held);

    // Its lease ran out: the rows it held are "incerto", and stay unsent.
    {
        pqxx::connection c(url_);
        pqxx::work w(c);
        w.exec_params("UPDATE runs SET lease_until_ms = 0 WHERE host = $1", std::string("outra-mesa"));
        w.commit();
    }
    const ChildProcess::Result late = Run(a, BatchArgs(file));
    EXPECT_THAT(late.out, ::testing::HasSubstr(": 0 requests this run")) << late.out << late.err;
    if (held > 0) {
        EXPECT_THAT(late.out, ::testing::HasSubstr(std::to_string(held) + (held == 1 ? " row was" : " rows were") +
                                                   " cut off by an earlier run: now incerto"));
    }
    EXPECT_EQ(check(true), held);
}

// The server crashing under a batch: the desk stops with an error, and what
// it sent is in the journal (every claim is on the server's log before its
// request goes), so the run after the restart sends each number at most
// once; the rows in flight are "incerto".
TEST_F(TwoDesksTest, AServerCrashMidBatchSendsNothingTwice) {
    constexpr int kRows = 400;
    const std::string file = Write(kRows);
    Desk a;
    const auto run = Start(a, file);
    AwaitSends(60);
    storepg::Cluster()->Crash();
    EXPECT_EQ(run->Wait(), 1) << Out(a);
    storepg::Cluster()->Restart();
    const ChildProcess::Result resumed = Run(a, BatchArgs(file));
    EXPECT_EQ(resumed.status, 3) << resumed.out << resumed.err;  // the rows cut off are "incerto": not all sent
    const std::map<std::string, int> sends = SendsByNumber(sim_->ErrorOutput());
    for (const auto& [number, times] : sends) {
        EXPECT_EQ(times, 1) << number;
    }
    const std::vector<store::BatchRow> rows = JournalRows();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows)) << "no row lost";
    for (const store::BatchRow& row : rows) {
        const bool sent = sends.contains(row.number);
        EXPECT_TRUE(row.state == SendState::Enviado || row.state == SendState::Incerto) << "row " << row.row;
        EXPECT_TRUE(sent || row.state == SendState::Incerto) << "row " << row.row << " lost";
    }
}

}  // namespace
