// The main and history windows on the small screens operators have: a
// 1920x1080 screen at 200 % (960x540 to give) and a 1366x768 one at 125 %,
// as the offscreen platform fakes them (see CMakeLists.txt).
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include "store/store_support.hpp"
#include "support/window_helpers.hpp"
#include "ui/Desktop.hpp"
#include "ui/HistoryWindow.hpp"
#include "ui/ScreenFit.hpp"

using testsupport::Child;

namespace {

QString Text(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

}  // namespace

class SmallScreenTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void mainWindowFitsAndScrollsWithItsLayoutKept();
    void historyWindowFitsAndMovesOnlyAsFarAsNeeded();
};

void SmallScreenTest::initTestCase() {
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    if (room.height() > 620) {
        QSKIP("needs the small screens of CMakeLists.txt");
    }
}

void SmallScreenTest::mainWindowFitsAndScrollsWithItsLayoutKept() {
    storetest::TempData data;
    Desktop desktop("http://127.0.0.1:9", nullptr);
    TForm1& form = desktop.Main();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const QRect room = form.screen()->availableGeometry();
    QVERIFY2(room.contains(form.frameGeometry()),
             qPrintable(Text(form.frameGeometry()) + QStringLiteral(" on ") + Text(room)));
    QCOMPARE(form.width(), 307);
    // Every control where the form puts it, relative to the others.
    auto* top = Child<QLabel>(form, "Label1");
    auto* last = Child<QPushButton>(form, "Button1");
    QCOMPARE(last->geometry().topLeft() - top->geometry().topLeft(), QPoint(0, 532 - 8));
    const bool capped = 583 + screenfit::FrameHeight(form) > room.height();
    auto* bar = form.findChild<QScrollBar*>(QStringLiteral("BarraRolagem"));
    if (!capped) {
        QCOMPARE(form.height(), 583);
        QVERIFY(bar == nullptr);
        return;
    }
    QVERIFY(form.height() < 583);
    QVERIFY(bar != nullptr && bar->isVisible());
    QCOMPARE(bar->focusPolicy(), Qt::NoFocus);  // the Tab order is the form's
    QVERIFY2(bar->x() > last->geometry().right(), qPrintable(Text(bar->geometry())));
    QCOMPARE(top->pos(), QPoint(12, 8));  // it opens at the top
    // Tab to a control below the fold: the content scrolls it into view.
    auto* send = Child<QPushButton>(form, "Button3");
    send->setFocus(Qt::TabFocusReason);
    last->setFocus(Qt::TabFocusReason);
    QVERIFY2(form.rect().contains(last->geometry()), qPrintable(Text(last->geometry())));
    QCOMPARE(last->geometry().topLeft() - top->geometry().topLeft(), QPoint(0, 532 - 8));
    // The bar reaches the end, and back to the top.
    bar->setValue(bar->maximum());
    QCOMPARE(last->geometry().bottom() + 1 + 16, form.height());  // the form's bottom margin shows
    bar->setValue(0);
    QCOMPARE(top->pos(), QPoint(12, 8));
}

void SmallScreenTest::historyWindowFitsAndMovesOnlyAsFarAsNeeded() {
    storetest::TempData data;
    Desktop desktop("http://127.0.0.1:9", nullptr);
    desktop.Main().show();
    HistoryWindow& history = desktop.ShowHistory();
    QVERIFY(QTest::qWaitForWindowExposed(&history));
    const QRect room = history.screen()->availableGeometry();
    QVERIFY2(room.contains(history.frameGeometry()),
             qPrintable(Text(history.frameGeometry()) + QStringLiteral(" on ") + Text(room)));
    for (QPushButton* button : history.findChildren<QPushButton*>()) {
        const QRect at(button->mapTo(&history, QPoint(0, 0)), button->size());
        QVERIFY2(history.rect().contains(at), qPrintable(button->text() + u' ' + Text(at)));
    }
    // Put partly past the right and bottom edges, it comes back just inside them.
    history.hide();
    history.move(room.right() - 100, room.bottom() - 50);
    desktop.ShowHistory();
    const QRect frame = history.frameGeometry();
    QVERIFY2(room.contains(frame), qPrintable(Text(frame)));
    QCOMPARE(frame.right(), room.right());
    QCOMPARE(frame.bottom(), room.bottom());
    // Already on the screen, it stays where it is.
    history.hide();
    history.move(room.left() + 10, room.top() + 10);
    const QPoint kept = history.pos();
    desktop.ShowHistory();
    QCOMPARE(history.pos(), kept);
}

QTEST_MAIN(SmallScreenTest)
#include "small_screen_test.moc"
