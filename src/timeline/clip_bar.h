#pragma once
// One clip bar: the values it is drawn from, the rules of what it shows at which width, its
// accessibility texts, and its painting. The bar owns no model data. Main thread (painting);
// the rules are pure.
#include "model/project.h"

#include <QColor>
#include <QRectF>
#include <QString>
#include <QUrl>
#include <QUuid>

class QPainter;

// The values a bar draws, filled from the clip and the project by the timeline.
struct ClipBarView {
    QUuid clipID;
    bool audioRow = false;
    double xOffset = 0; // content points
    double width = 0;
    double height = 50;
    bool selected = false;
    bool underPlayhead = false;
    bool snapHighlight = false;
    double pxPerSecond = 1;
    double fullDurationSeconds = 0;
    double inSeconds = 0;
    double outSeconds = 0;
    double globalStart = 0;
    double rate = 1;
    bool hasVideo = false;
    ClipLinkState linkState = ClipLinkState::none;
    bool isReversing = false; // reversed, copy still rendering
    bool isReversed = false;  // reversed, copy ready
    bool isMissing = false;
    QUrl clipURL;
    // View state of the bar's place.
    bool isHovering = false;
    bool hoverLeftEdge = false;
    bool hoverRightEdge = false;
    double liveMoveDelta = 0;
    // Where the hover-or-selected animation stands: 0 = at rest, 1 = raised (scaled, chip
    // shown); a value in between while it runs. Negative: follow the state at once.
    double raise = -1;
};

// Colours the timeline takes from its palette.
struct TimelineColors {
    QColor accent;
    QColor primary;   // foreground text
    QColor secondary; // foreground at reduced strength
    QColor tertiary;  // foreground at low strength
};

namespace ClipBarLook {

inline constexpr double kCornerRadius = 5;
inline constexpr double kChipSize = 18;

bool handlesVisible(const ClipBarView& v);      // width > 24
bool showsReversingBadge(const ClipBarView& v); // reversing and width > 90
bool showsReversedBadge(const ClipBarView& v);  // reversed, not reversing, width > 54
bool showsLinkChip(const ClipBarView& v);       // a link state and width > 54
bool missingShowsName(const ClipBarView& v);    // width > 220
bool missingShowsLocate(const ClipBarView& v);  // width > 110
// Vertical scale about the bar's centre: 1.06 while hovered or selected.
double verticalScale(const ClipBarView& v);
// Opacity of the link chip: 1 while hovered or selected.
double linkChipOpacity(const ClipBarView& v);

QColor fillColor(const ClipBarView& v, const QColor& accent);
QColor strokeColor(const ClipBarView& v, const QColor& accent);
double strokeWidth(const ClipBarView& v);

// The spoken label: "Missing: name" for missing media, else "kind, 1.23 seconds, name" with
// ", reversed" for a reversed clip. The length is source seconds, without the rate.
QString accessibilityLabel(const ClipBarView& v);
// "Selected" or the empty text.
QString accessibilityValue(const ClipBarView& v);
QString linkChipToolTip(ClipLinkState state);
QString linkChipAccessibilityLabel(ClipLinkState state);

// Controls inside the bar, in bar coordinates (0, 0 at the bar's top-left): the link chip and
// the missing body's "Locate…" button. Empty when the control is absent.
QRectF linkChipRect(const ClipBarView& v);
QRectF locateButtonRect(const ClipBarView& v);

} // namespace ClipBarLook

// Draws the bar's body with its strip. `bar` is the bar's rectangle in painter coordinates
// (before the hover scale, which this applies); `clip` gives the strip's images; `exposed`
// limits the work to what is visible. `spinnerPhase` turns the reversing badge's arc.
void paintClipBar(QPainter& p, const ClipBarView& v, const Clip& clip, const QRectF& bar,
                  const QRectF& exposed, const TimelineColors& colors, double spinnerPhase);
