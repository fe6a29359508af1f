#include "ui/ScreenFit.hpp"

#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <algorithm>

namespace screenfit {

int FrameHeight(const QWidget& window) {
    const int known = window.frameGeometry().height() - window.height();
    return known > 0 ? known : window.style()->pixelMetric(QStyle::PM_TitleBarHeight);
}

void KeepOnScreen(QWidget& window) {
    const QScreen* screen = window.screen();
    if (screen == nullptr) {
        return;
    }
    const QRect room = screen->availableGeometry();
    QRect frame = window.frameGeometry();
    if (frame.size() == window.size()) {
        frame.setHeight(frame.height() + FrameHeight(window));  // not framed yet: room for the title bar
    }
    // The frame's left and top edges, brought in, as little as can be.
    const int left = std::max(room.left(), std::min(frame.left(), room.right() + 1 - frame.width()));
    const int top = std::max(room.top(), std::min(frame.top(), room.bottom() + 1 - frame.height()));
    if (left != frame.left() || top != frame.top()) {
        window.move(window.pos() + QPoint(left - frame.left(), top - frame.top()));
    }
}

}  // namespace screenfit
