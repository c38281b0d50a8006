// Import of media files: placement at the end of the timeline, selection, the one "Import" step,
// the failure log line, batches queued behind a hydration, and a project closed mid-import.
#include "model/project.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/fake_panels.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {

using support::LogCapture;
using support::FakePanels;

// Builds a clip without probing: the length, streams and fingerprint are set by hand and the path
// names no real file. The in point keeps its default, so syntheticClip(6, 2, ...) is expected to
// end at 8.
Clip syntheticClip(double start, double length, bool video, bool audio) {
    Clip c;
    c.id = QUuid::createUuid();
    c.url = QUrl::fromLocalFile(QStringLiteral("/nonexistent/synthetic.mov"));
    c.displayName = QStringLiteral("synthetic.mov");
    c.hasVideo = video;
    c.hasAudio = audio;
    c.fullDurationSeconds = length;
    c.outSeconds = length;
    c.startOnTimeline = start;
    c.fingerprint = QStringLiteral("v:1:2x2");
    return c;
}

QUrl fileUrl(const QString& path) {
    return QUrl::fromLocalFile(path);
}

} // namespace

// Media files are made once and shared, while each test builds its own Project. importURLs returns
// before the files have landed, so results are polled with QTRY macros, which keep the event loop
// running until the condition holds or the timeout fails the test.
class TestImport : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString m_a10, m_c5, m_broken;

private slots:
    void initTestCase() {
        QVERIFY(fixtures::makeMedia(m_dir, {{&m_a10, "A.mp4", 10}, {&m_c5, "C.mp4", 5, true}}));
        m_broken = fixtures::writeFile(m_dir, "B.mp4", "this is not a movie");
        QVERIFY(!m_broken.isEmpty());
    }

    void threeFilesMiddleBroken() {
        LogCapture log;
        auto project = std::make_shared<Project>();
        project->importURLs({fileUrl(m_a10), fileUrl(m_broken), fileUrl(m_c5)});
        // The undo step exists as soon as importURLs returns, before a file has landed; compare
        // importWaitsForHydration, where it comes later.
        QCOMPARE(project->undoActionName(), std::optional<QString>(QStringLiteral("Import")));
        // The token rises by one for each file that lands and not for a failed one, so three URLs
        // with one broken give 2. Files are handled in list order, so by the time C.mp4 counts,
        // the failure of B.mp4 is already logged and needs no wait below.
        QTRY_COMPARE_WITH_TIMEOUT(project->compositionToken(), qint64(2), 30000);

        const QList<Clip> clips = project->clips();
        QCOMPARE(clips.size(), 2);
        QCOMPARE(clips[0].displayName, QStringLiteral("A.mp4"));
        QCOMPARE(clips[0].startOnTimeline, 0.0);
        QCOMPARE(clips[1].displayName, QStringLiteral("C.mp4"));
        // End to end: C starts where A ends.
        QCOMPARE(clips[1].startOnTimeline, Project::timelineEnd(clips[0]));
        QVERIFY(qAbs(clips[1].startOnTimeline - 10.0) < 0.05);
        QCOMPARE(project->selectedClipID(), std::optional<QUuid>(clips[0].id));
        QVERIFY(clips[0].bookmark && clips[1].bookmark);

        const QStringList failures =
            log.startingWith(QStringLiteral("Quenlark: failed to import "));
        QCOMPARE(failures.size(), 1);
        // The size check demands some text after the prefix, so a line without a reason fails.
        QVERIFY2(failures[0].startsWith(QStringLiteral("Quenlark: failed to import B.mp4: ")) &&
                     failures[0].size() >
                         QStringLiteral("Quenlark: failed to import B.mp4: ").size(),
                 qPrintable(failures[0]));

        // One undo removes the whole batch.
        project->undo();
        QVERIFY(project->clips().isEmpty());
        QVERIFY(!project->canUndo());
    }

    // Dropped files that FFmpeg could read but that are no media (a text file would become a
    // short clip of ANSI art) are skipped with the import failure line.
    void nonMediaFilesAreSkipped() {
        const QString notes = fixtures::writeFile(
            m_dir, "notes.txt", QByteArray("Shot list, day two: the harbour.\n").repeated(100));
        const QString words =
            fixtures::writeFile(m_dir, "words.srt", "1\n00:00:01,000 --> 00:00:02,000\nHi\n");
        const QString still = m_dir.filePath("still.png");
        QVERIFY(fixtures::ffmpeg(
            {"-f", "lavfi", "-i", "testsrc2=size=64x64", "-frames:v", "1", still}));
        LogCapture log;
        auto project = std::make_shared<Project>();
        project->importURLs({fileUrl(notes), fileUrl(words), fileUrl(still), fileUrl(m_c5)});
        // C.mp4 is last in the list and the one file accepted, so a token of 1 means the batch has
        // reached its end.
        QTRY_COMPARE_WITH_TIMEOUT(project->compositionToken(), qint64(1), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(
            log.startingWith(QStringLiteral("Quenlark: failed to import ")).size(), 3, 30000);
        QCOMPARE(project->clips().size(), 1);
        QCOMPARE(project->clips()[0].displayName, QStringLiteral("C.mp4"));
        const QStringList failures =
            log.startingWith(QStringLiteral("Quenlark: failed to import "));
        const QStringList refused{"notes.txt", "words.srt", "still.png"};
        // arg() replaces both %1 markers at once, so the file name is expected twice in the line.
        // contains() compares whole lines and leaves their order open.
        for (const QString& name : refused)
            QVERIFY2(failures.contains(QStringLiteral("Quenlark: failed to import %1: Could not "
                                                      "open “%1”: it is not a movie or audio "
                                                      "file.")
                                           .arg(name)),
                     qPrintable(failures.join('\n')));
    }

    void selectionAfterImport_data() {
        QTest::addColumn<int>("before"); // 0 nothing, 1 a clip, 2 only a gap
        QTest::newRow("nothing-selected") << 0;
        QTest::newRow("clip-selected") << 1;
        QTest::newRow("gap-selected") << 2;
    }
    void selectionAfterImport() {
        QFETCH(int, before);
        auto project = std::make_shared<Project>();
        const Clip first = syntheticClip(0, 4, true, true);
        const Clip second = syntheticClip(6, 2, true, true);
        // The clips span 0 to 4 and 6 to 8, which leaves the gap from 4 to 6 that the third case
        // selects.
        project->setClips({first, second});
        if (before == 1)
            project->setSelectedClipID(second.id);
        if (before == 2) {
            const auto gaps = project->gaps(false);
            QVERIFY(!gaps.isEmpty());
            project->selectGap(gaps.first());
        }
        project->importURLs({fileUrl(m_c5), fileUrl(m_a10)});
        QTRY_COMPARE_WITH_TIMEOUT(project->clips().size(), 4, 30000);
        const QList<Clip> clips = project->clips();
        // The batch starts at 8, the end of the last clip (6 + 2); the free space from 4 to 6 is
        // not filled, even when that gap is selected.
        QCOMPARE(clips[2].startOnTimeline, 8.0);
        QCOMPARE(clips[3].startOnTimeline, Project::timelineEnd(clips[2]));
        // An existing clip selection survives the import. With nothing or a gap selected, the
        // first clip of the batch takes the selection, and the gap selection is cleared.
        const QUuid expected = before == 1 ? second.id : clips[2].id;
        QCOMPARE(project->selectedClipID(), std::optional<QUuid>(expected));
        QCOMPARE(project->selectedClipIDs().size(), 1);
        QVERIFY(!project->selectedGap());
    }

    // The video row ends at 10 and the audio row at 20. The import must start at the later end, or
    // it could overlap the longer row.
    void landsAfterTheLongerRow() {
        auto project = std::make_shared<Project>();
        project->setClips({syntheticClip(0, 10, true, false), syntheticClip(0, 20, false, true)});
        project->importURLs({fileUrl(m_c5)});
        QTRY_COMPARE_WITH_TIMEOUT(project->clips().size(), 3, 30000);
        QCOMPARE(project->clips()[2].startOnTimeline, 20.0);
    }

    void emptyListDoesNothing() {
        auto project = std::make_shared<Project>();
        project->importURLs({});
        QVERIFY(!project->canUndo());
        QCOMPARE(project->compositionToken(), qint64(0));
    }

    void openPanelImportsChoice() {
        FakePanels panels;
        Panels::setCurrent(&panels);
        auto project = std::make_shared<Project>();
        project->openPanelImport(); // cancelled: nothing
        QVERIFY(!project->canUndo());
        panels.openAnswers = {{fileUrl(m_c5), fileUrl(m_a10)}};
        project->openPanelImport();
        // The fake lives on this stack frame, so it is uninstalled before the checks below, which
        // can return early. The import started above no longer needs it.
        Panels::setCurrent(nullptr);
        QCOMPARE(panels.openRequests.size(), 2);
        QVERIFY(panels.openRequests[1].allowsMultipleSelection);
        QVERIFY(!panels.openRequests[1].canChooseDirectories);
        QVERIFY(panels.openRequests[1].title.isEmpty() && panels.openRequests[1].message.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(project->clips().size(), 2, 30000);
        QCOMPARE(project->clips()[0].displayName, QStringLiteral("C.mp4"));
    }

    void failuresAreLoggedLiterallyAndNothingIsFetched() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        // The port is chosen by listen(), so the URL can be built only afterwards. The server is
        // real so that a fetch attempt would show up as a connection.
        const QUrl remote(QStringLiteral("http://127.0.0.1:%1/movie.mp4").arg(server.serverPort()));
        // The percent sequences would be altered or consumed if the name were used as a format
        // string; the log line must carry them unchanged.
        const QString percent = fixtures::writeFile(m_dir, "100%d %s%n.mp4", "garbage");
        LogCapture log;
        auto project = std::make_shared<Project>();
        project->importURLs({remote, fileUrl(percent), fileUrl(m_c5)});
        QTRY_COMPARE_WITH_TIMEOUT(project->clips().size(), 1, 30000);
        const QStringList failures =
            log.startingWith(QStringLiteral("Quenlark: failed to import "));
        QCOMPARE(failures.size(), 2);
        QVERIFY(failures[0].startsWith(QStringLiteral("Quenlark: failed to import movie.mp4: ")));
        QVERIFY(
            failures[1].startsWith(QStringLiteral("Quenlark: failed to import 100%d %s%n.mp4: ")));
        QVERIFY(!server.hasPendingConnections());
        // Gives a late connection another 200 ms to show up; false means the wait ran out without
        // one.
        QVERIFY(!server.waitForNewConnection(200));
    }

    void importWaitsForHydration() {
        auto project = std::make_shared<Project>();
        QuenSnapshotClip record;
        record.id = QUuid::createUuid();
        record.url = fileUrl(m_a10);
        record.inSeconds = 1;
        record.outSeconds = 4;
        record.startOnTimeline = 2;
        project->hydrateClips({record});
        QVERIFY(project->isHydrating());
        project->importURLs({fileUrl(m_c5)});
        QVERIFY(!project->canUndo()); // not yet: the batch waits
        QTRY_COMPARE_WITH_TIMEOUT(project->clips().size(), 2, 30000);
        QVERIFY(!project->isHydrating());
        const QList<Clip> clips = project->clips();
        QCOMPARE(clips[0].id, record.id);
        QCOMPARE(clips[1].displayName, QStringLiteral("C.mp4"));
        QCOMPARE(clips[1].startOnTimeline, 5.0); // after the hydrated clip's end (2 + 3)
        QCOMPARE(project->undoActionName(), std::optional<QString>(QStringLiteral("Import")));
        // The step covers the imported clip alone: undo takes C.mp4 away and leaves the hydrated
        // clip with its recorded id.
        project->undo();
        QCOMPARE(project->clips().size(), 1);
        QCOMPARE(project->clips()[0].id, record.id);
    }

    void closedMidImport() {
        // Shared ownership: the task keeps the project until its last file is done.
        auto project = std::make_shared<Project>();
        // A weak pointer watches the project without extending its life; after reset() the running
        // import holds the remaining reference.
        const std::weak_ptr<Project> weak = project;
        project->importURLs({fileUrl(m_a10), fileUrl(m_c5)});
        project.reset();
        QVERIFY(!weak.expired());
        QTRY_VERIFY_WITH_TIMEOUT(weak.expired(), 30000);

        // A project owned otherwise: the task finds it gone and stops.
        auto* plain = new Project;
        // QPointer turns null when the object is destroyed, so it confirms the delete without
        // touching freed memory.
        const QPointer<Project> guard(plain);
        plain->importURLs({fileUrl(m_a10), fileUrl(m_c5)});
        delete plain;
        QVERIFY(!guard);
        // Keeps the event loop running so that work left over from the deleted project gets its
        // turn; the test passes if that causes no crash.
        QTest::qWait(1500);
    }
};

QTEST_MAIN(TestImport)
#include "tst_import.moc"
