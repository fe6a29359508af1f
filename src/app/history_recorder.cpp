#include "app/history_recorder.hpp"

#include <QMetaObject>
#include <QThread>

#include "app/history_texts.hpp"
#include "store/database.hpp"
#include "store/error.hpp"
#include "store/history.hpp"

namespace app {

HistoryRecorder::HistoryRecorder(std::optional<std::filesystem::path> file, QObject* parent)
    : QObject(parent), file_(std::move(file)) {}

HistoryRecorder::~HistoryRecorder() = default;

std::shared_ptr<HistoryRecorder> HistoryRecorder::Create(std::optional<std::filesystem::path> file) {
    return std::shared_ptr<HistoryRecorder>(new HistoryRecorder(std::move(file)), [](HistoryRecorder* recorder) {
        if (recorder->thread() == QThread::currentThread()) {
            delete recorder;
        } else {
            recorder->deleteLater();
        }
    });
}

template <class Work>
void HistoryRecorder::Record(Work&& work) {
    if (off_.load()) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (off_.load()) {
        return;
    }
    std::filesystem::path file = file_.value_or("torpedo.sqlite");
    QString text;
    try {
        if (!history_) {
            if (!file_) {
                file = store::DefaultPath();
            }
            db_ = std::make_unique<store::Database>(file);
            history_ = std::make_unique<store::History>(*db_);
        }
        work(*history_);
        return;
    } catch (const store::Error& e) {
        text = HistoryOffText(e.kind(), e.file().empty() ? file : e.file());
    } catch (const std::exception&) {
        // Out of memory and the like: still never in the way of the sending.
        text = HistoryOffText(store::Error::Kind::Other, db_ ? db_->Path() : file);
    }
    off_ = true;
    offText_ = text;
    history_.reset();
    db_.reset();
    QMetaObject::invokeMethod(
        this, [this, text] { emit Unavailable(text); }, Qt::QueuedConnection);
}

QString HistoryRecorder::OffText() const {
    std::lock_guard lock(mutex_);
    return offText_;
}

void HistoryRecorder::Started(gateway::ActionRecord& record) {
    Record([&](store::History& history) { history.Started(record); });
}

void HistoryRecorder::Finished(const gateway::ActionRecord& record) {
    Record([&](store::History& history) { history.Finished(record); });
}

}  // namespace app
