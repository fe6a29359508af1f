#include "app/batch_rows_model.hpp"

#include <algorithm>

#include "app/batch_texts.hpp"
#include "app/texts.hpp"

namespace app {
namespace {

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

BatchRowView BatchRowView::Of(const batch::PlannedRow& planned) {
    BatchRowView view;
    view.row = planned.row;
    view.typed = FromUtf8(planned.typed);
    view.number = planned.number.empty() ? view.typed : FromUtf8(planned.number);
    view.message = FromUtf8(planned.message);
    view.count = planned.count;
    view.state = PlannedStateText(planned);
    view.goes = planned.state == batch::PlanVerdict::Send;
    return view;
}

BatchRowsModel::BatchRowsModel(std::size_t capacity, QObject* parent)
    : QAbstractTableModel(parent), capacity_(capacity) {}

void BatchRowsModel::Reset(std::vector<BatchRowView> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    if (rows_.size() > capacity_) {
        rows_.resize(capacity_);
    }
    endResetModel();
}

bool BatchRowsModel::Append(BatchRowView row) {
    if (rows_.size() >= capacity_) {
        return false;
    }
    const int at = static_cast<int>(rows_.size());
    beginInsertRows({}, at, at);
    rows_.push_back(std::move(row));
    endInsertRows();
    return true;
}

bool BatchRowsModel::SetState(std::size_t row, const QString& state, bool goes) {
    // In file order, so by spreadsheet number.
    const auto it = std::lower_bound(rows_.begin(), rows_.end(), row,
                                     [](const BatchRowView& view, std::size_t number) { return view.row < number; });
    if (it == rows_.end() || it->row != row) {
        return false;
    }
    it->state = state;
    it->goes = goes;
    const int at = static_cast<int>(it - rows_.begin());
    emit dataChanged(index(at, StateColumn), index(at, StateColumn));
    return true;
}

int BatchRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int BatchRowsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant BatchRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) {
        return {};
    }
    const BatchRowView& view = rows_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
            case RowColumn:
                return static_cast<qulonglong>(view.row);
            case NumberColumn:
                return view.number;
            case MessageColumn: {
                // One line in the cell; the tool tip has it as it goes.
                QString shown = view.message;
                return shown.replace(QStringLiteral("\r\n"), QStringLiteral(" ↵ "));
            }
            case PartsColumn:
                return static_cast<qulonglong>(view.count.parts);
            case StateColumn:
                return view.state;
            default:
                return {};
        }
    }
    if (role == Qt::ToolTipRole) {
        switch (index.column()) {
            case NumberColumn:
                return view.typed == view.number ? QString() : QStringLiteral("No arquivo: %1").arg(view.typed);
            case MessageColumn: {
                QString shown = view.message;
                return shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            }
            case PartsColumn:
                return SmsCountText(view.count);
            default:
                return {};
        }
    }
    if (role == Qt::TextAlignmentRole && (index.column() == RowColumn || index.column() == PartsColumn)) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
}

QVariant BatchRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
        case RowColumn:
            return QStringLiteral("Linha");
        case NumberColumn:
            return QStringLiteral("Número");
        case MessageColumn:
            return QStringLiteral("Mensagem");
        case PartsColumn:
            return QStringLiteral("SMS");
        case StateColumn:
            return QStringLiteral("Situação");
        default:
            return {};
    }
}

}  // namespace app
