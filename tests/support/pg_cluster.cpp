#include "support/pg_cluster.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "support/child_process.hpp"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using Owner = std::optional<std::pair<uid_t, gid_t>>;

constexpr const char* kSuperuser = "torpedo";

std::string Program(const char* name) { return std::string(PgCluster::kBinaries) + "/" + name; }

// The libpq variables of whoever runs the tests would redirect the programs.
const std::vector<std::string> kEnvironment = {"LC_ALL=C",      "PGHOST",    "PGHOSTADDR", "PGPORT",     "PGUSER",
                                               "PGDATABASE",    "PGDATA",    "PGPASSWORD", "PGPASSFILE", "PGSERVICE",
                                               "PGSERVICEFILE", "PGOPTIONS", "PGSSLMODE",  "PGTZ"};

// Runs `program` in `folder`, as `owner` when there is one: the server
// refuses root, and initdb and pg_ctl look up the folder they run in.
ChildProcess::Result Run(const Owner& owner, const fs::path& folder, const std::string& program,
                         const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    std::string first = "/usr/bin/env";
    if (owner) {
        first = "/usr/bin/setpriv";
        argv = {"--reuid=" + std::to_string(owner->first), "--regid=" + std::to_string(owner->second), "--clear-groups",
                "--", "/usr/bin/env"};
    }
    argv.insert(argv.end(), {"-C", folder.string(), program});
    argv.insert(argv.end(), args.begin(), args.end());
    return ChildProcess::Run(first, argv, kEnvironment);
}

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Said(const ChildProcess::Result& r) { return r.out + r.err; }

// Whether every folder down to `path` lets other users through.
bool ReachableByOthers(const fs::path& path) {
    fs::path at;
    for (const fs::path& part : fs::absolute(path)) {
        at /= part;
        struct stat st {};
        if (::stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
            return false;
        }
    }
    return true;
}

// $TMPDIR, else /tmp; /tmp also when the server's user could not reach
// $TMPDIR or its socket's path would pass the 107 bytes a unix socket takes.
fs::path Base(bool forOtherUser) {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    if (base.string().size() > 60 || (forOtherUser && !ReachableByOthers(base))) {
        return "/tmp";
    }
    return base;
}

// A loopback port nobody listens on now. The server may still find it
// taken when it binds: Start then says so and another is tried.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    if (!ok) {
        throw std::runtime_error("no free loopback port");
    }
    return ntohs(address.sin_port);
}

// Waits for its standard input to end, which happens when the test program
// ends however it ends, then stops a server still running (SIGQUIT: the
// immediate shutdown) and removes the folder. $1 the data folder, $2 the
// cluster's folder. Killed unused when the cluster stops by itself.
constexpr const char* kWatchdog = R"sh(
while read -r line; do :; done
pid=$(head -n 1 "$1/postmaster.pid" 2>/dev/null)
if [ -n "$pid" ] && kill -QUIT "$pid" 2>/dev/null; then
    n=0
    while kill -0 "$pid" 2>/dev/null && [ $n -lt 300 ]; do sleep 0.1; n=$((n + 1)); done
    kill -KILL "$pid" 2>/dev/null
fi
rm -rf "$2"
)sh";

}  // namespace

std::optional<std::string> PgCluster::Missing() {
    for (const char* name : {"initdb", "pg_ctl", "postgres", "createdb"}) {
        if (::access(Program(name).c_str(), X_OK) != 0) {
            return "PostgreSQL 15 is not installed (no " + Program(name) + "; scripts/setup installs it)";
        }
    }
    return std::nullopt;
}

PgCluster::PgCluster(std::optional<int> firstPort) {
    if (const std::optional<std::string> missing = Missing()) {
        throw std::runtime_error(*missing);
    }
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr) {
            throw std::runtime_error("running as root, and there is no user nobody to run the PostgreSQL server as");
        }
        owner_ = std::pair(nobody->pw_uid, nobody->pw_gid);
    }
    std::string pattern = (Base(owner_.has_value()) / "torpedo-pg-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    }
    folder_ = pattern;
    data_ = folder_ / "data";
    try {
        watchdog_ = std::make_unique<ChildProcess>(
            "/bin/sh", std::vector<std::string>{"-c", kWatchdog, "pg-watchdog", data_.string(), folder_.string()});
        if (owner_ && ::chown(folder_.c_str(), owner_->first, owner_->second) != 0) {
            throw std::runtime_error("cannot give " + folder_.string() + " to nobody: " + std::strerror(errno));
        }
        const ChildProcess::Result made = Run(owner_, folder_, Program("initdb"),
                                              {"-D", data_.string(), "-U", kSuperuser, "--auth=trust",
                                               "--encoding=UTF8", "--no-locale", "--no-sync", "--no-instructions"});
        if (made.status != 0) {
            throw std::runtime_error("initdb failed (" + std::to_string(made.status) + "): " + Said(made));
        }
        // Written by this process, which may be root: the file stays the server user's.
        std::ofstream conf(data_ / "postgresql.conf", std::ios::app);
        conf << "\n# A throwaway cluster for one test.\n"
             << "listen_addresses = '127.0.0.1'\n"
             << "unix_socket_directories = '" << folder_.string() << "'\n"
             << "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n"
             << "shared_buffers = 16MB\nmax_connections = 30\n";
        conf.close();
        if (!conf) {
            throw std::runtime_error("cannot write " + (data_ / "postgresql.conf").string());
        }
        for (int attempt = 0; attempt < 10; ++attempt) {
            port_ = attempt == 0 && firstPort ? *firstPort : FreePort();
            if (Start()) {
                return;
            }
        }
        throw std::runtime_error("the PostgreSQL server found every port it was given taken");
    } catch (...) {
        Stop();
        throw;
    }
}

PgCluster::~PgCluster() { Stop(); }

bool PgCluster::Start() {
    const fs::path log = folder_ / "server.log";
    std::error_code ignored;
    fs::remove(log, ignored);
    const ChildProcess::Result started =
        Run(owner_, folder_, Program("pg_ctl"),
            {"-D", data_.string(), "-l", log.string(), "-o", "-p " + std::to_string(port_), "-w", "-t", "60", "start"});
    if (started.status == 0) {
        return true;
    }
    const std::string said = ReadFile(log);
    if (said.find("Address already in use") != std::string::npos) {
        return false;
    }
    throw std::runtime_error("the PostgreSQL server did not start: " + Said(started) + said);
}

void PgCluster::Stop() noexcept {
    try {
        if (fs::exists(data_ / "postmaster.pid")) {
            const pid_t pid = ServerPid();
            const ChildProcess::Result stopped =
                Run(owner_, folder_, Program("pg_ctl"), {"-D", data_.string(), "-m", "immediate", "-w", "stop"});
            if (stopped.status != 0 && pid > 0) {
                ::kill(pid, SIGKILL);
            }
        }
    } catch (...) {
        // The watchdog, killed below, is not there to try again: the folder goes anyway.
    }
    watchdog_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

void PgCluster::Crash() {
    const ChildProcess::Result stopped =
        Run(owner_, folder_, Program("pg_ctl"), {"-D", data_.string(), "-m", "immediate", "-w", "stop"});
    if (stopped.status != 0) {
        throw std::runtime_error("the PostgreSQL server did not stop: " + Said(stopped));
    }
}

void PgCluster::Restart() {
    if (!Start()) {
        throw std::runtime_error("the PostgreSQL server's port was taken while it was down");
    }
}

std::string PgCluster::Url(const std::string& database) const {
    return std::string("postgresql://") + kSuperuser + "@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

std::string PgCluster::CreateDatabase(const std::string& name) {
    const ChildProcess::Result made =
        Run(std::nullopt, folder_, Program("createdb"),
            {"-h", "127.0.0.1", "-p", std::to_string(port_), "-U", kSuperuser, "--", name});
    if (made.status != 0) {
        throw std::runtime_error("createdb " + name + " failed: " + Said(made));
    }
    return Url(name);
}

pid_t PgCluster::ServerPid() const {
    std::ifstream in(data_ / "postmaster.pid");
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}

}  // namespace testsupport
