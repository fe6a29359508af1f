// The app tests' own main: a QCoreApplication for QSettings and the keyring
// jobs, and a fresh temporary home made before it, since Qt settles the
// user's folders at their first use.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace {

// HOME and the XDG folders in a fresh directory, removed at the end. The
// configuration folder is not HOME/.config, so a test can tell the two apart.
class TemporaryHome {
public:
    TemporaryHome() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/torpedo-app-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        path_ = pattern;
        ::setenv("HOME", path_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (path_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (path_ / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (path_ / "cache").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (path_ / "state").c_str(), 1);
    }
    ~TemporaryHome() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

private:
    std::filesystem::path path_;
};

}  // namespace

int main(int argc, char** argv) {
    // with_keyring.sh has already made the home fresh, and the keyring
    // daemon keeps its files there.
    std::optional<TemporaryHome> home;
    if (std::getenv("TORPEDO_TEST_KEYRING") == nullptr) {
        home.emplace();
    }
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
