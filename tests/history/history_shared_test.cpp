// The history model on a shared database (a throwaway PostgreSQL server):
// another desk's records come in as the server tells of them.
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QTest>
#include <memory>
#include <optional>
#include <string>

#include "app/history_model.hpp"
#include "store/database.hpp"
#include "store/history.hpp"
#include "store/store_support.hpp"
#include "support/pg_cluster.hpp"

using app::HistoryModel;
using gateway::Action;

class HistorySharedTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (const auto missing = testsupport::PgCluster::Missing()) {
            QSKIP(missing->c_str());
        }
        cluster_ = std::make_unique<testsupport::PgCluster>();
    }
    void cleanupTestCase() { cluster_.reset(); }
    void modelHearsAnotherDeskWithoutItsPoll();

private:
    std::unique_ptr<testsupport::PgCluster> cluster_;
    int databases_ = 0;
};

void HistorySharedTest::modelHearsAnotherDeskWithoutItsPoll() {
    const std::string url = cluster_->CreateDatabase("historico_" + std::to_string(++databases_));
    store::Database other(url);
    store::History history(other);
    storetest::AddSends(history, 3);
    HistoryModel model{std::filesystem::path(url)};
    QVERIFY(model.Problem().isEmpty());
    QCOMPARE(model.rowCount(), 3);
    QVERIFY(model.Listening());
    QItemSelectionModel selection(&model);
    selection.select(model.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);

    // Its poll comes every 30 s now: well after the wait here.
    store::Transaction transaction(other);
    storetest::Keep(history, storetest::Finished(Action::SendNow, "11900000001", "Novo", "OK 7001"));
    storetest::Keep(history, storetest::Finished(Action::SendNow, "11900000002", "Outro", "OK 7002"));
    QTest::qWait(50);
    QCOMPARE(model.rowCount(), 3);  // nothing told before the commit
    transaction.Commit();
    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 5, 10000);
    QCOMPARE(model.data(model.index(0, HistoryModel::Order)).toString(), QStringLiteral("7002"));
    QCOMPARE(selection.selectedRows().front().row(), 3);

    // A pending row, then its end: updated in place.
    const auto reply = [&] { return model.data(model.index(0, HistoryModel::Reply)).toString(); };
    gateway::ActionRecord pending = storetest::Finished(Action::SendNow, "11900000003", "Espera", "OK 7003");
    history.Started(pending);
    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 6, 10000);
    QVERIFY(reply().startsWith(QStringLiteral("sem resposta")));
    history.Finished(pending);
    QTRY_COMPARE_WITH_TIMEOUT(reply(), QStringLiteral("OK 7003"), 10000);
}

QTEST_GUILESS_MAIN(HistorySharedTest)
#include "history_shared_test.moc"
