// A project window driven offscreen: its sizes, files dropped on it, the first appearance,
// the footer height, the preview's context menu, the Edit menu after a fast undo and the
// modified mark of a reopened project.
#include "model/project.h"
#include "model/quen_document.h"
#include "support/background_work.h"
#include "support/fixtures.h"
#include "window/content_view.h"
#include "window/drop_outline.h"
#include "window/footer_card.h"
#include "window/preview_area.h"
#include "window/project_window.h"
#include "window/window_edit_tracker.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QTest>

namespace {

// Sends a file drag over the content and drops it, as a window manager would.
bool dropUrls(ContentView* view, const QList<QUrl>& urls, bool* targetedDuringDrag = nullptr) {
    // The mime data sits on the stack and both events keep just a pointer to it. That works
    // because sendEvent delivers synchronously, so it outlives both deliveries; posting the events
    // instead would leave them pointing at a dead object.
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = view->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &enter);
    // A refused enter ends the drag here: no drop event is sent, and targetedDuringDrag keeps
    // whatever value the caller gave it.
    if (!enter.isAccepted())
        return false;
    // The view has to be asked between the two events, since the targeted state is expected to be
    // gone once the drop has been handled.
    if (targetedDuringDrag)
        *targetedDuringDrag = view->isTargetedForDrop();
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &drop);
    return drop.isAccepted();
}

QStringList reversedCopies() {
    return QDir(QDir::tempPath()).entryList({QStringLiteral("quenlark-reversed-*")}, QDir::Files);
}

// Lets every load and render end and its continuation run on this thread.
void settle() {
    for (int i = 0; i < 3; ++i) {
        support::waitForBackgroundWork();
        QTest::qWait(30);
    }
}

// Reduces the clips to bare file names in project order, so a test can compare the order of an
// import without knowing the temporary directory.
QStringList fileNames(const Project& p) {
    QStringList names;
    for (const Clip& c : p.clips())
        names << QFileInfo(c.url.toLocalFile()).fileName();
    return names;
}

} // namespace

class TestProjectWindow : public QObject {
    Q_OBJECT
private:
    // Holds the media that the tests share. The directory and its files are deleted with this
    // object, so the paths below stay valid for the whole run.
    QTemporaryDir m_dir;
    QString m_video, m_audio, m_second;

private slots:
    // Loads and renders started by the cases end before the program does.
    void cleanupTestCase() { support::waitForBackgroundWork(); }
    void initTestCase() {
        m_video = fixtures::makeVideo(m_dir, QStringLiteral("c.mp4"), 1.0, 160, 120, 30, 30, true);
        m_audio = fixtures::makeAudio(m_dir, QStringLiteral("a.wav"), 1.0);
        m_second = fixtures::makeVideo(m_dir, QStringLiteral("b.mov"), 1.0, 160, 120);
        QVERIFY(!m_video.isEmpty() && !m_audio.isEmpty() && !m_second.isEmpty());
    }

    void sizes() {
        QuenDocument doc;
        ProjectWindow window(*doc.project());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.contentView()->size(), ContentView::kDefaultSize);
        // Asks for far less than the minimum. The window has to hold the content at 640 by 762 or
        // more, so the checks below are lower bounds and not an exact size.
        window.resize(100, 100);
        QTest::qWait(20);
        QVERIFY(window.contentView()->width() >= 640);
        QVERIFY(window.contentView()->height() >= 762);
        QCOMPARE(window.contentView()->minimumSize(), QSize(640, 762));
    }

    // Three files dropped at once are imported in the order given, as one undo step.
    void dropImportsInOneStep() {
        QuenDocument doc;
        Project& p = *doc.project();
        ProjectWindow window(p);
        window.show();
        bool targeted = false;
        // The order given is b, c, a, which is neither alphabetical nor the order in which the
        // fixtures were made. An import that sorted the files, or added them as they finished
        // loading, could therefore be told apart from one that keeps the drop order.
        QVERIFY(dropUrls(window.contentView(),
                         {QUrl::fromLocalFile(m_second), QUrl::fromLocalFile(m_video),
                          QUrl::fromLocalFile(m_audio)},
                         &targeted));
        QVERIFY(targeted);
        QVERIFY(!window.contentView()->isTargetedForDrop());
        // The drop returns before the clips exist, so this polls with the event loop running.
        // Names and undo state mean something only once all three have arrived.
        QTRY_COMPARE_WITH_TIMEOUT(p.clips().size(), 3, 20000);
        QCOMPARE(fileNames(p), (QStringList{"b.mov", "c.mp4", "a.wav"}));
        QCOMPARE(p.undoActionName().value_or(QString()), QStringLiteral("Import"));
        // A single undo has to remove all three clips and leave nothing further to undo. With one
        // step per file, two clips would remain here.
        p.undo();
        QVERIFY(p.clips().isEmpty());
        QVERIFY(!p.canUndo());
    }

    // Folders, other URL schemes and files that are not media import nothing; each is logged;
    // the drop still counts as accepted.
    void badDropsImportNothing() {
        QuenDocument doc;
        Project& p = *doc.project();
        ProjectWindow window(p);
        window.show();
        const QString notes = fixtures::writeFile(m_dir, QStringLiteral("notes.txt"), "not media");
        QDir(m_dir.path()).mkpath(QStringLiteral("folder"));
        // The expected warnings are registered before the drop that causes them. Qt Test also
        // fails the function if a registered message never arrives, so these lines check that each
        // bad item is logged and do not merely silence the output.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Quenlark: failed to import folder")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^Quenlark: failed to import https://example")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^Quenlark: failed to import notes.txt")));
        QVERIFY(dropUrls(window.contentView(),
                         {QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("folder"))),
                          QUrl(QStringLiteral("https://example.com/x.mp4")),
                          QUrl::fromLocalFile(notes)}));
        // There is no event to wait for when nothing is to happen, so a fixed pause gives a
        // wrongly started import the time to show up.
        QTest::qWait(1500);
        QVERIFY(p.clips().isEmpty());
        // Only folders and foreign URLs: nothing reaches the import, so no step either.
        QuenDocument other;
        ProjectWindow second(*other.project());
        second.show();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("a folder$")));
        QVERIFY(dropUrls(second.contentView(),
                         {QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("folder")))}));
        // Checked straight after the drop, with no pause, because the folder is turned away before
        // any import begins.
        QVERIFY(!other.project()->canUndo());
        QVERIFY(second.contentView()->handleDrop({})); // accepted, and nothing happens
        // A drag that carries no file at all is not taken, and shows no outline.
        bool targeted = true;
        // With a foreign URL alone the enter event itself is refused, so the helper returns false
        // without sending a drop. In the mixed drop above the same kind of URL was let in because
        // local files came with it.
        QVERIFY(!dropUrls(second.contentView(), {QUrl(QStringLiteral("https://example.com/a.mp4"))},
                          &targeted));
        QVERIFY(!second.contentView()->isTargetedForDrop());
        QVERIFY(!other.project()->canUndo());
    }

    // The outline lies above everything and the mouse passes through it.
    void outlineAboveAndTransparent() {
        QuenDocument doc;
        ProjectWindow window(*doc.project());
        window.show();
        ContentView* view = window.contentView();
        DropOutline* outline = view->dropOutline();
        QCOMPARE(outline->geometry(), view->rect());
        QVERIFY(outline->testAttribute(Qt::WA_TransparentForMouseEvents));
        QWidget* late = new QWidget(view); // a child added later does not cover it
        late->show();
        const QList<QWidget*> kids =
            view->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        // Qt keeps child widgets in stacking order, the topmost last, and a new child normally
        // goes on top. For the outline to be last here, the view must have raised it again after
        // the late child was added.
        QCOMPARE(kids.last(), static_cast<QWidget*>(outline));
        // childAt passes over widgets that are transparent for mouse events, so whatever lies at
        // the centre, it must not be the outline.
        QCOMPARE(view->childAt(view->rect().center()) == outline, false);
    }

    void firstAppearance() {
        QuenDocument doc;
        Project& p = *doc.project();
        // The height that a project holds before any window has measured its footer. The last
        // check of this test expects the measured height in its place.
        QCOMPARE(p.footerHeight(), 282.0);
        ProjectWindow window(p);
        QList<QUrl> pending{QUrl::fromLocalFile(m_video), QUrl::fromLocalFile(m_audio)};
        int asked = 0;
        // The source hands over its list by swapping it with an empty one, so the same files
        // cannot be taken twice. The counter shows how often the view asks, separately from what
        // it receives.
        window.contentView()->setPendingMediaSource([&] {
            ++asked;
            QList<QUrl> taken;
            taken.swap(pending);
            return taken;
        });
        // Building the window does not yet connect the project to the edit tracker; showing it
        // does. That order is what keeps edits made before the first appearance from marking the
        // window.
        QVERIFY(p.systemUndoManager() == nullptr);
        window.show();
        // The cast is there for QCOMPARE, which needs both sides to have the same pointer type.
        QCOMPARE(p.systemUndoManager(), static_cast<EditTracker*>(window.editTracker()));
        QCOMPARE(asked, 1);
        QTRY_COMPARE_WITH_TIMEOUT(p.clips().size(), 2, 20000);
        QCOMPARE(fileNames(p), (QStringList{"c.mp4", "a.wav"}));
        // Shown again: the list is empty now and nothing more is imported.
        window.hide();
        window.show();
        // The view asks again on the second show, so it is the drained source that prevents a
        // second import, not a flag in the view.
        QCOMPARE(asked, 2);
        QTest::qWait(200);
        QCOMPARE(p.clips().size(), 2);
        // The measured footer is what the project holds.
        QTRY_COMPARE(p.footerHeight(), double(window.contentView()->footerCard()->height()));
    }

    // The edit tracker marks the window once the content has appeared.
    void changesMarkTheWindow() {
        QuenDocument doc;
        ProjectWindow window(*doc.project());
        // The tracker is attached when the window is shown, so this edit goes unnoticed while the
        // same setter called after show() marks the window.
        doc.project()->setCropInsetTop(0.1); // before the window is shown: not marked
        QVERIFY(!window.isWindowModified());
        window.show();
        doc.project()->setCropInsetTop(0.2);
        QVERIFY(window.isWindowModified());
        // Qt shows the modified state of a window only where its title has this placeholder.
        // Without it, isWindowModified() would still be true but the user would see no mark.
        QVERIFY(window.windowTitle().contains(QStringLiteral("[*]")));
    }

    // The card mirrors the player the preview hands out, and lets go when there is none.
    void reflectionFollowsThePreview() {
        QuenDocument doc;
        Project& p = *doc.project();
        ProjectWindow window(p);
        window.show();
        ContentView* view = window.contentView();
        QVERIFY(!view->footerCard()->hasReflection());
        // Calls the drop handler directly, since the drag events play no part here. The three
        // waits that follow take import, player and reflection in turn, so a timeout tells which
        // stage did not come.
        view->handleDrop({QUrl::fromLocalFile(m_video)});
        QTRY_COMPARE_WITH_TIMEOUT(p.clips().size(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(view->livePreviewPlayer() != nullptr, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(view->footerCard()->hasReflection(), 20000);
        const QImage picture = view->footerCard()->reflectionImage();
        QVERIFY(!picture.isNull());
        QVERIFY(picture.width() <= view->footerCard()->cardRect().width() / 4);
        p.undo();
        QVERIFY(p.clips().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(view->livePreviewPlayer() == nullptr, 20000);
        // Not polled: by the time the view reports no player, the card must already have let go of
        // its reflection.
        QVERIFY(!view->footerCard()->hasReflection());
    }

    void playerTimeClamped_data() {
        QTest::addColumn<double>("reported");
        QTest::addColumn<double>("playhead");
        QTest::newRow("inside") << 0.4 << 0.4;
        // The clip built below runs from 0 to 1 second, so a reported 5.0 is held at 1.0, while
        // 0.4 passes unchanged.
        QTest::newRow("beyond the end") << 5.0 << 1.0;
    }
    void playerTimeClamped() {
        QFETCH(double, reported);
        QFETCH(double, playhead);
        QuenDocument doc;
        Project& p = *doc.project();
        Clip c;
        c.id = QUuid::createUuid();
        c.hasVideo = true;
        c.outSeconds = 1.0;
        c.fullDurationSeconds = 1.0;
        c.naturalSize = QSizeF(160, 120);
        p.setClips({c});
        ProjectWindow window(p);
        // The window is never shown in this test and the clip has no file, so no real player
        // competes with the time that is passed in.
        window.contentView()->applyPlayerTime(reported);
        QCOMPARE(p.playheadGlobal(), playhead);
    }

    void previewMenu() {
        QuenDocument doc;
        Project& p = *doc.project();
        ProjectWindow window(p);
        PreviewArea* area = window.contentView()->previewArea();
        // The menu is made without a parent, so no widget will delete it and the unique_ptr has
        // to.
        std::unique_ptr<QMenu> empty(area->makeContextMenu(nullptr));
        QVERIFY(empty->isEmpty());
        Clip c;
        c.id = QUuid::createUuid();
        c.hasVideo = true;
        c.outSeconds = 2.0;
        c.fullDurationSeconds = 2.0;
        c.naturalSize = QSizeF(160, 120);
        p.setClips({c});
        std::unique_ptr<QMenu> menu(area->makeContextMenu(nullptr));
        const QList<QAction*> items = menu->actions();
        // The separator counts as an action, which makes three entries for two commands and puts
        // the crop command at index 2.
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0]->text(), QStringLiteral("Copy Current Frame"));
        QVERIFY(items[1]->isSeparator());
        QCOMPARE(items[2]->text(), QStringLiteral("Crop…"));
        items[2]->trigger();
        QVERIFY(p.showCropSheet());
        // Past the end of the video there is nothing under the playhead.
        p.setShowCropSheet(false);
        // The clip ends at 2.0 and the playhead stands exactly there, so the end is exclusive: the
        // frame at 2.0 no longer belongs to the clip and the menu comes out empty.
        p.setPlayheadGlobal(2.0);
        std::unique_ptr<QMenu> after(area->makeContextMenu(nullptr));
        QVERIFY(after->isEmpty());
    }

    // Which overlays the project calls for (the widgets come from their own modules).
    void overlayConditions() {
        QuenDocument doc;
        Project& p = *doc.project();
        ProjectWindow window(p);
        PreviewArea* area = window.contentView()->previewArea();
        using L = PreviewArea::Layer;
        QVERIFY(area->wantsLayer(L::emptyState));
        QVERIFY(!area->wantsLayer(L::audioPreview));
        QVERIFY(!area->wantsLayer(L::cropOverlay));
        // This inset stays set for the rest of the test. It is why the crop overlay is wanted
        // later, as soon as a video clip lies under the playhead, without the inset being set
        // again.
        p.setCropInsetTop(0.2); // no video: no overlay
        QVERIFY(!area->wantsLayer(L::cropOverlay));
        Clip audio;
        audio.id = QUuid::createUuid();
        audio.hasAudio = true;
        audio.outSeconds = 1.0;
        audio.fullDurationSeconds = 1.0;
        p.setClips({audio});
        QVERIFY(area->wantsLayer(L::audioPreview));
        QVERIFY(!area->wantsLayer(L::emptyState));
        Clip video = audio;
        // The copy needs its own id, because clips are told apart by it. It keeps the audio flag
        // and the length of one second.
        video.id = QUuid::createUuid();
        video.hasVideo = true;
        video.naturalSize = QSizeF(160, 120);
        p.setClips({audio, video});
        QVERIFY(!area->wantsLayer(L::audioPreview));
        QVERIFY(area->wantsLayer(L::cropOverlay));
        p.setPlayheadGlobal(1.5); // beyond the end
        QVERIFY(area->wantsLayer(L::audioPreview));
        auto* overlay = new QWidget;
        area->setLayer(L::audioPreview, overlay);
        // isHidden() is used because the window is never shown: isVisible() would be false for any
        // child here, whereas isHidden() tells whether the overlay itself was hidden.
        QVERIFY(!overlay->isHidden());
        p.setPlayheadGlobal(0.5);
        // Moving the playhead back under the video is enough to hide the overlay; the area follows
        // the project without a further call.
        QVERIFY(overlay->isHidden());
    }

    // Split or unlink, then Undo at once, before the second part has landed: the Edit menu's
    // Redo names the step and redoes it.
    void fastUndoLeavesARedoThatRedoes_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("name");
        QTest::newRow("split") << "splitCommand" << "Split";
        QTest::newRow("unlink") << "linkCommand" << "Unlink Audio";
    }
    void fastUndoLeavesARedoThatRedoes() {
        QFETCH(QString, command);
        QFETCH(QString, name);
        QuenDocument doc;
        Project& p = *doc.project();
        ProjectWindow window(p);
        window.show();
        Clip c = Clip::probe(QUrl::fromLocalFile(m_video), std::nullopt, QUuid::createUuid());
        p.setClips({c});
        p.setSelectedClipID(c.id);
        p.setPlayheadGlobal(0.5);
        auto action = [&](const char* objectName) {
            return window.findChild<QAction*>(QString::fromLatin1(objectName));
        };
        QAction* edit = window.findChild<QAction*>(command);
        QAction* undo = action("undoCommand");
        QAction* redo = action("redoCommand");
        QVERIFY(edit && undo && redo);
        edit->trigger();
        undo->trigger();
        settle();
        QCOMPARE(p.clips(), QList<Clip>{c});
        // The Edit menu, as it opens.
        QMenu* menu = nullptr;
        for (QObject* o : redo->associatedObjects())
            menu = menu ? menu : qobject_cast<QMenu*>(o);
        QVERIFY(menu);
        emit menu->aboutToShow();
        QVERIFY(redo->isEnabled());
        QCOMPARE(redo->text(), QStringLiteral("Redo ") + name);
        redo->trigger();
        QCOMPARE(p.clips().size(), qsizetype(2));
        QCOMPARE(p.clips().first().id, c.id);
        emit menu->aboutToShow();
        QCOMPARE(undo->text(), QStringLiteral("Undo ") + name);
        QVERIFY(!redo->isEnabled());
    }

    // A reopened project renders its reversed clip again (or finds its copy again): nothing the
    // user did, so the window stays unmodified; and a second reopen makes no new copy.
    void reopenedReversedClipStaysUnmodified() {
        const QString path = m_dir.filePath(QStringLiteral("reversed.quen"));
        {
            QuenDocument made;
            Clip c = Clip::probe(QUrl::fromLocalFile(m_video), std::nullopt, QUuid::createUuid());
            c.isReversed = true;
            c.forwardInSeconds = 0.2;
            c.forwardOutSeconds = 0.8;
            c.inSeconds = 0.0;
            c.outSeconds = 0.6;
            made.project()->setClips({c});
            made.save(path);
        }
        QStringList copies;
        for (int round = 0; round < 2; ++round) {
            std::unique_ptr<QuenDocument> doc = QuenDocument::fromFile(path);
            Project& p = *doc->project();
            ProjectWindow window(p);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QVERIFY(QTest::qWaitFor(
                [&] { return !p.clips().isEmpty() && p.clips().first().reversedURL; }, 60000));
            settle();
            QVERIFY(!window.isWindowModified());
            QCOMPARE(p.clips().first().inSeconds, 0.0);
            QCOMPARE(p.clips().first().outSeconds, 0.6);
            if (round == 1)
                QCOMPARE(reversedCopies(), copies);
            copies = reversedCopies();
            QVERIFY(!copies.isEmpty());
        }
    }
};

QTEST_MAIN(TestProjectWindow)
#include "tst_project_window.moc"
