/*
 * Turns the clip list and the two gap lists into one flat list of positioned rectangles, with
 * lookup tables beside it. build() runs the same steps for the video row and then the audio row,
 * and a clip with both streams can get a bar in each. The tables hold indices into m_items, so a
 * row's bars must be in their final order before their indices are recorded. The queries change
 * nothing and return pointers into m_items, which are valid only while the layout lives and is not
 * assigned over.
 */
#include "timeline/timeline_layout.h"

#include "timeline/timeline_scale.h"

#include <algorithm>
#include <cmath>

bool TimelineLayout::inVideoRow(const Clip& c) {
    return c.hasVideo && c.streamMask != StreamMask::audioOnly;
}

bool TimelineLayout::inAudioRow(const Clip& c) {
    return c.hasAudio && c.streamMask != StreamMask::videoOnly;
}

// The result is above 0 for any input, so timelineLength() can divide by it without a check.
double TimelineLayout::rateOf(const Clip& c) {
    return c.rateMultiplier > 0 ? c.rateMultiplier : 1.0;
}

double TimelineLayout::sourceLength(const Clip& c) {
    const double d = c.outSeconds - c.inSeconds;
    return d > 0 ? d : 0.0;
}

// In 10, out 16 and rate 2 give 6 source seconds and 3 on the timeline.
double TimelineLayout::timelineLength(const Clip& c) {
    return sourceLength(c) / rateOf(c);
}

TimelineLayout TimelineLayout::build(const QList<Clip>& clips, const QSet<QUuid>& selected,
                                     const QList<TimelineGapSpan>& videoGaps,
                                     const QList<TimelineGapSpan>& audioGaps, double px) {
    TimelineLayout l;
    // Sized once: a large timeline is laid out on every change, and growing these step by
    // step reallocates megabytes each time.
    const qsizetype items = 2 * clips.size() + videoGaps.size() + audioGaps.size();
    l.m_items.reserve(items);
    l.m_elements.reserve(items);
    l.m_production.reserve(2 * clips.size());
    l.m_firstIndex.reserve(clips.size());
    l.m_videoBar.reserve(clips.size());
    l.m_audioBar.reserve(clips.size());
    l.m_starts.reserve(clips.size());
    for (qsizetype i = 0; i < clips.size(); ++i) {
        l.m_firstIndex.insert(clips[i].id, i); // overwritten below to keep the first
        // Has to be filled before the rows are placed, because globalStart() reads it through
        // m_firstIndex.
        l.m_starts.append(clips[i].startOnTimeline);
    }
    // Walking backwards makes the lowest index the last one written. For ids A, B, A the entry for
    // A becomes 2 and then 0.
    for (qsizetype i = clips.size() - 1; i >= 0; --i)
        l.m_firstIndex[clips[i].id] = i;

    const auto placeRow = [&](bool audio, const QList<TimelineGapSpan>& gaps) {
        for (qsizetype g = 0; g < gaps.size(); ++g) {
            const double len = gaps[g].endTime - gaps[g].startTime;
            TimelineItem it;
            it.kind = TimelineItem::Kind::gap;
            it.audioRow = audio;
            it.index = g;
            it.xOffset = px * gaps[g].startTime;
            // A reversed or NaN span keeps its place in the lists with width 0, where hitTest()
            // cannot match it.
            it.width = (len > 0) ? px * len : 0.0;
            it.startTime = gaps[g].startTime;
            it.endTime = gaps[g].endTime;
            if (!std::isfinite(it.xOffset))
                it.xOffset = 0;
            if (!std::isfinite(it.width))
                it.width = 0;
            it.rect = TimelineMetrics::barRect(audio, it.xOffset, it.width);
            // The key holds the unrounded times, so gap() finds the slot only for equal doubles.
            // Of two identical spans in a row the later one stays in the table. The size is read
            // before the append and is therefore the new item's index.
            l.m_gaps.insert({audio, it.startTime, it.endTime}, l.m_items.size());
            l.m_elements.append(l.m_items.size());
            l.m_items.append(it);
        }
        // Sorting starts here, which leaves the row's gap slots, and for the audio row everything
        // from the video row, where they are.
        const qsizetype barsBegin = l.m_items.size();
        for (qsizetype i = 0; i < clips.size(); ++i) {
            const Clip& c = clips[i];
            if (!(audio ? inAudioRow(c) : inVideoRow(c)))
                continue;
            TimelineItem it;
            it.kind = TimelineItem::Kind::clip;
            it.audioRow = audio;
            it.index = i;
            it.clipID = c.id;
            it.selected = selected.contains(c.id);
            // Looked up by id, not taken from c: clips sharing an id all start at the first one's
            // x but keep their own widths. At 50 points per second a first start of 4 s gives 200.
            it.xOffset = px * l.globalStart(c.id);
            it.width = px * timelineLength(c);
            if (!std::isfinite(it.xOffset))
                it.xOffset = 0;
            if (!std::isfinite(it.width))
                it.width = 0;
            it.rect = TimelineMetrics::barRect(audio, it.xOffset, it.width);
            l.m_items.append(it);
        }
        // Selected bars above the others, then clip order. A stable sort keeps clip order
        // inside each group whatever the number of clips.
        std::stable_sort(
            l.m_items.begin() + barsBegin, l.m_items.end(),
            [](const TimelineItem& a, const TimelineItem& b) { return !a.selected && b.selected; });
        QList<std::pair<qsizetype, qsizetype>> order; // clip index -> item index
        order.reserve(l.m_items.size() - barsBegin);
        // Runs after the sort, when positions are final. If an id occurs twice in a row, the later
        // insert wins, so bar() returns the upper one.
        for (qsizetype k = barsBegin; k < l.m_items.size(); ++k) {
            (audio ? l.m_audioBar : l.m_videoBar).insert(l.m_items[k].clipID, k);
            order.append({l.m_items[k].index, k});
        }
        // Pairs compare by clip index first, which restores clip order. With clips 0, 1, 2, clip 1
        // selected and no gaps, the items hold 0, 2, 1 and the recorded item indices are 0, 2, 1.
        std::sort(order.begin(), order.end());
        for (const auto& o : order) {
            l.m_production.append(o.second);
            l.m_elements.append(o.second);
        }
    };
    placeRow(false, videoGaps);
    placeRow(true, audioGaps);
    return l;
}

// Goes from the last item to the first, so the first match is the topmost. The 4 points of padding
// above and below a bar belong to no item.
const TimelineItem* TimelineLayout::hitTest(const QPointF& p, bool clipsOnly) const {
    for (qsizetype k = m_items.size() - 1; k >= 0; --k) {
        const TimelineItem& it = m_items[k];
        if (clipsOnly && it.kind != TimelineItem::Kind::clip)
            continue;
        // Half-open in x so that two abutting bars never both claim a point; empty bars
        // take no clicks.
        const QRectF& r = it.rect;
        if (p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom())
            return &it;
    }
    return nullptr;
}

const TimelineItem* TimelineLayout::bar(const QUuid& id, bool audioRow) const {
    const auto& map = audioRow ? m_audioBar : m_videoBar;
    const auto found = map.constFind(id);
    return found == map.cend() ? nullptr : &m_items[*found];
}

const TimelineItem* TimelineLayout::gap(bool audioRow, double startTime, double endTime) const {
    const auto found = m_gaps.constFind({audioRow, startTime, endTime});
    return found == m_gaps.cend() ? nullptr : &m_items[*found];
}

double TimelineLayout::globalStart(const QUuid& id) const {
    const auto found = m_firstIndex.constFind(id);
    return found == m_firstIndex.cend() ? 0.0 : m_starts[*found];
}
