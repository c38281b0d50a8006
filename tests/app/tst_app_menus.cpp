// The application's own menu items on a real window: the bar and the File and Help menus in
// order, "Open…" routing projects and media the way the command line does, the help page and
// the About box.
#include "app/app_delegate.h"
#include "app/document_controller.h"
#include "app/quenlark_app.h"
#include "model/panels.h"
#include "model/project.h"
#include "model/quen_document.h"
#include "support/fixtures.h"
#include "window/project_window.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>

namespace {

// Answers the open panel with a fixed choice and counts alerts.
struct ScriptedPanels : Panels {
    // Set before the action is triggered; each open panel returns it as it is.
    QList<QUrl> choice;
    // Keeps the requests so that a test can check which types were offered and how often a panel
    // was run.
    QList<OpenPanelRequest> asked;
    QStringList alerts;
    QList<QUrl> runOpenPanel(const OpenPanelRequest& request) override {
        asked << request;
        // Returns at once without showing a dialog, so the triggering call can go on without user
        // input.
        return choice;
    }
    // An empty optional stands for a cancelled save.
    std::optional<QUrl> runSavePanel(const SavePanelRequest&) override { return std::nullopt; }
    void runAlert(const QString& text, const QString& info) override {
        alerts << text + u' ' + info;
    }
};

// Catches what the desktop would open in a browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // setUrlHandler looks this slot up by its name, so the name must match the string passed
    // there.
    void open(const QUrl& url) { opened << url; }
};

// Writes each separator as "-", so one list comparison checks order and grouping together.
// Mnemonic signs such as the one in "&File" are kept.
QStringList texts(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

// Gives bare file names in clip order, so expectations do not depend on the temporary directory.
QStringList clipNames(ProjectWindow* w) {
    QStringList names;
    for (const Clip& c : w->project().clips())
        names << QFileInfo(c.url.toLocalFile()).fileName();
    return names;
}

} // namespace

// Each test builds its own QuenlarkApp and windows; only the files in the temporary directory are
// shared.
class TestAppMenus : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString m_movie, m_project;

private slots:
    // An empty path from makeVideo means no movie was made, and the tests stop there. The saved
    // project has no clips, and its base name is the "Trip" expected as a window title later.
    void initTestCase() {
        m_movie = fixtures::makeVideo(m_dir, QStringLiteral("movie.mp4"), 1.0, 160, 120);
        QVERIFY(!m_movie.isEmpty());
        QuenDocument doc;
        m_project = m_dir.filePath(QStringLiteral("Trip.quen"));
        doc.save(m_project);
    }
    // The pending list is static and outlives each QuenlarkApp, so leftovers would reach the next
    // test's windows.
    void cleanup() { AppDelegate::pendingMediaURLs().clear(); }

    void barAndMenusInOrder() {
        QuenlarkApp app;
        ProjectWindow* w = app.documents().newDocument();
        QStringList bar;
        for (QAction* a : w->menuBar()->actions())
            bar << a->text();
        QCOMPARE(bar, (QStringList{"&File", "&Edit", "&View", "Clip", "Navigate", "&Help"}));
        // The second "-" comes just before the import item, which shows that the document items
        // went above the project commands.
        QCOMPARE(texts(w->menu(ProjectWindow::Menu::file)),
                 (QStringList{"New", "Open…", "-", "Close", "Save", "Save As…", "-",
                              "Import Media…", "Export…", "-", "Quit"}));
        QCOMPARE(texts(w->menu(ProjectWindow::Menu::help)),
                 (QStringList{"Quenlark Help", "-", "About Quenlark", "Check for Updates…"}));
        for (const char* name : {"helpCommand", "checkForUpdatesCommand", "aboutCommand"}) {
            // The null test comes first in the condition, so a missing action fails with its name
            // instead of being dereferenced.
            QAction* a = w->findChild<QAction*>(QString::fromLatin1(name));
            QVERIFY2(a && a->isEnabled() && a->shortcuts().isEmpty(), name);
        }
        // The document items keep their keys, each with one owner.
        QHash<QKeySequence, int> owners;
        // Counts each key over all actions below the window, whichever menu holds them.
        for (QAction* a : w->findChildren<QAction*>())
            for (const QKeySequence& k : a->shortcuts())
                ++owners[k];
        // A count of 0 means the key was lost, and 2 would make it ambiguous; value() gives 0 for
        // an absent key, so both cases fail here.
        for (const QKeySequence& k :
             {QKeySequence(Qt::CTRL | Qt::Key_N), QKeySequence(Qt::CTRL | Qt::Key_O),
              QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::CTRL | Qt::Key_S),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), QKeySequence(Qt::CTRL | Qt::Key_Q),
              QKeySequence(Qt::CTRL | Qt::Key_I), QKeySequence(Qt::CTRL | Qt::Key_E)})
            QVERIFY2(owners.value(k) == 1, qPrintable(k.toString()));
    }

    // "Open…" offers projects and media; a project opens as a document, a movie goes into one
    // new untitled window and never reaches the project reader.
    void openRoutesLikeTheCommandLine() {
        QuenlarkApp app;
        ScriptedPanels panels;
        // Must be set before the trigger, and is reset to null after it so that no later code
        // reaches the local object.
        Panels::setCurrent(&panels);
        ProjectWindow* first = app.documents().newDocument();
        // The movie comes first on purpose: the titles checked below show that the project still
        // opens before the media window.
        panels.choice = {QUrl::fromLocalFile(m_movie), QUrl::fromLocalFile(m_project)};
        QAction* open = nullptr;
        // The item is looked up by its text, so a changed title fails at the check below.
        for (QAction* a : first->menu(ProjectWindow::Menu::file)->actions())
            if (a->text() == u"Open…")
                open = a;
        QVERIFY(open);
        open->trigger();
        Panels::setCurrent(nullptr);
        // One panel takes both files; a second request would mean the user was asked again.
        QCOMPARE(panels.asked.size(), 1);
        const QStringList types = panels.asked.first().mimeTypes;
        QVERIFY(types.contains(QString::fromLatin1(QuenDocument::kContentType)));
        QVERIFY(types.contains(QStringLiteral("video/*")));
        QVERIFY(types.contains(QStringLiteral("audio/*")));
        QVERIFY(panels.asked.first().allowsMultipleSelection);
        QVERIFY2(panels.alerts.isEmpty(), qPrintable(panels.alerts.join(u'\n')));
        QStringList titles;
        for (ProjectWindow* w : app.documents().windows())
            titles << w->documentTitle();
        // The order is the existing window, then the project, then the new window for the movie,
        // which is why last() picks the media window.
        QCOMPARE(titles, (QStringList{"Untitled", "Trip", "Untitled 2"}));
        ProjectWindow* media = app.documents().windows().last();
        // The import finishes later, in the event loop, so the clip is waited for, up to 20
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(clipNames(media), QStringList{"movie.mp4"}, 20000);
        // The window that was already open was empty too, yet it must not receive the movie.
        QVERIFY(first->project().clips().isEmpty());
    }

    void helpOpensTheHelpPage() {
        QuenlarkApp app;
        ProjectWindow* w = app.documents().newDocument();
        UrlCatcher catcher;
        // Redirects https links to the catcher, so no browser starts. The handler is removed right
        // after the trigger, while the catcher still exists.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        w->findChild<QAction*>(QStringLiteral("helpCommand"))->trigger();
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        // Comparing the whole list also fails if the page was opened twice.
        QCOMPARE(catcher.opened, QList<QUrl>{QUrl(QString::fromLatin1(kHelpAddress))});
        QVERIFY(QuenlarkApp::helpURL().isValid());
    }

    // The license asks an interactive program to show its notice.
    void aboutShowsVersionAndLicense() {
        QuenlarkApp app;
        ProjectWindow* w = app.documents().newDocument();
        w->findChild<QAction*>(QStringLiteral("aboutCommand"))->trigger();
        QMessageBox* box = nullptr;
        // The box is looked up afresh on every poll, because it may be created or shown only after
        // the trigger returns.
        QTRY_VERIFY((box = w->findChild<QMessageBox*>(QStringLiteral("aboutBox"))) &&
                    box->isVisible());
        QCOMPARE(box->windowTitle(), QStringLiteral("About Quenlark"));
        QVERIFY(box->text().startsWith(QStringLiteral("Quenlark %1").arg(kApplicationVersion)));
        QVERIFY(box->text().contains(QStringLiteral("GNU General Public License")));
        QVERIFY(box->text().contains(QStringLiteral("WITHOUT ANY WARRANTY")));
        box->accept();
        // Polled because the box need not be deleted within accept(). Finding none shows that
        // closed boxes do not pile up under the window.
        QTRY_VERIFY(!w->findChild<QMessageBox*>(QStringLiteral("aboutBox")));
    }
};

// Creates the QApplication that the widgets need; the QuenlarkApp of each test is a separate
// object.
QTEST_MAIN(TestAppMenus)
#include "tst_app_menus.moc"
