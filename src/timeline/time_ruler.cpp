#include "timeline/time_ruler.h"

#include "timeline/timecode.h"

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace TimeRuler {

double majorStep(double pxPerSecond) {
    for (double c : kCandidates) {
        if (pxPerSecond * c >= kMinPx)
            return c;
    }
    return kCandidates.back();
}

double minorStep(double pxPerSecond) {
    return majorStep(pxPerSecond) / 5;
}

namespace {

// Appends the ticks i * step for i in 0 ... floor(total / step) whose x is below width and
// inside the visible span. Indices are computed in doubles and only the visible, bounded
// range is walked, so no count can overflow.
void appendTicks(QList<Tick>& out, double px, double step, double total, double width, double left,
                 double right, bool major) {
    const double spacing = px * step;
    if (!(spacing > 0) || !std::isfinite(spacing))
        return;
    const double lastIndex = std::floor(total / step);
    const double end = std::min(width, right);
    if (!(end >= 0))
        return;
    double first = std::max(std::floor(std::max(left, 0.0) / spacing), 0.0);
    double last = std::min(lastIndex, std::ceil(end / spacing));
    double lastPixel = -1;
    double i = first;
    while (i <= last) {
        const double x = spacing * i;
        if (x >= width || x > right)
            break;
        const double pixel = std::floor(x);
        if (x >= left && pixel != lastPixel) {
            lastPixel = pixel;
            Tick t;
            t.x = x;
            t.seconds = step * i;
            t.major = major;
            t.labelled = major && x + kLabelColumn <= width;
            out.append(t);
        }
        // Next index, skipping those that fall on a pixel already drawn. At indices where a
        // double no longer counts in ones the walk stops rather than spin.
        const double from = (x < left) ? left : pixel + 1;
        const double next = std::max(i + 1, std::ceil(from / spacing));
        if (!(next > i))
            break;
        i = next;
    }
}

} // namespace

QList<Tick> ticks(double px, double total, double width, double left, double right) {
    QList<Tick> out;
    if (!(px > 0) || !std::isfinite(px) || !(total >= 0) || !std::isfinite(total) || !(width > 0) ||
        !std::isfinite(width) || std::isnan(left) || std::isnan(right))
        return out;
    const double major = majorStep(px);
    appendTicks(out, px, major / 5, total, width, left, right, false);
    appendTicks(out, px, major, total, width, left, right, true);
    return out;
}

void paint(QPainter& p, const QRectF& rect, double px, double total, double left, double right,
           const QColor& primary, const QColor& tertiary) {
    const double h = rect.height();
    QColor minorColor = primary;
    minorColor.setAlphaF(0.12);
    QColor majorColor = primary;
    majorColor.setAlphaF(0.28);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(9);
    p.save();
    p.setFont(font);
    const QFontMetricsF fm(font);
    // Labels may start a little left of the visible span and still reach into it.
    const QList<Tick> all = ticks(px, total, rect.width(), left - kLabelColumn, right);
    for (const Tick& t : all) {
        const double x = rect.left() + t.x;
        if (!t.major) {
            if (t.x >= left)
                p.fillRect(QRectF(x, rect.top() + h - 4, 1, 3), minorColor);
            continue;
        }
        if (t.labelled) {
            p.setPen(tertiary);
            const QRectF labelRect(x + 3, rect.top() + 2, kLabelColumn - 3, fm.height());
            p.drawText(labelRect, Qt::AlignLeft | Qt::AlignTop, formatTimecode(t.seconds));
        }
        if (t.x >= left)
            p.fillRect(QRectF(x, rect.top() + h - 5, 1, 5), majorColor);
    }
    p.restore();
}

} // namespace TimeRuler
