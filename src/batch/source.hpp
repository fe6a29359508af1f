#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <istream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// The file a batch reads, opened once. Every pass over it reads through the
// same descriptor, so an editor that saves by writing a new file and
// renaming it leaves the batch's bytes as they were; one that writes into
// the file itself is noticed at the next chunk a pass reads.
namespace batch {

// The file was written to while a batch was reading it.
class FileChangedError : public std::runtime_error {
public:
    explicit FileChangedError(const std::filesystem::path& file)
        : std::runtime_error(file.string() + " was changed while the batch was reading it") {}
};

using Sha256 = std::array<unsigned char, 32>;

// Why a path that exists cannot be read as a batch file (a directory is EISDIR).
enum class NotAFile { Fifo = 1, Device, Socket, Other };
// Their error codes' category: messages such as "a named pipe (FIFO), not a regular file".
const std::error_category& NotAFileCategory();

class BatchFile {
public:
    // Throws std::filesystem::filesystem_error when it cannot be opened or is
    // not a regular file (its code EISDIR or one of NotAFileCategory()), at
    // once: a FIFO with no writer or a device is never waited on.
    explicit BatchFile(const std::filesystem::path& path);
    ~BatchFile();
    BatchFile(const BatchFile&) = delete;
    BatchFile& operator=(const BatchFile&) = delete;
    BatchFile(BatchFile&& other) noexcept;
    BatchFile& operator=(BatchFile&&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // Throws FileChangedError when its size or modification time differ from when it was opened.
    void CheckUnchanged() const;

private:
    friend class FilePass;
    std::filesystem::path path_;
    int fd_ = -1;
    struct stat opened_ {};  // size and modification time when opened
};

// One pass over a BatchFile from its first byte, as a stream, hashing the
// bytes as they are read. Reading throws FileChangedError once the file's
// size or modification time differ from when it was opened, and
// std::system_error when a read fails; the stream rethrows them (its
// exception mask has badbit).
class FilePass : private std::streambuf {
public:
    explicit FilePass(const BatchFile& file);
    ~FilePass() override;
    FilePass(const FilePass&) = delete;
    FilePass& operator=(const FilePass&) = delete;

    std::istream& Stream() { return stream_; }
    // Once the stream has reached the end: the SHA-256 of every byte, and
    // whether all of them were ASCII.
    Sha256 Digest();
    bool Ascii() const { return ascii_; }

private:
    int_type underflow() override;

    const BatchFile& file_;
    std::vector<char> buffer_;
    off_t offset_ = 0;
    bool ascii_ = true;
    void* sha_ = nullptr;  // EVP_MD_CTX, kept out of this header
    std::istream stream_;
};

// Lower-case hexadecimal.
std::string Hex(const Sha256& digest);
// The SHA-256 of `bytes`.
Sha256 Sha256Of(std::string_view bytes);

}  // namespace batch
