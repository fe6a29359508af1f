#include "batch/options.hpp"

#include <algorithm>
#include <utility>

#include "gateway/gsm_fold.hpp"

namespace batch {

std::string KeyOf(const BatchContent& content, const FileRead& read) {
    // Every field, named: one added to BatchContent and left out here does
    // not compile. The file counts by its bytes, the separator and the
    // encoding as read.
    [[maybe_unused]] const auto& [file, numberColumn, message, allowLandlines, withoutAccents, separator, encoding,
                                  date, time] = content;
    std::string identity = "torpedo batch 1\nfile " + Hex(read.digest);
    identity += "\nnumber column " + std::to_string(read.header.Find(numberColumn).value_or(0));
    if (const auto* column = std::get_if<MessageColumn>(&message)) {
        identity += "\nmessage column " + std::to_string(read.header.Find(column->name).value_or(0));
    } else {
        identity += "\ntemplate " + std::get<MessageTemplate>(message).text;
    }
    identity += std::string("\nlandlines ") + (allowLandlines ? "1" : "0");
    identity += std::string("\nwithout accents ") + (withoutAccents ? "1" : "0");
    identity += "\ndate " + date + "\ntime " + time;
    identity += std::string("\nseparator ") + read.separator;
    identity += "\nencoding " + std::string(read.ascii || !read.encoding ? "ascii" : to_string(*read.encoding));
    return Hex(Sha256Of(identity));
}

std::string_view to_string(OutsideWindow outside) { return outside == OutsideWindow::Skip ? "skip" : "schedule"; }

std::size_t ScheduledPerMinute(const RunOptions& run) {
    std::size_t perMinute = kDefaultScheduledPerMinute;
    if (run.interval.count() > 0) {
        perMinute = std::min<std::size_t>(perMinute, std::chrono::minutes(1) / run.interval);
    }
    if (run.rate) {
        const auto inAMinute = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::minutes(1));
        perMinute = std::min<std::size_t>(perMinute, run.rate->count * inAMinute.count() / run.rate->per.count());
    }
    return std::max<std::size_t>(1, perMinute);
}

CsvOptions CsvOptionsOf(const BatchContent& content) {
    CsvOptions csv;
    csv.separator = content.separator;
    csv.encoding = content.encoding;
    return csv;
}

gateway::Action ActionOf(const BatchContent& content) {
    return content.Scheduled() ? gateway::Action::ScheduledSend : gateway::Action::SendNow;
}

PlanOptions PlanOptionsOf(const BatchContent& content, std::function<bool(const std::string&)> optedOut,
                          std::string_view baseAddress) {
    PlanOptions plan;
    plan.numberColumn = content.numberColumn;
    if (const auto* text = std::get_if<MessageTemplate>(&content.message)) {
        plan.message = Template(text->text);
    } else {
        plan.message = std::get<MessageColumn>(content.message);
    }
    plan.allowLandlines = content.allowLandlines;
    plan.optedOut = std::move(optedOut);
    if (content.withoutAccents) {
        plan.transform = [](std::u32string_view text) { return gateway::WithoutAccents(text); };
    }
    plan.baseAddress = std::string(baseAddress);
    plan.action = ActionOf(content);
    return plan;
}

}  // namespace batch
