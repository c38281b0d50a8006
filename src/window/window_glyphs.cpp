#include "window/window_glyphs.h"

#include <QTransform>

#include <cmath>

namespace WindowGlyphs {

namespace {

// Every symbol is drawn in a 24 x 24 design box, then mapped onto the caller's box.
constexpr double kDesign = 24.0;

QPainterPath designPath(Symbol symbol) {
    QPainterPath p;
    p.setFillRule(Qt::OddEvenFill);
    switch (symbol) {
    case Symbol::play:
        // Slightly right of centre so that the triangle looks centred.
        p.moveTo(7, 3.5);
        p.lineTo(20.5, 12);
        p.lineTo(7, 20.5);
        p.closeSubpath();
        break;
    case Symbol::pause:
        p.addRoundedRect(QRectF(5.5, 3.5, 4.5, 17), 1, 1);
        p.addRoundedRect(QRectF(14, 3.5, 4.5, 17), 1, 1);
        break;
    case Symbol::minus:
        p.addRoundedRect(QRectF(3, 10.5, 18, 3), 1.5, 1.5);
        break;
    case Symbol::plus: {
        QPainterPath h, v;
        h.addRoundedRect(QRectF(3, 10.5, 18, 3), 1.5, 1.5);
        v.addRoundedRect(QRectF(10.5, 3, 3, 18), 1.5, 1.5);
        p = h.united(v);
        break;
    }
    case Symbol::scissors: {
        // Two blades crossing at a pivot, the finger rings below; built by unions so that
        // overlaps never punch holes.
        QPainterPath blade;
        blade.moveTo(15.6, 1.2);
        blade.cubicTo(16.6, 1.6, 16.4, 3.2, 15.6, 5.0);
        blade.lineTo(10.2, 16.4);
        blade.lineTo(8.0, 15.2);
        blade.closeSubpath();
        QPainterPath shape = blade.united(QTransform(-1, 0, 0, 1, kDesign, 0).map(blade));
        QPainterPath holes;
        for (double cx : {6.8, 17.2}) {
            QPainterPath outer;
            outer.addEllipse(QPointF(cx, 18.8), 4.6, 4.6);
            shape = shape.united(outer);
            holes.addEllipse(QPointF(cx, 18.8), 2.5, 2.5);
        }
        holes.addEllipse(QPointF(12, 10.4), 0.9, 0.9); // the pivot
        p = shape.subtracted(holes);
        break;
    }
    }
    return p;
}

} // namespace

QPainterPath path(Symbol symbol, const QRectF& box) {
    if (!(box.width() > 0) || !(box.height() > 0) || !std::isfinite(box.width()) ||
        !std::isfinite(box.height()))
        return {};
    const double side = std::min(box.width(), box.height());
    const double scale = side / kDesign;
    QTransform t;
    t.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    t.scale(scale, scale);
    return t.map(designPath(symbol));
}

} // namespace WindowGlyphs
