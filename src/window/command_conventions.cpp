/*
 * Turns command descriptions into window actions and keeps their enabled state, title, icon and
 * check mark in step with the project. CommandSet::add builds an action, stores it with its item
 * and applies the item's conditions at once. After that, project signals and the opening of a menu
 * lead to refresh, which applies them again. Choosing an action tests its condition once more
 * before it runs. Actions made by addGlobal share the construction but are not tracked by refresh.
 */
#include "window/command_conventions.h"

#include "model/project.h"
#include "platform/localization.h"

#include <QAction>
#include <QHash>
#include <QIcon>
#include <QMenu>
#include <QMetaMethod>
#include <QWidget>

// Reads leading modifier signs in whatever order they come and takes the rest as one key name:
// "⇧⌘s" gives Shift and Control with S. The list is empty when there is no key or the key is
// unknown, and makeAction then sets no shortcut. Qt's Control stands for Command on macOS and its
// Meta for the Control key there; elsewhere Control is the Ctrl key.
QList<QKeySequence> shortcutFromNotation(const QString& notation) {
    Qt::KeyboardModifiers mods;
    qsizetype i = 0;
    for (; i < notation.size(); ++i) {
        const char16_t c = notation.at(i).unicode();
        if (c == u'⌘')
            mods |= Qt::ControlModifier;
        else if (c == u'⌥')
            mods |= Qt::AltModifier;
        else if (c == u'⇧')
            mods |= Qt::ShiftModifier;
        else if (c == u'⌃')
            mods |= Qt::MetaModifier;
        else
            break;
    }
    const QString key = notation.mid(i);
    if (key.isEmpty())
        return {};
    // A name may stand for several keys, and each becomes a sequence of its own with the same
    // modifiers. "⌘⌫" therefore answers to both Backspace and Delete.
    static const QHash<QString, QList<Qt::Key>> named = {
        {QStringLiteral("Delete"), {Qt::Key_Backspace, Qt::Key_Delete}},
        {QStringLiteral("⌫"), {Qt::Key_Backspace, Qt::Key_Delete}},
        {QStringLiteral("Space"), {Qt::Key_Space}},
        {QStringLiteral("Return"), {Qt::Key_Return}},
        {QStringLiteral("↩"), {Qt::Key_Return}},
        {QStringLiteral("Escape"), {Qt::Key_Escape}},
        {QStringLiteral("⎋"), {Qt::Key_Escape}},
        {QStringLiteral("Tab"), {Qt::Key_Tab}},
        {QStringLiteral("←"), {Qt::Key_Left}},
        {QStringLiteral("→"), {Qt::Key_Right}},
        {QStringLiteral("↑"), {Qt::Key_Up}},
        {QStringLiteral("↓"), {Qt::Key_Down}},
        {QStringLiteral("Home"), {Qt::Key_Home}},
        {QStringLiteral("End"), {Qt::Key_End}},
    };
    QList<Qt::Key> keys;
    if (auto it = named.constFind(key); it != named.constEnd()) {
        keys = *it;
    } else if (key.size() == 1 && key.at(0).unicode() > 0x20 && key.at(0).unicode() < 0x7f) {
        // Printable ASCII: Qt's key codes for these are the upper-case character codes.
        keys = {Qt::Key(key.at(0).toUpper().unicode())};
    } else {
        return {};
    }
    QList<QKeySequence> out;
    for (Qt::Key k : keys)
        out << QKeySequence(QKeyCombination(mods, k));
    return out;
}

// Without a project nothing counts as modal.
bool isModal(const Project* project) {
    return project && project->isPresentingSheet();
}

QIcon iconForSymbol(const QString& symbolName) {
    static const QHash<QString, QString> themeNames = {
        {QStringLiteral("arrow.down.circle"), QStringLiteral("system-software-update")},
        {QStringLiteral("square.and.arrow.up"), QStringLiteral("document-export")},
        {QStringLiteral("square.and.arrow.down"), QStringLiteral("document-import")},
        {QStringLiteral("doc"), QStringLiteral("document-new")},
        {QStringLiteral("folder"), QStringLiteral("document-open")},
        {QStringLiteral("xmark"), QStringLiteral("window-close")},
        {QStringLiteral("plus.magnifyingglass"), QStringLiteral("zoom-in")},
        {QStringLiteral("minus.magnifyingglass"), QStringLiteral("zoom-out")},
        {QStringLiteral("arrow.up.left.and.arrow.down.right"), QStringLiteral("zoom-fit-best")},
        {QStringLiteral("scissors"), QStringLiteral("edit-cut")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy")},
        {QStringLiteral("doc.on.clipboard"), QStringLiteral("edit-paste")},
        {QStringLiteral("arrow.uturn.backward"), QStringLiteral("edit-undo")},
        {QStringLiteral("arrow.uturn.forward"), QStringLiteral("edit-redo")},
        {QStringLiteral("trash"), QStringLiteral("edit-delete")},
        {QStringLiteral("questionmark.circle"), QStringLiteral("help-contents")},
        {QStringLiteral("power"), QStringLiteral("application-exit")},
        {QStringLiteral("play.fill"), QStringLiteral("media-playback-start")},
        {QStringLiteral("pause.fill"), QStringLiteral("media-playback-pause")},
        {QStringLiteral("arrow.up.left.and.down.right.magnifyingglass"),
         QStringLiteral("zoom-fit-best")},
        {QStringLiteral("macwindow"), QStringLiteral("zoom-original")},
        {QStringLiteral("chevron.left"), QStringLiteral("go-previous")},
        {QStringLiteral("chevron.right"), QStringLiteral("go-next")},
        {QStringLiteral("arrow.right.to.line"), QStringLiteral("go-first")},
        {QStringLiteral("arrow.left.to.line"), QStringLiteral("go-last")},
        {QStringLiteral("info.circle"), QStringLiteral("help-about")},
    };
    // An unmapped symbol gives a null icon, and so may a mapped one when the icon theme lacks the
    // name. Callers must do without a picture in both cases.
    const QString name = themeNames.value(symbolName);
    return name.isEmpty() ? QIcon() : QIcon::fromTheme(name);
}

CommandSet::CommandSet(QWidget* window, Project* project)
    : QObject(window), m_window(window), m_project(project) {
    // Conditions read project properties; any change of one may change a condition.
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("projectChanged()"));
    const QMetaObject* mo = project->metaObject();
    // Starts past QObject's own methods, so signals such as destroyed do not cause a refresh. The
    // filter takes signals without parameters; a property whose change signal carries a value
    // would not be noticed here. The project must not be null, as it is read at once.
    for (int i = QObject::staticMetaObject.methodCount(); i < mo->methodCount(); ++i) {
        const QMetaMethod m = mo->method(i);
        if (m.methodType() == QMetaMethod::Signal && m.parameterCount() == 0)
            connect(project, m, this, slot);
    }
}

CommandSet::~CommandSet() = default;

namespace {

QAction* makeAction(QWidget* window, const QString& text, const QString& symbol,
                    const QString& shortcut) {
    auto* action = new QAction(iconForSymbol(symbol), text, window);
    // Remembers which symbol the icon was made from, so that apply can compare names instead of
    // icons.
    action->setProperty(kSymbolProperty, symbol);
    const QList<QKeySequence> keys = shortcutFromNotation(shortcut);
    if (!keys.isEmpty()) {
        action->setShortcuts(keys);
        // Live wherever the focus is inside the window; a sheet is a window of its own, so
        // its fields keep their keys.
        action->setShortcutContext(Qt::WindowShortcut);
    }
    // The window holds the action even when no menu does, which is what makes its shortcut work
    // there.
    window->addAction(action);
    return action;
}

} // namespace

QAction* CommandSet::add(QMenu* menu, Item item) {
    QAction* action = makeAction(m_window, L(item.title), item.symbol, item.shortcut);
    action->setObjectName(item.objectName);
    // An item is checkable exactly when it supplies a checked function.
    action->setCheckable(bool(item.checked));
    if (menu)
        menu->addAction(action);
    // The handler keeps an index and not a reference, because a later append may move the entries
    // in memory. Entries must therefore not be removed or reordered. The item is moved into the
    // list only after its title, symbol, shortcut, name and checked function have been used above.
    const qsizetype index = m_entries.size();
    m_entries.append(Entry{action, std::move(item)});
    connect(action, &QAction::triggered, this, [this, index] {
        // The condition is checked again now: the state may have moved since the last refresh.
        const Entry& e = m_entries.at(index);
        if (m_project && !isDisabled(e) && e.item.run)
            e.item.run(*m_project);
        // A check item flips itself when chosen; the project decides what it shows.
        if (m_entries.at(index).action)
            apply(m_entries.at(index));
    });
    if (menu)
        connect(menu, &QMenu::aboutToShow, this, &CommandSet::refresh, Qt::UniqueConnection);
    apply(m_entries.last());
    return action;
}

// For commands that do not depend on the project: no entry is stored, so nothing here disables or
// retitles the action later. A null before places it at the end of the menu.
QAction* CommandSet::addGlobal(QMenu* menu, const QString& title, const QString& symbol,
                               const QString& shortcut, std::function<void()> run,
                               QAction* before) {
    QAction* action = makeAction(m_window, L(title), symbol, shortcut);
    if (menu)
        menu->insertAction(before, action);
    connect(action, &QAction::triggered, this, [run = std::move(run)] {
        if (run)
            run();
    });
    return action;
}

// The modal test comes before the item's own condition, which is then not called while a sheet is
// up. An item without a condition is enabled whenever there is a project.
bool CommandSet::isDisabled(const Entry& e) const {
    if (!m_project)
        return true;
    if (e.item.testsModal && isModal(m_project))
        return true;
    return e.item.disabled && e.item.disabled(*m_project);
}

void CommandSet::apply(const Entry& e) {
    // Callers make sure the action still exists. Once the project is gone the action is just
    // disabled, and its last title, icon and check mark stay.
    QAction* action = e.action.data();
    action->setEnabled(!isDisabled(e));
    if (!m_project)
        return;
    if (e.item.liveTitle)
        action->setText(e.item.liveTitle(*m_project));
    if (e.item.liveSymbol) {
        // Compared first: a new icon always announces a change, and this runs on every tick
        // of the playhead.
        const QString symbol = e.item.liveSymbol(*m_project);
        if (action->property(kSymbolProperty).toString() != symbol) {
            action->setProperty(kSymbolProperty, symbol);
            action->setIcon(iconForSymbol(symbol));
        }
    }
    // Also undoes the flip Qt makes when a check item is chosen, if the project's state did not
    // follow.
    if (e.item.checked)
        action->setChecked(e.item.checked(*m_project));
}

void CommandSet::refresh() {
    for (const Entry& e : std::as_const(m_entries))
        if (e.action)
            apply(e);
}

// Synchronous, so that a shortcut is live the moment its condition holds; a refresh is a few
// property reads per item.
void CommandSet::projectChanged() {
    refresh();
}
