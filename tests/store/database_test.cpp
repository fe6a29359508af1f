#include "store/database.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <functional>
#include <random>

#include "store/history.hpp"
#include "store/journal.hpp"
#include "store/leases.hpp"
#include "store/opt_out.hpp"
#include "store/repeats.hpp"
#include "store/templates.hpp"
#include "store_support.hpp"
#include "support/child_process.hpp"

namespace fs = std::filesystem;
using store::Database;
using store::Error;
using storetest::Mode;
using storetest::ReadBytes;
using storetest::TempData;
using storetest::WriteBytes;

namespace {

class Environment {
public:
    explicit Environment(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) {
            old_ = v;
        }
    }
    ~Environment() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    void Set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DefaultPath, FromTheEnvironment) {
    Environment xdg("XDG_DATA_HOME");
    Environment home("HOME");
    home.Set("/home/ana");
    struct Case {
        std::optional<std::string> xdg;
        std::string expected;
    };
    const Case cases[] = {
        {"/srv/data", "/srv/data/torpedo/torpedo.sqlite"},
        {"", "/home/ana/.local/share/torpedo/torpedo.sqlite"},
        {std::nullopt, "/home/ana/.local/share/torpedo/torpedo.sqlite"},
        {"relative/data", "/home/ana/.local/share/torpedo/torpedo.sqlite"},
    };
    for (const Case& c : cases) {
        xdg.Set(c.xdg);
        EXPECT_EQ(store::DefaultPath(), c.expected) << "XDG_DATA_HOME: " << c.xdg.value_or("(unset)");
    }
}

TEST(Open, MakesThePathPrivateWhateverTheUmaskButKeepsExistingFolders) {
    TempData t;
    const fs::path existing = t.Root() / "existing";
    fs::create_directory(existing);
    fs::permissions(existing, fs::perms(0755));
    ::setenv("XDG_DATA_HOME", (existing / "new").c_str(), 1);
    const mode_t old = ::umask(0);
    {
        Database db;
        store::History history(db);
        storetest::AddSends(history, 1);  // makes the -wal and -shm files
        ::umask(old);
        const fs::path file = store::DefaultPath();
        EXPECT_EQ(Mode(existing), 0755u);
        EXPECT_EQ(Mode(existing / "new"), 0700u);
        EXPECT_EQ(Mode(file.parent_path()), 0700u);
        for (const char* suffix : {"", "-wal", "-shm"}) {
            EXPECT_EQ(Mode(file.string() + suffix), 0600u) << "torpedo.sqlite" << suffix;
        }
    }
}

TEST(Open, BringsANewOrEmptyFileToTheCurrentSchema) {
    TempData t;
    const fs::path fresh = t.Data() / "fresh.sqlite";
    const fs::path empty = t.Data() / "empty.sqlite";
    Database{fresh};  // makes the folder
    WriteBytes(empty, "");
    for (const fs::path& file : {fresh, empty}) {
        Database db(file);
        EXPECT_EQ(db.SchemaVersion(), Database::kSchemaVersion) << file;
        for (const char* table :
             {"history", "order_states", "batches", "batch_rows", "opt_out", "templates", "runs", "claims"}) {
            EXPECT_TRUE(db.Sql().tableExists(table)) << file << ": " << table;
        }
        EXPECT_EQ(db.Sql().execAndGet("PRAGMA journal_mode").getString(), "wal") << file;
    }
}

TEST(Open, MigratesAVersion1FileToVersion2KeepingItsHistory) {
    TempData t;
    std::int64_t id = 0;
    {
        Database v1(t.File(), Database::Options{.schemaVersion = 1});
        EXPECT_EQ(v1.SchemaVersion(), 1);
        EXPECT_FALSE(v1.Sql().tableExists("batches"));
        store::History history(v1);
        id = storetest::Keep(history, storetest::Finished(gateway::Action::SendNow, "11987654321", "oi", "OK 77"));
    }
    Database db(t.File(), Database::Options{.schemaVersion = 2});
    EXPECT_EQ(db.SchemaVersion(), 2);
    const auto entry = store::History(db).Get(id);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->record.order, "77");
    store::Journal journal(db);
    store::NewBatch wanted;
    wanted.key = "k";
    wanted.fileName = "lista.csv";
    EXPECT_TRUE(journal.FindOrCreate(wanted).created);
}

// Each older schema comes to the current one keeping what it held, and the
// templates work on it.
TEST(Open, MigratesEachOlderFileToTheCurrentSchemaKeepingWhatItHeld) {
    for (int from = 1; from < Database::kSchemaVersion; ++from) {
        TempData t;
        std::int64_t id = 0;
        {
            Database old(t.File(), Database::Options{.schemaVersion = from});
            ASSERT_EQ(old.SchemaVersion(), from);
            EXPECT_EQ(old.Sql().tableExists("runs"), from >= 4) << "from " << from;
            EXPECT_EQ(old.Sql().tableExists("templates"), from >= 3) << "from " << from;
            store::History history(old);
            id = storetest::Keep(history, storetest::Finished(gateway::Action::SendNow, "11987654321", "oi", "OK 77"));
            // Read back at its own schema, which lacks the newer columns.
            const auto kept = history.Get(id);
            ASSERT_TRUE(kept.has_value()) << "from " << from;
            EXPECT_EQ(kept->outcome, store::Outcome::Answered) << "from " << from;
            EXPECT_EQ(kept->record.order, "77") << "from " << from;
            EXPECT_EQ(kept->record.message, "oi") << "from " << from;
            if (from < 8) {  // the schema that brought the desk
                EXPECT_EQ(kept->desk, "") << "from " << from;
            }
            EXPECT_EQ(history.List({}).size(), 1u) << "from " << from;
            if (from >= 2) {
                store::OptOutList(old).Add("11900000000");
            }
            if (from >= 5) {  // the journal as it writes now
                store::Journal journal(old);
                const std::int64_t batch = journal.FindOrCreate({"velho", "v.csv", "", "", 2, 2}).batch.id;
                journal.MarkSending(batch, 2, "11987654321", "oi", 1);
                journal.MarkOutcome(batch, 2,
                                    storetest::Finished(gateway::Action::SendNow, "11987654321", "oi", "OK 9"));
            }
        }
        Database db;
        EXPECT_EQ(db.SchemaVersion(), Database::kSchemaVersion) << "from " << from;
        const auto entry = store::History(db).Get(id);
        ASSERT_TRUE(entry.has_value()) << "from " << from;
        EXPECT_EQ(entry->record.order, "77") << "from " << from;
        EXPECT_EQ(store::OptOutList(db).Contains("11900000000"), from >= 2) << "from " << from;
        if (from >= 5) {  // the journal's rows kept, and a row may now wait
            store::Journal journal(db);
            const std::int64_t batch = journal.Find("velho").value().id;
            EXPECT_EQ(journal.Row(batch, 2).value().order, "9") << "from " << from;
            EXPECT_TRUE(journal.MarkWaiting(batch, 3, "11987654322", "oi", 1, "19/03/2027", "10:00"))
                << "from " << from;
            EXPECT_EQ(journal.StateOf(batch, 3), store::SendState::Aguardando) << "from " << from;
        }
        store::Templates templates(db);
        EXPECT_EQ(templates.Add("Lembrete", "Olá {nome}", "{data} {hora}"), store::Templates::Saved::Added);
        ASSERT_TRUE(templates.Get("Lembrete").has_value()) << "from " << from;
        EXPECT_EQ(templates.Get("Lembrete")->at, "{data} {hora}") << "from " << from;
        // The send counts for the repeat check, and the leases work on it.
        store::RepeatQuery q;
        q.message = store::IdentityOf("11987654321", "OI");
        q.now = entry->record.started;
        ASSERT_TRUE(store::Repeats(db).Earlier(q).has_value()) << "from " << from;
        EXPECT_EQ(store::Repeats(db).Earlier(q)->historyId, id) << "from " << from;
        store::Leases leases(db);
        const store::RunInfo run = leases.Begin();
        EXPECT_EQ(leases.Claim(run.id, q.message, std::nullopt, 0).kind, store::ClaimResult::Kind::Claimed)
            << "from " << from;
    }
}

// A torpedo database with some history, checkpointed into the main file.
std::string RealDatabase(const fs::path& file, int sends) {
    {
        Database db(file);
        store::History history(db);
        storetest::AddSends(history, sends);
    }
    return ReadBytes(file);
}

TEST(Open, RefusesWhatItCannotReadAndLeavesItByteForByte) {
    TempData t;
    const fs::path real = t.Data() / "real.sqlite";
    const std::string good = RealDatabase(real, 300);
    ASSERT_GT(good.size(), 16384u);

    std::mt19937 random(7);
    std::string noise(8192, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random());
    }
    std::string damaged = good;
    // Every page of this file past the first is a b-tree page (no row was
    // deleted, none overflows): scribble over the header of one.
    const std::size_t page = 4096 * (good.size() / 4096 / 2);
    std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(page), 12, '\xA5');

    const fs::path foreign = t.Data() / "foreign.sqlite";
    {
        SQLite::Database other(foreign.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        other.exec("CREATE TABLE notes (text TEXT)");
    }
    const fs::path newer = t.Data() / "newer.sqlite";
    RealDatabase(newer, 3);
    {
        SQLite::Database raw(newer.string(), SQLite::OPEN_READWRITE);
        raw.exec("PRAGMA user_version = " + std::to_string(Database::kSchemaVersion + 1));
    }

    struct Case {
        std::string name;
        std::string bytes;
        Error::Kind kind;
    };
    const Case cases[] = {
        {"random bytes", noise, Error::Kind::Corrupt},
        {"a text file", "nomes e n\xFAmeros\n", Error::Kind::Corrupt},
        {"a truncated database", good.substr(0, good.size() / 2), Error::Kind::Corrupt},
        {"a database with a damaged page", damaged, Error::Kind::Corrupt},
        {"another program's database", ReadBytes(foreign), Error::Kind::Corrupt},
        {"a newer torpedo's database", ReadBytes(newer), Error::Kind::NewerVersion},
    };
    for (const Case& c : cases) {
        const fs::path file = t.Data() / "case.sqlite";
        fs::remove(file);
        WriteBytes(file, c.bytes);
        try {
            Database db(file);
            ADD_FAILURE() << c.name << ": opened";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << e.what();
            EXPECT_EQ(e.file(), file) << c.name;
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << c.name << ": " << e.what();
        }
        EXPECT_TRUE(ReadBytes(file) == c.bytes) << c.name << ": the file changed";
    }
}

// A reader that skips the page check opens a damaged file at the current
// version, and the read that meets the damage fails with Corrupt; the file
// stays as it was, and a checking connection still refuses it.
TEST(Open, AReaderWithoutThePageCheckMeetsADamagedPageAsCorrupt) {
    TempData t;
    const fs::path file = t.Data() / "damaged.sqlite";
    std::string damaged = RealDatabase(file, 300);
    // The history's root page: any read of the table meets it (a page in the
    // middle of the file may be one of an index the read does not use).
    const auto root = SQLite::Database(file.string(), SQLite::OPEN_READONLY)
                          .execAndGet("SELECT rootpage FROM sqlite_schema WHERE name = 'history'")
                          .getInt64();
    const std::size_t page = 4096 * static_cast<std::size_t>(root - 1);
    std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(page), 12, '\xA5');
    WriteBytes(file, damaged);
    {
        Database::Options unchecked;
        unchecked.checkPages = false;
        Database reader(file, unchecked);
        store::History history(reader);
        store::HistoryQuery all;
        all.limit = 1000;
        try {
            history.List(all);
            ADD_FAILURE() << "read every row of a damaged file";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), Error::Kind::Corrupt) << e.what();
        }
    }
    EXPECT_TRUE(ReadBytes(file) == damaged);
    try {
        Database checked(file);
        ADD_FAILURE() << "a checking connection opened a damaged file";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::Corrupt) << e.what();
    }
}

TEST(Open, CannotOpenWhereNoFileCanBeMade) {
    TempData t;
    const fs::path plain = t.Root() / "plain";
    WriteBytes(plain, "a file, not a folder");
    const fs::path folder = t.Root() / "folder.sqlite";
    fs::create_directory(folder);
    const fs::path cases[] = {plain / "torpedo" / "torpedo.sqlite", "/proc/self/torpedo/torpedo.sqlite", folder};
    for (const fs::path& file : cases) {
        try {
            Database db(file);
            ADD_FAILURE() << file << ": opened";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), Error::Kind::CannotOpen) << e.what();
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(ReadBytes(plain), "a file, not a folder");
}

// 0 when opening fails with CannotOpen both for a new file and for an
// existing database in `folder`, which is read-only by now.
int ExpectCannotOpenIn(const fs::path& folder) {
    int failures = 0;
    for (const char* name : {"new.sqlite", "old.sqlite"}) {
        try {
            Database db(folder / name);
            failures |= 1;
        } catch (const Error& e) {
            if (e.kind() != Error::Kind::CannotOpen) {
                std::fprintf(stderr, "%s: %s\n", name, e.what());
                failures |= 2;
            }
        }
    }
    return failures;
}

TEST(Open, CannotOpenInAReadOnlyFolder) {
    TempData t;
    const fs::path folder = t.Root() / "readonly";
    fs::create_directory(folder);
    const std::string old = RealDatabase(folder / "old.sqlite", 3);
    int status = 0;
    if (::geteuid() != 0) {
        fs::permissions(folder, fs::perms(0500));
        status = ExpectCannotOpenIn(folder);
    } else {
        // Root writes through permissions: make the folder a read-only
        // mount instead, in a mount namespace of the child's own.
        status = storetest::InChild([&] {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                return 77;
            }
            return ExpectCannotOpenIn(folder);
        });
        if (status == 77) {
            GTEST_SKIP() << "running as root, which ignores folder permissions, without the right to make a "
                            "read-only mount";
        }
    }
    EXPECT_EQ(status, 0) << "1: a database opened, 2: failed with another kind";
    EXPECT_TRUE(ReadBytes(folder / "old.sqlite") == old);
    EXPECT_FALSE(fs::exists(folder / "new.sqlite"));
}

TEST(Errors, ALockHeldPastTheBusyTimeoutIsBusy) {
    TempData t;
    Database holder;
    Database::Options impatient;
    impatient.busyTimeout = std::chrono::milliseconds(50);
    Database waiter(store::DefaultPath(), impatient);
    store::History history(waiter);
    holder.Sql().exec("BEGIN IMMEDIATE");
    try {
        storetest::AddSends(history, 1);
        ADD_FAILURE() << "wrote through another connection's write lock";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::Busy) << e.what();
    }
    holder.Sql().exec("ROLLBACK");
    storetest::AddSends(history, 1);
}

// Processes, unlike threads, do not share SQLite's locks: twenty of them
// opening a new file at once all race to turn WAL on. Each round on a fresh file.
TEST(Open, TwentyProcessesOpenANewFileAtOnceWithoutAnError) {
    constexpr int kRounds = 5;
    constexpr int kProcesses = 20;
    for (int round = 0; round < kRounds; ++round) {
        TempData t;
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<pid_t> children;
        for (int n = 0; n < kProcesses; ++n) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(gate[1]);
                char byte;
                while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
                }  // until the parent opens the gate: all at once
                int status = 0;
                try {
                    Database db;
                    store::History history(db);
                    storetest::AddSends(history, 1);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "%s\n", e.what());
                    status = 1;
                }
                ::_exit(status);
            }
            children.push_back(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]);
        int failed = 0;
        for (const pid_t pid : children) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            failed += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
        }
        ASSERT_EQ(failed, 0) << "round " << round;
        Database db;
        store::HistoryQuery all;
        all.limit = 1000;
        EXPECT_EQ(store::History(db).List(all).size(), static_cast<std::size_t>(kProcesses)) << "round " << round;
    }
}

// On a full disk a write fails with Full and the file stays readable, with
// every row committed before. The disk is a small tmpfs in a mount
// namespace of the child's own.
TEST(Errors, AFullDiskIsFullAndLosesNoCommittedRow) {
    TempData t;
    const fs::path folder = t.Root() / "small";
    fs::create_directory(folder);
    const int status = storetest::InChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") != 0) {
            return 77;
        }
        int kept = 0;
        try {
            Database db(folder / "torpedo.sqlite");
            store::History history(db);
            for (; kept < 100000; ++kept) {
                storetest::Keep(history, storetest::Finished(gateway::Action::SendNow, "11987654321",
                                                             std::string(900, 'x'), "OK " + std::to_string(kept)));
            }
            return 2;
        } catch (const Error& e) {
            if (e.kind() != Error::Kind::Full) {
                std::fprintf(stderr, "%s\n", e.what());
                return 1;
            }
        }
        Database again(folder / "torpedo.sqlite");
        store::HistoryQuery all;
        all.limit = 1000000;
        const auto entries = store::History(again).List(all);
        return static_cast<int>(entries.size()) >= kept && kept > 0 ? 0 : 3;
    });
    if (status == 77) {
        GTEST_SKIP() << "no right to mount a small file system in a namespace of its own";
    }
    EXPECT_EQ(status, 0) << "1: another kind of error, 2: never full, 3: committed rows lost";
}

TEST(Changes, MoveWithEveryCommitOfAnyConnection) {
    TempData t;
    Database window;
    Database cli;
    store::History mine(window);
    store::History theirs(cli);
    const store::ChangeMark start = window.Changes();
    EXPECT_EQ(window.Changes(), start) << "nothing was written";
    storetest::AddSends(theirs, 1);
    const store::ChangeMark afterTheirs = window.Changes();
    EXPECT_NE(afterTheirs, start);
    storetest::AddSends(mine, 1);
    EXPECT_NE(window.Changes(), afterTheirs);
}

// Record locks belong to the process: a second connection of the window
// (its history beside its recorder) must not drop the first one's locks, or
// another process closing its own connection deletes the WAL under the first
// and the two stop seeing each other's commits.
TEST(Open, ASecondConnectionKeepsTheLocksOfTheFirstFromOtherProcesses) {
    TempData t;
    Database{};  // the file exists and has its schema before the child starts
    int go[2];
    int done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    // Forked while this process holds no connection: the child opens its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto wait = [&] {
            char byte;
            while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
            }
        };
        int count = 0;
        try {
            wait();
            {
                Database db;  // another program: a CLI run, say
                store::OptOutList(db).Add("11900000001");
            }
            const char byte = 'x';
            (void)!::write(done[1], &byte, 1);
            wait();
            Database db;
            count = static_cast<int>(store::OptOutList(db).List().size());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            count = 100;
        }
        ::_exit(count);
    }
    const auto release = [&] {
        const char byte = 'x';
        ASSERT_EQ(::write(go[1], &byte, 1), 1);
    };
    Database window;
    store::OptOutList(window).Add("11900000000");
    { Database second; }
    release();
    char byte;
    while (::read(done[0], &byte, 1) < 0 && errno == EINTR) {
    }
    fs::path wal = t.File();
    wal += "-wal";
    EXPECT_TRUE(fs::exists(wal)) << "the other process deleted the WAL of an open connection";
    store::OptOutList(window).Add("11900000002");
    release();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status));
    const int numbersTheOtherProcessSees = WEXITSTATUS(status);
    EXPECT_EQ(numbersTheOtherProcessSees, 3);
    for (const int fd : {go[0], go[1], done[0], done[1]}) {
        ::close(fd);
    }
}

}  // namespace

// Static objects go in the reverse order of their making: a Database made
// in main into an object made before it is closed after every static that
// its opening made itself. Under AddressSanitizer a use of one of those
// after its end fails the child; without, a heap it corrupted aborts it.
TEST(Close, ADatabaseThatOutlivesMainEndsTheProcessCleanly) {
    TempData t;
    fs::create_directories(t.Data());
    const fs::path file = t.Data() / "held.sqlite";
    for (int run = 0; run < 3; ++run) {  // a new file, then one that exists
        const auto result = testsupport::ChildProcess::Run(TORPEDO_STORE_EXIT_PROBE_PATH, {file.string()});
        EXPECT_EQ(result.status, 0) << "run " << run << ": " << result.err;
        EXPECT_EQ(result.err, "") << "run " << run;
    }
    Database db(file);
    EXPECT_EQ(db.SchemaVersion(), Database::kSchemaVersion);
}

// Every page is read at an opening only when the file may not be as torpedo
// left it: a new file, a migration, a change torpedo did not make, a
// connection that ended without closing; else on demand.
TEST(Open, ReadsEveryPageOnlyWhenTheFileMayNotBeAsTorpedoLeftIt) {
    TempData t;
    const fs::path file = t.Data() / "kept.sqlite";
    const fs::path stamp = file.string() + "-checked";
    fs::create_directories(t.Data());
    auto pagesChecked = [&] {
        Database db(file);
        return db.PagesChecked();
    };
    struct Step {
        std::string name;
        std::function<void()> before;
        bool checked;
    };
    const Step steps[] = {
        {"a new file", [] {}, true},
        {"as it was left", [] {}, false},
        {"after writes of its own",
         [&] {
             Database db(file);
             store::History history(db);
             storetest::AddSends(history, 50);
         },
         false},
        {"as it was left, again", [] {}, false},
        {"a file another program wrote",
         [&] {
             SQLite::Database other(file.string(), SQLite::OPEN_READWRITE);
             other.exec(
                 "INSERT INTO history (started_ms, base_address, action, origin, outcome, reply) "
                 "VALUES (1, 'http://127.0.0.1:8080', 'credits', 'cli', 'answered', randomblob(65536))");
         },
         true},
        {"a connection killed while open",
         [&] {
             EXPECT_EQ(storetest::InChild([&] {
                           Database db(file);
                           store::History history(db);
                           storetest::AddSends(history, 3);
                           ::_exit(0);  // with the connection open, as a kill leaves it
                           return 1;
                       }),
                       0);
             ASSERT_TRUE(fs::exists(file.string() + "-wal"));
         },
         true},
        {"a stamp that is not this file's", [&] { WriteBytes(stamp, "torpedo 2 0 0 0 0.0 0.0\n"); }, true},
        {"no stamp", [&] { fs::remove(stamp); }, true},
        {"a reader that did not check it vouches for nothing",
         [&] {
             fs::remove(stamp);
             Database::Options unchecked;
             unchecked.checkPages = false;
             Database reader(file, unchecked);
             EXPECT_FALSE(reader.PagesChecked());
         },
         true},
    };
    for (const Step& s : steps) {
        s.before();
        EXPECT_EQ(pagesChecked(), s.checked) << s.name;
    }
}

// Through a symbolic link, SQLite keeps the WAL and its index beside the
// file the link names: the stamp and the look for a leftover WAL too.
TEST(Open, ThroughALinkAConnectionKilledWhileOpenIsCheckedAtTheNextOpening) {
    TempData t;
    fs::create_directories(t.Data());
    const fs::path file = t.Data() / "real.sqlite";
    const fs::path link = t.Data() / "link.sqlite";
    RealDatabase(file, 10);
    fs::create_symlink(file, link);
    auto pagesChecked = [&] {
        Database db(link);
        return db.PagesChecked();
    };
    pagesChecked();  // as the link's user leaves it
    EXPECT_FALSE(pagesChecked()) << "as it was left";
    EXPECT_EQ(storetest::InChild([&] {
                  Database db(link);
                  store::History history(db);
                  storetest::AddSends(history, 3);
                  ::_exit(0);  // with the connection open, as a kill leaves it
                  return 1;
              }),
              0);
    ASSERT_TRUE(fs::exists(file.string() + "-wal"));
    EXPECT_TRUE(pagesChecked()) << "a connection killed while open";
    EXPECT_FALSE(pagesChecked()) << "as it was left, again";
    {
        Database held(file);
        EXPECT_EQ(storetest::InChild([&] {
                      Database db(link);
                      return db.PagesChecked() ? 1 : 0;
                  }),
                  0)
            << "another process holds it: that one's opening is trusted";
    }
}

// A reader that did not check the file vouches for nothing in its own
// process either: an opening beside it reads every page, as it would alone.
TEST(Open, AnOpeningBesideAReaderThatDidNotCheckReadsEveryPage) {
    TempData t;
    const fs::path file = t.Data() / "beside.sqlite";
    const fs::path stamp = file.string() + "-checked";
    std::string damaged = RealDatabase(file, 300);
    const std::size_t page = 4096 * (damaged.size() / 4096 / 2);
    std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(page), 12, '\xA5');
    WriteBytes(file, damaged);  // the stamp no longer describes it
    {
        Database::Options unchecked;
        unchecked.checkPages = false;
        Database reader(file, unchecked);
        ASSERT_FALSE(reader.PagesChecked());
        try {
            Database db(file);
            ADD_FAILURE() << "a damaged file opened beside a reader that did not check it";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), Error::Kind::Corrupt) << e.what();
        }
    }
    EXPECT_FALSE(fs::exists(stamp));
    EXPECT_TRUE(ReadBytes(file) == damaged);

    const fs::path sound = t.Data() / "sound-beside.sqlite";
    RealDatabase(sound, 10);
    fs::remove(sound.string() + "-checked");
    {
        Database::Options unchecked;
        unchecked.checkPages = false;
        Database reader(sound, unchecked);
        Database db(sound);
        EXPECT_TRUE(db.PagesChecked());
        Database another(sound);
        EXPECT_FALSE(another.PagesChecked()) << "once one connection checked, the process knows";
    }
    EXPECT_TRUE(fs::exists(sound.string() + "-checked"));
}

TEST(Open, ADamagedPageTheOpeningDidNotReadIsFoundOnDemandAndOnTheNextOpening) {
    TempData t;
    const fs::path file = t.Data() / "damaged.sqlite";
    const fs::path stamp = file.string() + "-checked";
    std::string damaged = RealDatabase(file, 300);
    ASSERT_TRUE(fs::exists(stamp));
    const std::size_t page = 4096 * (damaged.size() / 4096 / 2);
    std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(page), 12, '\xA5');
    WriteBytes(file, damaged);
    {
        Database::Options unchecked;
        unchecked.checkPages = false;
        Database reader(file, unchecked);
        EXPECT_FALSE(reader.PagesChecked());
        try {
            reader.CheckPages();
            ADD_FAILURE() << "a damaged file passed the check on demand";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), Error::Kind::Corrupt) << e.what();
        }
    }
    EXPECT_FALSE(fs::exists(stamp)) << "a process that met the damage leaves no stamp";
    EXPECT_TRUE(ReadBytes(file) == damaged);
    EXPECT_THROW(Database{file}, Error);
    EXPECT_TRUE(ReadBytes(file) == damaged);

    const fs::path sound = t.Data() / "sound.sqlite";
    RealDatabase(sound, 10);
    Database db(sound);
    EXPECT_FALSE(db.PagesChecked());
    db.CheckPages();
    EXPECT_TRUE(db.PagesChecked());
}
