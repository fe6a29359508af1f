#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace app {

// A table as a CSV file that spreadsheets set up for Brazil open as they
// are: UTF-8 with a byte order mark (without it they read the bytes as
// Windows-1252), ';' between fields (',' is the decimal separator there),
// lines ended by CR LF. A field holding ';', '"', CR or LF, or starting or
// ending with a blank, is quoted, its quotes doubled.
QByteArray SpreadsheetCsv(const QStringList& header, const QList<QStringList>& rows);

}  // namespace app
