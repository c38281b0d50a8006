#pragma once
// The bottom row of the footer card: the project's one-line summary on the left; on the right
// "Crop…" and "Export…" (Ctrl+E), or, while an export runs, its progress bar and message.
// "Export…" is disabled without clips and while an export of this project runs. It keeps no
// state of its own. Main thread only.
#include <QPointer>
#include <QWidget>

#include <memory>

class Project;
class QAction;
class QLabel;
class QProgressBar;
class QPushButton;

class StatusBar : public QWidget {
    Q_OBJECT
public:
    explicit StatusBar(Project& project, QWidget* parent = nullptr);
    ~StatusBar() override;

    QLabel* statusText() const { return m_text; }
    QPushButton* cropButton() const { return m_crop; }
    QPushButton* exportButton() const { return m_export; }
    QProgressBar* progressBar() const { return m_progress; }
    QLabel* exportMessage() const { return m_message; }
    // What the button does; without a shortcut (the window's "Export…" owns Ctrl+E).
    QAction* exportAction() const { return m_exportAction; }

public slots:
    void refresh();

private:
    struct Summary;
    void reserveMessageWidth(bool exporting);
    QPointer<Project> m_project;
    // The summary's text with what it was made from: a change of the clips that leaves all of
    // that alone (a filmstrip or a waveform arriving) does not make it again.
    std::unique_ptr<Summary> m_summary;
    QLabel* m_text = nullptr;
    QWidget* m_buttons = nullptr;
    QPushButton* m_crop = nullptr;
    QPushButton* m_export = nullptr;
    QWidget* m_running = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_message = nullptr;
    int m_messageWidth = 0; // reserved for the message during a run; 0 outside one
    QAction* m_exportAction = nullptr;
};
