#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <string>

#include "app/account.hpp"
#include "app/history_recorder.hpp"
#include "ui/Unit1.hpp"

class BatchWindow;
class HistoryWindow;
class SharedStoreDialog;

// The program's windows and what they share: the main window, the history
// and batch windows (each made when first asked for), the remembered account and the
// history they all record into. Each window learns what the others did from
// records and signals, wired here, never by reaching into one another.
class Desktop : public QObject {
    Q_OBJECT

public:
    // `account` may be null (nothing remembered) and must outlive the desktop.
    Desktop(const std::string& baseAddress, app::AccountKeeper* account,
            std::shared_ptr<app::HistoryRecorder> recorder = app::HistoryRecorder::Create());
    ~Desktop() override;

    TForm1& Main() { return form_; }
    // The history window, made and shown on the first call.
    HistoryWindow& ShowHistory();
    // The batch window, made and shown on the first call.
    BatchWindow& ShowBatch();
    // "Banco de dados compartilhado…", made and shown on the first call.
    SharedStoreDialog& ShowSharedStore();
    // What the windows' store is, for that dialog: the shared database's
    // URL without password (empty: the local file), and whether
    // TORPEDO_STORE chose it.
    void SetStoreInUse(QString shown, bool fromEnvironment);

protected:
    // Closing the main window closes the others, asking first while a batch is sending.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::shared_ptr<app::HistoryRecorder> recorder_;
    TForm1 form_;
    std::unique_ptr<HistoryWindow> history_;
    std::unique_ptr<BatchWindow> batch_;
    std::unique_ptr<SharedStoreDialog> sharedStore_;
    QString storeInUse_;
    bool storeFromEnvironment_ = false;
};
