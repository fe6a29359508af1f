#pragma once

#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

// A report's file, written so that a report never damages another file:
// the text goes to a new temporary file next to its place (0600, made by
// this program), which Commit puts in place. A link at the place is never
// followed; what is there is replaced only when asked; the batch's own
// files (its spreadsheet, its template, the store) are never the report.
namespace batch {

enum class ReportFileProblem {
    BatchFile,     // the place is one of the batch's own files
    Exists,        // something is there, and replacing it was not asked for
    NotAFile,      // a folder, a FIFO or a device is there: never replaced
    CannotCreate,  // the folder does not take a new file (code() says why)
    CannotWrite,   // writing or putting the file in place failed (code())
};

class ReportFileError : public std::runtime_error {
public:
    ReportFileError(ReportFileProblem problem, std::filesystem::path path, std::error_code code);
    ReportFileProblem problem() const { return problem_; }
    const std::filesystem::path& path() const { return path_; }
    std::error_code code() const { return code_; }

private:
    ReportFileProblem problem_;
    std::filesystem::path path_;
    std::error_code code_;
};

class ReportFile {
public:
    // Checks the place and makes the temporary file, before anything is
    // sent; throws ReportFileError. `replace`: an existing file (or link)
    // at `path` is replaced by Commit.
    ReportFile(std::filesystem::path path, bool replace, std::span<const std::filesystem::path> batchFiles);
    ReportFile(ReportFile&& other) noexcept;
    ReportFile& operator=(ReportFile&& other) noexcept;
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;
    // Without a Commit, the temporary file is removed and the place left as it was.
    ~ReportFile();

    const std::filesystem::path& Path() const { return path_; }
    // Throws ReportFileError (CannotWrite).
    void Write(std::string_view bytes);
    // Writes what is left, syncs, and puts the file in place; throws
    // ReportFileError (Exists when a file appeared there meanwhile).
    void Commit();

private:
    void Flush();
    // Moves the temporary file to the place; throws ReportFileError.
    void Place();
    void Discard() noexcept;

    std::filesystem::path path_;
    std::filesystem::path temporary_;
    bool replace_ = false;
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace batch
