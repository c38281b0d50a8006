/*
 * Keeps the latest readout, sizes the widget to its text and frame box, and paints the panel with
 * its shadow. A readout passed to setReadout is stored first, then drives the size, the frame
 * request and the spinner, which all read the stored copy. Requests are numbered: the pool
 * compares a request's number with a shared atomic before decoding, and frameLanded compares it
 * again on the main thread when the result arrives. Painting and sizeHint measure through the same
 * helper, so the drawn content matches the widget's size.
 */
#include "timeline/trim_readout_bubble.h"

#include "platform/reduce_motion.h"
#include "timeline/timecode.h"
#include "timeline/timeline_glyphs.h"
#include "timeline/trim_frame.h"

#include <QChildEvent>
#include <QDateTime>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QFutureWatcher>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

constexpr int kPadding = 6;
constexpr int kStackSpacing = 4;
constexpr int kTextSpacing = 1;

QFont labelFont() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(11);
    f.setBold(true);
    return f;
}

QFont edgeFont() {
    QFont f;
    f.setPixelSize(9);
    return f;
}

QColor withAlpha(QColor c, double a) {
    c.setAlphaF(std::clamp(a, 0.0, 1.0));
    return c;
}

// The panel's content: the frame box (with video) above the two text lines, all centred.
struct Content {
    QSizeF size;
    double labelH = 0, edgeH = 0;
};

// Sizes are rounded up so that fractional text metrics are not cut off. With video the height is
// 90 + 4 + label + 1 + edge line, and the width is at least 160; without it the text alone
// decides.
Content contentFor(const QString& label, const QString& edge, bool hasVideo) {
    const QFontMetricsF lm(labelFont()), em(edgeFont());
    Content c;
    c.labelH = lm.height();
    c.edgeH = em.height();
    const double textW = std::max(lm.horizontalAdvance(label), em.horizontalAdvance(edge));
    const double w = std::max(hasVideo ? double(TrimReadoutBubble::kFrameBox.width()) : 0.0, textW);
    const double h = (hasVideo ? TrimReadoutBubble::kFrameBox.height() + kStackSpacing : 0) +
                     c.labelH + kTextSpacing + c.edgeH;
    c.size = QSizeF(std::ceil(w), std::ceil(h));
    return c;
}

} // namespace

TrimReadoutBubble::TrimReadoutBubble(QWidget* parent)
    : QWidget(parent), m_latest(std::make_shared<std::atomic<qint64>>(0)) {
    setObjectName(QLatin1String(kObjectName));
    // It lies over the drag and must never take a press, a move or a wheel from it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // About 60 repaints a second. The timer holds no animation state: paintEvent takes the phase
    // from the clock.
    m_spinner.setInterval(16);
    connect(&m_spinner, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // Above everything in the window, also what the window gains while a trim runs.
    if (parent)
        parent->installEventFilter(this);
}

// ChildAdded can arrive while the new child is still being constructed, so only its address is
// compared. The base class's answer is returned so that the parent still gets the event.
bool TrimReadoutBubble::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::ChildAdded &&
        static_cast<QChildEvent*>(event)->child() != this)
        raise();
    return QWidget::eventFilter(watched, event);
}

TrimReadoutBubble::~TrimReadoutBubble() = default;

QString TrimReadoutBubble::labelFor(const TrimReadoutInfo& info) {
    return formatTimecode(info.absoluteClipSeconds) + QStringLiteral(" src \u00B7 ") +
           formatTimecode(info.timelineSeconds) + QStringLiteral(" timeline");
}

QString TrimReadoutBubble::label() const {
    return m_info ? labelFor(*m_info) : QString();
}

QString TrimReadoutBubble::edgeText() const {
    if (!m_info)
        return {};
    return m_info->edge == TrimReadoutInfo::Edge::in ? QStringLiteral("In") : QStringLiteral("Out");
}

void TrimReadoutBubble::setReadout(const TrimReadoutInfo& info, const std::optional<Clip>& clip) {
    // Both flags compare against the previous readout, so they are taken before m_info is
    // overwritten; `first` also keeps the empty optional from being dereferenced.
    const bool first = !m_info;
    const bool timeChanged = first || m_info->absoluteClipSeconds != info.absoluteClipSeconds;
    m_info = info;
    m_clip = clip;
    setAccessibleName(label());
    setAccessibleDescription(edgeText());
    const QSize want = sizeHint();
    if (size() != want)
        resize(want);
    // The old frame stays in place while a new request runs, so a drag does not flash back to the
    // spinner at each step.
    if (timeChanged)
        requestFrameIfNeeded();
    updateSpinner();
    update();
}

void TrimReadoutBubble::requestFrameIfNeeded() {
    if (!m_info || !m_info->hasVideo || !m_clip)
        return;
    // Wraps on overflow, as an unsigned count does.
    m_frameRequestToken = qint64(quint64(m_frameRequestToken) + 1);
    const qint64 token = m_frameRequestToken;
    // Published before the request is made: otherwise a pool thread asking early would still see
    // the previous number and skip the newest decode.
    m_latest->store(token);
    const TrimPreviewState source = TrimFrame::playedFrame(*m_clip, m_info->absoluteClipSeconds);
    // Weak, so a pending request does not keep the counter alive. Once the bubble is destroyed the
    // lock fails and the request counts as no longer wanted.
    const std::weak_ptr<std::atomic<qint64>> latest = m_latest;
    QFuture<std::optional<QImage>> future =
        TrimFrame::request()(source.url, source.assetSeconds, [latest, token] {
            const auto l = latest.lock();
            return l && l->load() == token;
        });
    // The watcher goes with the bubble: a result that lands after it is gone reaches nothing.
    auto* watcher = new QFutureWatcher<std::optional<QImage>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, token] {
        std::optional<QImage> frame;
        const QFuture<std::optional<QImage>> f = watcher->future();
        try {
            // A future can finish without holding a result, and result() must not be called on
            // such a one; it also rethrows an exception stored by the grab.
            if (!f.isCanceled() && f.resultCount() > 0)
                frame = f.result();
        } catch (...) { // a grab that failed in an unexpected way shows no frame
            frame.reset();
        }
        // Deferred because this runs inside the watcher's own signal.
        watcher->deleteLater();
        frameLanded(token, frame);
    });
    // Set after connecting, so that a future which has already finished is still reported.
    watcher->setFuture(future);
}

// Catches what the check on the pool cannot: a decode that began before it was replaced. If 5 is
// the newest token, the result of 4 is dropped whether it lands before or after 5. A newest
// request that fails clears the frame, and the spinner may return.
void TrimReadoutBubble::frameLanded(qint64 token, const std::optional<QImage>& frame) {
    if (token != m_frameRequestToken)
        return; // an older request: dropped
    m_frame = (frame && !frame->isNull()) ? frame : std::nullopt;
    updateSpinner();
    update();
}

void TrimReadoutBubble::updateSpinner() {
    const bool spinning =
        m_info && m_info->hasVideo && !m_frame && isVisible() && !reduceMotionEnabled();
    // Starting an active timer would restart its interval, so readouts arriving faster than 16 ms
    // could hold back every tick.
    if (spinning && !m_spinner.isActive())
        m_spinner.start();
    else if (!spinning)
        m_spinner.stop();
}

void TrimReadoutBubble::hideEvent(QHideEvent* event) {
    m_spinner.stop();
    QWidget::hideEvent(event);
}

QSize TrimReadoutBubble::sizeHint() const {
    const Content c = contentFor(label(), edgeText(), m_info && m_info->hasVideo);
    // Padding and shadow margin on both sides add 2 * (6 + 12) = 36, so a bubble with video and
    // short text is 196 wide.
    return QSize(int(c.size.width()) + 2 * (kPadding + kShadowMargin),
                 int(c.size.height()) + 2 * (kPadding + kShadowMargin));
}

QRect TrimReadoutBubble::panelRect() const {
    return rect().adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
}

void TrimReadoutBubble::paintEvent(QPaintEvent*) {
    if (!m_info)
        return;
    if (!m_spinner.isActive())
        updateSpinner(); // shown since the last readout
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor primary = palette().color(QPalette::WindowText);
    const QRectF panel = QRectF(panelRect());
    constexpr double r = 6;

    // Shadow: black at 25 %, radius 8, 3 points down, as layers that fade outwards.
    p.setPen(Qt::NoPen);
    // The layers overlap, so the alpha of 7 each builds up towards the panel. The outermost
    // reaches 6 points out and, with the shift of 3, 9 points down, which stays inside the margin
    // of 12.
    for (int i = 8; i >= 1; --i) {
        p.setBrush(QColor(0, 0, 0, int(255 * 0.25 / 8)));
        p.drawRoundedRect(panel.translated(0, 3).adjusted(-i + 2, -i + 2, i - 2, i - 2), r + i - 2,
                          r + i - 2);
    }
    // The thick material: the window's dark card, nearly opaque.
    QPainterPath shape;
    shape.addRoundedRect(panel, r, r);
    p.fillPath(shape, QColor(38, 38, 42, 240));
    p.setPen(QPen(withAlpha(primary, 0.15), 0.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);

    const QString text = label();
    const QString edge = edgeText();
    const Content c = contentFor(text, edge, m_info->hasVideo);
    const QRectF inner(panel.left() + kPadding, panel.top() + kPadding, c.size.width(),
                       c.size.height());
    double y = inner.top();
    if (m_info->hasVideo) {
        const QRectF box(inner.center().x() - kFrameBox.width() / 2.0, y, kFrameBox.width(),
                         kFrameBox.height());
        QPainterPath boxShape;
        boxShape.addRoundedRect(box, 4, 4);
        p.save();
        p.setClipPath(boxShape, Qt::IntersectClip);
        p.fillRect(box, Qt::black);
        if (m_frame) {
            // A 180x320 portrait frame becomes 50.625x90, centred with black at its sides; a
            // 320x180 one fills the box.
            const QSizeF fit = QSizeF(m_frame->size()).scaled(box.size(), Qt::KeepAspectRatio);
            const QRectF target(box.center().x() - fit.width() / 2,
                                box.center().y() - fit.height() / 2, fit.width(), fit.height());
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            p.drawImage(target, *m_frame);
        } else {
            // Runs from 0 to just under 1 every second, for example 0.25 at 250 ms past the
            // second.
            const double phase = reduceMotionEnabled()
                                     ? 0.0
                                     : double(QDateTime::currentMSecsSinceEpoch() % 1000) / 1000.0;
            TimelineGlyphs::spinningArc(
                p, QRectF(box.center().x() - 8, box.center().y() - 8, 16, 16), 2, Qt::white, phase);
        }
        // Ends the clip before the border is stroked, since clipping would cut off the outer half
        // of its line.
        p.restore();
        p.setPen(QPen(withAlpha(primary, 0.18), 0.5));
        p.drawPath(boxShape);
        y += kFrameBox.height() + kStackSpacing;
    }
    p.setFont(labelFont());
    p.setPen(primary);
    p.drawText(QRectF(inner.left(), y, inner.width(), c.labelH), Qt::AlignCenter, text);
    y += c.labelH + kTextSpacing;
    p.setFont(edgeFont());
    // Secondary, yet as legible as the interface's other small texts: at 9 points a fainter
    // grey on the dark panel was hard to read.
    p.setPen(withAlpha(primary, 0.9));
    p.drawText(QRectF(inner.left(), y, inner.width(), c.edgeH), Qt::AlignCenter, edge);
}
