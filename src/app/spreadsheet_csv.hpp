#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

namespace batch {
class ReportFileError;
}

namespace app {

// A table as a CSV file that spreadsheets set up for Brazil open as they
// are (batch::kSpreadsheetCsv): UTF-8 with a byte order mark, ';' between
// fields, lines ended by CR LF, a field holding ';', '"', CR or LF, or
// starting or ending with a blank, quoted; a field a spreadsheet would run
// as a formula starts with '.
QByteArray SpreadsheetCsv(const QStringList& header, const QList<QStringList>& rows);

// Writes `bytes` to `file` as batch::ReportFile does: 0600, replacing what
// is there (the save dialog asked), never through a link, never over one
// of `own`. Empty when written, else why not (ExportErrorText).
std::optional<QString> SaveExport(const std::filesystem::path& file, const QByteArray& bytes,
                                  std::span<const std::filesystem::path> own = {});

// What an export or a report must never replace: the store's files (with
// its -wal and -shm; none: store::DefaultPath()'s) and `others`.
std::vector<std::filesystem::path> OwnFiles(const std::optional<std::filesystem::path>& store,
                                            std::initializer_list<std::filesystem::path> others = {});

// Why an export or a report could not be written, in Portuguese, to follow
// "Não foi possível gravar …: ".
QString ExportErrorText(const batch::ReportFileError& error);

}  // namespace app
