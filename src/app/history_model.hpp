#pragma once

#include <QAbstractTableModel>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.hpp"
#include "store/history.hpp"

namespace store::pg {
class HistoryListener;
}

namespace app {

// What the history's filter looks for: the text with accents, letter case
// and runs of blanks folded away, and, for text made only of digits and the
// marks phone numbers are written with ("(11) 98765-5551"), its digits.
struct HistoryFilter {
    QString folded;
    QString digits;  // empty unless the text is a number as written
    bool Empty() const { return folded.isEmpty(); }
};
HistoryFilter ReadFilter(const QString& text);
// Text as the filter compares it: "João  da SILVA" -> "joao da silva".
QString FoldForFilter(const QString& text);
// Whether the row's number, either order number or message holds the filter.
bool Matches(const store::Entry& entry, const HistoryFilter& filter);

// The history, newest first, for a table view. It reads on the thread it
// lives on (the window's) through a connection of its own, a page at a
// time: the first at once, the next ones as the view scrolls to them
// (canFetchMore / fetchMore), so a history of 100,000 rows opens as fast
// as one of 100. Every second it looks whether any connection committed a
// change and, if so, reads again what it shows: new rows come in at the
// top and the rows shown are updated in place, so a selection stays on
// its rows. On a shared database the server tells it of each commit
// (store::pg::HistoryListener), whichever desk made it, and it reads again
// at once; the look then comes every kListeningPoll only, in case the
// listener's connection is lost (it falls back to every second).
class HistoryModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { When, Gateway, Action, To, Message, Scheduled, Parts, Order, State, Reply, Desk, ColumnCount };
    enum Role {
        IdRole = Qt::UserRole + 1,  // the row's id in the store (qint64)
        OrderRole,                  // OrderOf, as a QByteArray of the gateway's bytes
        ExportRole,                 // the whole text, for the CSV export: the message and reply unabridged
    };
    static constexpr std::size_t kPageSize = 200;
    static constexpr int kPollMs = 1000;
    static constexpr int kListeningPollMs = 30000;

    // A column's header, and a text as wide as its usual cells, which the
    // view sizes the column by (reading the rows would read every row).
    static QString HeaderOf(Column column);
    static QString WidthSampleOf(Column column);

    // `file` empty: store::DefaultPath(). A file that cannot be read leaves
    // the model empty with Problem() saying why.
    explicit HistoryModel(std::optional<std::filesystem::path> file = std::nullopt, QObject* parent = nullptr);
    ~HistoryModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    // Newest first (Data/hora, descending) is the store's own order, read
    // page by page. Any other order first reads every row the filter gives,
    // then orders them all; the rows that come in later take their place in it.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Empty while the history can be read; else why not (Portuguese).
    const QString& Problem() const { return problem_; }
    const QString& Filter() const { return filter_; }
    const store::Entry& EntryAt(int row) const { return rows_.at(Raw(row)); }
    // Whether every row the filter gives is loaded.
    bool Whole() const { return exhausted_; }
    bool ShowsStateQueries() const { return showStates_; }
    // Whether the shared database's server tells it of changes (see above).
    bool Listening() const { return listener_ != nullptr; }

    // Loads every row the filter gives, for the export.
    void FetchAll();
    // The header and every row shown, whole texts, as the CSV export writes them.
    QStringList ExportHeader() const;
    QList<QStringList> ExportRows() const;

    // The orders to query on the gateway at `baseAddress`: those of `rows`
    // (each once, in order); with no rows, those of the rows loaded that
    // gave an order not yet known to be ENVIADO or CANCELADO.
    std::vector<std::string> OrdersToQuery(const std::vector<int>& rows, std::string_view baseAddress);
    // The scheduled sends among `rows`, on the gateway at `baseAddress`,
    // given an order and not known to be sent or cancelled, newest first.
    std::vector<store::Entry> SchedulesToCancel(const std::vector<int>& rows, std::string_view baseAddress);

public slots:
    // Shows only the rows whose number, order number or message holds `text`.
    void SetFilter(const QString& text);
    // With false, the state queries' own rows are left out: each send shows
    // its order's latest state in Último estado. True at first.
    void SetShowStateQueries(bool show);
    // Reads again now if anything changed since the last look (the timer
    // does it every second).
    void Refresh();

signals:
    // The history could be read and now cannot: the text says why.
    void Unavailable(const QString& text);

private:
    // A page of the rows shown, read after the row `before`: `end` when the
    // store has no row past them; `last` the last row read, shown or not.
    struct Slice {
        std::vector<store::Entry> rows;
        std::optional<std::int64_t> last;
        bool end = false;
    };
    void Fail(const store::Error& e);
    Slice Page(std::optional<std::int64_t> before);
    std::vector<store::Entry> All();
    bool Shown(const store::Entry& entry) const;
    void Reload();
    // Reads the whole set again (a new filter, another order).
    void Restart();
    bool Sorted() const { return sortColumn_ != When || sortOrder_ != Qt::DescendingOrder; }
    std::size_t Raw(int row) const {
        return order_.empty() ? static_cast<std::size_t>(row) : order_.at(static_cast<std::size_t>(row));
    }
    void PutInOrder();
    void Listen(const std::string& url);
    void Heard();
    void StopListening();

    std::optional<std::int64_t> lastRead_;  // the last store row read, shown or not

    std::unique_ptr<store::Database> db_;
    std::unique_ptr<store::History> history_;
    std::vector<store::Entry> rows_;
    bool exhausted_ = false;  // no row past the last one loaded
    QString filter_;
    HistoryFilter read_;
    bool showStates_ = true;
    int sortColumn_ = When;
    Qt::SortOrder sortOrder_ = Qt::DescendingOrder;
    std::vector<std::size_t> order_;  // the rows shown, as indexes into rows_, when sorted
    QString problem_;
    store::ChangeMark mark_;
    QTimer poll_;
    std::unique_ptr<store::pg::HistoryListener> listener_;
    std::unique_ptr<QSocketNotifier> heard_;
};

}  // namespace app
