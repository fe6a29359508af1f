#include "cli/history_log.hpp"

#include <string>

#include "cli/output.hpp"

namespace cli {
namespace {

void SayOff(const store::Error& why) { Complain(std::string("the history is off for this run: ") + why.what()); }

}  // namespace

HistoryLog::HistoryLog() : HistorySink(std::nullopt, SayOff) {}

HistoryLog::HistoryLog(store::History& history) : HistorySink(history, SayOff) {}

}  // namespace cli
