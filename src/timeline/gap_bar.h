#pragma once
// A gap bar: the empty stretch between clips of one row, as an almost invisible target that
// shows a dashed outline and, when there is room, a "Collapse" button once selected. What it
// shows, its accessibility texts and its painting; the timeline content places it and turns
// clicks on it into the project's gap selection. Main thread (painting); the rules are pure.
#include "model/project.h"
#include "timeline/clip_bar.h"

#include <QRectF>
#include <QString>

class QPainter;

namespace GapBarLook {

// The "Collapse" button needs a bar wider than this.
inline constexpr double kCollapseMinWidth = 90;

// max(end - start, 0) in seconds; 0 for a difference that is not a number.
double length(const Project::GapSelection& gap);
bool showsCollapse(bool selected, double width);
// The button, centred in the bar (both in the same coordinates); empty when not shown.
QRectF collapseButtonRect(const QRectF& bar, bool selected);
QString collapseTitle();

// "Gap, 2.50 seconds, audio row": formatted without a locale and shown as it is.
QString accessibilityLabel(const Project::GapSelection& gap);
// "Selected" or the empty text.
QString accessibilityValue(bool selected);

// Draws the bar at `bar` (painter coordinates). An unselected bar draws nothing: it is only a
// target for the mouse.
void paint(QPainter& p, const QRectF& bar, bool selected, const TimelineColors& colors,
           const QRectF& exposed);

} // namespace GapBarLook
