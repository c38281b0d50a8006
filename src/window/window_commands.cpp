/*
 * Fills the File, Edit, View, Clip and Navigate menus of a project window with commands.
 * installProjectCommands fetches each menu and passes it to one add function, which describes its
 * commands as Items and hands them to the CommandSet; separators go straight onto the QMenu
 * between those calls, so source order is menu order. An Item's callbacks receive the Project as
 * an argument and read its state when called, so titles, symbols and disabled states are computed
 * from the project and not kept here. The command that fits the window is the one that also needs
 * the window, and it holds a guarded pointer to it.
 */
#include "window/window_commands.h"

#include "model/project.h"
#include "platform/localization.h"
#include "window/command_conventions.h"
#include "window/content_view.h"
#include "window/fit_window.h"
#include "window/project_window.h"

#include <QMenu>
#include <QPointer>

namespace {

using Item = CommandSet::Item;

// Has the signature of an Item's disabled callback, so items name it directly instead of wrapping
// it in a lambda. It looks at the clip selection alone: a selected gap does not count, which is
// why the delete command adds its own gap test.
bool noSelectedClip(const Project& p) {
    return !p.selectedClipID().has_value();
}

// Asks about the content, not the selection, so Export, Play / Pause and Split at Playhead can be
// used with nothing selected as soon as the project holds one clip.
bool noClips(const Project& p) {
    return p.clips().isEmpty();
}

// Folds "no clip is selected" into ClipLinkState::none, the value linkState can also give for a
// selected clip. The link command's disabled test, title and symbol all go through here, so they
// cannot disagree about the state.
ClipLinkState selectedLinkState(const Project& p) {
    const std::optional<QUuid> id = p.selectedClipID();
    return id ? p.linkState(*id) : ClipLinkState::none;
}

void addFileItems(QMenu* file, CommandSet& commands) {
    // The object name marks the boundary for the document items, which go above it. It has to be
    // added before the import item, or import would end up on the document side.
    file->addSeparator()->setObjectName(QStringLiteral("afterSaveItems"));
    commands.add(file, Item{.title = QStringLiteral("Import Media…"),
                            .symbol = QStringLiteral("square.and.arrow.down"),
                            .shortcut = QStringLiteral("⌘I"),
                            .run = [](Project& p) { p.openPanelImport(); },
                            .objectName = QStringLiteral("importMediaCommand")});
    // One export per project at a time: the item rests while this project exports.
    commands.add(file, Item{.title = QStringLiteral("Export…"),
                            .symbol = QStringLiteral("square.and.arrow.up"),
                            .shortcut = QStringLiteral("⌘E"),
                            .disabled = [](const Project& p) { return noClips(p) || p.isExporting(); },
                            .run = [](Project& p) { p.beginExport(); },
                            .objectName = QStringLiteral("exportCommand")});
}

// Undo and redo have no fixed title and take their text from liveTitle, so the menu names the step
// that would be undone or redone. Copy Current Frame, in the last group, also sets testsModal to
// false, so the whole menu behaves alike while a sheet is open.
void addEditItems(QMenu* edit, CommandSet& commands) {
    // Neither group tests for a sheet: the window's sheets lend these items their keys, and a
    // text field in a sheet still edits its own text with them.
    commands.add(edit, Item{.symbol = QStringLiteral("arrow.uturn.backward"),
                            .shortcut = QStringLiteral("⌘Z"),
                            .disabled = [](const Project& p) { return !p.canUndo(); },
                            .run = [](Project& p) { p.undo(); },
                            .testsModal = false,
                            .liveTitle =
                                [](const Project& p) {
                                    // The name is optional: a step called "Import" gives "Undo
                                    // Import", and without a name the title is plain "Undo", with
                                    // no trailing space.
                                    const std::optional<QString> name = p.undoActionName();
                                    return name ? QStringLiteral("Undo ") + *name
                                                : QStringLiteral("Undo");
                                },
                            .objectName = QStringLiteral("undoCommand")});
    commands.add(edit, Item{.symbol = QStringLiteral("arrow.uturn.forward"),
                            .shortcut = QStringLiteral("⇧⌘Z"),
                            .disabled = [](const Project& p) { return !p.canRedo(); },
                            .run = [](Project& p) { p.redo(); },
                            .testsModal = false,
                            .liveTitle =
                                [](const Project& p) {
                                    // Asks for the redo name separately, because the step to redo
                                    // is not the step to undo. The fallback follows the same
                                    // pattern as undo.
                                    const std::optional<QString> name = p.redoActionName();
                                    return name ? QStringLiteral("Redo ") + *name
                                                : QStringLiteral("Redo");
                                },
                            .objectName = QStringLiteral("redoCommand")});
    edit->addSeparator();
    // Cut and Copy act on the selected clips, hence the shared selection test; Paste below needs a
    // position instead.
    commands.add(edit, Item{.title = QStringLiteral("Cut"),
                            .symbol = QStringLiteral("scissors"),
                            .shortcut = QStringLiteral("⌘X"),
                            .disabled = noSelectedClip,
                            .run = [](Project& p) { p.cutSelection(); },
                            .testsModal = false,
                            .objectName = QStringLiteral("cutCommand")});
    commands.add(edit, Item{.title = QStringLiteral("Copy"),
                            .symbol = QStringLiteral("doc.on.doc"),
                            .shortcut = QStringLiteral("⌘C"),
                            .disabled = noSelectedClip,
                            .run = [](Project& p) { p.copySelection(); },
                            .testsModal = false,
                            .objectName = QStringLiteral("copyCommand")});
    // Without a disabled callback the item does not depend on a selected clip; the playhead gives
    // the place to paste.
    commands.add(edit, Item{.title = QStringLiteral("Paste"),
                            .symbol = QStringLiteral("doc.on.clipboard"),
                            .shortcut = QStringLiteral("⌘V"),
                            .run = [](Project& p) { p.pasteAtPlayhead(); },
                            .testsModal = false,
                            .objectName = QStringLiteral("pasteCommand")});
    edit->addSeparator();
    // Availability follows the playhead, not the selection: without video under it there is no
    // frame to copy. The item has no shortcut, so ⌘C stays with the clip command.
    commands.add(edit, Item{.title = QStringLiteral("Copy Current Frame"),
                            .symbol = QStringLiteral("photo.on.rectangle"),
                            .disabled = [](const Project& p) { return !p.videoAtPlayhead(); },
                            .run = [](Project& p) { p.copyCurrentFrame(); },
                            .testsModal = false,
                            .objectName = QStringLiteral("copyCurrentFrameCommand")});
}

// Takes the window as well as the menu because one item resizes the window; the zoom items need
// only the project they are handed.
void addViewItems(QMenu* view, CommandSet& commands, ProjectWindow& window) {
    // Zoom steps multiply, so each feels equally large at any zoom: from 1.0 the factors requested
    // are 1.4 and then 1.96.
    commands.add(view, Item{.title = QStringLiteral("Zoom In"),
                            .symbol = QStringLiteral("plus.magnifyingglass"),
                            .shortcut = QStringLiteral("⌘="),
                            .run = [](Project& p) { p.setZoom(p.zoomFactor() * 1.4, true); },
                            .objectName = QStringLiteral("zoomInCommand")});
    // Divides by the same number that Zoom In multiplies by, so one step out cancels one step in:
    // 1.0 to 1.4 and back to 1.0. Change both together; a factor of 0.6 here, for example, would
    // lead from 1.4 to 0.84.
    commands.add(view, Item{.title = QStringLiteral("Zoom Out"),
                            .symbol = QStringLiteral("minus.magnifyingglass"),
                            .shortcut = QStringLiteral("⌘-"),
                            .run = [](Project& p) { p.setZoom(p.zoomFactor() / 1.4, true); },
                            .objectName = QStringLiteral("zoomOutCommand")});
    // The fit is the factor 1.0, so zoom factors are relative to the fitted view and no size has
    // to be measured here.
    commands.add(view, Item{.title = QStringLiteral("Zoom to Fit"),
                            .symbol = QStringLiteral("arrow.up.left.and.down.right.magnifyingglass"),
                            .shortcut = QStringLiteral("⌘0"),
                            .run = [](Project& p) { p.setZoom(1.0, true); },
                            .objectName = QStringLiteral("zoomToFitCommand")});
    view->addSeparator();
    // The callback below is stored and may be kept longer than this call. A QPointer copied into
    // it turns null when the window is destroyed, where a captured reference would dangle.
    QPointer<ProjectWindow> win(&window);
    commands.add(view, Item{.title = QStringLiteral("Fit Window to Video"),
                            .symbol = QStringLiteral("macwindow"),
                            .shortcut = QStringLiteral("⇧⌘0"),
                            .disabled =
                                [](const Project& p) { return !p.videoNaturalSize().has_value(); },
                            .run =
                                [win](Project& p) {
                                    // With the window gone the command does nothing. The test must
                                    // come first because contentView() is called through the same
                                    // pointer.
                                    if (win)
                                        fitWindowToVideo(win, win->contentView(), p);
                                },
                            .objectName = QStringLiteral("fitWindowToVideoCommand")});
    // Ends this group for items added after it. QMenu by default hides a separator that has
    // nothing below it, so it does not show as a stray line.
    view->addSeparator();
}

void addClipItems(QMenu* clip, CommandSet& commands) {
    commands.add(clip, Item{.title = QStringLiteral("Play / Pause"),
                            .symbol = QStringLiteral("play.fill"),
                            .shortcut = QStringLiteral("Space"),
                            .disabled = noClips,
                            .run = [](Project& p) { p.togglePlayback(); },
                            .liveSymbol =
                                [](const Project& p) {
                                    // Shows what the next press will do, not the current state:
                                    // the pause symbol while playing. The title names both actions
                                    // and so stays fixed.
                                    return p.isPlaying() ? QStringLiteral("pause.fill")
                                                         : QStringLiteral("play.fill");
                                },
                            .objectName = QStringLiteral("playPauseCommand")});
    clip->addSeparator();
    // Needs a clip in the project but no selection, since the playhead says where to cut.
    commands.add(clip, Item{.title = QStringLiteral("Split at Playhead"),
                            .symbol = QStringLiteral("scissors"),
                            .shortcut = QStringLiteral("⌘K"),
                            .disabled = noClips,
                            .run = [](Project& p) { p.splitAtPlayhead(); },
                            .objectName = QStringLiteral("splitCommand")});
    commands.add(clip, Item{.title = QStringLiteral("Set In"),
                            .symbol = QStringLiteral("arrow.right.to.line"),
                            .shortcut = QStringLiteral("I"),
                            .disabled = noSelectedClip,
                            .run = [](Project& p) { p.setInAtPlayhead(); },
                            .objectName = QStringLiteral("setInCommand")});
    // Mirror of Set In, under the same condition.
    commands.add(clip, Item{.title = QStringLiteral("Set Out"),
                            .symbol = QStringLiteral("arrow.left.to.line"),
                            .shortcut = QStringLiteral("O"),
                            .disabled = noSelectedClip,
                            .run = [](Project& p) { p.setOutAtPlayhead(); },
                            .objectName = QStringLiteral("setOutCommand")});
    clip->addSeparator();
    // The three link titles are shown as written, without a lookup.
    commands.add(clip, Item{.title = QStringLiteral("Link Audio"),
                            .symbol = QStringLiteral("link"),
                            .shortcut = QStringLiteral("⌥⌘L"),
                            .disabled =
                                [](const Project& p) {
                                    // Covers both no selection and a selected clip whose state is
                                    // none. The item is then disabled under its default title,
                                    // "Link Audio".
                                    return selectedLinkState(p) == ClipLinkState::none;
                                },
                            .run =
                                [](Project& p) {
                                    // Reads the selection again at the moment of the command
                                    // instead of capturing an ID earlier, so it acts on the
                                    // current clip and does nothing if there is none.
                                    if (const std::optional<QUuid> id = p.selectedClipID())
                                        p.toggleLinkAV(*id);
                                },
                            .liveTitle =
                                [](const Project& p) {
                                    // The title names the coming action, so a linked clip offers
                                    // "Unlink Audio". With no default label, compilers can warn
                                    // when an enumerator is added and not handled; none leaves the
                                    // switch for the return below.
                                    switch (selectedLinkState(p)) {
                                    case ClipLinkState::linked:
                                        return QStringLiteral("Unlink Audio");
                                    case ClipLinkState::unlinked:
                                        return QStringLiteral("Re-link Audio");
                                    case ClipLinkState::none:
                                        break;
                                    }
                                    return QStringLiteral("Link Audio");
                                },
                            .liveSymbol =
                                [](const Project& p) {
                                    // The minus badge appears only when the command would unlink;
                                    // unlinked and none share the plain link symbol.
                                    return selectedLinkState(p) == ClipLinkState::linked
                                               ? QStringLiteral("link.badge.minus")
                                               : QStringLiteral("link");
                                },
                            .objectName = QStringLiteral("linkCommand")});
    clip->addSeparator();
    // Each choice flips every selected clip once; the check shows whether all are reversed.
    commands.add(clip, Item{.title = QStringLiteral("Reverse"),
                            .symbol = QStringLiteral("arrow.uturn.backward"),
                            .disabled = noSelectedClip,
                            .run = [](Project& p) { p.reverseSelected(); },
                            .checked = [](const Project& p) { return p.allSelectedReversed(); },
                            .objectName = QStringLiteral("reverseCommand")});
    // Sets the flag that shows the sheet and passes no speed itself.
    commands.add(clip, Item{.title = QStringLiteral("Retime…"),
                            .symbol = QStringLiteral("speedometer"),
                            .disabled = noSelectedClip,
                            .run = [](Project& p) { p.setShowRetimeSheet(true); },
                            .objectName = QStringLiteral("retimeCommand")});
    clip->addSeparator();
    // The one owner of Delete and Backspace: a selected gap collapses, else the clips go.
    commands.add(clip, Item{.title = QStringLiteral("Delete Clip"),
                            .symbol = QStringLiteral("trash"),
                            .shortcut = QStringLiteral("Delete"),
                            .disabled =
                                [](const Project& p) {
                                    // Disabled only when both are missing: a selected clip or a
                                    // selected gap is enough to enable it.
                                    return noSelectedClip(p) && !p.selectedGap().has_value();
                                },
                            .run = [](Project& p) { p.deleteSelected(); },
                            .liveTitle =
                                [](const Project& p) {
                                    // The gap is asked about first, in line with what the command
                                    // does, so with both selected the title would read "Collapse
                                    // Gap". These titles go through L(), unlike the link titles.
                                    return p.selectedGap() ? L(QStringLiteral("Collapse Gap"))
                                                           : L(QStringLiteral("Delete Clip"));
                                },
                            .liveSymbol =
                                [](const Project& p) {
                                    // Makes the same test as the title, so words and picture
                                    // change together.
                                    return p.selectedGap()
                                               ? QStringLiteral("rectangle.compress.vertical")
                                               : QStringLiteral("trash");
                                },
                            .objectName = QStringLiteral("deleteCommand")});
}

// Builds the items from a table: each row becomes one Item, whose command moves either the
// playhead or the selected clip by a signed number of frames. A new step needs only a new row.
void addNavigateItems(QMenu* navigate, CommandSet& commands) {
    // The pointers refer to string literals, which live as long as the program. The arrow and
    // modifier signs are UTF-8, so they are converted with fromUtf8 below.
    struct Nudge {
        const char* title;
        const char* symbol;
        const char* shortcut;
        // Negative moves back, positive moves forward.
        int frames;
        // True moves the selected clip, false moves the playhead.
        bool clip;
        const char* name;
    };
    // The titles name 1 and 10 frames whatever the step constants say.
    const Nudge nudges[] = {
        {"Nudge Playhead Back 1 Frame", "chevron.left", "←", -kNudgeFine, false,
         "nudgePlayheadBack1Command"},
        {"Nudge Playhead Forward 1 Frame", "chevron.right", "→", kNudgeFine, false,
         "nudgePlayheadForward1Command"},
        {"Nudge Playhead Back 10 Frames", "chevron.left.2", "⇧←", -kNudgeCoarse, false,
         "nudgePlayheadBack10Command"},
        {"Nudge Playhead Forward 10 Frames", "chevron.right.2", "⇧→", kNudgeCoarse, false,
         "nudgePlayheadForward10Command"},
        {"Nudge Clip Back 1 Frame", "arrow.left", "⌥←", -kNudgeFine, true,
         "nudgeClipBack1Command"},
        {"Nudge Clip Forward 1 Frame", "arrow.right", "⌥→", kNudgeFine, true,
         "nudgeClipForward1Command"},
        {"Nudge Clip Back 10 Frames", "arrow.left.to.line.compact", "⌥⇧←", -kNudgeCoarse, true,
         "nudgeClipBack10Command"},
        {"Nudge Clip Forward 10 Frames", "arrow.right.to.line.compact", "⌥⇧→", kNudgeCoarse, true,
         "nudgeClipForward10Command"},
    };
    // Row order is menu order, with the playhead rows before the clip rows.
    for (const Nudge& n : nudges) {
        // True for exactly one row, "Nudge Clip Back 1 Frame" (clip set, frames -1), so one
        // separator divides playhead from clip items. The row with -10 does not match. Keep the
        // matching row first among the clip rows, or the line would fall inside the group.
        if (n.clip && n.frames == -kNudgeFine)
            navigate->addSeparator();
        // The lambdas outlive the table, which is gone when this function returns, so they capture
        // this copy and not the row.
        const int frames = n.frames;
        Item item{.title = QString::fromUtf8(n.title),
                  .symbol = QString::fromUtf8(n.symbol),
                  .shortcut = QString::fromUtf8(n.shortcut),
                  .objectName = QString::fromUtf8(n.name)};
        // Only the clip rows need a selection. The playhead rows set no disabled test.
        if (n.clip) {
            item.disabled = noSelectedClip;
            item.run = [frames](Project& p) { p.nudgeSelectedClipByFrames(frames); };
        } else {
            item.run = [frames](Project& p) { p.nudgePlayheadByFrames(frames); };
        }
        // The Item is built anew in each pass, so moving it out leaves nothing behind for the next
        // row.
        commands.add(navigate, std::move(item));
    }
}

} // namespace

// Meant to run once for a window: a second run would describe every command again, and Qt does not
// trigger an action whose shortcut is ambiguous. The calls fill separate menus, so only the order
// inside each add function shapes a menu.
void installProjectCommands(ProjectWindow& window, CommandSet& commands) {
    using Menu = ProjectWindow::Menu;
    addFileItems(window.menu(Menu::file), commands);
    addEditItems(window.menu(Menu::edit), commands);
    addViewItems(window.menu(Menu::view), commands, window);
    addClipItems(window.menu(Menu::clip), commands);
    addNavigateItems(window.menu(Menu::navigate), commands);
}
