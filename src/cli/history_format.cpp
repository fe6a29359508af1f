#include "cli/history_format.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <variant>

#include "batch/csv_writer.hpp"
#include "cli/report.hpp"
#include "cli/terminal_text.hpp"
#include "gateway/gateway.hpp"
#include "gateway/windows1252.hpp"

namespace cli {
namespace {

using Json = nlohmann::ordered_json;
using Time = std::chrono::system_clock::time_point;
using Text = std::optional<std::string>;

Text Input(const std::string& windows1252) {
    return windows1252.empty() ? Text() : Text(gateway::Windows1252ToUtf8(windows1252));
}

// A field's value: absent (null, an empty CSV field), text or a count.
using Value = std::variant<std::monostate, std::string, std::int64_t>;

Value Of(const Text& text) { return text ? Value(*text) : Value(); }
Value TextValue(std::string_view text) { return Value(std::string(text)); }

// The columns of --csv and --json, in their order: the CSV header names,
// the JSON keys, and each one's value, absent for what the action did not
// carry or has not got. The columns of a group (failure) are one JSON
// object, null when all of them are.
struct Column {
    std::string_view key;
    std::string_view group;  // the JSON object the column is a member of; empty: none
    std::string_view member;
    Value (*value)(const store::Entry& e);
};

using E = const store::Entry&;

constexpr std::array kColumns = {
    Column{"id", "", "", [](E e) { return Value(e.record.id); }},
    Column{"started", "", "", [](E e) { return TextValue(IsoUtc(e.record.started)); }},
    Column{"ended", "", "",
           [](E e) { return e.outcome != store::Outcome::Pending ? TextValue(IsoUtc(e.record.ended)) : Value(); }},
    Column{"action", "", "", [](E e) { return TextValue(gateway::to_string(e.record.action)); }},
    Column{"origin", "", "", [](E e) { return TextValue(e.record.origin); }},
    Column{"gateway", "", "", [](E e) { return TextValue(e.record.baseAddress); }},
    Column{"user", "", "", [](E e) { return Of(Input(e.record.user)); }},
    Column{"number", "", "", [](E e) { return Of(Input(e.record.number)); }},
    Column{"message", "", "", [](E e) { return Of(Input(e.record.message)); }},
    Column{"date", "", "", [](E e) { return Of(Input(e.record.date)); }},
    Column{"time", "", "", [](E e) { return Of(Input(e.record.time)); }},
    Column{"parts", "", "", [](E e) { return Value(static_cast<std::int64_t>(e.record.parts)); }},
    Column{"order", "", "", [](E e) { return Of(Input(store::OrderOf(e))); }},
    Column{"reply", "", "",
           [](E e) { return e.record.reply ? TextValue(gateway::Windows1252ToUtf8(*e.record.reply)) : Value(); }},
    Column{"outcome", "", "", [](E e) { return TextValue(store::to_string(e.outcome)); }},
    Column{"failure_kind", "failure", "kind",
           [](E e) { return e.record.failure ? TextValue(gateway::to_string(*e.record.failure)) : Value(); }},
    Column{"failure_message", "failure", "message",
           [](E e) {
               return e.record.failure ? TextValue(gateway::Windows1252ToUtf8(e.record.failureMessage)) : Value();
           }},
    Column{"state", "", "",
           [](E e) { return e.state ? TextValue(gateway::Windows1252ToUtf8(e.state->reply)) : Value(); }},
    Column{"state_time", "", "", [](E e) { return e.state ? TextValue(IsoUtc(e.state->read)) : Value(); }},
    Column{"batch", "", "", [](E e) { return e.batchId ? Value(*e.batchId) : Value(); }},
    Column{"desk", "", "", [](E e) { return e.desk.empty() ? Value() : TextValue(e.desk); }},
};

Json JsonOf(const Value& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return Json(*text);
    }
    if (const auto* count = std::get_if<std::int64_t>(&value)) {
        return Json(*count);
    }
    return Json(nullptr);
}

std::string JsonLine(const store::Entry& e) {
    Json o;
    for (const Column& c : kColumns) {
        const Value value = c.value(e);
        if (c.group.empty()) {
            o[std::string(c.key)] = JsonOf(value);
            continue;
        }
        Json& group = o[std::string(c.group)];
        if (!std::holds_alternative<std::monostate>(value)) {
            if (!group.is_object()) {
                group = Json::object();
            }
            group[std::string(c.member)] = JsonOf(value);
        }
    }
    // Origin and address came from whatever wrote the file: not UTF-8 would be replaced, not thrown.
    return JsonLineOf(o.dump(-1, ' ', false, Json::error_handler_t::replace));
}

const batch::CsvWriter& Csv() {
    static const batch::CsvWriter writer(batch::kMachineCsv);
    return writer;
}

std::string CsvHeader() {
    std::vector<std::string> keys;
    for (const Column& c : kColumns) {
        keys.emplace_back(c.key);
    }
    return Csv().Line(keys);
}

std::string CsvRow(const store::Entry& e) {
    std::vector<std::string> fields;
    fields.reserve(kColumns.size());
    for (const Column& c : kColumns) {
        const Value value = c.value(e);
        if (const auto* text = std::get_if<std::string>(&value)) {
            fields.push_back(*text);
        } else if (const auto* count = std::get_if<std::int64_t>(&value)) {
            fields.push_back(std::to_string(*count));
        } else {
            fields.emplace_back();
        }
    }
    return Csv().Line(fields);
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
        const gateway::ActionRecord& r = e.record;
        std::string outcome = r.reply ? Shown(gateway::Windows1252ToUtf8(*r.reply))
                              : r.failure
                                  ? "failed (" + std::string(gateway::to_string(*r.failure)) +
                                        "): " + EscapeControls(gateway::Windows1252ToUtf8(r.failureMessage), false)
                                  : "pending";
        std::string action(gateway::to_string(r.action));
        if (e.batchId) {
            action += " (batch " + std::to_string(*e.batchId) + ")";
        }
        rows.push_back({LocalTime(r.started), EscapeControls(action, false), Shown(Input(r.number)),
                        Shown(Input(store::OrderOf(e))),
                        Shown(e.state ? Text(gateway::Windows1252ToUtf8(e.state->reply)) : Text()),
                        std::move(outcome)});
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

std::string_view HistoryCsvHeader() {
    static const std::string header = CsvHeader();
    return header;
}

std::string FormatHistory(const std::vector<store::Entry>& entries, HistoryForm form) {
    std::string out;
    switch (form) {
        case HistoryForm::Lines:
            return Lines(entries);
        case HistoryForm::Json:
            for (const store::Entry& e : entries) {
                out += JsonLine(e);
            }
            break;
        case HistoryForm::Csv:
            out = HistoryCsvHeader();
            for (const store::Entry& e : entries) {
                out += CsvRow(e);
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

std::string RefreshLine(std::string_view order, std::string_view reply, bool json) {
    if (json) {
        return JsonAnswer("status", reply, std::string(order));
    }
    return EscapeControls(order, false) + "  " + EscapeControls(reply, false) + "\n";
}

std::string RefreshFailure(std::string_view order, gateway::FetchError::Kind kind, std::string_view message) {
    return RefreshFailure(order, gateway::to_string(kind), message);
}

std::string RefreshFailure(std::string_view order, std::string_view kind, std::string_view message) {
    Json o;
    o["action"] = "status";
    o["order"] = order;
    o["error"] = {{"kind", kind}, {"message", message}};
    return JsonLineOf(o.dump());
}

}  // namespace cli
