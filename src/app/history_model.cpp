/*
 * Feeds a table view and a CSV export with the stored history of gateway actions, read page by
 * page, newest first, through a filter. rows_ holds the loaded entries in the store's order and
 * order_, while a sort is on, the order they are displayed in; kColumns says how each column turns
 * an entry into text. A timer, and on a shared database a socket notifier, lead to Refresh(),
 * which compares change marks before Reload() merges what is new. A store error while reading
 * later goes to Fail(), which drops the database; a null history_ then stops further reads.
 */
#include "app/history_model.hpp"

#include <QUrl>
#include <algorithm>
#include <array>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "app/history_texts.hpp"
#include "app/texts.hpp"
#include "gateway/answers.hpp"
#include "store/pg/listener.hpp"

namespace app {
namespace {

// Lengths handed to OneLine() for the cells on screen; the export and the tool tips take the whole
// text.
constexpr qsizetype kMessageShown = 60;
constexpr qsizetype kReplyShown = 100;

bool Final(const std::optional<store::OrderState>& state) { return state && gateway::IsFinalState(state->reply); }

bool IsSend(gateway::Action action) {
    return action == gateway::Action::SendNow || action == gateway::Action::ScheduledSend;
}

QString ScheduleText(const gateway::ActionRecord& r) {
    if (r.action != gateway::Action::ScheduledSend) {
        return {};
    }
    return (FromGateway(r.date) + u' ' + FromGateway(r.time)).trimmed();
}

// The gateway as the list shows it: its host and port.
QString GatewayText(const std::string& baseAddress) {
    const QString address = QString::fromStdString(baseAddress);
    const QUrl url(address);
    // authority() leaves out the scheme and the path; an address in which QUrl finds no host is
    // shown as stored.
    return url.isValid() && !url.host().isEmpty() ? url.authority() : address;
}

QString DigitsOf(std::string_view text) {
    QString digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digits += QLatin1Char(c);
        }
    }
    return digits;
}

// One column of the list and of its CSV export, in their order: its
// header, a text as wide as its usual cells, the cell as the list shows it
// and as the export writes it (whole texts; null: as shown).
struct ColumnSpec {
    HistoryModel::Column key;
    const char* header;  // UTF-8
    const char* widthSample;
    QString (*shown)(const store::Entry& e);
    QString (*whole)(const store::Entry& e);
};

// ColumnCount fixes the array's size, so a column added to the enum without an entry here leaves a
// zeroed one, whose key fails InOrder(). The lambdas capture nothing, which lets them convert to
// ColumnSpec's plain function pointers.
constexpr std::array<ColumnSpec, HistoryModel::ColumnCount> kColumns = {{
    {HistoryModel::When, "Data/hora", "00/00/0000 00:00:00",
     [](const store::Entry& e) { return DateTimeText(e.record.started); }, nullptr},
    {HistoryModel::Gateway, "Gateway", "127.0.0.1:8080",
     [](const store::Entry& e) { return GatewayText(e.record.baseAddress); },
     [](const store::Entry& e) { return QString::fromStdString(e.record.baseAddress); }},
    {HistoryModel::Action, "Ação", "Envio agendado",
     [](const store::Entry& e) {
         return e.batchId ? QStringLiteral("%1 · lote %2").arg(ActionName(e.record.action)).arg(*e.batchId)
                          : ActionName(e.record.action);
     },
     nullptr},
    {HistoryModel::To, "Para", "11987654321", [](const store::Entry& e) { return FromGateway(e.record.number); },
     nullptr},
    {HistoryModel::Message, "Mensagem", "Bom dia, Maria",
     [](const store::Entry& e) { return OneLine(FromGateway(e.record.message), kMessageShown); },
     [](const store::Entry& e) { return ShownText(e.record.message); }},
    {HistoryModel::Scheduled, "Agendado para", "00/00/0000 00:00",
     [](const store::Entry& e) { return ScheduleText(e.record); }, nullptr},
    {HistoryModel::Parts, "Partes", "Partes",
     [](const store::Entry& e) { return IsSend(e.record.action) ? QString::number(e.record.parts) : QString(); },
     nullptr},
    {HistoryModel::Order, "Pedido", "000000", [](const store::Entry& e) { return FromGateway(OrderOf(e)); }, nullptr},
    {HistoryModel::State, "Último estado", "AGENDADO (00/00 00:00)",
     [](const store::Entry& e) { return e.state ? StateText(*e.state) : QString(); }, nullptr},
    {HistoryModel::Reply, "Resposta", "OK 000000",
     [](const store::Entry& e) { return OneLine(ResponseText(e), kReplyShown); },
     [](const store::Entry& e) { return ResponseText(e).replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }},
    // On a shared database, who kept it: "ana@recepcao"; empty for a record kept before desks were named.
    {HistoryModel::Desk, "Mesa", "recepcao@clinica",
     [](const store::Entry& e) { return QString::fromStdString(e.desk); }, nullptr},
}};

// kColumns is indexed by the enum's value. With two entries swapped, the tests in data() and
// PutInOrder() against Parts or Order would act on another column than the one displayed.
constexpr bool InOrder() {
    for (std::size_t c = 0; c < kColumns.size(); ++c) {
        if (static_cast<std::size_t>(kColumns[c].key) != c) {
            return false;
        }
    }
    return true;
}
static_assert(InOrder(), "kColumns lists the columns in HistoryModel::Column's order");

QString CellOf(const ColumnSpec& column, const store::Entry& e, bool whole) {
    return whole && column.whole != nullptr ? column.whole(e) : column.shown(e);
}

}  // namespace

QString HistoryModel::HeaderOf(Column column) {
    return QString::fromUtf8(kColumns.at(static_cast<std::size_t>(column)).header);
}

QString HistoryModel::WidthSampleOf(Column column) {
    return QString::fromUtf8(kColumns.at(static_cast<std::size_t>(column)).widthSample);
}

// Both the filter and the fields searched must go through this, or they would not compare.
// simplified() trims the ends and makes each run of white space one space: "a  b " becomes "a b".
QString FoldForFilter(const QString& text) { return WithoutAccents(text).toCaseFolded().simplified(); }

// Fills digits only when the text is made of digits, white space and ()+-. alone: "(11) 22-33"
// gives "112233", while "lote 12" returns at the l with digits empty and is searched as text. The
// folded text is kept in both cases.
HistoryFilter ReadFilter(const QString& text) {
    HistoryFilter filter{FoldForFilter(text), {}};
    QString digits;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9') {
            digits += c;
        } else if (!c.isSpace() && !QStringView(u"()+-.").contains(c)) {
            return filter;  // text, not a number as written
        }
    }
    filter.digits = digits;
    return filter;
}

bool Matches(const store::Entry& entry, const HistoryFilter& filter) {
    if (filter.Empty()) {
        return true;
    }
    const gateway::ActionRecord& r = entry.record;
    const std::string given = r.order.value_or(std::string());
    // A number is first compared digits to digits in the three number fields; when that finds
    // nothing the text search below still runs, so "12" can also match inside a message.
    if (!filter.digits.isEmpty()) {
        for (const std::string* field : {&r.number, &given, &r.orderSent}) {
            if (DigitsOf(*field).contains(filter.digits)) {
                return true;
            }
        }
    }
    for (const std::string* field : {&r.number, &given, &r.orderSent, &r.message}) {
        if (!field->empty() && FoldForFilter(FromGateway(*field)).contains(filter.folded)) {
            return true;
        }
    }
    return false;
}

HistoryModel::HistoryModel(std::optional<std::filesystem::path> file, QObject* parent) : QAbstractTableModel(parent) {
    // The literal name only serves the error text, for when DefaultLocation() itself throws.
    std::filesystem::path path = file.value_or("torpedo.sqlite");
    try {
        if (!file) {
            path = store::DefaultLocation();
        }
        // Only reads: the page check of the whole file, tens of milliseconds
        // on a large one, is left to the writers.
        store::Database::Options options;
        options.checkPages = false;
        db_ = std::make_unique<store::Database>(path, options);
        history_ = std::make_unique<store::History>(*db_);
        // The mark is taken before the page: a change between the two leaves mark_ behind, and the
        // next Refresh() reads again instead of missing it. Restart() and Refresh() keep the same
        // order.
        mark_ = history_->Changes();
        Slice first = Page(std::nullopt);
        rows_ = std::move(first.rows);
        exhausted_ = first.end;
        lastRead_ = first.last;
    } catch (const store::Error& e) {
        problem_ = HistoryUnreadableText(e.kind(), e.file().empty() ? path : e.file());
        history_.reset();
        db_.reset();
        rows_.clear();
        return;
    }
    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, &HistoryModel::Refresh);
    if (db_->Shared()) {
        Listen(path.string());
    }
    poll_.start();
}

HistoryModel::~HistoryModel() { StopListening(); }

// A help to the poll, not a condition for it: a listener that cannot connect leaves the interval
// at kPollMs and the model working. When it connects, the timer still runs beside the notifier, at
// kListeningPollMs.
void HistoryModel::Listen(const std::string& url) {
    try {
        listener_ = std::make_unique<store::pg::HistoryListener>(url);
    } catch (const store::Error&) {
        return;  // the poll alone, as on a file
    }
    heard_ = std::make_unique<QSocketNotifier>(listener_->Socket(), QSocketNotifier::Read);
    connect(heard_.get(), &QSocketNotifier::activated, this, &HistoryModel::Heard);
    poll_.setInterval(kListeningPollMs);
}

void HistoryModel::Heard() {
    std::size_t heard = 0;
    try {
        heard = listener_->Take();
    } catch (const store::Error&) {
        // The listener's connection is gone; the model's own may be too,
        // which the next look says.
        StopListening();
        poll_.setInterval(kPollMs);
        Refresh();
        return;
    }
    if (heard > 0) {
        Refresh();
    }
}

void HistoryModel::StopListening() {
    heard_.reset();  // before the socket it watches closes
    listener_.reset();
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    return HeaderOf(static_cast<Column>(section));
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) {
        return {};
    }
    // Views count rows as displayed; Raw() turns that into the position in rows_, which differs
    // while a sort is on.
    const store::Entry& e = rows_[Raw(index.row())];
    const gateway::ActionRecord& r = e.record;
    switch (role) {
        case IdRole:
            return QVariant::fromValue<qint64>(r.id);
        case OrderRole: {
            const std::string order = OrderOf(e);
            // The order's bytes as stored, not decoded by FromGateway() as the Order column does.
            // The explicit size keeps them whole even with a zero byte inside.
            return QByteArray(order.data(), static_cast<qsizetype>(order.size()));
        }
        case Qt::TextAlignmentRole:
            return index.column() == Parts ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
        case Qt::ToolTipRole:
            if (index.column() == Message && !r.message.empty()) {
                return ShownText(r.message);
            }
            if (index.column() == Reply) {
                return ResponseText(e);
            }
            if (index.column() == Gateway) {
                return QString::fromStdString(r.baseAddress);
            }
            return {};
        case Qt::DisplayRole:
        case ExportRole:
            break;
        default:
            return {};
    }
    if (index.column() < 0 || index.column() >= ColumnCount) {
        return {};
    }
    return CellOf(kColumns[static_cast<std::size_t>(index.column())], e, role == ExportRole);
}

bool HistoryModel::canFetchMore(const QModelIndex& parent) const {
    // False once Fail() has dropped history_, which also ends FetchAll()'s loop after an error.
    return !parent.isValid() && history_ && !exhausted_;
}

void HistoryModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent)) {
        return;
    }
    std::vector<store::Entry> page;
    try {
        Slice slice = Page(lastRead_);
        page = std::move(slice.rows);
        exhausted_ = slice.end;
        lastRead_ = slice.last;
    } catch (const store::Error& e) {
        Fail(e);
        return;
    }
    // Page() comes back empty when the slice before it stopped exactly on the store's last entry,
    // or when the filter hid all the rest. beginInsertRows() needs at least one row, and
    // exhausted_ is already set.
    if (page.empty()) {
        return;
    }
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(page.size()) - 1);
    std::move(page.begin(), page.end(), std::back_inserter(rows_));
    endInsertRows();
}

// Needed before ExportRows() when the export is to hold the whole filtered list, for that writes
// loaded rows alone.
void HistoryModel::FetchAll() {
    while (canFetchMore({})) {
        fetchMore({});
    }
}

QStringList HistoryModel::ExportHeader() const {
    QStringList header;
    for (const ColumnSpec& c : kColumns) {
        header << QString::fromUtf8(c.header);
    }
    return header;
}

QList<QStringList> HistoryModel::ExportRows() const {
    QList<QStringList> rows;
    rows.reserve(static_cast<qsizetype>(rows_.size()));
    for (int row = 0; row < rowCount(); ++row) {
        QStringList fields;
        for (const ColumnSpec& c : kColumns) {
            fields << CellOf(c, EntryAt(row), true);
        }
        rows << fields;
    }
    return rows;
}

// Given rows, takes their orders whatever their state; given none, the store's open orders, cut
// down to the entries loaded here. baseAddress is compared as exact text, so another gateway's
// orders are left out. An order repeated in several rows comes once, at its first place.
std::vector<std::string> HistoryModel::OrdersToQuery(const std::vector<int>& rows, std::string_view baseAddress) {
    std::vector<std::string> orders;
    const auto add = [&](std::string order) {
        if (!order.empty() && std::find(orders.begin(), orders.end(), order) == orders.end()) {
            orders.push_back(std::move(order));
        }
    };
    if (!rows.empty()) {
        for (int row : rows) {
            if (row >= 0 && row < rowCount() && EntryAt(row).record.baseAddress == baseAddress) {
                add(OrderOf(EntryAt(row)));
            }
        }
        return orders;
    }
    if (!history_) {
        return orders;
    }
    try {
        std::unordered_set<std::int64_t> loaded;
        for (const store::Entry& e : rows_) {
            loaded.insert(e.record.id);
        }
        for (store::OpenOrder& open : history_->OrdersToRefresh()) {
            if (open.baseAddress == baseAddress && loaded.contains(open.historyId)) {
                add(std::move(open.order));
            }
        }
    } catch (const store::Error& e) {
        Fail(e);
    }
    return orders;
}

// No rows means nothing to cancel, unlike OrdersToQuery(), where it widens the request. The
// entries are read again from the store, so the Final() test sees the state kept there now, not
// the one loaded in rows_. An entry with no state yet counts as not final and is kept.
std::vector<store::Entry> HistoryModel::SchedulesToCancel(const std::vector<int>& rows, std::string_view baseAddress) {
    std::vector<store::Entry> schedules;
    if (!history_ || rows.empty()) {
        return schedules;
    }
    std::vector<std::int64_t> ids;
    for (int row : rows) {
        if (row >= 0 && row < rowCount()) {
            ids.push_back(EntryAt(row).record.id);
        }
    }
    try {
        for (store::Entry& e : history_->ScheduledAmong(ids)) {
            if (e.record.baseAddress == baseAddress && !Final(e.state)) {
                schedules.push_back(std::move(e));
            }
        }
    } catch (const store::Error& e) {
        Fail(e);
    }
    return schedules;
}

void HistoryModel::SetFilter(const QString& text) {
    const QString filter = text.trimmed();
    if (filter == filter_ || !history_) {
        filter_ = filter;
        return;
    }
    filter_ = filter;
    read_ = ReadFilter(filter_);
    Restart();
}

void HistoryModel::SetShowStateQueries(bool show) {
    if (show == showStates_) {
        return;
    }
    showStates_ = show;
    if (history_) {
        Restart();
    }
}

// The caller must have checked history_. A sorted list is read whole, because a page alone cannot
// tell which rows come first.
void HistoryModel::Restart() {
    beginResetModel();
    try {
        mark_ = history_->Changes();
        if (Sorted()) {
            rows_ = All();
        } else {
            Slice first = Page(std::nullopt);
            rows_ = std::move(first.rows);
            exhausted_ = first.end;
            lastRead_ = first.last;
        }
        PutInOrder();
    } catch (const store::Error& e) {
        rows_.clear();
        order_.clear();
        // The reset is closed before Fail() emits Unavailable, so a slot finds the model empty and
        // consistent.
        endResetModel();
        Fail(e);
        return;
    }
    endResetModel();
}

void HistoryModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= ColumnCount || (column == sortColumn_ && order == sortOrder_)) {
        return;
    }
    sortColumn_ = column;
    sortOrder_ = order;
    if (!history_) {
        return;
    }
    if (Sorted() && !exhausted_) {
        Restart();  // an order over every row needs every row
        return;
    }
    // Only the order changes: the selection follows its rows.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Persistent indexes hold displayed rows, which have a meaning only under the old order_.
    // Their record ids are noted before PutInOrder() and looked up afterwards: if id 40 moves from
    // row 2 to row 0, its index is sent to row 0, same column.
    const QModelIndexList before = persistentIndexList();
    std::vector<std::int64_t> ids;
    ids.reserve(static_cast<std::size_t>(before.size()));
    for (const QModelIndex& i : before) {
        ids.push_back(i.isValid() ? rows_[Raw(i.row())].record.id : 0);
    }
    PutInOrder();
    std::unordered_map<std::int64_t, int> rowOf;
    for (int row = 0; row < rowCount(); ++row) {
        rowOf.emplace(rows_[Raw(row)].record.id, row);
    }
    QModelIndexList after;
    for (qsizetype k = 0; k < before.size(); ++k) {
        const auto at = rowOf.find(ids[static_cast<std::size_t>(k)]);
        after << (at == rowOf.end() ? QModelIndex() : index(at->second, before[k].column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Each row's key for the column sorted by, compared as text: numbers and
// dates written so that text order is their order.
void HistoryModel::PutInOrder() {
    // Cleared before the keys are built: the default case below passes positions in rows_ to
    // data(), which translates rows by Raw(), and a stale order would mix them up.
    order_.clear();
    if (!Sorted()) {
        return;
    }
    std::vector<QString> keys;
    keys.reserve(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const store::Entry& e = rows_[i];
        const gateway::ActionRecord& r = e.record;
        switch (sortColumn_) {
            case When:
                // The id serves as the time key. Without the zeros 10 would come before 9; 20
                // places hold any positive 64-bit id.
                keys.push_back(QString::number(r.id).rightJustified(20, u'0'));
                break;
            case Parts:
                keys.push_back(IsSend(r.action) ? QString::number(r.parts).rightJustified(10, u'0') : QString());
                break;
            case Order: {
                const QString order = FromGateway(OrderOf(e));
                // The length goes first so that shorter numbers sort lower: 99 gives "00000299"
                // and 100 gives "000003100".
                keys.push_back(QString::number(order.size()).rightJustified(6, u'0') + order);
                break;
            }
            case Scheduled: {
                const QString date = FromGateway(r.date);  // dd/mm/aaaa
                // "05/03/aaaa" at 08:30 becomes "aaaa030508:30": year, month, day, time. Other
                // actions get an empty key and gather at the low end.
                keys.push_back(r.action == gateway::Action::ScheduledSend
                                   ? date.mid(6) + date.mid(3, 2) + date.left(2) + FromGateway(r.time)
                                   : QString());
                break;
            }
            default:
                // The display text, which the view cannot sort itself: rows
                // are read a page at a time.
                keys.push_back(
                    FoldForFilter(data(createIndex(static_cast<int>(i), sortColumn_), Qt::DisplayRole).toString()));
                break;
        }
    }
    // Only positions are sorted. rows_ keeps the store's order, so dropping order_ brings the
    // unsorted list back without a read.
    order_.resize(rows_.size());
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    const bool up = sortOrder_ == Qt::AscendingOrder;
    // rows_ is newest first: a stable sort leaves equal keys newest first.
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::size_t a, std::size_t b) { return up ? keys[a] < keys[b] : keys[b] < keys[a]; });
}

void HistoryModel::Refresh() {
    if (!history_) {
        return;
    }
    try {
        const store::ChangeMark mark = history_->Changes();
        // An equal mark spares the reload, so an idle poll leaves the views and their selection
        // alone.
        if (mark == mark_) {
            return;
        }
        mark_ = mark;
        Reload();
    } catch (const store::Error& e) {
        Fail(e);
    }
}

bool HistoryModel::Shown(const store::Entry& entry) const {
    return (showStates_ || entry.record.action != gateway::Action::Status) && Matches(entry, read_);
}

// The store gives its rows newest first, a page at a time; the filter and
// the state queries' toggle are applied here, reading on until a page of
// rows is shown or the store has no more.
HistoryModel::Slice HistoryModel::Page(std::optional<std::int64_t> before) {
    Slice slice;
    slice.last = before;
    store::HistoryQuery query;
    query.limit = kPageSize;
    for (;;) {
        query.before = slice.last;
        std::vector<store::Entry> page = history_->List(query);
        for (store::Entry& e : page) {
            // Advanced for hidden entries too. When the slice fills halfway through a store page,
            // the rest of that page is dropped and the next call asks for it again from this id.
            slice.last = e.record.id;
            if (Shown(e)) {
                slice.rows.push_back(std::move(e));
                if (slice.rows.size() == kPageSize) {
                    return slice;
                }
            }
        }
        // Fewer entries than asked for means the store has no older ones. When the count is an
        // exact multiple of kPageSize, it takes one more, empty, query to learn it.
        if (page.size() < kPageSize) {
            slice.end = true;
            return slice;
        }
    }
}

std::vector<store::Entry> HistoryModel::All() {
    std::vector<store::Entry> rows;
    std::optional<std::int64_t> before;
    for (;;) {
        Slice slice = Page(before);
        std::move(slice.rows.begin(), slice.rows.end(), std::back_inserter(rows));
        before = slice.last;
        if (slice.end) {
            break;
        }
    }
    // Set only after the last page, so an error midway leaves both fields as they were.
    exhausted_ = true;
    lastRead_ = before;
    return rows;
}

// Reads from the newest row down to the last one shown, a page at a time.
// When the rows shown are all still there, the new ones go in at the top
// and the others are updated where they are; else (another program took
// rows out) the model starts again from what it read.
void HistoryModel::Reload() {
    if (Sorted()) {
        // Every row is loaded: read them all again and put them in order.
        std::vector<store::Entry> all = All();
        // All() has finished before the reset opens, so a store error reaches Refresh() with no
        // reset left unclosed.
        beginResetModel();
        rows_ = std::move(all);
        PutInOrder();
        endResetModel();
        return;
    }
    if (rows_.empty()) {
        Slice first = Page(std::nullopt);
        std::vector<store::Entry> page = std::move(first.rows);
        exhausted_ = first.end;
        lastRead_ = first.last;
        if (!page.empty()) {
            beginInsertRows({}, 0, static_cast<int>(page.size()) - 1);
            rows_ = std::move(page);
            endInsertRows();
        }
        return;
    }
    // With rows 9, 7, 5 displayed and 11, 10 new, reading stops below 5 and fresh holds 11, 10, 9,
    // 7, 5. firstOld points at 9, the tail equals rows_ and added is 2. Had 7 been removed, the
    // tail 9, 5 would be shorter than rows_ and lead to the reset.
    const std::int64_t bottom = rows_.back().record.id;
    std::vector<store::Entry> fresh;
    std::optional<std::int64_t> before;
    bool pastBottom = false;
    bool end = false;
    while (!pastBottom && !end) {
        Slice slice = Page(before);
        end = slice.end;
        for (store::Entry& e : slice.rows) {
            if (e.record.id < bottom) {
                // Older rows are let go here; lastRead_ is untouched, so fetchMore() still brings
                // them.
                pastBottom = true;
                break;
            }
            fresh.push_back(std::move(e));
        }
        before = slice.last;
    }
    if (end && !pastBottom) {
        exhausted_ = true;
    }
    const std::int64_t top = rows_.front().record.id;
    const auto firstOld =
        std::find_if(fresh.begin(), fresh.end(), [top](const store::Entry& e) { return e.record.id <= top; });
    const bool same =
        std::equal(firstOld, fresh.end(), rows_.begin(), rows_.end(),
                   [](const store::Entry& a, const store::Entry& b) { return a.record.id == b.record.id; });
    if (!same) {
        beginResetModel();
        rows_ = std::move(fresh);
        endResetModel();
        return;
    }
    const auto added = static_cast<int>(firstOld - fresh.begin());
    // The tail has the length of rows_, as just compared, so it overwrites it entry by entry;
    // erasing it then leaves only the new rows in fresh.
    std::move(firstOld, fresh.end(), rows_.begin());
    fresh.erase(firstOld, fresh.end());
    if (!rows_.empty()) {
        // Sent before the insertion, while the updated rows still start at 0. A new state under an
        // unchanged id reaches the views this way.
        emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, ColumnCount - 1));
    }
    if (added > 0) {
        beginInsertRows({}, 0, added - 1);
        rows_.insert(rows_.begin(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
        endInsertRows();
    }
}

// Takes the message from e, stops the poll and frees history_ before the database it was built on.
// rows_ is left alone, so loaded rows stay on view unless the caller cleared them. A reset or
// insertion under way must be closed before the call. Unavailable goes out last, when the model is
// already in its final state.
void HistoryModel::Fail(const store::Error& e) {
    problem_ = HistoryUnreadableText(e.kind(), e.file());
    poll_.stop();
    StopListening();
    history_.reset();
    db_.reset();
    emit Unavailable(problem_);
}

}  // namespace app
