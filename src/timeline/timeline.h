#pragma once
// Timeline: the project's two-row timeline for the window's footer. A gutter with the row
// icons beside a horizontal scroll area that holds the custom-painted content (ruler, rows,
// clip bars, overlays). Fixed height; takes the width it is given. Main thread only; it reads
// and edits the project it is given and never owns it.
#include <QPointer>
#include <QWidget>

class Project;
class QScrollArea;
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

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A missing clip's "Locate…" was clicked: the window runs the relink panel for it.
    void relinkRequested(const QUuid& clipID);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutScrollArea();

    QScrollArea* m_scrollArea = nullptr;
    TimelineContent* m_content = nullptr;
    QWidget* m_gutter = nullptr;
};
