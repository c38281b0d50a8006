// The clip clipboard and the frame copy: the payload format, copy order, paste relative to the
// playhead with new ids and fresh link groups, cut as one step, media that no longer opens,
// payloads that are not ours, and the composed frame at the playhead as an image.
#include "model/project.h"
#include "support/background_work.h"
#include "model/snapshot.h"
#include "platform/bookmark.h"
#include "support/numbered_fixture.h"
#include "platform/work_pool.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent>

#include <atomic>

namespace {

// Spelled out here instead of being read from Project, so a change to the string on the other side
// fails payloadFormatAndOrder, and the helpers below then find no payload.
const QString kMime = QStringLiteral("application/x-org.quenlark.Quenlark.clip-payload");

// Probes the file for its media facts, then overwrites the placement and trim. Each call makes a
// new id, so two clips of the same file count as different clips. With the defaults a clip covers
// the first second of its source.
Clip probed(const QString& path, double start, double in = 0, double out = 1) {
    Clip c = Clip::probe(QUrl::fromLocalFile(path), bookmark::create(QUrl::fromLocalFile(path)),
                         QUuid::createUuid());
    c.startOnTimeline = start;
    c.inSeconds = in;
    c.outSeconds = out;
    return c;
}

// An empty result can mean that the format is absent or that no records were decoded. A case that
// has to tell these apart checks hasFormat itself.
QList<QuenSnapshotClip> payload() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasFormat(kMime))
        return {};
    return decodeClipRecords(data->data(kMime));
}

void putOnClipboard(const QByteArray& bytes) {
    // setMimeData takes ownership of the object, so it must not be deleted here.
    auto* data = new QMimeData;
    data->setData(kMime, bytes);
    QGuiApplication::clipboard()->setMimeData(data);
}

// Waits for a paste: its token step comes after the last record.
bool pasted(Project& p, qint64 tokenBefore) {
    // The token has to be read before pasteAtPlayhead is called, otherwise a step already taken
    // would be missed and the wait would time out. qWaitFor keeps the event loop running, so work
    // finishing in the background can be handed over. Any increase ends the wait; cases that need
    // exactly one step compare the token afterwards.
    return QTest::qWaitFor([&] { return p.compositionToken() > tokenBefore; }, 30000);
}

// Lets every event posted to this thread so far be handled: results of work that has ended
// reach this thread as posted events, and one posted after them runs after them.
bool handlePostedEvents() {
    bool reached = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&] { return reached; }, 30000);
}

// Holds the clip loads: the pool they run on gets one thread, and a task of the test's keeps it
// until let through. Each load waits behind it, so the test decides when each one runs.
class HeldLoads {
public:
    HeldLoads() : m_threads(workPool()->maxThreadCount()) {
        workPool()->waitForDone();
        workPool()->setMaxThreadCount(1);
        block();
        m_holding = QTest::qWaitFor([this] { return m_started == 1; }, 30000);
    }
    ~HeldLoads() {
        m_gate.release(1000);
        workPool()->waitForDone();
        workPool()->setMaxThreadCount(m_threads);
    }
    HeldLoads(const HeldLoads&) = delete;
    HeldLoads& operator=(const HeldLoads&) = delete;
    bool holding() const { return m_holding; }

    // The load now waiting runs and ends, and the next one asked for waits again: a new holder
    // queues behind the waiting load, and starts only when that load has ended.
    bool letOneThrough() {
        const int started = m_started;
        block();
        m_gate.release();
        return QTest::qWaitFor([&] { return m_started > started; }, 30000) &&
               handlePostedEvents();
    }
    void letAllThrough() { m_gate.release(1000); }

private:
    void block() {
        (void)QtConcurrent::run(workPool(), [this] {
            ++m_started;
            m_gate.acquire();
        });
    }

    const int m_threads;
    QSemaphore m_gate;
    std::atomic<int> m_started{0};
    bool m_holding = false;
};

} // namespace

class TestClipboard : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_video; // numbered pictures and sound
    QString m_tone;

private slots:
    // Reversed renders started by the cases end before the program does.
    void cleanupTestCase() { support::waitForBackgroundWork(); }
    void initTestCase() {
        // A failed check in initTestCase keeps Qt Test from running the cases, so none of them
        // needs to test the media paths again.
        QVERIFY(m_dir.isValid());
        m_video = numbered::makeVideo(m_dir, "v.mp4", 8, 30, 30, 0, 440);
        m_tone = numbered::makeTone(m_dir, "tone.wav", 4, 500);
        QVERIFY(!m_video.isEmpty() && !m_tone.isEmpty());
    }

    void payloadFormatAndOrder() {
        QCOMPARE(Project::clipPayloadMimeType(), kMime);
        auto project = std::make_shared<Project>();
        Clip a = probed(m_video, 3);
        Clip b = probed(m_video, 1);
        Clip c = probed(m_video, 3); // same start as a, later in the list
        // Only 0.00005 away from 1, so the record should carry no rate, while the 1.5 below has to
        // survive.
        b.rateMultiplier = 1.00005;
        c.rateMultiplier = 1.5;
        // The list order is a, b, c with starts 3, 1, 3. Sorting by start gives b, a, c, which
        // differs from both the list order and the order of the toggles below.
        project->setClips({a, b, c});
        project->toggleSelection(a.id);
        project->toggleSelection(b.id);
        project->toggleSelection(c.id);
        project->copySelection();
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QCOMPARE(data->formats(), QStringList{kMime}); // nothing else on the clipboard
        const QByteArray bytes = data->data(kMime);
        QVERIFY(!bytes.contains('\n')); // compact
        const QList<QuenSnapshotClip> records = payload();
        QCOMPARE(records.size(), 3);
        QCOMPARE(records[0].id, b.id);
        QCOMPARE(records[1].id, a.id); // equal starts keep their list order
        QCOMPARE(records[2].id, c.id);
        QVERIFY(!records[0].rateMultiplier); // within 0.0001 of 1: left out
        QCOMPARE(records[2].rateMultiplier, std::optional<double>(1.5));
        // Values still at their default are absent from the record, so the optionals come back
        // empty instead of holding the default.
        QVERIFY(!records[0].streamMask && !records[0].isReversed);
    }

    void pasteLandsRelativeToThePlayhead() {
        auto project = std::make_shared<Project>();
        // The later clip stands first in the list, so the paste shows whether the payload was
        // ordered by start and whether the offset comes from the earliest clip.
        Clip five = probed(m_video, 5, 1, 2);
        Clip two = probed(m_video, 2, 0, 1);
        Clip other = probed(m_video, 20, 0, 1);
        project->setClips({five, two, other});
        project->toggleSelection(five.id);
        project->toggleSelection(two.id);
        project->copySelection();
        project->setPlayheadGlobal(10);
        const qint64 token = project->compositionToken();
        project->pasteAtPlayhead();
        // Checked before any waiting: the undo step exists as soon as pasteAtPlayhead returns,
        // while the clips arrive later.
        QCOMPARE(project->undoActionName(), std::optional<QString>("Paste"));
        QVERIFY(pasted(*project, token));
        // Two records arrive but the token moves once, for the paste as a whole.
        QCOMPARE(project->compositionToken(), token + 1);
        const QList<Clip> clips = project->clips();
        QCOMPARE(clips.size(), 5);
        // Appended on top, in payload order: the one from 2 s first, now at the playhead.
        QCOMPARE(clips[3].startOnTimeline, 10.0);
        // The earliest start, 2, maps to the playhead at 10, a shift of 8, so the clip from 5
        // lands at 13.
        QCOMPARE(clips[4].startOnTimeline, 13.0);
        QCOMPARE(clips[4].inSeconds, 1.0);
        QCOMPARE(clips[4].outSeconds, 2.0);
        for (const Clip& c : {clips[3], clips[4]})
            QVERIFY(c.id != five.id && c.id != two.id);
        // The paste replaces the old selection with its first clip only, and the playhead stays
        // where it was.
        QCOMPARE(project->selectedClipIDs(), QSet<QUuid>{clips[3].id});
        QCOMPARE(project->playheadGlobal(), 10.0);
        // Pasting the same records again gives new clips again.
        project->pasteAtPlayhead();
        // The first paste left the token at token + 1, so that is the value the second one has to
        // pass.
        QVERIFY(pasted(*project, token + 1));
        QCOMPARE(project->clips().size(), 7);
        QVERIFY(project->clips()[5].id != clips[3].id);
        // One undo step takes a paste back.
        project->undo();
        // Seven clips go back to five: the second paste is gone and the first one stays.
        QCOMPARE(project->clips().size(), 5);
    }

    void pastedPairsGetTheirOwnGroups() {
        auto project = std::make_shared<Project>();
        const QUuid group = QUuid::createUuid();
        Clip video = probed(m_video, 0);
        video.streamMask = StreamMask::videoOnly;
        video.linkGroupID = group;
        Clip audio = probed(m_video, 0);
        audio.streamMask = StreamMask::audioOnly;
        audio.linkGroupID = group;
        Clip reversed = probed(m_video, 4, 0, 2);
        reversed.isReversed = true;
        // The forward points differ from the in and out points (3 to 5 against 0 to 2), so a paste
        // that mixed up the two pairs would show.
        reversed.forwardInSeconds = 3;
        reversed.forwardOutSeconds = 5;
        project->setClips({video, audio, reversed});
        project->toggleSelection(video.id);
        project->toggleSelection(audio.id);
        project->copySelection();
        qint64 token = project->compositionToken();
        project->pasteAtPlayhead();
        // The old value is passed to the wait and the increment prepares the base for the next
        // paste. This relies on each paste moving the token by exactly one; with more, the next
        // wait would end too early.
        QVERIFY(pasted(*project, token++));
        project->pasteAtPlayhead();
        QVERIFY(pasted(*project, token++));
        const QList<Clip> clips = project->clips();
        QCOMPARE(clips.size(), 7);
        // Three original clips are followed by the first pair at 3 and 4 and the second pair at 5
        // and 6. Both halves start at 0, so they keep their list order, picture before sound.
        const std::optional<QUuid> first = clips[3].linkGroupID, second = clips[5].linkGroupID;
        QVERIFY(first && second);
        QCOMPARE(clips[4].linkGroupID, first);
        QCOMPARE(clips[6].linkGroupID, second);
        QVERIFY(*first != group && *second != group && *first != *second);
        QVERIFY(clips[3].streamMask == StreamMask::videoOnly);
        QVERIFY(clips[4].streamMask == StreamMask::audioOnly);

        // Only the video half: no group. A reversed clip keeps its flag and forward points.
        project->setSelectedClipID(video.id);
        project->toggleSelection(reversed.id);
        project->copySelection();
        project->setPlayheadGlobal(30);
        project->pasteAtPlayhead();
        QVERIFY(pasted(*project, token));
        const QList<Clip> more = project->clips();
        QCOMPARE(more.size(), 9);
        QVERIFY(!more[7].linkGroupID);
        QVERIFY(project->linkState(more[7].id) == ClipLinkState::none);
        QVERIFY(more[8].isReversed);
        QCOMPARE(more[8].forwardInSeconds, std::optional<double>(3));
        QCOMPARE(more[8].forwardOutSeconds, std::optional<double>(5));
        QCOMPARE(more[8].inSeconds, 0.0);
        QCOMPARE(more[8].outSeconds, 2.0);
        // The video half starts at 0 and lands on the playhead at 30, so the clip from 4 lands at
        // 34.
        QCOMPARE(more[8].startOnTimeline, 34.0);
    }

    void mediaThatNoLongerOpensIsSkipped() {
        QTemporaryDir dir;
        const QString gone = dir.filePath("gone.mp4");
        const QString moved = dir.filePath("moved.mp4");
        // Copies, because the case removes and renames its files and the other cases still need
        // m_video.
        QVERIFY(QFile::copy(m_video, gone) && QFile::copy(m_video, moved));
        auto project = std::make_shared<Project>();
        Clip g = probed(gone, 1);
        Clip m = probed(moved, 2);
        Clip t = probed(m_tone, 3);
        project->setClips({g, m, t});
        project->toggleSelection(g.id);
        project->toggleSelection(m.id);
        project->toggleSelection(t.id);
        project->copySelection();
        QVERIFY(QFile::remove(gone));
        QVERIFY(QFile::rename(moved, dir.filePath("renamed.mp4"))); // the bookmark follows
        // With the list emptied, the pasted clips are the only ones and their indexes start at 0.
        project->setClips({});
        const qint64 token = project->compositionToken();
        project->pasteAtPlayhead();
        QVERIFY(pasted(*project, token));
        const QList<Clip> clips = project->clips();
        QCOMPARE(clips.size(), 2);
        QCOMPARE(clips[0].url, QUrl::fromLocalFile(dir.filePath("renamed.mp4")));
        // The offset comes from the earliest record, even though its file is gone. With the anchor
        // at 0, the starts 1, 2, 3 become 0, 1, 2, and the first clip to appear sits at 1.
        QCOMPARE(clips[0].startOnTimeline, 1.0); // kept its distance to the missing first one
        // The selection goes to the first clip that really opened, not to the first record.
        QCOMPARE(project->selectedClipID(), std::optional<QUuid>(clips[0].id));

        // Every record failing: the step stays, the selection is kept, the token still moves.
        QVERIFY(QFile::remove(dir.filePath("renamed.mp4")));
        project->setSelectedClipID(clips[1].id);
        // Builds the record straight from the clip value, so the project need not hold or select a
        // clip whose file is missing.
        const QList<QuenSnapshotClip> records{QuenSnapshotClip::fromClip(g)};
        putOnClipboard(encodeClipRecords(records));
        const qint64 before = project->compositionToken();
        project->pasteAtPlayhead();
        QVERIFY(pasted(*project, before));
        QCOMPARE(project->clips().size(), 2);
        QCOMPARE(project->selectedClipID(), std::optional<QUuid>(clips[1].id));
        QCOMPARE(project->undoActionName(), std::optional<QString>("Paste"));
    }

    // Undo before the pasted media has loaded takes the paste back for good: the clips that
    // were still loading do not land on the restored list.
    void undoBeforeThePasteLands() {
        auto project = std::make_shared<Project>();
        const Clip a = probed(m_video, 0), b = probed(m_video, 2);
        project->setClips({a, b});
        project->toggleSelection(a.id);
        project->toggleSelection(b.id);
        project->copySelection();
        project->setSelectedClipID(a.id);
        project->setPlayheadGlobal(4);
        qint64 token = 0;
        {
            // A load of media held in the caches can finish before the paste waits for it (on
            // a busy machine the main thread may lose the processor meanwhile): held, the
            // undo surely comes first.
            HeldLoads loads;
            QVERIFY(loads.holding());
            project->pasteAtPlayhead();
            project->undo();
            token = project->compositionToken();
            loads.letAllThrough();
        }
        support::waitForBackgroundWork();
        QVERIFY(QTest::qWaitFor([&] { return project->compositionToken() > token; }, 30000));
        QCOMPARE(project->clips(), (QList<Clip>{a, b}));
        QCOMPARE(project->selectedClipIDs(), QSet<QUuid>{a.id});
        QVERIFY(!project->canUndo());
        QCOMPARE(project->redoActionName(), std::optional<QString>("Paste"));
    }

    // Edits, undos and redos that come while the pasted clips load: the paste lands in every
    // list after its step, so it has happened whatever came meanwhile, and Undo and Redo of
    // "Paste" take all of its clips away and bring all of them back. "|" lets one load run.
    void pasteLandsWhateverComesWhileItLoads_data() {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<bool>("middleGone"); // the file of the second record is gone
        QTest::addColumn<bool>("pasteDone");  // the shown list holds the paste in the end
        QTest::addColumn<bool>("pasteKept");  // the history still has the step
        QTest::addColumn<bool>("selectsPasted");
        QTest::newRow("nothing meanwhile")
            << QStringList{"|", "|"} << false << true << true << true;
        QTest::newRow("an edit before the first load")
            << QStringList{"nudge"} << false << true << true << false;
        QTest::newRow("an edit between two loads")
            << QStringList{"|", "nudge"} << false << true << true << false;
        QTest::newRow("an edit before the last load, a file gone")
            << QStringList{"|", "|", "nudge"} << true << true << true << false;
        QTest::newRow("undo before the loads")
            << QStringList{"undo"} << false << false << true << false;
        QTest::newRow("undo between loads, redo before the last")
            << QStringList{"|", "undo", "|", "redo"} << false << true << true << false;
        QTest::newRow("an edit, its undo and redo between loads")
            << QStringList{"|", "nudge", "undo", "|", "redo"} << false << true << true << false;
        QTest::newRow("undo, then an edit that empties the redo list")
            << QStringList{"undo", "|", "nudge"} << false << false << false << false;
    }
    void pasteLandsWhateverComesWhileItLoads() {
        QFETCH(QStringList, actions);
        QFETCH(bool, middleGone);
        QFETCH(bool, pasteDone);
        QFETCH(bool, pasteKept);
        QFETCH(bool, selectsPasted);
        QTemporaryDir dir;
        const QString gone = dir.filePath("gone.mp4");
        QVERIFY(QFile::copy(m_video, gone));
        auto project = std::make_shared<Project>();
        const Clip a = probed(m_video, 0), b = probed(middleGone ? gone : m_video, 2),
                   c = probed(m_tone, 4), other = probed(m_video, 20);
        project->setClips({a, b, c, other});
        for (const Clip& x : {a, b, c})
            project->toggleSelection(x.id);
        project->copySelection();
        if (middleGone)
            QVERIFY(QFile::remove(gone));
        project->setSelectedClipID(a.id);
        project->setPlayheadGlobal(10);
        const QSet<QUuid> before{a.id, b.id, c.id, other.id};
        const QList<double> starts =
            middleGone ? QList<double>{10, 14} : QList<double>{10, 12, 14};

        std::optional<qint64> token;
        {
            HeldLoads loads;
            QVERIFY(loads.holding());
            project->pasteAtPlayhead();
            QCOMPARE(project->undoActionName(), std::optional<QString>("Paste"));
            for (const QString& action : std::as_const(actions)) {
                if (action == "|") {
                    QVERIFY(loads.letOneThrough());
                } else if (action == "nudge") {
                    project->setSelectedClipID(other.id);
                    project->nudgeSelectedClipByFrames(30);
                } else if (action == "undo") {
                    project->undo();
                } else if (action == "redo") {
                    project->redo();
                }
            }
            token = project->compositionToken();
            loads.letAllThrough();
            QVERIFY(pasted(*project, *token));
        }

        // The pasted clips of a list: those with new ids, in the order they were appended.
        QList<QUuid> ids;
        auto check = [&](bool done) {
            QList<Clip> added;
            for (const Clip& x : project->clips())
                if (!before.contains(x.id))
                    added << x;
            if (!done)
                return added.isEmpty();
            QList<double> at;
            QList<QUuid> seen;
            for (const Clip& x : std::as_const(added)) {
                at << x.startOnTimeline;
                seen << x.id;
            }
            if (ids.isEmpty())
                ids = seen; // every list holds the same clips
            return at == starts && seen == ids;
        };
        QVERIFY2(check(pasteDone), "the shown list");
        QCOMPARE(project->selectedClipIDs().contains(ids.value(0)), selectsPasted && pasteDone);
        if (selectsPasted)
            QCOMPARE(project->selectedClipIDs(), QSet<QUuid>{ids.value(0)});

        // Walk the whole history down and up again: the paste is there exactly while its step
        // is done, with the same clips each time.
        bool done = pasteDone;
        bool met = false;
        while (project->canUndo()) {
            const bool paste = project->undoActionName() == std::optional<QString>("Paste");
            met = met || paste;
            project->undo();
            done = done && !paste;
            QVERIFY2(check(done), "after an undo");
        }
        while (project->canRedo()) {
            const bool paste = project->redoActionName() == std::optional<QString>("Paste");
            met = met || paste;
            project->redo();
            done = done || paste;
            QVERIFY2(check(done), "after a redo");
        }
        QCOMPARE(met, pasteKept);
        QCOMPARE(done, pasteKept);
    }

    // A paste undone while its media loads lands only in the history; Redo "Paste" then shows
    // its clips, and they get their filmstrip and waveform like clips pasted in view.
    void pasteRedoneAfterItsLoadsIsEnriched() {
        auto project = std::make_shared<Project>();
        const Clip a = probed(m_video, 0);
        project->setClips({a});
        project->toggleSelection(a.id);
        project->copySelection();
        project->setPlayheadGlobal(10);
        {
            HeldLoads loads;
            QVERIFY(loads.holding());
            project->pasteAtPlayhead();
            project->undo();
            const qint64 token = project->compositionToken();
            loads.letAllThrough();
            QVERIFY(pasted(*project, token));
        }
        QCOMPARE(project->clips().size(), 1);
        QCOMPARE(project->redoActionName(), std::optional<QString>("Paste"));
        project->redo();
        QCOMPARE(project->clips().size(), 2);
        const QUuid id = project->clips().last().id;
        QVERIFY(id != a.id);
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const Clip& c : project->clips())
                    if (c.id == id)
                        return !c.filmstrip.isEmpty() && c.waveformPeaks.has_value();
                return false;
            },
            60000));
    }

    void cutIsOneStep() {
        auto project = std::make_shared<Project>();
        Clip a = probed(m_video, 0), b = probed(m_video, 2), c = probed(m_video, 4);
        project->setClips({a, b, c});
        project->toggleSelection(a.id);
        project->toggleSelection(c.id);
        const qint64 token = project->compositionToken();
        project->cutSelection();
        QCOMPARE(payload().size(), 2);
        QCOMPARE(project->clips().size(), 1);
        QCOMPARE(project->clips()[0].id, b.id);
        // No wait is needed: the cut is complete when the call returns, and removing two clips
        // moves the token once.
        QCOMPARE(project->compositionToken(), token + 1);
        QCOMPARE(project->undoActionName(), std::optional<QString>("Cut"));
        project->undo();
        QCOMPARE(project->clips().size(), 3);
        // Nothing is left to undo after one undo, so both removals belonged to the same step.
        QVERIFY(!project->canUndo());
    }

    void nothingToPaste_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("asPayload");
        QTest::newRow("no payload on the clipboard") << QByteArray() << false;
        QTest::newRow("not JSON") << QByteArray("\x01garbage{") << true;
        QTest::newRow("not an array") << QByteArray("{\"id\":1}") << true;
        QTest::newRow("record without a url")
            << QByteArray("[{\"id\":\"6F1E0E8A-5B5E-4B8E-9C5A-0D6E2A1B2C3D\",\"inSeconds\":0,"
                          "\"outSeconds\":1,\"startOnTimeline\":0}]")
            << true;
        QTest::newRow("empty array") << QByteArray("[]") << true;
        QTest::newRow("a web address")
            << QByteArray("[{\"id\":\"6F1E0E8A-5B5E-4B8E-9C5A-0D6E2A1B2C3D\",\"url\":"
                          "\"https://example.invalid/a.mp4\",\"inSeconds\":0,\"outSeconds\":1,"
                          "\"startOnTimeline\":0}]")
            << true;
        // A file name without a path would be opened against the folder the editor started in.
        for (const char* url : {"file:a.mp4", "file:../a.mp4"})
            QTest::newRow(url) << QByteArray("[{\"id\":\"6F1E0E8A-5B5E-4B8E-9C5A-0D6E2A1B2C3D\","
                                             "\"url\":\"") +
                                      url +
                                      "\",\"inSeconds\":0,\"outSeconds\":1,"
                                      "\"startOnTimeline\":0}]"
                               << true;
    }
    void nothingToPaste() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, asPayload);
        if (asPayload)
            putOnClipboard(bytes);
        else
            QGuiApplication::clipboard()->setText(QStringLiteral("plain text"));
        auto project = std::make_shared<Project>();
        project->setClips({probed(m_video, 0)});
        const qint64 token = project->compositionToken();
        project->pasteAtPlayhead();
        QTest::qWait(200);
        QCOMPARE(project->clips().size(), 1);
        QVERIFY(!project->canUndo());
        QCOMPARE(project->compositionToken(), token);
    }

    void copyOfAnUnknownSelectionWritesAnEmptyList() {
        auto project = std::make_shared<Project>();
        Clip a = probed(m_video, 0);
        project->setClips({a});
        project->setSelectedClipID(a.id);
        // The new clip has a new id, and setClips does not prune the selection, so one stale id
        // stays selected.
        project->setClips({probed(m_video, 1)}); // the selected id names no clip now
        QCOMPARE(project->selectedClipIDs().size(), 1);
        project->copySelection();
        // Checked apart from payload(), which would also be empty if copySelection had written
        // nothing.
        QVERIFY(QGuiApplication::clipboard()->mimeData()->hasFormat(kMime));
        QCOMPARE(payload().size(), 0);
        project->pasteAtPlayhead();
        // No wait is needed, because a paste that is accepted records its undo step before the
        // call returns.
        QVERIFY(!project->canUndo());
    }

    void copyCurrentFrame() {
        auto project = std::make_shared<Project>();
        // The picture covers 0 to 4 and the tone 5 to 7, which gives one playhead position with a
        // frame and one with sound only.
        project->setClips({probed(m_video, 0, 0, 4), probed(m_tone, 5, 0, 2)});
        // At 30 frames a second this is 45.3 frames in, so frame 45 is showing. Lying off the
        // boundary at 1.5, the time cannot slip to frame 44 through rounding.
        project->setPlayheadGlobal(1.51);
        project->setCropInsetTop(0.25); // not applied to the copy
        // Replaces whatever the clipboard held with text, so the wait for an image below cannot be
        // met by an older one.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        project->copyCurrentFrame();
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::clipboard()->mimeData()->hasImage(), 20000);
        const QImage image = QGuiApplication::clipboard()->image();
        // The full frame height also shows that the crop set above was left out.
        QCOMPARE(image.size(), QSize(numbered::kWidth, numbered::kHeight));
        // Compared with the frame ffmpeg gives for the same time and then with a fixed number, so
        // an error shared by both decoders would still show.
        QCOMPARE(numbered::frameNumber(image), numbered::ffmpegFrameAt(m_video, 1.51));
        QCOMPARE(numbered::frameNumber(image), 45);

        // Only sound under the playhead: the clipboard keeps what it holds.
        QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
        project->setPlayheadGlobal(5.5);
        project->copyCurrentFrame();
        // The copy finishes after the call returns, so the text is checked only once a late image
        // has had time to replace it.
        QTest::qWait(500);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    }
};

// Supplies the main function and the application object, which must exist before the clipboard is
// used.
QTEST_MAIN(TestClipboard)
#include "tst_clipboard.moc"
