#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace app {
class BatchFollowUp;
}

// Under the batch window's totals: the window's batch's orders by the
// gateway's latest state, as the follow-up keeps them, and "Atualizar
// estados", which asks every open one now. Hidden while the window knows
// no batch with orders sent.
class GatewayStatesBar : public QWidget {
    Q_OBJECT

public:
    // `batch` says which batch the window shows, asked each time.
    GatewayStatesBar(app::BatchFollowUp& followUp, std::function<std::optional<std::int64_t>()> batch,
                     QWidget* parent = nullptr);

public slots:
    // Shows what the follow-up has of the window's batch now.
    void Refresh();

private:
    app::BatchFollowUp& followUp_;
    std::function<std::optional<std::int64_t>()> batch_;
    QLabel* label_;
    QPushButton* refresh_;
};
