// The project document: new and opened documents, the change hook and the edited mark, saving
// and reopening, media that moved or were renamed, hostile records, failed saves, and a window
// closed while its project is still hydrating.
#include "model/edit_tracker.h"
#include "model/quen_document.h"
#include "platform/bookmark.h"
#include "platform/error.h"
#include "platform/temporary_folder.h"
#include "support/background_work.h"
#include "support/fixtures.h"
#include "support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <csignal>
#include <fcntl.h>
#include <limits>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

using support::LogCapture;

// Plays the window's undo tracker. A case sets the two flags to make the project believe an undo
// or redo is being replayed, and reads from marks how often the project reported an edit.
class TestTracker final : public EditTracker {
public:
    bool undoing = false;
    bool redoing = false;
    int marks = 0;
    bool isUndoing() const override { return undoing; }
    bool isRedoing() const override { return redoing; }
    void markModified() override { ++marks; }
};

QUrl fileUrl(const QString& path) {
    return QUrl::fromLocalFile(path);
}

// The random id keeps two records of one file distinct. No bookmark is set, so unless a case adds
// one the media has to be found through the URL.
QuenSnapshotClip recordFor(const QString& path, double in, double out, double start) {
    QuenSnapshotClip r;
    r.id = QUuid::createUuid();
    r.url = fileUrl(path);
    r.inSeconds = in;
    r.outSeconds = out;
    r.startOnTimeline = start;
    return r;
}

// Encodes with the program's own encoder, so the text is well formed. Cases that need odd or
// broken contents write the JSON by hand instead.
QByteArray fileWith(const QList<QuenSnapshotClip>& records, double zoom = 1.0) {
    QuenSnapshot s;
    s.clips = records;
    s.zoomFactor = zoom;
    return encodeSnapshot(s);
}

// A file that cannot be opened reads as empty, the same as a file with nothing in it. A case that
// relies on the contents being there has to check for that itself, as
// failedSaveLeavesFileIdentical does.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A save in a child process: creates its temporary file beside the project, takes the
// writer's lock on it as a save does, writes part of the project, tells the parent and waits to
// be killed. -1 when it could not.
pid_t startSaveWriter(const QString& temporary) {
    // Encoded before the fork, so the child only uses ready bytes. After a fork just the calling
    // thread exists in the child, and a heap lock held by another thread would stay locked there.
    const QByteArray path = QFile::encodeName(temporary);
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::alarm(300); // never outlives a test that lost track of it
        // O_EXCL makes this fail if the file already exists, so the file is known to be the
        // child's own. The descriptor stays open until the process dies, because closing it would
        // end the lock the test depends on.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        const bool ok = fd >= 0 && lockForWriting(fd) && ::write(fd, "{\n  \"clips\"", 12) == 12;
        const char answer = ok ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        // The child must not return from here: it would go on running the test program as a second
        // copy. It sleeps until a signal ends it.
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    // Blocks until the child has its lock and has written. Because the parent closed its own write
    // end above, a child that dies without answering makes read return 0 instead of hanging. After
    // a failed fork pid is -1 and nothing is read.
    const bool started = pid > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
    // A child that answered 'n' is also asleep in its loop, so it has to be killed and reaped
    // here.
    if (pid > 0 && !started) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return started ? pid : -1;
}

// SIGKILL cannot be caught, so the child gets no chance to tidy up its file. Once waitpid returns
// the process has ended and its descriptors are closed, so a save that follows can count on the
// lock being gone.
void killWriter(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// qWaitFor keeps the event loop running while it waits; a plain sleep would hold up work that
// reports back to this thread. Returns false if the project is still hydrating after 60 seconds.
bool waitHydrated(Project* project) {
    return QTest::qWaitFor([&] { return !project->isHydrating(); }, 60000);
}

} // namespace

// The media files are made once and shared by the cases, while documents are made afresh in each.
// Cases that move or rename media, or that count what is in a folder, use a temporary folder of
// their own so that the others are not disturbed.
class TestDocument : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    // Paths filled in by initTestCase. The files behind them must stay where they are and as they
    // are, since later cases read them too.
    QString m_a, m_b, m_tone;

private slots:
    // Reversed renders started by the cases end before the program does.
    void cleanupTestCase() { support::waitForBackgroundWork(); }
    void initTestCase() {
        // If this fails, Qt Test runs none of the cases, so they need not check that the media
        // exist.
        QVERIFY(fixtures::makeMedia(
            m_dir, {{&m_a, "A.mp4", 6, true}, {&m_b, "B.mp4", 4}, {&m_tone, "tone.wav", 3}}));
    }

    void newDocumentAndTheEditedMark() {
        QuenDocument doc;
        Project* p = doc.project();
        QVERIFY(p->clips().isEmpty());
        QCOMPARE(p->zoomFactor(), 1.0);
        QCOMPARE(p->compositionToken(), qint64(0));
        QSignalSpy announced(&doc, &QuenDocument::objectWillChange);

        // Before the window hands over its tracker a change is only announced.
        p->setCropInsetTop(0.1);
        QCOMPARE(announced.size(), 1);
        TestTracker tracker;
        p->setSystemUndoManager(&tracker);
        p->setPlayheadGlobal(2); // not a change of the document
        p->setZoom(3, false);
        QCOMPARE(tracker.marks, 0);
        p->setCropInsetTop(0.2);
        QCOMPARE(tracker.marks, 1);
        // The count went from 1 to 2 with this one crop change, which shows that moving the
        // playhead and zooming were not announced either.
        QCOMPARE(announced.size(), 2);

        // While the window replays an undo or redo, changes are announced but not marked.
        tracker.undoing = true;
        p->setCropInsetLeading(0.1);
        tracker.undoing = false;
        tracker.redoing = true;
        p->setCropInsetLeading(0.2);
        tracker.redoing = false;
        // Still the single mark from before the replay, although two more changes were announced:
        // 2 + 2 = 4 below.
        QCOMPARE(tracker.marks, 1);
        QCOMPARE(announced.size(), 4);

        // The project's own undo marks the document edited.
        Clip c;
        c.id = QUuid::createUuid();
        c.hasVideo = true;
        c.outSeconds = c.fullDurationSeconds = 2;
        // Must come before setClips: undo goes back to the state recorded here, which is the one
        // without the clip.
        p->recordSnapshot(QStringLiteral("Add"));
        p->setClips({c});
        p->undo();
        // Recording, setting the clips and undoing add one mark together, from 1 to 2. The
        // tracker's own flags are false here, so this undo does not count as a replay by the
        // window.
        QCOMPARE(tracker.marks, 2);
        // The tracker is declared after the document and so is destroyed before it. Without this
        // the project would keep a pointer to a dead object.
        p->setSystemUndoManager(nullptr);
    }

    // Each row gives the JSON members to splice into a project and the view state expected from
    // them. tokenBeforeClips is the composition token after the view state is applied and before
    // any clip arrives.
    void opensWithViewStateUnedited_data() {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("mode");
        QTest::addColumn<double>("top");
        QTest::addColumn<qint64>("tokenBeforeClips");
        // A stored zoom of 50 is out of range and is brought down to 12 on opening; the file is
        // not refused.
        QTest::newRow("zoom-50") << QByteArray(R"("zoomFactor":50)") << 12.0
                                 << int(SmallClipMode::proportional) << 0.0 << qint64(0);
        // A mode other than the default proportional one raises the token once, so it reads 1
        // before the clips and 2 after them. In the other rows it goes from 0 to 1, as zoom and
        // crop leave it alone.
        QTest::newRow("fill") << QByteArray(R"("zoomFactor":1,"smallClipMode":"fill")") << 1.0
                              << int(SmallClipMode::fill) << 0.0 << qint64(1);
        QTest::newRow("crop-top") << QByteArray(R"("zoomFactor":2,"cropInsetTop":0.2)") << 2.0
                                  << int(SmallClipMode::proportional) << 0.2 << qint64(0);
    }
    void opensWithViewStateUnedited() {
        QFETCH(QByteArray, extra);
        QFETCH(double, zoom);
        QFETCH(int, mode);
        QFETCH(double, top);
        QFETCH(qint64, tokenBeforeClips);
        const QuenSnapshotClip record = recordFor(m_b, 0, 4, 0);
        const QByteArray clips = encodeClipRecords({record});
        // Put together by hand so that members can hold values such as a zoom of 50, or be left
        // out, as the crop insets are in two of the rows.
        const QByteArray text =
            R"({"version":1,"playheadGlobal":1.5,"clips":)" + clips + "," + extra + "}";
        const auto doc = QuenDocument::fromContents(text);
        Project* p = doc->project();
        // The view state is there at once, the clips come later.
        QCOMPARE(p->zoomFactor(), zoom);
        QCOMPARE(p->playheadGlobal(), 1.5);
        QVERIFY(p->smallClipMode() == SmallClipMode(mode));
        QCOMPARE(p->cropInsetTop(), top);
        QCOMPARE(p->cropInsetLeading(), 0.0);
        QCOMPARE(p->cropInsetTrailing(), 0.0);
        QCOMPARE(p->cropInsetBottom(), 0.0);
        QCOMPARE(p->compositionToken(), tokenBeforeClips);
        // This check and the next must stay ahead of anything that runs the event loop, such as
        // waitHydrated, or the clips may already have arrived.
        QVERIFY(p->isHydrating());
        QVERIFY(p->clips().isEmpty());

        // The window appears before hydration ends: opening must still not mark it edited.
        TestTracker tracker;
        p->setSystemUndoManager(&tracker);
        QVERIFY(waitHydrated(p));
        QCOMPARE(p->clips().size(), 1);
        // The arrival of the clips raises the token by exactly one, whatever the view state did
        // before.
        QCOMPARE(p->compositionToken(), tokenBeforeClips + 1);
        QCOMPARE(tracker.marks, 0);
        // Hydration leaves no undo step behind; otherwise an undo right after opening could take
        // the clips away again.
        QVERIFY(!p->canUndo() && !p->canRedo());
        // The first real change does mark it.
        p->setCropInsetBottom(0.1);
        QCOMPARE(tracker.marks, 1);
        p->setSystemUndoManager(nullptr);
    }

    void openFails_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("empty-object") << QByteArray("{}");
        // Well-formed JSON with a single member left out: the zoom is required, not filled in with
        // a default.
        QTest::newRow("no-zoom") << QByteArray(R"({"version":1,"clips":[],"playheadGlobal":0})");
        const QByteArray good = fileWith({recordFor(m_a, 0, 1, 0)});
        QTest::newRow("truncated") << good.left(good.size() / 2);
        // The length is given because the first byte is zero. Without it the constructor would
        // stop there and the row would repeat the empty one.
        QTest::newRow("binary") << QByteArray("\x00\x01\x02\xff", 4);
    }
    void openFails() {
        QFETCH(QByteArray, contents);
        QVERIFY_THROWS_EXCEPTION(QuenError, QuenDocument::fromContents(contents));
        // The same bytes are tried again from disk, so both ways of opening have to report the
        // failure as a QuenError.
        const QString path = fixtures::writeFile(m_dir, "bad.quen", contents);
        QVERIFY_THROWS_EXCEPTION(QuenError, QuenDocument::fromFile(path));
    }

    // One path does not exist and the other is a folder; both must fail with the same kind of
    // error as bad contents do.
    void openFailsForNonFiles() {
        QVERIFY_THROWS_EXCEPTION(QuenError, QuenDocument::fromFile(m_dir.filePath("none.quen")));
        QVERIFY_THROWS_EXCEPTION(QuenError, QuenDocument::fromFile(m_dir.path()));
    }

    void saveAndReopen() {
        const QString path = m_dir.filePath("saved.quen");
        const QUuid group = QUuid::createUuid();
        {
            QuenDocument doc;
            Project* p = doc.project();
            p->importURLs({fileUrl(m_a), fileUrl(m_b), fileUrl(m_tone)});
            // Importing goes on in the background, so the clips must be waited for before they are
            // changed.
            QTRY_COMPARE_WITH_TIMEOUT(p->clips().size(), 3, 30000);
            // Trims, a rate, a mask and a link group, set the way edits store them.
            QList<Clip> clips = p->clips();
            // The values differ from what an import gives, so a field lost on the way to disk or
            // back shows up as a difference below.
            clips[0].inSeconds = 1.25;
            clips[0].outSeconds = 4.5;
            clips[0].streamMask = StreamMask::videoOnly;
            clips[0].linkGroupID = group;
            clips[1].rateMultiplier = 2;
            clips[1].startOnTimeline = 11;
            clips[2].outSeconds = 2;
            clips[2].streamMask = StreamMask::audioOnly;
            clips[2].linkGroupID = group;
            p->setClips(clips);
            p->setPlayheadGlobal(3.25);
            doc.save(path);
            // Saving the same state twice gives the same bytes.
            const QByteArray first = readAll(path);
            doc.save(path);
            QCOMPARE(readAll(path), first);

            const auto reopened = QuenDocument::fromFile(path);
            Project* q = reopened->project();
            QVERIFY(waitHydrated(q));
            QCOMPARE(q->clips().size(), 3);
            for (int i = 0; i < 3; ++i) {
                const Clip& was = clips[i];
                const Clip& now = q->clips()[i];
                QCOMPARE(now.id, was.id);
                QCOMPARE(now.url, was.url);
                QCOMPARE(now.bookmark, was.bookmark);
                QCOMPARE(now.displayName, was.displayName);
                QCOMPARE(now.inSeconds, was.inSeconds);
                QCOMPARE(now.outSeconds, was.outSeconds);
                QCOMPARE(now.startOnTimeline, was.startOnTimeline);
                QVERIFY(now.streamMask == was.streamMask);
                QCOMPARE(now.linkGroupID, was.linkGroupID);
                QCOMPARE(now.rateMultiplier, was.rateMultiplier);
                QCOMPARE(now.fullDurationSeconds, was.fullDurationSeconds);
                QCOMPARE(now.fingerprint, was.fingerprint);
                QVERIFY(!now.isMissing);
            }
            QCOMPARE(q->playheadGlobal(), 3.25);
            // Encoding the reopened project must give the first save byte for byte. This also
            // covers what the loop does not compare, such as the zoom.
            QCOMPARE(QuenDocument::fileContents(reopened->snapshot()), first);
        }
    }

    void movedMediaBecomePlaceholders() {
        QTemporaryDir dir;
        const QString a = fixtures::makeVideo(dir, "first.mp4", 2);
        const QString b = fixtures::makeVideo(dir, "moved away.mp4", 2);
        const QString c = fixtures::makeAudio(dir, "third.wav", 2);
        QuenSnapshotClip ra = recordFor(a, 0, 2, 0);
        QuenSnapshotClip rb = recordFor(b, 0.5, 1.5, 2);
        // Taken while the file is still in place. The move below puts the file in another folder,
        // where the bookmark no longer leads to it; compare renamedFileFoundThroughBookmark, where
        // the file stays in its folder and is found.
        rb.bookmark = bookmark::create(fileUrl(b));
        rb.streamMask = StreamMask::videoOnly;
        rb.rateMultiplier = 0.5;
        QuenSnapshotClip rc = recordFor(c, 0, 2, 4);
        QVERIFY(QDir(dir.path()).mkdir("elsewhere"));
        QVERIFY(QFile::rename(b, dir.filePath("elsewhere/moved away.mp4")));

        // Has to exist before the document is opened, or the message about the missing file could
        // be missed.
        LogCapture log;
        const auto doc = QuenDocument::fromContents(fileWith({ra, rb, rc}));
        Project* p = doc->project();
        QVERIFY(waitHydrated(p));
        const QList<Clip> clips = p->clips();
        QCOMPARE(clips.size(), 3);
        QVERIFY(!clips[0].isMissing && !clips[2].isMissing);
        QCOMPARE(clips[0].id, ra.id);
        QCOMPARE(clips[2].id, rc.id);
        const Clip& missing = clips[1];
        QVERIFY(missing.isMissing);
        QCOMPARE(missing.id, rb.id);
        QCOMPARE(missing.startOnTimeline, 2.0);
        QCOMPARE(missing.inSeconds, 0.5);
        QCOMPARE(missing.bookmark, rb.bookmark);
        QCOMPARE(
            log.startingWith(QStringLiteral("Quenlark: missing media for ")),
            QStringList{QStringLiteral(
                "Quenlark: missing media for moved away.mp4 \u2014 preserving as placeholder")});
        // Placeholders are neither enriched nor changed; a save keeps their records.
        QTest::qWait(1500);
        QVERIFY(p->clips()[1] == missing);
        // Compares the whole record, so the mask, the rate of 0.5 and the bookmark must all
        // survive although the media could not be read.
        QCOMPARE(p->makeSnapshot().clips[1], rb);
    }

    void foreignRecordsAreNotFetched() {
        QTcpServer server;
        // No port is given, so the system picks a free one. The records point at it, so an attempt
        // to fetch them would reach this server.
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QuenSnapshotClip web = recordFor(m_a, 0, 1, 0);
        web.url = QUrl(QStringLiteral("http://127.0.0.1:%1/a.mp4").arg(server.serverPort()));
        QuenSnapshotClip ftp = recordFor(m_a, 0, 1, 1);
        ftp.url = QUrl(QStringLiteral("ftp://127.0.0.1:%1/b.mp4").arg(server.serverPort()));
        // Another program's bookmark bytes: the stored URL is used and the bytes are kept.
        QuenSnapshotClip foreign = recordFor(m_b, 0, 1, 2);
        // The length of 28 is given because the bytes contain zeros; without it only "book" would
        // be kept.
        foreign.bookmark = QByteArray("book\0\0\x02\0 someone else's data", 28);
        const auto doc = QuenDocument::fromContents(fileWith({web, ftp, foreign}));
        Project* p = doc->project();
        QVERIFY(waitHydrated(p));
        QVERIFY(p->clips()[0].isMissing && p->clips()[1].isMissing);
        // Even for media that is not opened, the name shown is the last part of the URL's path.
        QCOMPARE(p->clips()[0].displayName, QStringLiteral("a.mp4"));
        QVERIFY(!p->clips()[2].isMissing);
        QCOMPARE(p->clips()[2].bookmark, foreign.bookmark);
        QCOMPARE(p->clips()[2].url, fileUrl(m_b));
        QVERIFY(!server.waitForNewConnection(300));
    }

    // A "file:" URL without "//" holds a relative path: it must not open whatever the folder the
    // editor was started from holds under that name. An absolute one written the same way opens.
    void relativeFileUrlsStayMissing() {
        QTemporaryDir started;
        QVERIFY(started.isValid());
        QVERIFY(QDir(started.path()).mkdir(QStringLiteral("work")));
        const QString work = started.filePath(QStringLiteral("work"));
        // One copy goes into the working folder and one into its parent, so both relative URLs
        // would find a real file if they were resolved from there.
        QVERIFY(QFile::copy(m_a, QDir(work).filePath(QStringLiteral("here.mp4"))));
        QVERIFY(QFile::copy(m_b, started.filePath(QStringLiteral("above.mp4"))));
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work));
        // The working folder belongs to the whole process, so it is put back even when a check
        // returns early. The guard is destroyed before the temporary folder, which is therefore no
        // longer the current one when it is removed.
        const auto restore = qScopeGuard([&] { QDir::setCurrent(before); });
        // The fourth value is an absolute path, so the third URL comes out as
        // "file:/folder/B.mp4", with one slash and no host part.
        const QByteArray file =
            QStringLiteral(
                R"({"version":1,"playheadGlobal":0,"zoomFactor":1,"clips":[)"
                R"({"id":"%1","url":"file:here.mp4","inSeconds":0,"outSeconds":1,"startOnTimeline":0},)"
                R"({"id":"%2","url":"file:../above.mp4","inSeconds":0,"outSeconds":1,"startOnTimeline":1},)"
                R"({"id":"%3","url":"file:%4","inSeconds":0,"outSeconds":1,"startOnTimeline":2}]})")
                .arg(QUuid::createUuid().toString(QUuid::WithoutBraces),
                     QUuid::createUuid().toString(QUuid::WithoutBraces),
                     QUuid::createUuid().toString(QUuid::WithoutBraces),
                     QFileInfo(m_b).absoluteFilePath())
                .toUtf8();
        LogCapture log;
        const auto doc = QuenDocument::fromContents(file);
        Project* p = doc->project();
        QVERIFY(waitHydrated(p));
        QCOMPARE(p->clips().size(), 3);
        QVERIFY2(p->clips()[0].isMissing, "file:here.mp4 opened from the working folder");
        QVERIFY2(p->clips()[1].isMissing, "file:../above.mp4 opened from the working folder");
        QCOMPARE(p->clips()[0].displayName, QStringLiteral("here.mp4"));
        QCOMPARE(p->clips()[1].displayName, QStringLiteral("above.mp4"));
        QVERIFY(!p->clips()[2].isMissing);
        // The records are kept as they were: a save writes the same URLs back.
        const QuenSnapshot saved = p->makeSnapshot();
        // The URL must come back relative, not completed with the folder the program happened to
        // run in.
        QCOMPARE(saved.clips[0].url, QUrl(QStringLiteral("file:here.mp4")));
        QCOMPARE(saved.clips[1].url, QUrl(QStringLiteral("file:../above.mp4")));
        QCOMPARE(log.startingWith(QStringLiteral("Quenlark: missing media for here.mp4")).size(),
                 1);
    }

    // The clips of one file share the pixels of one thumbnail once opened, instead of one
    // picture each (each clip still has an image object of its own, as probes do); a clip of
    // another file has its own pixels, and the clips are otherwise as the probe and the records
    // make them.
    void clipsOfOneFileShareTheirThumbnail() {
        QList<QuenSnapshotClip> records;
        // Six back-to-back pieces of half a second: i = 0 covers 0 to 0.5 and i = 5 covers 2.5 to
        // 3. Different trims of one file must still share the picture.
        for (int i = 0; i < 6; ++i)
            records << recordFor(m_a, 0.5 * i, 0.5 * i + 0.5, i);
        records << recordFor(m_b, 0, 1, 6);
        const auto doc = QuenDocument::fromContents(fileWith(records));
        Project* p = doc->project();
        QVERIFY(waitHydrated(p));
        const QList<Clip> clips = p->clips();
        QCOMPARE(clips.size(), 7);
        QVERIFY(clips[0].thumbnail);
        for (int i = 1; i < 6; ++i) {
            QVERIFY(clips[i].thumbnail && clips[i].thumbnail != clips[0].thumbnail);
            // Equal addresses mean shared pixels. constBits is needed here, since bits would give
            // the image its own copy and change what is being tested.
            QCOMPARE(clips[i].thumbnail->constBits(), clips[0].thumbnail->constBits());
            QCOMPARE(clips[i].inSeconds, 0.5 * i);
            QCOMPARE(clips[i].id, records[i].id);
        }
        QVERIFY(clips[6].thumbnail &&
                clips[6].thumbnail->constBits() != clips[0].thumbnail->constBits());
        QCOMPARE(clips[6].thumbnail->size(),
                 Clip::probe(fileUrl(m_b), std::nullopt, {}).thumbnail->size());
    }

    // A project of many records does not hold the event loop until all are read: the window
    // gets turns while the opening goes on.
    void openingManyRecordsLetsTheWindowRun() {
        QList<QuenSnapshotClip> records;
        for (int i = 0; i < 20000; ++i) {
            QuenSnapshotClip r = recordFor(m_a, 0, 1, i);
            // These are not local files, so the clips end up missing and the case measures the
            // reading of records, not of media. The .invalid ending is reserved and names no real
            // host.
            r.url = QUrl(QStringLiteral("https://example.invalid/%1.mp4").arg(i));
            records << r;
        }
        const QByteArray file = fileWith(records);
        LogCapture log;
        const auto doc = QuenDocument::fromContents(file);
        Project* p = doc->project();
        bool turnWhileOpening = false;
        // A zero timer fires as soon as the event loop gets a turn. If all records were read in
        // one go before that, isHydrating would already be false and the check below would fail.
        QTimer::singleShot(0, p, [&] { turnWhileOpening = p->isHydrating(); });
        QVERIFY(waitHydrated(p));
        QVERIFY(turnWhileOpening);
        QCOMPARE(p->clips().size(), 20000);
        QVERIFY(p->clips().last().isMissing);
    }

    void renamedFileFoundThroughBookmark() {
        QTemporaryDir dir;
        const QString original = fixtures::makeVideo(dir, "before.mp4", 2);
        const QString path = dir.filePath("project.quen");
        {
            QuenDocument doc;
            doc.project()->importURLs({fileUrl(original)});
            QTRY_COMPARE_WITH_TIMEOUT(doc.project()->clips().size(), 1, 30000);
            doc.save(path);
        }
        const QString renamed = dir.filePath("after rename.mp4");
        QVERIFY(QFile::rename(original, renamed));
        // Read straight from the file, to have the stored bookmark to compare with once the
        // project has been opened under the new name.
        const QuenSnapshot stored = decodeSnapshot(readAll(path));
        QVERIFY(stored.clips[0].bookmark);

        const auto doc = QuenDocument::fromFile(path);
        QVERIFY(waitHydrated(doc->project()));
        const Clip c = doc->project()->clips().at(0);
        QVERIFY(!c.isMissing);
        QCOMPARE(c.url, fileUrl(renamed));
        QCOMPARE(c.displayName, QStringLiteral("after rename.mp4"));
        QCOMPARE(c.bookmark, stored.clips[0].bookmark); // used unchanged, not refreshed
    }

    void reversedRecordIsRenderedAgain() {
        QuenSnapshotClip r = recordFor(m_a, 0, 2, 0);
        // The record holds two ranges of 2 seconds: 0 to 2, and 0.5 to 2.5 as the forward one.
        r.isReversed = true;
        r.forwardInSeconds = 0.5;
        r.forwardOutSeconds = 2.5;
        const auto doc = QuenDocument::fromContents(fileWith({r}));
        Project* p = doc->project();
        QVERIFY(waitHydrated(p));
        QVERIFY(p->clips()[0].isReversed);
        // Reversed copies are never saved: opening asks for a new one, which lands in the clip.
        QTRY_VERIFY_WITH_TIMEOUT(p->clips()[0].reversedURL.has_value(), 60000);
        QVERIFY(QFileInfo::exists(p->clips()[0].reversedURL->toLocalFile()));
        QFile::remove(p->clips()[0].reversedURL->toLocalFile());
    }

    void hydrationOfNothing() {
        auto project = std::make_shared<Project>();
        Clip c;
        c.id = QUuid::createUuid();
        project->recordSnapshot(QStringLiteral("One"));
        project->setClips({c});
        project->recordSnapshot(QStringLiteral("Two"));
        project->undo();
        // Two recorded steps and one undo leave something to undo and something to redo, so the
        // checks at the end show that both sides were cleared.
        QVERIFY(project->canUndo() && project->canRedo());
        const qint64 token = project->compositionToken();
        project->hydrateClips({});
        // With no records hydration is over when the call returns, without a turn of the event
        // loop. It still replaces the old clip and raises the token by one.
        QVERIFY(!project->isHydrating());
        QVERIFY(project->clips().isEmpty());
        QCOMPARE(project->compositionToken(), token + 1);
        QVERIFY(!project->canUndo() && !project->canRedo());
    }

    void closedWhileHydrating() {
        std::weak_ptr<Project> weak;
        {
            const auto doc = QuenDocument::fromContents(
                fileWith({recordFor(m_a, 0, 1, 0), recordFor(m_b, 0, 1, 1)}));
            // A weak pointer watches the project without keeping it alive, so its expiry tells
            // when the last owner has let go.
            weak = doc->sharedProject();
            QVERIFY(doc->project()->isHydrating());
        }
        // The window is gone; hydration still holds its project, finishes and lets go.
        QVERIFY(!weak.expired());
        QTRY_VERIFY_WITH_TIMEOUT(weak.expired(), 30000);
    }

    void failedSaveLeavesFileIdentical_data() {
        QTest::addColumn<int>("how"); // 0 a number that is not finite, 1 a full disk
        QTest::newRow("not-finite") << 0;
        QTest::newRow("disk-full") << 1;
    }
    // Saves a good version, changes the clips, makes the second save fail in one of two ways and
    // then checks that the first version is untouched.
    void failedSaveLeavesFileIdentical() {
        QFETCH(int, how);
        const QString path = m_dir.filePath("keep.quen");
        QuenDocument doc;
        Clip c;
        c.id = QUuid::createUuid();
        c.url = fileUrl(m_a);
        c.outSeconds = c.fullDurationSeconds = 3;
        doc.project()->setClips({c});
        doc.save(path);
        const QByteArray before = readAll(path);
        QVERIFY(!before.isEmpty());

        QList<Clip> clips = doc.project()->clips();
        // Changes the first clip too, so that anything the failing save did write would differ
        // from the old contents.
        clips[0].inSeconds = 1;
        clips << c;
        clips[1].id = QUuid::createUuid();
        if (how == 0)
            clips[1].inSeconds = std::numeric_limits<double>::quiet_NaN();
        doc.project()->setClips(clips);

        rlimit saved{};
        if (how == 1) {
            // By default this signal ends the program when a file grows past the limit. Ignored,
            // it lets the write fail with an error that the save can report.
            std::signal(SIGXFSZ, SIG_IGN);
            getrlimit(RLIMIT_FSIZE, &saved);
            rlimit tiny = saved;
            // Lowers just the soft limit. The hard one stays as it was, which is what allows the
            // old value to be set again without special rights.
            tiny.rlim_cur = 64; // any file write beyond 64 bytes fails, as on a full disk
            setrlimit(RLIMIT_FSIZE, &tiny);
        }
        // The result is kept in variables and checked later, because a failing check returns at
        // once and would leave the 64-byte limit in force.
        bool threw = false;
        QString message;
        try {
            doc.save(path);
        } catch (const QuenError& e) {
            threw = true;
            message = e.message();
        }
        // Restored before any check, since the limit applies to the whole process, including a
        // test log written to a file.
        if (how == 1)
            setrlimit(RLIMIT_FSIZE, &saved);
        QVERIFY(threw);
        if (how == 0)
            QVERIFY2(message.contains(QStringLiteral("clips[1].inSeconds")), qPrintable(message));
        QCOMPARE(readAll(path), before);
        // No temporary file is left behind next to it.
        QCOMPARE(QDir(m_dir.path()).entryList({"keep.quen*"}, QDir::Files),
                 QStringList{"keep.quen"});
    }

    // A save killed before its rename leaves "<name>.XXXXXX" beside the project: the next save
    // removes it. Another editor's save still writing keeps its file, and so do other files.
    void staleSaveTemporariesGoOnTheNextSave() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("film.quen"));
        QuenDocument doc;
        doc.save(path);
        const QString killed = path + QStringLiteral(".Kx81mQ");
        const QString live = path + QStringLiteral(".Lv27pZ");
        const pid_t killedSave = startSaveWriter(killed);
        QVERIFY(killedSave > 0);
        pid_t liveSave = startSaveWriter(live);
        // Ends the live writer on every way out of the case. liveSave is set to -1 once that
        // process has been dealt with, and the guard then does nothing.
        const auto stopLive = qScopeGuard([&] {
            if (liveSave > 0)
                killWriter(liveSave);
        });
        QVERIFY(liveSave > 0);
        killWriter(killedSave);
        QVERIFY(QFileInfo::exists(killed));
        // Near misses that must survive: endings of five and of seven characters, a proper ending
        // on another project's name, and six characters of which one is a hyphen.
        const QStringList others{path + QStringLiteral(".notes"), path + QStringLiteral(".Ab12Cd7"),
                                 dir.filePath(QStringLiteral("other.quen.Ab12Cd")),
                                 path + QStringLiteral(".Ab-2Cd")};
        for (const QString& o : others) {
            QFile f(o);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("x") == 1);
        }

        // Makes this save differ from the first, so the comparison below shows that the new state
        // was written as well as the old file removed.
        doc.project()->setCropInsetTop(0.25);
        doc.save(path);
        QVERIFY(!QFileInfo::exists(killed));
        QVERIFY(QFileInfo::exists(live));
        for (const QString& o : others)
            QVERIFY2(QFileInfo::exists(o), qPrintable(o));
        QCOMPARE(readAll(path), QuenDocument::fileContents(doc.snapshot()));

        // Once that editor is gone, the next save takes its file too.
        killWriter(std::exchange(liveSave, -1));
        doc.save(path);
        QVERIFY(!QFileInfo::exists(live));
        // The project and the four other files make five. Hidden files are counted too, so a
        // leftover under a dotted name would be noticed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1 + others.size());
    }

    void saveToMissingFolderFails() {
        QuenDocument doc;
        QVERIFY_THROWS_EXCEPTION(QuenError, doc.save(m_dir.filePath("no/such/folder/x.quen")));
    }
};

// Runs the private slots as test cases. The include after it is needed because a class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestDocument)
#include "tst_document.moc"
