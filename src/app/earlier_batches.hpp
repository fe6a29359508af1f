#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "batch/options.hpp"
#include "store/journal.hpp"

// The batches the journal knows, for the batch window's "Lotes anteriores":
// each with where its rows stand and what it was last run with, so that
// one can be opened again as it was.
namespace app {

struct EarlierBatch {
    store::Batch batch;
    store::BatchCounts counts;
    // What its last run was made of (batch::SetupOf); nothing for a batch
    // run before the journal kept it.
    std::optional<batch::BatchOptions> setup;
};

// The journal's batches in the database at `path`, newest first. Throws store::Error.
std::vector<EarlierBatch> ReadEarlierBatches(const std::filesystem::path& path);

// The list as a table: Criado, Arquivo (its name; the whole path in the
// tool tip), Mensagem, Opções, Situação, Envios (batch_texts has the words).
class EarlierBatchesModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { CreatedColumn, FileColumn, MessageColumn, OptionsColumn, StateColumn, CountsColumn, kColumns };

    using QAbstractTableModel::QAbstractTableModel;

    void Reset(std::vector<EarlierBatch> batches);
    const EarlierBatch& At(int row) const { return batches_.at(static_cast<std::size_t>(row)); }
    int size() const { return static_cast<int>(batches_.size()); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<EarlierBatch> batches_;
};

}  // namespace app
