/*
 * Stacks the rows in a layout and paints the card behind them in layers: black, shadow,
 * reflection, veil, sheen and hairline. Two pictures are cached. The shadow depends on the size
 * alone and is rebuilt on resize; the reflection also depends on the frame, so a new frame or a
 * resize drops it and the next paint makes it again. A change of height is announced by a signal.
 */
#include "window/footer_card.h"

#include "window/footer_reflection.h"

#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {

constexpr int kShadowRadius = 10; // points
constexpr int kShadowOffsetY = 3;
constexpr double kShadowOpacity = 0.22;

QPainterPath roundedCard(const QRectF& r) {
    QPainterPath path;
    path.addRoundedRect(r, FooterCard::kCornerRadius, FooterCard::kCornerRadius);
    return path;
}

} // namespace

FooterCard::FooterCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("footerCard"));
    // Qt does not clear the background with this attribute, so paintEvent() has to cover the whole
    // widget; its first fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_rows = new QVBoxLayout(this);
    m_rows->setSpacing(0);
    // The same margins as in cardRect(), so the rows stay on the painted card.
    m_rows->setContentsMargins(kMargin, 0, kMargin, kMargin);
    m_timelineHolder = new QWidget(this);
    m_timelineHolder->setObjectName(QStringLiteral("timelineHolder"));
    auto* inset = new QVBoxLayout(m_timelineHolder);
    inset->setContentsMargins(kTimelineInset, 0, kTimelineInset, 0);
    inset->setSpacing(0);
    m_rows->addWidget(m_timelineHolder);
}

void FooterCard::replaceRow(QWidget*& slot, QWidget* row, int index) {
    // Setting the same widget again must stop here, or the delete below would destroy the row
    // about to be inserted.
    if (slot == row)
        return;
    delete slot;
    slot = row;
    if (!row)
        return;
    if (index < 0) { // the timeline sits inside its inset holder
        m_timelineHolder->layout()->addWidget(row);
    } else {
        m_rows->insertWidget(index, row);
    }
}

void FooterCard::setTransportRow(QWidget* row) {
    replaceRow(m_transport, row, 0);
}

void FooterCard::setTimeline(QWidget* timeline) {
    replaceRow(m_timeline, timeline, -1);
}

void FooterCard::setStatusRow(QWidget* row) {
    replaceRow(m_status, row, m_rows->count());
}

void FooterCard::setReflectionFrame(const QImage& frame) {
    // Without a frame before or after there is nothing to change, so no repaint is asked for.
    if (frame.isNull() && m_frame.isNull())
        return;
    m_frame = frame;
    m_reflection = QImage();
    update();
}

QImage FooterCard::reflectionImage() {
    if (m_frame.isNull())
        return {};
    if (m_reflection.isNull()) {
        // Large frames are brought near the target cheaply before the smooth step.
        const QSize card = cardRect().size();
        // Four times the size make() will scale to. A card of 800 x 160 gives 400 x 80 here, so a
        // frame wider than 800 is first reduced to that, and make() then brings it to 100 x 20.
        const QSize near(std::max(1, 4 * card.width() / footer_reflection::kDownscale),
                         std::max(1, 4 * card.height() / footer_reflection::kDownscale));
        const QImage source =
            (m_frame.width() > near.width() * 2)
                ? m_frame.scaled(near, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                : m_frame;
        m_reflection = footer_reflection::make(source, card);
    }
    return m_reflection;
}

QRect FooterCard::cardRect() const {
    return rect().adjusted(kMargin, 0, -kMargin, -kMargin);
}

void FooterCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_reflection = QImage();
    rebuildShadow();
    // m_lastHeight starts at -1, so the first resize reports a height too; changes of width alone
    // stay silent.
    if (height() != m_lastHeight) {
        m_lastHeight = height();
        emit measuredHeightChanged(height());
    }
}

void FooterCard::rebuildShadow() {
    const QRect card = cardRect();
    if (card.isEmpty()) {
        m_shadow = QImage();
        return;
    }
    // Drawn at half size and blurred there: a shadow has no detail worth the full size.
    const int pad = kShadowRadius * 2;
    // The padding leaves room for the blur to spread. A card of 800 x 160 with 20 points on each
    // side gives an image of 420 x 100.
    QImage img((card.width() + 2 * pad) / 2, (card.height() + 2 * pad) / 2,
               QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        // The inner scope ends the painter before boxBlur() changes the image.
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(0.5, 0.5);
        p.fillPath(roundedCard(QRectF(pad, pad, card.width(), card.height())),
                   QColor::fromRgbF(0, 0, 0, kShadowOpacity));
    }
    // Radius 2 in half-size pixels: three passes reach 6 pixels, or 12 points, which stays inside
    // the 20 points of padding, so the shadow is not cut off at the image's edge.
    footer_reflection::boxBlur(img, kShadowRadius / 4);
    m_shadow = img;
}

void FooterCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const QRectF card = cardRect();
    if (card.isEmpty())
        return;
    p.setRenderHint(QPainter::Antialiasing);
    // The shadow is drawn at twice its size and the reflection at about eight times; smoothing
    // keeps their pixels from showing.
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!m_shadow.isNull()) {
        const int pad = kShadowRadius * 2;
        p.drawImage(QRectF(card.x() - pad, card.y() - pad + kShadowOffsetY, card.width() + 2 * pad,
                           card.height() + 2 * pad),
                    m_shadow);
    }
    const QPainterPath shape = roundedCard(card);
    p.fillPath(shape, Qt::black);
    if (const QImage reflection = reflectionImage(); !reflection.isNull()) {
        p.save();
        // The reflection is a rectangle, so it is clipped to the rounded shape; save and restore
        // keep the clip and the opacity off the layers above.
        p.setClipPath(shape);
        p.setOpacity(footer_reflection::kOpacity);
        p.drawImage(card, reflection);
        p.restore();
    }
    // The bar material: a dark translucent veil that keeps the rows readable over the colour.
    p.fillPath(shape, QColor(28, 28, 30, 178));
    QLinearGradient sheen(card.topLeft(), card.bottomLeft());
    sheen.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.02));
    sheen.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0.10));
    p.fillPath(shape, sheen);
    // Hairline inside the border.
    QPen hairline(QColor::fromRgbF(1, 1, 1, 0.08), 0.5);
    p.setPen(hairline);
    p.setBrush(Qt::NoBrush);
    // Inset by half the pen's width, so the line's outer side falls on the card's edge.
    p.drawPath(roundedCard(card.adjusted(0.25, 0.25, -0.25, -0.25)));
}
