#pragma once
// The audio preview over the preview area while no video is under the playhead: the peaks of
// every audible clip in the six seconds round the playhead as vertical lines about the middle,
// the playhead as an accent mark in the centre, and the window's two ends as time labels in the
// bottom corners. The part of the window before time 0 stays empty. Reads the project while it
// paints; keeps no state. Main thread only.
#include <QColor>
#include <QLineF>
#include <QList>
#include <QPointer>
#include <QWidget>

struct Clip;
class Project;
class QLabel;
class QPainter;

class AudioPreviewView : public QWidget {
    Q_OBJECT
public:
    // Seconds shown on each side of the playhead.
    static constexpr double kHalfWindowSeconds = 3.0;

    // The peak lines of one clip: one per column, all stroked with one width.
    struct ClipLines {
        double lineWidth = 1;
        QList<QLineF> lines;
    };

    AudioPreviewView(Project& project, QColor waveColor, QWidget* parent = nullptr);
    ~AudioPreviewView() override;

    QLabel* startLabel() const { return m_startLabel; }
    QLabel* endLabel() const { return m_endLabel; }

    // The lines of every clip that draws, in clip order, for a canvas of `size` and the window
    // [windowStart, windowEnd] in timeline seconds. Clips without audio in use, without peaks,
    // with a full duration not above 0 or outside the window give nothing; a window or size
    // that is not finite and positive gives nothing at all.
    static QList<ClipLines> audioWindowLines(const QList<Clip>& clips, const QSizeF& size,
                                             double windowStart, double windowEnd);
    // Strokes those lines: one path per clip.
    static void drawAudioWindow(QPainter& painter, const QSizeF& size, const QList<Clip>& clips,
                                const QColor& waveColor, double windowStart, double windowEnd);

public slots:
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<Project> m_project;
    QColor m_waveColor;
    QLabel* m_startLabel = nullptr;
    QLabel* m_endLabel = nullptr;
};
