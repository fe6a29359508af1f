#include "cli/message_input.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace cli {
namespace {

// Cuts an incomplete UTF-8 sequence off the end: reading stopped inside it.
void DropIncompleteCharacter(std::string& text) {
    for (std::size_t back = 1; back <= 4 && back <= text.size(); ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) != 0x80) {  // the sequence's first byte
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            if (length > back) {
                text.resize(text.size() - back);
            }
            return;
        }
    }
}

}  // namespace

MessageRead ReadMessage(int fd, std::size_t limit) {
    // Three bytes over the limit, so that the text is still over it once an
    // incomplete last character is cut off.
    const std::size_t stop = limit + 3;
    MessageRead read;
    std::string& text = read.text;
    std::size_t content = 0;  // bytes before the trailing line breaks
    char chunk[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw std::system_error(errno, std::generic_category(), "cannot read the message from standard input");
        }
        if (n == 0) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(n));
        const std::size_t last = text.find_last_not_of("\r\n");
        content = last == std::string::npos ? 0 : last + 1;
        if (content > stop) {
            read.whole = false;
            DropIncompleteCharacter(text);
            return read;
        }
        if (text.size() - content > stop) {
            // A long run of line breaks: dropped if nothing follows, and too
            // long if anything does, so its length past the limit is moot.
            text.resize(content + stop + 1);
        }
    }
    text.resize(content);
    return read;
}

MessageRead ReadLine(int fd, std::size_t limit) {
    MessageRead read;
    std::string& line = read.text;
    for (char byte; line.size() <= limit;) {
        const ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw std::system_error(errno, std::generic_category(), "cannot read standard input");
        }
        if (n == 0 || byte == '\n') {
            if (line.ends_with('\r')) {
                line.pop_back();
            }
            return read;
        }
        line.push_back(byte);
    }
    read.whole = false;
    return read;
}

}  // namespace cli
