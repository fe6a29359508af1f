#pragma once

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/history_model.hpp"
#include "app/history_recorder.hpp"
#include "app/history_texts.hpp"
#include "app/order_queue.hpp"
#include "gateway/gateway.hpp"

namespace Ui {
class HistoryWindow;
}

// "Histórico de envios": the history in a table, newest first, with a
// filter; state queries and cancels of the orders in it, one request at a
// time and stoppable, each reply kept in the history; the order of a row
// for the main window; the order numbers to the clipboard; a CSV export.
// A window of its own, not modal.
class HistoryWindow : public QWidget {
    Q_OBJECT

public:
    // Requests go to `client`'s gateway and are recorded by `recorder`,
    // whose file the table shows; with no recorder the window makes one on
    // the default file.
    explicit HistoryWindow(gateway::Client client, std::shared_ptr<app::HistoryRecorder> recorder = nullptr,
                           QWidget* parent = nullptr);
    // Stops a run still going on and waits for its worker.
    ~HistoryWindow() override;

    // Where the account for the requests comes from: asked at each click,
    // (user, password) as typed. An empty user is refused with a message.
    void SetAccount(std::function<std::pair<QString, QString>()> userAndPassword);

    app::HistoryModel& Model() { return model_; }
    app::OrderQueue& Queue() { return queue_; }

public slots:
    // "Atualizar estados" (nothing while a run is going on: "Parar" stops it).
    void RefreshStates();
    // "Cancelar agendamento": the selected scheduled sends, after a confirmation.
    void CancelSchedules();
    // "Usar este pedido": OrderChosen with the current row's order.
    void UseSelectedOrder();
    // "Copiar" and Ctrl+C: the selected rows' order numbers, one a line.
    void CopyOrders();
    // "Exportar CSV…": asks for the file, then ExportCsvTo.
    void ExportCsv();
    // Writes every row the filter shows, with a header; false (after a
    // message) when the file cannot be written.
    bool ExportCsvTo(const QString& path);

signals:
    // An order number (Windows-1252, as the gateway gave it) to take as
    // the main window's current one.
    void OrderChosen(const std::string& order);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::optional<std::pair<std::string, std::string>> ReadAccount();
    std::vector<int> SelectedRows() const;
    void ChooseRow(int row);
    void StartRun(gateway::Action action, std::vector<std::string> orders, std::pair<std::string, std::string> account);
    void ShowProgress(int done, int total, const gateway::ActionRecord& record);
    void RunEnded(int done, int total);
    void UpdateButtons();
    void UpdateCount();
    void ShowNotice(const QString& text);
    void Tell(const QString& text);

    std::unique_ptr<Ui::HistoryWindow> ui_;
    std::shared_ptr<app::HistoryRecorder> recorder_;
    std::function<std::pair<QString, QString>()> account_;
    QTimer filterDelay_;
    std::vector<qint64> selectedIds_;
    gateway::Action runAction_ = gateway::Action::Status;
    app::CancelTally tally_;  // of the cancels run, told when the run ends
    QStringList refusals_;    // kept across a reread of the list
    app::HistoryModel model_;
    app::OrderQueue queue_;  // declared last: its worker stops first
};
