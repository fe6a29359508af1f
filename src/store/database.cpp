#include "store/database.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "store/filesystem.hpp"
#include "store/schema.hpp"
#include "store/sql.hpp"
#include "store/sqlite.hpp"

namespace store {
namespace {

namespace fs = std::filesystem;
using detail::Guarded;
using detail::MakeError;

Error::Kind KindOfErrno(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            return Error::Kind::Full;
        case EACCES:
        case EPERM:
        case EROFS:
        case ENOTDIR:
        case EISDIR:
        case ENOENT:
        case EEXIST:
        case ELOOP:
        case ENAMETOOLONG:
            return Error::Kind::CannotOpen;
        default:
            return Error::Kind::Io;
    }
}

Error FromErrno(const fs::path& file, const std::string& what, int error) {
    return MakeError(KindOfErrno(error), file, what + " (" + std::strerror(error) + ")");
}

// Creates the folders missing on the way to `dir`, each 0700 whatever the
// umask; folders that exist are left as they are.
void EnsureFolder(const fs::path& file, const fs::path& dir) {
    fs::path prefix;
    for (const fs::path& part : dir) {
        prefix /= part;
        struct stat st {};
        if (::stat(prefix.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                throw MakeError(Error::Kind::CannotOpen, file, prefix.string() + " is not a folder");
            }
            continue;
        }
        if (errno != ENOENT) {
            throw FromErrno(file, "the folder " + prefix.string() + " cannot be reached", errno);
        }
        if (::mkdir(prefix.c_str(), 0700) != 0) {
            if (errno == EEXIST) {
                continue;  // made by another process meanwhile: not ours to change
            }
            throw FromErrno(file, "the folder " + prefix.string() + " cannot be created", errno);
        }
        if (::chmod(prefix.c_str(), 0700) != 0) {
            throw FromErrno(file, "the folder " + prefix.string() + " cannot be made private", errno);
        }
    }
}

// Creates the file 0600 when it is missing, so SQLite never creates it with
// the umask's mode (its -wal and -shm files copy the mode of this one).
void CreateIfMissing(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) {
            return;
        }
        throw FromErrno(file, "the file cannot be created", errno);
    }
    const bool made = ::fchmod(fd, 0600) == 0;
    const int error = errno;
    ::close(fd);
    if (!made) {
        throw FromErrno(file, "the file cannot be made private", error);
    }
}

// Refuses a file that does not start as an SQLite database before SQLite
// opens it for writing. An empty file is a new database.
void RefuseForeignFile(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw FromErrno(file, "the file cannot be read", errno);
    }
    std::array<char, 16> head{};
    const ssize_t got = ::read(fd, head.data(), head.size());
    const int error = errno;
    ::close(fd);
    if (got < 0) {
        throw FromErrno(file, "the file cannot be read", error);
    }
    static constexpr char kMagic[] = "SQLite format 3";  // with its NUL: 16 bytes
    if (got != 0 && (got != static_cast<ssize_t>(head.size()) || std::memcmp(head.data(), kMagic, head.size()) != 0)) {
        throw MakeError(Error::Kind::Corrupt, file, "it is not an SQLite database");
    }
}

// POSIX record locks belong to the process, and closing any descriptor of
// a file drops all of them. Had this process a connection to the file, the
// plain open and close of the look above would take that connection's locks
// away; another process would then think itself the last one and delete the
// WAL under it, and the two would stop seeing each other's commits. So the
// files this process's connections hold are counted, and the look is only
// made while none holds the file; a file one holds is known to be ours.
struct OpenFiles {
    struct Held {
        int count = 0;  // connections of this process
        bool vouched = false;
        bool damaged = false;
    };
    std::mutex mutex;
    std::map<std::pair<std::uint64_t, std::uint64_t>, Held> held;  // by device and inode
};

// Never destroyed: a Database held past main (a static one, a benchmark's
// fixture) releases its claim during static destruction, after a static
// registry would already be gone.
OpenFiles& TheOpenFiles() {
    static OpenFiles* const files = new OpenFiles;
    return *files;
}

// Reading every page costs a large file more than most commands do, so an
// opening reads them only when the file may not be as torpedo left it.
// When the last connection to a file closes cleanly, SQLite checkpoints the
// WAL into it and deletes the WAL; the connection then writes FILE-checked,
// a stamp of the file as left (device, inode, size, modification and change
// times, which any other writer moves; the change time cannot be set back).
// An opening while no other connection holds the file reads every page
// unless that stamp still describes the file and no WAL is left over: a WAL
// left with frames is the mark of a connection that ended without closing
// (killed, a power loss). A stamp is written only by a process that checked
// the file or found it so, and one that met a damaged page removes it. An
// opening while another process holds the file trusts that one's. What the
// stamp cannot see (a disk's damage, a same-sized write within one tick of
// the file system's clock) is found by the first read that meets it, or by
// sqlite::Database::CheckPages on demand.
fs::path StampPath(const fs::path& file) { return file.string() + "-checked"; }

std::string StampOf(const struct stat& st) {
    return "torpedo " + std::to_string(sqlite::Database::kSchemaVersion) + " " + std::to_string(st.st_dev) + " " +
           std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
           "." + std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec) + "\n";
}

bool StampHolds(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        return false;
    }
    const int fd = ::open(StampPath(file).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::array<char, 256> buffer{};
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    ::close(fd);
    return got > 0 && std::string_view(buffer.data(), static_cast<std::size_t>(got)) == StampOf(st);
}

bool WalLeftOver(const fs::path& file) {
    struct stat st {};
    return ::stat((file.string() + "-wal").c_str(), &st) == 0 && st.st_size > 0;
}

// Whether another process has a connection to the file: every SQLite
// connection in WAL mode holds a read lock on byte 128 of the -shm file
// (the "DMS" byte of SQLite's WAL format) while it is open. Only asked
// while this process holds no connection to the file: closing this
// descriptor drops every lock the process holds on the -shm file.
bool OthersHold(const fs::path& file) {
    const int fd = ::open((file.string() + "-shm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;  // none made, or none to look at: checked as if alone
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 128;
    lock.l_len = 1;
    const bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

// Best effort: without a stamp the next opening checks.
void WriteStamp(const fs::path& file) noexcept {
    try {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) {
            return;
        }
        const std::string stamp = StampOf(st);
        const std::string temporary = StampPath(file).string() + "." + std::to_string(::getpid());
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            return;
        }
        const bool written = ::write(fd, stamp.data(), stamp.size()) == static_cast<ssize_t>(stamp.size());
        ::close(fd);
        if (!written || ::rename(temporary.c_str(), StampPath(file).c_str()) != 0) {
            ::unlink(temporary.c_str());
        }
    } catch (...) {
    }
}

void RemoveStamp(const fs::path& file) noexcept {
    try {
        ::unlink(StampPath(file).c_str());
    } catch (...) {
    }
}

sqlite::Database::FileClaim ClaimFile(const fs::path& file, bool readOnly) {
    OpenFiles& files = TheOpenFiles();
    const std::lock_guard lock(files.mutex);
    if (!readOnly) {
        CreateIfMissing(file);
    }
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        throw FromErrno(file, "the file cannot be read", errno);
    }
    const auto id = std::pair<std::uint64_t, std::uint64_t>(st.st_dev, st.st_ino);
    // SQLite keeps the WAL and its index beside the file a link names; the
    // stamp goes there too.
    std::error_code unresolved;
    fs::path real = fs::canonical(file, unresolved);
    if (unresolved) {
        real = file;
    }
    const auto here = files.held.find(id);
    const bool firstHere = here == files.held.end();
    if (firstHere) {
        RefuseForeignFile(file);
    }
    // Beside connections of this process that vouch for nothing (readers
    // that did not check), an opening checks as if alone; other processes
    // are not asked then (see OthersHold).
    const bool first = firstHere ? !OthersHold(real) : !here->second.vouched;
    ++files.held[id].count;
    return sqlite::Database::FileClaim(real, id.first, id.second, first);
}

int UserVersion(SQLite::Database& db) { return db.execAndGet("PRAGMA user_version").getInt(); }

Error Newer(const fs::path& file, int version) {
    return MakeError(Error::Kind::NewerVersion, file,
                     "schema version " + std::to_string(version) + ", this program knows up to " +
                         std::to_string(sqlite::Database::kSchemaVersion));
}

void QuickCheck(const fs::path& file, SQLite::Database& db) {
    SQLite::Statement check(db, "PRAGMA quick_check(1)");
    if (check.executeStep()) {
        const std::string verdict = check.getColumn(0).getString();
        if (verdict != "ok") {
            throw MakeError(Error::Kind::Corrupt, file, "quick_check: " + verdict);
        }
    }
}

// Reads without writing: the header, the schema and every page's structure
// (unless `pages` is false and the file is at the current version), in one
// snapshot, so a migration another process commits meanwhile is seen whole
// or not at all. True when every page was read.
bool Check(const fs::path& file, SQLite::Database& db, bool pages) {
    SQLite::Transaction snapshot(db, SQLite::TransactionBehavior::DEFERRED);
    const int version = UserVersion(db);
    if (version > sqlite::Database::kSchemaVersion) {
        throw Newer(file, version);
    }
    const bool readPages = pages || version < sqlite::Database::kSchemaVersion;
    if (readPages) {
        QuickCheck(file, db);
    }
    if (version == 0 && db.execAndGet("SELECT count(*) FROM sqlite_schema").getInt() != 0) {
        throw MakeError(Error::Kind::Corrupt, file, "it holds tables of another program");
    }
    snapshot.commit();
    return readPages;
}

// Turning WAL on takes the whole file for a moment. SQLite gives up at once,
// without the busy timeout, when another connection opening the same new
// file holds it meanwhile (processes that open a new file together all
// race here), so wait here instead, as long as the busy timeout.
std::string TurnWalOn(SQLite::Database& db, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (std::chrono::milliseconds pause{1};; pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
        try {
            return db.execAndGet("PRAGMA journal_mode = WAL").getString();
        } catch (const SQLite::Exception& e) {
            if ((e.getErrorCode() & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) {
                throw;
            }
        }
        std::this_thread::sleep_for(pause);
    }
}

// `file` as an SQLite URI with `query`: the characters a URI gives a
// meaning to are %-escaped.
std::string UriOf(const fs::path& file, std::string_view query) {
    std::string uri = "file:";
    for (const unsigned char c : file.string()) {
        if (c == '?' || c == '#' || c == '%' || c < 0x21 || c >= 0x7F) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            uri += {'%', kHex[c >> 4], kHex[c & 0xF]};
        } else {
            uri += static_cast<char>(c);
        }
    }
    return uri + "?" + std::string(query);
}

void Migrate(sqlite::Database& database, int upTo) {
    const auto steps = detail::Migrations();
    for (;;) {
        // Read again inside each step's transaction: another process may have
        // migrated the file since.
        const bool done = detail::Write(database, [&] {
            SQLite::Database& db = database.Sql();
            const int version = UserVersion(db);
            if (version > sqlite::Database::kSchemaVersion) {
                throw Newer(database.Path(), version);
            }
            if (version >= upTo) {
                return true;
            }
            db.exec(std::string(steps[static_cast<std::size_t>(version)]));
            db.exec("PRAGMA user_version = " + std::to_string(version + 1));
            return false;
        });
        if (done) {
            return;
        }
    }
}

}  // namespace

fs::path DefaultPath() {
    const char* data = std::getenv("XDG_DATA_HOME");
    fs::path base;
    if (data != nullptr && *data != '\0' && fs::path(data).is_absolute()) {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0') {
            const passwd* pw = ::getpwuid(::getuid());
            home = pw != nullptr ? pw->pw_dir : nullptr;
        }
        if (home == nullptr || *home == '\0') {
            throw MakeError(Error::Kind::CannotOpen, "torpedo.sqlite",
                            "neither XDG_DATA_HOME nor a home folder is set");
        }
        base = fs::path(home) / ".local" / "share";
    }
    return base / "torpedo" / "torpedo.sqlite";
}

sqlite::Database::Database(fs::path path) : Database(std::move(path), Options{}) {}

sqlite::Database::Database(fs::path path, Options options) : path_(std::move(path)) {
    if (path_.has_parent_path() && !options.readOnly) {
        EnsureFolder(path_, path_.parent_path());
    }
    RefuseNetworkFolder(path_, path_.has_parent_path() ? path_.parent_path() : fs::path("."));
    claim_ = ClaimFile(path_, options.readOnly);
    const bool asLeft = claim_.First() && StampHolds(claim_.File()) && !WalLeftOver(claim_.File());
    try {
        Open(options, options.checkPages && claim_.First() && !asLeft);
    } catch (const Error& e) {
        if (e.kind() == Error::Kind::Corrupt) {
            claim_.NoteDamage();
        }
        throw;
    }
    if (options.readOnly) {
        migrated_ = SchemaVersion();
        if (migrated_ < std::min(options.schemaVersion, kSchemaVersion)) {
            throw MakeError(Error::Kind::CannotOpen, path_,
                            "it is read-only and was written by an older torpedo (schema version " +
                                std::to_string(migrated_) + "): open it once where it can be written");
        }
        return;
    }
    if (asLeft || pagesChecked_) {
        claim_.Vouch();
    }
    Migrate(*this, options.schemaVersion <= 0 ? kSchemaVersion : std::min(options.schemaVersion, kSchemaVersion));
    migrated_ = SchemaVersion();
}

void sqlite::Database::Open(const Options& options, bool checkPages) {
    if (options.readOnly) {
        Guarded(path_, [&] {
            const auto connect = [&](std::string_view query) {
                sql_ = std::make_unique<SQLite::Database>(
                    UriOf(path_, query), SQLite::OPEN_READONLY | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX,
                    static_cast<int>(options.busyTimeout.count()));
                detail::AddAnswerFunctions(*sql_);
                detail::AddMessageFunctions(*sql_);
                pagesChecked_ = Check(path_, *sql_, checkPages);
            };
            try {
                connect("mode=ro");
            } catch (const SQLite::Exception& e) {
                // A WAL database whose -shm file is missing and cannot be made, or cannot be written.
                const int code = e.getErrorCode() & 0xff;
                if (code != SQLITE_CANTOPEN && code != SQLITE_READONLY) {
                    throw;
                }
                sql_.reset();
                connect("immutable=1");
            }
        });
        return;
    }
    Guarded(path_, [&] {
        // Without OPEN_CREATE: the file is made above, with its mode.
        // No mutex of SQLite's own per call: one thread at a time uses a connection.
        sql_ = std::make_unique<SQLite::Database>(path_.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_NOMUTEX,
                                                  static_cast<int>(options.busyTimeout.count()));
        if (sqlite3_db_readonly(sql_->getHandle(), "main") == 1) {
            throw MakeError(Error::Kind::CannotOpen, path_, "the file is read-only");
        }
        detail::AddAnswerFunctions(*sql_);
        detail::AddMessageFunctions(*sql_);
        pagesChecked_ = Check(path_, *sql_, checkPages);
        // Only now that the file is known to be torpedo's may anything write to it.
        const std::string mode = TurnWalOn(*sql_, options.busyTimeout);
        if (mode != "wal") {
            throw MakeError(Error::Kind::Io, path_, "the journal mode stays " + mode);
        }
        // In WAL mode NORMAL loses no commit when the program is killed, only
        // the last ones when the machine loses power; a Journal asks for FULL.
        sql_->exec("PRAGMA synchronous = NORMAL");
        sql_->exec("PRAGMA foreign_keys = ON");
    });
}

sqlite::Database::FileClaim::~FileClaim() { Release(); }

sqlite::Database::FileClaim::FileClaim(FileClaim&& other) noexcept
    : file_(std::move(other.file_)),
      device_(other.device_),
      inode_(other.inode_),
      held_(std::exchange(other.held_, false)),
      first_(other.first_) {}

sqlite::Database::FileClaim& sqlite::Database::FileClaim::operator=(FileClaim&& other) noexcept {
    if (this != &other) {
        Release();
        file_ = std::move(other.file_);
        device_ = other.device_;
        inode_ = other.inode_;
        held_ = std::exchange(other.held_, false);
        first_ = other.first_;
    }
    return *this;
}

void sqlite::Database::FileClaim::Vouch() noexcept {
    OpenFiles& files = TheOpenFiles();
    const std::lock_guard lock(files.mutex);
    if (const auto it = files.held.find({device_, inode_}); held_ && it != files.held.end()) {
        it->second.vouched = true;
    }
}

void sqlite::Database::FileClaim::NoteDamage() noexcept {
    OpenFiles& files = TheOpenFiles();
    const std::lock_guard lock(files.mutex);
    if (const auto it = files.held.find({device_, inode_}); held_ && it != files.held.end()) {
        it->second.damaged = true;
    }
}

void sqlite::Database::FileClaim::Release() noexcept {
    if (!held_) {
        return;
    }
    held_ = false;
    OpenFiles& files = TheOpenFiles();
    const std::lock_guard lock(files.mutex);
    const auto it = files.held.find({device_, inode_});
    if (it == files.held.end() || --it->second.count != 0) {
        return;
    }
    const OpenFiles::Held last = it->second;
    files.held.erase(it);
    // This process's last connection has closed: with no WAL left, it was
    // the last of all and the file is as torpedo left it.
    if (last.damaged) {
        RemoveStamp(file_);
    } else if (last.vouched) {
        struct stat st {};
        if (::stat((file_.string() + "-wal").c_str(), &st) != 0 && errno == ENOENT) {
            WriteStamp(file_);
        }
    }
}

sqlite::Database::~Database() = default;
sqlite::Database::Database(Database&&) noexcept = default;
sqlite::Database& sqlite::Database::operator=(Database&& other) noexcept {
    // The statements go before the connection they were prepared on.
    prepared_.clear();
    sql_.reset();
    claim_ = std::move(other.claim_);
    path_ = std::move(other.path_);
    sql_ = std::move(other.sql_);
    prepared_ = std::move(other.prepared_);
    inTransaction_ = std::exchange(other.inTransaction_, false);
    pagesChecked_ = other.pagesChecked_;
    migrated_ = other.migrated_;
    return *this;
}

void sqlite::Database::CheckPages() {
    Guarded(*this, [&] {
        SQLite::Transaction snapshot(*sql_, SQLite::TransactionBehavior::DEFERRED);
        try {
            QuickCheck(path_, *sql_);
        } catch (const Error&) {
            claim_.NoteDamage();
            throw;
        }
        snapshot.commit();
    });
    pagesChecked_ = true;
    claim_.Vouch();
}

int sqlite::Database::SchemaVersion() {
    return Guarded(*this, [&] { return UserVersion(*sql_); });
}

SQLite::Statement& sqlite::Database::Prepared(const std::string& sql) {
    auto& kept = prepared_[sql];
    if (!kept) {
        kept = std::make_unique<SQLite::Statement>(*sql_, sql);
    }
    return *kept;
}

ChangeMark sqlite::Database::Changes() {
    return Guarded(*this, [&] {
        SQLite::Statement& s = Prepared("PRAGMA data_version");
        detail::Reuse reuse(s);
        s.executeStep();
        return ChangeMark{s.getColumn(0).getInt64(), sqlite3_total_changes64(sql_->getHandle())};
    });
}

sqlite::Transaction::Transaction(Database& db) : db_(db) {
    if (db_.inTransaction_) {
        throw MakeError(Error::Kind::Other, db_.Path(), "a transaction is already open on this connection");
    }
    Guarded(db_, [&] {
        SQLite::Statement& begin = db_.Prepared("BEGIN IMMEDIATE");
        detail::Reuse reuse(begin);
        begin.exec();
    });
    open_ = true;
    db_.inTransaction_ = true;
}

sqlite::Transaction::~Transaction() {
    if (open_) {
        db_.Sql().tryExec("ROLLBACK");
        db_.inTransaction_ = false;
    }
}

void sqlite::Transaction::Commit() {
    Guarded(db_, [&] {
        SQLite::Statement& commit = db_.Prepared("COMMIT");
        detail::Reuse reuse(commit);
        commit.exec();
    });
    open_ = false;
    db_.inTransaction_ = false;
}

}  // namespace store
