#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <cstddef>
#include <vector>

#include "batch/plan.hpp"
#include "gateway/sms.hpp"

namespace app {

// One row of a batch as the window's table shows it.
struct BatchRowView {
    std::size_t row = 0;  // the spreadsheet's row number
    QString number;       // as it goes; the typed one when it cannot go
    QString typed;        // as the file has it
    QString message;
    gateway::SmsCount count;
    QString state;  // "a enviar", "duplicado da linha 2" ...
    bool goes = false;

    static BatchRowView Of(const batch::PlannedRow& planned);
};

// The rows of a batch for a table: the first Capacity() of them, in file
// order, so a big file's run keeps its memory bounded; the totals say the rest.
class BatchRowsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { RowColumn, NumberColumn, MessageColumn, PartsColumn, StateColumn, ColumnCount };

    explicit BatchRowsModel(std::size_t capacity, QObject* parent = nullptr);

    std::size_t Capacity() const { return capacity_; }
    const BatchRowView& At(std::size_t index) const { return rows_.at(index); }
    std::size_t size() const { return rows_.size(); }

    // Replaces every row (at most Capacity() of them are kept).
    void Reset(std::vector<BatchRowView> rows);
    void Clear() { Reset({}); }
    // Adds a row after the last; false, and nothing kept, when full.
    bool Append(BatchRowView row);
    // Shows another state for the row with spreadsheet number `row`, when
    // it is one of those kept; false otherwise.
    bool SetState(std::size_t row, const QString& state, bool goes);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::size_t capacity_;
    std::vector<BatchRowView> rows_;
};

}  // namespace app
