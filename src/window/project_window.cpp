#include "window/project_window.h"

#include "window/command_conventions.h"
#include "platform/localization.h"
#include "window/content_view.h"
#include "window/window_commands.h"
#include "window/window_edit_tracker.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>

namespace {

// The Clip and Navigate titles are the menus' own texts, shown and read exactly as written;
// the desktop's standard menus keep their mnemonics.
const char* const kMenuTitles[] = {"&File", "&Edit", "&View", "Clip", "Navigate", "&Help"};
const char* const kMenuNames[] = {"fileMenu", "editMenu",     "viewMenu",
                                  "clipMenu", "navigateMenu", "helpMenu"};

// The project window the user worked in last; dialogs are not project windows.
QPointer<ProjectWindow>& lastActiveWindow() {
    static QPointer<ProjectWindow> window;
    return window;
}

} // namespace

ProjectWindow::ProjectWindow(Project& project, QWidget* parent)
    : QMainWindow(parent), m_project(project) {
    setObjectName(QStringLiteral("projectWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    m_tracker = new WindowEditTracker(this);
    connect(m_tracker, &WindowEditTracker::modified, this, [this] { setWindowModified(true); });
    m_content = new ContentView(project, m_tracker, this);
    setCentralWidget(m_content);
    m_commands = new CommandSet(this, &project);
    installProjectCommands(*this, *m_commands);
    setDocumentTitle(QString());
    resizeToDefaultContent();
}

void ProjectWindow::resizeToDefaultContent() {
    // The bar sits above the content; an empty bar takes no room.
    const int bar = menuBar()->actions().isEmpty() ? 0 : menuBar()->sizeHint().height();
    resize(ContentView::kDefaultSize.width(), ContentView::kDefaultSize.height() + bar);
}

ProjectWindow::~ProjectWindow() = default;

QMenu* ProjectWindow::menu(Menu which) {
    const int index = int(which);
    if (m_menus[index])
        return m_menus[index];
    auto* menu = new QMenu(L(QString::fromLatin1(kMenuTitles[index])), this);
    menu->setObjectName(QString::fromLatin1(kMenuNames[index]));
    QAction* before = nullptr;
    for (int i = index + 1; i < 6 && !before; ++i)
        if (m_menus[i])
            before = m_menus[i]->menuAction();
    menuBar()->insertMenu(before, menu);
    m_menus[index] = menu;
    return menu;
}

void ProjectWindow::setDocumentTitle(const QString& title) {
    m_title = title;
    setWindowTitle(title + QStringLiteral("[*]"));
}

bool ProjectWindow::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::WindowActivate:
        lastActiveWindow() = this;
        break;
    case QEvent::WindowUnblocked:
        // A sheet, panel or alert has gone. Without a window manager (or with one that does
        // not refocus) the keyboard would go nowhere and every shortcut would be dead, so the
        // window the user worked in takes it back, unless something else has it by then.
        QTimer::singleShot(0, this, [this] {
            const QWidget* active = QApplication::activeWindow();
            if (lastActiveWindow() == this && isVisible() && !QApplication::activeModalWidget() &&
                (!active || !active->isVisible()))
                activateWindow();
        });
        break;
    default:
        break;
    }
    return QMainWindow::event(event);
}

void ProjectWindow::closeEvent(QCloseEvent* event) {
    if (m_closeGuard && !m_closeGuard()) {
        event->ignore();
        return;
    }
    event->accept();
}
