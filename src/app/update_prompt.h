#pragma once
// What the user is told about an update check: the texts (pure, for tests) and a message box
// that shows them without blocking. Main thread only.
#include "platform/updater.h"

#include <QString>

class QMessageBox;
class QWidget;

struct UpdateMessage {
    QString title;
    QString text;
    bool offersDownload = false; // a newer version with its download page
};

UpdateMessage updateMessage(const UpdateCheckResult& result, const QString& currentVersion);

// Shows the result of a check the user asked for; of a launch check only a newer version is
// shown. "Open Download Page" opens the https page in the browser. Returns the box, or null
// when nothing is shown. The box deletes itself when closed.
QMessageBox* presentUpdateResult(QWidget* parent, const UpdateCheckResult& result,
                                 bool userInitiated, const QString& currentVersion);
