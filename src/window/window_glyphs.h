#pragma once
// Drawn stand-ins for the symbols of the transport row and the empty state (play, pause,
// minus, plus, scissors): paths in a unit box so that each is filled or stroked at any size.
// Main thread (QPainter).
#include <QPainterPath>
#include <QRectF>

namespace WindowGlyphs {

enum class Symbol { play, pause, minus, plus, scissors };

// The symbol's outline, fitted and centred in `box` (odd-even fill). An empty box gives an
// empty path.
QPainterPath path(Symbol symbol, const QRectF& box);

} // namespace WindowGlyphs
