/*
 * Draws the playhead's time, and the frame number when there is one to show, as glowing characters
 * on a small dark panel. The project's signals lead to refresh(), which rebuilds the texts and
 * drops the cached picture if something changed; paintEvent() calls render() when the cache is
 * missing or no longer fits, and otherwise just copies it. contentSize() measures the same fonts
 * and gaps that render() lays out, so the two must change together. An accessible interface reads
 * out the same state as text.
 */
#include "window/lcd_readout.h"

#include "model/project.h"
#include "platform/localization.h"
#include "timeline/lcd_timecode.h"
#include "window/footer_reflection.h"

#include <QAccessibleWidget>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

const QColor kLcd = QColor::fromRgbF(0.4, 1.0, 0.85);
constexpr double kDimOpacity = 0.18;
constexpr double kSlashOpacity = 0.35;
constexpr int kPadH = 10, kPadV = 4, kSpacing = 6;
constexpr double kCorner = 5;
// The two glows behind the bright characters: (opacity, blur radius in points).
constexpr double kGlowNearOpacity = 0.6, kGlowFarOpacity = 0.3;
constexpr int kGlowNearRadius = 3, kGlowFarRadius = 6;

QFont monoFont(int pixelSize, QFont::Weight weight) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

// Scales the alpha the colour already has instead of replacing it.
QColor withOpacity(QColor c, double opacity) {
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

QString playheadLabel() {
    return L(QStringLiteral("Playhead time"));
}

// One text run: the dim part, then the bright part with its glow.
struct Segment {
    QString dim, bright;
    QFont font;
    double width() const {
        const QFontMetricsF fm(font);
        return fm.horizontalAdvance(dim) + fm.horizontalAdvance(bright);
    }
};

// Offers the readout to assistive tools as static text: the name is the fixed label, the value is
// the current time and frame, and other requests go to the base class.
class ReadoutAccessible : public QAccessibleWidget {
public:
    explicit ReadoutAccessible(LcdReadout* w) : QAccessibleWidget(w, QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override {
        auto* r = static_cast<LcdReadout*>(widget());
        switch (t) {
        case QAccessible::Name:
            return playheadLabel();
        case QAccessible::Value:
            return r->accessibleValueText();
        default:
            return QAccessibleWidget::text(t);
        }
    }
    // One element: whatever it might hold is not read out on its own.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
};

QAccessibleInterface* readoutAccessible(const QString&, QObject* object) {
    // Qt asks the installed factories about objects of other classes too; returning null leaves
    // those to the others.
    if (auto* r = qobject_cast<LcdReadout*>(object))
        return new ReadoutAccessible(r);
    return nullptr;
}

} // namespace

LcdReadout::LcdReadout(Project& project, QWidget* parent) : QWidget(parent), m_project(&project) {
    // A function-local static runs its initializer once, so further readouts do not install the
    // factory again.
    static const bool installed = [] {
        QAccessible::installFactory(readoutAccessible);
        return true;
    }();
    (void)installed;
    setObjectName(QStringLiteral("lcdReadout"));
    setAccessibleName(playheadLabel());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The texts depend on the video size and the frame rate as well as on the playhead, so a
    // change of clips refreshes them even if the playhead stays put.
    for (auto signal : {&Project::playheadGlobalChanged, &Project::clipsChanged})
        connect(&project, signal, this, &LcdReadout::refresh);
    refresh();
}

LcdReadout::~LcdReadout() = default;

QString LcdReadout::accessibleValueText() const {
    if (!showsFrame())
        return m_timeText;
    // Uses the plain number, not the formatted m_frameText: frame 120 is read as ", frame 120"
    // after the time.
    return m_timeText + QStringLiteral(", frame ") + QString::number(m_frame);
}

void LcdReadout::refresh() {
    if (!m_project)
        return;
    const double p = m_project->playheadGlobal();
    QString time = formatLCDTimecode(p);
    const bool video = m_project->largestVideoSize().has_value();
    const qint64 frame = lcdFrameNumber(p, m_project->frameRateAtPlayhead());
    QString frameText = video ? formatLCDFrame(frame) : QString();
    // The playhead can move by less than the display resolves; equal texts and an equal frame
    // number keep the picture and skip the repaint.
    if (time == m_timeText && frameText == m_frameText && frame == m_frame)
        return;
    // The font has a fixed pitch, so the width changes with the number of characters and not with
    // the digits; the layout is disturbed just for that. This has to be compared before the old
    // texts are overwritten.
    const bool resized = time.size() != m_timeText.size() || frameText.size() != m_frameText.size();
    m_timeText = std::move(time);
    m_frameText = std::move(frameText);
    m_frame = frame;
    m_picture = QImage();
    if (resized)
        updateGeometry();
    update();
}

QSize LcdReadout::contentSize() const {
    const Segment time{{}, m_timeText, monoFont(15, QFont::DemiBold)};
    double w = time.width();
    double h = QFontMetricsF(time.font).height();
    if (showsFrame()) {
        const Segment frame{{}, m_frameText, monoFont(13, QFont::Normal)};
        // One gap on each side of the slash. With a time 90 wide, a slash of 8 and a frame of 50,
        // the width is 90 + 12 + 8 + 50 = 160, and sizeHint() makes it 180.
        w += 2 * kSpacing + QFontMetricsF(frame.font).horizontalAdvance(u'/') + frame.width();
        h = std::max(h, QFontMetricsF(frame.font).height());
    }
    return QSize(int(std::ceil(w)), int(std::ceil(h)));
}

QSize LcdReadout::sizeHint() const {
    return contentSize() + QSize(2 * kPadH, 2 * kPadV);
}

void LcdReadout::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange)
        m_picture = QImage();
}

// Paints the whole panel into an image of device pixels. The ratio set on the image lets the
// drawing below use the widget's own points.
QImage LcdReadout::render(qreal dpr) const {
    const QSize size = this->size();
    QImage img(size * dpr, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    const QRectF box(QPointF(0, 0), QSizeF(size));
    QPainterPath shape;
    shape.addRoundedRect(box, kCorner, kCorner);
    QLinearGradient bg(box.topLeft(), box.bottomLeft());
    bg.setColorAt(0, QColor::fromRgbF(0.04, 0.06, 0.07));
    bg.setColorAt(1, QColor::fromRgbF(0.07, 0.09, 0.10));
    p.fillPath(shape, bg);

    // The segments, laid out left to right and centred vertically.
    const auto [timeDim, timeBright] = lcdDimSplit(m_timeText);
    QList<std::pair<Segment, QColor>> runs; // a run with an empty bright part is plain text
    runs.append({Segment{timeDim, timeBright, monoFont(15, QFont::DemiBold)}, kLcd});
    if (showsFrame()) {
        runs.append({Segment{QStringLiteral("/"), {}, monoFont(13, QFont::Normal)},
                     withOpacity(kLcd, kSlashOpacity)});
        const auto [frameDim, frameBright] = lcdDimSplit(m_frameText);
        runs.append({Segment{frameDim, frameBright, monoFont(13, QFont::Normal)}, kLcd});
    }
    // The bright characters go to a layer of their own, so the blur spreads them without the panel
    // or the dim characters. The same layer is drawn unblurred at the end.
    QImage glow(img.size(), QImage::Format_ARGB32_Premultiplied);
    glow.setDevicePixelRatio(dpr);
    glow.fill(Qt::transparent);
    QPainter g(&glow);
    g.setRenderHint(QPainter::TextAntialiasing);
    double x = (size.width() - contentSize().width()) / 2.0;
    for (const auto& [seg, color] : runs) {
        const QFontMetricsF fm(seg.font);
        // Each run is centred by its own font height, so the two font sizes share a middle and not
        // a baseline. At a height of 28, a font 18 high with an ascent of 14 has its baseline at 5
        // + 14 = 19.
        const double baseline = (size.height() - fm.height()) / 2.0 + fm.ascent();
        p.setFont(seg.font);
        if (seg.bright.isEmpty()) { // the separator
            p.setPen(color);
            p.drawText(QPointF(x, baseline), seg.dim);
        } else {
            p.setPen(withOpacity(color, kDimOpacity));
            p.drawText(QPointF(x, baseline), seg.dim);
            const double bx = x + fm.horizontalAdvance(seg.dim);
            g.setFont(seg.font);
            g.setPen(color);
            g.drawText(QPointF(bx, baseline), seg.bright);
        }
        x += seg.width() + kSpacing;
    }
    // Drawing on the layer has to be finished before it is copied and painted from.
    g.end();
    // Far glow, near glow, then the sharp characters on top.
    for (const auto& [opacity, radius] :
         {std::pair{kGlowFarOpacity, kGlowFarRadius}, std::pair{kGlowNearOpacity, kGlowNearRadius}}) {
        // boxBlur() works in place, so each glow starts from a copy and the sharp layer survives.
        QImage blurred = glow.copy();
        // boxBlur() counts in device pixels. At a ratio of 2 the far and near radii are 6 and 3;
        // at a ratio of 1 they are 3 and 2, the near one rounded up from 1.5.
        footer_reflection::boxBlur(blurred, std::max(1, int(std::lround(radius * dpr / 2))));
        // The blur returns a newly built image without the ratio; unless it is set again, the glow
        // would be drawn twice as large on a screen with a ratio of 2.
        blurred.setDevicePixelRatio(dpr);
        p.setOpacity(opacity);
        p.drawImage(QPointF(0, 0), blurred);
    }
    p.setOpacity(1);
    p.drawImage(QPointF(0, 0), glow);

    // Hairline centred on the edge, then a darker one inside it, multiplied.
    p.setBrush(Qt::NoBrush);
    // Half of this line's width lies outside the box and so outside the image, leaving a quarter
    // point visible along the straight sides.
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.07), 0.5));
    p.drawPath(shape);
    p.setCompositionMode(QPainter::CompositionMode_Multiply);
    QPainterPath inner;
    inner.addRoundedRect(box.adjusted(0.25, 0.25, -0.25, -0.25), kCorner, kCorner);
    p.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.75), 0.5));
    p.drawPath(inner);
    return img;
}

void LcdReadout::paintEvent(QPaintEvent*) {
    const qreal dpr = devicePixelRatioF();
    // Compares with the same rounded product that render() sizes the image by, so a fractional
    // ratio still matches: 181 points at 1.25 give 226 pixels both times. Moving to a screen with
    // another ratio renders afresh.
    if (m_picture.isNull() || m_picture.size() != size() * dpr)
        m_picture = render(dpr);
    QPainter(this).drawImage(QPointF(0, 0), m_picture);
}
