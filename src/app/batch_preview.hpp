#pragma once

#include <QString>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "batch/csv.hpp"
#include "batch/options.hpp"
#include "batch/plan.hpp"
#include "batch/source.hpp"

// The batch window's preview: the first rows of the file, planned again as
// the operator changes the columns and the message, without reading the
// file again. Reads and plans on the caller's thread: a few hundred rows.
namespace app {

// The header and the first rows of a batch file.
class BatchSample {
public:
    // Reads the header and at most `maxRows` data rows. Throws
    // std::system_error when the file cannot be opened or read (a FIFO, a
    // device, a folder: at once), batch::FileChangedError when it is written
    // to meanwhile, batch::CsvError when its header cannot be read; an error
    // in a later row is kept (Error()), with the rows before it.
    BatchSample(const std::filesystem::path& file, batch::CsvOptions options, std::size_t maxRows);

    const batch::Columns& Header() const { return header_; }
    char Separator() const { return separator_; }
    // Nothing when every byte read was ASCII (it reads the same either way).
    std::optional<batch::Encoding> FileEncoding() const { return encoding_; }
    const std::vector<batch::CsvRow>& Rows() const { return rows_; }
    // Rows() holds every row of the file.
    bool WholeFile() const { return whole_; }
    // The row that could not be read, after the ones in Rows().
    const std::optional<batch::CsvError>& Error() const { return error_; }

private:
    batch::Columns header_;
    char separator_ = ';';
    std::optional<batch::Encoding> encoding_;
    std::vector<batch::CsvRow> rows_;
    bool whole_ = false;
    std::optional<batch::CsvError> error_;
};

using OptedOutCheck = std::function<bool(const std::string& number)>;

struct SamplePlan {
    std::vector<batch::PlannedRow> rows;
    batch::PlanTotals totals;
    // Why nothing could be planned (a column the file lacks, a broken
    // template), in Portuguese; then rows is empty.
    std::optional<QString> error;
};

// The sample's rows planned as `content` says (batch::PlanOptionsOf).
SamplePlan PlanSample(const BatchSample& sample, const batch::BatchContent& content, const OptedOutCheck& optedOut);
// The same, each row at its own moment at `now` when `options` says so
// (batch::MomentRuleOf): its window's moves and {quando} as a run now gives them.
SamplePlan PlanSample(const BatchSample& sample, const batch::BatchOptions& options, const OptedOutCheck& optedOut,
                      batch::Instant now);

// Keeps the row whose message costs the most (parts, then characters) of
// those it is shown whose message can be priced: the counter under the template.
class LongestMessage {
public:
    void Consider(const batch::PlannedRow& row);
    void Clear() { *this = {}; }
    bool Found() const { return row_ != 0; }
    std::size_t Row() const { return row_; }
    const gateway::SmsCount& Count() const { return count_; }
    // "Maior mensagem (linha 12): 41 caracteres · 1 SMS · Unicode"; empty when none.
    QString Text() const;

private:
    std::size_t row_ = 0;
    gateway::SmsCount count_;
};

// Opening the file failed: "Não foi possível abrir “lista.csv”: arquivo não encontrado".
QString OpenErrorText(const std::filesystem::path& file, const std::error_code& error);

}  // namespace app
