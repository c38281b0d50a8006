// The application as a user meets it: windows per document, files handed in from the command
// line and from a second launch, and the save prompt when closing or quitting.
#include "app/app_delegate.h"
#include "app/command_line.h"
#include "app/document_controller.h"
#include "app/quenlark_app.h"
#include "av/export_session.h"
#include "model/project.h"
#include "model/quen_document.h"
#include "platform/single_instance.h"
#include "platform/work_pool.h"
#include "support/fixtures.h"
#include "window/content_view.h"
#include "window/project_window.h"
#include "window/qt_panels.h"
#include "window/title_strip.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <mutex>
#include <optional>

namespace {

// Answers every dialog the panels run, and remembers what it was asked.
struct Script {
    QStringList seen;              // object name and text of each dialog
    QString saveChoice = "cancel"; // save prompt: "save", "dontSave" or "cancel"
    QString savePath;              // save panel: the file to choose (empty: cancel)

    // The hook captures this object, so a Script has to outlive every dialog it answers. The tests
    // declare it before the QuenlarkApp, which is therefore destroyed first, while its dialogs
    // still get an answer. The hook reads saveChoice and savePath when a dialog comes up, so
    // either may be set after install().
    void install() {
        QtPanels::setDialogHook([this](QDialog* d) {
            if (auto* box = qobject_cast<QMessageBox*>(d)) {
                seen << box->objectName() + QStringLiteral(": ") + box->text();
                if (box->objectName() == u"savePrompt") {
                    // The button is found by object name, made from the choice: "dontSave" looks
                    // up "dontSaveButton". A new choice works only if the prompt has a button
                    // named that way.
                    auto* b = box->findChild<QPushButton*>(saveChoice + QStringLiteral("Button"));
                    QTest::mouseClick(b, Qt::LeftButton);
                } else {
                    // Other message boxes, such as the error alerts, have nothing to choose.
                    // Accepting them lets the code that ran the dialog go on.
                    box->accept();
                }
            } else if (auto* fd = qobject_cast<QFileDialog*>(d)) {
                // A file dialog is remembered by its object name alone, without the colon and text
                // that message boxes get, so tests compare the entry with "savePanel" exactly.
                seen << fd->objectName();
                if (savePath.isEmpty()) {
                    QMetaObject::invokeMethod(fd, "reject");
                } else {
                    fd->selectFile(savePath);
                    // QFileDialog::accept() is protected, so it is called by name through the
                    // meta-object. The file must be selected first, because accepting takes the
                    // current selection.
                    QMetaObject::invokeMethod(fd, "accept");
                }
            } else {
                // Dialogs of another kind are turned away without an entry in seen.
                d->reject();
            }
        });
    }
    // Takes the hook out again, since it would otherwise keep a dangling pointer to this Script
    // into the next test.
    ~Script() { QtPanels::setDialogHook({}); }
};

// Lists the names in clip order and keeps duplicates, so comparing with a list checks the order of
// the clips as well as their number.
QStringList clipNames(ProjectWindow* w) {
    QStringList names;
    for (const Clip& c : w->project().clips())
        names << QFileInfo(c.url.toLocalFile()).fileName();
    return names;
}

// Returns the first match, or null when no window has the title. The callers use the result
// unchecked, so they compare titles() with the expected list first.
ProjectWindow* windowTitled(const DocumentController& docs, const QString& title) {
    for (ProjectWindow* w : docs.windows())
        if (w->documentTitle() == title)
            return w;
    return nullptr;
}

// Follows the order of windows(), which several tests rely on: a window opened later comes last
// even when its number is lower.
QStringList titles(const DocumentController& docs) {
    QStringList out;
    for (ProjectWindow* w : docs.windows())
        out << w->documentTitle();
    return out;
}

// Holds every frame it is asked for until the requests are cancelled: an export that would
// never end by itself.
class HoldingCompositor : public av::VideoCompositing {
public:
    // Set on the thread that delivers the request and read by the test's thread, hence atomic. It
    // goes true once and is never reset.
    std::atomic<bool> asked{false};
    void renderContextChanged(const av::RenderContext&) override {}
    void startRequest(std::shared_ptr<av::CompositionRequest> request) override {
        std::lock_guard lock(m_mutex);
        // Keeping the shared pointer keeps the request alive and unanswered. The flag is raised
        // only after the request is in the list, so whoever sees it true knows that there is
        // something to cancel.
        m_held << request;
        asked = true;
    }
    // Answers each held request as cancelled, which lets the waiting export go on. The requests
    // are finished with the mutex held, and std::mutex is not recursive, so finishCancelled() must
    // not come back into this object on the same thread. A second call finds an empty list and
    // does nothing.
    void cancelAllPendingVideoCompositionRequests() override {
        std::lock_guard lock(m_mutex);
        for (const auto& r : m_held)
            r->finishCancelled();
        m_held.clear();
    }

private:
    std::mutex m_mutex;
    QList<std::shared_ptr<av::CompositionRequest>> m_held;
};

} // namespace

// Qt Test runs the private slots in the order of their declaration: initTestCase() once at the
// start, then each test once per row of its "_data" slot, with cleanup() after each. A test that
// needs the application builds its own QuenlarkApp on the stack, so no windows are handed on. Only
// the files in m_dir and the static list of pending media outlive a test.
class TestApplication : public QObject {
    Q_OBJECT
private:
    // Shared by all tests and removed with this object. A file written by one test is still there
    // for the next, so tests use file names of their own.
    QTemporaryDir m_dir;
    QString m_movie, m_song, m_project;

    // A project file holding one clip of `media`, written by our own document.
    QString makeProject(const QString& name, const QString& media) {
        QuenDocument doc;
        doc.project()->importURLs({QUrl::fromLocalFile(media)});
        // The import finishes through the event loop, which qWaitFor() keeps running; saving
        // earlier could write a project without its clip. QVERIFY cannot be used here because it
        // returns without a value, so a time-out is reported as an empty path, which
        // initTestCase() checks.
        if (!QTest::qWaitFor([&] { return doc.project()->clips().size() == 1; }, 20000))
            return {};
        const QString path = m_dir.filePath(name);
        doc.save(path);
        return path;
    }

private slots:
    // Makes the media and the project that the other tests only read. If a check fails here, Qt
    // Test skips the remaining tests instead of letting each fail for want of its files.
    void initTestCase() {
        m_movie =
            fixtures::makeVideo(m_dir, QStringLiteral("movie.mp4"), 1.0, 160, 120, 30, 30, true);
        m_song = fixtures::makeAudio(m_dir, QStringLiteral("song.wav"), 1.0);
        QVERIFY(!m_movie.isEmpty() && !m_song.isEmpty());
        // The suffix is in capitals, so every test that opens m_project also checks that the case
        // of the suffix does not matter.
        m_project = makeProject(QStringLiteral("Trip.QUEN"), m_song);
        QVERIFY(!m_project.isEmpty());
    }
    // The pending list is static and would carry media left over from one test into the windows of
    // the next.
    void cleanup() { AppDelegate::pendingMediaURLs().clear(); }

    // Nothing on this desktop reaches a process without windows: closing the last one ends
    // the event loop. The guard ends it too, but then the window is still there.
    void endsWithItsLastWindow() {
        QuenlarkApp app;
        // Checked first because the test rests on it: with the setting off, closing the windows
        // would not end exec() and only the guard would.
        QVERIFY(QApplication::quitOnLastWindowClosed());
        app.launch({});
        ProjectWindow* second = app.documents().newDocument();
        // The window opened by launch() is the first in the list, although the pointer is taken
        // after the second one exists. QPointer turns null when the window is deleted.
        QPointer<ProjectWindow> first = app.documents().windows().first();
        // Neither timer fires before exec() runs. The second window closes at once and the first
        // 100 ms later, so for a while one window is left and the loop must go on. Each window is
        // also its timer's context object, so a timer whose window has gone does not fire.
        QTimer::singleShot(0, second, [second] { second->close(); });
        QTimer::singleShot(100, first, [first] { first->close(); });
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, qApp, &QCoreApplication::quit);
        guard.start(10000);
        QApplication::exec();
        // A single-shot timer is inactive once it has fired. Still active means that the loop
        // ended within the 10 seconds by itself, not through the guard.
        QVERIFY(guard.isActive());
        QTRY_VERIFY(app.documents().windows().isEmpty());
    }

    void launchWithoutFilesOpensOneUntitledWindow() {
        QuenlarkApp app;
        app.launch({});
        QCOMPARE(titles(app.documents()), QStringList{"Untitled"});
        ProjectWindow* w = app.documents().windows().first();
        QVERIFY(w->isVisible());
        QCOMPARE(w->contentView()->size(), ContentView::kDefaultSize);
        // A loose bound: it shows that the File menu was filled without tying the test to its
        // exact items.
        QVERIFY(w->menu(ProjectWindow::Menu::file)->actions().size() > 5);
    }

    void untitledNumbering() {
        QuenlarkApp app;
        DocumentController& docs = app.documents();
        docs.newDocument();
        ProjectWindow* second = docs.newDocument();
        docs.newDocument();
        QCOMPARE(titles(docs), (QStringList{"Untitled", "Untitled 2", "Untitled 3"}));
        QVERIFY(second->close());
        // The window may leave the list only after close() has returned, so the test waits before
        // it asks for the next number.
        QTRY_COMPARE(docs.windows().size(), 2);
        docs.newDocument();
        // Closing the second window frees number 2 and the new document takes it, the lowest one
        // free. The others keep their titles and the new window goes to the end, which gives 1, 3,
        // 2.
        QCOMPARE(titles(docs), (QStringList{"Untitled", "Untitled 3", "Untitled 2"}));
    }

    // A capitalised project together with a movie: the project opens as itself, the movie goes
    // into one new untitled window and never into the project's window.
    void projectAndMediaHandedTogether() {
        QuenlarkApp app;
        app.launch({QUrl::fromLocalFile(m_movie), QUrl::fromLocalFile(m_project)});
        DocumentController& docs = app.documents();
        // The movie was handed over first, yet the project's window comes first in the list.
        QCOMPARE(titles(docs), (QStringList{"Trip", "Untitled"}));
        ProjectWindow* trip = windowTitled(docs, QStringLiteral("Trip"));
        ProjectWindow* untitled = windowTitled(docs, QStringLiteral("Untitled"));
        QTRY_COMPARE_WITH_TIMEOUT(clipNames(untitled), QStringList{"movie.mp4"}, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(clipNames(trip), QStringList{"song.wav"}, 20000);
        // Shows that something does not happen: a waiting comparison would pass at once, so a
        // stray import into the project's window gets 300 ms to appear before the clips are
        // compared again.
        QTest::qWait(300);
        QCOMPARE(clipNames(trip), QStringList{"song.wav"});
        QVERIFY(AppDelegate::pendingMediaURLs().isEmpty());
    }

    void onlyMediaOpensExactlyOneWindow() {
        QuenlarkApp app;
        // A copy of the song without a suffix, so its name does not tell that it is audio. It must
        // still arrive as a clip.
        const QString bare = m_dir.filePath(QStringLiteral("noext"));
        QFile::copy(m_song, bare);
        app.launch(
            {QUrl::fromLocalFile(m_movie), QUrl::fromLocalFile(m_song), QUrl::fromLocalFile(bare)});
        QCOMPARE(app.documents().windows().size(), 1);
        ProjectWindow* w = app.documents().windows().first();
        // The clips must stand in the order the files were handed over, whichever import finishes
        // first.
        QTRY_COMPARE_WITH_TIMEOUT(clipNames(w), (QStringList{"movie.mp4", "song.wav", "noext"}),
                                  20000);
        // The name is optional. With nothing to undo, value_or() gives an empty string and the
        // comparison fails with a readable message.
        QCOMPARE(w->project().undoActionName().value_or(QString()), QStringLiteral("Import"));
    }

    void onlyProjectsOpenNoUntitledWindow() {
        QuenlarkApp app;
        app.launch({QUrl::fromLocalFile(m_project)});
        QCOMPARE(titles(app.documents()), QStringList{"Trip"});
    }

    // The same project handed over twice, at once or later, has one window.
    void sameProjectTwice() {
        QuenlarkApp app;
        const QUrl url = QUrl::fromLocalFile(m_project);
        app.launch({url, url});
        QCOMPARE(app.documents().windows().size(), 1);
        // Another spelling of the same file, with "/./" before its name. Comparing the paths as
        // plain strings would take it for a second project.
        const QString viaDots = QFileInfo(m_project).absolutePath() + QStringLiteral("/./") +
                                QFileInfo(m_project).fileName();
        app.handOver({viaDots});
        QCOMPARE(app.documents().windows().size(), 1);
    }

    void unreadableProjectShowsErrorAndNoWindow_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("not json") << QByteArray("this is not a project");
        QTest::newRow("empty object") << QByteArray("{}");
        QTest::newRow("empty file") << QByteArray();
    }
    void unreadableProjectShowsErrorAndNoWindow() {
        QFETCH(QByteArray, contents);
        const QString path = fixtures::writeFile(m_dir, QStringLiteral("broken.quen"), contents);
        Script script;
        // The hook must be in place before launch(): the alert is answered inside that call, and
        // its entry is checked right after it.
        script.install();
        QuenlarkApp app;
        app.launch({QUrl::fromLocalFile(path)});
        QVERIFY(app.documents().windows().isEmpty());
        QCOMPARE(script.seen.size(), 1);
        QVERIFY2(script.seen.first().startsWith(QStringLiteral("alert: ")),
                 qPrintable(script.seen.first()));
        // A missing file is reported like an unreadable one. The same script goes on counting, so
        // one more alert makes two.
        const QString missing = m_dir.filePath(QStringLiteral("gone.quen"));
        app.launch({QUrl::fromLocalFile(missing)});
        QVERIFY(app.documents().windows().isEmpty());
        QCOMPARE(script.seen.size(), 2);
    }

    void handedFolderOpensNothing() {
        QuenlarkApp app;
        QDir(m_dir.path()).mkpath(QStringLiteral("shots"));
        // Has to be registered before the launch that prints it. The text must match exactly, and
        // Qt Test also fails the test if the message never comes, so this line checks the warning
        // too.
        QTest::ignoreMessage(QtWarningMsg, "Quenlark: failed to import shots: a folder");
        app.launch({QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("shots")))});
        QVERIFY(app.documents().windows().isEmpty());
    }

    // A second launch of the real program hands its files to this one, which plays the first
    // instance, and exits; relative names are resolved where the second launch ran.
    void secondLaunchReachesTheFirst() {
        QTemporaryDir runtime;
        const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        // A private runtime directory keeps the test apart from a copy of the program that the
        // user may have running. This process must have it before listen(), and the second process
        // gets the same one through its own environment.
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        SingleInstance instance;
        QVERIFY2(instance.listen(), qPrintable(instance.errorString()));
        QuenlarkApp app;
        connect(&instance, &SingleInstance::filesReceived, &app, &QuenlarkApp::handOver);

        // The path starts from the test's own directory, so it holds only while the build tree
        // keeps the program in src/app beside the tests' parent folder. The check below prints the
        // path if it is not there.
        const QString program =
            QCoreApplication::applicationDirPath() + QStringLiteral("/../src/app/quenlark");
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        second.setProcessEnvironment(env);
        // The names passed below are relative, and only this directory holds those files. They can
        // become clips only if the second process resolves them before it hands them on.
        second.setWorkingDirectory(m_dir.path());
        second.start(program, {QStringLiteral("movie.mp4"), QStringLiteral("song.wav")});
        QVERIFY(second.waitForStarted());
        // The first instance must keep answering while the second one waits for it.
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 30000);
        QCOMPARE(second.exitCode(), 0);
        QTRY_COMPARE(app.documents().windows().size(), 1);
        ProjectWindow* w = app.documents().windows().first();
        QTRY_COMPARE_WITH_TIMEOUT(clipNames(w), (QStringList{"movie.mp4", "song.wav"}), 20000);

        // A launch without files brings a window forward instead of opening another.
        second.start(program, {});
        // The same QProcess is used again and keeps its environment and working directory. As
        // above, the wait runs the event loop so that this process can answer.
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 30000);
        QCOMPARE(second.exitCode(), 0);
        // Gives an unwanted second window time to appear before the count is checked.
        QTest::qWait(100);
        QCOMPARE(app.documents().windows().size(), 1);
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
    }

    void unchangedWindowClosesWithoutAsking() {
        Script script;
        script.install();
        QuenlarkApp app;
        ProjectWindow* w = app.documents().newDocument();
        w->project().setPlayheadGlobal(3.0); // not an edit
        // The script still answers "cancel", so a prompt would make close() return false as well
        // as leave an entry in seen.
        QVERIFY(w->close());
        QVERIFY(script.seen.isEmpty());
    }

    // Cancel keeps the window and its work; Don't Save closes it; Save writes the file first.
    void closingModifiedWindowAsks_data() {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("written");
        QTest::newRow("cancel") << "cancel" << false << false;
        QTest::newRow("don't save") << "dontSave" << true << false;
        QTest::newRow("save") << "save" << true << true;
    }
    void closingModifiedWindowAsks() {
        QFETCH(QString, choice);
        QFETCH(bool, closes);
        QFETCH(bool, written);
        Script script;
        script.saveChoice = choice;
        // Each choice has a file of its own, such as "saved-cancel.quen", so the file written by
        // the "save" row cannot upset the existence check of another row.
        script.savePath = m_dir.filePath(QStringLiteral("saved-%1.quen").arg(choice));
        script.install();
        QuenlarkApp app;
        ProjectWindow* w = app.documents().newDocument();
        w->project().setCropInsetTop(0.25);
        QVERIFY(w->isWindowModified());
        // The prompt, and for "save" the file panel too, runs inside close(), so the return value
        // already reflects the answer.
        QCOMPARE(w->close(), closes);
        QCOMPARE(script.seen.first(), QStringLiteral("savePrompt: Do you want to save the changes "
                                                     "made to the document “Untitled”?"));
        QCOMPARE(QFileInfo::exists(script.savePath), written);
        if (written) {
            // An untitled document has no file yet, so choosing Save leads on to the save panel as
            // the second dialog.
            QCOMPARE(script.seen.at(1), QStringLiteral("savePanel"));
            // Reading the file back shows that the edit itself was written, not merely that a file
            // was made.
            const auto reopened = QuenDocument::fromFile(script.savePath);
            QCOMPARE(reopened->project()->cropInsetTop(), 0.25);
        }
        if (!closes) {
            QVERIFY(w->isVisible());
            QCOMPARE(w->project().cropInsetTop(), 0.25);
        }
        // A closed window may leave the list a little later, so this waits for 0. After Cancel the
        // count is 1 from the start.
        QTRY_COMPARE(app.documents().windows().size(), closes ? 0 : 1);
    }

    // The title strip's path menu follows the document's file: none before the first save,
    // the saved file and its folders after it.
    void pathMenuFollowsTheFile() {
        Script script;
        script.savePath = m_dir.filePath(QStringLiteral("path-menu.quen"));
        script.install();
        QuenlarkApp app;
        ProjectWindow* w = app.documents().newDocument();
        TitleStrip* strip = w->contentView()->titleStrip();
        // Refreshed by hand here and after saving, so the checks do not depend on when the strip
        // refreshes itself.
        strip->refreshDocumentChrome();
        QCOMPARE(strip->documentTitle(), QStringLiteral("Untitled"));
        QCOMPARE(strip->pathMenuEntries().size(), 1);
        QCOMPARE(strip->pathMenuEntries().first().title, QStringLiteral("Unsaved Document"));
        QVERIFY(app.documents().saveAs(*w));
        strip->refreshDocumentChrome();
        // The title leaves the suffix out, while the menu entry shows the whole file name.
        QCOMPARE(strip->documentTitle(), QStringLiteral("path-menu"));
        QCOMPARE(strip->pathMenuEntries().first().title, QStringLiteral("path-menu.quen"));
        QCOMPARE(strip->pathMenuEntries().first().url, QUrl::fromLocalFile(script.savePath));
        // The second entry is the folder that holds the file, here the temporary directory.
        QCOMPARE(strip->pathMenuEntries().at(1).title, QFileInfo(m_dir.path()).fileName());
    }

    // Quitting asks for each modified window in turn and stops at the first Cancel.
    void quitAsksOneWindowAtATime() {
        Script script;
        script.install();
        QuenlarkApp app;
        ProjectWindow* first = app.documents().newDocument();
        ProjectWindow* second = app.documents().newDocument();
        app.documents().newDocument(); // unchanged: no question
        first->project().setCropInsetTop(0.1);
        second->project().setCropInsetTop(0.1);
        script.saveChoice = QStringLiteral("dontSave");
        // Replaces the hook that install() set, because this test needs a different answer for
        // each dialog and wants the window titles instead of the texts. The Script's destructor
        // still removes it.
        QtPanels::setDialogHook([&](QDialog* d) {
            auto* box = qobject_cast<QMessageBox*>(d);
            QVERIFY(box);
            script.seen << box->windowTitle();
            // The title has already been added, so the size is 1 during the first prompt: that one
            // gets Don't Save and the next one Cancel.
            const QString which = script.seen.size() == 1 ? QStringLiteral("dontSaveButton")
                                                          : QStringLiteral("cancelButton");
            QTest::mouseClick(box->findChild<QPushButton*>(which), Qt::LeftButton);
        });
        QVERIFY(!app.quit());
        QCOMPARE(script.seen, (QStringList{"Untitled", "Untitled 2"}));
        // The first window was closed by its own answer and stays closed although the quit was
        // then called off. The two that remain keep their numbers.
        QTRY_COMPARE(titles(app.documents()), (QStringList{"Untitled 2", "Untitled 3"}));
    }

    // An export still running when the last window closes does not keep the process: the
    // application's end cancels it, and the pool it runs on is free to wind down.
    void closingTheLastWindowEndsARunningExport() {
        // Held in an optional so that the test can end the application at a chosen moment, while
        // the session and its run are still there to be looked at.
        std::optional<QuenlarkApp> app;
        app.emplace();
        app->launch({});
        QPointer<ProjectWindow> window = app->documents().windows().first();
        av::Composition comp;
        const qint64 ticks = av::ticksFromSeconds(1.0);
        comp.tracks << av::Track{av::MediaType::video, {av::Edit{m_movie, 0, ticks, 0, ticks}}};
        av::ExportSession session(comp, m_dir.filePath(QStringLiteral("held.mp4")),
                                  av::ExportPreset::highestQuality);
        // The test keeps its own pointer beside the one given to the session, to see when the
        // first frame is asked for.
        auto compositor = std::make_shared<HoldingCompositor>();
        av::CustomVideoComposition custom;
        custom.compositor = compositor;
        custom.renderSize = QSize(160, 120);
        session.setCustomVideoComposition(custom);
        // The lambda uses the session by reference on a pool thread, so the session must outlive
        // the run. Neither the window nor the application is handed this session.
        QFuture<void> run = QtConcurrent::run(workPool(), [&] { session.exportSynchronously(); });
        // Whatever fails below, the run ends before the session it uses goes away.
        const auto end = qScopeGuard([&] {
            // Cancel comes before the wait: the compositor holds its frames until then, so waiting
            // first would never end. The guard is declared after the session and the run and so
            // goes first when the test is left. If all went well the run is already over and this
            // returns at once.
            session.cancel();
            run.waitForFinished();
        });
        // Closing must not begin before a frame is being held. Only then is the export surely in
        // the middle of its work and unable to finish by itself.
        QTRY_VERIFY_WITH_TIMEOUT(compositor->asked, 60000);
        QTimer::singleShot(0, window, [window] { window->close(); });
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, qApp, &QCoreApplication::quit);
        guard.start(60000);
        QApplication::exec();
        // As in endsWithItsLastWindow(), an active guard means that the loop ended because the
        // window closed, even with the export still running.
        QVERIFY(guard.isActive());
        app.reset();
        QTRY_VERIFY_WITH_TIMEOUT(run.isFinished(), 60000);
        QCOMPARE(session.status(), av::ExportStatus::cancelled);
        // A cancelled export must leave no partial file behind.
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("held.mp4"))));
    }

    // The command line as desktop programs read it.
    void commandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QStringList>("files");
        // The outcomes are passed as int, which Qt Test can store in a column without the enum
        // being registered as a metatype.
        const int run = int(CommandLine::Outcome::run), help = int(CommandLine::Outcome::help),
                  version = int(CommandLine::Outcome::version),
                  error = int(CommandLine::Outcome::error);
        QTest::newRow("nothing") << QStringList{} << run << QStringList{};
        // Names with spaces and file URLs come through exactly as typed; nothing is resolved at
        // this stage.
        QTest::newRow("files") << QStringList{"a.mp4", "/media/b c.quen", "file:///x/y.mov"} << run
                               << QStringList{"a.mp4", "/media/b c.quen", "file:///x/y.mov"};
        QTest::newRow("--help") << QStringList{"--help"} << help << QStringList{};
        QTest::newRow("-h with files") << QStringList{"a.mp4", "-h"} << help << QStringList{};
        QTest::newRow("--version") << QStringList{"--version"} << version << QStringList{};
        QTest::newRow("-v") << QStringList{"-v"} << version << QStringList{};
        QTest::newRow("--help-all")
            << QStringList{"--help-all"} << int(CommandLine::Outcome::helpAll) << QStringList{};
        // One unknown option spoils the whole line: the file named after it is not returned.
        QTest::newRow("unknown long option")
            << QStringList{"--bogus", "a.mp4"} << error << QStringList{};
        QTest::newRow("a dash name is an option")
            << QStringList{"-x.mp4"} << error << QStringList{};
        // Only names that begin with a dash are changed: "-x.mp4" becomes "./-x.mp4" and "--help"
        // becomes "./--help", the same files in a form that cannot be read as options. "a.mp4"
        // stays as it is.
        QTest::newRow("-- ends the options") << QStringList{"a.mp4", "--", "-x.mp4", "--help"}
                                             << run << QStringList{"a.mp4", "./-x.mp4", "./--help"};
    }
    void commandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(int, outcome);
        QFETCH(QStringList, files);
        // The first argument stands for the program's name, as in argv, and must not turn up among
        // the files.
        const CommandLine line = parseCommandLine(QStringList{"quenlark"} + arguments);
        QCOMPARE(int(line.outcome), outcome);
        QCOMPARE(line.files, files);
        QCOMPARE(line.exitStatus() != 0, outcome == int(CommandLine::Outcome::error));
        if (outcome == int(CommandLine::Outcome::error))
            QVERIFY2(line.text.contains(QStringLiteral("Unknown option")), qPrintable(line.text));
    }

    // The real program: help and version on standard output and exit 0 (with no display to be
    // had), an unknown option on standard error and a failing exit, and a file whose name begins
    // with a dash handed to the running instance after "--".
    void programAnswersTheCommandLine() {
        const QString program =
            QCoreApplication::applicationDirPath() + QStringLiteral("/../src/app/quenlark");
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
        QTemporaryDir runtime;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        struct Ran {
            // Stays -1 when the program could not be started or did not finish in time, and is set
            // to -1 after a crash, so it never looks like an exit code of the program.
            int status = -1;
            QString out, err;
        };
        // Blocks until the program ends, which is fine for runs that need no answer from this
        // process. The launch at the end of this test does need one, so it is waited for with the
        // event loop running.
        auto launch = [&](const QStringList& args, const QProcessEnvironment& e) {
            QProcess p;
            p.setProcessEnvironment(e);
            p.setWorkingDirectory(m_dir.path());
            p.start(program, args);
            Ran ran;
            if (!p.waitForStarted() || !p.waitForFinished(60000)) {
                // Killed and waited for, so that the QProcess is not destroyed while its program
                // still runs.
                p.kill();
                p.waitForFinished();
                return ran;
            }
            ran.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
            ran.out = QString::fromUtf8(p.readAllStandardOutput());
            ran.err = QString::fromUtf8(p.readAllStandardError());
            return ran;
        };

        // No display at all: help and version are answered before one is needed.
        QProcessEnvironment bare = env;
        bare.remove(QStringLiteral("QT_QPA_PLATFORM"));
        bare.remove(QStringLiteral("DISPLAY"));
        bare.remove(QStringLiteral("WAYLAND_DISPLAY"));
        Ran help = launch({QStringLiteral("--help")}, bare);
        QCOMPARE(help.status, 0);
        QVERIFY2(help.out.contains(QStringLiteral("Usage:")) &&
                     help.out.contains(QStringLiteral("--version")) &&
                     help.out.contains(QStringLiteral("[files...]")),
                 qPrintable(help.out));
        QCOMPARE(help.err, QString());
        // Run with the offscreen platform, unlike plain help. The long help also lists Qt's own
        // options, of which "-platform" is one.
        Ran all = launch({QStringLiteral("--help-all")}, env);
        QCOMPARE(all.status, 0);
        QVERIFY2(all.out.contains(QStringLiteral("-platform")), qPrintable(all.out));
        Ran version = launch({QStringLiteral("--version")}, bare);
        QCOMPARE(version.status, 0);
        QCOMPARE(version.out, QStringLiteral("Quenlark %1\n").arg(kApplicationVersion));
        QCOMPARE(version.err, QString());

        Ran unknown = launch({QStringLiteral("--bogus"), QStringLiteral("movie.mp4")}, env);
        // Greater than 0, not merely different from 0, because a crash or a time-out gives -1 and
        // must not pass as a refusal.
        QVERIFY(unknown.status > 0);
        QVERIFY2(unknown.err.contains(QStringLiteral("bogus")), qPrintable(unknown.err));
        QCOMPARE(unknown.out, QString());

        // QFile::copy() does not overwrite, so no other test may leave a file of this name in the
        // shared directory.
        QVERIFY(QFile::copy(m_movie, m_dir.filePath(QStringLiteral("-x.mp4"))));
        const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        // A failing check returns from the test at once; the scope guard puts the variable back on
        // that path too.
        auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", oldRuntime); });
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        SingleInstance instance;
        QVERIFY2(instance.listen(), qPrintable(instance.errorString()));
        // A spy takes the place of an application here: only the list that is handed over matters,
        // and no window opens for it.
        QSignalSpy received(&instance, &SingleInstance::filesReceived);
        QProcess second;
        second.setProcessEnvironment(env);
        second.setWorkingDirectory(m_dir.path());
        second.start(program, {QStringLiteral("--"), QStringLiteral("-x.mp4")});
        QVERIFY(second.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 30000);
        QCOMPARE(second.exitCode(), 0);
        QTRY_COMPARE(received.size(), 1);
        // The file arrives as an absolute path, resolved in the second process's directory, and
        // the "--" is not part of the list.
        QCOMPARE(
            received.first().first().toStringList(),
            QStringList{QFileInfo(m_dir.filePath(QStringLiteral("-x.mp4"))).absoluteFilePath()});
    }

    void checkForUpdatesWithoutFeed() {
        QuenlarkApp app;
        app.checkForUpdates();
        // The box is not returned to the caller, so it is looked up among the visible top-level
        // widgets by object name. The cast on the null gives both return statements the same type,
        // which the lambda's deduced return type needs.
        auto find = [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<QMessageBox*>(w);
                    b && b->objectName() == u"updateMessage" && b->isVisible())
                    return b;
            return static_cast<QMessageBox*>(nullptr);
        };
        QTRY_VERIFY(find());
        QMessageBox* box = find();
        QCOMPARE(box->text(),
                 QStringLiteral("Updates for Quenlark come from your system's package manager."));
        box->close();
    }
};

// Makes the QApplication that all tests share, which is why qApp exists before any QuenlarkApp is
// built. The moc file is included below because the Q_OBJECT class is defined in this source and
// not in a header.
QTEST_MAIN(TestApplication)
#include "tst_application.moc"
