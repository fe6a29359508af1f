#include "ui/FormStyle.hpp"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <cmath>

namespace {

// The ink of `text` in `font`, black on white: the sum of every pixel's darkness.
qint64 Ink(const QFont& font, const QString& text) {
    const QFontMetrics metrics(font);
    QImage image(metrics.horizontalAdvance(text) + 4, metrics.height() + 4, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(2, 2 + metrics.ascent(), text);
    }
    qint64 ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            ink += 255 - line[x];
        }
    }
    return ink;
}

}  // namespace

FormStyle::FormStyle(bool thinBold) : thinBold_(thinBold) {}

bool FormStyle::BoldIsThin(const QString& family) {
    QFont regular(family);
    regular.setPixelSize(11);  // 8 pt at 96 dpi
    QFont bold = regular;
    bold.setBold(true);
    const QString sample = QStringLiteral("ENVIAR CANCELAR");
    // A real bold face puts down about half as much ink again.
    return Ink(bold, sample) * 100 < Ink(regular, sample) * 120;
}

void FormStyle::drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette, bool enabled,
                             const QString& text, QPalette::ColorRole textRole) const {
    QProxyStyle::drawItemText(painter, rect, flags, palette, enabled, text, textRole);
    if (thinBold_ && painter->font().bold()) {
        // As a simulated bold is struck: the strokes one pixel wider, the spacing the bold face's own.
        QProxyStyle::drawItemText(painter, rect.translated(1, 0), flags, palette, enabled, text, textRole);
    }
}

void FormStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
    const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatio() : 1.0;
    if (element != PE_Frame || ratio == std::floor(ratio) || baseStyle()->name() != u"fusion") {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // Fusion strokes the frame as an aliased one-pixel rectangle on the
    // widget's edge. At 125 % the widget starts between device pixels: the
    // top line falls on the row above the widget and the right one under
    // its viewport. Smoothed and half a pixel in, it covers the widget's
    // outermost pixels on every side.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate(0.5, 0.5);
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    painter->restore();
}

void FormStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                   const QWidget* widget) const {
    if (const auto* button = qstyleoption_cast<const QStyleOptionToolButton*>(option);
        control == CC_ToolButton && button != nullptr) {
        QStyleOptionToolButton plain = *button;
        plain.features &= ~QStyleOptionToolButton::HasMenu;
        QProxyStyle::drawComplexControl(control, &plain, painter, widget);
        return;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}
