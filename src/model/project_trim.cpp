// Play/pause, the commands at the playhead (split, Set In, Set Out) and the live operations of
// a drag (move, trim edges, commit).
#include "model/project.h"

#include "platform/localization.h"

#include <QCoroFuture>

#include <cmath>

namespace {

constexpr double kShortestClip = 0.05;

double effectiveRate(const Clip& c) {
    return c.rateMultiplier > 0 ? c.rateMultiplier : 1.0;
}

} // namespace

void Project::togglePlayback() {
    if (isPresentingSheet() || m_clips.isEmpty())
        return;
    if (!m_isPlaying && m_playheadGlobal >= totalDurationSeconds() - 0.01 && m_playheadGlobal != 0)
        setPlayheadGlobal(0);
    setIsPlaying(!m_isPlaying);
}

void Project::splitAtPlayhead() {
    if (isPresentingSheet())
        return;
    const double p = m_playheadGlobal;
    if (!std::isfinite(p))
        return;
    std::optional<QUuid> target;
    if (const auto selected = selectedClipID(); selected && globalRange(*selected).contains(p))
        target = selected;
    else
        target = clipID(p);
    if (!target)
        return;
    const qsizetype i = indexOfClip(*target);
    if (i < 0)
        return;
    const Clip c = m_clips.at(i);
    // The timeline offset becomes source time through the rate, as the composition plays it.
    const double cut = c.inSeconds + (p - c.startOnTimeline) * effectiveRate(c);
    if (!(cut > c.inSeconds + kShortestClip && cut < c.outSeconds - kShortestClip))
        return;
    const quint64 step = recordDeferredSnapshot(L(QStringLiteral("Split")));
    insertSplitRemainder(weak_from_this().lock(), QPointer<Project>(this), c, cut, step);
}

QCoro::Task<> Project::insertSplitRemainder(std::shared_ptr<Project> keep, QPointer<Project> guard,
                                            Clip original, double cut, quint64 step) {
    std::optional<Clip> fresh;
    try {
        // The forward media file, also for a reversed clip.
        fresh = co_await Clip::load(original.url, original.bookmark, QUuid::createUuid());
    } catch (...) {
        // The step stays recorded; the clips stay as they are.
    }
    Project* project = keep ? keep.get() : guard.data();
    if (!project)
        co_return;
    if (!fresh) {
        project->landDeferredStep(step, {});
        co_return;
    }
    // Whatever came while the media loaded (another step, an undo), the split the user asked
    // for lands in every list after its step. Parts that need reversed copies of their own ask
    // once each, wherever they landed.
    QList<Clip> reverse;
    project->landDeferredStep(
        step, [&](QList<Clip>& clips) { return splitIn(clips, original, *fresh, cut, reverse); });
    QSet<QUuid> asked;
    for (const Clip& part : std::as_const(reverse)) {
        if (!asked.contains(part.id)) {
            asked.insert(part.id);
            project->requestReversedRender(part);
        }
    }
}

bool Project::splitIn(QList<Clip>& clips, const Clip& original, const Clip& fresh, double cut,
                      QList<Clip>& reverse) {
    qsizetype i = -1;
    for (qsizetype j = 0; j < clips.size() && i < 0; ++j)
        if (clips.at(j).id == original.id)
            i = j;
    if (i < 0)
        return false;
    // Changes that record no step (a live drag, a landed reversed copy) may have come while
    // the media loaded: split the clip as it is now, and only while the cut still means the
    // same source time and still lies well inside it.
    const Clip current = clips.at(i);
    if (current.isReversed != original.isReversed || current.reversedURL != original.reversedURL ||
        current.forwardInSeconds != original.forwardInSeconds ||
        current.forwardOutSeconds != original.forwardOutSeconds)
        return false;
    if (!(cut > current.inSeconds + kShortestClip && cut < current.outSeconds - kShortestClip))
        return false;

    const double rate = effectiveRate(current);
    Clip left = current;
    Clip right = fresh;
    right.filmstrip = current.filmstrip;
    right.waveform = current.waveform;
    right.waveformPeaks = current.waveformPeaks;
    right.streamMask = current.streamMask;
    right.linkGroupID = current.linkGroupID;
    right.rateMultiplier = current.rateMultiplier;
    right.isReversed = current.isReversed;
    right.reversedURL = current.reversedURL;
    right.forwardInSeconds.reset();
    right.forwardOutSeconds.reset();
    right.isMissing = false;
    right.startOnTimeline = current.startOnTimeline + (cut - current.inSeconds) / rate;

    const bool mapsToForward =
        current.isReversed && (!current.reversedURL || current.forwardOutSeconds);
    if (!mapsToForward) {
        left.outSeconds = cut;
        right.inSeconds = cut;
        right.outSeconds = current.outSeconds;
    } else {
        // A reversed clip plays a forward range [a, b] backwards. Its first d seconds of source
        // are the forward [b - d, b], the rest [a, b - d]. Each part keeps its own forward range
        // and gets its own reversed copy, since the copy of the whole range fits neither part.
        double a = current.inSeconds;
        double b = current.outSeconds;
        if (current.reversedURL) {
            // In and out count in the reversed copy, whose time 0 is the forward out point.
            const double f1 = *current.forwardOutSeconds;
            const double f0 = current.forwardInSeconds.value_or(0.0);
            a = std::max(f1 - current.outSeconds, std::min(f0, f1));
            b = std::min(f1 - current.inSeconds, f1);
        }
        const double d = cut - current.inSeconds;
        const double mid = std::max(b - d, a);
        auto asForwardRange = [](Clip& part, double from, double to) {
            part.inSeconds = from;
            part.outSeconds = to;
            part.forwardInSeconds = from;
            part.forwardOutSeconds = to;
            part.reversedURL.reset();
        };
        asForwardRange(left, mid, b);
        asForwardRange(right, a, mid);
    }

    clips[i] = left;
    clips.insert(i + 1, right);
    if (mapsToForward)
        reverse << left << right;
    return true;
}

void Project::setInAtPlayhead() {
    setEdgeAtPlayhead(true);
}

void Project::setOutAtPlayhead() {
    setEdgeAtPlayhead(false);
}

void Project::setEdgeAtPlayhead(bool inEdge) {
    if (isPresentingSheet())
        return;
    const std::optional<QUuid> id = selectedClipID();
    if (!id)
        return;
    const double p = m_playheadGlobal;
    const TimeRange range = globalRange(*id);
    // Both ends count as inside (a NaN playhead is outside).
    if (!(p >= range.lower && p <= range.upper))
        return;
    const qsizetype i = indexOfClip(*id);
    if (i < 0)
        return;
    const Clip c = m_clips.at(i);
    const double rate = effectiveRate(c);
    const double v = c.inSeconds + (p - range.lower) * rate;
    recordSnapshot(L(inEdge ? QStringLiteral("Set In") : QStringLiteral("Set Out")));
    if (inEdge) {
        const double oldEnd = timelineEnd(c);
        setIn(*id, v);
        if (rate != 1.0) {
            // setIn moves the start by source seconds, which keeps a dragged edge under the
            // cursor only at rate 1. At the playhead the clip's end must stay where it is.
            const qsizetype j = indexOfClip(*id);
            if (j >= 0) {
                Clip moved = m_clips.at(j);
                moved.startOnTimeline = std::max(oldEnd - timelineLength(moved), 0.0);
                storeClip(j, moved);
            }
        }
    } else {
        setOut(*id, v);
    }
    commitEdit();
}

void Project::moveClip(const QUuid& id, double toGlobalStart) {
    const qsizetype i = indexOfClip(id);
    // A number that is not finite would make the project unsavable: refuse it.
    if (i < 0 || !std::isfinite(toGlobalStart))
        return;
    didChange();
    Clip c = m_clips.at(i);
    c.startOnTimeline = std::max(toGlobalStart, 0.0);
    storeClip(i, c);
}

void Project::setIn(const QUuid& clipID, double seconds) {
    const qsizetype i = indexOfClip(clipID);
    if (i < 0 || !std::isfinite(seconds))
        return;
    Clip c = m_clips.at(i);
    const double newIn = std::max(std::min(seconds, c.outSeconds - kShortestClip), 0.0);
    c.startOnTimeline = std::max(c.startOnTimeline + (newIn - c.inSeconds), 0.0);
    c.inSeconds = newIn;
    didChange();
    storeClip(i, c);
}

void Project::setOut(const QUuid& clipID, double seconds) {
    const qsizetype i = indexOfClip(clipID);
    if (i < 0 || !std::isfinite(seconds))
        return;
    Clip c = m_clips.at(i);
    c.outSeconds = std::min(std::max(seconds, c.inSeconds + kShortestClip), c.fullDurationSeconds);
    didChange();
    storeClip(i, c);
}

void Project::commitEdit() {
    incrementCompositionToken();
    clampPlayhead();
    setTrimReadout(std::nullopt);
    setTrimSnappedClipID(std::nullopt);
    setTrimPreview(std::nullopt);
}
