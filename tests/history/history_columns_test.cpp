// The history's columns as one table: the list's header and cells and the
// CSV export's come from it, the export with the whole texts.
#include <QCoreApplication>
#include <QTest>
#include <string>

#include "app/history_model.hpp"
#include "store/database.hpp"
#include "store/desk.hpp"
#include "store/store_support.hpp"

using app::HistoryModel;
using gateway::Action;

class HistoryColumnsTest : public QObject {
    Q_OBJECT

private slots:
    void eachColumnInTheListAndTheExport_data();
    void eachColumnInTheListAndTheExport();
};

void HistoryColumnsTest::eachColumnInTheListAndTheExport_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("shown");     // in the list; empty: not compared
    QTest::addColumn<QString>("exported");  // in the CSV export
    const QString message = QStringLiteral(
        "Olá, sua consulta é amanhã às 9h30 na clínica da Rua das Flores, 120.\n"
        "Responda SIM para confirmar.");
    QTest::newRow("when") << int(HistoryModel::When) << "Data/hora"
                          << ""
                          << "";
    QTest::newRow("gateway: host in the list, whole address exported") << int(HistoryModel::Gateway) << "Gateway"
                                                                       << "127.0.0.1:8080"
                                                                       << "http://127.0.0.1:8080";
    QTest::newRow("action") << int(HistoryModel::Action) << "Ação"
                            << "Envio agendado"
                            << "Envio agendado";
    QTest::newRow("to") << int(HistoryModel::To) << "Para"
                        << "11987655551"
                        << "11987655551";
    QTest::newRow("message: one abridged line in the list, whole exported")
        << int(HistoryModel::Message) << "Mensagem"
        << QStringLiteral("Olá, sua consulta é amanhã às 9h30 na clínica da Rua das Fl…") << message;
    QTest::newRow("scheduled") << int(HistoryModel::Scheduled) << "Agendado para"
                               << "31/12/2030 09:30"
                               << "31/12/2030 09:30";
    QTest::newRow("parts") << int(HistoryModel::Parts) << "Partes"
                           << "1"
                           << "1";
    QTest::newRow("order") << int(HistoryModel::Order) << "Pedido"
                           << "5001"
                           << "5001";
    QTest::newRow("state: none read yet") << int(HistoryModel::State) << "Último estado"
                                          << ""
                                          << "";
    QTest::newRow("reply") << int(HistoryModel::Reply) << "Resposta"
                           << "OK 5001"
                           << "OK 5001";
    const QString desk = QString::fromStdString(store::DeskName());
    QTest::newRow("desk: the one that kept it") << int(HistoryModel::Desk) << "Mesa" << desk << desk;
}

void HistoryColumnsTest::eachColumnInTheListAndTheExport() {
    QFETCH(int, column);
    QFETCH(QString, header);
    QFETCH(QString, shown);
    QFETCH(QString, exported);
    storetest::TempData data;
    {
        store::Database db(data.File());
        store::History history(db);
        const std::string text =
            "Ol\xE1, sua consulta \xE9 amanh\xE3 \xE0s 9h30 na cl\xEDnica da Rua das Flores, 120.\r\n"
            "Responda SIM para confirmar.";
        storetest::Keep(history, storetest::Finished(Action::ScheduledSend, "11987655551", text, "OK 5001"));
    }
    const HistoryModel model(data.File());
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.columnCount(), int(HistoryModel::ColumnCount));
    const auto c = static_cast<HistoryModel::Column>(column);
    QCOMPARE(model.headerData(column, Qt::Horizontal).toString(), header);
    QCOMPARE(HistoryModel::HeaderOf(c), header);
    QCOMPARE(model.ExportHeader().at(column), header);
    QVERIFY(!HistoryModel::WidthSampleOf(c).isEmpty());
    const QString listed = model.data(model.index(0, column)).toString();
    const QString written = model.ExportRows().at(0).at(column);
    if (column == HistoryModel::When) {
        QVERIFY(!listed.isEmpty());
        QCOMPARE(written, listed);
        return;
    }
    QCOMPARE(listed, shown);
    QCOMPARE(written, exported);
    QCOMPARE(model.data(model.index(0, column), HistoryModel::ExportRole).toString(), exported);
}

QTEST_GUILESS_MAIN(HistoryColumnsTest)
#include "history_columns_test.moc"
