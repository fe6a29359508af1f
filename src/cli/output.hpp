#pragma once

#include <string>
#include <string_view>

namespace cli {

// torpedo-cli's standard output, every write checked. On a terminal,
// control characters other than line breaks and tabs are shown escaped; in
// a pipe or a file the bytes go as they are.
class Output {
public:
    // Standard input, output and error that are closed are opened on
    // /dev/null, so no file the program opens later takes their place; a
    // closed standard output still counts as one that cannot be written.
    // Made once, first thing in main.
    Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void Write(std::string_view text);
    // The reply, for standard error should the output fail: a send's order
    // number must not be lost.
    void Keep(std::string reply) { kept_ = std::move(reply); }
    const std::string& Kept() const { return kept_; }
    // Flushes and closes standard output. Gives the errno of the first
    // failure, 0 when everything went out.
    int Close();

private:
    bool closed_ = false;
    bool terminal_ = false;
    int error_ = 0;
    std::string kept_;
};

// "torpedo-cli: MESSAGE" on standard error, control characters escaped.
void Complain(std::string_view message);

}  // namespace cli
