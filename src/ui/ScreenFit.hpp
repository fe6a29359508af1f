#pragma once

class QWidget;

// A window on a screen smaller than it was made for (a 1920x1080 screen at
// 200 % has 960x540 to give, a 1366x768 one at 125 % about 1093x614).
namespace screenfit {

// The height of the frame the window manager puts above and below the
// client area: the frame's once it is known, a title bar's until then.
int FrameHeight(const QWidget& window);

// Moves `window` only as far as it takes for its frame to be wholly on its
// screen's free area; one larger than that area keeps its top left corner in it.
void KeepOnScreen(QWidget& window);

}  // namespace screenfit
