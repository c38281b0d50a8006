#pragma once
// The crop sheet: how many pixels the exported picture loses at each edge. A window-modal
// dialog built fresh for every presentation, with the lock off. Edits go to the project at
// once; there is nothing to confirm. "Done" (or Return), Escape and the window's close button
// all end in onClose, once. Without video it shows no fields, only why.
// Main thread only.
#include "window/closing_sheet.h"

#include <QPointer>

#include <functional>

class CropInsetCross;
class Project;
class QLabel;
class QPushButton;

class ProjectSettingsSheet : public ClosingSheet {
    Q_OBJECT
public:
    ProjectSettingsSheet(Project& project, std::function<void()> onClose,
                         QWidget* parent = nullptr);
    ~ProjectSettingsSheet() override;

    bool cropLocked() const;
    // The edge editor; null while the project has no video.
    CropInsetCross* cross() const;
    QLabel* subtitle() const { return m_subtitle; }
    QWidget* noVideoNote() const { return m_noVideo; }
    QPushButton* doneButton() const { return m_done; }

private:
    void refresh();

    QPointer<Project> m_project;
    QLabel* m_subtitle = nullptr;
    QWidget* m_section = nullptr;
    QWidget* m_noVideo = nullptr;
    QWidget* m_editor = nullptr;
    CropInsetCross* m_cross = nullptr;
    QPushButton* m_done = nullptr;
};
