#pragma once
// Layer src/window: the project window and every widget in it (content view, preview, sheets,
// footer, status and transport bars), the Qt panels the model asks through, the command
// conventions. Main thread only. Includes timeline/ and everything below it; never app/.
//
// One top-level window per open document: the content view over the document's project, the
// window's own menu bar bound to that project, and the document title with its modified mark.
// The window manager's title bar is kept (moving and resizing depend on it here).
// Main thread only.
#include <QMainWindow>

#include <functional>

class CommandSet;
class ContentView;
class Project;
class QMenu;
class WindowEditTracker;

class ProjectWindow : public QMainWindow {
    Q_OBJECT
public:
    // Menus of the bar, in the order they appear.
    enum class Menu { file, edit, view, clip, navigate, help };

    // The window does not own the project; it must outlive the window.
    explicit ProjectWindow(Project& project, QWidget* parent = nullptr);
    ~ProjectWindow() override;

    Project& project() const { return m_project; }
    ContentView* contentView() const { return m_content; }
    WindowEditTracker* editTracker() const { return m_tracker; }
    CommandSet* commands() const { return m_commands; }

    // Sizes the window so that its content gets the default size (800 x 882) below the bar.
    void resizeToDefaultContent();

    // The menu, created on first use in its place in the bar.
    QMenu* menu(Menu which);

    // The title shown by the window manager, e.g. "Untitled 2" or "Trip"; the modified mark
    // comes from setWindowModified().
    void setDocumentTitle(const QString& title);
    QString documentTitle() const { return m_title; }

    // Asked before the window closes (by the user, Close or Quit); returning false keeps it
    // open. Without a guard the window closes.
    void setCloseGuard(std::function<bool()> guard) { m_closeGuard = std::move(guard); }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    Project& m_project;
    WindowEditTracker* m_tracker = nullptr;
    ContentView* m_content = nullptr;
    CommandSet* m_commands = nullptr;
    QMenu* m_menus[6] = {};
    QString m_title;
    std::function<bool()> m_closeGuard;
};
