#pragma once
// The footer card: a rounded card under the preview holding, top to bottom, the transport row,
// the timeline (inset 14 points left and right) and the status row. Behind its material it
// shows the playing video mirrored and blurred. The margin round it (10 points left, right and
// below) is black. Main thread only.
#include <QImage>
#include <QWidget>

class QVBoxLayout;

class FooterCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCornerRadius = 12;
    static constexpr int kMargin = 10;
    static constexpr int kTimelineInset = 14;

    explicit FooterCard(QWidget* parent = nullptr);

    // The three rows. Each replaces (and deletes) the widget held before; null empties the row.
    void setTransportRow(QWidget* row);
    void setTimeline(QWidget* timeline);
    void setStatusRow(QWidget* row);
    QWidget* transportRow() const { return m_transport; }
    QWidget* timeline() const { return m_timeline; }
    QWidget* statusRow() const { return m_status; }

    // The latest preview frame to mirror; a null image removes the reflection (no player).
    void setReflectionFrame(const QImage& frame);
    bool hasReflection() const { return !m_frame.isNull(); }
    // The picture drawn behind the material at the current size (null without a frame).
    QImage reflectionImage();

    // The card's rectangle inside this widget (this widget includes the black margin).
    QRect cardRect() const;

signals:
    // This widget's height: the card plus its bottom margin.
    void measuredHeightChanged(int height);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void replaceRow(QWidget*& slot, QWidget* row, int index);
    void rebuildShadow();

    QVBoxLayout* m_rows = nullptr;
    QWidget* m_timelineHolder = nullptr;
    QWidget* m_transport = nullptr;
    QWidget* m_timeline = nullptr;
    QWidget* m_status = nullptr;
    QImage m_frame;
    QImage m_reflection; // cache for m_frame at the current size
    QImage m_shadow;
    int m_lastHeight = -1;
};
