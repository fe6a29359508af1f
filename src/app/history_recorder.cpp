#include "app/history_recorder.hpp"

#include <QMetaObject>
#include <QThread>

#include "app/history_texts.hpp"

namespace app {

HistoryRecorder::HistoryRecorder(std::optional<std::filesystem::path> file, QObject* parent)
    : QObject(parent), sink_(std::move(file), [this](const store::Error& why) { TurnedOff(why); }) {}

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

void HistoryRecorder::TurnedOff(const store::Error& why) {
    const QString text = HistoryOffText(why.kind(), why.file());
    {
        std::lock_guard lock(mutex_);
        offText_ = text;
    }
    QMetaObject::invokeMethod(
        this, [this, text] { emit Unavailable(text); }, Qt::QueuedConnection);
}

QString HistoryRecorder::OffText() const {
    std::lock_guard lock(mutex_);
    return offText_;
}

void HistoryRecorder::Started(gateway::ActionRecord& record) { sink_.Started(record); }

void HistoryRecorder::Finished(const gateway::ActionRecord& record) { sink_.Finished(record); }

}  // namespace app
