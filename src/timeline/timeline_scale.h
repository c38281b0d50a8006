#pragma once
// Geometry of the timeline: its fixed bands and the time scale. Pure values; any thread.
//
// Coordinates: content x is 0 at the left edge of the scrollable content and grows to the
// right, unaffected by scrolling; content y is 0 at the top of the slider row. Bars,
// overlays, the landing x and the trim readout's cursor x all use content coordinates.
#include <QRectF>

namespace TimelineMetrics {
inline constexpr double kGutter = 36;
inline constexpr double kSliderHeight = 22;
inline constexpr double kSliderTrackH = 4;
inline constexpr double kSliderThumbD = 14;
inline constexpr double kRulerHeight = 22;
inline constexpr double kTrackHeight = 58;
inline constexpr double kTrackGap = 6;
// Slider row, ruler, two rows and the gap between them: the content's height.
inline constexpr double kTotalHeight = kSliderHeight + kRulerHeight + 2 * kTrackHeight + kTrackGap;
// The frame the content sits at the top of, and the padding above and below it.
inline constexpr double kFrameHeight = kTotalHeight + 12;
inline constexpr double kOuterPadding = 6;
// A bar is the row height less 4 points of padding above and below.
inline constexpr double kBarPadding = 4;
inline constexpr double kBarHeight = kTrackHeight - 2 * kBarPadding;
// Zoom range every writer of the zoom keeps to.
inline constexpr double kMinZoom = 0.25;
inline constexpr double kMaxZoom = 12;
// The seconds that fill the visible width at zoom 1 are never fewer than this.
inline constexpr double kMinScaleDuration = 0.5;

enum class Band { slider, ruler, videoRow, trackGap, audioRow, outside };

// The band a content y falls in; rows include their padding. Bands are half-open [top, bottom).
Band bandAt(double y);
// Top of the video row (false) or the audio row (true).
double rowTop(bool audioRow);
// The row's rectangle over a content of the given width.
QRectF rowRect(bool audioRow, double contentWidth);
// A bar's rectangle: x and width in content points, a negative width drawn as 0.
QRectF barRect(bool audioRow, double x, double width);
} // namespace TimelineMetrics

// The time scale for one evaluation of the timeline.
struct TimelineScale {
    double axisAvail = 1;       // visible width of the scroll view, points
    double scaleDuration = 0.5; // seconds that fill axisAvail at zoom 1
    double basePxPerSec = 2;    // points per second at zoom 1
    double pxPerSec = 2;        // points per second at the current zoom; always > 0 and finite
    double contentWidth = 1;    // width of the scrollable content, points

    // axisAvail = max(visibleWidth, 1); scale duration = total when above 0.5, else 0.5.
    // A total that is not finite counts as 0.5 and a zoom that is not finite or outside the
    // zoom range is brought into it, so every field is finite and positive.
    static TimelineScale compute(double visibleWidth, double totalDurationSeconds, double zoom);
    // The visible width for the width offered to the whole timeline (gutter included).
    static double visibleWidthFor(double offeredWidth);

    double xOf(double seconds) const { return pxPerSec * seconds; }
    double secondsAt(double x) const { return x / pxPerSec; }
    // The content width as a widget size: rounded up and kept inside what a widget can be.
    int contentWidthPixels() const;
};
