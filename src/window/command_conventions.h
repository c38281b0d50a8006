#pragma once
// How menu commands are made: shortcuts written in the menu notation (⌘ Command, ⌥ Option,
// ⇧ Shift, ⌃ Control, named keys) become Qt key sequences; each item has a disabled condition
// that is evaluated again whenever the window's project changes and when its menu opens; an
// action re-checks its condition at the moment it fires. Main thread only.
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class Project;
class QAction;
class QMenu;
class QWidget;

// "⇧⌘I" -> Ctrl+Shift+I; "⌥⌘→" -> Ctrl+Alt+Right; "Delete" -> Backspace and Del; "Space";
// "I". Command maps to Ctrl, Option to Alt, Control to Meta. Returns an empty list for an
// empty or unreadable notation.
QList<QKeySequence> shortcutFromNotation(const QString& notation);

// The `modal` test of the File, View, Clip and Navigate groups: the project shows the
// export, retime or crop sheet. False without a project.
bool isModal(const Project* project);

// The icon of a system symbol name, from the desktop's icon theme; a null icon when we know
// no counterpart.
class QIcon;
QIcon iconForSymbol(const QString& symbolName);
// The dynamic property that holds an action's symbol name (its icon may be null here).
inline constexpr const char* kSymbolProperty = "symbolName";

// The commands of one project window. It owns nothing but the refresh wiring; the actions
// belong to the window (so each key sequence has one owning action per window).
class CommandSet : public QObject {
    Q_OBJECT
public:
    struct Item {
        QString title{};    // a string-table key, shown through L()
        QString symbol{};   // system symbol name, may be empty
        QString shortcut{}; // menu notation, may be empty
        // Extra disabled condition besides `modal`; may be empty (never disabled).
        std::function<bool(const Project&)> disabled{};
        std::function<void(Project&)> run{};
        bool testsModal = true; // File, View, Clip and Navigate items
        // Shown as computed in place of L(title) when set (Undo and Redo name their step).
        std::function<QString(const Project&)> liveTitle{};
        // A symbol that follows the project ("pause.fill" while playing); replaces `symbol`.
        std::function<QString(const Project&)> liveSymbol{};
        // Makes the item a check item showing this state.
        std::function<bool(const Project&)> checked{};
        QString objectName{};
    };

    CommandSet(QWidget* window, Project* project);
    ~CommandSet() override;

    // Adds an item to `menu` (and its shortcuts to the window). Returns the action.
    QAction* add(QMenu* menu, Item item);
    // An item that needs no project (Help, updates, New, Open, Quit): never disabled. It goes
    // before `before` in the menu when given, else at the end.
    QAction* addGlobal(QMenu* menu, const QString& title, const QString& symbol,
                       const QString& shortcut, std::function<void()> run,
                       QAction* before = nullptr);

    // Evaluates every condition now.
    void refresh();

private slots:
    void projectChanged();

private:
    struct Entry {
        QPointer<QAction> action;
        Item item;
    };
    bool isDisabled(const Entry& e) const;
    void apply(const Entry& e);

    QWidget* m_window;
    QPointer<Project> m_project;
    QList<Entry> m_entries;
};
