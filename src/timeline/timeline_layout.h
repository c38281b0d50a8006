#pragma once
// The items of the timeline's two rows in stacking order: gap slots first, then clip bars,
// the selected ones above the rest and otherwise a later clip above an earlier one. Painting
// walks the list forwards and hit-testing walks it backwards, so what is drawn on top takes
// the click. Pure values; any thread.
#include "model/clip.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QUuid>

struct TimelineItem {
    enum class Kind { gap, clip };
    Kind kind = Kind::clip;
    bool audioRow = false;
    // Index into the clip list (clip bars) or into the row's gap list (gap slots).
    qsizetype index = -1;
    QUuid clipID; // clip bars only
    bool selected = false;
    QRectF rect;        // content coordinates: x from the clip's start, bar height, no move offset
    double xOffset = 0; // left edge in points (rect.left(), kept before any clamping)
    double width = 0;   // bar width in points, never negative
    // Gap slots only: the gap's span in timeline seconds, as the project listed it.
    double startTime = 0;
    double endTime = 0;
};

struct TimelineGapSpan {
    double startTime = 0;
    double endTime = 0;
};

class TimelineLayout {
public:
    // Rows of a clip: video when it has video and is not audio-only, audio when it has audio
    // and is not video-only.
    static bool inVideoRow(const Clip& clip);
    static bool inAudioRow(const Clip& clip);
    // The clip's rate as the timeline uses it: 1 when not above 0 (NaN included).
    static double rateOf(const Clip& clip);
    // max(out - in, 0) in source seconds; 0 for a difference that is not a number.
    static double sourceLength(const Clip& clip);
    // Source length divided by the rate.
    static double timelineLength(const Clip& clip);

    TimelineLayout() = default;
    // Bars are placed at pxPerSec times the start of the first clip with the same id (as the
    // project's globalStart(of:) answers), with the width of their own clip's span.
    static TimelineLayout build(const QList<Clip>& clips, const QSet<QUuid>& selected,
                                const QList<TimelineGapSpan>& videoGaps,
                                const QList<TimelineGapSpan>& audioGaps, double pxPerSec);

    // Every item in paint order (video row first, then audio row; rows never overlap).
    const QList<TimelineItem>& items() const { return m_items; }
    // Clip bars in the order they are produced: video row in clip order, then audio row.
    // Indices into items().
    const QList<qsizetype>& barsInProductionOrder() const { return m_production; }
    // Gap slots and clip bars in the order the rows produce them: the video row's gaps, its
    // bars in clip order, then the same for the audio row. Indices into items().
    const QList<qsizetype>& elementsInProductionOrder() const { return m_elements; }

    // The topmost item whose rectangle contains the point, or null. Gap slots are included;
    // with `clipsOnly` they are skipped.
    const TimelineItem* hitTest(const QPointF& contentPoint, bool clipsOnly = false) const;
    // The bar of that clip in that row, or null.
    const TimelineItem* bar(const QUuid& clipID, bool audioRow) const;
    // The gap slot of exactly that span in that row, or null.
    const TimelineItem* gap(bool audioRow, double startTime, double endTime) const;

    // Start of the first clip with the id, 0 when none.
    double globalStart(const QUuid& id) const;
    // Index of the first clip with the id, -1 when none.
    qsizetype firstIndexOf(const QUuid& id) const { return m_firstIndex.value(id, -1); }

private:
    QList<TimelineItem> m_items;
    QList<qsizetype> m_production;
    QList<qsizetype> m_elements;
    struct GapKey {
        bool audioRow = false;
        double startTime = 0, endTime = 0;
        bool operator==(const GapKey&) const = default;
        friend size_t qHash(const GapKey& k, size_t seed = 0) {
            return qHashMulti(seed, k.audioRow, k.startTime, k.endTime);
        }
    };
    QHash<GapKey, qsizetype> m_gaps;                // gap span -> item index
    QHash<QUuid, qsizetype> m_firstIndex;           // clip id -> first clip index
    QHash<QUuid, qsizetype> m_videoBar, m_audioBar; // clip id -> item index
    QList<double> m_starts;
};
