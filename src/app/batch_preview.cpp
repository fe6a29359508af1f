#include "app/batch_preview.hpp"

#include <cerrno>
#include <fstream>

#include "app/batch_texts.hpp"
#include "app/texts.hpp"

namespace app {

BatchSample::BatchSample(const std::filesystem::path& file, batch::CsvOptions options, std::size_t maxRows) {
    const batch::BatchFile opened(file);
    batch::FilePass pass(opened);
    batch::CsvReader reader(pass.Stream(), options);
    header_ = reader.Header();
    separator_ = reader.Separator();
    try {
        batch::CsvRow row;
        while (rows_.size() < maxRows && reader.Next(row)) {
            rows_.push_back(row);
        }
        // One row more tells whether the file ends here.
        whole_ = rows_.size() < maxRows || !reader.Next(row);
    } catch (const batch::CsvError& e) {
        error_ = e;
    }
    encoding_ = reader.FileEncoding();
}

SamplePlan PlanSample(const BatchSample& sample, const batch::BatchContent& content, const OptedOutCheck& optedOut) {
    return PlanSample(sample, batch::BatchOptions{content, {}}, optedOut, batch::Instant{});
}

SamplePlan PlanSample(const BatchSample& sample, const batch::BatchOptions& options, const OptedOutCheck& optedOut,
                      batch::Instant now) {
    SamplePlan plan;
    try {
        batch::PlanOptions planOptions = batch::PlanOptionsOf(options.content, optedOut);
        planOptions.at = batch::MomentRuleOf(options, now);
        batch::Planner planner(sample.Header(), std::move(planOptions));
        plan.rows.reserve(sample.Rows().size());
        for (const batch::CsvRow& row : sample.Rows()) {
            plan.rows.push_back(planner.Plan(row));
        }
        plan.totals = planner.Totals();
    } catch (const batch::TemplateError& e) {
        plan.error = TemplateErrorText(e);
    } catch (const batch::PlanError& e) {
        plan.error = PlanErrorText(e);
    }
    if (plan.error) {
        plan.rows.clear();
    }
    return plan;
}

void LongestMessage::Consider(const batch::PlannedRow& row) {
    if (row.character != 0 || row.count.parts == 0) {
        return;  // no price: it cannot go, or there is nothing to send
    }
    if (row_ == 0 || row.count.parts > count_.parts ||
        (row.count.parts == count_.parts && row.count.characters > count_.characters)) {
        row_ = row.row;
        count_ = row.count;
    }
}

QString LongestMessage::Text() const {
    if (row_ == 0) {
        return QString();
    }
    return QStringLiteral("Maior mensagem (linha %1): %2").arg(row_).arg(SmsCountText(count_));
}

QString OpenErrorText(const std::filesystem::path& file, const std::error_code& error) {
    QString why;
    if (error.category() == batch::NotAFileCategory()) {
        why = error.value() == static_cast<int>(batch::NotAFile::Fifo)
                  ? QStringLiteral("é um pipe (FIFO), não um arquivo")
              : error.value() == static_cast<int>(batch::NotAFile::Device)
                  ? QStringLiteral("é um dispositivo, não um arquivo")
                  : QStringLiteral("não é um arquivo comum");
        return QStringLiteral("Não foi possível abrir “%1”: %2")
            .arg(QString::fromStdString(file.filename().string()), why);
    }
    switch (static_cast<std::errc>(error.value())) {
        case std::errc::no_such_file_or_directory:
            why = QStringLiteral("arquivo não encontrado");
            break;
        case std::errc::permission_denied:
            why = QStringLiteral("sem permissão de leitura");
            break;
        case std::errc::is_a_directory:
            why = QStringLiteral("é uma pasta");
            break;
        default:
            why = QString::fromLocal8Bit(error.message());
            break;
    }
    return QStringLiteral("Não foi possível abrir “%1”: %2").arg(QString::fromStdString(file.filename().string()), why);
}

}  // namespace app
