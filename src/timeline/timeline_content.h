#pragma once
// The scrollable content of the timeline: slider row, ruler, the two rows with their gap bars
// and clip bars, and the overlays (audio preview window, playhead line, landing line). One
// custom-painted widget in content coordinates (0 at its left edge); it turns mouse events into
// hover zones, clicks, clip drags, gap selection and scrubbing, opens the clip context menu and
// shows the control tooltips. While an edge is trimmed it shows the trim readout bubble, which
// lives in the top-level window (above the scroll view, so nothing clips it) and follows the
// content's place there. Main thread only; it reads the project on every paint and never owns
// it.
#include "timeline/clip_bar.h"
#include "timeline/clip_bar_cache.h"
#include "timeline/clip_drag.h"
#include "timeline/timeline_layout.h"
#include "timeline/timeline_scale.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

class Project;
class QVariantAnimation;
class TrimReadoutBubble;

class TimelineContent : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kObjectName = "timelineContent";

    explicit TimelineContent(Project* project, QWidget* parent = nullptr);
    ~TimelineContent() override;

    // The visible width of the scroll view (axisAvail before its floor of 1).
    void setVisibleWidth(double width);
    // The scale in use: recomputed from the zoom shown, except while a drag runs, when the one
    // of the drag's first event is kept.
    const TimelineScale& scale() const { return m_scale; }
    // The zoom the content is drawn at: the project's, or on its way there while a zoom
    // step asked to be animated (an ease-out of 0.2 s).
    double shownZoom() const { return m_shownZoom; }
    bool isZoomAnimating() const;
    // The next change of the project's zoom (a pinch, a Ctrl+wheel step) is drawn at once,
    // whatever the project says about animating the last step.
    void expectDirectZoom() { m_directZoom = true; }
    // The items as they are now (rebuilt when the project changed).
    const TimelineLayout& layout() const;
    Project* project() const { return m_project.data(); }
    bool isDragging() const { return m_drag && m_drag->isActive(); }

    // The values of a laid-out bar, with its hover and drag state.
    ClipBarView barView(const TimelineItem& item, bool withLinkState) const;
    // A click on a bar, or the accessibility action "Select": the tap rule with the modifier
    // keys held now.
    void tapBar(const QUuid& clipID, bool audioRow);
    // A click on a gap bar, or its accessibility action "Select": the gap becomes the
    // project's selection (as it was when the bar was laid out).
    void tapGap(const TimelineItem& gap);
    // Whether the project's selected gap is exactly this gap bar's.
    bool isSelectedGap(const TimelineItem& gap) const;
    static Project::GapSelection gapOf(const TimelineItem& gap);
    // Scrubs to content x: pauses playback first, then moves the playhead there (limited to
    // 0 ... the project's length).
    void scrubTo(double contentX);

    // The bubble shown while an edge is trimmed, or null.
    TrimReadoutBubble* readoutBubble() const;

    QSize sizeHint() const override;

    // Where the bar's hover-or-selected animation stands (0 at rest ... 1 raised); -1 when
    // none runs for it.
    double raiseAnimation(const QUuid& clipID, bool audioRow) const;
    // The tooltip of the control under a content point (link chip, "Locate…"), or empty.
    QString toolTipAt(const QPointF& pos) const;

signals:
    // The missing-media body's "Locate…" was clicked.
    void relinkRequested(const QUuid& clipID);
    // The scale (points per second, content width or visible width) changed.
    void scaleChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct BarKey {
        QUuid clipID;
        bool audioRow = false;
        bool operator==(const BarKey&) const = default;
        friend size_t qHash(const BarKey& k, size_t seed = 0) {
            return qHashMulti(seed, k.clipID, k.audioRow);
        }
    };
    double raiseAt(const BarKey& key, qint64 now) const;

    struct Press {
        BarKey bar;
        QPointF pos;     // content point of the press
        double barX = 0; // the bar's left edge at the press
        bool missing = false;
        enum class Control { none, linkChip, locate } control = Control::none;
    };

    void projectChanged();
    void selectionChanged();
    // Starts the ease-out of a bar towards raised (hovered or selected) or at rest.
    void animateRaise(const QUuid& clipID, bool audioRow, bool raised);
    void rescale();
    void zoomChanged();
    void updateHover(const QPointF& pos);
    void setHover(const std::optional<BarKey>& key, DragMode zone);
    void startOrContinueDrag(const QPointF& pos);
    // Ends a drag as a release does (also when the release never arrives).
    void finishDrag();
    const TimelineItem* itemFor(const BarKey& key) const;
    TimelineColors colors() const;
    void paintRows(QPainter& p, const QRectF& exposed);
    void paintRowBackground(QPainter& p, bool audioRow, const QRectF& exposed);
    void paintOverlays(QPainter& p, const QRectF& exposed);
    void paintSlider(QPainter& p, const QRectF& exposed);
    // The control under a content point, its tooltip text and its rectangle.
    QString toolTipFor(const QPointF& pos, QRect* area) const;
    void updateReadoutBubble();
    void placeReadoutBubble();
    void dismissReadoutBubble();
    // Ends a scrub or a gap click that lost its release.
    void dropPresses();

    QPointer<Project> m_project;
    double m_visibleWidth = 1;
    double m_shownZoom = 1;
    bool m_directZoom = false;
    QVariantAnimation* m_zoomAnimation = nullptr;
    TimelineScale m_scale;
    mutable TimelineLayout m_layout;
    mutable bool m_layoutDirty = true;
    std::unique_ptr<ClipDrag> m_drag; // one per drag, bound to the dragged clip
    std::optional<BarKey> m_dragBar;
    std::optional<Press> m_press;
    struct GapPress {
        Project::GapSelection gap;
        bool onCollapse = false;
    };
    std::optional<GapPress> m_gapPress;
    bool m_scrubbing = false;
    QPointer<TrimReadoutBubble> m_bubble;
    std::optional<BarKey> m_hover;
    DragMode m_hoverZone = DragMode::move;
    QTimer m_spinner; // turns the reversing badges while one is shown
    struct Raise {
        double from = 0;
        double to = 1;
        qint64 startMs = 0;
    };
    QHash<BarKey, Raise> m_raise; // running hover/selection animations
    QSet<QUuid> m_selected;       // the selection as last drawn
    QTimer m_animation;
    ClipBarCache m_barCache;
    QImage m_rowCaps[2]; // the rounded ends of a row, left and right
};
