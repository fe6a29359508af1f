#include "cli/history_format.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "cli/report.hpp"
#include "cli/terminal_text.hpp"
#include "gateway/gateway.hpp"
#include "gateway/windows1252.hpp"

namespace cli {
namespace {

using Json = nlohmann::ordered_json;
using Time = std::chrono::system_clock::time_point;
using Text = std::optional<std::string>;

// One kept action's fields as every form shows them; absent for what the
// action did not carry or has not got.
struct Fields {
    std::int64_t id = 0;
    std::string started;
    Text ended;
    std::string action;
    std::string origin;
    std::string gateway;
    Text user;
    Text number;
    Text message;
    Text date;
    Text time;
    std::size_t parts = 0;
    Text order;
    Text reply;
    std::string outcome;
    Text failureKind;
    Text failureMessage;
    Text state;
    Text stateTime;
    std::optional<std::int64_t> batch;
};

Text Input(const std::string& windows1252) {
    return windows1252.empty() ? Text() : Text(gateway::Windows1252ToUtf8(windows1252));
}

Fields FieldsOf(const store::Entry& e) {
    const gateway::ActionRecord& r = e.record;
    Fields f;
    f.id = r.id;
    f.started = IsoUtc(r.started);
    if (e.outcome != store::Outcome::Pending) {
        f.ended = IsoUtc(r.ended);
    }
    f.action = gateway::to_string(r.action);
    f.origin = r.origin;
    f.gateway = r.baseAddress;
    f.user = Input(r.user);
    f.number = Input(r.number);
    f.message = Input(r.message);
    f.date = Input(r.date);
    f.time = Input(r.time);
    f.parts = r.parts;
    f.order = Input(store::OrderOf(e));
    if (r.reply) {
        f.reply = gateway::Windows1252ToUtf8(*r.reply);
    }
    f.outcome = store::to_string(e.outcome);
    if (r.failure) {
        f.failureKind = std::string(gateway::to_string(*r.failure));
        f.failureMessage = gateway::Windows1252ToUtf8(r.failureMessage);
    }
    if (e.state) {
        f.state = gateway::Windows1252ToUtf8(e.state->reply);
        f.stateTime = IsoUtc(e.state->read);
    }
    f.batch = e.batchId;
    return f;
}

Json JsonOf(const Text& text) { return text ? Json(*text) : Json(nullptr); }

std::string JsonLine(const Fields& f) {
    Json o;
    o["id"] = f.id;
    o["started"] = f.started;
    o["ended"] = JsonOf(f.ended);
    o["action"] = f.action;
    o["origin"] = f.origin;
    o["gateway"] = f.gateway;
    o["user"] = JsonOf(f.user);
    o["number"] = JsonOf(f.number);
    o["message"] = JsonOf(f.message);
    o["date"] = JsonOf(f.date);
    o["time"] = JsonOf(f.time);
    o["parts"] = f.parts;
    o["order"] = JsonOf(f.order);
    o["reply"] = JsonOf(f.reply);
    o["outcome"] = f.outcome;
    o["failure"] = f.failureKind ? Json{{"kind", *f.failureKind}, {"message", *f.failureMessage}} : Json(nullptr);
    o["state"] = JsonOf(f.state);
    o["state_time"] = JsonOf(f.stateTime);
    o["batch"] = f.batch ? Json(*f.batch) : Json(nullptr);
    // Origin and address came from whatever wrote the file: not UTF-8 would be replaced, not thrown.
    return JsonLineOf(o.dump(-1, ' ', false, Json::error_handler_t::replace));
}

constexpr std::string_view kCsvHeader =
    "id,started,ended,action,origin,gateway,user,number,message,date,time,parts,order,reply,outcome,failure_kind,"
    "failure_message,state,state_time,batch\r\n";

std::string CsvRow(const Fields& f) {
    const auto text = [](const Text& t) { return CsvField(t.value_or("")); };
    const std::array fields = {std::to_string(f.id),   CsvField(f.started),
                               text(f.ended),          CsvField(f.action),
                               CsvField(f.origin),     CsvField(f.gateway),
                               text(f.user),           text(f.number),
                               text(f.message),        text(f.date),
                               text(f.time),           std::to_string(f.parts),
                               text(f.order),          text(f.reply),
                               CsvField(f.outcome),    text(f.failureKind),
                               text(f.failureMessage), text(f.state),
                               text(f.stateTime),      f.batch ? std::to_string(*f.batch) : std::string()};
    std::string row;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        row += (i == 0 ? "" : ",") + fields[i];
    }
    return row + "\r\n";
}

// Characters, not bytes: escaped text is valid UTF-8.
std::size_t Width(std::string_view utf8) {
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string Shown(const Text& text) { return text && !text->empty() ? EscapeControls(*text, false) : "-"; }

std::string Lines(const std::vector<store::Entry>& entries) {
    // Time, action (with its batch), number, order, state, then the reply (or how the action failed), unpadded.
    constexpr std::size_t kColumns = 6;
    std::vector<std::array<std::string, kColumns>> rows;
    std::array<std::size_t, kColumns> widths{};
    for (const store::Entry& e : entries) {
        const Fields f = FieldsOf(e);
        std::string outcome = f.reply ? Shown(f.reply)
                              : f.failureKind
                                  ? "failed (" + *f.failureKind + "): " + EscapeControls(*f.failureMessage, false)
                                  : "pending";
        const std::string action = f.batch ? f.action + " (batch " + std::to_string(*f.batch) + ")" : f.action;
        rows.push_back({LocalTime(e.record.started), EscapeControls(action, false), Shown(f.number), Shown(f.order),
                        Shown(f.state), std::move(outcome)});
        for (std::size_t i = 0; i < kColumns; ++i) {
            widths[i] = std::max(widths[i], Width(rows.back()[i]));
        }
    }
    std::string out;
    for (const auto& row : rows) {
        for (std::size_t i = 0; i + 1 < kColumns; ++i) {
            out += row[i] + std::string(widths[i] - Width(row[i]) + 2, ' ');
        }
        out += row[kColumns - 1] + "\n";
    }
    return out;
}

}  // namespace

std::string_view HistoryCsvHeader() { return kCsvHeader; }

std::string FormatHistory(const std::vector<store::Entry>& entries, HistoryForm form) {
    std::string out;
    switch (form) {
        case HistoryForm::Lines:
            return Lines(entries);
        case HistoryForm::Json:
            for (const store::Entry& e : entries) {
                out += JsonLine(FieldsOf(e));
            }
            break;
        case HistoryForm::Csv:
            out = kCsvHeader;
            for (const store::Entry& e : entries) {
                out += CsvRow(FieldsOf(e));
            }
            break;
    }
    return out;
}

std::string IsoUtc(Time t) {
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(t);
    const auto seconds = std::chrono::floor<std::chrono::seconds>(ms);
    const std::time_t tt = std::chrono::system_clock::to_time_t(seconds);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[40];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>((ms - seconds).count()));
    return std::string(buf, n) + fraction;
}

std::string LocalTime(Time t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[40];
    return std::string(buf, std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm));
}

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

std::string RefreshLine(std::string_view order, std::string_view reply, bool json) {
    if (json) {
        return JsonAnswer("status", reply, std::string(order));
    }
    return EscapeControls(order, false) + "  " + EscapeControls(reply, false) + "\n";
}

std::string RefreshFailure(std::string_view order, gateway::FetchError::Kind kind, std::string_view message) {
    Json o;
    o["action"] = "status";
    o["order"] = order;
    o["error"] = {{"kind", gateway::to_string(kind)}, {"message", message}};
    return JsonLineOf(o.dump());
}

}  // namespace cli
