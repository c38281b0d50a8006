#pragma once
// Geometry of the overlays over the timeline content, in content coordinates. Pure; any thread.
#include "timeline/timeline_scale.h"

#include <QRectF>

#include <optional>

namespace TimelineOverlays {

// Half-width of the audio preview window, seconds.
inline constexpr double kAudioWindowHalfSeconds = 3;

// The window 3 s on each side of the playhead, cut at time 0 but not at the end, over the
// ruler and both rows; only for a project with clips and no video content. None otherwise, and
// for a playhead that is not finite.
std::optional<QRectF> audioPreviewWindow(double pxPerSec, double playhead, bool hasVideoContent,
                                         bool hasClips);
// The 1-point playhead line centred on its x, from the slider row's bottom to the content's.
std::optional<QRectF> playheadLine(double pxPerSec, double playhead);
// The 2-point landing line centred on max(x, 0), over the whole content height.
std::optional<QRectF> landingLine(const std::optional<double>& landingX);

} // namespace TimelineOverlays
