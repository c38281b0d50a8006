/*
 * Computes the rectangles of the audio preview window, the playhead line and the landing line from
 * the scale and times passed in. An empty optional means there is nothing to draw.
 */
#include "timeline/timeline_overlays.h"

#include <algorithm>
#include <cmath>

using namespace TimelineMetrics;

namespace TimelineOverlays {

std::optional<QRectF> audioPreviewWindow(double px, double playhead, bool hasVideoContent,
                                         bool hasClips) {
    if (hasVideoContent || !hasClips || !std::isfinite(playhead))
        return std::nullopt;
    const double x = px * std::max(playhead - kAudioWindowHalfSeconds, 0.0);
    // The right edge is measured from the playhead, so a cut at 0 narrows the window: at 10 points
    // per second, playhead 5 gives x 20 and width 60, playhead 1 gives x 0 and width 40.
    const double w = std::max(px * (playhead + kAudioWindowHalfSeconds) - x, 0.0);
    return QRectF(x, kSliderHeight, w, std::max(kTotalHeight - kSliderHeight, 0.0));
}

std::optional<QRectF> playheadLine(double px, double playhead) {
    const double x = px * playhead;
    if (!std::isfinite(x))
        return std::nullopt;
    return QRectF(x - 0.5, kSliderHeight, 1, std::max(kTotalHeight - kSliderHeight, 0.0));
}

std::optional<QRectF> landingLine(const std::optional<double>& landingX) {
    if (!landingX || !std::isfinite(*landingX))
        return std::nullopt;
    return QRectF(std::max(*landingX, 0.0) - 1, 0, 2, kTotalHeight);
}

} // namespace TimelineOverlays
