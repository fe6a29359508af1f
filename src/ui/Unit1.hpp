#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "gateway/gateway.hpp"

class QLabel;
class QPushButton;

namespace Ui {
class TForm1;
}

// The program's one window. Each button runs one gateway action; the fetch
// runs on a worker thread while the window stays live, one action at a time.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    // Throws std::invalid_argument for a base address the gateway refuses.
    explicit TForm1(std::string_view baseAddress = gateway::Gateway::kDefaultBaseAddress,
                    gateway::FetchOptions options = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    const gateway::Gateway& Gateway() const { return gateway_; }
    // True while a request is outstanding.
    bool Busy() const { return busy_; }

    // The executable's file name up to its first full stop, its first
    // character unchanged and the rest in lower case.
    static QString ApplicationTitle(const QString& executablePath);
    // A failure's message with a full stop appended when its last character
    // has a higher code than the full stop.
    static QString ErrorBoxText(const QString& message);
    // A reply as a result label shows it: Windows-1252 decoded, one line per line.
    static QString ShownText(std::string_view reply);
    // What the message costs, as the counter above the memo shows it.
    static QString CounterText(const QString& message);

public slots:
    void FormShow();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();

signals:
    // An action ended: its reply is shown, or its error box was closed.
    void ActionFinished();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Outcome {
        bool ok = false;
        std::string reply;  // or the failure's message
    };

    void Start(gateway::Action action);
    void Finish(gateway::Action action, Outcome outcome);
    std::optional<gateway::Inputs> ReadInputs(gateway::Action action);
    // The memo's text as the gateway receives it: lines joined by CR LF.
    QString MemoText() const;
    void UpdateCounter();
    void SetBusy(bool busy);
    void ShowError(const QString& message);
    QLabel* LabelFor(gateway::Action action) const;

    std::unique_ptr<Ui::TForm1> ui_;
    gateway::Gateway gateway_;
    bool busy_ = false;
    bool shown_ = false;
    // Disabling the focused button moves the focus on; it is given back after.
    QPointer<QWidget> focusBefore_;
    QPointer<QWidget> focusDuring_;
    std::jthread worker_;  // declared last: stopped and joined first
};
