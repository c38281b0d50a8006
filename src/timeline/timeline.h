#pragma once
// Layer src/timeline: the timeline widgets and the small pure classes that lay them out and
// scale them (tests call those directly). Main thread only. Includes media/, model/, av/ and
// platform/; never window/ or app/.
//
// Timeline: the project's two-row timeline for the window's footer. A gutter with the row
// icons beside a horizontal scroll area that holds the custom-painted content (slider row,
// ruler, rows, gap and clip bars, overlays), and the playhead thumb over the slider row,
// placed by the scroll offset. Fixed height; takes the width it is given.
//
// Wheel and pinch: one application event filter, installed when the timeline is made. Ctrl+wheel
// and pinch anywhere over this timeline's window zoom its project (at once, never animated) and
// are consumed; a plain wheel over the timeline scrolls it horizontally. Other windows, and
// plain wheels over the rest of the window, are never touched.
//
// Main thread only; it reads and edits the project it is given and never owns it.
#include <QPointer>
#include <QWidget>

class PlayheadThumb;
class Project;
class QNativeGestureEvent;
class QScrollArea;
class QWheelEvent;
class TimelineContent;

class Timeline : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kScrollAreaName = "timelineScrollArea";
    static constexpr const char* kGutterName = "timelineGutter";
    // The height the timeline takes: its 178-point frame padded by 6 points above and below.
    static constexpr int kHeight = 190;

    explicit Timeline(Project* project, QWidget* parent = nullptr);
    ~Timeline() override;

    Project* project() const;
    TimelineContent* content() const { return m_content; }
    QScrollArea* scrollArea() const { return m_scrollArea; }
    PlayheadThumb* playheadThumb() const { return m_thumb; }
    // The horizontal scroll offset of the content, in points (0 scrolled fully left).
    double scrollOffsetX() const { return m_scrollOffsetX; }
    // The previous pinch value; 1 outside a pinch.
    double lastMagnification() const { return m_lastMagnification; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A missing clip's "Locate…" was clicked: the window runs the relink panel for it.
    void relinkRequested(const QUuid& clipID);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutScrollArea();
    void placeThumb();
    bool handleWheel(QWidget* target, QWheelEvent* event);
    void handlePinch(QNativeGestureEvent* event);
    // Content x of a point of this widget.
    double contentX(const QPointF& pos) const;

    QScrollArea* m_scrollArea = nullptr;
    TimelineContent* m_content = nullptr;
    QWidget* m_gutter = nullptr;
    PlayheadThumb* m_thumb = nullptr;
    double m_scrollOffsetX = 0;
    double m_lastMagnification = 1;
    double m_pinch = 1;         // the pinch's magnification since it began
    bool m_pinchActive = false; // its change has passed the smallest step
    bool m_thumbScrub = false;  // a press on the thumb's part beside the scroll view
};
