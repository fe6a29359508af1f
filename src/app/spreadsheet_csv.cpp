#include "app/spreadsheet_csv.hpp"

namespace app {
namespace {

void AppendField(QByteArray& out, const QString& field) {
    const bool quoted = field.contains(u';') || field.contains(u'"') || field.contains(u'\r') ||
                        field.contains(u'\n') || (!field.isEmpty() && (field.front() == u' ' || field.back() == u' '));
    if (!quoted) {
        out += field.toUtf8();
        return;
    }
    out += '"';
    out += QString(field).replace(u'"', QStringLiteral("\"\"")).toUtf8();
    out += '"';
}

void AppendLine(QByteArray& out, const QStringList& fields) {
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            out += ';';
        }
        AppendField(out, fields[i]);
    }
    out += "\r\n";
}

}  // namespace

QByteArray SpreadsheetCsv(const QStringList& header, const QList<QStringList>& rows) {
    QByteArray out("\xEF\xBB\xBF");
    AppendLine(out, header);
    for (const QStringList& row : rows) {
        AppendLine(out, row);
    }
    return out;
}

}  // namespace app
