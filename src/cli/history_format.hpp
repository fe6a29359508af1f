#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/fetch.hpp"
#include "store/history.hpp"

// The three forms torpedo-cli history prints the kept actions in. Text is
// UTF-8: the store's Windows-1252 bytes are converted.
namespace cli {

enum class HistoryForm {
    Lines,  // for people: one line per action, columns two blanks apart, controls escaped
    Json,   // one JSON object per line
    Csv,    // a header line, then one row per action (batch::kMachineCsv: RFC 4180, CR LF row ends)
};

std::string FormatHistory(const std::vector<store::Entry>& entries, HistoryForm form);

// The CSV header: the JSON objects' keys in their order, failure as
// failure_kind and failure_message.
std::string_view HistoryCsvHeader();

// "2026-12-22T14:03:05.123Z".
std::string IsoUtc(std::chrono::system_clock::time_point t);
// "2026-12-22 11:03:05", in the local time zone.
std::string LocalTime(std::chrono::system_clock::time_point t);

// history refresh's line for one order: "ORDER  REPLY", or with --json
// status's own object; a failed query as status --json words it, with the order.
std::string RefreshLine(std::string_view order, std::string_view reply, bool json);
std::string RefreshFailure(std::string_view order, gateway::FetchError::Kind kind, std::string_view message);
std::string RefreshFailure(std::string_view order, std::string_view kind, std::string_view message);

}  // namespace cli
