// Opening the history window over 100,000 records against over 100: the
// window made, shown, its first page read and painted. Each database is
// made once in a temporary folder, removed at exit. With --loop=big N or
// --loop=small N it instead opens N windows after one of each to warm up,
// for counting instructions under callgrind.
#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QTableView>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "app/history_model.hpp"
#include "app/history_recorder.hpp"
#include "bench_support.hpp"
#include "gateway/gateway.hpp"
#include "gateway/record.hpp"
#include "store/database.hpp"
#include "store/history.hpp"
#include "ui/HistoryWindow.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kBig = 100000;
constexpr int kSmall = 100;

benchsupport::TempFolder& Folder() {
    static benchsupport::TempFolder folder;
    return folder;
}

// A history of `count` rows (even): scheduled sends, each followed by the
// state query of its order, whose reply is that order's state. The first
// pair goes through store::History, as the program writes it; the others
// are copies of it made by one SQL statement, in one transaction.
fs::path DatabaseOf(int count) {
    static std::map<int, fs::path> made;
    if (const auto it = made.find(count); it != made.end()) {
        return it->second;
    }
    const fs::path file = Folder().Path() / ("history-" + std::to_string(count) + ".sqlite");
    store::Database db(file);
    store::History history(db);
    gateway::ActionRecord send;
    send.action = gateway::Action::ScheduledSend;
    send.origin = "window";
    send.baseAddress = "http://127.0.0.1:8080";
    send.user = "demo";
    send.number = "11987654321";
    send.message = "Ol\xE1, sua consulta \xE9 amanh\xE3 \xE0s 9h30. Responda SIM para confirmar.";
    send.parts = 1;
    send.date = "31/12/2030";
    send.time = "09:30";
    send.started = std::chrono::system_clock::now() - std::chrono::hours(24 * 365);
    send.ended = send.started + std::chrono::milliseconds(120);
    send.reply = "OK 1";
    send.order = "1";
    history.Started(send);
    history.Finished(send);
    gateway::ActionRecord status;
    status.action = gateway::Action::Status;
    status.origin = "window";
    status.baseAddress = send.baseAddress;
    status.user = "demo";
    status.orderSent = "1";
    status.started = send.ended + std::chrono::seconds(1);
    status.ended = status.started + std::chrono::milliseconds(80);
    status.reply = "AGENDADO";
    history.Started(status);
    history.Finished(status);

    SQLite::Transaction transaction(db.Sql());
    db.Sql().exec(R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )sql" +
                  std::to_string(count / 2 - 1) + R"sql()
INSERT INTO history (started_ms, ended_ms, base_address, action, origin, user_name, number, message, sched_time,
                     sched_date, parts, order_sent, reply, order_given, outcome)
SELECT h.started_ms + n.i * 2000, h.ended_ms + n.i * 2000, h.base_address, h.action, h.origin, h.user_name,
       CASE WHEN h.number IS NULL THEN NULL ELSE printf('119%08d', 87000000 + n.i % 5000) END,
       CASE WHEN h.message IS NULL THEN NULL ELSE h.message || ' Pedido ' || n.i END,
       h.sched_time, h.sched_date, h.parts,
       CASE WHEN h.order_sent IS NULL THEN NULL ELSE CAST(100000 + n.i AS TEXT) END,
       CASE WHEN h.action = 'status' THEN CASE WHEN n.i % 4 = 0 THEN CAST('ENVIADO' AS BLOB) ELSE h.reply END
            ELSE CAST('OK ' || (100000 + n.i) AS BLOB) END,
       CASE WHEN h.order_given IS NULL THEN NULL ELSE CAST(100000 + n.i AS TEXT) END,
       h.outcome
FROM n, history h WHERE h.id IN (1, 2) ORDER BY n.i, h.id;
INSERT INTO order_states (base_address, order_number, reply, read_ms, history_id)
SELECT base_address, order_sent, reply, ended_ms, id FROM history WHERE action = 'status' AND id > 2;
)sql");
    transaction.commit();
    if (db.Sql().execAndGet("SELECT count(*) FROM history").getInt() != count) {
        throw std::runtime_error("the history was not made whole");
    }
    made[count] = file;
    return file;
}

// Counts the paint events of the table's viewport.
class Paints : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

// Opens one window on the recorder's file: made, shown, painted; gives the
// rows loaded and the table's paints.
std::pair<int, int> OpenWindow(const std::shared_ptr<app::HistoryRecorder>& recorder) {
    int rows = 0;
    Paints paints;
    {
        HistoryWindow window(gateway::Client(), recorder);
        window.findChild<QTableView*>()->viewport()->installEventFilter(&paints);
        window.show();
        // The platform's expose event, handled here, paints the window
        // (what the table shows of the first page included).
        QCoreApplication::processEvents();
        rows = window.Model().rowCount();
    }
    // What the window posted (deferred deletes and the like) is handled
    // in each round, so it does not pile up.
    QCoreApplication::sendPostedEvents();
    return {rows, paints.count};
}

void BM_OpenHistoryWindow(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path file = DatabaseOf(count);
    const auto recorder = app::HistoryRecorder::Create(file);
    // The window leaves the state queries' own rows out: half the history, a page at most.
    const int expected = std::min(count / 2, static_cast<int>(app::HistoryModel::kPageSize));
    for (auto _ : state) {
        const auto [rows, paints] = OpenWindow(recorder);
        if (rows != expected || paints == 0) {
            state.SkipWithError("the first page was not loaded and painted");
        }
    }
}

}  // namespace

BENCHMARK(BM_OpenHistoryWindow)->Arg(kSmall)->Arg(kBig)->UseRealTime();

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    for (int i = 1; i + 1 < argc; ++i) {
        const bool big = std::strcmp(argv[i], "--loop=big") == 0;
        if (big || std::strcmp(argv[i], "--loop=small") == 0) {
            const int rounds = std::atoi(argv[i + 1]);
            const auto bigRecorder = app::HistoryRecorder::Create(DatabaseOf(kBig));
            const auto smallRecorder = app::HistoryRecorder::Create(DatabaseOf(kSmall));
            OpenWindow(bigRecorder);
            OpenWindow(smallRecorder);
            for (int round = 0; round < rounds; ++round) {
                OpenWindow(big ? bigRecorder : smallRecorder);
            }
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
