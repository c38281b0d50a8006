// The clip selection (a set with an anchor) and the gap selection; never both at once.
#include "model/project.h"

#include <algorithm>

namespace {

// A set has no order; where one selected id must be picked, take the first selected clip in
// clips order so the answer is the same on every run. Ids that name no clip come last, the
// smallest first.
std::optional<QUuid> firstSelected(const QList<Clip>& clips, const QSet<QUuid>& ids) {
    if (ids.isEmpty())
        return std::nullopt;
    for (const Clip& c : clips) {
        if (ids.contains(c.id))
            return c.id;
    }
    return *std::min_element(ids.begin(), ids.end());
}

} // namespace

void Project::setSelectedClipIDs(const QSet<QUuid>& ids) {
    if (m_selectedClipIDs == ids)
        return;
    m_selectedClipIDs = ids;
    emit selectedClipIDsChanged();
}

void Project::setSelectionAnchor(const std::optional<QUuid>& id) {
    if (m_selectionAnchor == id)
        return;
    m_selectionAnchor = id;
    emit selectionAnchorChanged();
}

void Project::setSelectedGap(const std::optional<GapSelection>& gap) {
    if (m_selectedGap == gap)
        return;
    m_selectedGap = gap;
    emit selectedGapChanged();
}

std::optional<QUuid> Project::selectedClipID() const {
    if (m_selectionAnchor && m_selectedClipIDs.contains(*m_selectionAnchor))
        return m_selectionAnchor;
    return firstSelected(m_clips, m_selectedClipIDs);
}

void Project::setSelectedClipID(const std::optional<QUuid>& clipID) {
    if (clipID) {
        setSelectedClipIDs(QSet<QUuid>{*clipID});
        setSelectionAnchor(clipID);
    } else {
        setSelectedClipIDs({});
        setSelectionAnchor(std::nullopt);
    }
    setSelectedGap(std::nullopt);
}

void Project::toggleSelection(const QUuid& clipID) {
    if (m_selectedClipIDs.contains(clipID)) {
        m_selectedClipIDs.remove(clipID);
        emit selectedClipIDsChanged();
        if (m_selectionAnchor == clipID)
            setSelectionAnchor(firstSelected(m_clips, m_selectedClipIDs));
    } else {
        m_selectedClipIDs.insert(clipID);
        emit selectedClipIDsChanged();
        setSelectionAnchor(clipID);
    }
    setSelectedGap(std::nullopt);
}

void Project::cycleSelection(const QUuid& amongClipsOverlapping, bool isAudioRow) {
    const qsizetype clicked = indexOfClip(amongClipsOverlapping);
    if (clicked < 0)
        return;
    const double s0 = m_clips.at(clicked).startOnTimeline;
    const double e0 = timelineEnd(m_clips.at(clicked));

    // Clips of the row whose spans overlap the clicked one strictly (touching is not enough).
    QList<qsizetype> candidates;
    for (qsizetype i = 0; i < m_clips.size(); ++i) {
        const Clip& c = m_clips.at(i);
        if (!isInRow(c, isAudioRow))
            continue;
        const double s = c.startOnTimeline;
        const double e = timelineEnd(c);
        if (s0 < e && s < e0)
            candidates.append(i);
    }
    if (candidates.size() < 2) {
        setSelectedClipID(amongClipsOverlapping);
        return;
    }

    // Topmost (latest in the array) first.
    QList<QUuid> stack;
    for (auto it = candidates.crbegin(); it != candidates.crend(); ++it)
        stack.append(m_clips.at(*it).id);

    const std::optional<QUuid> current = selectedClipID();
    const qsizetype k = current ? stack.indexOf(*current) : -1;
    setSelectedClipID(k >= 0 ? stack.at((k + 1) % stack.size()) : stack.first());
}

void Project::selectGap(const GapSelection& gap) {
    setSelectedClipIDs({});
    setSelectionAnchor(std::nullopt);
    setSelectedGap(gap);
    didChange();
}
