#pragma once
// What each clip bar's callbacks do to the project: the values of a bar read from the project,
// the snap search, the tap rule and the drag callbacks bound to Project. Main thread only.
#include "model/project.h"
#include "timeline/clip_bar.h"
#include "timeline/clip_drag.h"
#include "timeline/timeline_layout.h"

#include <QPointer>

namespace ClipBarWiring {

// The bar's values for a laid-out clip bar, from the clip and the project as they are now.
// The link state is read from the project only when `withLinkState` is true (it walks the
// clip list), else left as none.
ClipBarView barView(const Project& project, const TimelineLayout& layout, const TimelineItem& item,
                    double pxPerSec, bool withLinkState);

// The nearest snap target within the tolerance: 0, the playhead and the edges of every other
// clip; the last of equally near targets wins; none for a tolerance not above 0.
std::optional<double> snapQuery(const Project& project, const QUuid& clipID, double t,
                                double tolerance);

// A click on the bar (or its accessibility action): Shift or Ctrl held toggles the clip in
// the selection, a plain click cycles through the clips stacked there.
void tap(Project& project, const QUuid& clipID, bool audioRow, Qt::KeyboardModifiers modifiers);

// The drag callbacks for one clip, bound to the project. Calls after the project is gone do
// nothing. The trim preview of a reversed clip names the file and time of the frame it plays
// at the edge. At a rate other than 1 an in-edge trim also places the clip's start so that its
// out edge stays where it was (the project moves the start by source seconds).
ClipDragCallbacks dragCallbacks(Project* project, const QUuid& clipID);

} // namespace ClipBarWiring
