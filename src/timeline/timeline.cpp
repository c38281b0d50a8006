#include "timeline/timeline.h"

#include "model/project.h"
#include "timeline/playhead_thumb.h"
#include "timeline/timeline_accessible.h"
#include "timeline/timeline_content.h"
#include "timeline/timeline_glyphs.h"
#include "timeline/timeline_navigation.h"
#include "timeline/timeline_scale.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace TimelineMetrics;

namespace {

// The row icons, each at the column's left edge and centred on its row.
class Gutter : public QWidget {
public:
    explicit Gutter(QWidget* parent) : QWidget(parent) {
        setObjectName(QLatin1String(Timeline::kGutterName));
        setFixedWidth(int(kGutter));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QColor c = palette().color(QPalette::WindowText);
        c.setAlphaF(0.3);
        const double video = rowTop(false), audio = rowTop(true);
        TimelineGlyphs::draw(p, TimelineGlyphs::Symbol::film, QRectF(0, video, 20, kTrackHeight),
                             18, c);
        TimelineGlyphs::draw(p, TimelineGlyphs::Symbol::waveform,
                             QRectF(0, audio, 22, kTrackHeight), 20, c);
    }
};

} // namespace

Timeline::Timeline(Project* project, QWidget* parent) : QWidget(parent) {
    TimelineAccessibility::install();
    setObjectName(QStringLiteral("timeline"));
    setFixedHeight(kHeight);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, int(kOuterPadding), 0, 0);
    outer->setSpacing(0);

    m_gutter = new Gutter(this);
    m_gutter->setFixedHeight(int(kTotalHeight));
    outer->addWidget(m_gutter, 0, Qt::AlignTop);

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(QLatin1String(kScrollAreaName));
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setWidgetResizable(false);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setBackgroundRole(QPalette::NoRole);
    m_scrollArea->viewport()->setAutoFillBackground(false);
    m_scrollArea->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_content = new TimelineContent(project, m_scrollArea);
    m_scrollArea->setWidget(m_content);
    outer->addWidget(m_scrollArea, 1, Qt::AlignTop);
    layoutScrollArea();

    m_scrollArea->viewport()->installEventFilter(this);
    connect(m_content, &TimelineContent::relinkRequested, this, &Timeline::relinkRequested);

    // The thumb lies over the scroll view, outside it, so nothing there clips or scrolls it.
    m_thumb = new PlayheadThumb(project, this);
    m_thumb->raise();
    QScrollBar* bar = m_scrollArea->horizontalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this](int value) {
        m_scrollOffsetX = value;
        placeThumb();
    });
    m_scrollOffsetX = bar->value();
    connect(m_content, &TimelineContent::scaleChanged, this, &Timeline::placeThumb);
    if (project) {
        for (auto signal : {&Project::playheadGlobalChanged, &Project::clipsChanged})
            connect(project, signal, this, &Timeline::placeThumb);
    }
    placeThumb();

    // Once, for the timeline's whole life: showing the window again adds nothing.
    qApp->installEventFilter(this);
}

Timeline::~Timeline() = default;

Project* Timeline::project() const {
    return m_content->project();
}

void Timeline::layoutScrollArea() {
    // The content is 166 points high; the scroll bar takes the 12 empty points below it (and a
    // few of the padding when the style's bar is thicker), so nothing of the rows is covered.
    const int bar = m_scrollArea->horizontalScrollBar()->sizeHint().height();
    const int height = std::min(int(kTotalHeight) + bar, kHeight - int(kOuterPadding));
    m_scrollArea->setFixedHeight(std::max(height, int(kFrameHeight)));
}

QSize Timeline::sizeHint() const {
    return QSize(int(kGutter) + 400, kHeight);
}

QSize Timeline::minimumSizeHint() const {
    return QSize(int(kGutter) + 1, kHeight);
}

void Timeline::placeThumb() {
    Project* p = project();
    if (!p || !m_thumb)
        return;
    const TimelineScale& scale = m_content->scale();
    const double x =
        TimelineNavigation::thumbX(scale.pxPerSec, p->playheadGlobal(), m_scrollOffsetX);
    if (!std::isfinite(x) || !TimelineNavigation::thumbVisible(x, scale.axisAvail)) {
        m_thumb->hide();
        return;
    }
    // In the coordinates of the gutter and scroll view: over the playhead, in the middle of the
    // slider row.
    m_thumb->placeCentre(QPointF(x + kGutter, kOuterPadding + kSliderHeight / 2));
    m_thumb->show();
    m_thumb->raise();
}

void Timeline::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeThumb();
}

double Timeline::contentX(const QPointF& pos) const {
    return m_content->mapFrom(this, pos.toPoint()).x() + (pos.x() - std::floor(pos.x()));
}

// The thumb takes no mouse events; where it lies over the scroll view a press reaches the
// slider row below it. Its left half can lie over the gutter at the very start: a press there
// arrives here and scrubs all the same.
void Timeline::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_thumb->isVisible() &&
        m_thumb->geometry().contains(event->position().toPoint())) {
        m_thumbScrub = true;
        m_content->scrubTo(contentX(event->position()));
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void Timeline::mouseMoveEvent(QMouseEvent* event) {
    if (m_thumbScrub && (event->buttons() & Qt::LeftButton)) {
        m_content->scrubTo(contentX(event->position()));
        return;
    }
    m_thumbScrub = false;
    QWidget::mouseMoveEvent(event);
}

void Timeline::mouseReleaseEvent(QMouseEvent* event) {
    if (m_thumbScrub && event->button() == Qt::LeftButton) {
        m_thumbScrub = false;
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

bool Timeline::handleWheel(QWidget* target, QWheelEvent* event) {
    Project* p = project();
    if (!p)
        return false;
    if (event->modifiers() & Qt::ControlModifier) {
        // Zoom, and nothing scrolls.
        const double zoom = p->zoomFactor();
        const double next =
            TimelineNavigation::commandScrollZoom(zoom, TimelineNavigation::scrollDeltaY(*event));
        if (next != zoom) {
            m_content->expectDirectZoom();
            p->setZoomFactor(next);
        }
        event->accept();
        return true;
    }
    QScrollBar* bar = m_scrollArea->horizontalScrollBar();
    if (target == bar)
        return false; // the scroll bar scrolls itself
    // The rows do not scroll vertically: every wheel, vertical or horizontal, scrolls the
    // timeline along its time axis, as the scroll bar does under the pointer.
    QCoreApplication::sendEvent(bar, event);
    event->accept();
    return true;
}

void Timeline::handlePinch(QNativeGestureEvent* event) {
    Project* p = project();
    switch (event->gestureType()) {
    case Qt::BeginNativeGesture:
    case Qt::EndNativeGesture:
        m_lastMagnification = 1;
        m_pinch = 1;
        m_pinchActive = false;
        break;
    case Qt::ZoomNativeGesture: {
        // The platform reports the change since the previous update; the pinch's own value
        // (relative to its start) is their product.
        const double step = 1 + event->value();
        if (!std::isfinite(step) || !(step > 0) || !p)
            break;
        m_pinch *= step;
        // The gesture starts once the scale has changed by 0.01.
        if (!m_pinchActive && std::abs(m_pinch - 1) < 0.01)
            break;
        m_pinchActive = true;
        const double delta = m_pinch / m_lastMagnification;
        m_lastMagnification = m_pinch;
        const double zoom = p->zoomFactor();
        const double next = TimelineNavigation::clampZoom(zoom * delta, zoom);
        if (next != zoom) {
            m_content->expectDirectZoom();
            p->setZoomFactor(next);
        }
        break;
    }
    default:
        break;
    }
}

bool Timeline::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Resize:
        if (watched == m_scrollArea->viewport())
            m_content->setVisibleWidth(m_scrollArea->viewport()->width());
        break;
    case QEvent::Wheel:
    case QEvent::NativeGesture: {
        auto* target = qobject_cast<QWidget*>(watched);
        if (!target)
            break;
        // Zooming (Ctrl+wheel, pinch) works from anywhere over this timeline's window;
        // plain scrolling only over the timeline itself.
        const bool zooming = event->type() == QEvent::NativeGesture ||
                             (static_cast<QWheelEvent*>(event)->modifiers() & Qt::ControlModifier);
        const bool inside = target == this || isAncestorOf(target);
        if (!inside && !(zooming && target->window() == window() && window() != this))
            break;
        if (event->type() == QEvent::Wheel)
            return handleWheel(target, static_cast<QWheelEvent*>(event));
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture ||
            gesture->gestureType() == Qt::BeginNativeGesture ||
            gesture->gestureType() == Qt::EndNativeGesture) {
            handlePinch(gesture);
            event->accept();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
