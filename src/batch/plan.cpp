#include "batch/plan.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include "batch/zones.hpp"
#include "gateway/utf8.hpp"
#include "gateway/windows1252.hpp"

namespace batch {
namespace {

bool Blank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n' || c == 0xA0; }

// Every line break (CR LF, LF or CR alone) as the CR LF the gateway receives.
void CrLf(const std::u32string& in, std::u32string& out) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == U'\r' || in[i] == U'\n') {
            out += U"\r\n";
            if (in[i] == U'\r' && i + 1 < in.size() && in[i + 1] == U'\n') {
                ++i;
            }
        } else {
            out += in[i];
        }
    }
}

}  // namespace

std::string_view to_string(PlanVerdict state) {
    switch (state) {
        case PlanVerdict::Send:
            return "send";
        case PlanVerdict::Refused:
            return "refused";
        case PlanVerdict::Duplicate:
            return "duplicate";
        case PlanVerdict::OptedOut:
            return "opted-out";
    }
    return "?";
}

std::string_view to_string(Refusal refusal) {
    switch (refusal) {
        case Refusal::BadNumber:
            return "bad-number";
        case Refusal::EmptyMessage:
            return "empty-message";
        case Refusal::NotWindows1252:
            return "not-windows-1252";
        case Refusal::TooLong:
            return "too-long";
        case Refusal::BadMoment:
            return "bad-moment";
        case Refusal::MomentPassed:
            return "moment-passed";
    }
    return "?";
}

std::string_view to_string(PlanErrorKind kind) {
    switch (kind) {
        case PlanErrorKind::UnknownNumberColumn:
            return "unknown-number-column";
        case PlanErrorKind::UnknownMessageColumn:
            return "unknown-message-column";
    }
    return "?";
}

PlanError::PlanError(PlanErrorKind kind, std::string name)
    : std::runtime_error(std::string(to_string(kind)) + " (" + name + ")"), kind_(kind), name_(std::move(name)) {}

Planner::Planner(const Columns& header, PlanOptions options) : options_(std::move(options)) {
    const auto number = header.Find(options_.numberColumn);
    if (!number) {
        throw PlanError(PlanErrorKind::UnknownNumberColumn, options_.numberColumn);
    }
    numberColumn_ = *number;
    if (const auto* column = std::get_if<MessageColumn>(&options_.message)) {
        const auto found = header.Find(column->name);
        if (!found) {
            throw PlanError(PlanErrorKind::UnknownMessageColumn, column->name);
        }
        messageColumn_ = *found;
    } else {
        const Template& message = std::get<Template>(options_.message);
        if (options_.at) {
            // {quando} is the field after the file's, unless the file has a column of that name.
            const Columns columns = WithWhenColumn(header);
            template_ = message.Bind(columns);
            namesWhen_ =
                columns.Names().size() > header.Names().size() &&
                std::any_of(message.Placeholders().begin(), message.Placeholders().end(),
                            [&](const std::string& name) { return columns.Find(name) == header.Names().size(); });
        } else {
            template_ = message.Bind(header);
        }
    }
    if (options_.at) {
        atTemplate_ = options_.at->at.Bind(header);
    }
    // '%' is escaped as "%25": the longest a character of the account can take.
    inputs_.user.assign(options_.userLength, '%');
    inputs_.password.assign(options_.passwordLength, '%');
    if (options_.action == gateway::Action::ScheduledSend) {
        inputs_.time = "00:00";
        inputs_.date = "01/01/2030";
    }
    // A message of this many bytes fits whatever they are, each escaped at
    // worst: longer ones are measured one by one.
    inputs_.number.assign(11, '9');
    inputs_.message.assign(gateway::kMaxRequestTarget, '%');
    alwaysFits_ = gateway::MessageOverLimit(options_.baseAddress, options_.action, inputs_, "").value_or(0);
}

const PlannedRow& Planner::Plan(const CsvRow& row) {
    PlannedRow& p = planned_;
    p.row = row.number;
    p.line = row.line;
    p.typed = row.fields[numberColumn_];
    CheckedNumber checked = CheckNumber(p.typed, options_.allowLandlines);
    p.number = std::move(checked.number);
    p.landline = checked.landline;
    p.numberProblem = checked.problem;

    // The row's own moment, before its message: {quando} speaks of it.
    std::span<const std::string> fields = row.fields;
    p.moment.reset();
    if (options_.at) {
        const RowMomentRule& at = *options_.at;
        atTemplate_->Fill(row.fields, p.at);
        const TimeZone zone = p.number.empty() ? at.otherZone : NumberZone(p.number).value_or(at.otherZone);
        p.moment = DecideRowMoment(p.at, at.rule, at.window, zone, at.now);
        if (namesWhen_) {
            fields_.assign(row.fields.begin(), row.fields.end());
            const bool placed = p.moment->state == MomentState::Scheduled || p.moment->state == MomentState::Waiting;
            fields_.push_back(placed ? SayWhen(p.moment->appointment, p.moment->placed.at, zone) : std::string());
            fields = fields_;
        }
    }

    // The message as text: filled, changed, with CR LF line breaks.
    std::string& filled = p.message;
    if (template_) {
        template_->Fill(fields, filled);
    } else {
        filled = row.fields[messageColumn_];
    }
    decoded_.clear();
    for (std::size_t i = 0; i < filled.size();) {
        decoded_.push_back(gateway::utf8::Next(filled, i));
    }
    if (options_.transform) {
        decoded_ = options_.transform(decoded_);
    }
    CrLf(decoded_, text_);
    p.count = gateway::CountSms(text_);
    p.message.clear();
    p.gatewayMessage.clear();
    p.character = 0;
    for (const char32_t c : text_) {
        gateway::utf8::Append(p.message, c);
        if (p.character != 0) {
            continue;
        }
        if (const auto byte = gateway::CodePointToWindows1252(c)) {
            p.gatewayMessage.push_back(static_cast<char>(*byte));
        } else {
            p.character = c;
        }
    }
    if (p.character != 0) {
        p.gatewayMessage.clear();
    }
    Decide(row);
    return p;
}

void Planner::Decide(const CsvRow& row) {
    PlannedRow& p = planned_;
    p.refusal.reset();
    p.fits = 0;
    p.duplicateOf = 0;
    ++totals_.rows;
    if (p.numberProblem) {
        p.refusal = Refusal::BadNumber;
    } else if (p.moment && p.moment->state == MomentState::Refused) {
        p.refusal = Refusal::BadMoment;
    } else if (p.moment && p.moment->state == MomentState::Passed) {
        p.refusal = Refusal::MomentPassed;
    } else if (std::all_of(text_.begin(), text_.end(), Blank)) {
        p.refusal = Refusal::EmptyMessage;
    } else if (p.character != 0) {
        p.refusal = Refusal::NotWindows1252;
    } else if (p.gatewayMessage.size() > alwaysFits_) {
        inputs_.number = p.number;
        inputs_.message = p.gatewayMessage;
        if (const auto fits = gateway::MessageOverLimit(options_.baseAddress, options_.action, inputs_, "")) {
            p.refusal = Refusal::TooLong;
            p.fits = *fits;
        }
    }
    if (p.refusal) {
        p.state = PlanVerdict::Refused;
        ++totals_.refused;
        return;
    }
    if (options_.optedOut && options_.optedOut(p.number)) {
        p.state = PlanVerdict::OptedOut;
        ++totals_.optedOut;
        return;
    }
    if (row.number > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("more rows than a batch can hold");
    }
    key_ = p.number;
    key_ += '\0';
    key_ += p.gatewayMessage;
    if (p.moment) {  // the same message at two moments is two messages
        key_ += '\0';
        key_ += std::to_string(p.moment->placed.at.time_since_epoch().count());
    }
    if (const auto first = seen_.Insert(MurmurHash3(key_), static_cast<std::uint32_t>(row.number))) {
        p.state = PlanVerdict::Duplicate;
        p.duplicateOf = *first;
        ++totals_.duplicates;
        return;
    }
    p.state = PlanVerdict::Send;
    ++totals_.toSend;
    totals_.partsToSend += p.count.parts;
}

PlanTotals PlanFile(CsvReader& reader, PlanOptions options, const std::function<void(const PlannedRow&)>& onRow) {
    Planner planner(reader.Header(), std::move(options));
    for (CsvRow row; reader.Next(row);) {
        const PlannedRow& planned = planner.Plan(row);
        if (onRow) {
            onRow(planned);
        }
    }
    return planner.Totals();
}

}  // namespace batch
