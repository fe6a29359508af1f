#include "cli/history_command.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "batch/phone.hpp"
#include "cli/gateway_commands.hpp"
#include "cli/history_format.hpp"
#include "cli/history_log.hpp"
#include "cli/report.hpp"
#include "cli/store_command.hpp"
#include "gateway/record.hpp"
#include "gateway/windows1252.hpp"
#include "store/database.hpp"
#include "store/error.hpp"
#include "store/history.hpp"

namespace cli {
namespace {

constexpr std::size_t kEveryRow = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());

// A value from the command line as the store keeps it (Windows-1252).
// Throws Refusal: a character the gateway cannot carry is in no row.
std::string Stored(const std::string& utf8, const std::string& what) {
    try {
        return gateway::Utf8ToWindows1252(utf8);
    } catch (const gateway::EncodingError& e) {
        throw Refusal{e.codePoint() == 0xFFFD ? what + " is not valid UTF-8"
                                              : what + ": the character " + gateway::DescribeCodePoint(e.codePoint()) +
                                                    " cannot be sent (the gateway takes Windows-1252 text)"};
    }
}

// No file yet is an empty history: reading it does not make one. Anything
// else in the way (a file where a folder goes) is for the store to name.
bool NoHistoryYet() {
    struct stat st {};
    const std::filesystem::path location = store::DefaultLocation();
    return !store::IsSharedLocation(location) && ::stat(location.c_str(), &st) != 0 && errno == ENOENT;
}

// The forms a number is kept in: as typed (a send keeps it so) and, when it
// is a Brazilian number, as the batch normalises it: "(11) 98765-5551" finds
// the sendings to 11987655551.
std::vector<std::string> NumberForms(const std::string& typedUtf8, const std::string& stored) {
    std::vector<std::string> forms = {stored};
    const batch::CheckedNumber checked = batch::CheckNumber(typedUtf8, true);
    if (!checked.problem && checked.number != stored) {
        forms.push_back(checked.number);
    }
    return forms;
}

std::vector<store::Entry> Rows(store::History& history, const std::optional<std::string>& order,
                               const std::vector<std::string>& numbers, std::size_t limit) {
    const auto newestFirst = [&](std::vector<store::Entry> rows) {
        std::sort(rows.begin(), rows.end(),
                  [](const store::Entry& a, const store::Entry& b) { return a.record.id > b.record.id; });
        rows.resize(std::min(rows.size(), limit));
        return rows;
    };
    if (order && !numbers.empty()) {
        std::vector<store::Entry> rows = history.ByOrder(*order, kEveryRow);
        std::erase_if(rows, [&](const store::Entry& e) {
            return std::find(numbers.begin(), numbers.end(), e.record.number) == numbers.end();
        });
        return newestFirst(std::move(rows));
    }
    if (order) {
        return history.ByOrder(*order, limit);
    }
    if (!numbers.empty()) {
        std::vector<store::Entry> rows;
        for (const std::string& number : numbers) {
            std::vector<store::Entry> more = history.ByNumber(number, limit);
            rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        }
        return newestFirst(std::move(rows));
    }
    store::HistoryQuery all;
    all.limit = limit;
    return history.List(all);
}

// The orders to ask for: the command line's, else the open ones on this gateway, each once.
std::vector<std::string> OrdersToAsk(store::History& history, const std::string& baseAddress,
                                     std::span<const std::string_view> finals) {
    std::vector<std::string> orders;
    std::set<std::string> seen;
    for (const store::OpenOrder& open : history.OrdersToRefresh(finals)) {
        if (open.baseAddress == baseAddress && seen.insert(open.order).second) {
            orders.push_back(open.order);
        }
    }
    return orders;
}

}  // namespace

int ShowHistory(const Invocation& c, Output& out) {
    const std::optional<std::string> order = c.order ? std::optional(Stored(*c.order, "--order")) : std::nullopt;
    const std::optional<std::string> number = c.to ? std::optional(Stored(*c.to, "--to")) : std::nullopt;
    const std::size_t limit = c.limit.value_or(kHistoryLimit) == 0 ? kEveryRow : c.limit.value_or(kHistoryLimit);
    std::vector<store::Entry> rows;
    try {
        if (!NoHistoryYet()) {
            store::Database database = StoreToRead();
            store::History history(database);
            rows = Rows(history, order, number ? NumberForms(*c.to, *number) : std::vector<std::string>{}, limit);
        }
    } catch (const store::Error& e) {
        Fail(out, c.json, "history", store::to_string(e.kind()), e.what());
        return 1;
    }
    out.Write(FormatHistory(rows, c.json ? HistoryForm::Json : c.csv ? HistoryForm::Csv : HistoryForm::Lines));
    return 0;
}

int RefreshHistory(const Invocation& c, const gateway::Client& client, const std::function<gateway::Inputs()>& account,
                   Output& out) {
    std::vector<std::string> orders;
    for (const std::string& given : c.orders) {
        orders.push_back(Stored(given, "ORDER"));
    }
    try {
        if (orders.empty() && NoHistoryYet()) {
            return 0;  // nothing was ever sent from here
        }
        store::Database database;
        store::History history(database);
        if (orders.empty()) {
            const std::vector<std::string> finals = TeamFinalStates(database);  // the team's, on a shared store
            const std::vector<std::string_view> views(finals.begin(), finals.end());
            orders = OrdersToAsk(history, client.BaseAddress(), views);
        }
        if (orders.empty()) {
            return 0;
        }
        const gateway::Inputs in = account();
        HistoryLog sink(history);
        int status = 0;
        for (const std::string& order : orders) {
            const std::string shownOrder = gateway::Windows1252ToUtf8(order);
            if (gateway::MessageOverLimit(client.BaseAddress(), gateway::Action::Status, in, order)) {
                const std::string message = "order " + shownOrder + ": the request would be longer than the " +
                                            std::to_string(gateway::kMaxRequestTarget) + " bytes a gateway takes";
                Complain(message);
                if (c.json) {
                    out.Write(RefreshFailure(shownOrder, "too-long", message));
                }
                status = 1;
                continue;
            }
            const gateway::ActionRecord record =
                gateway::RunAction(client, gateway::Action::Status, in, order, "cli", &sink);
            if (!record.Answered()) {
                const std::string message = gateway::Windows1252ToUtf8(record.failureMessage);
                Complain("order " + shownOrder + ": " + message);
                if (c.json) {
                    out.Write(RefreshFailure(shownOrder, *record.failure, message));
                }
                status = 1;
                continue;
            }
            const std::string reply = gateway::Windows1252ToUtf8(*record.reply);
            out.Write(RefreshLine(shownOrder, reply, c.json));
        }
        return status;
    } catch (const store::Error& e) {
        Fail(out, c.json, "history refresh", store::to_string(e.kind()), e.what());
        return 1;
    }
}

}  // namespace cli
