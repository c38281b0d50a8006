/*
 * Draws the crop of a video as a chain of steps: a changed crop schedules a repaint, which fits
 * the video frame into the widget, cuts the kept rectangle out of it by fractions and paints the
 * strips between the two. The geometry and drawing functions are static and read only their
 * arguments, so the widget adds just the stored crop and its own size. Unusable numbers are dealt
 * with in the geometry, before anything is drawn.
 */
#include "window/crop_overlay.h"

#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

bool positiveFinite(double v) {
    return std::isfinite(v) && v > 0;
}

double inset(double v) {
    // The finite test has to come first: std::clamp hands a NaN back unchanged.
    return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
}

// Decoration over the picture: nothing for a screen reader to read.
class HiddenAccessible : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::NoRole) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        return s;
    }
};

QAccessibleInterface* cropAccessible(const QString&, QObject* object) {
    if (auto* w = qobject_cast<CropOverlay*>(object))
        return new HiddenAccessible(w);
    return nullptr;
}

} // namespace

CropOverlay::CropOverlay(QWidget* parent) : QWidget(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(cropAccessible);
        return true;
    }();
    (void)installed;
    setObjectName(QStringLiteral("cropOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CropOverlay::setCrop(const Crop& crop) {
    // A crop with a NaN in it never equals itself, so it repaints on each call.
    if (crop == m_crop)
        return;
    m_crop = crop;
    update();
}

QRectF CropOverlay::fittedFrame(const QSizeF& size, double aspect) {
    const double W = size.width(), H = size.height();
    if (!positiveFinite(aspect) || !positiveFinite(W) || !positiveFinite(H))
        return {};
    // A 400 × 400 view with aspect 2 gives 1 < 2: the frame is 400 × 200 at y = 100, centred.
    if (W / H < aspect)
        return QRectF(0, (H - W / aspect) * 0.5, W, W / aspect);
    return QRectF((W - H * aspect) * 0.5, 0, H * aspect, H);
}

QRectF CropOverlay::cropRect(const QRectF& frame, const Crop& crop) {
    const double top = inset(crop.top), leading = inset(crop.leading);
    const double trailing = inset(crop.trailing), bottom = inset(crop.bottom);
    // Leading 0.7 and trailing 0.5 on a frame 100 wide cross: min(0.7, 0.5) puts x at 50, and the
    // width is 0 rather than negative.
    const double x = frame.left() + std::min(leading, 1 - trailing) * frame.width();
    const double y = frame.top() + std::min(top, 1 - bottom) * frame.height();
    return QRectF(x, y, frame.width() * std::max(1 - leading - trailing, 0.0),
                  frame.height() * std::max(1 - top - bottom, 0.0));
}

void CropOverlay::drawCropMask(QPainter& painter, const QSizeF& size, const Crop& crop) {
    const QRectF frame = fittedFrame(size, crop.videoAspect);
    if (frame.isEmpty())
        return;
    const QRectF kept = cropRect(frame, crop);
    QPainterPath margins;
    // The kept rectangle lies within the frame, so its points are enclosed twice and stay
    // unfilled.
    margins.setFillRule(Qt::OddEvenFill);
    margins.addRect(frame);
    margins.addRect(kept);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(margins, QColor::fromRgbF(1, 0, 0, 0.4f));
    painter.setPen(QPen(QColor::fromRgbF(1, 0, 0, 0.75f), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(kept);
    // The red vanishes over red pictures: a light and a dark line just inside the kept area
    // keep its outline visible over any picture. Crisp, so that neither smears into the other.
    if (kept.width() > 6 && kept.height() > 6) {
        painter.setRenderHint(QPainter::Antialiasing, false);
        // drawRect() covers one pixel more than the rectangle's width, hence 2 off the far edges
        // against 1 on the near ones: kept columns 10 to 109 give a light line at 11 and 108.
        const QRect inner = kept.toAlignedRect().adjusted(1, 1, -2, -2);
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.9f), 0));
        painter.drawRect(inner);
        painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.7f), 0));
        painter.drawRect(inner.adjusted(1, 1, -1, -1));
    }
    painter.restore();
}

void CropOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    drawCropMask(p, QSizeF(size()), m_crop);
}
