#include "timeline/gap_bar.h"

#include "platform/localization.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace GapBarLook {

namespace {

constexpr double kRadius = 4;
constexpr double kButtonHeight = 20;
constexpr double kButtonPadding = 8;

QFont buttonFont() {
    QFont f;
    f.setPixelSize(11);
    f.setWeight(QFont::DemiBold);
    return f;
}

QColor withAlpha(QColor c, double a) {
    c.setAlphaF(std::clamp(a, 0.0, 1.0));
    return c;
}

} // namespace

double length(const Project::GapSelection& gap) {
    const double d = gap.endTime - gap.startTime;
    return d > 0 ? d : 0.0;
}

bool showsCollapse(bool selected, double width) {
    return selected && width > kCollapseMinWidth;
}

QString collapseTitle() {
    return L(QStringLiteral("Collapse"));
}

QRectF collapseButtonRect(const QRectF& bar, bool selected) {
    if (!showsCollapse(selected, bar.width()))
        return {};
    const double w =
        QFontMetricsF(buttonFont()).horizontalAdvance(collapseTitle()) + 2 * kButtonPadding;
    const QPointF c = bar.center();
    return QRectF(c.x() - w / 2, c.y() - kButtonHeight / 2, w, kButtonHeight);
}

QString accessibilityLabel(const Project::GapSelection& gap) {
    return QString::asprintf("Gap, %.2f seconds, %s", length(gap),
                             gap.isAudioRow ? "audio row" : "video row");
}

QString accessibilityValue(bool selected) {
    return selected ? L(QStringLiteral("Selected")) : QString();
}

void paint(QPainter& p, const QRectF& bar, bool selected, const TimelineColors& colors,
           const QRectF& exposed) {
    if (!selected || !(bar.width() > 0) || !bar.intersects(exposed))
        return;
    // Cut to the exposed part (with room for the stroke) so that a huge bar stays cheap and
    // inside the raster engine's range; its rounded ends then lie outside the view.
    const QRectF drawn = bar.intersected(exposed.adjusted(-16, -16, 16, 16));
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath body;
    body.addRoundedRect(drawn, kRadius, kRadius);
    p.fillPath(body, withAlpha(colors.accent, 0.18));
    QPen dashed(withAlpha(colors.accent, 0.7), 1);
    dashed.setDashPattern({4, 3});
    dashed.setCapStyle(Qt::FlatCap);
    dashed.setJoinStyle(Qt::MiterJoin);
    dashed.setMiterLimit(10);
    // Inside the edge: the path half a point in.
    if (drawn.width() > 1 && drawn.height() > 1) {
        // The dashes start at the bar's own left end, not at the exposed part's.
        dashed.setDashOffset(std::fmod(std::max(drawn.left() - bar.left(), 0.0), 7.0));
        p.setPen(dashed);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(drawn.adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5, kRadius - 0.5);
    }
    const QRectF button = collapseButtonRect(bar, selected);
    if (!button.isEmpty() && button.intersects(exposed)) {
        p.setPen(Qt::NoPen);
        p.setBrush(colors.accent);
        p.drawRoundedRect(button, 5, 5);
        p.setFont(buttonFont());
        p.setPen(Qt::white);
        p.drawText(button, Qt::AlignCenter, collapseTitle());
    }
    p.restore();
}

} // namespace GapBarLook
