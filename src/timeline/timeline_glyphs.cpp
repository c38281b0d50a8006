/*
 * Paints small vector symbols, a three-quarter arc and diagonal stripes onto the caller's
 * QPainter. For a symbol, draw() reduces the box to a centred square and hands it to the matching
 * helper, which sizes its shape mostly in fractions of that square, with minimum pen widths for
 * small sizes. The helpers change pen and brush without putting them back, so they rely on the
 * save and restore around them in draw(). The arc and the stripes are separate entry points that
 * save the painter themselves, after their early returns for empty geometry.
 */
#include "timeline/timeline_glyphs.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace TimelineGlyphs {

namespace {

// Round caps reach w / 2 past a line's end points, so the waveform's plain lines become rounded
// bars and strokes end slightly outside their coordinates.
QPen pen(const QColor& c, double w) {
    QPen p(c, w);
    p.setCapStyle(Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
    return p;
}

// A square of side `size` centred in `box`.
QRectF square(const QRectF& box, double size) {
    return QRectF(box.center().x() - size / 2, box.center().y() - size / 2, size, size);
}

void drawFilm(QPainter& p, const QRectF& s, const QColor& c) {
    const QRectF body =
        s.adjusted(s.width() * 0.1, s.height() * 0.15, -s.width() * 0.1, -s.height() * 0.15);
    p.setPen(pen(c, std::max(1.0, s.height() / 10)));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(body, 1.5, 1.5);
    // Sprocket holes along both long edges.
    const double hole = body.width() / 9;
    // The outline pen has to go first, or each filled hole would also be stroked and grow by the
    // pen width.
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    for (int i = 0; i < 4; ++i) {
        // Nine equal slots alternate gap and hole. With a body 14.4 wide a hole is 1.6, the holes
        // start at 1.6, 4.8, 8.0 and 11.2, and a gap of 1.6 remains at the right.
        const double x = body.left() + hole * (1 + 2 * i);
        p.drawRect(QRectF(x, body.top() + hole * 0.6, hole, hole));
        // Mirrors the upper row: 1.6 is the 0.6 inset plus the hole's own height, because the
        // rectangle is given by its top.
        p.drawRect(QRectF(x, body.bottom() - hole * 1.6, hole, hole));
    }
}

void drawWaveform(QPainter& p, const QRectF& s, const QColor& c) {
    static constexpr double kHeights[] = {0.3, 0.6, 1.0, 0.7, 0.45, 0.8, 0.35};
    // Must equal the number of entries in kHeights, which the loop indexes without a check.
    const int n = 7;
    const double step = s.width() / n;
    p.setPen(pen(c, std::max(1.0, step * 0.55)));
    for (int i = 0; i < n; ++i) {
        const double x = s.left() + step * (i + 0.5);
        // Half the bar's length, applied above and below the centre line, so an entry of 1.0 spans
        // the full square before the caps are added.
        const double h = s.height() * kHeights[i] / 2;
        p.drawLine(QPointF(x, s.center().y() - h), QPointF(x, s.center().y() + h));
    }
}

void drawChevron(QPainter& p, const QRectF& s, const QColor& c, bool pointsRight) {
    const double w = s.width() * 0.3;
    const double h = s.height() * 0.45;
    const QPointF m = s.center();
    // Only the sign of the x offset tells the two directions apart. In a square of 20, w is 6:
    // pointing right runs from -3 to +3 and back, pointing left from +3 to -3 and back.
    const double tip = pointsRight ? w / 2 : -w / 2;
    QPainterPath path;
    path.moveTo(m.x() - tip, m.y() - h);
    path.lineTo(m.x() + tip, m.y());
    path.lineTo(m.x() - tip, m.y() + h);
    p.setPen(pen(c, std::max(1.2, s.height() / 7)));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

void drawLink(QPainter& p, const QRectF& s, const QColor& c, bool plus) {
    // Two rounded links on a diagonal.
    p.setPen(pen(c, std::max(1.0, s.height() / 7)));
    p.setBrush(Qt::NoBrush);
    const double lw = s.width() * 0.55, lh = s.height() * 0.32;
    // Limits the rotation to the two links; the plus below needs upright coordinates again, and
    // keeps the pen because that was set before this save.
    p.save();
    p.translate(s.center());
    p.rotate(-45);
    // The links overlap around the origin by 0.9 of their height. In a square of 20 they span
    // -8.12 to 2.88 and -2.88 to 8.12 along the rotated axis.
    p.drawRoundedRect(QRectF(-lw + lh * 0.45, -lh / 2, lw, lh), lh / 2, lh / 2);
    p.drawRoundedRect(QRectF(-lh * 0.45, -lh / 2, lw, lh), lh / 2, lh / 2);
    p.restore();
    if (plus) {
        const double r = s.width() * 0.18;
        const QPointF at(s.right() - r, s.bottom() - r);
        p.drawLine(QPointF(at.x() - r, at.y()), QPointF(at.x() + r, at.y()));
        p.drawLine(QPointF(at.x(), at.y() - r), QPointF(at.x(), at.y() + r));
    }
}

void drawReversed(QPainter& p, const QRectF& s, const QColor& mark, const QColor& disc) {
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    // The disc goes down first, since the arrow is painted over it.
    p.drawEllipse(s);
    // A U-turn arrow pointing back (left).
    const QRectF r =
        s.adjusted(s.width() * 0.28, s.height() * 0.3, -s.width() * 0.25, -s.height() * 0.28);
    QPainterPath path;
    path.moveTo(r.left() + r.width() * 0.25, r.top());
    path.lineTo(r.right() - r.height() / 2, r.top());
    // The arc's square has the side r.height(), so its top point is exactly where the previous
    // line ended and no extra segment appears. Starting at 90 degrees and sweeping -180 goes
    // clockwise down the right side to the bottom leg.
    path.arcTo(QRectF(r.right() - r.height(), r.top(), r.height(), r.height()), 90, -180);
    path.lineTo(r.left() + r.width() * 0.3, r.bottom());
    p.setPen(pen(mark, std::max(1.2, s.height() / 9)));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    const double a = r.height() * 0.35;
    const QPointF tip(r.left(), r.top());
    // Both strokes of the head leave the tip at 45 degrees towards the right, which makes the
    // arrow point left.
    p.drawLine(tip, QPointF(tip.x() + a, tip.y() - a));
    p.drawLine(tip, QPointF(tip.x() + a, tip.y() + a));
}

void drawWarning(QPainter& p, const QRectF& s, const QColor& c) {
    QPainterPath tri;
    tri.moveTo(s.center().x(), s.top() + s.height() * 0.05);
    tri.lineTo(s.right(), s.bottom() - s.height() * 0.08);
    tri.lineTo(s.left(), s.bottom() - s.height() * 0.08);
    tri.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(tri);
    // The exclamation mark is cut out in black at half strength, readable on any fill.
    const QColor cut(0, 0, 0, 150);
    const double x = s.center().x();
    const double w = std::max(1.2, s.width() * 0.12);
    p.setBrush(cut);
    p.drawRoundedRect(QRectF(x - w / 2, s.top() + s.height() * 0.35, w, s.height() * 0.3), w / 2,
                      w / 2);
    // The dot is 1.2 times as wide as the stroke above it: for a square of 20 the stroke is 2.4
    // and the dot 2.88.
    p.drawEllipse(QPointF(x, s.top() + s.height() * 0.76), w * 0.6, w * 0.6);
}

} // namespace

void draw(QPainter& p, Symbol symbol, const QRectF& box, double size, const QColor& color,
          const QColor& secondary) {
    // Written as a negation so that a NaN size also returns here.
    if (!(size > 0))
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF s = square(box, size);
    switch (symbol) {
    case Symbol::film:
        drawFilm(p, s, color);
        break;
    case Symbol::waveform:
        drawWaveform(p, s, color);
        break;
    case Symbol::chevronRight:
        drawChevron(p, s, color, true);
        break;
    case Symbol::chevronLeft:
        drawChevron(p, s, color, false);
        break;
    case Symbol::link:
        drawLink(p, s, color, false);
        break;
    case Symbol::linkPlus:
        drawLink(p, s, color, true);
        break;
    case Symbol::reversedCircle:
        // The helper takes the mark's colour first and the disc's second.
        drawReversed(p, s, color, secondary);
        break;
    case Symbol::warningTriangle:
        drawWarning(p, s, color);
        break;
    }
    p.restore();
}

void spinningArc(QPainter& p, const QRectF& box, double lineWidth, const QColor& color,
                 double phase) {
    // Half the pen keeps the stroke's outer edge inside the box, and 0.5 more leaves a margin. A
    // box of 20 with a line of 2 gives a radius of 8.5 and an outer edge at 9.5 from the centre.
    const double inset = lineWidth / 2 + 0.5;
    const QRectF r = box.adjusted(inset, inset, -inset, -inset);
    if (r.width() <= 0)
        return;
    const double radius = r.width() / 2;
    // The radius comes from the width alone, so in a box that is not square the height affects
    // only the centre.
    const QRectF circle(r.center().x() - radius, r.center().y() - radius, 2 * radius, 2 * radius);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(color, lineWidth);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Angles grow clockwise on screen (y down) from the +x axis: start a = -360*phase - 90,
    // sweep +270. Qt counts anticlockwise in 1/16 degrees, hence the signs.
    const double start = -360.0 * phase - 90.0;
    // Phase 0 passes 1440 (90 degrees, the top) and a span of -4320, ending at the left. Phase
    // 0.25 passes 2880 and so starts at the left.
    p.drawArc(circle, qRound(-start * 16), qRound(-270.0 * 16));
    p.restore();
}

// No clip is set here. Slanted lines can start left of the bar and end right of it, so keeping
// them inside takes a clip already set on the painter.
void stripes(QPainter& p, const QRectF& rect, double spacing, double lineWidth, const QColor& color,
             double visibleLeft, double visibleRight) {
    if (!(spacing > 0) || !(rect.width() > 0) || !(rect.height() > 0))
        return;
    const double w = rect.width(), h = rect.height();
    // Line k runs from x = -h + k * spacing (bar coordinates) to h further right; draw the
    // lines that reach into the visible span.
    const double vl = visibleLeft - rect.left(), vr = visibleRight - rect.left();
    // Line k ends at x = k * spacing on the bottom edge, so smaller k stay left of the span. With
    // vl = 25 and spacing 10 the first is 3, ending at 30.
    const double first = std::max(0.0, std::ceil(vl / spacing));
    const double last = std::min((vr + h) / spacing, (w + 2 * h) / spacing);
    // The negated tests also stop on a NaN bound. The cap on the count keeps a tiny spacing from
    // running the loop for ages, or for ever once adding 1 no longer changes k.
    if (!(last >= first) || !(last - first < 1e6))
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(color, lineWidth);
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    for (double k = first; k <= last; k += 1) {
        const double x = -h + k * spacing;
        if (x >= w + h)
            break;
        p.drawLine(QPointF(rect.left() + x, rect.top()),
                   QPointF(rect.left() + x + h, rect.bottom()));
    }
    p.restore();
}

} // namespace TimelineGlyphs
