/*
 * Places the timeline's fixed vertical bands and derives the horizontal scale from width, duration
 * and zoom. The band functions share the same constants, so hit bands, rows and bars line up.
 * compute() cleans its inputs first, then derives points per second, then the content width from
 * that.
 */
#include "timeline/timeline_scale.h"

#include <QWidget>
#include <algorithm>
#include <cmath>
#include <limits>

namespace TimelineMetrics {

Band bandAt(double y) {
    // The negated test sends NaN to outside as well.
    if (!(y >= 0) || y >= kTotalHeight)
        return Band::outside;
    if (y < kSliderHeight)
        return Band::slider;
    if (y < kSliderHeight + kRulerHeight)
        return Band::ruler;
    // The tests run from top to bottom, each relying on the ones before it. The constants give the
    // video row 44 to 102, the gap 102 to 108 and the audio row 108 to 166.
    if (y < rowTop(false) + kTrackHeight)
        return Band::videoRow;
    if (y < rowTop(true))
        return Band::trackGap;
    return Band::audioRow;
}

double rowTop(bool audioRow) {
    const double video = kSliderHeight + kRulerHeight;
    return audioRow ? video + kTrackHeight + kTrackGap : video;
}

QRectF rowRect(bool audioRow, double contentWidth) {
    return QRectF(0, rowTop(audioRow), std::max(contentWidth, 0.0), kTrackHeight);
}

QRectF barRect(bool audioRow, double x, double width) {
    const double w = (width > 0) ? width : 0.0; // also NaN -> 0
    return QRectF(x, rowTop(audioRow) + kBarPadding, w, kBarHeight);
}

} // namespace TimelineMetrics

using namespace TimelineMetrics;

TimelineScale TimelineScale::compute(double visibleWidth, double totalDurationSeconds,
                                     double zoom) {
    TimelineScale s;
    // Keep the width finite too: a huge widget width would otherwise make every x infinite.
    s.axisAvail = std::isfinite(visibleWidth) ? std::clamp(visibleWidth, 1.0, 1e7) : 1.0;
    s.scaleDuration =
        (std::isfinite(totalDurationSeconds) && totalDurationSeconds > kMinScaleDuration)
            ? totalDurationSeconds
            : kMinScaleDuration;
    const double z = std::isfinite(zoom) ? std::clamp(zoom, kMinZoom, kMaxZoom) : 1.0;
    s.basePxPerSec = s.axisAvail / s.scaleDuration;
    // A width of 600 for 60 s at zoom 2 gives 10 points per second at the base and 20 here, for a
    // content width of 1200.
    s.pxPerSec = s.basePxPerSec * z;
    // A duration near the top of the double range would give 0 points per second; nothing
    // that divides by the scale may see 0.
    if (!(s.pxPerSec > 0) || !std::isfinite(s.pxPerSec)) {
        // The smallest normal double keeps the scale positive; both fields get it, so the zoom has
        // no effect in this case.
        s.basePxPerSec = std::numeric_limits<double>::min();
        s.pxPerSec = s.basePxPerSec;
    }
    // Below zoom 1 the content would be narrower than the view, so it is widened to fill it: 300
    // becomes 600 in a view of 600.
    s.contentWidth = std::max(s.scaleDuration * s.pxPerSec, s.axisAvail);
    if (!std::isfinite(s.contentWidth))
        s.contentWidth = s.axisAvail;
    return s;
}

double TimelineScale::visibleWidthFor(double offeredWidth) {
    return std::max(offeredWidth - kGutter, 1.0);
}

int TimelineScale::contentWidthPixels() const {
    const double w = std::ceil(contentWidth);
    // This also catches NaN, and the upper limit is checked before the cast, because converting a
    // double outside the int range is undefined.
    if (!(w >= 1))
        return 1;
    return w >= QWIDGETSIZE_MAX ? QWIDGETSIZE_MAX : static_cast<int>(w);
}
