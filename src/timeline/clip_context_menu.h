#pragma once
// The context menu of a clip bar: its items for one clip (one variant for missing media, one
// for every other clip), what each item does to the project, and the menu built from them.
// Main thread only.
#include "model/project.h"

#include <QList>
#include <QString>
#include <QUuid>

class QMenu;
class QWidget;

namespace ClipContextMenu {

inline constexpr const char* kObjectName = "clipContextMenu";

enum class Command {
    locateFile,
    split,
    setIn,
    setOut,
    toggleLink,
    reverse,
    retime,
    cut,
    copy,
    paste,
    deleteClip,
};

struct Item {
    enum class Kind { button, toggle, divider };
    Kind kind = Kind::button;
    QString title; // the string-table key, English ("…" is U+2026)
    Command command = Command::paste;
    bool destructive = false;
    bool checked = false; // toggles only
};

// The items for the clip as it is now, in menu order.
QList<Item> items(const Clip& clip, ClipLinkState linkState);

// Runs one item for the clip. Items that act on the clip do nothing once no clip has its id
// (the clip went while the menu was open); "Paste" never looks at the clip.
void perform(Project& project, const QUuid& clipID, Command command);

// A menu of those items whose actions call perform() on the project (held weakly). Titles go
// through the string table; a destructive item carries the property "destructive".
QMenu* build(Project* project, const Clip& clip, QWidget* parent);

} // namespace ClipContextMenu
