#include "ui/GatewayStatesBar.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "app/batch_texts.hpp"

GatewayStatesBar::GatewayStatesBar(QWidget* parent)
    : QWidget(parent), label_(new QLabel(this)), refresh_(new QPushButton(this)) {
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
    connect(refresh_, &QPushButton::clicked, this, &GatewayStatesBar::RefreshClicked);
    hide();
}

void GatewayStatesBar::Show(const QString& text, bool open) {
    label_->setText(text);
    refresh_->setEnabled(open);
    setVisible(!text.isEmpty());
}
