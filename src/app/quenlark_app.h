#pragma once
// Layer src/app: the top floor. The application object, its delegate, the document controller,
// the update prompt and main(). Main thread only. May include every other folder; nothing
// includes app/.
//
// The application: its delegate, the updater started at launch, the document controller and
// the menus every project window gets. One per process (tests make their own). Main thread only.
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <memory>

class AppDelegate;
class DocumentController;
class ProjectWindow;
class QMessageBox;
class QtPanels;
class QWidget;
class SoftwareUpdater;

// Keep in step with the project version in the top-level CMakeLists.txt.
inline constexpr const char* kApplicationVersion = "0.1.0";
// The product's help page, opened by "Quenlark Help".
inline constexpr const char* kHelpAddress = "https://quenlark.org/help/";

class QuenlarkApp : public QObject {
    Q_OBJECT
public:
    explicit QuenlarkApp(QObject* parent = nullptr);
    ~QuenlarkApp() override;

    // What the program sets up before anything else, once, before the application object:
    // its names and version, its desktop entry, and a terminal that shows warnings and errors
    // only (platform/logging.h).
    static void prepareProcess();

    // Files from the command line; without any, one new untitled window opens.
    void launch(const QList<QUrl>& files);
    // A later launch's files (absolute paths). Without files it brings a window forward, or
    // opens a new untitled one when none is open.
    void handOver(const QStringList& absolutePaths);
    // Closes every window (asking about unsaved changes one at a time) and ends the program.
    // Returns false when a "Cancel" stopped the quit (the windows not yet asked stay open).
    bool quit();
    // "Check for Updates…": the result is shown in a message box.
    void checkForUpdates();
    // "Open…": one panel for projects and media, routed like files from the command line.
    void openWithPanel();

    // "Quenlark Help": the help page in the desktop's browser.
    static QUrl helpURL();
    static void openHelp();
    // "About Quenlark": the version and the license notice the GPL asks an interactive
    // program to show, in a box over `parent` (deleted when closed).
    static QString aboutText();
    static QMessageBox* showAbout(QWidget* parent);

    DocumentController& documents() const { return *m_documents; }
    AppDelegate& delegate() const { return *m_delegate; }
    SoftwareUpdater& updater() const { return *m_updater; }
    QtPanels& panels() const { return *m_panels; }

private:
    void installMenus(ProjectWindow* window);

    std::unique_ptr<QtPanels> m_panels;
    DocumentController* m_documents = nullptr;
    AppDelegate* m_delegate = nullptr;
    SoftwareUpdater* m_updater = nullptr;
};
