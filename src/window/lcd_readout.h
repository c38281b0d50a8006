#pragma once
// The transport row's LCD readout: the playhead time and, while the project has video, the
// frame number under it, with their leading zeros dimmed and the rest glowing. It follows the
// playhead while playing and after every seek. It is one accessibility element labelled
// "Playhead time" whose value is the time text, then ", frame " and the plain frame number when
// there is video. Custom painted; keeps no state beyond a cache of its picture. Main thread only.
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

class Project;

class LcdReadout : public QWidget {
    Q_OBJECT
public:
    explicit LcdReadout(Project& project, QWidget* parent = nullptr);
    ~LcdReadout() override;

    // What the readout shows now.
    QString timeText() const { return m_timeText; }
    // Empty without video (no largest video size).
    QString frameText() const { return m_frameText; }
    qint64 frameNumber() const { return m_frame; }
    bool showsFrame() const { return !m_frameText.isEmpty(); }
    // The accessibility value.
    QString accessibleValueText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

public slots:
    // Reads the playhead, the frame rate under it and whether there is video.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QSize contentSize() const;
    QImage render(qreal dpr) const;

    QPointer<Project> m_project;
    QString m_timeText;
    QString m_frameText;
    qint64 m_frame = 0;
    QImage m_picture; // m_timeText and m_frameText at the current size; null when stale
};
