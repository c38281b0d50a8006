#pragma once
// The arithmetic of moving around the timeline: scrubbing, the playhead thumb's place and its
// accessibility value and steps, and the zoom of a pinch or a Ctrl+wheel. Pure; any thread.
#include <QString>

class QWheelEvent;

namespace TimelineNavigation {

// The playhead for a press at content x: max(x, 0) / pxPerSec, never past the total.
double scrubTime(double x, double pxPerSec, double totalDurationSeconds);

// The thumb's x relative to the visible part of the scroll view.
double thumbX(double pxPerSec, double playhead, double scrollOffsetX);
// Shown while at least part of it lies over the visible part: -7 <= x <= axisAvail + 7.
bool thumbVisible(double x, double axisAvail);

// "00:01.50 of 01:10.00": the playhead and the total as the transport's readout writes them.
QString playheadValueText(double playhead, double totalDurationSeconds);
// One second later, never past the total; one second earlier, never before 0.
double incrementedPlayhead(double playhead, double totalDurationSeconds);
double decrementedPlayhead(double playhead);

// The zoom range every writer keeps to: upper bound first, then lower. A zoom that is not a
// number gives `fallback` (the zoom before the change), so nothing ever stores NaN.
double clampZoom(double zoom, double fallback);
// Ctrl+wheel: factor 1 + delta x 0.01 (a delta of 10 is 1.1, -50 halves, -100 or less clamps
// to the smallest zoom).
double commandScrollFactor(double deltaY);
double commandScrollZoom(double zoom, double deltaY);
// The wheel's vertical delta in points: the precise pixel delta when the device reports one,
// else the wheel's angle with one notch (120 eighths of a degree) counted as 10 points, which
// makes one notch zoom by a tenth.
double scrollDeltaY(const QWheelEvent& event);

} // namespace TimelineNavigation
