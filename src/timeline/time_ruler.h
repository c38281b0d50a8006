#pragma once
// The time ruler: tick spacing from a fixed list of steps so that labelled ticks stay at least
// 60 points apart, and the drawing of ticks and labels. Main thread for painting; the tick
// arithmetic is pure.
#include <QList>
#include <QRectF>

#include <array>

class QPainter;
class QColor;

namespace TimeRuler {

inline constexpr std::array<double, 12> kCandidates = {0.5, 1,  2,   5,   10,  15,
                                                       30,  60, 120, 300, 600, 1800};
inline constexpr double kMinPx = 60;
// Width of the column of one major mark, and the room its label needs before the right end.
inline constexpr double kLabelColumn = 60;

// The first candidate step whose ticks are at least kMinPx apart; 1800 when none is.
double majorStep(double pxPerSecond);
double minorStep(double pxPerSecond);

struct Tick {
    double x = 0;       // content x
    double seconds = 0; // time of the tick
    bool major = false;
    bool labelled = false; // major marks only: the label fits before the right end
};

// The ticks drawn for a ruler `width` points wide marking 0 ... totalDuration, limited to the
// ticks whose x lies in [visibleLeft, visibleRight]. Minor ticks first, then major marks, in
// time order. Ticks that would land on the same whole point as the one before them are
// skipped: they draw the same pixels, and this keeps the count bounded by the visible width
// whatever the duration. A duration or scale that is not finite and positive gives no ticks.
QList<Tick> ticks(double pxPerSecond, double totalDuration, double width, double visibleLeft,
                  double visibleRight);

// Draws the ruler into `rect` (x = 0 of the content at rect.left()), only the part between
// visibleLeft and visibleRight (content x). `primary` is the foreground colour; labels use
// `tertiary`.
void paint(QPainter& painter, const QRectF& rect, double pxPerSecond, double totalDuration,
           double visibleLeft, double visibleRight, const QColor& primary, const QColor& tertiary);

} // namespace TimeRuler
