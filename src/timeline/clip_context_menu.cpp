/*
 * Builds a clip's menu as plain item values first, then turns them into Qt actions, so the choice
 * of entries stays apart from the widgets. Each action holds only a weak project pointer, the
 * clip's id and a command, and perform() looks the clip up again when it is triggered. Since most
 * project operations take no id and work on the selection, perform() sets the selection before
 * calling them.
 */
#include "timeline/clip_context_menu.h"

#include "platform/localization.h"

#include <QMenu>
#include <QPointer>

#include <algorithm>

namespace ClipContextMenu {

namespace {

// Titles are decoded as UTF-8 because some contain "…", which is not ASCII.
Item button(const char* title, Command command, bool destructive = false) {
    Item it;
    it.title = QString::fromUtf8(title);
    it.command = command;
    it.destructive = destructive;
    return it;
}

// The command keeps its default, paste, but build() adds a separator and moves on before
// connecting anything, so it cannot run.
Item divider() {
    Item it;
    it.kind = Item::Kind::divider;
    return it;
}

bool hasClip(const Project& project, const QUuid& id) {
    const QList<Clip>& clips = project.clips();
    return std::any_of(clips.cbegin(), clips.cend(), [&](const Clip& c) { return c.id == id; });
}

// Keeps a selection that already holds the clip: with three clips selected and the menu opened on
// one of them, all three are still selected when the operation runs.
void selectUnlessSelected(Project& project, const QUuid& id) {
    if (!project.selectedClipIDs().contains(id))
        project.setSelectedClipID(id);
}

} // namespace

QList<Item> items(const Clip& clip, ClipLinkState linkState) {
    if (clip.isMissing)
        return {button("Locate File…", Command::locateFile), divider(),
                button("Delete Clip", Command::deleteClip, true)};
    QList<Item> out{button("Split at Playhead", Command::split), button("Set In", Command::setIn),
                    button("Set Out", Command::setOut)};
    // With a link state of none, neither branch runs and the menu has no link entry and no extra
    // divider.
    if (linkState == ClipLinkState::unlinked)
        out << divider() << button("Re-link Audio", Command::toggleLink);
    else if (linkState == ClipLinkState::linked)
        out << divider() << button("Unlink Audio", Command::toggleLink);
    Item reverse = button("Reverse", Command::reverse);
    reverse.kind = Item::Kind::toggle;
    reverse.checked = clip.isReversed;
    out << divider() << reverse << button("Retime…", Command::retime) << divider()
        << button("Cut", Command::cut) << button("Copy", Command::copy)
        << button("Paste", Command::paste) << divider()
        << button("Delete Clip", Command::deleteClip, true);
    return out;
}

void perform(Project& project, const QUuid& id, Command command) {
    // Paste comes before the lookup because it needs only the playhead, so it still works when the
    // clip is gone.
    if (command == Command::paste) {
        project.pasteAtPlayhead();
        return;
    }
    // Selecting an id that names no clip would leave a selection of nothing behind.
    if (!hasClip(project, id))
        return;
    switch (command) {
    case Command::locateFile:
        project.relinkClip(id);
        break;
    case Command::split:
        project.setSelectedClipID(id);
        project.splitAtPlayhead();
        break;
    case Command::setIn:
        project.setSelectedClipID(id);
        project.setInAtPlayhead();
        break;
    case Command::setOut:
        project.setSelectedClipID(id);
        project.setOutAtPlayhead();
        break;
    case Command::toggleLink:
        project.setSelectedClipID(id);
        project.toggleLinkAV(id);
        break;
    case Command::reverse:
        selectUnlessSelected(project, id);
        project.reverseSelected();
        break;
    case Command::retime:
        selectUnlessSelected(project, id);
        project.setShowRetimeSheet(true);
        break;
    case Command::cut:
        project.setSelectedClipID(id);
        project.cutSelection();
        break;
    case Command::copy:
        project.setSelectedClipID(id);
        project.copySelection();
        break;
    case Command::deleteClip:
        project.setSelectedClipID(id);
        project.deleteSelected();
        break;
    // Already handled above; the case keeps the switch covering every command.
    case Command::paste:
        break;
    }
}

// A null project still gives a full menu, without the link entry, whose actions do nothing.
QMenu* build(Project* project, const Clip& clip, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QLatin1String(kObjectName));
    const QPointer<Project> guard(project);
    // The id is copied because the handlers run later, when the clip reference may no longer be
    // valid.
    const QUuid id = clip.id;
    const ClipLinkState link = project ? project->linkState(id) : ClipLinkState::none;
    for (const Item& it : items(clip, link)) {
        if (it.kind == Item::Kind::divider) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(L(it.title));
        action->setProperty("destructive", it.destructive);
        if (it.kind == Item::Kind::toggle) {
            // The tick shows the state at build time only; the handler ignores the action's new
            // checked value.
            action->setCheckable(true);
            action->setChecked(it.checked);
        }
        const Command command = it.command;
        // The menu is the connection's context, so the handler goes away with it.
        QObject::connect(action, &QAction::triggered, menu, [guard, id, command] {
            if (guard)
                perform(*guard, id, command);
        });
    }
    return menu;
}

} // namespace ClipContextMenu
