// One-shot commands on the selection: delete, gap collapse, nudges, retime and reverse.
#include "model/project.h"

#include "platform/localization.h"

#include <algorithm>
#include <cmath>

namespace {

// Applies one command at a time to the selected clips, the selected gap or the playhead. The clip
// commands return early when there is nothing to act on, and any undo step is recorded while the
// old list is still in place. The new values are then stored through setClips or storeClip, and
// the composition token is incremented after that. Delete, collapse and retime finish with
// clampPlayhead, because they can leave the playhead beyond the new end.
constexpr double kGapTolerance = 0.0001;

// The selected ids that name clips, in clips order, each once (the first clip with the id).
QList<qsizetype> selectedIndices(const QList<Clip>& clips, const QSet<QUuid>& ids) {
    QList<qsizetype> out;
    QSet<QUuid> seen;
    for (qsizetype i = 0; i < clips.size(); ++i) {
        const QUuid& id = clips.at(i).id;
        if (ids.contains(id) && !seen.contains(id)) {
            seen.insert(id);
            out.append(i);
        }
    }
    return out;
}

} // namespace

// A selected gap takes precedence over selected clips. With no clip selected the singular name is
// picked but not recorded, because the overload returns on an empty selection first.
void Project::deleteSelected() {
    if (isPresentingSheet())
        return;
    if (m_selectedGap) {
        collapseSelectedGap();
        return;
    }
    deleteSelected(m_selectedClipIDs.size() < 2 ? L(QStringLiteral("Delete Clip"))
                                                : L(QStringLiteral("Delete Clips")));
}

void Project::deleteSelected(const std::optional<QString>& snapshotName) {
    if (m_selectedClipIDs.isEmpty())
        return;
    // Without a name the removal goes ahead but records no undo step here.
    if (snapshotName)
        recordSnapshot(*snapshotName);
    // Nothing before the first removed clip goes away, so its old index finds the next surviving
    // clip in the shortened list. With A B C D and B, C selected, first is 1 and next is A D, so D
    // gets selected. With only D selected, first is 3, past the end of A B C, and C is taken.
    qsizetype first = 0;
    for (qsizetype i = 0; i < m_clips.size(); ++i) {
        if (m_selectedClipIDs.contains(m_clips.at(i).id)) {
            first = i;
            break;
        }
    }
    QList<Clip> next;
    for (const Clip& c : m_clips) {
        if (!m_selectedClipIDs.contains(c.id))
            next.append(c);
    }
    setClips(next);
    // The clip that followed the first removed one, else the last clip, else nothing.
    if (first < next.size())
        setSelectedClipID(next.at(first).id);
    else if (!next.isEmpty())
        setSelectedClipID(next.last().id);
    else
        setSelectedClipID(std::nullopt);
    incrementCompositionToken();
    clampPlayhead();
}

void Project::collapseSelectedGap() {
    if (!m_selectedGap)
        return;
    const GapSelection selected = *m_selectedGap;
    // After an undo, a redo or any edit the selected gap may no longer exist; collapsing a
    // span that is not a gap would pull clips over one another.
    std::optional<GapSelection> gap;
    for (const GapSelection& g : gaps(selected.isAudioRow)) {
        // Both edges must match, within a tolerance that absorbs small rounding differences in the
        // computed times.
        if (std::abs(g.startTime - selected.startTime) <= kGapTolerance &&
            std::abs(g.endTime - selected.endTime) <= kGapTolerance) {
            gap = g;
            break;
        }
    }
    if (!gap)
        return;
    recordSnapshot(L(QStringLiteral("Collapse Gap")));
    const double length = std::max(gap->endTime - gap->startTime, 0.0);
    QList<Clip> next = m_clips;
    for (Clip& c : next) {
        // Clips of this row that start at the gap's end or later all move by the same length, so
        // their spacing holds: for a gap from 4 to 6, clips at 6 and 9 go to 4 and 7. A clip using
        // both streams is in both rows, so its picture and sound move together.
        if (isInRow(c, gap->isAudioRow) && c.startOnTimeline >= gap->endTime - kGapTolerance)
            c.startOnTimeline -= length;
    }
    setClips(next);
    setSelectedGap(std::nullopt);
    incrementCompositionToken();
    clampPlayhead();
}

void Project::nudgePlayheadByFrames(int frames) {
    if (isPresentingSheet())
        return;
    const double fps = frameRateAtPlayhead();
    double next = std::min(m_playheadGlobal + frames / fps, totalDurationSeconds());
    // NaN is tested explicitly because std::min and std::max would both pass it through as their
    // first argument.
    next = std::isnan(next) ? 0.0 : std::max(next, 0.0);
    if (next != m_playheadGlobal)
        setPlayheadGlobal(next);
}

void Project::nudgeSelectedClipByFrames(int frames) {
    if (isPresentingSheet())
        return;
    const std::optional<QUuid> id = selectedClipID();
    if (!id)
        return;
    const qsizetype i = indexOfClip(*id);
    if (i < 0)
        return;
    Clip c = m_clips.at(i);
    // A frame is measured at the clip's own rate, or the default when it has none. At 25 fps,
    // three frames back take a start of 2.0 to 1.88, while a start of 0.05 stops at 0.
    const double fps = c.frameRate > 0 ? c.frameRate : kDefaultFrameRate;
    recordSnapshot(L(QStringLiteral("Nudge Clip")));
    didChange();
    c.startOnTimeline = std::max(c.startOnTimeline + frames / fps, 0.0);
    storeClip(i, c);
    incrementCompositionToken();
}

void Project::retimeSelected(double rate) {
    // A rate that is not finite has no place in the clamp and none in the file: refuse it.
    if (m_selectedClipIDs.isEmpty() || !std::isfinite(rate))
        return;
    // The rate replaces the old multiplier rather than scaling it. Starts stay put, so only the
    // clips' lengths on the timeline change.
    const double r = std::max(std::min(rate, 10.0), 0.1);
    recordSnapshot(m_selectedClipIDs.size() == 1 ? L(QStringLiteral("Retime Clip"))
                                                 : L(QStringLiteral("Retime Clips")));
    QList<Clip> next = m_clips;
    for (qsizetype i : selectedIndices(next, m_selectedClipIDs))
        next[i].rateMultiplier = r;
    setClips(next);
    incrementCompositionToken();
    clampPlayhead();
}

void Project::reverseSelected() {
    qCInfo(reverseLog, "reverseSelected: %lld clip(s)",
           static_cast<long long>(m_selectedClipIDs.size()));
    if (m_selectedClipIDs.isEmpty())
        return;
    recordSnapshot(m_selectedClipIDs.size() == 1 ? L(QStringLiteral("Reverse Clip"))
                                                 : L(QStringLiteral("Reverse Clips")));
    const QList<qsizetype> indices = selectedIndices(m_clips, m_selectedClipIDs);
    QList<Clip> next = m_clips;
    // Each clip is flipped on its own, so a mixed selection stays mixed with the directions
    // swapped.
    for (qsizetype i : indices) {
        Clip& c = next[i];
        if (c.isReversed) {
            if (c.forwardInSeconds && c.forwardOutSeconds) {
                c.inSeconds = *c.forwardInSeconds;
                c.outSeconds = *c.forwardOutSeconds;
            }
            c.forwardInSeconds.reset();
            c.forwardOutSeconds.reset();
            c.reversedURL.reset();
            c.isReversed = false;
        } else {
            // The forward range is saved here so that a second reverse can restore it exactly.
            c.forwardInSeconds = c.inSeconds;
            c.forwardOutSeconds = c.outSeconds;
            c.isReversed = true;
        }
    }
    setClips(next);
    incrementCompositionToken();
    // Rendering starts only after the list is stored, since it is given just an id. The indices
    // still fit because only fields changed, not the order or number of clips.
    for (qsizetype i : indices) {
        const Clip& c = m_clips.at(i);
        if (c.isReversed && !c.reversedURL)
            renderReversedAsync(c.id);
    }
}
