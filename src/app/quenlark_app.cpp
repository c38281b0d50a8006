#include "app/quenlark_app.h"

#include "app/app_delegate.h"
#include "window/command_conventions.h"
#include "app/document_controller.h"
#include "app/update_prompt.h"
#include "av/export_session.h"
#include "model/project.h"
#include "platform/updater.h"
#include "window/project_window.h"
#include "window/qt_panels.h"

#include "model/panels.h"
#include "model/quen_document.h"
#include "platform/localization.h"
#include "platform/logging.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>

QuenlarkApp::QuenlarkApp(QObject* parent)
    : QObject(parent), m_panels(std::make_unique<QtPanels>()) {
    // setCurrent() gets a bare pointer while m_panels stays the owner, so the destructor has to
    // withdraw it.
    Panels::setCurrent(m_panels.get());
    m_documents = new DocumentController(this);
    m_delegate = new AppDelegate(*m_documents, this);
    m_updater = new SoftwareUpdater(QString::fromLatin1(kApplicationVersion), this);
    // The result is shown over whichever window is active when it arrives, which may be none.
    connect(m_updater, &SoftwareUpdater::checkFinished, this,
            [this](const UpdateCheckResult& result, bool userInitiated) {
                presentUpdateResult(QApplication::activeWindow(), result, userInitiated,
                                    m_updater->currentVersion());
            });
    // Connected before launch() can open a window; one opened earlier would lack the document
    // items in its menus.
    connect(m_documents, &DocumentController::windowOpened, this, &QuenlarkApp::installMenus);
    // The program ends with its last window (a later launch starts afresh).
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        app->setQuitOnLastWindowClosed(
            m_delegate->applicationShouldTerminateAfterLastWindowClosed());
    // Started last, when checkFinished already has its listener.
    m_updater->start();
}

void QuenlarkApp::prepareProcess() {
    QCoreApplication::setOrganizationName(QStringLiteral("Quenlark"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("quenlark.org"));
    QCoreApplication::setApplicationName(QStringLiteral("Quenlark"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kApplicationVersion));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quenlark.Quenlark"));
    quietDiagnostics();
}

QuenlarkApp::~QuenlarkApp() {
    delete m_documents; // windows first, while the panels are still installed
    m_documents = nullptr;
    // The program is ending: an export still running has no window to report to, and the
    // process would otherwise wait for it (however long it takes, or for ever if it is stuck).
    av::ExportSession::cancelAll();
    if (&Panels::current() == m_panels.get())
        Panels::setCurrent(nullptr);
}

// Can end without a window when the files given are all refused, which main() checks for
// afterwards.
void QuenlarkApp::launch(const QList<QUrl>& files) {
    if (files.isEmpty())
        m_documents->newDocument();
    else
        m_delegate->openFiles(files);
}

// The paths must be absolute, since the launch that sent them may have had another working
// directory.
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
    // windows() lists them in opening order, so this is the newest window, not the one last used.
    ProjectWindow* w = open.constLast();
    w->show();
    w->raise();
    w->activateWindow();
}

// Questions about unsaved work come before the event loop is told to end. Windows closed ahead of
// a "Cancel" stay closed.
bool QuenlarkApp::quit() {
    if (!m_documents->closeAll())
        return false;
    QCoreApplication::quit();
    return true;
}

// The answer comes through checkFinished, connected in the constructor.
void QuenlarkApp::checkForUpdates() {
    m_updater->checkForUpdates();
}

void QuenlarkApp::installMenus(ProjectWindow* window) {
    CommandSet* commands = window->commands();
    QMenu* file = window->menu(ProjectWindow::Menu::file);
    // The window brought its import and export items; the document items go above them.
    QAction* projectItems = file->actions().value(0);
    // Items go directly above the same anchor, so the calls below read in menu order: New, Open…,
    // a separator, Close, Save, Save As….
    const auto addAbove = [&](const QString& title, const QString& symbol,
                              const QString& shortcut, std::function<void()> run) {
        commands->addGlobal(file, title, symbol, shortcut, std::move(run), projectItems);
    };
    addAbove(QStringLiteral("New"), QStringLiteral("doc"), QStringLiteral("⌘N"),
             [this] { m_documents->newDocument(); });
    addAbove(QStringLiteral("Open…"), QStringLiteral("folder"), QStringLiteral("⌘O"),
             [this] { openWithPanel(); });
    file->insertSeparator(projectItems);
    addAbove(QStringLiteral("Close"), QStringLiteral("xmark"), QStringLiteral("⌘W"),
             [this, window] { m_documents->closeWindow(*window); });
    addAbove(QStringLiteral("Save"), QString(), QStringLiteral("⌘S"),
             [this, window] { m_documents->save(*window); });
    addAbove(QStringLiteral("Save As…"), QString(), QStringLiteral("⇧⌘S"),
             [this, window] { m_documents->saveAs(*window); });
    file->addSeparator();
    // Added without the anchor, so Quit lands below the window's import and export items.
    commands->addGlobal(file, QStringLiteral("Quit"), QStringLiteral("power"), QStringLiteral("⌘Q"),
                        [this] { quit(); });

    QMenu* help = window->menu(ProjectWindow::Menu::help);
    commands->addGlobal(help, QStringLiteral("Quenlark Help"), QStringLiteral("questionmark.circle"),
                        QString(), [] { openHelp(); })
        ->setObjectName(QStringLiteral("helpCommand"));
    help->addSeparator();
    // No application menu here: About and the update item after it close the Help menu.
    QPointer<ProjectWindow> owner(window);
    // The guarded pointer turns null once the window is gone, and the box then opens without a
    // parent.
    commands->addGlobal(help, QStringLiteral("About Quenlark"), QStringLiteral("info.circle"),
                        QString(), [owner] { showAbout(owner); })
        ->setObjectName(QStringLiteral("aboutCommand"));
    commands->addGlobal(help, QStringLiteral("Check for Updates…"),
                        QStringLiteral("arrow.down.circle"), QString(),
                        [this] { checkForUpdates(); })
        ->setObjectName(QStringLiteral("checkForUpdatesCommand"));
}

void QuenlarkApp::openWithPanel() {
    // Projects and media both: each goes where files from the command line go, so a movie
    // never reaches the project reader.
    OpenPanelRequest request;
    // These types only shape what the panel offers; openFiles() sorts the chosen files by
    // extension.
    request.mimeTypes = {QString::fromLatin1(QuenDocument::kContentType), QStringLiteral("video/*"),
                         QStringLiteral("audio/*")};
    request.allowsMultipleSelection = true;
    const QList<QUrl> chosen = Panels::current().runOpenPanel(request);
    if (!chosen.isEmpty())
        m_delegate->openFiles(chosen);
}

QUrl QuenlarkApp::helpURL() {
    static const QUrl url(QString::fromLatin1(kHelpAddress));
    return url;
}

void QuenlarkApp::openHelp() {
    QDesktopServices::openUrl(helpURL());
}

// The version fills the %@, so untranslated text begins "Quenlark 0.1.0", then a blank line and
// the license notice.
QString QuenlarkApp::aboutText() {
    return L(QStringLiteral("Quenlark %@"), {QString::fromLatin1(kApplicationVersion)}, "") +
           QStringLiteral("\n\n") +
           L(QStringLiteral(
               "This program is free software: you can redistribute it and/or modify it under "
               "the terms of the GNU General Public License as published by the Free Software "
               "Foundation, either version 3 of the License, or (at your option) any later "
               "version.\n\nThis program is distributed in the hope that it will be useful, but "
               "WITHOUT ANY WARRANTY; without even the implied warranty of MERCHANTABILITY or "
               "FITNESS FOR A PARTICULAR PURPOSE. See the GNU General Public License for more "
               "details.\n\nYou should have received a copy of the GNU General Public License "
               "along with this program. If not, see https://www.gnu.org/licenses/."));
}

// open() returns while the box is still up, so the box lives on the heap and deletes itself on
// closing. The returned pointer must not be used after that.
QMessageBox* QuenlarkApp::showAbout(QWidget* parent) {
    auto* box = new QMessageBox(QMessageBox::Information, L(QStringLiteral("About Quenlark")),
                                aboutText(), QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("aboutBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Keeps Qt from guessing at markup, so the blank lines between the paragraphs survive.
    box->setTextFormat(Qt::PlainText);
    box->open();
    return box;
}
