#include "batch/options.hpp"

#include <algorithm>
#include <utility>

#include "gateway/gsm_fold.hpp"

namespace batch {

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
    return content.Scheduled() || content.EachAtItsMoment() ? gateway::Action::ScheduledSend : gateway::Action::SendNow;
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

std::optional<RowMomentRule> MomentRuleOf(const BatchOptions& options, Instant now) {
    const BatchContent& content = options.content;
    if (!content.EachAtItsMoment()) {
        return std::nullopt;
    }
    const TimeZone zone = content.atZone.empty() ? TimeZone::System() : TimeZone::Named(content.atZone);
    return RowMomentRule{.at = Template(content.at),
                         .rule = {zone, content.atOffset, options.run.horizon},
                         .window = options.run.window,
                         .now = now,
                         .otherZone = TimeZone::Named(options.run.gatewayZone)};
}

}  // namespace batch
