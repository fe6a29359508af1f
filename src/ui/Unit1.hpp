#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/account.hpp"
#include "app/action_runner.hpp"
#include "gateway/gateway.hpp"
#include "gateway/record.hpp"

class QLabel;
class QAction;
class QMenu;
class QPushButton;
class QScrollBar;

namespace Ui {
class TForm1;
}

// The program's main window. Each button runs one gateway action through
// the action runner; the window shows the record the runner gives back.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    // Throws gateway::BaseAddressError for a base address the gateway refuses.
    explicit TForm1(std::string_view baseAddress = gateway::Client::kDefaultBaseAddress,
                    gateway::FetchOptions options = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    const gateway::Session& Session() const { return session_; }
    // The runner of this window's actions: whoever wants their records listens to it.
    app::ActionRunner& Runner() { return runner_; }
    // True while a request is outstanding.
    bool Busy() const { return runner_.Busy(); }
    // The menu of the button at the top right: the history, the batch, and
    // whether to remember the account.
    QMenu* Menu() const;

    // Fills the account fields from what `account` remembers and, from now
    // on, keeps them there as "Lembrar usuário e senha" says. May be null
    // (nothing remembered); must outlive the window.
    void UseAccount(app::AccountKeeper* account);
    // The user name and password as typed, for the other windows' requests.
    std::pair<QString, QString> TypedAccount() const;
    // Why the account is not remembered, once it has been said; empty otherwise.
    QString KeyringNotice() const { return keyringNotice_; }

public slots:
    void FormShow();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    // Makes `order` the current order number and shows it, as a send would.
    void UseOrder(const std::string& order);
    // Says, once and without stopping anything, that the history is off.
    void ShowHistoryOff(const QString& text);

signals:
    // A click has been dealt with: its reply is shown, or its error box was closed.
    void ActionFinished();
    // The menu's "Histórico de envios" (Ctrl+H) and "Envio em lote…" (Ctrl+L).
    void HistoryRequested();
    void BatchRequested();
    void SharedStoreRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Start(gateway::Action action);
    void Show(const gateway::ActionRecord& record);
    std::optional<gateway::Inputs> ReadInputs(gateway::Action action);
    // The memo's text as the gateway receives it: lines joined by CR LF.
    QString MemoText() const;
    void UpdateCounter();
    // Swaps the memo's accents for plain letters, as the counter offers.
    void SwapAccents();
    void SetBusy(bool busy);
    void ShowError(const QString& message);
    QLabel* LabelFor(gateway::Action action) const;
    // How wide a reply label may grow: up to the menu button, never under it.
    int ReplyRoom(const QLabel* label) const;
    bool IsRepeatedClick(QObject* button, ulong timestamp);
    void BuildMenu();
    // On a screen shorter than the window, caps its height to the screen
    // and lets its content scroll, every control where it was relative to the others.
    void FitToScreen();
    void ScrollTo(int offset);
    // Scrolls so that the focused control shows whole.
    void Reveal(QWidget* focused);
    // Says once, near the menu button, why the account is not remembered.
    void NoteKeyringProblem(const app::KeyringResult& problem);

    std::unique_ptr<Ui::TForm1> ui_;
    app::AccountKeeper* account_ = nullptr;
    QAction* remember_ = nullptr;
    // The counter's "sem acentos" offer, from the keyboard and the memo's menu.
    QAction* swap_ = nullptr;
    QScrollBar* scroll_ = nullptr;  // only on a screen shorter than the window
    int scrolled_ = 0;
    QMetaObject::Connection focusWatch_;  // the application's, cut before the window goes
    QString keyringNotice_;
    bool historyOffShown_ = false;
    // The account the running action was sent with, to remember on success.
    std::pair<QString, QString> sentAccount_;
    gateway::Session session_;
    bool shown_ = false;
    // Where the focus was before a request, given back after it.
    QPointer<QWidget> focusBefore_;
    // When each send or cancel button was last pressed, to drop a double click.
    QHash<QObject*, ulong> lastPress_;
    app::ActionRunner runner_;  // declared last: its worker stops first
};
