#pragma once
// Small drawn glyphs standing in for the symbols the timeline shows (film, waveform, chevrons,
// link, reversed, warning), and the two drawing views of the clip bar (spinning arc, stripes).
// Main thread (QPainter).
#include <QColor>
#include <QRectF>

class QPainter;

namespace TimelineGlyphs {

enum class Symbol {
    film,
    waveform,
    chevronRight, // in-edge handle
    chevronLeft,  // out-edge handle
    link,
    linkPlus,
    reversedCircle,
    warningTriangle,
};

// Draws the symbol centred in `box`, `size` points high, in `color` (the reversed circle uses
// `color` for its mark and `secondary` for its disc).
void draw(QPainter& p, Symbol symbol, const QRectF& box, double size, const QColor& color,
          const QColor& secondary = QColor());

// An arc of 270 degrees inside `box`: at phase 0 it starts at the top and runs clockwise
// through the right, the bottom and the left. The phase (0 ... 1) turns it anticlockwise.
void spinningArc(QPainter& p, const QRectF& box, double lineWidth, const QColor& color,
                 double phase);

// Parallel lines at 45 degrees over `rect`, `spacing` apart (a spacing not above 0 draws none).
// Only lines that cross [visibleLeft, visibleRight] (painter x) are drawn.
void stripes(QPainter& p, const QRectF& rect, double spacing, double lineWidth, const QColor& color,
             double visibleLeft, double visibleRight);

} // namespace TimelineGlyphs
