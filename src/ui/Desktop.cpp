#include "ui/Desktop.hpp"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include "app/texts.hpp"
#include "store/database.hpp"
#include "ui/BatchWindow.hpp"
#include "ui/HistoryWindow.hpp"
#include "ui/ScreenFit.hpp"
#include "ui/SharedStoreDialog.hpp"

namespace {

// A designed size can be more than a small screen has free (the batch
// window's 720 pixels on a 1366x768 laptop under its panel), which would
// put its buttons out of reach: before its first showing a window is made to
// fit beside the main window, with room for the frame the window manager adds.
void FitOnScreen(QWidget& window, const QWidget& beside) {
    const QScreen* screen = beside.screen();
    if (screen == nullptr) {
        return;
    }
    const QSize frame(16, 48);  // borders and a title bar, until the window manager tells
    window.resize(window.size().boundedTo(screen->availableGeometry().size() - frame));
}

}  // namespace

Desktop::Desktop(const std::string& baseAddress, app::AccountKeeper* account,
                 std::shared_ptr<app::HistoryRecorder> recorder)
    : recorder_(std::move(recorder)), form_(baseAddress) {
    form_.Runner().SetSink(recorder_);
    connect(recorder_.get(), &app::HistoryRecorder::Unavailable, &form_, &TForm1::ShowHistoryOff);
    connect(&form_, &TForm1::HistoryRequested, this, [this] { ShowHistory(); });
    connect(&form_, &TForm1::BatchRequested, this, [this] { ShowBatch(); });
    connect(&form_, &TForm1::SharedStoreRequested, this, [this] { ShowSharedStore(); });
    // The keyring may take seconds (a locked or silent one): it is asked
    // once the loop runs, the window already up.
    QTimer::singleShot(0, &form_, [this, account] { form_.UseAccount(account); });
    form_.installEventFilter(this);
}

bool Desktop::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &form_ || event->type() != QEvent::Close) {
        return QObject::eventFilter(watched, event);
    }
    if (batch_ && batch_->Busy()) {
        QMessageBox box(QMessageBox::Question, app::ApplicationTitle(QCoreApplication::applicationFilePath()),
                        app::CloseWhileBatchSendsText(), QMessageBox::Yes | QMessageBox::No, &form_);
        box.setObjectName(QStringLiteral("CloseWhileSendingBox"));
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(QMessageBox::No);
        if (box.exec() != QMessageBox::Yes) {
            event->ignore();
            return true;
        }
    }
    // The batch window's own close stops its run as Parar does; the
    // destructor waits for it.
    for (QWidget* other : {static_cast<QWidget*>(batch_.get()), static_cast<QWidget*>(history_.get())}) {
        if (other != nullptr) {
            other->close();
        }
    }
    return false;
}

// The other windows go first: their requests stop before the main window's.
Desktop::~Desktop() {
    sharedStore_.reset();
    batch_.reset();
    history_.reset();
}

HistoryWindow& Desktop::ShowHistory() {
    if (!history_) {
        history_ = std::make_unique<HistoryWindow>(form_.Runner().Client(), recorder_);
        history_->SetAccount([this] { return form_.TypedAccount(); });
        connect(history_.get(), &HistoryWindow::OrderChosen, &form_, &TForm1::UseOrder);
        FitOnScreen(*history_, form_);
        // Placed by us, in the middle of the free area: a window manager's
        // own placement may put part of it past the screen's edge.
        if (const QScreen* screen = form_.screen()) {
            const QRect room = screen->availableGeometry();
            const QSize framed = history_->size() + QSize(0, screenfit::FrameHeight(*history_));
            history_->move(room.center() - QPoint(framed.width() / 2, framed.height() / 2));
        }
    }
    history_->show();
    screenfit::KeepOnScreen(*history_);
    history_->raise();
    history_->activateWindow();
    return *history_;
}

BatchWindow& Desktop::ShowBatch() {
    if (!batch_) {
        // The batch keeps its journal and opt-outs in the history's file.
        batch_ = std::make_unique<BatchWindow>(form_.Runner().Client().BaseAddress(),
                                               recorder_->File().value_or(store::DefaultLocation()));
        batch_->SetAccount([this] { return form_.TypedAccount(); });
        FitOnScreen(*batch_, form_);
    }
    batch_->show();
    screenfit::KeepOnScreen(*batch_);
    batch_->raise();
    batch_->activateWindow();
    return *batch_;
}

void Desktop::SetStoreInUse(QString shown, bool fromEnvironment) {
    storeInUse_ = std::move(shown);
    storeFromEnvironment_ = fromEnvironment;
}

SharedStoreDialog& Desktop::ShowSharedStore() {
    if (!sharedStore_) {
        sharedStore_ = std::make_unique<SharedStoreDialog>(storeInUse_, storeFromEnvironment_, &form_);
    }
    sharedStore_->show();
    sharedStore_->raise();
    sharedStore_->activateWindow();
    return *sharedStore_;
}
