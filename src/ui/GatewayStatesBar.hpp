#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

// Under the batch window's totals: the batch's orders by the gateway's
// latest state, as the follow-up keeps them, and "Atualizar estados",
// which asks every open one now. Hidden while the window knows no batch
// with orders.
class GatewayStatesBar : public QWidget {
    Q_OBJECT

public:
    explicit GatewayStatesBar(QWidget* parent = nullptr);

    // Shows `text` (hidden when empty); the button asks only while orders are open.
    void Show(const QString& text, bool open);

signals:
    void RefreshClicked();

private:
    QLabel* label_;
    QPushButton* refresh_;
};
