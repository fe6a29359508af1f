#include "app/spreadsheet_csv.hpp"

#include <string>
#include <vector>

#include "batch/csv_writer.hpp"
#include "batch/report_file.hpp"
#include "store/database.hpp"
#include "store/error.hpp"

namespace app {
namespace {

void AppendLine(std::string& out, const batch::CsvWriter& writer, const QStringList& fields) {
    std::vector<std::string> utf8;
    utf8.reserve(static_cast<std::size_t>(fields.size()));
    for (const QString& field : fields) {
        utf8.push_back(field.toStdString());
    }
    writer.AppendLine(out, utf8);
}

}  // namespace

QByteArray SpreadsheetCsv(const QStringList& header, const QList<QStringList>& rows) {
    const batch::CsvWriter writer(batch::kSpreadsheetCsv);
    std::string out(writer.Start());
    AppendLine(out, writer, header);
    for (const QStringList& row : rows) {
        AppendLine(out, writer, row);
    }
    return QByteArray::fromStdString(out);
}

std::optional<QString> SaveExport(const std::filesystem::path& file, const QByteArray& bytes,
                                  std::span<const std::filesystem::path> own) {
    try {
        batch::ReportFile out(file, true, own);
        out.Write(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        out.Commit();
        return std::nullopt;
    } catch (const batch::ReportFileError& e) {
        return ExportErrorText(e);
    }
}

std::vector<std::filesystem::path> OwnFiles(const std::optional<std::filesystem::path>& store,
                                            std::initializer_list<std::filesystem::path> others) {
    std::vector<std::filesystem::path> own(others);
    std::filesystem::path file;
    try {
        file = store ? *store : store::DefaultLocation();
    } catch (const store::Error&) {
        return own;  // no store to find: none to protect
    }
    own.insert(own.end(), {file, file.string() + "-wal", file.string() + "-shm"});
    return own;
}

QString ExportErrorText(const batch::ReportFileError& error) {
    switch (error.problem()) {
        case batch::ReportFileProblem::BatchFile:
            return QStringLiteral("é um arquivo em uso (a planilha do lote, o modelo ou o histórico)");
        case batch::ReportFileProblem::Exists:
            return QStringLiteral("o arquivo já existe");
        case batch::ReportFileProblem::NotAFile:
            return QStringLiteral("não é um arquivo");
        case batch::ReportFileProblem::CannotCreate:
        case batch::ReportFileProblem::CannotWrite:
            break;
    }
    return QString::fromLocal8Bit(error.code().message());
}

}  // namespace app
