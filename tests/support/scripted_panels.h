#pragma once
// Stands in for the user at the program's panels during a window test: every save panel is
// answered with `destination`, every alert is recorded and dismissed.
#include "window/qt_panels.h"

#include <QString>
#include <QStringList>

struct ScriptedPanels {
    QtPanels panels;
    QString destination;       // chosen in the save panel
    QStringList alerts;        // "text: informative text" of each alert shown
    QStringList proposedNames; // the file name each save panel proposed
    ScriptedPanels();
    ~ScriptedPanels();
    ScriptedPanels(const ScriptedPanels&) = delete;
    ScriptedPanels& operator=(const ScriptedPanels&) = delete;
};
