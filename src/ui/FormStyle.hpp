#pragma once

#include <QFont>
#include <QProxyStyle>

// The platform style with corrections for the window's widgets that are
// given it: a bold caption in a family whose bold face has regular-weight
// strokes is drawn a second time one pixel to the right; at a fractional
// device pixel ratio a scroll area's frame is drawn on whole device pixels;
// a tool button's menu arrow is left out (its glyph says it opens a menu,
// and the arrow would cover half of it on a small button).
class FormStyle : public QProxyStyle {
    Q_OBJECT

public:
    explicit FormStyle(bool thinBold);

    // True when `family`'s bold face is not visibly bolder than its regular
    // one (Debian's wine Tahoma Bold has the bold spacing but thin strokes).
    static bool BoldIsThin(const QString& family);

    void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette, bool enabled,
                      const QString& text, QPalette::ColorRole textRole = QPalette::NoRole) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;

private:
    bool thinBold_;
};
