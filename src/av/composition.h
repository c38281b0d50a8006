#pragma once
// A media composition: tracks of edits that place ranges of source files on one timeline.
// Plain data, built by the composition builder and read by the composition reader, the
// player and the export session. All times are ticks of 1/600 s (kTimescale); inside the
// decoders each stream keeps its own time base.
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <cmath>
#include <cstdint>

namespace av {

constexpr int kTimescale = 600;

// Seconds to ticks the way the media layer rounds them: to the nearest tick.
inline int64_t ticksFromSeconds(double seconds) {
    if (!std::isfinite(seconds))
        return 0;
    const double t = std::round(seconds * kTimescale);
    if (t > 9.0e15)
        return int64_t(9.0e15);
    if (t < -9.0e15)
        return int64_t(-9.0e15);
    return int64_t(t);
}
inline double secondsFromTicks(int64_t ticks) { return double(ticks) / kTimescale; }

enum class MediaType { video, audio };

// One range of one source placed on a track. A speed change is a timeline duration that
// differs from the source duration. An edit with an empty sourcePath is an empty range:
// black for video, silence for audio.
struct Edit {
    QString sourcePath;
    int64_t timelineStart = 0;
    int64_t timelineDuration = 0;
    int64_t sourceStart = 0;
    int64_t sourceDuration = 0;

    bool isEmpty() const { return sourcePath.isEmpty(); }
    int64_t timelineEnd() const { return timelineStart + timelineDuration; }
};

// Edits are in timeline order, contiguous from 0, non-overlapping. The track's media is
// the first stream of its type in each source file.
struct Track {
    MediaType type = MediaType::video;
    QList<Edit> edits;

    int64_t duration() const { return edits.isEmpty() ? 0 : edits.last().timelineEnd(); }
};

struct Composition {
    QList<Track> tracks;

    QList<const Track*> tracksOf(MediaType type) const {
        QList<const Track*> out;
        for (const Track& t : tracks)
            if (t.type == type)
                out << &t;
        return out;
    }
    // The longest track's end.
    int64_t duration() const {
        int64_t d = 0;
        for (const Track& t : tracks)
            d = std::max(d, t.duration());
        return d;
    }
    bool isEmpty() const { return tracks.isEmpty(); }
};

// A video composition that crops: for each instruction's time range, the first video
// track's frame is translated by `translation` onto a canvas of renderSize.
struct VideoInstruction {
    int64_t timelineStart = 0;
    int64_t timelineDuration = 0;
    QPointF translation;
};

struct VideoComposition {
    QSizeF renderSize;
    int frameDurationNum = 1;
    int frameDurationDen = 30;
    QList<VideoInstruction> instructions;
};

} // namespace av
