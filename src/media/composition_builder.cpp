#include "media/composition_builder.h"

#include "av/composition_reader.h"
#include "platform/work_pool.h"

#include <QHash>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <limits>

namespace CompositionBuilder {

namespace {

// A zero or negative rate counts as normal speed, so the divisions by the rate below are defined.
double effectiveRate(const Clip& c) {
    return c.rateMultiplier > 0 ? c.rateMultiplier : 1.0;
}

QUrl sourceURL(const Clip& c) {
    if (c.isReversed && c.reversedURL)
        return *c.reversedURL;
    return c.url;
}

// The source range a clip plays. A reversed clip whose copy is not ready yet plays its forward
// file, and its in and out points may already count in the copy's time (a project reopened
// after the copy had landed): the forward file then plays from the saved forward in point,
// for the clip's length, never past the saved forward out point.
std::pair<double, double> sourceSpan(const Clip& c) {
    if (c.isReversed && !c.reversedURL && c.forwardInSeconds && c.forwardOutSeconds) {
        const double length = std::max(c.outSeconds - c.inSeconds, 0.0);
        const double from = *c.forwardInSeconds;
        // In 4, out 10 and a saved forward range of 20 to 25 give a length of 6 and the span 20 to
        // 25, as 26 lies past the saved end.
        return {from, std::min(*c.forwardOutSeconds, from + length)};
    }
    return {c.inSeconds, c.outSeconds};
}

// A piece of a clip: t is its place on the timeline, a the source range it plays, both in seconds.
// Cuts are made on these, and rounding to ticks waits until toSlice().
struct Span {
    QUrl url;
    QSizeF naturalSize;
    double rate = 1;
    double tStart = 0, tEnd = 0, aStart = 0, aEnd = 0;
};

Span spanOf(const Clip& c) {
    Span s;
    s.url = sourceURL(c);
    s.rate = effectiveRate(c);
    s.tStart = c.startOnTimeline;
    // A clip at 10 s with in 2, out 8 and rate 2 ends at 13 s. The length comes from the clip's
    // own in and out points even when sourceSpan() picks another range, and an out point before
    // the in point gives zero length.
    s.tEnd = s.tStart + std::max(c.outSeconds - c.inSeconds, 0.0) / s.rate;
    std::tie(s.aStart, s.aEnd) = sourceSpan(c);
    return s;
}

Slice toSlice(const Span& s, bool video) {
    Slice out;
    out.url = s.url;
    // tEnd is not passed on: a slice's length is worked out again from its source range and rate.
    out.timelineStart = av::ticksFromSeconds(s.tStart);
    out.assetStart = av::ticksFromSeconds(s.aStart);
    out.assetEnd = av::ticksFromSeconds(s.aEnd);
    out.sourceNaturalSize = video ? s.naturalSize : QSizeF(0, 0);
    out.rate = s.rate;
    return out;
}

// Opens each file once per build to learn which tracks it has.
class SourceCache {
public:
    av::SourceInfo info(const QUrl& url) {
        const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
        if (path.isEmpty())
            return {};
        auto it = m_infos.find(path);
        if (it == m_infos.end())
            it = m_infos.insert(path, av::probeSource(path));
        return *it;
    }

private:
    QHash<QString, av::SourceInfo> m_infos;
};

void insertSlices(QList<Slice> slices, av::Track& track, SourceCache& sources) {
    std::stable_sort(slices.begin(), slices.end(), [](const Slice& a, const Slice& b) {
        return a.timelineStart < b.timelineStart;
    });
    int64_t cursor = 0; // the fill always starts at time zero
    for (const Slice& s : slices) {
        const av::SourceInfo info = sources.info(s.url);
        const bool hasTrack = track.type == av::MediaType::video ? info.hasVideo : info.hasAudio;
        // A skipped slice adds nothing and leaves the cursor alone, so its time becomes part of
        // the gap before the next usable one.
        if (!info.opened || !hasTrack)
            continue;
        // A slice at 900 after an edit ending at 600 gets an empty edit of 300 ticks first. One
        // that starts before the cursor, as rounding can cause, is placed at the cursor, so edits
        // touch and do not overlap.
        if (cursor < s.timelineStart) {
            av::Edit gap;
            gap.timelineStart = cursor;
            gap.timelineDuration = s.timelineStart - cursor;
            gap.sourceDuration = gap.timelineDuration;
            track.edits << gap;
            cursor = s.timelineStart;
        }
        const int64_t duration = s.assetDuration();
        // A range that runs backwards or starts outside the file is refused; the empty range
        // before it stays.
        const int64_t fileTicks = av::ticksFromSeconds(info.durationSeconds);
        if (duration < 0 || s.assetStart < 0 || (fileTicks > 0 && s.assetStart >= fileTicks))
            continue;
        if (duration == 0)
            continue;
        const int64_t target = s.timelineDuration();
        if (target <= 0)
            continue;
        av::Edit e;
        e.sourcePath = s.url.toLocalFile();
        e.timelineStart = cursor;
        e.timelineDuration = target;
        e.sourceStart = s.assetStart;
        e.sourceDuration = duration;
        track.edits << e;
        cursor += target;
    }
}

// Empty time before or between the pieces of one row, as insertSlices would leave it.
bool rowHasGap(QList<Slice> slices) {
    std::stable_sort(slices.begin(), slices.end(), [](const Slice& a, const Slice& b) {
        return a.timelineStart < b.timelineStart;
    });
    // Time before the first piece is the file's start delay, not a gap: the copy writes it as
    // a leading empty edit.
    int64_t cursor = slices.isEmpty() ? 0 : slices.first().timelineStart;
    for (const Slice& s : slices) {
        if (s.timelineStart > cursor)
            return true;
        const int64_t length = s.assetDuration() > 0 ? s.timelineDuration() : 0;
        cursor += std::max<int64_t>(length, 0);
    }
    return false;
}

av::VideoComposition buildVideoComposition(const QList<Slice>& slices,
                                           const VideoSettings& settings) {
    const double w = settings.largestSize.width();
    const double h = settings.largestSize.height();
    const double left = settings.cropLeading, top = settings.cropTop;
    auto whole = [](double v) { return std::isfinite(v) ? std::round(v) : 0.0; };
    av::VideoComposition vc;
    // Crops are fractions of the size. For a width of 1920 with 0.25 off the left and the right,
    // the result is 1920 * 0.5 = 960 and the translation below is -480, which brings the kept
    // area's edge to the origin.
    vc.renderSize = QSizeF(whole(w * ((1 - left) - settings.cropTrailing)),
                           whole(h * ((1 - top) - settings.cropBottom)));
    vc.frameDurationNum = 1;
    vc.frameDurationDen = 30;
    for (const Slice& s : slices) {
        const double r = s.rate > 0 ? s.rate : 1.0;
        av::VideoInstruction in;
        in.timelineStart = s.timelineStart;
        in.timelineDuration = av::ticksFromSeconds(av::secondsFromTicks(s.assetDuration()) / r);
        in.translation = QPointF(-w * left, -h * top);
        vc.instructions << in;
    }
    return vc;
}

} // namespace

int64_t Slice::timelineDuration() const {
    const int64_t duration = assetDuration();
    // At a rate within 0.0001 of 1 the ticks are returned unchanged, with no trip through seconds.
    // At 1.5, 1200 ticks are 2 s, play in 1.333 s and make 800 ticks.
    if (std::abs(rate - 1.0) > 0.0001 && rate > 0)
        return av::ticksFromSeconds(av::secondsFromTicks(duration) / rate);
    return duration;
}

bool hasGaps(const QList<Clip>& clips) {
    // Where no two pieces of a row overlap, the row is its clips as they are, in one lane: one
    // sorted pass instead of the stacking and packing, which take time for each pair of clips.
    QList<Slice> video, audio;
    double videoEnd = -std::numeric_limits<double>::infinity();
    int64_t audioEnd = std::numeric_limits<int64_t>::min(); // in ticks, as the lanes compare
    QList<const Clip*> byStart;
    for (const Clip& c : clips)
        byStart << &c;
    std::stable_sort(byStart.begin(), byStart.end(), [](const Clip* a, const Clip* b) {
        return a->startOnTimeline < b->startOnTimeline;
    });
    bool overlap = false;
    for (const Clip* c : byStart) {
        if (c->isMissing)
            continue;
        const Span s = spanOf(*c);
        if (c->hasVideo && c->streamMask != StreamMask::audioOnly && s.tEnd > s.tStart) {
            overlap = overlap || s.tStart < videoEnd;
            videoEnd = std::max(videoEnd, s.tEnd);
            video << toSlice(s, true);
        }
        // A reversed clip plays its copy, which has no sound: its span of the audio row is
        // empty.
        const bool silentCopy = c->isReversed && c->reversedURL;
        if (c->hasAudio && c->streamMask != StreamMask::videoOnly && !silentCopy) {
            overlap = overlap || av::ticksFromSeconds(s.tStart) < audioEnd;
            audioEnd = std::max(audioEnd, av::ticksFromSeconds(s.tEnd));
            audio << toSlice(s, false);
        }
        if (overlap)
            break;
    }
    if (!overlap)
        return rowHasGap(video) || (!audio.isEmpty() && rowHasGap(audio));
    if (rowHasGap(sliceVideoTopWins(clips)))
        return true;
    const QList<QList<Slice>> lanes = assignAudioLanes(clips);
    return std::any_of(lanes.begin(), lanes.end(),
                       [](const QList<Slice>& l) { return rowHasGap(l); });
}

QList<Slice> sliceVideoTopWins(const QList<Clip>& clips) {
    QList<Span> pieces;
    for (const Clip& c : clips) {
        if (!c.hasVideo || c.streamMask == StreamMask::audioOnly || c.isMissing)
            continue;
        Span n = spanOf(c);
        n.naturalSize = c.naturalSize;
        if (!(n.tEnd > n.tStart))
            continue;
        QList<Span> next;
        // pieces stays sorted and free of overlaps. Each new clip trims what it covers: an old
        // piece may keep a left part, a right part or both, and vanishes when wholly hidden.
        for (const Span& p : pieces) {
            if (p.tEnd <= n.tStart || n.tEnd <= p.tStart) {
                next << p;
                continue;
            }
            if (p.tStart < n.tStart) {
                Span left = p;
                left.tEnd = n.tStart;
                // Timeline time multiplied by the rate is source time. A piece at 0 to 10 s
                // playing its source from 0 at rate 2, covered from 4 to 6, keeps 0 to 4 with
                // source 0 to 8, and 6 to 10 with source 12 to 20.
                left.aEnd = p.aStart + (n.tStart - p.tStart) * p.rate;
                next << left;
            }
            if (n.tEnd < p.tEnd) {
                Span right = p;
                right.tStart = n.tEnd;
                right.aStart = p.aStart + (n.tEnd - p.tStart) * p.rate;
                next << right;
            }
        }
        next << n;
        std::stable_sort(next.begin(), next.end(),
                         [](const Span& a, const Span& b) { return a.tStart < b.tStart; });
        pieces = next;
    }
    QList<Slice> out;
    for (const Span& p : pieces)
        out << toSlice(p, true);
    return out;
}

QList<QList<Slice>> assignAudioLanes(const QList<Clip>& clips) {
    QList<QList<Span>> lanes;
    for (const Clip& c : clips) {
        if (!c.hasAudio || c.streamMask == StreamMask::videoOnly || c.isMissing)
            continue;
        const Span item = spanOf(c);
        bool placed = false;
        // First fit in list order: with clips at 0 to 5, 3 to 8 and 6 to 9, the second needs a new
        // lane and the third goes back to the first. A lane may be out of time order;
        // insertSlices() and rowHasGap() sort it.
        for (QList<Span>& lane : lanes) {
            // Compared in ticks, as the tracks are built: clips placed end to end must not
            // clash over a rounding error of their ends (1.0 + 0.8 is past 1.8).
            const auto at = [](double seconds) { return av::ticksFromSeconds(seconds); };
            const bool clash = std::any_of(lane.begin(), lane.end(), [&](const Span& e) {
                return at(item.tEnd) > at(e.tStart) && at(item.tStart) < at(e.tEnd);
            });
            if (!clash) {
                lane << item;
                placed = true;
                break;
            }
        }
        if (!placed)
            lanes << QList<Span>{item};
    }
    QList<QList<Slice>> out;
    for (const QList<Span>& lane : lanes) {
        QList<Slice> slices;
        for (const Span& s : lane)
            slices << toSlice(s, false);
        out << slices;
    }
    return out;
}

Result buildNow(const QList<Clip>& clips, const std::optional<VideoSettings>& videoSettings) {
    Result result;
    // Shared by the video and audio tracks, so a file used for both is probed once.
    SourceCache sources;
    const QList<Slice> video = sliceVideoTopWins(clips);
    if (!video.isEmpty()) {
        av::Track track;
        track.type = av::MediaType::video;
        insertSlices(video, track, sources);
        // Added even when insertSlices() found nothing to use, so a track may have no edits.
        result.composition.tracks << track;
    }
    for (const QList<Slice>& lane : assignAudioLanes(clips)) {
        av::Track track;
        track.type = av::MediaType::audio;
        insertSlices(lane, track, sources);
        result.composition.tracks << track;
    }
    if (videoSettings && !video.isEmpty() &&
        (videoSettings->cropTop > 0 || videoSettings->cropLeading > 0 ||
         videoSettings->cropTrailing > 0 || videoSettings->cropBottom > 0))
        result.videoComposition = buildVideoComposition(video, *videoSettings);
    return result;
}

QFuture<Result> build(QList<Clip> clips, std::optional<VideoSettings> videoSettings) {
    // The job owns its copies of the clips and settings, so the caller may change or drop its own
    // while it runs.
    return QtConcurrent::run(workPool(),
                             [clips = std::move(clips), videoSettings = std::move(videoSettings)] {
                                 return buildNow(clips, videoSettings);
                             });
}

} // namespace CompositionBuilder
