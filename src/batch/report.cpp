#include "batch/report.hpp"

#include <array>
#include <vector>

#include "gateway/windows1252.hpp"

namespace batch {
namespace {

constexpr std::array<ReportColumnSpec, 9> kColumns = {{
    {ReportColumn::Row, [](const RowResult& r, const ReportWords&) { return std::to_string(r.planned.row); }},
    {ReportColumn::Typed, [](const RowResult& r, const ReportWords&) { return r.planned.typed; }},
    {ReportColumn::Number, [](const RowResult& r, const ReportWords&) { return r.planned.number; }},
    {ReportColumn::Message, [](const RowResult& r, const ReportWords&) { return r.planned.message; }},
    {ReportColumn::Parts, [](const RowResult& r, const ReportWords&) { return std::to_string(r.planned.count.parts); }},
    {ReportColumn::State, [](const RowResult& r, const ReportWords& words) { return words.State(r); }},
    {ReportColumn::Order, [](const RowResult& r, const ReportWords&) { return gateway::Windows1252ToUtf8(r.order); }},
    {ReportColumn::Reply, [](const RowResult& r, const ReportWords& words) { return words.Reason(r); }},
    {ReportColumn::Scheduled,
     [](const RowResult& r, const ReportWords&) { return r.moment ? r.moment->date + " " + r.moment->time : ""; }},
}};

}  // namespace

std::span<const ReportColumnSpec> ReportColumns() { return kColumns; }

std::string EarlierMoment(const store::EarlierSend& earlier) {
    const auto minute = std::chrono::floor<std::chrono::minutes>(earlier.delivery);
    const GatewayMoment m =
        ToGatewayMoment(std::chrono::time_point_cast<std::chrono::seconds>(minute), TimeZone::System());
    return m.date + " " + m.time;
}

std::string Reason(const RowResult& r) {
    const PlannedRow& p = r.planned;
    switch (r.status) {
        case RowStatus::Invalid:
            switch (p.refusal.value_or(Refusal::BadNumber)) {
                case Refusal::BadNumber: {
                    const NumberProblem problem = p.numberProblem.value_or(NumberProblem::Invalid);
                    const std::string_view hint = Hint(problem);
                    return "bad number (" + std::string(to_string(problem)) + ")" +
                           (hint.empty() ? "" : ": " + std::string(hint));
                }
                case Refusal::EmptyMessage:
                    return "empty message";
                case Refusal::NotWindows1252:
                    return "the character " + gateway::DescribeCodePoint(p.character) +
                           " cannot be sent (the gateway takes Windows-1252 text)";
                case Refusal::TooLong:
                    return "too long for one request: " + std::to_string(p.fits) + " characters fit";
                case Refusal::BadMoment:
                    return "no moment in '" + p.at + "' (" +
                           std::string(to_string(p.moment ? p.moment->problem.value_or(AtProblem::Unreadable)
                                                          : AtProblem::Unreadable)) +
                           "): --at reads dd/mm/aaaa, dd/mm/aa or aaaa-mm-dd, with or without hh:mm";
                case Refusal::MomentPassed:
                    return "horário já passou: " + p.at + " (with --at-offset) is not ahead";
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
        case RowStatus::AlreadySent: {
            if (!r.earlier) {
                return "the same message went to the number before";
            }
            const store::EarlierSend& e = *r.earlier;
            return "the same message went to the number on " + EarlierMoment(e) +
                   (e.batchId ? " in batch " + std::to_string(*e.batchId) : std::string(" in a single send")) +
                   (e.uncertain ? " (incerto)" : " (enviado)") + "; --allow-repeat sends it again";
        }
        case RowStatus::Pending:
            return "not sent yet";
        case RowStatus::Aguardando:
            return "its moment is beyond the horizon: a later run (or batch due) hands it to the gateway";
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

std::string EnglishReportWords::Header(ReportColumn column) const {
    switch (column) {
        case ReportColumn::Row:
            return "row";
        case ReportColumn::Typed:
            return "number as typed";
        case ReportColumn::Number:
            return "number";
        case ReportColumn::Message:
            return "message";
        case ReportColumn::Parts:
            return "parts";
        case ReportColumn::State:
            return "state";
        case ReportColumn::Order:
            return "order";
        case ReportColumn::Reply:
            return "reply or reason";
        case ReportColumn::Scheduled:
            return "scheduled for";
    }
    return "";
}

std::string EnglishReportWords::State(const RowResult& result) const { return std::string(to_string(result.status)); }

std::string EnglishReportWords::Reason(const RowResult& result) const { return batch::Reason(result); }

BatchReport::BatchReport(const ReportWords& words, char separator)
    : words_(words), writer_([separator] {
          CsvStyle style = kSpreadsheetCsv;
          style.separator = separator;
          return style;
      }()) {}

std::string BatchReport::Start() const {
    std::vector<std::string> header;
    for (const ReportColumnSpec& c : kColumns) {
        header.push_back(words_.Header(c.column));
    }
    return std::string(writer_.Start()) + writer_.Line(header);
}

std::string BatchReport::Line(const RowResult& result) const {
    std::vector<std::string> fields;
    fields.reserve(kColumns.size());
    for (const ReportColumnSpec& c : kColumns) {
        fields.push_back(c.cell(result, words_));
    }
    return writer_.Line(fields);
}

}  // namespace batch
