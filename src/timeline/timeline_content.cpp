#include "timeline/timeline_content.h"

#include "model/project.h"
#include "platform/reduce_motion.h"
#include "timeline/clip_bar_wiring.h"
#include "timeline/time_ruler.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

using namespace TimelineMetrics;

namespace {

QColor withAlpha(QColor c, double a) {
    c.setAlphaF(std::clamp(a, 0.0, 1.0));
    return c;
}

// A rectangle cut to the exposed area (with a margin for strokes and glows), so that nothing
// far outside the view reaches the raster engine's coordinate range.
QRectF limited(const QRectF& r, const QRectF& exposed) {
    return r.intersected(exposed.adjusted(-16, -16, 16, 16));
}

QList<TimelineGapSpan> spans(const QList<Project::GapSelection>& gaps) {
    QList<TimelineGapSpan> out;
    out.reserve(gaps.size());
    for (const auto& g : gaps)
        out.append({g.startTime, g.endTime});
    return out;
}

} // namespace

TimelineContent::TimelineContent(Project* project, QWidget* parent)
    : QWidget(parent), m_project(project) {
    setObjectName(QLatin1String(kObjectName));
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    m_spinner.setInterval(16);
    connect(&m_spinner, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    if (project) {
        for (auto signal : {&Project::clipsChanged, &Project::selectedClipIDsChanged,
                            &Project::selectedGapChanged, &Project::zoomFactorChanged,
                            &Project::trimSnappedClipIDChanged})
            connect(project, signal, this, &TimelineContent::projectChanged);
        // These move overlays and tints only.
        for (auto signal : {&Project::playheadGlobalChanged, &Project::dragLandingXChanged,
                            &Project::trimReadoutChanged})
            connect(project, signal, this, qOverload<>(&QWidget::update));
    }
    rescale();
}

TimelineContent::~TimelineContent() = default;

QSize TimelineContent::sizeHint() const {
    return QSize(m_scale.contentWidthPixels(), int(kTotalHeight));
}

void TimelineContent::setVisibleWidth(double width) {
    if (width == m_visibleWidth)
        return;
    m_visibleWidth = width;
    rescale();
}

void TimelineContent::projectChanged() {
    m_layoutDirty = true;
    rescale();
    update();
}

void TimelineContent::rescale() {
    const double total = m_project ? m_project->totalDurationSeconds() : 0.0;
    if (!isDragging()) {
        const double zoom = m_project ? m_project->zoomFactor() : 1.0;
        const TimelineScale next = TimelineScale::compute(m_visibleWidth, total, zoom);
        if (next.pxPerSec != m_scale.pxPerSec)
            m_layoutDirty = true;
        m_scale = next;
    } else if (std::isfinite(total)) {
        // The scale stays for the drag; the content only grows when a trim reaches past it.
        m_scale.contentWidth = std::max(m_scale.contentWidth, m_scale.pxPerSec * total);
    }
    const QSize want(m_scale.contentWidthPixels(), int(kTotalHeight));
    if (size() != want)
        resize(want);
    update();
}

const TimelineLayout& TimelineContent::layout() const {
    if (m_layoutDirty) {
        if (m_project) {
            m_layout = TimelineLayout::build(m_project->clips(), m_project->selectedClipIDs(),
                                             spans(m_project->gaps(false)),
                                             spans(m_project->gaps(true)), m_scale.pxPerSec);
        } else {
            m_layout = TimelineLayout();
        }
        m_layoutDirty = false;
    }
    return m_layout;
}

ClipBarView TimelineContent::barView(const TimelineItem& item, bool withLinkState) const {
    ClipBarView v =
        ClipBarWiring::barView(*m_project, layout(), item, m_scale.pxPerSec, withLinkState);
    const BarKey key{item.clipID, item.audioRow};
    if (m_hover && *m_hover == key) {
        v.isHovering = true;
        v.hoverLeftEdge = m_hoverZone == DragMode::resizeLeft;
        v.hoverRightEdge = m_hoverZone == DragMode::resizeRight;
    }
    if (m_drag && m_dragBar && *m_dragBar == key)
        v.liveMoveDelta = m_drag->liveMoveDelta();
    return v;
}

const TimelineItem* TimelineContent::itemFor(const BarKey& key) const {
    return layout().bar(key.clipID, key.audioRow);
}

TimelineColors TimelineContent::colors() const {
    TimelineColors c;
    const QPalette pal = palette();
    c.accent = pal.color(QPalette::Highlight);
    c.primary = pal.color(QPalette::WindowText);
    c.secondary = withAlpha(c.primary, 0.55);
    c.tertiary = withAlpha(c.primary, 0.3);
    return c;
}

void TimelineContent::tapBar(const QUuid& clipID, bool audioRow) {
    if (m_project)
        ClipBarWiring::tap(*m_project, clipID, audioRow, QGuiApplication::keyboardModifiers());
}

// ---- Painting ----

void TimelineContent::paintEvent(QPaintEvent* event) {
    if (!m_project)
        return;
    QPainter p(this);
    const QRectF exposed = QRectF(event->rect());
    const TimelineColors col = colors();
    // The slider row (the first kSliderHeight points) is drawn by the playhead slider.
    const QRectF ruler(0, kSliderHeight, m_scale.contentWidth, kRulerHeight);
    if (exposed.intersects(ruler))
        TimeRuler::paint(p, ruler, m_scale.pxPerSec, m_scale.scaleDuration, exposed.left(),
                         exposed.right(), col.primary, col.tertiary);
    paintRows(p, exposed);
    paintOverlays(p, exposed);
}

void TimelineContent::paintRows(QPainter& p, const QRectF& exposed) {
    const TimelineColors col = colors();
    for (bool audio : {false, true}) {
        const QRectF row = limited(rowRect(audio, m_scale.contentWidth), exposed);
        if (row.isEmpty())
            continue;
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        const QRectF full = rowRect(audio, m_scale.contentWidth);
        // The rounded ends only when they are in view; a cut row is a plain rectangle.
        QPainterPath bg;
        if (row == full)
            bg.addRoundedRect(full.adjusted(0.25, 0.25, -0.25, -0.25), 6, 6);
        else
            bg.addRect(row);
        p.fillPath(bg, QColor(0, 0, 0, 56));
        p.setPen(QPen(QColor(255, 255, 255, 15), 0.5));
        p.drawPath(bg);
        p.restore();
    }

    const TimelineLayout& l = layout();
    const double phase =
        reduceMotionEnabled() ? 0.0 : double(QDateTime::currentMSecsSinceEpoch() % 1000) / 1000.0;
    bool spinning = false;
    const QList<Clip>& clips = m_project->clips();
    for (const TimelineItem& item : l.items()) {
        if (item.kind != TimelineItem::Kind::clip)
            continue; // gap slots draw nothing until selected; their look is the gap bar's
        const BarKey key{item.clipID, item.audioRow};
        const double delta =
            (m_drag && m_dragBar && *m_dragBar == key) ? m_drag->liveMoveDelta() : 0;
        const QRectF bar = item.rect.translated(delta, 0);
        // Wide enough to hold the hover scale and the selection glow.
        if (!bar.adjusted(-6, -6, 6, 6).intersects(exposed))
            continue;
        const ClipBarView v = barView(item, item.width > 54);
        if (ClipBarLook::showsReversingBadge(v))
            spinning = true;
        m_barCache.draw(p, v, clips.at(item.index), bar, exposed, col, phase, devicePixelRatioF());
    }
    m_barCache.endFrame();
    if (spinning && !reduceMotionEnabled() && isVisible()) {
        if (!m_spinner.isActive())
            m_spinner.start();
    } else {
        m_spinner.stop();
    }
}

void TimelineContent::paintOverlays(QPainter& p, const QRectF& exposed) {
    const TimelineColors col = colors();
    const double px = m_scale.pxPerSec;
    const double playhead = m_project->playheadGlobal();
    const double below = std::max(kTotalHeight - kSliderHeight, 0.0);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    // Audio preview window: 3 s on each side of the playhead, for projects without video.
    if (!m_project->hasVideoContent() && !m_project->clips().isEmpty() && std::isfinite(playhead)) {
        const double x = px * std::max(playhead - 3, 0.0);
        const double w = std::max(px * (playhead + 3) - x, 0.0);
        const QRectF r = QRectF(x, kSliderHeight, w, below);
        if (r.intersects(exposed) && w > 0) {
            const QRectF drawn = limited(r, exposed);
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(col.accent, 0.12));
            p.drawRoundedRect(drawn, 4, 4);
            p.setPen(QPen(withAlpha(col.accent, 0.45), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(drawn.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        }
    }
    // Playhead line.
    if (std::isfinite(playhead)) {
        const QRectF line(px * playhead - 0.5, kSliderHeight, 1, below);
        if (line.intersects(exposed))
            p.fillRect(line, withAlpha(col.accent, 0.95));
    }
    // Landing line while a clip is moved, with its glow.
    if (const auto landing = m_project->dragLandingX(); landing && std::isfinite(*landing)) {
        const double x = std::max(*landing, 0.0);
        const QRectF line(x - 1, 0, 2, kTotalHeight);
        if (line.adjusted(-5, 0, 5, 0).intersects(exposed)) {
            for (int i = 4; i >= 1; --i)
                p.fillRect(line.adjusted(-i, 0, i, 0), withAlpha(col.accent, 0.6 / (2 * i + 2)));
            p.fillRect(line, withAlpha(col.accent, 0.9));
        }
    }
    p.restore();
}

// ---- Mouse ----

void TimelineContent::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A press while a drag still runs means its release was lost: end it first.
    finishDrag();
    m_press.reset();
    const QPointF pos = event->position();
    const TimelineItem* hit = layout().hitTest(pos, true);
    if (!hit) {
        event->ignore();
        return;
    }
    Press press;
    press.bar = {hit->clipID, hit->audioRow};
    press.pos = pos;
    press.barX = hit->xOffset;
    const ClipBarView v = barView(*hit, true);
    press.missing = v.isMissing;
    const QPointF local = pos - hit->rect.topLeft();
    if (ClipBarLook::linkChipRect(v).contains(local))
        press.control = Press::Control::linkChip;
    else if (ClipBarLook::locateButtonRect(v).contains(local))
        press.control = Press::Control::locate;
    m_press = press;
    event->accept();
}

void TimelineContent::mouseMoveEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    if (!(event->buttons() & Qt::LeftButton)) {
        // The button is up: a drag whose release never arrived ends here, as a release.
        if (m_drag || m_press) {
            finishDrag();
            m_press.reset();
        }
        updateHover(pos);
        return;
    }
    if (m_press)
        startOrContinueDrag(pos);
}

void TimelineContent::startOrContinueDrag(const QPointF& pos) {
    const Press& press = *m_press;
    const double tx = pos.x() - press.pos.x();
    if (!m_drag) {
        // A press becomes a drag once it has moved a point; bars of missing media never drag.
        if (press.missing || std::hypot(tx, pos.y() - press.pos.y()) < 1)
            return;
        const TimelineItem* item = itemFor(press.bar);
        if (!item || !m_project)
            return;
        const ClipBarView v = barView(*item, false);
        ClipDragBar b;
        b.clipID = v.clipID;
        b.clipURL = v.clipURL;
        b.hasVideo = v.hasVideo;
        b.xOffset = v.xOffset;
        b.width = v.width;
        b.pxPerSecond = m_scale.pxPerSec;
        b.fullDurationSeconds = v.fullDurationSeconds;
        b.inSeconds = v.inSeconds;
        b.outSeconds = v.outSeconds;
        b.globalStart = v.globalStart;
        b.rate = v.rate;
        m_drag = std::make_unique<ClipDrag>(ClipBarWiring::dragCallbacks(m_project, v.clipID));
        m_dragBar = press.bar;
        m_drag->change(b, press.pos.x() - press.barX, tx);
    } else {
        m_drag->change(m_drag->bar(), 0, tx);
    }
    update();
}

void TimelineContent::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    if (m_drag) {
        finishDrag();
        m_press.reset();
        updateHover(event->position());
        return;
    }
    if (!m_press)
        return;
    const Press press = *m_press;
    m_press.reset();
    switch (press.control) {
    case Press::Control::linkChip:
        if (m_project)
            m_project->toggleLinkAV(press.bar.clipID);
        break;
    case Press::Control::locate:
        emit relinkRequested(press.bar.clipID);
        break;
    case Press::Control::none:
        tapBar(press.bar.clipID, press.bar.audioRow);
        break;
    }
    updateHover(event->position());
}

void TimelineContent::finishDrag() {
    // Taken out first: the end calls change the project, which repaints and may end again.
    std::unique_ptr<ClipDrag> drag = std::move(m_drag);
    m_dragBar.reset();
    if (drag)
        drag->end();
    if (drag)
        rescale(); // the scale of the drag is released
}

void TimelineContent::leaveEvent(QEvent* event) {
    if (!m_drag)
        setHover(std::nullopt, DragMode::move);
    QWidget::leaveEvent(event);
}

void TimelineContent::hideEvent(QHideEvent* event) {
    finishDrag();
    m_press.reset();
    m_spinner.stop();
    QWidget::hideEvent(event);
}

bool TimelineContent::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::WindowDeactivate:
    case QEvent::UngrabMouse:
        // The grab is gone (another window, a popup): finish like a release.
        finishDrag();
        m_press.reset();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void TimelineContent::updateHover(const QPointF& pos) {
    const TimelineItem* hit = layout().hitTest(pos, true);
    if (!hit) {
        setHover(std::nullopt, DragMode::move);
        return;
    }
    setHover(BarKey{hit->clipID, hit->audioRow},
             ClipBarZones::hoverZone(hit->width, pos.x() - hit->xOffset));
}

void TimelineContent::setHover(const std::optional<BarKey>& key, DragMode zone) {
    // The cursor is set outright each time.
    if (!key)
        setCursor(Qt::ArrowCursor);
    else
        setCursor(zone == DragMode::move ? Qt::OpenHandCursor : Qt::SizeHorCursor);
    if (key == m_hover && (!key || zone == m_hoverZone))
        return;
    m_hover = key;
    m_hoverZone = zone;
    update();
}
