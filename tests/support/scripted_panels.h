#pragma once
// Stands in for the user at the program's panels during a window test: every save panel is
// answered with `destination` (or cancelled), every alert is recorded and dismissed.
#include "window/qt_panels.h"

#include <QString>
#include <QStringList>

struct ScriptedPanels {
    QtPanels panels;
    QString destination;       // chosen in the save panel
    bool cancelSave = false;   // the save panel is cancelled instead
    QStringList alerts;        // "text: informative text" of each alert shown
    QStringList proposedNames; // the file name each save panel proposed
    ScriptedPanels();
    ~ScriptedPanels();
    ScriptedPanels(const ScriptedPanels&) = delete;
    ScriptedPanels& operator=(const ScriptedPanels&) = delete;
};
