#pragma once
// The project commands of one window's menu bar: "Import Media…" and "Export…" in File, the
// Edit menu (undo, redo and the clip clipboard), the zoom and window-fitting items of View,
// and the Clip and Navigate menus. Each item calls one operation of the window's project, is
// enabled exactly when it applies and owns its key sequence in the window: Space, Delete and
// Backspace, the arrows, I and O and the Ctrl shortcuts have one action each.
// Main thread only.
class CommandSet;
class ProjectWindow;

// Frame counts of the Navigate menu's small and large steps.
inline constexpr int kNudgeFine = 1;
inline constexpr int kNudgeCoarse = 10;

// Adds the items to the window's menus, in menu order. The File menu gets a separator named
// "afterSaveItems" before the import and export items: the document items go above it.
void installProjectCommands(ProjectWindow& window, CommandSet& commands);
