#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace clitest {

// A fresh folder for one test's XDG_DATA_HOME, so each test's torpedo-cli
// runs keep their history apart from the others' and from the user's.
// Removed with everything in it when the test ends.
class TempData {
public:
    TempData() {
        std::string pattern = (std::filesystem::temp_directory_path() / "torpedo-cli-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        root_ = pattern;
    }
    ~TempData() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TempData(const TempData&) = delete;
    TempData& operator=(const TempData&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    // "XDG_DATA_HOME=<root>", for a child's environment.
    std::string Variable() const { return "XDG_DATA_HOME=" + root_.string(); }
    // Where torpedo-cli keeps its history under it.
    std::filesystem::path File() const { return root_ / "torpedo" / "torpedo.sqlite"; }

private:
    std::filesystem::path root_;
};

}  // namespace clitest
