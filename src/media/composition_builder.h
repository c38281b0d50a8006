#pragma once
// Layer src/media: the media pipeline of a project (composition building, export, crop
// compositor, reversed copies, waveforms, frame grab) and the Project members that drive it
// (export run, reverse requests, enrichment, frame copy). Heavy work runs on pool threads and
// lands on the main thread. Includes model/, av/ and platform/; never timeline/, window/, app/.
//
// CompositionBuilder: turns a clip list into the one composition that the preview plays, the
// frame grab reads and the export writes.
//
// On the video row a clip later in the list covers every earlier clip where they overlap, so
// the composition has one video track of non-overlapping pieces; overlapping audio clips are
// packed first fit into lanes, one audio track per lane, and the reader mixes the tracks.
// With crop settings it also builds a crop video composition.
//
// The builder never reads Project: callers pass a copy of the clip list (its order is the
// stacking order). Every function is pure except that build() opens the source files to see
// which tracks they have. Thread-safety: no shared state; build() runs off the main thread.
// Nothing fails: a piece whose file cannot be read is skipped and leaves empty time.
#include "av/composition.h"
#include "model/clip.h"
#include "model/small_clip_mode.h"

#include <QFuture>
#include <QList>
#include <QSizeF>
#include <QUrl>

#include <optional>

namespace CompositionBuilder {

// What the composition and the export need of the project's picture. Crop fields are
// fractions of largestSize: top and bottom of its height, leading and trailing of its width.
struct VideoSettings {
    SmallClipMode smallClipMode = SmallClipMode::proportional; // not read by the builder
    double cropTop = 0;
    double cropLeading = 0;
    double cropTrailing = 0;
    double cropBottom = 0;
    QSizeF largestSize; // the output canvas, in pixels

    bool operator==(const VideoSettings&) const = default;
};

// One piece of one source file placed on a composition track. Times in ticks of 1/600 s.
struct Slice {
    QUrl url;
    int64_t timelineStart = 0;
    int64_t assetStart = 0; // the source range [assetStart, assetEnd)
    int64_t assetEnd = 0;
    QSizeF sourceNaturalSize; // the clip's natural size for video pieces, zero for audio
    double rate = 1;          // the clip's effective rate, always above 0

    int64_t assetDuration() const { return assetEnd - assetStart; }
    // How long the piece lasts on the timeline: its source range at its rate.
    int64_t timelineDuration() const;
    bool operator==(const Slice&) const = default;
};

struct Result {
    av::Composition composition;
    std::optional<av::VideoComposition> videoComposition;
};

// The video row stacked top-wins: disjoint, non-empty pieces in ascending timeline order.
QList<Slice> sliceVideoTopWins(const QList<Clip>& clips);

// The audio clips packed first fit into lanes; lanes in opening order, items in input order.
QList<QList<Slice>> assignAudioLanes(const QList<Clip>& clips);

// Whether a row that holds media has empty time between its pieces in the tracks these clips
// build (assuming every source can be read), counted in ticks as the tracks are. Time before a
// row's first piece is no gap.
bool hasGaps(const QList<Clip>& clips);

// The composition and, when settings with a crop are given and there is video, the crop
// video composition. Blocking: opens the source files; call it off the main thread.
Result buildNow(const QList<Clip>& clips, const std::optional<VideoSettings>& videoSettings);

// buildNow() on the shared thread pool.
QFuture<Result> build(QList<Clip> clips, std::optional<VideoSettings> videoSettings);

} // namespace CompositionBuilder
