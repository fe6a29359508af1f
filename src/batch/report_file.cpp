#include "batch/report_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

namespace batch {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBufferBytes = 64 * 1024;

std::error_code LastError() { return {errno, std::generic_category()}; }

std::string Describe(ReportFileProblem problem, const fs::path& path, std::error_code code) {
    const std::string name = path.string();
    switch (problem) {
        case ReportFileProblem::BatchFile:
            return name + " is one of the batch's own files";
        case ReportFileProblem::Exists:
            return name + " exists";
        case ReportFileProblem::NotAFile:
            return name + " is not a file";
        case ReportFileProblem::CannotCreate:
        case ReportFileProblem::CannotWrite:
            return name + ": " + code.message();
    }
    return name;
}

// Whether `path` (followed, if a link) is one of `files`.
bool IsOneOf(const fs::path& path, std::span<const fs::path> files) {
    for (const fs::path& file : files) {
        std::error_code ignored;
        if (!file.empty() && fs::equivalent(path, file, ignored)) {
            return true;
        }
    }
    return false;
}

}  // namespace

ReportFileError::ReportFileError(ReportFileProblem problem, fs::path path, std::error_code code)
    : std::runtime_error(Describe(problem, path, code)), problem_(problem), path_(std::move(path)), code_(code) {}

ReportFile::ReportFile(fs::path path, bool replace, std::span<const fs::path> batchFiles)
    : path_(std::move(path)), replace_(replace) {
    if (path_.empty() || !path_.has_filename()) {
        throw ReportFileError(ReportFileProblem::NotAFile, path_, std::make_error_code(std::errc::is_a_directory));
    }
    struct stat there {};
    if (::lstat(path_.c_str(), &there) == 0) {
        if (IsOneOf(path_, batchFiles)) {
            throw ReportFileError(ReportFileProblem::BatchFile, path_, {});
        }
        if (!S_ISREG(there.st_mode) && !S_ISLNK(there.st_mode)) {
            throw ReportFileError(ReportFileProblem::NotAFile, path_, {});
        }
        if (!replace_) {
            throw ReportFileError(ReportFileProblem::Exists, path_, std::make_error_code(std::errc::file_exists));
        }
    } else if (errno != ENOENT) {
        throw ReportFileError(ReportFileProblem::CannotCreate, path_, LastError());
    }
    const fs::path folder = path_.has_parent_path() ? path_.parent_path() : fs::path(".");
    std::string name = (folder / ("." + path_.filename().string() + ".XXXXXX")).string();
    std::vector<char> pattern(name.begin(), name.end());
    pattern.push_back('\0');
    // mkostemp makes the file anew (O_EXCL), 0600.
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
        throw ReportFileError(ReportFileProblem::CannotCreate, path_, LastError());
    }
    temporary_ = pattern.data();
}

ReportFile::ReportFile(ReportFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::exchange(other.temporary_, {})),
      replace_(other.replace_),
      fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)) {}

ReportFile& ReportFile::operator=(ReportFile&& other) noexcept {
    if (this != &other) {
        Discard();
        path_ = std::move(other.path_);
        temporary_ = std::exchange(other.temporary_, {});
        replace_ = other.replace_;
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
    }
    return *this;
}

ReportFile::~ReportFile() { Discard(); }

void ReportFile::Discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

void ReportFile::Write(std::string_view bytes) {
    buffer_ += bytes;
    if (buffer_.size() >= kBufferBytes) {
        Flush();
    }
}

void ReportFile::Flush() {
    if (fd_ < 0) {
        throw ReportFileError(ReportFileProblem::CannotWrite, path_,
                              std::make_error_code(std::errc::bad_file_descriptor));
    }
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const std::error_code code = n < 0 ? LastError() : std::make_error_code(std::errc::io_error);
            buffer_.clear();
            Discard();  // a report with a hole is never put in place
            throw ReportFileError(ReportFileProblem::CannotWrite, path_, code);
        }
        done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
}

namespace {

// Whether `path` names the file `fd` has open, not followed if a link.
bool Names(const fs::path& path, int fd) {
    struct stat named {};
    struct stat opened {};
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
           named.st_ino == opened.st_ino;
}

}  // namespace

void ReportFile::Commit() {
    Flush();
    if (::fsync(fd_) != 0) {
        const std::error_code code = LastError();
        Discard();  // a later fsync may succeed without the pages this one lost
        throw ReportFileError(ReportFileProblem::CannotWrite, path_, code);
    }
    // In a folder others write in, the temporary file's name may have been
    // given to something else meanwhile: that is never put in place, and
    // the file is kept open until its place is seen to name it, so its
    // inode cannot be another's.
    const std::error_code replaced = std::make_error_code(std::errc::file_exists);
    if (!Names(temporary_, fd_)) {
        temporary_.clear();  // no longer this report's name: left as it is
        throw ReportFileError(ReportFileProblem::CannotWrite, path_, replaced);
    }
    Place();
    if (!Names(path_, fd_)) {
        throw ReportFileError(ReportFileProblem::CannotWrite, path_, replaced);
    }
    if (::close(std::exchange(fd_, -1)) != 0) {
        throw ReportFileError(ReportFileProblem::CannotWrite, path_, LastError());
    }
}

void ReportFile::Place() {
    if (replace_) {
        // rename replaces a link itself, never the file it points at.
        if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
            throw ReportFileError(ReportFileProblem::CannotWrite, path_, LastError());
        }
        temporary_.clear();
        return;
    }
    if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) == 0) {
        temporary_.clear();
        return;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        const ReportFileProblem problem = errno == EEXIST ? ReportFileProblem::Exists : ReportFileProblem::CannotWrite;
        throw ReportFileError(problem, path_, LastError());
    }
    // A file system without RENAME_NOREPLACE: a hard link is made only where nothing is.
    if (::link(temporary_.c_str(), path_.c_str()) != 0) {
        const ReportFileProblem problem = errno == EEXIST ? ReportFileProblem::Exists : ReportFileProblem::CannotWrite;
        throw ReportFileError(problem, path_, LastError());
    }
    ::unlink(temporary_.c_str());
    temporary_.clear();
}

}  // namespace batch
