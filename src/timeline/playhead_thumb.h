#pragma once
// The playhead thumb: the round handle over the playhead in the slider row, drawn outside the
// scroll view so the timeline places it by the scroll offset. It takes no mouse events (a
// press on it reaches the slider row, which scrubs) and is the playhead's accessible element:
// a slider named "Playhead" whose value reads "00:01.50 of 01:10.00" and that steps by one
// second. Main thread only; it reads and moves the playhead of the project it is given.
#include <QPointer>
#include <QWidget>

class Project;

class PlayheadThumb : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kObjectName = "playheadThumb";
    // Room around the circle for its border and shadow.
    static constexpr int kMargin = 3;

    explicit PlayheadThumb(Project* project, QWidget* parent = nullptr);

    Project* project() const { return m_project.data(); }
    // Places the circle's centre at the point (parent coordinates), to a fraction of a point.
    void placeCentre(QPointF centre);
    QPointF centre() const { return m_centre; }

    QString accessibleValueText() const;
    // The accessible steps: one second later (never past the end), one second earlier (never
    // before 0). Playback goes on.
    void increment();
    void decrement();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<Project> m_project;
    QPointF m_centre;
};
