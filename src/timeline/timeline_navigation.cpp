/*
 * Converts pointer positions, wheel movement and single steps into times, thumb positions and zoom
 * values, keeping no state. For a Ctrl+wheel zoom, scrollDeltaY() yields points,
 * commandScrollZoom() scales the current zoom by them, and clampZoom() bounds the result.
 */
#include "timeline/timeline_navigation.h"

#include "timeline/lcd_timecode.h"
#include "timeline/timeline_scale.h"

#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace TimelineNavigation {

double scrubTime(double x, double px, double total) {
    const double t = (std::isfinite(x) && x > 0 && px > 0) ? x / px : 0.0;
    const double end = (std::isfinite(total) && total > 0) ? total : 0.0;
    // A finite x over a tiny scale can overflow to infinity, which counts as a press past the end.
    return std::isfinite(t) ? std::min(t, end) : end;
}

double thumbX(double px, double playhead, double scrollOffsetX) {
    return px * playhead - scrollOffsetX;
}

bool thumbVisible(double x, double axisAvail) {
    const double half = TimelineMetrics::kSliderThumbD / 2;
    return x >= -half && x <= axisAvail + half;
}

QString playheadValueText(double playhead, double total) {
    return formatLCDTimecode(playhead) + QStringLiteral(" of ") + formatLCDTimecode(total);
}

double incrementedPlayhead(double p, double total) {
    const double next = p + 1;
    return next < total ? next : total;
}

double decrementedPlayhead(double p) {
    return std::max(p - 1, 0.0);
}

double clampZoom(double zoom, double fallback) {
    // Tested first because min and max give no dependable answer for NaN; infinities pass on and
    // are clamped.
    if (std::isnan(zoom))
        return fallback;
    return std::max(std::min(zoom, TimelineMetrics::kMaxZoom), TimelineMetrics::kMinZoom);
}

double commandScrollFactor(double deltaY) {
    return 1 + deltaY * 0.01;
}

double commandScrollZoom(double zoom, double deltaY) {
    if (!std::isfinite(deltaY))
        return zoom;
    // From zoom 2, a delta of -50 gives 1, while -150 gives a negative product that clamps to
    // 0.25.
    return clampZoom(zoom * commandScrollFactor(deltaY), zoom);
}

double scrollDeltaY(const QWheelEvent& e) {
    if (!e.pixelDelta().isNull())
        return e.pixelDelta().y();
    return e.angleDelta().y() / 12.0;
}

} // namespace TimelineNavigation
