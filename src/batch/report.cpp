#include "batch/report.hpp"

#include <array>

#include "gateway/windows1252.hpp"

namespace batch {

std::string Reason(const RowResult& r) {
    const PlannedRow& p = r.planned;
    switch (r.status) {
        case RowStatus::Invalid:
            switch (p.refusal.value_or(Refusal::BadNumber)) {
                case Refusal::BadNumber:
                    return "bad number (" + std::string(to_string(p.numberProblem.value_or(NumberProblem::Invalid))) +
                           ")";
                case Refusal::EmptyMessage:
                    return "empty message";
                case Refusal::NotWindows1252:
                    return "the character " + gateway::DescribeCodePoint(p.character) +
                           " cannot be sent (the gateway takes Windows-1252 text)";
                case Refusal::TooLong:
                    return "too long for one request: " + std::to_string(p.fits) + " characters fit";
            }
            break;
        case RowStatus::Duplicate:
            return "same number and message as row " + std::to_string(p.duplicateOf);
        case RowStatus::OptedOut:
            return "the number asked for no more messages";
        case RowStatus::OutsideWindow:
            return "outside the sending window: a run inside it sends it";
        case RowStatus::OverLimit:
            return "the number had its messages for the period (--max-per-number)";
        case RowStatus::Pending:
            return "not sent yet";
        case RowStatus::Enviando:
            return "another run is sending it";
        case RowStatus::Enviado:
        case RowStatus::Recusado:
            return gateway::Windows1252ToUtf8(r.reply);
        case RowStatus::Falhou:
        case RowStatus::Incerto:
            if (!r.failure && r.reply.empty()) {
                return "the run was cut off while it was being sent";
            }
            return r.failure ? gateway::Windows1252ToUtf8(r.failureMessage) : gateway::Windows1252ToUtf8(r.reply);
    }
    return "";
}

CsvReport::CsvReport(std::ostream& out, char separator) : out_(out), separator_(separator) {
    const std::array<std::string, 7> header = {"row",   "number",          "message",      "state",
                                               "order", "reply or reason", "scheduled for"};
    AppendCsvLine(line_, header, separator_);
    out_ << line_;
}

void CsvReport::Add(const RowResult& r) {
    const std::array<std::string, 7> fields = {
        std::to_string(r.planned.row),
        r.planned.number.empty() ? r.planned.typed : r.planned.number,
        r.planned.message,
        std::string(to_string(r.status)),
        gateway::Windows1252ToUtf8(r.order),
        Reason(r),
        r.moment ? r.moment->date + " " + r.moment->time : std::string(),
    };
    line_.clear();
    AppendCsvLine(line_, fields, separator_);
    out_ << line_;
}

}  // namespace batch
