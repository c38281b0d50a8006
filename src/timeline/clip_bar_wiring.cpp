/*
 * Connects the project model to the timeline's bars in both directions. barView copies a clip's
 * state into the plain values a bar is drawn from, while tap and the drag callbacks turn pointer
 * actions into project calls. Nothing is stored here: each callback looks the project and the clip
 * up again when it fires, so it works on the state of that moment.
 */
#include "timeline/clip_bar_wiring.h"

#include "platform/localization.h"
#include "timeline/trim_frame.h"

#include <cmath>

namespace ClipBarWiring {

// Takes item.index as a valid position in the project's clip list. Hover, live move and raise
// fields keep their defaults, for the caller to fill in.
ClipBarView barView(const Project& project, const TimelineLayout& layout, const TimelineItem& item,
                    double px, bool withLinkState) {
    const Clip& c = project.clips().at(item.index);
    ClipBarView v;
    v.clipID = c.id;
    v.audioRow = item.audioRow;
    v.xOffset = item.xOffset;
    v.width = item.width;
    v.height = item.rect.height();
    v.selected = item.selected;
    // The span of the first clip with this id, as the project's globalRange(of:) gives it.
    const double lower = layout.globalStart(c.id);
    // If the id is not in the layout, the upper bound is 0 and underPlayhead stays false.
    const qsizetype first = layout.firstIndexOf(c.id);
    const double upper =
        first >= 0 ? lower + TimelineLayout::timelineLength(project.clips().at(first)) : 0.0;
    const double p = project.playheadGlobal();
    // Half-open, so at a cut only the later clip is lit: a clip spanning 2 to 5 is not under a
    // playhead at 5.
    v.underPlayhead = first >= 0 && lower <= p && p < upper;
    v.snapHighlight = project.trimSnappedClipID() == std::optional<QUuid>(c.id);
    v.pxPerSecond = px;
    v.fullDurationSeconds = c.fullDurationSeconds;
    v.inSeconds = c.inSeconds;
    v.outSeconds = c.outSeconds;
    v.globalStart = lower;
    v.rate = TimelineLayout::rateOf(c);
    v.hasVideo = c.hasVideo;
    v.linkState = withLinkState ? project.linkState(c.id) : ClipLinkState::none;
    // While a clip is reversed, exactly one of these two flags is set, depending on whether the
    // reversed copy's URL exists.
    v.isReversing = c.isReversed && !c.reversedURL;
    v.isReversed = c.isReversed && c.reversedURL.has_value();
    v.isMissing = c.isMissing;
    v.clipURL = c.url;
    return v;
}

// Returns the target nearest to t within the tolerance, by shrinking the accepted distance with
// each hit. With t = 10, tolerance 0.5 and targets 9.6 and 10.3, the first is taken at 0.4 and
// then replaced by 10.3 at 0.3. On a tie the later target wins.
std::optional<double> snapQuery(const Project& project, const QUuid& clipID, double t,
                                double tolerance) {
    // Zero, negative and NaN tolerances turn snapping off, even for an exact hit.
    if (!(tolerance > 0))
        return std::nullopt;
    std::optional<double> answer;
    double best = tolerance;
    for (double target : project.snapTargets(clipID)) {
        const double d = std::abs(t - target);
        if (d <= best) {
            answer = target;
            best = d;
        }
    }
    return answer;
}

void tap(Project& project, const QUuid& clipID, bool audioRow, Qt::KeyboardModifiers modifiers) {
    // Command maps to Ctrl here.
    if (modifiers & (Qt::ShiftModifier | Qt::ControlModifier))
        project.toggleSelection(clipID);
    else
        project.cycleSelection(clipID, audioRow);
}

// The callbacks may outlive the project: each holds a QPointer, which becomes null when the
// project is destroyed, and then does nothing. The clip is captured by id, not by reference or
// index, since edits can change the list.
ClipDragCallbacks dragCallbacks(Project* project, const QUuid& id) {
    const QPointer<Project> pp(project);
    ClipDragCallbacks cb;
    cb.onPickup = [pp, id] {
        if (pp)
            pp->setSelectedClipID(id);
    };
    cb.onDragBegin = [pp](const QString& name) {
        if (pp)
            pp->recordSnapshot(L(name));
    };
    cb.onResizeIn = [pp, id](double newIn) {
        if (!pp)
            return;
        const qsizetype before = [&] {
            const auto& clips = pp->clips();
            for (qsizetype i = 0; i < clips.size(); ++i)
                if (clips[i].id == id)
                    return i;
            return qsizetype(-1);
        }();
        if (before < 0)
            return;
        // A copy, because setIn changes the clip and the old end and rate are still needed
        // afterwards.
        const Clip old = pp->clips().at(before);
        const double oldEnd = Project::timelineEnd(old);
        pp->setIn(id, newIn);
        const double rate = TimelineLayout::rateOf(old);
        if (rate == 1.0)
            return;
        // The project moved the start by the change of the in point in source seconds; on
        // the timeline the in edge moves by that change divided by the rate, with the out
        // edge fixed.
        for (const Clip& c : pp->clips()) {
            // Searched again by id, since the index found before the edit may no longer hold.
            if (c.id != id)
                continue;
            // Measured back from the old end. At rate 2, a clip from 10 to 14 whose in point moves
            // by 2 source seconds has its start put at 12 by the project; its length is now 3, so
            // the start is corrected to 11.
            const double start = oldEnd - Project::timelineLength(c);
            if (std::isfinite(start) && start != c.startOnTimeline)
                pp->moveClip(id, start);
            // Leaves the loop right after the move, which may have changed the list being walked.
            break;
        }
    };
    cb.onResizeOut = [pp, id](double newOut) {
        if (pp)
            pp->setOut(id, newOut);
    };
    cb.onMove = [pp, id](double newStart) {
        if (pp)
            pp->moveClip(id, newStart);
    };
    // A negative x means no landing position and clears the marker.
    cb.onMoveLive = [pp](double x) {
        if (pp)
            pp->setDragLandingX(x >= 0 ? std::optional<double>(x) : std::nullopt);
    };
    cb.onCommit = [pp] {
        if (pp)
            pp->commitEdit();
    };
    cb.onTrimReadout = [pp](const std::optional<TrimReadoutInfo>& r) {
        if (pp)
            pp->setTrimReadout(r);
    };
    cb.onTrimPreview = [pp, id](const std::optional<TrimPreviewState>& s) {
        if (!pp)
            return;
        if (s) {
            // A reversed clip shows the frame it plays at the edge, not the forward file's.
            for (const Clip& c : pp->clips()) {
                if (c.id == id) {
                    pp->setTrimPreview(TrimFrame::playedFrame(c, s->assetSeconds));
                    return;
                }
            }
        }
        // Reached with an empty state, which clears the preview, or when no clip has this id, in
        // which case the state is passed on unchanged.
        pp->setTrimPreview(s);
    };
    cb.onSnap = [pp](const std::optional<QUuid>& snapped) {
        if (pp)
            pp->setTrimSnappedClipID(snapped);
    };
    // The return type is spelled out because the two returns, nullopt and an optional, would not
    // deduce to one type.
    cb.onSnapQuery = [pp, id](double t, double tol) -> std::optional<double> {
        if (!pp)
            return std::nullopt;
        return snapQuery(*pp, id, t, tol);
    };
    return cb;
}

} // namespace ClipBarWiring
