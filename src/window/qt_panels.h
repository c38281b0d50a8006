#pragma once
// The panels and alerts of the model, on Qt's own file dialog and message boxes (Qt's dialog
// rather than the desktop's, so that tests can drive the very dialogs the user sees), and the
// save prompt of a window with unsaved changes.
// Main thread only; every call is modal and returns when the user is done.
#include "model/panels.h"

#include <functional>

class QDialog;
class QWidget;

class QtPanels : public Panels {
public:
    enum class SaveChoice { save, dontSave, cancel };

    QList<QUrl> runOpenPanel(const OpenPanelRequest& request) override;
    std::optional<QUrl> runSavePanel(const SavePanelRequest& request) override;
    void runAlert(const QString& messageText, const QString& informativeText) override;

    // "Do you want to save the changes…?" with "Save", "Don't Save" and "Cancel", over
    // `window`. Escape or closing the box is "Cancel".
    SaveChoice askToSave(QWidget* window, const QString& documentTitle);

    // File-dialog name filters for MIME type names ("video/*" stands for every video type).
    // The project type is known even where the desktop's MIME database lacks it.
    static QStringList nameFiltersFor(const QStringList& mimeTypes);

    // Tests: called with every dialog once it runs (from its event loop), so a test can fill
    // it in and press its buttons. Empty: the user answers.
    using DialogHook = std::function<void(QDialog*)>;
    static void setDialogHook(DialogHook hook);

private:
    static int exec(QDialog& dialog);
};
