/*
 * Produces the picture of a clip list at one moment by building its composition afresh and reading
 * a single frame from it. Bad times, times past the end, blank frames and exceptions all come back
 * as an empty optional.
 */
#include "media/frame_grab.h"

#include "av/composition_reader.h"
#include "platform/work_pool.h"

#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace FrameGrab {

std::optional<QImage>
renderFrameImage(const QList<Clip>& clips,
                 const std::optional<CompositionBuilder::VideoSettings>& videoSettings,
                 double seconds) {
    // Infinity and NaN have no tick value, so they are turned away before the conversion.
    if (!std::isfinite(seconds) || seconds < 0)
        return std::nullopt;
    try {
        CompositionBuilder::Result built = CompositionBuilder::buildNow(clips, videoSettings);
        const int64_t ticks = av::ticksFromSeconds(seconds);
        // The end is exclusive: a length of 1200 ticks has no frame at tick 1200. The duration
        // must be read here, before the composition is moved into the reader.
        if (ticks >= built.composition.duration())
            return std::nullopt;
        av::CompositionReader reader(std::move(built.composition),
                                     std::move(built.videoComposition));
        av::VideoFrame frame = reader.videoFrameAt(ticks);
        if (frame.isBlank || frame.image.isNull())
            return std::nullopt;
        return frame.image;
    } catch (...) {
        // Out of memory or the like: no picture, and nothing reaches the caller.
        return std::nullopt;
    }
}

QFuture<std::optional<QImage>>
renderFrameImageAsync(QList<Clip> clips,
                      std::optional<CompositionBuilder::VideoSettings> videoSettings,
                      double seconds) {
    return QtConcurrent::run(workPool(),
                             [clips = std::move(clips), videoSettings = std::move(videoSettings),
                              seconds] { return renderFrameImage(clips, videoSettings, seconds); });
}

} // namespace FrameGrab
