#pragma once

#include <cstddef>
#include <string>

namespace cli {

struct MessageRead {
    // UTF-8 as read. When whole, without its trailing line breaks, as $(...)
    // drops them.
    std::string text;
    // False when reading stopped early: then the message is longer than
    // `text`, which holds more than the limit's bytes and ends on a
    // character boundary.
    bool whole = true;
};

// Reads a message from `fd` to its end, or until it holds more than `limit`
// bytes before its trailing line breaks: as each character costs at least
// one byte of the request, such a message cannot fit a request of that many
// bytes. Memory stays within about twice `limit`, however much `fd` holds.
// Throws std::system_error on a read error.
MessageRead ReadMessage(int fd, std::size_t limit);

// Reads one line from `fd`, without its line break (LF or CR LF), and
// nothing after it: byte by byte, as a pipe cannot be read back. Not whole
// when the line holds more than `limit` bytes; reading stops there. Throws
// std::system_error on a read error.
MessageRead ReadLine(int fd, std::size_t limit);

}  // namespace cli
