/*
 * Paints small line symbols in one colour onto a transparent square pixmap. paintSheetGlyph() sets
 * up a painter scaled from a 16-unit grid and draws the requested shape, leaving the edge and lock
 * variants to two helpers that work in the same grid units. GlyphLabel keeps glyph, size and
 * colour, and paints a new pixmap only when the colour changes.
 */
#include "window/sheet_glyphs.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// The glyphs are drawn on a 16-unit grid and scaled to the requested size.
constexpr qreal kGrid = 16.0;

// Draws a frame outline with one half filled. The inner band starts as 9 by 7 units at (3.5, 4.5)
// and is cut in half towards the named edge. Leading is the left half whatever the layout
// direction.
void drawEdge(QPainter& p, SheetGlyph glyph, const QColor& c) {
    const QRectF frame(1.5, 2.5, 13, 11);
    p.setPen(QPen(c, 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame, 2, 2);
    QRectF band = frame.adjusted(2, 2, -2, -2);
    switch (glyph) {
    case SheetGlyph::edgeTop:
        band.setHeight(band.height() / 2);
        break;
    case SheetGlyph::edgeBottom:
        // setTop() moves only the upper edge, so the band shrinks to y 8 to 11.5 instead of
        // sliding down.
        band.setTop(band.center().y());
        break;
    case SheetGlyph::edgeLeading:
        band.setWidth(band.width() / 2);
        break;
    // Stands for edgeTrailing, as the caller passes only the four edge glyphs. Moving the left
    // edge to x = 8 leaves the right half.
    default:
        band.setLeft(band.center().x());
        break;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(band, 1, 1);
}

void drawLock(QPainter& p, bool closed, const QColor& c) {
    // Open: the shackle is lifted and its right leg ends above the body.
    const qreal lift = closed ? 0 : 2.5;
    p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    shackle.moveTo(5, 7);
    shackle.lineTo(5, 5 - lift);
    // The arc starts at the left end (180 degrees) and sweeps clockwise over the top to x = 11.
    // When open, it ends at y 2.5 and the right leg stops at y 4, three units above the body; the
    // left leg still reaches the body.
    shackle.arcTo(QRectF(5, 2 - lift, 6, 6), 180, -180);
    shackle.lineTo(11, closed ? 7 : 4);
    p.drawPath(shackle);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // Painted last, so that the body covers the round caps of the legs.
    p.drawRoundedRect(QRectF(3, 7, 10, 7.5), 1.5, 1.5);
}

} // namespace

QPixmap paintSheetGlyph(SheetGlyph glyph, const QColor& color, int size) {
    // A size of zero or less becomes one pixel, because a painter cannot work on a null pixmap.
    const int pixels = size > 0 ? size : 1;
    QPixmap pm(pixels, pixels);
    // A new pixmap has undefined content, so it must be cleared before anything is drawn.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The scale applies to pen widths too: at size 22 the factor is 1.375, and the 1.4-unit line
    // becomes about 1.9 pixels wide.
    p.scale(pixels / kGrid, pixels / kGrid);
    const QPen line(color, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(line);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case SheetGlyph::exportArrow:
        p.drawRoundedRect(QRectF(2.5, 6.5, 11, 8), 1.5, 1.5);
        p.drawLine(QPointF(8, 1.5), QPointF(8, 10));
        p.drawLine(QPointF(8, 1.5), QPointF(5.5, 4));
        p.drawLine(QPointF(8, 1.5), QPointF(10.5, 4));
        break;
    case SheetGlyph::crop:
        p.drawPolyline(QPolygonF({QPointF(4, 1), QPointF(4, 12), QPointF(15, 12)}));
        p.drawPolyline(QPolygonF({QPointF(1, 4), QPointF(12, 4), QPointF(12, 15)}));
        break;
    case SheetGlyph::speedometer: {
        // drawArc() counts in sixteenths of a degree, so this is the upper half circle. Its centre
        // lies at y 9.5, where the base line closes it.
        p.drawArc(QRectF(1.5, 3, 13, 13), 0, 180 * 16);
        p.drawLine(QPointF(1.5, 9.5), QPointF(14.5, 9.5));
        const qreal a = qDegreesToRadians(50.0);
        // The sine is subtracted because y grows downwards. At 50 degrees the needle ends near
        // (11.2, 5.7), up and to the right.
        p.drawLine(QPointF(8, 9.5), QPointF(8 + 5 * std::cos(a), 9.5 - 5 * std::sin(a)));
        p.setBrush(color);
        p.drawEllipse(QPointF(8, 9.5), 1.3, 1.3);
        break;
    }
    case SheetGlyph::film:
        p.drawRoundedRect(QRectF(2, 2.5, 12, 11), 1.5, 1.5);
        p.drawLine(QPointF(4.5, 2.5), QPointF(4.5, 13.5));
        p.drawLine(QPointF(11.5, 2.5), QPointF(11.5, 13.5));
        break;
    case SheetGlyph::info:
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.drawLine(QPointF(8, 7), QPointF(8, 11.5));
        p.setBrush(color);
        // Without the outline, the dot stays exactly two units across.
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(8, 4.8), 1, 1);
        break;
    case SheetGlyph::edgeTop:
    case SheetGlyph::edgeLeading:
    case SheetGlyph::edgeTrailing:
    case SheetGlyph::edgeBottom:
        drawEdge(p, glyph, color);
        break;
    case SheetGlyph::dashedFrame: {
        QPen dashed(color, 1.2, Qt::DashLine);
        // Dash lengths are multiples of the pen width: with 1.2 units, the dashes are 2.4 long and
        // the gaps 1.8.
        dashed.setDashPattern({2, 1.5});
        p.setPen(dashed);
        p.drawRect(QRectF(1.5, 3.5, 13, 9));
        break;
    }
    case SheetGlyph::lockClosed:
    case SheetGlyph::lockOpen:
        drawLock(p, glyph == SheetGlyph::lockClosed, color);
        break;
    }
    return pm;
}

GlyphLabel::GlyphLabel(SheetGlyph glyph, int size, QWidget* parent)
    : QLabel(parent), m_glyph(glyph), m_size(size) {
    setAccessibleName(QString());
    setFixedSize(size, size);
    // Gives the label its first pixmap, in the text colour of the palette at construction. Another
    // colour has to be set through setGlyphColor().
    setGlyphColor(palette().color(QPalette::WindowText));
}

void GlyphLabel::setGlyphColor(const QColor& color) {
    // A null pixmap has cache key 0, so the first call paints even if the colour equals the
    // initial m_color. After that, an unchanged colour costs nothing.
    if (color == m_color && pixmap().cacheKey() != 0)
        return;
    m_color = color;
    setPixmap(paintSheetGlyph(m_glyph, color, m_size));
}
