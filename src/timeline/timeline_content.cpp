#include "timeline/timeline_content.h"

#include "model/project.h"
#include "platform/localization.h"
#include "platform/reduce_motion.h"
#include "timeline/clip_bar_wiring.h"
#include "timeline/clip_context_menu.h"
#include "timeline/gap_bar.h"
#include "timeline/time_ruler.h"
#include "timeline/timeline_navigation.h"
#include "timeline/timeline_overlays.h"
#include "timeline/trim_readout_bubble.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

using namespace TimelineMetrics;

namespace {

QColor withAlpha(QColor c, double a) {
    c.setAlphaF(std::clamp(a, 0.0, 1.0));
    return c;
}

// Length of the hover and selection animations.
constexpr qint64 kRaiseMs = 120;

// Length of an animated zoom step.
constexpr int kZoomMs = 200;

// The platform's ease-out timing: a cubic Bezier through (0.58, 1).
const QEasingCurve& easeOutCurve() {
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    return curve;
}

double easeOut(double t) {
    return easeOutCurve().valueForProgress(std::clamp(t, 0.0, 1.0));
}

// A rectangle cut to the exposed area (with a margin for strokes and glows), so that nothing
// far outside the view reaches the raster engine's coordinate range.
QRectF limited(const QRectF& r, const QRectF& exposed) {
    return r.intersected(exposed.adjusted(-16, -16, 16, 16));
}

// A translucent fill of a tall, narrow rectangle, in bands: the raster engine hands a blend of
// many rows to the thread pool in groups and waits for them, which for a line of a few pixels
// costs far more than drawing it (and waits for a free processor while the machine is busy).
// Bands short enough are drawn on this thread.
void fillInBands(QPainter& p, const QRectF& r, const QColor& color) {
    constexpr double kBandRows = 64;
    for (double top = r.top(); top < r.bottom(); top += kBandRows)
        p.fillRect(QRectF(r.left(), top, r.width(), std::min(kBandRows, r.bottom() - top)), color);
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
    m_animation.setInterval(16);
    connect(&m_animation, &QTimer::timeout, this, [this] {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (auto it = m_raise.begin(); it != m_raise.end();) {
            if (now - it->startMs >= kRaiseMs)
                it = m_raise.erase(it);
            else
                ++it;
        }
        if (m_raise.isEmpty())
            m_animation.stop();
        update();
    });
    if (project) {
        for (auto signal : {&Project::clipsChanged, &Project::selectedClipIDsChanged,
                            &Project::selectedGapChanged, &Project::trimSnappedClipIDChanged})
            connect(project, signal, this, &TimelineContent::projectChanged);
        connect(project, &Project::zoomFactorChanged, this, &TimelineContent::zoomChanged);
        m_shownZoom = project->zoomFactor();
        connect(project, &Project::selectedClipIDsChanged, this,
                &TimelineContent::selectionChanged);
        m_selected = project->selectedClipIDs();
        // These move overlays and tints only.
        for (auto signal : {&Project::playheadGlobalChanged, &Project::dragLandingXChanged})
            connect(project, signal, this, qOverload<>(&QWidget::update));
        connect(project, &Project::trimReadoutChanged, this, &TimelineContent::updateReadoutBubble);
    }
    m_zoomAnimation = new QVariantAnimation(this);
    m_zoomAnimation->setDuration(kZoomMs);
    m_zoomAnimation->setEasingCurve(easeOutCurve());
    connect(m_zoomAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        if (m_zoomAnimation->state() != QAbstractAnimation::Running)
            return; // the start value, set before it runs
        m_shownZoom = v.toDouble();
        rescale();
    });
    connect(m_zoomAnimation, &QVariantAnimation::finished, this, [this] {
        m_shownZoom = m_project ? m_project->zoomFactor() : 1.0;
        projectChanged();
    });
    rescale();
}

bool TimelineContent::isZoomAnimating() const {
    return m_zoomAnimation->state() == QAbstractAnimation::Running;
}

void TimelineContent::zoomChanged() {
    const double target = m_project ? m_project->zoomFactor() : 1.0;
    const bool direct = m_directZoom;
    m_directZoom = false;
    m_zoomAnimation->stop();
    // The project says whether this step animates (it asks the desktop's reduce-motion setting
    // first); a hidden timeline has nothing to show on the way.
    if (!direct && m_project && m_project->zoomAnimated() && isVisible() &&
        std::isfinite(m_shownZoom) && m_shownZoom != target) {
        m_zoomAnimation->setStartValue(m_shownZoom);
        m_zoomAnimation->setEndValue(target);
        m_zoomAnimation->start();
        return;
    }
    m_shownZoom = target;
    projectChanged();
}

TimelineContent::~TimelineContent() {
    // The bubble lives in the window, which may outlive the timeline.
    delete m_bubble.data();
}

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
    const TimelineScale before = m_scale;
    if (!isDragging()) {
        const double zoom = m_project ? m_shownZoom : 1.0;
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
    if (before.pxPerSec != m_scale.pxPerSec || before.contentWidth != m_scale.contentWidth ||
        before.axisAvail != m_scale.axisAvail)
        emit scaleChanged();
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
    if (!m_raise.isEmpty())
        v.raise = raiseAt(key, QDateTime::currentMSecsSinceEpoch());
    return v;
}

double TimelineContent::raiseAt(const BarKey& key, qint64 now) const {
    const auto found = m_raise.constFind(key);
    if (found == m_raise.cend())
        return -1;
    const double t = double(now - found->startMs) / double(kRaiseMs);
    if (t >= 1)
        return -1; // finished: the state itself decides
    return found->from + (found->to - found->from) * easeOut(t);
}

double TimelineContent::raiseAnimation(const QUuid& clipID, bool audioRow) const {
    return raiseAt(BarKey{clipID, audioRow}, QDateTime::currentMSecsSinceEpoch());
}

void TimelineContent::animateRaise(const QUuid& clipID, bool audioRow, bool raised) {
    const BarKey key{clipID, audioRow};
    if (reduceMotionEnabled()) {
        m_raise.remove(key);
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // From wherever a running animation stands, else from the other end.
    const double current = raiseAt(key, now);
    const double from = current >= 0 ? current : (raised ? 0.0 : 1.0);
    m_raise.insert(key, Raise{from, raised ? 1.0 : 0.0, now});
    if (!m_animation.isActive())
        m_animation.start();
}

void TimelineContent::selectionChanged() {
    if (!m_project)
        return;
    const QSet<QUuid> now = m_project->selectedClipIDs();
    const bool hoverOn = m_hover.has_value();
    for (const QUuid& id : now - m_selected)
        for (bool audio : {false, true})
            if (!(hoverOn && *m_hover == BarKey{id, audio}))
                animateRaise(id, audio, true);
    for (const QUuid& id : m_selected - now)
        for (bool audio : {false, true})
            if (!(hoverOn && *m_hover == BarKey{id, audio}))
                animateRaise(id, audio, false);
    m_selected = now;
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

Project::GapSelection TimelineContent::gapOf(const TimelineItem& gap) {
    return Project::GapSelection{gap.audioRow, gap.startTime, gap.endTime};
}

bool TimelineContent::isSelectedGap(const TimelineItem& gap) const {
    return gap.kind == TimelineItem::Kind::gap && m_project && m_project->selectedGap() &&
           *m_project->selectedGap() == gapOf(gap);
}

void TimelineContent::tapGap(const TimelineItem& gap) {
    if (m_project && gap.kind == TimelineItem::Kind::gap)
        m_project->selectGap(gapOf(gap));
}

void TimelineContent::scrubTo(double contentX) {
    if (!m_project)
        return;
    if (m_project->isPlaying())
        m_project->setIsPlaying(false);
    m_project->setPlayheadGlobal(TimelineNavigation::scrubTime(contentX, m_scale.pxPerSec,
                                                               m_project->totalDurationSeconds()));
}

// ---- Trim readout bubble ----

TrimReadoutBubble* TimelineContent::readoutBubble() const {
    return m_bubble.data();
}

void TimelineContent::updateReadoutBubble() {
    const std::optional<TrimReadoutInfo> readout =
        m_project ? m_project->trimReadout() : std::nullopt;
    QWidget* host = window();
    if (!readout || !isVisible() || host == this) {
        // Each trim starts a bubble of its own: no frame, token 0.
        dismissReadoutBubble();
        return;
    }
    if (m_bubble && m_bubble->parentWidget() != host)
        dismissReadoutBubble();
    if (!m_bubble) {
        m_bubble = new TrimReadoutBubble(host);
        // The content's colours, not the window's: every role counts as set, or the bubble
        // would take the roles the content only inherits from its new parent, the window
        // (dark text on the dark panel).
        QPalette colours = palette();
        colours.setResolveMask(~QPalette::ResolveMask(0));
        m_bubble->setPalette(colours);
    }
    std::optional<Clip> clip;
    for (const Clip& c : m_project->clips()) {
        if (c.id == readout->clipID) {
            clip = c;
            break;
        }
    }
    m_bubble->setReadout(*readout, clip);
    placeReadoutBubble();
    m_bubble->show();
    m_bubble->raise();
}

void TimelineContent::dismissReadoutBubble() {
    if (!m_bubble)
        return;
    // Later, not now: the end of a trim can come from inside an event the window is sending to
    // each of its widgets in turn (a deactivation while it hides), the bubble among them.
    m_bubble->hide();
    m_bubble->deleteLater();
    m_bubble = nullptr;
}

void TimelineContent::placeReadoutBubble() {
    if (!m_bubble || !m_project || !m_project->trimReadout())
        return;
    QWidget* host = m_bubble->parentWidget();
    if (!host || !host->isAncestorOf(this))
        return;
    // Its left edge 90 points left of the trimmed edge, never left of the content's start;
    // its top 130 points above the content's top.
    const double cursorX = m_project->trimReadout()->cursorX;
    const double x = std::isfinite(cursorX) ? std::clamp(cursorX - 90, 0.0, 1e7) : 0.0;
    const QPoint panel = mapTo(host, QPoint(int(std::lround(x)), -130));
    QPoint topLeft =
        panel - QPoint(TrimReadoutBubble::kShadowMargin, TrimReadoutBubble::kShadowMargin);
    // Near the window's right edge it slides left so that all of it stays readable.
    const int rightmost = host->width() - m_bubble->width() + TrimReadoutBubble::kShadowMargin;
    if (topLeft.x() > rightmost)
        topLeft.setX(std::max(rightmost, -TrimReadoutBubble::kShadowMargin));
    m_bubble->move(topLeft);
}

void TimelineContent::moveEvent(QMoveEvent* event) {
    placeReadoutBubble(); // the scroll view moved the content
    QWidget::moveEvent(event);
}

// ---- Painting ----

void TimelineContent::paintEvent(QPaintEvent* event) {
    if (!m_project)
        return;
    QPainter p(this);
    const QRectF exposed = QRectF(event->rect());
    const TimelineColors col = colors();
    paintSlider(p, exposed);
    const QRectF ruler(0, kSliderHeight, m_scale.contentWidth, kRulerHeight);
    if (exposed.intersects(ruler))
        TimeRuler::paint(p, ruler, m_scale.pxPerSec, m_scale.scaleDuration, exposed.left(),
                         exposed.right(), col.primary, col.tertiary);
    paintRows(p, exposed);
    paintOverlays(p, exposed);
}

void TimelineContent::paintSlider(QPainter& p, const QRectF& exposed) {
    // The 4-point track along the middle of the slider row, and the progress up to the playhead.
    const double top = (kSliderHeight - kSliderTrackH) / 2;
    const QRectF track(0, top, m_scale.contentWidth, kSliderTrackH);
    if (!track.adjusted(-2, 0, 2, 0).intersects(exposed))
        return;
    const TimelineColors col = colors();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(col.primary, 0.18));
    p.drawRoundedRect(limited(track, exposed), kSliderTrackH / 2, kSliderTrackH / 2);
    const double progress = m_scale.pxPerSec * m_project->playheadGlobal();
    if (std::isfinite(progress) && progress > 0) {
        const QRectF done = limited(QRectF(0, top, progress, kSliderTrackH), exposed);
        if (!done.isEmpty()) {
            p.setBrush(col.accent);
            p.drawRoundedRect(done, kSliderTrackH / 2, kSliderTrackH / 2);
        }
    }
    p.restore();
}

void TimelineContent::paintRowBackground(QPainter& p, bool audio, const QRectF& exposed) {
    // Antialiased paths are costly in the raster engine, so only the rounded ends are drawn
    // that way, once, and blitted; the long middle is plain fills.
    constexpr int kCap = 8;
    const QColor fill(0, 0, 0, 56);
    const QColor border(255, 255, 255, 8); // a 0.5-point line at 6 %, as one pixel at half
    const double top = rowTop(audio);
    const double right = std::round(m_scale.contentWidth);
    const QRectF whole(0, top, right, kTrackHeight);
    if (!whole.intersects(exposed))
        return;
    if (right < 2 * kCap + 1) {
        p.fillRect(limited(whole, exposed), fill);
        return;
    }
    const double dpr = devicePixelRatioF();
    if (m_rowCaps[0].isNull() || m_rowCaps[0].devicePixelRatio() != dpr) {
        for (int side = 0; side < 2; ++side) {
            QImage cap(int(std::ceil(kCap * dpr)), int(std::ceil(kTrackHeight * dpr)),
                       QImage::Format_ARGB32_Premultiplied);
            cap.setDevicePixelRatio(dpr);
            cap.fill(Qt::transparent);
            QPainter cp(&cap);
            cp.setRenderHint(QPainter::Antialiasing, true);
            const QRectF shape(side == 0 ? 0.25 : -3 * kCap + 0.25, 0.25, 4 * kCap - 0.5,
                               kTrackHeight - 0.5);
            QPainterPath path;
            path.addRoundedRect(shape, 6, 6);
            cp.fillPath(path, fill);
            cp.setPen(QPen(QColor(255, 255, 255, 15), 0.5));
            cp.drawPath(path);
            m_rowCaps[side] = cap;
        }
    }
    const QRectF middle = limited(QRectF(kCap, top, right - 2 * kCap, kTrackHeight), exposed);
    if (!middle.isEmpty()) {
        p.fillRect(middle, fill);
        p.fillRect(QRectF(middle.left(), top, middle.width(), 1), border);
        p.fillRect(QRectF(middle.left(), top + kTrackHeight - 1, middle.width(), 1), border);
    }
    if (exposed.left() < kCap)
        p.drawImage(QPointF(0, top), m_rowCaps[0]);
    if (exposed.right() > right - kCap)
        p.drawImage(QPointF(right - kCap, top), m_rowCaps[1]);
}

void TimelineContent::paintRows(QPainter& p, const QRectF& exposed) {
    const TimelineColors col = colors();
    paintRowBackground(p, false, exposed);
    paintRowBackground(p, true, exposed);

    const TimelineLayout& l = layout();
    const double phase =
        reduceMotionEnabled() ? 0.0 : double(QDateTime::currentMSecsSinceEpoch() % 1000) / 1000.0;
    bool spinning = false;
    const QList<Clip>& clips = m_project->clips();
    const std::optional<Project::GapSelection> selectedGap = m_project->selectedGap();
    for (const TimelineItem& item : l.items()) {
        if (item.kind != TimelineItem::Kind::clip) {
            // Gap bars come first, below every clip bar; only a selected one draws anything.
            if (selectedGap && *selectedGap == gapOf(item))
                GapBarLook::paint(p, item.rect, true, col, exposed);
            continue;
        }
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
    if (m_barCache.endFrame())
        QTimer::singleShot(0, this, [this] { update(); });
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
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    // Audio preview window: 3 s on each side of the playhead, for projects without video.
    if (const auto r = TimelineOverlays::audioPreviewWindow(
            px, playhead, m_project->hasVideoContent(), !m_project->clips().isEmpty());
        r && r->width() > 0 && r->intersects(exposed)) {
        const QRectF drawn = limited(*r, exposed);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(col.accent, 0.12));
        p.drawRoundedRect(drawn, 4, 4);
        p.setPen(QPen(withAlpha(col.accent, 0.45), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(drawn.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
    // Straight lines go without antialiasing: a pixel column each, and much cheaper.
    p.setRenderHint(QPainter::Antialiasing, false);
    // Playhead line.
    if (const auto line = TimelineOverlays::playheadLine(px, playhead);
        line && line->intersects(exposed))
        fillInBands(p, *line, withAlpha(col.accent, 0.95));
    // Landing line while a clip is moved, with its glow.
    if (const auto line = TimelineOverlays::landingLine(m_project->dragLandingX());
        line && line->adjusted(-5, 0, 5, 0).intersects(exposed)) {
        for (int i = 4; i >= 1; --i)
            fillInBands(p, line->adjusted(-i, 0, i, 0), withAlpha(col.accent, 0.6 / (2 * i + 2)));
        fillInBands(p, *line, withAlpha(col.accent, 0.9));
    }
    p.restore();
}

// ---- Mouse ----

void TimelineContent::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        // A right press selects nothing: the context menu event follows it.
        QWidget::mousePressEvent(event);
        return;
    }
    // A press while a drag still runs means its release was lost: end it first.
    finishDrag();
    dropPresses();
    const QPointF pos = event->position();
    const Band band = bandAt(pos.y());
    if (band == Band::slider || band == Band::ruler) {
        // A plain press already scrubs; so does every move while the button is held.
        m_scrubbing = true;
        scrubTo(pos.x());
        event->accept();
        return;
    }
    const TimelineItem* hit = layout().hitTest(pos);
    if (!hit) {
        event->ignore();
        return;
    }
    if (hit->kind == TimelineItem::Kind::gap) {
        GapPress press;
        press.gap = gapOf(*hit);
        press.onCollapse =
            GapBarLook::collapseButtonRect(hit->rect, isSelectedGap(*hit)).contains(pos);
        m_gapPress = press;
        event->accept();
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
        dropPresses();
        updateHover(pos);
        return;
    }
    if (m_scrubbing) {
        scrubTo(pos.x());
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
        const ClipDragBar b{.clipID = v.clipID,
                            .clipURL = v.clipURL,
                            .hasVideo = v.hasVideo,
                            .xOffset = v.xOffset,
                            .width = v.width,
                            .pxPerSecond = m_scale.pxPerSec,
                            .fullDurationSeconds = v.fullDurationSeconds,
                            .inSeconds = v.inSeconds,
                            .outSeconds = v.outSeconds,
                            .globalStart = v.globalStart,
                            .rate = v.rate};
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
    if (m_scrubbing) {
        m_scrubbing = false; // playback stays paused
        return;
    }
    if (m_gapPress) {
        const GapPress press = *m_gapPress;
        m_gapPress.reset();
        if (!m_project)
            return;
        if (press.onCollapse)
            m_project->collapseSelectedGap();
        else
            m_project->selectGap(press.gap);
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

void TimelineContent::dropPresses() {
    m_press.reset();
    m_gapPress.reset();
    m_scrubbing = false;
}

void TimelineContent::contextMenuEvent(QContextMenuEvent* event) {
    if (!m_project || isDragging()) {
        event->ignore();
        return;
    }
    // Clip bars only; the clip as it is now (the layout follows the clip list, so a bar that
    // an undo removed a moment ago is no longer hit).
    const TimelineItem* hit = layout().hitTest(QPointF(event->pos()), true);
    if (!hit || hit->index < 0 || hit->index >= m_project->clips().size()) {
        event->ignore();
        return;
    }
    QMenu* menu = ClipContextMenu::build(m_project, m_project->clips().at(hit->index), this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

void TimelineContent::hideEvent(QHideEvent* event) {
    finishDrag();
    dropPresses();
    dismissReadoutBubble();
    m_spinner.stop();
    m_raise.clear();
    m_animation.stop();
    QWidget::hideEvent(event);
}

bool TimelineContent::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::WindowDeactivate:
    case QEvent::UngrabMouse:
        // The grab is gone (another window, a popup): finish like a release.
        finishDrag();
        dropPresses();
        break;
    case QEvent::ToolTip: {
        const auto* help = static_cast<QHelpEvent*>(event);
        QRect area;
        const QString text = toolTipFor(QPointF(help->pos()), &area);
        if (text.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            // Shown while the pointer stays over that control.
            QToolTip::showText(help->globalPos(), text, this, area);
        }
        return true;
    }
    default:
        break;
    }
    return QWidget::event(event);
}

QString TimelineContent::toolTipAt(const QPointF& pos) const {
    return toolTipFor(pos, nullptr);
}

QString TimelineContent::toolTipFor(const QPointF& pos, QRect* area) const {
    const TimelineItem* hit = layout().hitTest(pos, true);
    if (!hit || !m_project)
        return {};
    const ClipBarView v = barView(*hit, true);
    const QPointF local = pos - hit->rect.topLeft();
    const QRectF chip = ClipBarLook::linkChipRect(v);
    const QRectF locate = ClipBarLook::locateButtonRect(v);
    if (chip.contains(local)) {
        if (area)
            *area = chip.translated(hit->rect.topLeft()).toAlignedRect();
        return ClipBarLook::linkChipToolTip(v.linkState);
    }
    if (locate.contains(local)) {
        if (area)
            *area = locate.translated(hit->rect.topLeft()).toAlignedRect();
        return L(QStringLiteral("Locate moved or renamed source file"));
    }
    return {};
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
    if (key != m_hover && m_project) {
        const QSet<QUuid>& selected = m_project->selectedClipIDs();
        // Hover raises a bar the selection does not already raise, and lowers it again.
        if (m_hover && !selected.contains(m_hover->clipID))
            animateRaise(m_hover->clipID, m_hover->audioRow, false);
        if (key && !selected.contains(key->clipID))
            animateRaise(key->clipID, key->audioRow, true);
    }
    m_hover = key;
    m_hoverZone = zone;
    update();
}
