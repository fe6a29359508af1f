// What torpedo-cli reads and writes as text: the message on standard input,
// the escapes that keep the terminal safe, the JSON line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "cli/message_input.hpp"
#include "cli/report.hpp"
#include "cli/terminal_text.hpp"

namespace {

TEST(EscapeControls, ControlCharactersAreShownNotActedOn) {
    struct Case {
        std::string text;
        std::string escaped;  // on standard error
        std::string layout;   // on a terminal's standard output: line breaks and tabs kept
    };
    const Case cases[] = {
        {"Olá, ação € ¡ok!", "Olá, ação € ¡ok!", "Olá, ação € ¡ok!"},
        {"\x1B[31mred\a", "\\x1B[31mred\\x07", "\\x1B[31mred\\x07"},
        {"a\nb\tc", "a\\x0Ab\\x09c", "a\nb\tc"},
        {"a\r\nb", "a\\x0D\\x0Ab", "a\r\nb"},
        {"a\rb", "a\\x0Db", "a\\x0Db"},  // a lone CR would let text overwrite the line
        {std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
        {"\x7F", "\\x7F", "\\x7F"},
        {"\xC2\x9B"
         "2J",
         "\\u009B2J", "\\u009B2J"},  // C1 CSI
        {"\xC2\x85", "\\u0085", "\\u0085"},
        {"\xC2\xA0", "\xC2\xA0", "\xC2\xA0"},  // no-break space is text
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xFF"
         "a",
         "\\xFFa", "\\xFFa"},
        {"\xC3(", "\\xC3(", "\\xC3("},
        {"\xE0\x80\x9B", "\\xE0\\x80\\x9B", "\\xE0\\x80\\x9B"},  // an overlong form is not UTF-8
        {"\xED\xA0\x80", "\\xED\\xA0\\x80", "\\xED\\xA0\\x80"},  // nor is a surrogate
        {"\xE2\x82", "\\xE2\\x82", "\\xE2\\x82"},
        {"C:\\x1B", "C:\\x1B", "C:\\x1B"},  // a backslash stays
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cli::EscapeControls(c.text, false), c.escaped) << "text: " << cli::EscapeControls(c.text, false);
        EXPECT_EQ(cli::EscapeControls(c.text, true), c.layout) << "text: " << cli::EscapeControls(c.text, false);
    }
}

// A pipe holding `input`, its writing end closed: what standard input is for `echo ... | torpedo-cli`.
class Pipe {
public:
    explicit Pipe(const std::string& input) {
        if (::pipe2(fds_, O_CLOEXEC) != 0 || ::fcntl(fds_[1], F_SETPIPE_SZ, 1024 * 1024) < 0) {
            throw std::runtime_error("pipe failed");
        }
        if (::write(fds_[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
            throw std::runtime_error("the pipe did not take the input");
        }
        ::close(fds_[1]);
    }
    ~Pipe() { ::close(fds_[0]); }
    int fd() const { return fds_[0]; }

private:
    int fds_[2] = {-1, -1};
};

TEST(ReadMessage, ReadsToTheEndOrStopsOnceTheMessageCannotFit) {
    constexpr std::size_t kLimit = 8000;
    const std::string euro = "\xE2\x82\xAC";
    struct Case {
        std::string name;
        std::string input;
        bool whole;
        std::string text;  // when whole
        std::size_t size;  // when not: what was kept
    };
    const Case cases[] = {
        {"trailing line breaks dropped", "oi\r\n\n\n", true, "oi", 0},
        {"inner line breaks kept", "\na\r\nb\n", true, "\na\r\nb", 0},
        {"empty", "", true, "", 0},
        {"at the limit", std::string(kLimit, 'a') + "\n", true, std::string(kLimit, 'a'), 0},
        {"a long run of line breaks, dropped", "oi" + std::string(100000, '\n'), true, "oi", 0},
        {"over the limit", std::string(kLimit + 4, 'a'), false, "", kLimit + 4},
        // Reading goes by 16 KiB: the first read ends inside the euro sign, which is cut off.
        {"cut inside a character", std::string(16383, 'a') + euro + std::string(40000, 'a'), false, "", 16383},
        {"a long run of line breaks, then text", "oi" + std::string(100000, '\n') + "x", false, "", 0},
    };
    for (const Case& c : cases) {
        const Pipe pipe(c.input);
        const cli::MessageRead read = cli::ReadMessage(pipe.fd(), kLimit);
        EXPECT_EQ(read.whole, c.whole) << c.name;
        if (c.whole) {
            EXPECT_EQ(read.text, c.text) << c.name;
        } else {
            EXPECT_GT(read.text.size(), kLimit) << c.name;
            EXPECT_LT(read.text.size(), 3 * kLimit) << c.name;  // whatever was still there
            if (c.size != 0) {
                EXPECT_EQ(read.text.size(), c.size) << c.name;
            }
        }
    }
    EXPECT_THROW(cli::ReadMessage(-1, kLimit), std::system_error);
}

TEST(ReadLine, OneLineWithoutItsBreakAndNothingAfterIt) {
    constexpr std::size_t kLimit = 16;
    struct Case {
        std::string input;
        bool whole;
        std::string line;  // when whole
        std::string left;  // what stays to be read
    };
    const Case cases[] = {
        {"Segredo-99\nnext", true, "Segredo-99", "next"},
        {"Segredo-99\r\n", true, "Segredo-99", ""},
        {"Segredo-99", true, "Segredo-99", ""},  // no line break before the end
        {" a b\r ", true, " a b\r ", ""},        // blanks and a lone CR are the line's
        {"\nSegredo", true, "", "Segredo"},
        {"", true, "", ""},
        {std::string(kLimit, 'a') + "\n", true, std::string(kLimit, 'a'), ""},
        {std::string(kLimit + 1, 'a') + "\nrest", false, "", "\nrest"},
    };
    for (const Case& c : cases) {
        const Pipe pipe(c.input);
        const cli::MessageRead read = cli::ReadLine(pipe.fd(), kLimit);
        const std::string shown = cli::EscapeControls(c.input, false);
        EXPECT_EQ(read.whole, c.whole) << shown;
        if (c.whole) {
            EXPECT_EQ(read.text, c.line) << shown;
        }
        EXPECT_EQ(cli::ReadMessage(pipe.fd(), 1000).text, c.left) << shown;
    }
    EXPECT_THROW(cli::ReadLine(-1, kLimit), std::system_error);
}

TEST(JsonReport, OneLineWithNoRawControlCharacter) {
    EXPECT_EQ(cli::JsonAnswer("credits", "100", std::nullopt),
              "{\"action\":\"credits\",\"reply\":\"100\",\"order\":null}\n");
    EXPECT_EQ(cli::JsonAnswer("send", "OK 1001", "1001"),
              "{\"action\":\"send\",\"reply\":\"OK 1001\",\"order\":\"1001\"}\n");
    EXPECT_EQ(cli::JsonAnswer("status", "a\"b\\c\r\nção", "7"),
              "{\"action\":\"status\",\"reply\":\"a\\\"b\\\\c\\r\\nção\",\"order\":\"7\"}\n");
    EXPECT_EQ(cli::JsonFailure("credits", gateway::FetchError::Kind::HttpStatus, "\x1B[31m\x7F\xC2\x9B\xC2\xA0!"),
              "{\"action\":\"credits\",\"error\":{\"kind\":\"http-status\",\"message\":"
              "\"\\u001b[31m\\u007f\\u009b\xC2\xA0!\"}}\n");
}

}  // namespace
