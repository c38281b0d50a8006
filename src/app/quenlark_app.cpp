#include "app/quenlark_app.h"

#include "app/app_delegate.h"
#include "window/command_conventions.h"
#include "app/document_controller.h"
#include "app/update_prompt.h"
#include "model/project.h"
#include "platform/updater.h"
#include "window/project_window.h"
#include "window/qt_panels.h"

#include <QApplication>
#include <QMenu>

QuenlarkApp::QuenlarkApp(QObject* parent)
    : QObject(parent), m_panels(std::make_unique<QtPanels>()) {
    Panels::setCurrent(m_panels.get());
    m_documents = new DocumentController(this);
    m_delegate = new AppDelegate(*m_documents, this);
    m_updater = new SoftwareUpdater(QString::fromLatin1(kApplicationVersion), this);
    connect(m_updater, &SoftwareUpdater::checkFinished, this,
            [this](const UpdateCheckResult& result, bool userInitiated) {
                presentUpdateResult(QApplication::activeWindow(), result, userInitiated,
                                    m_updater->currentVersion());
            });
    connect(m_documents, &DocumentController::windowOpened, this, &QuenlarkApp::installMenus);
    // The program stays when its last window closes; Quit ends it.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        app->setQuitOnLastWindowClosed(
            m_delegate->applicationShouldTerminateAfterLastWindowClosed());
    m_updater->start();
}

QuenlarkApp::~QuenlarkApp() {
    delete m_documents; // windows first, while the panels are still installed
    m_documents = nullptr;
    if (&Panels::current() == m_panels.get())
        Panels::setCurrent(nullptr);
}

void QuenlarkApp::launch(const QList<QUrl>& files) {
    if (files.isEmpty())
        m_documents->newDocument();
    else
        m_delegate->openFiles(files);
}

void QuenlarkApp::handOver(const QStringList& absolutePaths) {
    QList<QUrl> urls;
    for (const QString& p : absolutePaths)
        urls << QUrl::fromLocalFile(p);
    if (!urls.isEmpty()) {
        m_delegate->openFiles(urls);
        return;
    }
    const QList<ProjectWindow*> open = m_documents->windows();
    if (open.isEmpty()) {
        m_documents->newDocument();
        return;
    }
    ProjectWindow* w = open.constLast();
    w->show();
    w->raise();
    w->activateWindow();
}

bool QuenlarkApp::quit() {
    if (!m_documents->closeAll())
        return false;
    QCoreApplication::quit();
    return true;
}

void QuenlarkApp::checkForUpdates() {
    m_updater->checkForUpdates();
}

void QuenlarkApp::installMenus(ProjectWindow* window) {
    CommandSet* commands = window->commands();
    QMenu* file = window->menu(ProjectWindow::Menu::file);
    commands->addGlobal(file, QStringLiteral("New"), QStringLiteral("doc"), QStringLiteral("⌘N"),
                        [this] { m_documents->newDocument(); });
    commands->addGlobal(file, QStringLiteral("Open…"), QStringLiteral("folder"),
                        QStringLiteral("⌘O"), [this] { m_documents->openWithPanel(); });
    file->addSeparator();
    commands->addGlobal(file, QStringLiteral("Close"), QStringLiteral("xmark"),
                        QStringLiteral("⌘W"),
                        [this, window] { m_documents->closeWindow(*window); });
    commands->addGlobal(file, QStringLiteral("Save"), QString(), QStringLiteral("⌘S"),
                        [this, window] { m_documents->save(*window); });
    commands->addGlobal(file, QStringLiteral("Save As…"), QString(), QStringLiteral("⇧⌘S"),
                        [this, window] { m_documents->saveAs(*window); });
    // The place where the import and export items of the File menu go.
    file->addSeparator()->setObjectName(QStringLiteral("afterSaveItems"));
    file->addSeparator();
    commands->addGlobal(file, QStringLiteral("Quit"), QStringLiteral("power"), QStringLiteral("⌘Q"),
                        [this] { quit(); });
    QMenu* help = window->menu(ProjectWindow::Menu::help);
    commands->addGlobal(help, QStringLiteral("Check for Updates…"),
                        QStringLiteral("arrow.down.circle"), QString(),
                        [this] { checkForUpdates(); });
}
