/*
 * Reads the journal's past batches, with their counts and the options stored for their last run,
 * and serves them to a Qt view as a flat, read-only table. ReadEarlierBatches() gathers the rows
 * outside the model, on a connection that closes when it returns. Reset() then replaces the whole
 * list at once, and data() turns a row into text through the functions of batch_texts.
 */
#include "app/earlier_batches.hpp"

#include <utility>

#include "app/batch_texts.hpp"
#include "batch/setup.hpp"
#include "store/batch_setups.hpp"
#include "store/database.hpp"

namespace app {

std::vector<EarlierBatch> ReadEarlierBatches(const std::filesystem::path& path) {
    // Only read, at each showing of the list: the window's writers check the pages.
    store::Database db(path, store::Database::Options{.checkPages = false});
    store::Journal journal(db, store::Durability::ProgramKill);
    store::BatchSetups setups(db);
    std::vector<EarlierBatch> earlier;
    for (store::Batch& b : journal.Batches()) {
        EarlierBatch e{std::move(b), {}, std::nullopt};
        // b has been moved from, so the id is read from e.batch, here and below.
        e.counts = journal.Counts(e.batch.id);
        // No stored text leaves setup as nullopt, which the model passes on to
        // EarlierMessageText() and EarlierOptionsText().
        if (const std::optional<std::string> text = setups.Of(e.batch.id)) {
            e.setup = batch::SetupOf(*text);
        }
        earlier.push_back(std::move(e));
    }
    return earlier;
}

void EarlierBatchesModel::Reset(std::vector<EarlierBatch> batches) {
    // The reset pair makes attached views drop their indexes and selection, which point at rows of
    // the old list.
    beginResetModel();
    batches_ = std::move(batches);
    endResetModel();
}

int EarlierBatchesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : size(); }

int EarlierBatchesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant EarlierBatchesModel::data(const QModelIndex& index, int role) const {
    // A row past the end gets an empty value, since At() would throw std::out_of_range.
    if (!index.isValid() || index.row() >= size()) {
        return {};
    }
    const EarlierBatch& e = At(index.row());
    if (role == Qt::ToolTipRole) {
        // What a narrow column cuts short, whole.
        switch (index.column()) {
            case FileColumn:
                return QString::fromStdString(e.batch.fileName);
            case MessageColumn:
            case OptionsColumn:
                return data(index, Qt::DisplayRole);
            default:
                return {};
        }
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (index.column()) {
        case CreatedColumn:
            return EarlierCreatedText(e.batch.created);
        case FileColumn:
            return EarlierFileText(e.batch.fileName);
        case MessageColumn:
            return EarlierMessageText(e.setup);
        case OptionsColumn:
            return EarlierOptionsText(e.batch, e.setup);
        case StateColumn:
            return EarlierStateText(e.batch, e.counts);
        case CountsColumn:
            return EarlierCountsText(e.counts);
        default:
            return {};
    }
}

QVariant EarlierBatchesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    return EarlierHeaderText(section);
}

}  // namespace app
