// A store this user cannot write: the reading commands still read it, a
// batch refuses before sending. Root ignores permission bits, so as root the
// commands run as the user nobody (setpriv), as the PostgreSQL tests do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store/store_support.hpp"
#include "support/child_process.hpp"
#include "support/sim_server.hpp"

using ::testing::HasSubstr;
using testsupport::ChildProcess;

namespace {

namespace fs = std::filesystem;

// Checks the CLI against a store that may be read but not written. The test first fills the store
// through Owner, then takes the write bits off the file and its folder, and runs the rest through
// Reader. Both get the same Environment, so they open the same store under root_ and reach the
// same simulator, whose log shows whether a refused command sent a message. When the tests run as
// root, SetUp prepares the prefix_ that makes Reader drop to nobody; otherwise both run as the
// current user and the permission bits alone do the work.
class ReadOnlyStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = "/tmp/torpedo-ro-XXXXXX";  // where nobody can reach it
        // mkdtemp writes the chosen name over the XXXXXX in place, so root_ can be taken from
        // pattern only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // mkdtemp makes the folder with mode 0700; without this, nobody could not enter it and
        // even the reading commands would fail.
        ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (nobody == nullptr || ::access("/usr/bin/setpriv", X_OK) != 0) {
                GTEST_SKIP() << "running as root, without the user nobody or setpriv to drop the privilege";
            }
            // The prefix ends with "--" and the CLI's path, so what Reader appends goes to
            // torpedo-cli and is not taken as setpriv options. It must be set before the trial run
            // below, since Reader runs the CLI directly while it is empty.
            prefix_ = {"--reuid=" + std::to_string(nobody->pw_uid), "--regid=" + std::to_string(nobody->pw_gid),
                       "--clear-groups", "--", TORPEDO_CLI_PATH};
            // A trial run: the binary may lie under a folder that nobody cannot enter, which would
            // otherwise look like a failure of the store.
            if (Reader({"--version"}).status != 0) {
                GTEST_SKIP() << "the user nobody cannot run " << TORPEDO_CLI_PATH;
            }
        }
    }
    void TearDown() override {
        std::error_code ignored;
        // The test leaves the folder at 0555, and a user other than root cannot delete entries
        // from such a folder, so the owner's bits come back before remove_all. After a skip the
        // folder may not exist, hence the ignored error.
        fs::permissions(root_ / "torpedo", fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root_, ignored);
    }
    std::vector<std::string> Environment(const std::vector<std::string>& changes = {}) const {
        std::vector<std::string> env = {"TORPEDO_GATEWAY=" + sim_.Base(),  "TORPEDO_USER=demo",
                                        "TORPEDO_PASSWORD=demo",           "HOME=" + root_.string(),
                                        "XDG_DATA_HOME=" + root_.string(), "XDG_CONFIG_HOME=" + root_.string()};
        env.insert(env.end(), changes.begin(), changes.end());
        return env;
    }
    // This user, who made the store.
    ChildProcess::Result Owner(const std::vector<std::string>& args) {
        return ChildProcess::Run(TORPEDO_CLI_PATH, args, Environment());
    }
    // A user who cannot write it: nobody when this is root.
    ChildProcess::Result Reader(const std::vector<std::string>& args) {
        if (prefix_.empty()) {
            return ChildProcess::Run(TORPEDO_CLI_PATH, args, Environment());
        }
        std::vector<std::string> all = prefix_;
        all.insert(all.end(), args.begin(), args.end());
        return ChildProcess::Run("/usr/bin/setpriv", all, Environment());
    }
    int Sends() const {
        const std::string log = sim_.Log();
        int n = 0;
        // Counts each "enviasms " in the simulator's log, so the checks rest on what reached the
        // gateway, not on what the CLI reported.
        for (std::size_t at = log.find("enviasms "); at != std::string::npos; at = log.find("enviasms ", at + 1)) {
            ++n;
        }
        return n;
    }

    fs::path root_;
    std::vector<std::string> prefix_;
    testsupport::SimServer sim_{sim::Config{"demo", "demo", 100}};
};

TEST_F(ReadOnlyStoreTest, ReadingCommandsReadItAndABatchRefusesBeforeSending) {
    const fs::path list = root_ / "lista.csv";
    storetest::WriteBytes(list, "nome;celular\nAna;11987654321\nBia;11987654322\n");
    // The list must be readable by nobody whatever the umask, as Reader's batches open it too.
    ASSERT_EQ(::chmod(list.c_str(), 0644), 0);
    const std::vector<std::string> batch = {"batch",     list.string(), "--to-column", "celular", "--template",
                                            "Oi {nome}", "--hours",     "any",         "--yes"};
    ASSERT_EQ(Owner(batch).status, 0);
    ASSERT_EQ(Owner({"optout", "add", "11987654323"}).status, 0);
    ASSERT_EQ(Sends(), 2);
    // The last connection closed: no -wal and no -shm beside the file, and
    // the folder takes no new file, so SQLite cannot make its WAL index.
    const fs::path folder = root_ / "torpedo";
    ASSERT_FALSE(fs::exists(folder / "torpedo.sqlite-shm"));
    ASSERT_EQ(::chmod((folder / "torpedo.sqlite").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);

    // Two lines are expected, one for each message of the batch; the opt-out adds none.
    const ChildProcess::Result history = Reader({"history", "--json", "--limit", "0"});
    EXPECT_EQ(history.status, 0) << history.err;
    EXPECT_EQ(std::count(history.out.begin(), history.out.end(), '\n'), 2) << history.out;
    EXPECT_THAT(history.out, HasSubstr("11987654322"));

    const ChildProcess::Result batches = Reader({"--json", "batch", "list"});
    EXPECT_EQ(batches.status, 0) << batches.err;
    // With exceptions off, bad JSON gives a discarded value, so the next assertion fails and
    // prints the output instead of throwing.
    const nlohmann::json listed = nlohmann::json::parse(batches.out, nullptr, false);
    ASSERT_TRUE(listed.is_object()) << batches.out;
    ASSERT_EQ(listed["batches"].size(), 1u);
    EXPECT_EQ(listed["batches"][0]["states"]["enviado"], 2);

    const ChildProcess::Result show = Reader({"batch", "show", "1"});
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_THAT(show.out, HasSubstr("enviado: 2"));

    const ChildProcess::Result optedOut = Reader({"optout", "list"});
    EXPECT_EQ(optedOut.status, 0) << optedOut.err;
    EXPECT_EQ(optedOut.out, "11987654323\n");

    std::vector<std::string> dryRun = batch;
    // The last argument is --yes, so this turns the same batch into a dry run. It has to read the
    // earlier rows to report that 11987654321 was already sent to.
    dryRun.back() = "--dry-run";
    const ChildProcess::Result planned = Reader(dryRun);
    EXPECT_EQ(planned.status, 0) << planned.err;
    EXPECT_THAT(planned.out, HasSubstr("enviado before to 11987654321"));

    // Sending refuses, saying why, before any request.
    std::vector<std::string> more = batch;
    more[4] = "--template";
    // A new text makes these messages differ from the ones already sent, so the batch has
    // something to send and the refusal is really put to the test. Both edits use positions in the
    // original list, so they come before the insert at the front shifts them.
    more[5] = "Oi de novo {nome}";
    more.insert(more.begin(), "--json");
    const ChildProcess::Result refused = Reader(more);
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr("can only be read by this user"));
    // With --json the error's kind goes to standard output, while the sentence for people stays on
    // standard error.
    EXPECT_EQ(nlohmann::json::parse(refused.out, nullptr, false)["error"]["kind"], "read-only") << refused.out;
    const ChildProcess::Result added = Reader({"optout", "add", "11987654324"});
    EXPECT_EQ(added.status, 1);
    // Still the two messages of the owner's batch, so the refused one sent nothing.
    EXPECT_EQ(Sends(), 2);

    // Nothing was made beside the file.
    std::vector<std::string> files;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
        files.push_back(e.path().filename().string());
    }
    EXPECT_THAT(files, ::testing::Not(::testing::Contains("torpedo.sqlite-wal")));
}

}  // namespace
