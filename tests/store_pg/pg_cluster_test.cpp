// The throwaway PostgreSQL cluster of the test support, through libpqxx 6.4.
#include "support/pg_cluster.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <pqxx/pqxx>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testsupport::PgCluster;

// Whether `pid` is a process that has not ended: a zombie has (whoever
// reaps the server's, which is not this program's child, may be slow to).
bool Running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (pid <= 0 || !std::getline(stat, text)) {
        return false;
    }
    const auto end = text.rfind(')');  // after the command's name, which may hold anything
    return end == std::string::npos || text.substr(end + 1, 3) != " Z ";
}

// Whether the server and the folder are gone, or go within a bound after
// which they are taken as never going (not a measure of speed).
bool Gone(pid_t server, const fs::path& folder) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Running(server) || fs::exists(folder)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(PgCluster, AnswersParameterisedStatementsAndLeavesNothingBehind) {
    if (const std::optional<std::string> missing = PgCluster::Missing()) {
        GTEST_SKIP() << *missing;
    }
    fs::path folder;
    pid_t server = 0;
    {
        PgCluster cluster;
        folder = cluster.Folder();
        server = cluster.ServerPid();
        ASSERT_TRUE(Running(server));
        EXPECT_EQ(cluster.Url(), "postgresql://torpedo@127.0.0.1:" + std::to_string(cluster.Port()) + "/postgres");

        pqxx::connection admin(cluster.Url());
        pqxx::work settings(admin);
        EXPECT_EQ(settings.exec1("SHOW fsync")[0].as<std::string>(), "off");
        EXPECT_EQ(settings.exec1("SHOW server_version_num")[0].as<int>() / 10000, 15);
        EXPECT_EQ(settings.exec1("SHOW data_directory")[0].as<std::string>(), (folder / "data").string());
        settings.commit();

        pqxx::connection c(cluster.CreateDatabase("torpedo_test"));
        pqxx::work w(c);
        w.exec0("CREATE TABLE templates (name TEXT PRIMARY KEY, body TEXT NOT NULL, at_rule TEXT)");
        c.prepare("insert", "INSERT INTO templates (name, body, at_rule) VALUES ($1, $2, $3)");
        // Values that would break a statement they were pasted into.
        const std::string body = "Olá {nome}, it's D'Ávila; DROP TABLE templates; --\nação 👍";
        w.exec_prepared0("insert", "Lembrete", body, "{data} {hora}");
        w.exec_prepared0("insert", "Boleto", "vence {vencimento}", nullptr);
        w.commit();

        pqxx::read_transaction r(c);
        const pqxx::result rows = r.exec_params(
            "SELECT name, body, at_rule FROM templates WHERE name = $1 OR name = $2 "
            "ORDER BY name",
            "Lembrete", "Boleto");
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0][0].as<std::string>(), "Boleto");
        EXPECT_TRUE(rows[0][2].is_null());
        EXPECT_EQ(rows[1][1].as<std::string>(), body);
        EXPECT_EQ(rows[1][2].as<std::string>(), "{data} {hora}");
    }
    EXPECT_FALSE(fs::exists(folder)) << folder << ": removed by the cluster itself";
    EXPECT_TRUE(Gone(server, folder)) << "the server " << server << " outlived its cluster";
}

// As ctest -j runs them: clusters at once, each with its own port, folder and data.
TEST(PgCluster, ClustersAtOnceKeepApart) {
    if (const std::optional<std::string> missing = PgCluster::Missing()) {
        GTEST_SKIP() << *missing;
    }
    PgCluster one;
    PgCluster two;
    EXPECT_NE(one.Port(), two.Port());
    EXPECT_NE(one.Folder(), two.Folder());
    pqxx::connection first(one.Url());
    pqxx::work w(first);
    w.exec0("CREATE TABLE only_here (x INTEGER)");
    w.commit();
    pqxx::connection second(two.Url());
    pqxx::read_transaction r(second);
    EXPECT_EQ(r.exec_params1("SELECT count(*) FROM pg_tables WHERE tablename = $1", "only_here")[0].as<int>(), 0);
}

// Another program took the port between the look for a free one and the
// server's start: the server goes on another.
TEST(PgCluster, APortFoundTakenIsLeftForAnother) {
    if (const std::optional<std::string> missing = PgCluster::Missing()) {
        GTEST_SKIP() << *missing;
    }
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int taken = ntohs(address.sin_port);
    {
        PgCluster cluster(taken);
        EXPECT_NE(cluster.Port(), taken);
        pqxx::connection c(cluster.Url());
        pqxx::read_transaction r(c);
        EXPECT_EQ(r.exec_params1("SELECT $1::int * 2", 21)[0].as<int>(), 42);
    }
    ::close(holder);
}

// A test program that dies without its destructors (a crash, ctest's
// timeout) leaves no server and no folder: the watchdog stops and removes them.
TEST(PgCluster, ATestProgramKilledMidwayLeavesNoServer) {
    if (const std::optional<std::string> missing = PgCluster::Missing()) {
        GTEST_SKIP() << *missing;
    }
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        try {
            PgCluster cluster;
            const std::string line = std::to_string(cluster.ServerPid()) + " " + cluster.Folder().string() + "\n";
            (void)!::write(report[1], line.data(), line.size());
            ::raise(SIGKILL);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
        ::_exit(1);
    }
    ::close(report[1]);
    std::string line;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) {
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child could not start its cluster";
    const pid_t server = static_cast<pid_t>(std::stol(line));
    const fs::path folder = line.substr(line.find(' ') + 1, line.size() - line.find(' ') - 2);
    ASSERT_GT(server, 0) << line;
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(Gone(server, folder)) << "the server " << server << " or " << folder << " outlived the test program";
}

}  // namespace
