// torpedo-cli: the gateway's five operations from the command line.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "gateway/gateway.hpp"
#include "gateway/windows1252.hpp"

namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  torpedo-cli [--gateway URL] [--json] credits\n"
    "  torpedo-cli [--gateway URL] [--json] send --to NUMBER [--text TEXT] [--date DD/MM/AAAA --time HH:MM]\n"
    "  torpedo-cli [--gateway URL] [--json] status ORDER\n"
    "  torpedo-cli [--gateway URL] [--json] cancel ORDER\n"
    "\n"
    "The gateway is --gateway, else $TORPEDO_GATEWAY, else http://127.0.0.1:8080.\n"
    "The account is $TORPEDO_USER and $TORPEDO_PASSWORD; without the password, it is\n"
    "asked for on the terminal. send without --text reads the message from standard input.\n"
    "Exit status: 0 the gateway answered, 1 the request failed, 2 usage error.\n";

// Thrown for anything that makes the command line unusable: exit status 2.
struct UsageError {
    std::string message;
    bool showUsage = true;  // false for input that is well-formed but unusable
};

struct Command {
    std::string name;  // credits, send, status, cancel
    std::string gateway;
    bool json = false;
    std::optional<std::string> to, text, date, time, order;
};

Command Parse(int argc, char** argv) {
    Command c;
    if (const char* env = std::getenv("TORPEDO_GATEWAY"); env != nullptr && *env != '\0') {
        c.gateway = env;
    } else {
        c.gateway = std::string(gateway::Gateway::kDefaultBaseAddress);
    }
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::optional<std::string>& into) {
            if (i + 1 >= argc) {
                throw UsageError{arg + " needs a value"};
            }
            into = argv[++i];
        };
        std::optional<std::string> gatewayValue;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (arg == "--version") {
            std::printf("torpedo-cli %s\n", TORPEDO_VERSION);
            std::exit(0);
        } else if (arg == "--gateway") {
            value(gatewayValue);
            c.gateway = *gatewayValue;
        } else if (arg == "--json") {
            c.json = true;
        } else if (arg == "--to") {
            value(c.to);
        } else if (arg == "--text") {
            value(c.text);
        } else if (arg == "--date") {
            value(c.date);
        } else if (arg == "--time") {
            value(c.time);
        } else if (arg.starts_with("-") && arg != "-") {
            throw UsageError{"unknown option " + arg};
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.empty()) {
        throw UsageError{"no command given"};
    }
    c.name = positional[0];
    const bool takesOrder = c.name == "status" || c.name == "cancel";
    if (c.name != "credits" && c.name != "send" && !takesOrder) {
        throw UsageError{"unknown command " + c.name};
    }
    if (positional.size() != (takesOrder ? 2u : 1u)) {
        throw UsageError{takesOrder ? c.name + " takes one ORDER" : c.name + " takes no argument"};
    }
    if (takesOrder) {
        c.order = positional[1];
    }
    const bool sendOptions = c.to || c.text || c.date || c.time;
    if (c.name != "send" && sendOptions) {
        throw UsageError{"--to, --text, --date and --time belong to send"};
    }
    if (c.name == "send" && !c.to) {
        throw UsageError{"send needs --to NUMBER"};
    }
    if (c.date.has_value() != c.time.has_value()) {
        throw UsageError{"--date and --time go together"};
    }
    return c;
}

// UTF-8 from the command line or standard input, as the gateway's bytes.
std::string ToGateway(const std::string& utf8, const std::string& what) {
    try {
        return gateway::Utf8ToWindows1252(utf8);
    } catch (const gateway::EncodingError& e) {
        if (e.codePoint() == 0xFFFD) {
            throw UsageError{what + " is not valid UTF-8", false};
        }
        throw UsageError{what + ": the character " + gateway::DescribeCodePoint(e.codePoint()) +
                             " cannot be sent (the gateway takes Windows-1252 text)",
                         false};
    }
}

// Line breaks go to the gateway as CR LF, as the window sends them.
std::string WithCrLf(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            out += '\r';
        }
        out += text[i];
    }
    return out;
}

std::string PasswordFromTerminal() {
    std::FILE* tty = std::fopen("/dev/tty", "r+");
    if (tty == nullptr) {
        throw UsageError{"TORPEDO_PASSWORD is not set and there is no terminal to ask on", false};
    }
    std::fputs("Senha: ", tty);
    std::fflush(tty);
    termios saved{};
    const bool terminal = tcgetattr(fileno(tty), &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(fileno(tty), TCSAFLUSH, &quiet);
    }
    std::string password;
    for (int ch; (ch = std::fgetc(tty)) != EOF && ch != '\n';) {
        password.push_back(static_cast<char>(ch));
    }
    if (terminal) {
        tcsetattr(fileno(tty), TCSAFLUSH, &saved);
    }
    std::fputs("\n", tty);
    std::fclose(tty);
    return password;
}

std::string Json(const std::string& utf8) {
    std::string out = "\"";
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (u < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", u);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

int Run(const Command& c) {
    gateway::Gateway gw = [&] {
        try {
            return gateway::Gateway(c.gateway);
        } catch (const std::invalid_argument& e) {
            throw UsageError{e.what(), false};
        }
    }();

    const char* user = std::getenv("TORPEDO_USER");
    if (user == nullptr) {
        throw UsageError{"TORPEDO_USER is not set", false};
    }
    gateway::Inputs in;
    in.user = ToGateway(user, "TORPEDO_USER");
    std::string message;
    if (c.name == "send") {
        in.number = ToGateway(*c.to, "--to");
        if (c.text) {
            message = *c.text;
        } else {
            message.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
            while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
                message.pop_back();  // as $(...) does: no trailing line breaks
            }
        }
        in.message = ToGateway(WithCrLf(message), c.text ? "--text" : "the message");
        if (c.date) {
            in.date = ToGateway(*c.date, "--date");
            in.time = ToGateway(*c.time, "--time");
        }
    }
    const std::string order = c.order ? ToGateway(*c.order, "ORDER") : std::string();
    // Asked for last, once everything else is known to be usable.
    const char* password = std::getenv("TORPEDO_PASSWORD");
    in.password = ToGateway(password != nullptr ? password : PasswordFromTerminal(), "the password");

    const gateway::Action action = c.name == "credits"  ? gateway::Action::Credits
                                   : c.name == "status" ? gateway::Action::Status
                                   : c.name == "cancel" ? gateway::Action::Cancel
                                   : c.date             ? gateway::Action::ScheduledSend
                                                        : gateway::Action::SendNow;
    std::string reply;
    try {
        reply = gw.Fetch(gateway::BuildAddress(gw.BaseAddress(), action, in, order));
    } catch (const gateway::FetchError& e) {
        std::fprintf(stderr, "torpedo-cli: %s\n", gateway::Windows1252ToUtf8(e.what()).c_str());
        return 1;
    }
    const std::string shown = gateway::Windows1252ToUtf8(gw.Accept(action, reply));
    if (c.json) {
        std::string orderField = "null";
        if (gateway::ResultLabel(action) == gateway::Label::Pedido) {
            orderField = Json(shown);
        } else if (action == gateway::Action::Status) {
            orderField = Json(*c.order);
        }
        std::printf("{\"action\":%s,\"reply\":%s,\"order\":%s}\n", Json(c.name).c_str(),
                    Json(gateway::Windows1252ToUtf8(reply)).c_str(), orderField.c_str());
    } else {
        std::fwrite(shown.data(), 1, shown.size(), stdout);
        if (!shown.ends_with('\n')) {
            std::fputc('\n', stdout);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(Parse(argc, argv));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "torpedo-cli: %s\n", e.message.c_str());
        if (e.showUsage) {
            std::fprintf(stderr, "\n%s", kUsage);
        }
        return 2;
    }
}
