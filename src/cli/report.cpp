#include "cli/report.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace cli {
namespace {

// The keys in the order they are written.
using Json = nlohmann::ordered_json;

std::string Line(const Json& object) { return JsonLineOf(object.dump()); }

}  // namespace

// nlohmann::json escapes the C0 controls; DEL and the C1 controls (only
// ever inside strings) get the same \u form.
std::string JsonLineOf(std::string_view dumped) {
    std::string out;
    out.reserve(dumped.size() + 1);
    for (std::size_t i = 0; i < dumped.size(); ++i) {
        const auto byte = static_cast<unsigned char>(dumped[i]);
        const auto next = i + 1 < dumped.size() ? static_cast<unsigned char>(dumped[i + 1]) : 0;
        char escape[8];
        if (byte == 0x7F) {
            out += "\\u007f";
        } else if (byte == 0xC2 && next >= 0x80 && next < 0xA0) {
            std::snprintf(escape, sizeof escape, "\\u%04x", next);
            out += escape;
            ++i;
        } else {
            out += dumped[i];
        }
    }
    return out + "\n";
}

std::string JsonAnswer(std::string_view command, std::string_view reply, const std::optional<std::string>& order) {
    Json object;
    object["action"] = command;
    object["reply"] = reply;
    object["order"] = order ? Json(*order) : Json(nullptr);
    return Line(object);
}

std::string JsonFailure(std::string_view command, gateway::FetchError::Kind kind, std::string_view message) {
    return JsonFailure(command, gateway::to_string(kind), message);
}

std::string JsonFailure(std::string_view command, std::string_view kind, std::string_view message) {
    Json object;
    object["action"] = command.empty() ? Json(nullptr) : Json(command);
    object["error"] = {{"kind", kind}, {"message", message}};
    return JsonLineOf(object.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string ActionOf(const Invocation& c) {
    std::string name(NameOf(c.command));
    std::string_view sub;
    switch (c.command) {
        case Command::Batch: {
            static constexpr std::string_view kBatch[] = {"", "list", "show", "cancel", "refresh", "due"};
            sub = kBatch[static_cast<std::size_t>(c.batchAction)];
            break;
        }
        case Command::OptOut:
            if (c.optOutAction) {
                static constexpr std::string_view kOptOut[] = {"add", "remove", "list", "import"};
                sub = kOptOut[static_cast<std::size_t>(*c.optOutAction)];
            }
            break;
        case Command::Template:
            if (c.templateAction) {
                static constexpr std::string_view kTemplate[] = {"add", "list", "show", "remove"};
                sub = kTemplate[static_cast<std::size_t>(*c.templateAction)];
            }
            break;
        case Command::History:
            sub = c.refresh ? "refresh" : "";
            break;
        case Command::Store:
            sub = c.storeCheck ? "check" : "";
            break;
        default:
            break;
    }
    return sub.empty() ? name : name + " " + std::string(sub);
}

void Fail(Output& out, bool json, std::string_view action, std::string_view kind, std::string_view message) {
    Complain(message);
    if (json) {
        out.Write(JsonFailure(action, kind, message));
    }
}

}  // namespace cli
