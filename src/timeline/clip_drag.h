#pragma once
// The drag arithmetic of a clip bar, free of widgets: which zone a press addresses, and what a
// trim or move drag reports at each pointer event. The timeline turns mouse events into
// change()/end() calls and binds the callbacks to the project. Main thread (it calls the
// callbacks synchronously, in a fixed order); it never fails.
//
// Everything the drag computes from is taken at its first event and kept for the whole drag:
// the bar's place and width, the scale, the clip's trim, start and rate. The project changes
// the clip (and the timeline's scale, when the last clip is trimmed) while the drag runs, so
// later events must not read those values again.
#include "model/trim_state.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

enum class DragMode { move, resizeLeft, resizeRight };

namespace ClipBarZones {
inline constexpr double kEdgeZone = 8;     // width of each trim zone
inline constexpr double kSnapPixels = 6;   // snapping tolerance on screen
inline constexpr double kMinMoveZone = 14; // width always kept for moving
inline constexpr double kMinLength = 0.05; // shortest clip a trim leaves, source seconds
// The zone at x (bar coordinates, 0 at its left edge) of a bar `width` points wide. A point on
// a zone's inner boundary belongs to the trim zone; a bar 14 points or narrower only moves.
DragMode hoverZone(double width, double x);
} // namespace ClipBarZones

// What the drag needs of its bar, as the bar is at the drag's first event.
struct ClipDragBar {
    QUuid clipID;
    QUrl clipURL;
    bool hasVideo = false;
    double xOffset = 0;     // left edge, content points
    double width = 0;       // points
    double pxPerSecond = 1; // points per timeline second; must be > 0
    double fullDurationSeconds = 0;
    double inSeconds = 0;
    double outSeconds = 0;
    double globalStart = 0; // timeline seconds
    double rate = 1;        // source seconds per timeline second; not above 0 counts as 1
};

struct ClipDragCallbacks {
    std::function<void()> onPickup;
    std::function<void(const QString& stepName)> onDragBegin; // "Move Clip", "Trim In", "Trim Out"
    std::function<void(double newIn)> onResizeIn;
    std::function<void(double newOut)> onResizeOut;
    // End of a move: the start the bar shows, in timeline seconds (exact, not via points).
    std::function<void(double newStart)> onMove;
    std::function<void(double leftX)> onMoveLive; // -1 at the end of every drag
    std::function<void()> onCommit;
    std::function<void(const std::optional<TrimReadoutInfo>&)> onTrimReadout;
    std::function<void(const std::optional<TrimPreviewState>&)> onTrimPreview;
    std::function<void(const std::optional<QUuid>&)> onSnap;
    std::function<std::optional<double>(double t, double tolerance)> onSnapQuery;
};

class ClipDrag {
public:
    explicit ClipDrag(ClipDragCallbacks callbacks);

    bool isActive() const { return m_mode.has_value(); }
    std::optional<DragMode> mode() const { return m_mode; }
    // The bar's horizontal offset during a move, in points; 0 otherwise.
    double liveMoveDelta() const { return m_liveMoveDelta; }
    // The bar as it was at the first event (meaningful while active).
    const ClipDragBar& bar() const { return m_bar; }

    // One change event: `startX` is the press location in bar coordinates and `translationX`
    // the pointer's horizontal travel since the press, in points. The first call of a drag
    // fixes the mode and takes `bar`; later calls ignore `bar`.
    void change(const ClipDragBar& bar, double startX, double translationX);
    // The end event (release, or a lost grab). Without a drag it only clears the state.
    void end();

private:
    void stepMove(double d, double tol);
    void stepTrimIn(double d, double tol);
    void stepTrimOut(double d, double tol);
    std::optional<double> snap(double t, double tol) const;
    // Timeline position of an edge whose source time is x, from the frozen start.
    double edgeTime(double x) const;

    ClipDragCallbacks m_cb;
    std::optional<DragMode> m_mode;
    ClipDragBar m_bar;
    double m_rate = 1;
    double m_liveMoveDelta = 0;
    double m_newStart = 0;
};
