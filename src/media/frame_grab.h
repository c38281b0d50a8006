#pragma once
// Frame grab: the one composed picture of a clip list at a timeline time, as the preview shows
// it there: the top clip of the video row, the track's rotation applied, full size, and the
// exact frame at that time (the latest one at or before it, never a nearby keyframe).
//
// Thread-safety: no state; call from any thread (the composition build and the decode block,
// so not from the main thread). Never throws: every failure gives none.
#include "media/composition_builder.h"

#include <QFuture>
#include <QImage>
#include <QList>

#include <optional>

namespace FrameGrab {

// The picture at `seconds`; none when no source picture lies there (a gap, a missing or
// unreadable file, a time outside the composition or not finite).
std::optional<QImage>
renderFrameImage(const QList<Clip>& clips,
                 const std::optional<CompositionBuilder::VideoSettings>& videoSettings,
                 double seconds);

// renderFrameImage() on the shared thread pool.
QFuture<std::optional<QImage>>
renderFrameImageAsync(QList<Clip> clips,
                      std::optional<CompositionBuilder::VideoSettings> videoSettings,
                      double seconds);

} // namespace FrameGrab
