#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace store {

// Why the store could not do what was asked. what() is an English sentence
// that names the file and the reason; a window words its own from kind().
class Error : public std::runtime_error {
public:
    enum class Kind {
        CannotOpen,    // the file or its folder cannot be created, opened or written (permissions, read-only)
        Corrupt,       // not a database, a damaged one, or one that holds someone else's tables
        NewerVersion,  // written by a newer torpedo: its schema is past what this program knows
        Busy,          // another program held the file locked past the busy timeout
        Full,          // the disk is full
        Io,            // the operating system failed a read or a write
        Other,         // anything else (a fault in the program)
    };

    Error(Kind kind, std::filesystem::path file, const std::string& message)
        : std::runtime_error(message), kind_(kind), file_(std::move(file)) {}

    Kind kind() const { return kind_; }
    const std::filesystem::path& file() const { return file_; }

private:
    Kind kind_;
    std::filesystem::path file_;
};

// The kind's stable name for logs and JSON: "cannot-open", "corrupt" ...
std::string_view to_string(Error::Kind kind);

}  // namespace store
