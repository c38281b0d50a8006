#pragma once
// The trim readout bubble: the small panel above the trimmed edge that shows which edge is
// being trimmed, its source and timeline times and, for a clip with video, the frame there.
// A passive widget that never takes the mouse and never writes to the project. Its only work
// of its own is fetching the frame: each change of the edge's source time starts a grab, and
// only the newest request's result is ever shown (older ones are dropped whenever they land).
// Main thread only.
#include "model/clip.h"
#include "model/trim_state.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

class TrimReadoutBubble : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kObjectName = "trimReadoutBubble";
    // Room around the panel for its shadow.
    static constexpr int kShadowMargin = 12;
    // The frame box, in points.
    static constexpr QSize kFrameBox{160, 90};

    explicit TrimReadoutBubble(QWidget* parent = nullptr);
    ~TrimReadoutBubble() override;

    // Shows the readout of the clip (none when no clip has the readout's id). The first
    // readout and every change of its source time start a frame request when the readout has
    // video and there is a clip; other changes only redraw.
    void setReadout(const TrimReadoutInfo& info, const std::optional<Clip>& clip);

    const std::optional<TrimReadoutInfo>& info() const { return m_info; }
    // "12.50s src · 1:15.25 timeline": shown as it is, never translated.
    static QString labelFor(const TrimReadoutInfo& info);
    QString label() const;
    // "In" or "Out".
    QString edgeText() const;
    // The frame of the newest request that has landed; none while there is none (a progress
    // indicator shows then).
    const std::optional<QImage>& frame() const { return m_frame; }
    qint64 frameRequestToken() const { return m_frameRequestToken; }
    // The panel itself, without the shadow's margin, in widget coordinates.
    QRect panelRect() const;

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void requestFrameIfNeeded();
    void frameLanded(qint64 token, const std::optional<QImage>& frame);
    void updateSpinner();

    std::optional<TrimReadoutInfo> m_info;
    std::optional<Clip> m_clip;
    std::optional<QImage> m_frame;
    qint64 m_frameRequestToken = 0;
    // The newest token, readable from the pool: requests replaced before they start skip
    // their decode.
    std::shared_ptr<std::atomic<qint64>> m_latest;
    QTimer m_spinner;
};
