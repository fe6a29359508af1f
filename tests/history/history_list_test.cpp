// The history list as the operator reads it: the filter's folding, the
// sort by a header, the row count, Enter on a row, the state queries left
// out until asked for, the columns that show at the default width.
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <string>

#include "app/history_model.hpp"
#include "app/history_recorder.hpp"
#include "app/history_texts.hpp"
#include "store/database.hpp"
#include "store/store_support.hpp"
#include "support/window_helpers.hpp"
#include "ui/HistoryWindow.hpp"

using app::HistoryModel;
using gateway::Action;
using storetest::TempData;
using testsupport::Child;

namespace {

QString Cell(const QAbstractItemModel& model, int row, int column) {
    return model.data(model.index(row, column)).toString();
}

QStringList Column(const QAbstractItemModel& model, int column) {
    QStringList cells;
    for (int row = 0; row < model.rowCount(); ++row) {
        cells << Cell(model, row, column);
    }
    return cells;
}

// Three sends and a state query of the first, in this order.
void KeepFew(const std::filesystem::path& file) {
    store::Database db(file);
    store::History history(db);
    storetest::Keep(history, storetest::Finished(Action::SendNow, "11987655551", "Bom dia, Jo\xE3o", "OK 5001"));
    storetest::Keep(history, storetest::Finished(Action::SendNow, "21933334444", "Oi Ana", "OK 98"));
    storetest::Keep(history, storetest::Finished(Action::SendNow, "11911112222", "Promo\r\n  de ver\xE3o", "OK 700"));
    storetest::Keep(history, storetest::Finished(Action::Status, "", "", "AGENDADO", "5001"));
}

}  // namespace

class HistoryListTest : public QObject {
    Q_OBJECT

private slots:
    void filterFoldsAccentsCaseBlanksAndNumberMarks_data();
    void filterFoldsAccentsCaseBlanksAndNumberMarks();
    void rowCountText();
    void sortingReadsEveryRowAndOrdersThem();
    void windowSortsByAClickedHeader();
    void stateQueriesAreLeftOutUntilAskedFor();
    void enterOnARowUsesItsOrder();
    void gatewayAndStateColumnsShowAtTheDefaultWidth();
    void anotherGatewaysOrderIsRefused();
};

void HistoryListTest::filterFoldsAccentsCaseBlanksAndNumberMarks_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("orders");
    QTest::newRow("none") << "" << QStringList{"5001", "700", "98", "5001"};
    QTest::newRow("accents left out") << "Joao" << QStringList{"5001"};
    QTest::newRow("accents typed, any case") << "JOÃO" << QStringList{"5001"};
    QTest::newRow("accents in the text only") << "verao" << QStringList{"700"};
    QTest::newRow("blanks and line breaks as one") << "promo de" << QStringList{"700"};
    QTest::newRow("a number as written") << "(11) 98765" << QStringList{"5001"};
    QTest::newRow("with a dash") << "98765-5551" << QStringList{"5001"};
    QTest::newRow("an order") << "5001" << QStringList{"5001", "5001"};
    QTest::newRow("text with digits stays text") << "dia, 11" << QStringList{};
    QTest::newRow("nothing") << "nada" << QStringList{};
}

void HistoryListTest::filterFoldsAccentsCaseBlanksAndNumberMarks() {
    QFETCH(QString, filter);
    QFETCH(QStringList, orders);
    TempData data;
    KeepFew(data.File());
    HistoryModel model(data.File());
    model.SetFilter(filter);
    QCOMPARE(Column(model, HistoryModel::Order), orders);
}

void HistoryListTest::rowCountText() {
    QCOMPARE(app::RowCountText(0, true), QStringLiteral("0 linhas"));
    QCOMPARE(app::RowCountText(1, true), QStringLiteral("1 linha"));
    QCOMPARE(app::RowCountText(200, false), QStringLiteral("200 linhas ou mais"));
}

void HistoryListTest::sortingReadsEveryRowAndOrdersThem() {
    TempData data;
    {
        store::Database db(data.File());
        store::History history(db);
        storetest::AddSends(history, 450);  // orders 1000 to 1449, numbers rising with them
    }
    HistoryModel model(data.File());
    QCOMPARE(model.rowCount(), 200);
    model.sort(HistoryModel::Order, Qt::AscendingOrder);
    QCOMPARE(model.rowCount(), 450);
    QVERIFY(model.Whole());
    QVERIFY(!model.canFetchMore({}));
    for (int row = 0; row < 450; ++row) {
        QCOMPARE(Cell(model, row, HistoryModel::Order), QString::number(1000 + row));
        QCOMPARE(model.EntryAt(row).record.id, row + 1);
    }
    model.sort(HistoryModel::To, Qt::DescendingOrder);
    QCOMPARE(Cell(model, 0, HistoryModel::To), QStringLiteral("11987610449"));
    QCOMPARE(Cell(model, 449, HistoryModel::To), QStringLiteral("11987610000"));
    // Back to newest first.
    model.sort(HistoryModel::When, Qt::DescendingOrder);
    QCOMPARE(model.data(model.index(0, 0), HistoryModel::IdRole).toLongLong(), 450);
    QCOMPARE(model.data(model.index(449, 0), HistoryModel::IdRole).toLongLong(), 1);
}

void HistoryListTest::windowSortsByAClickedHeader() {
    TempData data;
    KeepFew(data.File());
    HistoryWindow window(gateway::Client(), app::HistoryRecorder::Create(data.File()));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* table = Child<QTableView>(window, "Tabela");
    QHeaderView* header = table->horizontalHeader();
    const app::HistoryModel& model = window.Model();
    QCOMPARE(Column(model, HistoryModel::Order), (QStringList{"700", "98", "5001"}));
    table->selectRow(2);  // 5001
    const auto click = [&](int column) {
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    };
    click(HistoryModel::Order);
    const QStringList once = Column(model, HistoryModel::Order);
    click(HistoryModel::Order);
    const QStringList twice = Column(model, HistoryModel::Order);
    // Numbers by their value, both ways.
    QVERIFY2((once == QStringList{"98", "700", "5001"} && twice == QStringList{"5001", "700", "98"}) ||
                 (twice == QStringList{"98", "700", "5001"} && once == QStringList{"5001", "700", "98"}),
             qPrintable(once.join(u' ') + u'/' + twice.join(u' ')));
    // The selection stayed on its row.
    const QModelIndexList selected = table->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(Cell(model, selected.front().row(), HistoryModel::Order), QStringLiteral("5001"));
    click(HistoryModel::Message);
    const QStringList messages = Column(model, HistoryModel::Message);
    QVERIFY2(messages.front().startsWith(u"Bom") || messages.front().startsWith(u"Promo"),
             qPrintable(messages.join(u'|')));
}

void HistoryListTest::stateQueriesAreLeftOutUntilAskedFor() {
    TempData data;
    KeepFew(data.File());
    HistoryWindow window(gateway::Client(), app::HistoryRecorder::Create(data.File()));
    window.show();
    const app::HistoryModel& model = window.Model();
    auto* toggle = Child<QCheckBox>(window, "ChkConsultas");
    auto* count = Child<QLabel>(window, "LblContagem");
    QVERIFY(!toggle->isChecked());
    QCOMPARE(Column(model, HistoryModel::Action), (QStringList{"Envio", "Envio", "Envio"}));
    // The query's reply is on its send.
    QVERIFY(Cell(model, 2, HistoryModel::State).startsWith(u"AGENDADO ("));
    QCOMPARE(count->text(), QStringLiteral("3 linhas"));
    toggle->click();
    QCOMPARE(Column(model, HistoryModel::Action), (QStringList{"Estado", "Envio", "Envio", "Envio"}));
    QCOMPARE(count->text(), QStringLiteral("4 linhas"));
    Child<QLineEdit>(window, "EdtFiltro")->setText(QStringLiteral("Joao"));
    QTRY_COMPARE_WITH_TIMEOUT(count->text(), QStringLiteral("1 linha"), 5000);
}

void HistoryListTest::enterOnARowUsesItsOrder() {
    TempData data;
    KeepFew(data.File());
    HistoryWindow window(gateway::Client(), app::HistoryRecorder::Create(data.File()));
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QSignalSpy chosen(&window, &HistoryWindow::OrderChosen);
    auto* table = Child<QTableView>(window, "Tabela");
    table->setFocus();
    table->setCurrentIndex(window.Model().index(1, 0));
    QTest::keyClick(table, Qt::Key_Return);
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen.at(0).at(0).value<std::string>(), std::string("98"));
    QTest::keyClick(table, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(chosen.count(), 1);  // the keypad's Enter carries a modifier the filter does not take
}

void HistoryListTest::gatewayAndStateColumnsShowAtTheDefaultWidth() {
    TempData data;
    KeepFew(data.File());
    HistoryWindow window(gateway::Client(), app::HistoryRecorder::Create(data.File()));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* table = Child<QTableView>(window, "Tabela");
    const int room = table->viewport()->width();
    for (int column : {int(HistoryModel::Gateway), int(HistoryModel::State)}) {
        const int right = table->columnViewportPosition(column) + table->columnWidth(column);
        QVERIFY2(right <= room,
                 qPrintable(QStringLiteral("column %1 ends at %2 of %3").arg(column).arg(right).arg(room)));
    }
    QCOMPARE(Cell(window.Model(), 0, HistoryModel::Gateway), QStringLiteral("127.0.0.1:8080"));
    QCOMPARE(window.Model().data(window.Model().index(0, HistoryModel::Gateway), Qt::ToolTipRole).toString(),
             QStringLiteral("http://127.0.0.1:8080"));
}

void HistoryListTest::anotherGatewaysOrderIsRefused() {
    TempData data;
    const gateway::Client own("http://127.0.0.1:9");
    {
        store::Database db(data.File());
        store::History history(db);
        gateway::ActionRecord ours = storetest::Finished(Action::ScheduledSend, "11987654321", "Nosso", "OK 4001");
        ours.baseAddress = own.BaseAddress();
        storetest::Keep(history, ours);
        storetest::Keep(history, storetest::Finished(Action::ScheduledSend, "11987654321", "Outro", "OK 4002"));
    }
    HistoryWindow window(own, app::HistoryRecorder::Create(data.File()));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const app::HistoryModel& model = window.Model();
    QCOMPARE(Cell(model, 0, HistoryModel::Order), QStringLiteral("4002"));
    QSignalSpy chosen(&window, &HistoryWindow::OrderChosen);
    auto* table = Child<QTableView>(window, "Tabela");
    table->selectRow(0);
    testsupport::SeenBox said;
    testsupport::CloseNextBox(said);
    window.UseSelectedOrder();
    QTRY_VERIFY_WITH_TIMEOUT(said.seen, 5000);
    QCOMPARE(chosen.count(), 0);
    QCOMPARE(said.text, app::OtherGatewayText(QStringLiteral("4002"), QStringLiteral("http://127.0.0.1:8080"),
                                              QString::fromStdString(own.BaseAddress())));
    // Nor are its state and cancel offered to this gateway.
    QCOMPARE(window.Model().OrdersToQuery({0}, own.BaseAddress()).size(), 0u);
    QCOMPARE(window.Model().SchedulesToCancel({0}, own.BaseAddress()).size(), 0u);
    table->selectRow(1);
    window.UseSelectedOrder();
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen.at(0).at(0).value<std::string>(), std::string("4001"));
}

QTEST_MAIN(HistoryListTest)
#include "history_list_test.moc"
