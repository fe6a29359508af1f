#include "batch/source.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

class BatchFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "torpedo-source.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
};

// What cannot be read as a file is refused at once, saying what it is: a
// FIFO nobody writes to is not waited on, a device is not "not found".
TEST_F(BatchFileTest, RefusesWhatIsNotARegularFile) {
    const fs::path fifo = root_ / "fifo.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = root_ / "pasta.csv";
    fs::create_directory(folder);
    const fs::path socketPath = root_ / "socket.csv";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    const auto notAFile = [](batch::NotAFile kind) {
        return std::error_code(static_cast<int>(kind), batch::NotAFileCategory());
    };
    const struct {
        fs::path path;
        std::error_code code;
        std::string message;
    } cases[] = {
        {fifo, notAFile(batch::NotAFile::Fifo), "a named pipe (FIFO), not a regular file"},
        {"/dev/null", notAFile(batch::NotAFile::Device), "a device, not a regular file"},
        {socketPath, notAFile(batch::NotAFile::Socket), "a socket, not a regular file"},
        {folder, std::make_error_code(std::errc::is_a_directory), ""},
        {root_ / "nada.csv", std::make_error_code(std::errc::no_such_file_or_directory), ""},
    };
    for (const auto& c : cases) {
        try {
            const batch::BatchFile file(c.path);
            ADD_FAILURE() << c.path << " opened";
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.code(), c.code) << c.path << ": " << e.code().message();
            EXPECT_EQ(e.path1(), c.path);
            if (!c.message.empty()) {
                EXPECT_EQ(e.code().message(), c.message);
            }
        }
    }
    ::close(listener);
}

TEST_F(BatchFileTest, ReadsARegularFileAndASymlinkToOne) {
    const fs::path file = root_ / "lista.csv";
    std::ofstream(file) << "nome;celular\nAna;11987654321\n";
    fs::create_symlink(file, root_ / "atalho.csv");
    for (const fs::path& path : {file, root_ / "atalho.csv"}) {
        const batch::BatchFile opened(path);
        batch::FilePass pass(opened);
        const std::string read((std::istreambuf_iterator<char>(pass.Stream())), std::istreambuf_iterator<char>());
        EXPECT_EQ(read, "nome;celular\nAna;11987654321\n") << path;
    }
}

}  // namespace
