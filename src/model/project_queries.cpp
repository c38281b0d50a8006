// Read-only questions about the timeline. Nothing is cached: every call walks the clips.
#include "model/project.h"

#include <algorithm>
#include <cmath>

namespace {

// Both sides must be positive, because aspectAtPlayhead divides by the width or by the height
// depending on the rotation.
bool hasPositiveSize(const QSizeF& size) {
    return size.width() > 0 && size.height() > 0;
}

} // namespace

// Source seconds become timeline seconds through the rate: in 2, out 10 at rate 2 last 4 seconds.
// A rate of zero or below counts as 1, so the division is defined, and an out before the in gives
// length 0, not a negative one.
double Project::timelineLength(const Clip& clip) {
    const double rate = clip.rateMultiplier > 0 ? clip.rateMultiplier : 1.0;
    return std::max(clip.outSeconds - clip.inSeconds, 0.0) / rate;
}

double Project::timelineEnd(const Clip& clip) {
    return clip.startOnTimeline + timelineLength(clip);
}

// A clip that has both streams and plays both passes this test and isInAudioRow, so it stands in
// both rows.
bool Project::isInVideoRow(const Clip& clip) {
    return clip.hasVideo && clip.streamMask != StreamMask::audioOnly;
}

bool Project::isInAudioRow(const Clip& clip) {
    return clip.hasAudio && clip.streamMask != StreamMask::videoOnly;
}

bool Project::isInRow(const Clip& clip, bool isAudioRow) {
    return isAudioRow ? isInAudioRow(clip) : isInVideoRow(clip);
}

double Project::totalDurationSeconds() const {
    double total = 0;
    bool any = false;
    for (const Clip& c : m_clips) {
        const double end = timelineEnd(c);
        // The first end is taken as it is, not compared with the initial 0. The total is the
        // latest end, not a sum: clips ending at 9 and 4 give 9.
        total = any ? std::max(total, end) : end;
        any = true;
    }
    return total;
}

// An id that names no clip gives 0.0, the same answer as a clip standing at the very start.
double Project::globalStart(const QUuid& clipID) const {
    const qsizetype i = indexOfClip(clipID);
    return i < 0 ? 0.0 : m_clips.at(i).startOnTimeline;
}

Project::TimeRange Project::globalRange(const QUuid& clipID) const {
    const qsizetype i = indexOfClip(clipID);
    if (i < 0)
        return {};
    const Clip& c = m_clips.at(i);
    return {c.startOnTimeline, timelineEnd(c)};
}

std::optional<QUuid> Project::clipID(double at) const {
    // Backwards, because the later clip in the list lies on top where clips overlap. The end is
    // exclusive: with clips at 0 to 4 and 4 to 8, time 4 belongs to the second. Audio-only clips
    // can be the answer too.
    for (qsizetype i = m_clips.size() - 1; i >= 0; --i) {
        const Clip& c = m_clips.at(i);
        if (c.startOnTimeline <= at && at < timelineEnd(c))
            return c.id;
    }
    return std::nullopt;
}

std::optional<QSizeF> Project::videoNaturalSize() const {
    for (const Clip& c : m_clips) {
        if (!isInVideoRow(c))
            continue;
        // Only the first video clip counts, sized or not.
        if (hasPositiveSize(c.naturalSize))
            return c.naturalSize;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QSizeF> Project::naturalSizeAtPlayhead() const {
    for (const Clip& c : m_clips) {
        // The clip's own range: looking it up by id for each clip would take time in the
        // square of the clip count, seconds for a project of 100,000 clips.
        if (isInVideoRow(c) &&
            TimeRange{c.startOnTimeline, timelineEnd(c)}.contains(m_playheadGlobal) &&
            hasPositiveSize(c.naturalSize))
            return c.naturalSize;
    }
    // Reached in a gap or when no clip under the playhead has a usable size. The result can still
    // be empty, since only the first video clip is asked.
    return videoNaturalSize();
}

bool Project::videoAtPlayhead() const {
    for (const Clip& c : m_clips) {
        if (isInVideoRow(c) && globalRange(c.id).contains(m_playheadGlobal))
            return true;
    }
    return false;
}

// Unlike naturalSizeAtPlayhead, this has no fallback: a gap gives nullopt. A 1920 by 1080 clip
// turned by 90 gives 1080 / 1920 = 0.5625.
std::optional<double> Project::aspectAtPlayhead() const {
    for (const Clip& c : m_clips) {
        // The clip's own range: looking it up by id for each clip would take time in the
        // square of the clip count, seconds for a project of 100,000 clips.
        if (isInVideoRow(c) &&
            TimeRange{c.startOnTimeline, timelineEnd(c)}.contains(m_playheadGlobal) &&
            hasPositiveSize(c.naturalSize)) {
            // The preview shows the pictures upright (a reversed copy turns as its source),
            // so a quarter-turned clip shows the other way round.
            if (c.rotation == 90 || c.rotation == 270)
                return c.naturalSize.height() / c.naturalSize.width();
            return c.naturalSize.width() / c.naturalSize.height();
        }
    }
    return std::nullopt;
}

std::optional<QSizeF> Project::largestVideoSize() const {
    std::optional<QSizeF> best;
    for (const Clip& c : m_clips) {
        if (!isInVideoRow(c) || !hasPositiveSize(c.naturalSize))
            continue;
        const QSizeF s = c.naturalSize;
        // Strictly greater: equal areas keep the earlier clip.
        if (!best || s.width() * s.height() > best->width() * best->height())
            best = s;
    }
    return best;
}

// Insets count only while some video clip has a size; without one the stored values are ignored.
bool Project::hasCrop() const {
    if (!largestVideoSize())
        return false;
    return m_cropInsetTop > 0 || m_cropInsetLeading > 0 || m_cropInsetTrailing > 0 ||
           m_cropInsetBottom > 0;
}

double Project::frameRateAtPlayhead() const {
    if (const auto id = clipID(m_playheadGlobal)) {
        const qsizetype i = indexOfClip(*id);
        if (i >= 0) {
            const Clip& c = m_clips.at(i);
            if (isInVideoRow(c) && c.frameRate > 0)
                return c.frameRate;
        }
    }
    // The clip on top may be audio-only or have no rate. The search then restarts from the front
    // of the list, wherever the playhead is.
    for (const Clip& c : m_clips) {
        if (isInVideoRow(c) && c.frameRate > 0)
            return c.frameRate;
    }
    return kDefaultFrameRate;
}

std::optional<double> Project::commonRateOfSelection() const {
    std::optional<double> first;
    for (const Clip& c : m_clips) {
        if (!m_selectedClipIDs.contains(c.id))
            continue;
        // Each rate is compared with the first, not with its neighbour, so small differences
        // cannot add up. The negated test makes a NaN difference count as a mismatch. An empty
        // selection and mixed rates both give nullopt.
        if (!first)
            first = c.rateMultiplier;
        else if (!(std::abs(c.rateMultiplier - *first) < 0.0001))
            return std::nullopt;
    }
    return first;
}

bool Project::allSelectedReversed() const {
    if (m_selectedClipIDs.isEmpty())
        return false;
    for (const Clip& c : m_clips) {
        if (m_selectedClipIDs.contains(c.id) && !c.isReversed)
            return false;
    }
    return true;
}

QList<Project::GapSelection> Project::gaps(bool isAudioRow) const {
    QList<const Clip*> row;
    for (const Clip& c : m_clips) {
        if (isInRow(c, isAudioRow))
            row.append(&c);
    }
    if (row.size() < 2)
        return {};
    // The merge below looks only at the last interval, which is enough only when the starts
    // ascend.
    std::stable_sort(row.begin(), row.end(), [](const Clip* a, const Clip* b) {
        return a->startOnTimeline < b->startOnTimeline;
    });
    struct Interval {
        double start;
        double end;
    };
    QList<Interval> merged;
    for (const Clip* c : row) {
        const double s = c->startOnTimeline;
        const double e = timelineEnd(*c);
        // Touching or overlapping clips become one interval. The larger end is kept because a clip
        // can lie inside an earlier one: 0 to 10 followed by 2 to 4 still ends at 10.
        if (!merged.isEmpty() && s <= merged.last().end)
            merged.last().end = std::max(merged.last().end, e);
        else
            merged.append({s, e});
    }
    QList<GapSelection> result;
    // Only space between intervals counts, so empty time before the first clip is not reported.
    // Clips at 0 to 4, 3 to 6 and 8 to 9 merge into 0 to 6 and 8 to 9, which leaves the gap 6 to
    // 8. A space of 0.001 seconds or less is dropped.
    for (qsizetype i = 1; i < merged.size(); ++i) {
        const double from = merged.at(i - 1).end;
        const double to = merged.at(i).start;
        if (to - from > 0.001)
            result.append({isAudioRow, from, to});
    }
    return result;
}

// Leaving a clip out keeps its own two edges from being targets for itself. The list is unsorted
// and can hold the same time twice, for example where clips touch.
QList<double> Project::snapTargets(const std::optional<QUuid>& excludingClipID) const {
    QList<double> targets{0.0, m_playheadGlobal};
    for (const Clip& c : m_clips) {
        if (excludingClipID && c.id == *excludingClipID)
            continue;
        targets.append(c.startOnTimeline);
        targets.append(timelineEnd(c));
    }
    return targets;
}

bool Project::hasVideoContent() const {
    return std::any_of(m_clips.begin(), m_clips.end(),
                       [](const Clip& c) { return isInVideoRow(c); });
}
