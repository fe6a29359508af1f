#include "app/history_model.hpp"

#include <algorithm>
#include <unordered_set>

#include "app/history_texts.hpp"
#include "app/texts.hpp"
#include "gateway/answers.hpp"

namespace app {
namespace {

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

}  // namespace

HistoryModel::HistoryModel(std::optional<std::filesystem::path> file, QObject* parent) : QAbstractTableModel(parent) {
    std::filesystem::path path = file.value_or("torpedo.sqlite");
    try {
        if (!file) {
            path = store::DefaultPath();
        }
        // Only reads: the page check of the whole file, tens of milliseconds
        // on a large one, is left to the writers.
        store::Database::Options options;
        options.checkPages = false;
        db_ = std::make_unique<store::Database>(path, options);
        history_ = std::make_unique<store::History>(*db_);
        mark_ = history_->Changes();
        rows_ = Page(std::nullopt);
        exhausted_ = rows_.size() < kPageSize;
    } catch (const store::Error& e) {
        problem_ = HistoryUnreadableText(e.kind(), e.file().empty() ? path : e.file());
        history_.reset();
        db_.reset();
        rows_.clear();
        return;
    }
    poll_.setInterval(1000);
    connect(&poll_, &QTimer::timeout, this, &HistoryModel::Refresh);
    poll_.start();
}

HistoryModel::~HistoryModel() = default;

int HistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (section) {
        case When:
            return QStringLiteral("Data/hora");
        case Action:
            return QStringLiteral("Ação");
        case To:
            return QStringLiteral("Para");
        case Message:
            return QStringLiteral("Mensagem");
        case Scheduled:
            return QStringLiteral("Agendado para");
        case Parts:
            return QStringLiteral("Partes");
        case Order:
            return QStringLiteral("Pedido");
        case State:
            return QStringLiteral("Último estado");
        case Reply:
            return QStringLiteral("Resposta");
        default:
            return {};
    }
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) {
        return {};
    }
    const store::Entry& e = rows_[static_cast<std::size_t>(index.row())];
    const gateway::ActionRecord& r = e.record;
    switch (role) {
        case IdRole:
            return QVariant::fromValue<qint64>(r.id);
        case OrderRole: {
            const std::string order = OrderOf(e);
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
            return {};
        case Qt::DisplayRole:
        case ExportRole:
            break;
        default:
            return {};
    }
    const bool whole = role == ExportRole;
    switch (index.column()) {
        case When:
            return DateTimeText(r.started);
        case Action:
            return e.batchId ? QStringLiteral("%1 · lote %2").arg(ActionName(r.action)).arg(*e.batchId)
                             : ActionName(r.action);
        case To:
            return FromGateway(r.number);
        case Message:
            return whole ? ShownText(r.message) : OneLine(FromGateway(r.message), kMessageShown);
        case Scheduled:
            return ScheduleText(r);
        case Parts:
            return IsSend(r.action) ? QString::number(r.parts) : QString();
        case Order:
            return FromGateway(OrderOf(e));
        case State:
            return e.state ? StateText(*e.state) : QString();
        case Reply: {
            QString text = ResponseText(e);
            return whole ? text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")) : OneLine(text, kReplyShown);
        }
        default:
            return {};
    }
}

bool HistoryModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && history_ && !exhausted_;
}

void HistoryModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent)) {
        return;
    }
    std::vector<store::Entry> page;
    try {
        page = Page(rows_.empty() ? std::nullopt : std::optional(rows_.back().record.id));
    } catch (const store::Error& e) {
        Fail(e);
        return;
    }
    exhausted_ = page.size() < kPageSize;
    if (page.empty()) {
        return;
    }
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(page.size()) - 1);
    std::move(page.begin(), page.end(), std::back_inserter(rows_));
    endInsertRows();
}

void HistoryModel::FetchAll() {
    while (canFetchMore({})) {
        fetchMore({});
    }
}

QStringList HistoryModel::ExportHeader() const {
    QStringList header;
    for (int c = 0; c < ColumnCount; ++c) {
        header << headerData(c, Qt::Horizontal).toString();
    }
    return header;
}

QList<QStringList> HistoryModel::ExportRows() const {
    QList<QStringList> rows;
    rows.reserve(static_cast<qsizetype>(rows_.size()));
    for (int row = 0; row < rowCount(); ++row) {
        QStringList fields;
        for (int c = 0; c < ColumnCount; ++c) {
            fields << data(index(row, c), ExportRole).toString();
        }
        rows << fields;
    }
    return rows;
}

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
    beginResetModel();
    try {
        mark_ = history_->Changes();
        rows_ = Page(std::nullopt);
        exhausted_ = rows_.size() < kPageSize;
    } catch (const store::Error& e) {
        rows_.clear();
        endResetModel();
        Fail(e);
        return;
    }
    endResetModel();
}

void HistoryModel::Refresh() {
    if (!history_) {
        return;
    }
    try {
        const store::ChangeMark mark = history_->Changes();
        if (mark == mark_) {
            return;
        }
        mark_ = mark;
        Reload();
    } catch (const store::Error& e) {
        Fail(e);
    }
}

std::vector<store::Entry> HistoryModel::Page(std::optional<std::int64_t> before) {
    store::HistoryQuery query;
    query.filter = filter_.toStdString();
    query.limit = kPageSize;
    query.before = before;
    return history_->List(query);
}

// Reads from the newest row down to the last one shown, a page at a time.
// When the rows shown are all still there, the new ones go in at the top
// and the others are updated where they are; else (another program took
// rows out) the model starts again from what it read.
void HistoryModel::Reload() {
    if (rows_.empty()) {
        std::vector<store::Entry> page = Page(std::nullopt);
        exhausted_ = page.size() < kPageSize;
        if (!page.empty()) {
            beginInsertRows({}, 0, static_cast<int>(page.size()) - 1);
            rows_ = std::move(page);
            endInsertRows();
        }
        return;
    }
    const std::int64_t bottom = rows_.back().record.id;
    std::vector<store::Entry> fresh;
    std::optional<std::int64_t> before;
    bool pastBottom = false;
    bool end = false;
    while (!pastBottom && !end) {
        std::vector<store::Entry> page = Page(before);
        end = page.size() < kPageSize;
        for (store::Entry& e : page) {
            if (e.record.id < bottom) {
                pastBottom = true;
                break;
            }
            fresh.push_back(std::move(e));
        }
        if (!page.empty()) {
            before = page.back().record.id;
        }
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
    std::move(firstOld, fresh.end(), rows_.begin());
    fresh.erase(firstOld, fresh.end());
    if (!rows_.empty()) {
        emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, ColumnCount - 1));
    }
    if (added > 0) {
        beginInsertRows({}, 0, added - 1);
        rows_.insert(rows_.begin(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
        endInsertRows();
    }
}

void HistoryModel::Fail(const store::Error& e) {
    problem_ = HistoryUnreadableText(e.kind(), e.file());
    poll_.stop();
    history_.reset();
    db_.reset();
    emit Unavailable(problem_);
}

}  // namespace app
