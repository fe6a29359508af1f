/*
 * Shows the totals by gateway state of one batch, with a button that asks for its open orders
 * again, and hides itself when that batch has nothing sent. No batch id is kept here: the callback
 * is asked at each refresh and each click. The follow-up holds the totals, and its Looked signal
 * leads back to Refresh, which rebuilds the text.
 */
#include "ui/GatewayStatesBar.hpp"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <utility>

#include "app/batch_follow_up.hpp"
#include "app/batch_texts.hpp"

GatewayStatesBar::GatewayStatesBar(app::BatchFollowUp& followUp, std::function<std::optional<std::int64_t>()> batch,
                                   QWidget* parent)
    : QWidget(parent),
      followUp_(followUp),
      batch_(std::move(batch)),
      label_(new QLabel(this)),
      refresh_(new QPushButton(this)) {
    setObjectName(QStringLiteral("BarEstadosGateway"));
    label_->setObjectName(QStringLiteral("LblEstadosGateway"));
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    const app::RefreshStatesTexts texts = app::RefreshStates();
    refresh_->setObjectName(QStringLiteral("BtnAtualizarEstados"));
    refresh_->setText(texts.button);
    refresh_->setToolTip(texts.toolTip);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label_, 1);
    layout->addWidget(refresh_);
    // Only asks the follow-up to look; the label changes when Looked calls Refresh.
    connect(refresh_, &QPushButton::clicked, this, [this] {
        if (const std::optional<std::int64_t> id = batch_()) {
            followUp_.RefreshNow(*id);
        }
    });
    connect(&followUp_, &app::BatchFollowUp::Looked, this, &GatewayStatesBar::Refresh);
    hide();
}

void GatewayStatesBar::Refresh() {
    const std::optional<std::int64_t> id = batch_();
    const std::optional<batch::GatewayStateTotals> totals = id ? followUp_.Totals(*id) : std::nullopt;
    if (!totals || (totals->states.empty() && totals->refused == 0 && totals->noAnswer == 0)) {
        hide();  // no batch, or none of its rows sent
        return;
    }
    // totals is set only when id is, so *id holds a value from here on.
    const std::size_t open = followUp_.OpenOrders(*id);
    std::optional<QDateTime> next;
    if (const std::optional<batch::Instant> look = followUp_.NextLook()) {
        next = QDateTime::fromSecsSinceEpoch(look->time_since_epoch().count());
    }
    label_->setText(app::GatewayStatesText(*totals, open, next));
    // With no open order left there is nothing to ask, while the totals stay on view.
    refresh_->setEnabled(open > 0);
    show();
}
