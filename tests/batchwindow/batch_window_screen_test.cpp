// The batch window on the small screens operators have: a 1920x1080 screen
// at 200 % (960x540 to give) and a 1366x768 one at 125 % (1093x614), as the
// offscreen platform fakes them (see CMakeLists.txt).
#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "app/settings.hpp"
#include "store/store_support.hpp"
#include "support/window_helpers.hpp"
#include "ui/BatchWindow.hpp"
#include "ui/Desktop.hpp"
#include "ui/ScreenFit.hpp"

using testsupport::Child;

namespace {

QString Text(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString Text(const QSize& s) { return QStringLiteral("%1x%2").arg(s.width()).arg(s.height()); }

// The table's rows shown whole.
int WholeRows(const QTableView& table) {
    int rows = 0;
    for (int row = 0; row < table.model()->rowCount(); ++row) {
        const int top = table.rowViewportPosition(row);
        if (top >= 0 && top + table.rowHeight(row) <= table.viewport()->height()) {
            ++rows;
        }
    }
    return rows;
}

}  // namespace

class BatchWindowScreenTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void smallestSizeFitsTheScreen();
    void openedFromTheMainWindowEverythingIsInReach();
};

void BatchWindowScreenTest::initTestCase() {
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    if (room.height() > 620) {
        QSKIP("needs the small screens of CMakeLists.txt");
    }
}

// The window can be made as small as the screen with its frame: its layout
// asks no more (it asked 583 pixels at 2x before its options went in tabs).
void BatchWindowScreenTest::smallestSizeFitsTheScreen() {
    storetest::TempData data;
    BatchWindow window("http://127.0.0.1:9", store::DefaultPath());
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize smallest = window.minimumSizeHint();
    const QSize frame(16, 48);  // borders and a title bar, as the desktop allows for them
    QVERIFY2(smallest.height() + frame.height() <= room.height(),
             qPrintable(Text(smallest) + QStringLiteral(" on ") + Text(room)));
    QVERIFY2(smallest.width() + frame.width() <= room.width(),
             qPrintable(Text(smallest) + QStringLiteral(" on ") + Text(room)));
    // A file read changes nothing of it: the lines it fills keep their room.
    QVERIFY(window.SetFile(QStringLiteral(TORPEDO_BATCH_DATA "/lista.csv")));
    QCOMPARE(window.minimumSizeHint().height(), smallest.height());
}

// Opened as the main window opens it: wholly on the screen, every button
// inside it, and at 1366x768 the preview shows at least 6 rows.
void BatchWindowScreenTest::openedFromTheMainWindowEverythingIsInReach() {
    storetest::TempData data;
    Desktop desktop("http://127.0.0.1:9", nullptr);
    desktop.Main().show();
    BatchWindow& window = desktop.ShowBatch();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.SetFile(QStringLiteral(TORPEDO_BATCH_DATA "/lista.csv")));
    QCoreApplication::processEvents();
    const QRect room = window.screen()->availableGeometry();
    QVERIFY2(room.contains(window.frameGeometry()),
             qPrintable(Text(window.frameGeometry()) + QStringLiteral(" on ") + Text(room)));
    auto* tabs = Child<QTabWidget>(window, "AbasLote");
    for (int page = 0; page < tabs->count(); ++page) {
        tabs->setCurrentIndex(page);
        QCoreApplication::processEvents();
        for (QPushButton* button : window.findChildren<QPushButton*>()) {
            if (!button->isVisibleTo(&window)) {
                continue;  // on another page
            }
            const QRect at(button->mapTo(&window, QPoint(0, 0)), button->size());
            QVERIFY2(window.rect().contains(at), qPrintable(button->text() + u' ' + Text(at)));
        }
    }
    const auto* table = Child<QTableView>(window, "TblLinhas");
    const int rows = WholeRows(*table);
    const int wanted = room.height() >= 600 ? 6 : 3;
    QVERIFY2(rows >= wanted, qPrintable(QStringLiteral("%1 rows in %2").arg(rows).arg(Text(table->geometry()))));
}

QTEST_MAIN(BatchWindowScreenTest)
#include "batch_window_screen_test.moc"
