/*
 * Turns pointer travel into a new timeline start or a new in or out point, pulls it to nearby snap
 * targets and reports it through the callbacks. The first change() freezes the bar and picks the
 * mode; every step then computes from those frozen values and the total travel, not from the
 * previous step, so snapping leaves no drift. Trims reach their callbacks at each step, while a
 * move is only shown live and handed over in end().
 */
#include "timeline/clip_drag.h"

#include <algorithm>
#include <cmath>

namespace ClipBarZones {

// The move zone gets its width first and the trim zones share the rest, up to their limit. A bar
// 20 wide leaves (20 - 14) / 2 = 3 points at each end, so x = 3 trims the in point and x = 17 the
// out point; a bar 100 wide gets the full 8.
DragMode hoverZone(double width, double x) {
    const double half = (width - kMinMoveZone) / 2;
    // Written as a negation so that a NaN width also ends up as a move.
    if (!(half >= 0))
        return DragMode::move;
    const double e = std::min(half, kEdgeZone);
    if (e <= 0)
        return DragMode::move;
    if (x <= e)
        return DragMode::resizeLeft;
    if (x >= width - e)
        return DragMode::resizeRight;
    return DragMode::move;
}

} // namespace ClipBarZones

using namespace ClipBarZones;

ClipDrag::ClipDrag(ClipDragCallbacks callbacks) : m_cb(std::move(callbacks)) {}

std::optional<double> ClipDrag::snap(double t, double tol) const {
    if (!m_cb.onSnapQuery)
        return std::nullopt;
    return m_cb.onSnapQuery(t, tol);
}

// For a start of 10 s, an in point of 4 s and rate 2, source time 8 s lies at 10 + (8 - 4) / 2 =
// 12 s.
double ClipDrag::edgeTime(double x) const {
    return m_bar.globalStart + (x - m_bar.inSeconds) / m_rate;
}

void ClipDrag::change(const ClipDragBar& bar, double startX, double tx) {
    // An unset mode marks the first event of a drag; end() resets it so that the next call takes a
    // fresh bar.
    if (!m_mode) {
        m_bar = bar;
        if (!(m_bar.pxPerSecond > 0) || !std::isfinite(m_bar.pxPerSecond))
            m_bar.pxPerSecond = 1; // the timeline never passes this; keep every division sound
        m_rate = (bar.rate > 0 && std::isfinite(bar.rate)) ? bar.rate : 1.0;
        m_mode = hoverZone(bar.width, startX);
        m_liveMoveDelta = 0;
        m_newStart = bar.globalStart;
        if (m_cb.onPickup)
            m_cb.onPickup();
        if (m_cb.onDragBegin) {
            switch (*m_mode) {
            case DragMode::move:
                m_cb.onDragBegin(QStringLiteral("Move Clip"));
                break;
            case DragMode::resizeLeft:
                m_cb.onDragBegin(QStringLiteral("Trim In"));
                break;
            case DragMode::resizeRight:
                m_cb.onDragBegin(QStringLiteral("Trim Out"));
                break;
            }
        }
    }
    const double px = m_bar.pxPerSecond;
    // A pointer that reports no number moves nothing.
    const double d = std::isfinite(tx) ? tx / px : 0.0;
    // The tolerance is fixed on screen, so it shrinks in seconds as the scale grows: at 60 points
    // per second it is 0.1 s.
    const double tol = kSnapPixels / px;
    switch (*m_mode) {
    case DragMode::move:
        stepMove(d, tol);
        break;
    case DragMode::resizeLeft:
        stepTrimIn(d, tol);
        break;
    case DragMode::resizeRight:
        stepTrimOut(d, tol);
        break;
    }
}

void ClipDrag::stepMove(double d, double tol) {
    const double g = m_bar.globalStart;
    const double cand = g + d;
    const double span = m_bar.outSeconds - m_bar.inSeconds;
    // The end edge sits where the bar ends: the span on the timeline, through the rate.
    const double len = (span > 0 ? span : 0.0) / m_rate;
    const auto sHit = snap(cand, tol);
    const auto eHit = snap(cand + len, tol);
    double start = cand;
    // When both edges find a target, the nearer one wins and a tie goes to the start. With length
    // 4 and a candidate of 12.1, targets 12 and 16.05 are 0.1 and 0.05 away, so the end wins and
    // the start becomes 12.05.
    if (sHit && eHit)
        start = (std::abs(*sHit - cand) <= std::abs(*eHit - (cand + len))) ? *sHit : *eHit - len;
    else if (sHit)
        start = *sHit;
    else if (eHit)
        start = *eHit - len;
    m_newStart = start;
    m_liveMoveDelta = m_bar.pxPerSecond * (start - g);
    if (m_cb.onTrimReadout)
        m_cb.onTrimReadout(std::nullopt);
    if (m_cb.onMoveLive)
        m_cb.onMoveLive(m_bar.xOffset + m_liveMoveDelta);
    if (m_cb.onSnap)
        m_cb.onSnap((sHit || eHit) ? std::optional<QUuid>(m_bar.clipID) : std::nullopt);
}

void ClipDrag::stepTrimIn(double d, double tol) {
    const double in0 = m_bar.inSeconds;
    const double out0 = m_bar.outSeconds;
    const double upper = out0 - kMinLength;
    // The in point may go down to 0, and no further than would push the clip's start before
    // timeline 0 (which would drag its out edge along).
    const double lower = std::max(0.0, in0 - std::max(m_bar.globalStart, 0.0) * m_rate);
    // The upper limit is applied last, so it wins if the two limits ever cross.
    const auto bound = [&](double v) { return std::min(std::max(v, lower), upper); };
    // Pointer travel is timeline time; the in point moves by it in source time.
    double newIn = bound(in0 + d * m_rate);
    const auto hit = snap(edgeTime(newIn), tol);
    // The snap distance is timeline time and is scaled back to source time. The result is bounded
    // again because a target may lie outside the permitted range.
    if (hit)
        newIn = bound(newIn + (*hit - edgeTime(newIn)) * m_rate);
    if (m_cb.onResizeIn)
        m_cb.onResizeIn(newIn);
    if (m_cb.onSnap)
        m_cb.onSnap(hit ? std::optional<QUuid>(m_bar.clipID) : std::nullopt);
    // The edge is computed afresh, since the bound can stop it short of the target.
    const double edge = edgeTime(newIn);
    if (m_cb.onTrimReadout)
        m_cb.onTrimReadout(TrimReadoutInfo{m_bar.clipID, TrimReadoutInfo::Edge::in, newIn, edge,
                                           m_bar.pxPerSecond * edge, m_bar.hasVideo});
    if (m_cb.onTrimPreview)
        m_cb.onTrimPreview(TrimPreviewState{m_bar.clipURL, newIn});
}

void ClipDrag::stepTrimOut(double d, double tol) {
    const double in0 = m_bar.inSeconds;
    const double out0 = m_bar.outSeconds;
    const double full = m_bar.fullDurationSeconds;
    // The media's end is applied last, so it wins over the minimum length when the two conflict.
    const auto bound = [&](double v) { return std::min(std::max(v, in0 + kMinLength), full); };
    double newOut = bound(out0 + d * m_rate);
    const auto hit = snap(edgeTime(newOut), tol);
    if (hit)
        newOut = bound(in0 + (*hit - m_bar.globalStart) * m_rate);
    if (m_cb.onResizeOut)
        m_cb.onResizeOut(newOut);
    if (m_cb.onSnap)
        m_cb.onSnap(hit ? std::optional<QUuid>(m_bar.clipID) : std::nullopt);
    const double edge = edgeTime(newOut);
    if (m_cb.onTrimReadout)
        m_cb.onTrimReadout(TrimReadoutInfo{m_bar.clipID, TrimReadoutInfo::Edge::out, newOut, edge,
                                           m_bar.pxPerSecond * edge, m_bar.hasVideo});
    // The preview looks slightly before the out point, never below 0: an out point of 5 s shows
    // 4.96 s.
    if (m_cb.onTrimPreview)
        m_cb.onTrimPreview(TrimPreviewState{m_bar.clipURL, std::max(newOut - 0.04, 0.0)});
}

void ClipDrag::end() {
    // The state is cleared before the end calls so that a callback that ends the drag again
    // (a lost grab while the project updates) cannot commit twice.
    const std::optional<DragMode> mode = m_mode;
    // Copied before any callback runs, because a new drag started from one would overwrite the
    // member.
    const double start = m_newStart;
    m_mode.reset();
    m_liveMoveDelta = 0;
    if (!mode)
        return;
    // Only a move has a result left to deliver. It goes out before the live position is withdrawn,
    // and the commit comes after everything else.
    if (*mode == DragMode::move && m_cb.onMove)
        m_cb.onMove(start);
    if (m_cb.onMoveLive)
        m_cb.onMoveLive(-1);
    if (m_cb.onTrimReadout)
        m_cb.onTrimReadout(std::nullopt);
    if (m_cb.onTrimPreview)
        m_cb.onTrimPreview(std::nullopt);
    if (m_cb.onSnap)
        m_cb.onSnap(std::nullopt);
    if (m_cb.onCommit)
        m_cb.onCommit();
}
