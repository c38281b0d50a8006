/*
 * Draws the playhead handle and offers one-second steps for it. The timeline sets the position
 * through placeCentre(), which moves the widget to whole pixels and keeps the exact centre for
 * painting. The steps write to the project and do not move the widget themselves. Once the project
 * is gone, they do nothing and the value text is empty.
 */
#include "timeline/playhead_thumb.h"

#include "model/project.h"
#include "timeline/timeline_navigation.h"
#include "timeline/timeline_scale.h"

#include <QPainter>

#include <cmath>

using TimelineMetrics::kSliderThumbD;

PlayheadThumb::PlayheadThumb(Project* project, QWidget* parent)
    : QWidget(parent), m_project(project) {
    setObjectName(QLatin1String(kObjectName));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    const int side = int(kSliderThumbD) + 2 * kMargin;
    resize(side, side);
}

void PlayheadThumb::placeCentre(QPointF c) {
    m_centre = c;
    const double half = kSliderThumbD / 2 + kMargin;
    // Rounds down rather than towards zero, so positions left of or above the parent's origin
    // behave the same.
    const QPoint topLeft(int(std::floor(c.x() - half)), int(std::floor(c.y() - half)));
    if (pos() != topLeft)
        move(topLeft);
    // Repaints even when the widget stays put, because the fraction of the centre may have
    // changed.
    update();
}

QString PlayheadThumb::accessibleValueText() const {
    if (!m_project)
        return {};
    return TimelineNavigation::playheadValueText(m_project->playheadGlobal(),
                                                 m_project->totalDurationSeconds());
}

void PlayheadThumb::increment() {
    if (m_project)
        m_project->setPlayheadGlobal(TimelineNavigation::incrementedPlayhead(
            m_project->playheadGlobal(), m_project->totalDurationSeconds()));
}

void PlayheadThumb::decrement() {
    if (m_project)
        m_project->setPlayheadGlobal(
            TimelineNavigation::decrementedPlayhead(m_project->playheadGlobal()));
}

void PlayheadThumb::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The circle sits where placeCentre() put it, to the fraction of a point.
    const QPointF c = m_centre - QPointF(pos());
    const double r = kSliderThumbD / 2;
    // Shadow: black at 30 %, radius 2, one point down.
    p.setPen(Qt::NoPen);
    // Two translucent discs, of radius r + 1 and then r, overlap so that the shadow fades at its
    // rim.
    for (int i = 2; i >= 1; --i) {
        p.setBrush(QColor(0, 0, 0, 38));
        p.drawEllipse(c + QPointF(0, 1), r + i - 1, r + i - 1);
    }
    p.setBrush(Qt::white);
    p.drawEllipse(c, r, r);
    // The accent border, 2 points wide inside the edge.
    p.setPen(QPen(palette().color(QPalette::Highlight), 2));
    p.setBrush(Qt::NoBrush);
    // A 2-point pen centred on radius r - 1 covers r - 2 to r, so the border stays within the
    // white disc.
    p.drawEllipse(c, r - 1, r - 1);
}
