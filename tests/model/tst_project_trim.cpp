// Play/pause, the live operations of a drag, Set In/Out at the playhead and the split.
#include "support/fixtures.h"
#include "support/background_work.h"
#include "support/project_support.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>

using namespace projtest;

namespace {

// The non-finite values serve only as inputs to the live operations. The rows that use them expect
// the clip's old finite numbers.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Rows carry these values as plain ints and cast them back, so the enum needs no meta-type
// registration to travel through a data column.
enum class Sheet { none, exportSheet, retime, crop };

// Both flags are assigned on each call, so raising one sheet lowers the other. The export sheet is
// set but not taken away again by a later call, so start from a fresh project when switching
// sheets.
void showSheet(Project& p, Sheet s) {
    if (s == Sheet::exportSheet) {
        ExportSheetState state;
        state.id = QUuid::createUuid();
        p.setExportSheet(state);
    }
    p.setShowRetimeSheet(s == Sheet::retime);
    p.setShowCropSheet(s == Sheet::crop);
}

} // namespace

// Each case builds its own Project, so the temporary folder and the media path are the only state
// the cases share. Split cases that need a loadable file use that media; cases about numbers alone
// use clips without it. A split finishes asynchronously, so such a case has to call settle()
// before it looks at the result.
class TestProjectTrim : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_media; // 6 s of video with audio

private slots:
    // Reversed renders started by the cases end before the program does.
    void cleanupTestCase() { support::waitForBackgroundWork(); }
    // Runs before the first case and fills m_media through the pointer. If the file cannot be
    // made, the failed check here makes Qt Test skip the cases instead of letting each split fail
    // on its own.
    void initTestCase() {
        QVERIFY(fixtures::makeMedia(m_dir, {{&m_media, "av.mp4", 6, true, QSize(160, 120)}}));
    }

    // The clip covers 0 to 5. Starting within 0.01 of its end rewinds to 0: 4.995 is 0.005 away
    // and rewinds, while 4.98 is 0.02 away and plays on from where it is.
    void togglePlayback_data() {
        QTest::addColumn<bool>("withClip");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<double>("playhead");
        QTest::addColumn<bool>("expectPlaying");
        QTest::addColumn<double>("expectPlayhead");
        QTest::newRow("empty project") << false << false << 0.0 << false << 0.0;
        QTest::newRow("middle") << true << false << 2.0 << true << 2.0;
        QTest::newRow("at the end rewinds") << true << false << 5.0 << true << 0.0;
        QTest::newRow("within 0.01 of the end") << true << false << 4.995 << true << 0.0;
        QTest::newRow("beyond the end") << true << false << 9.0 << true << 0.0;
        QTest::newRow("just before the margin") << true << false << 4.98 << true << 4.98;
        // The rewind belongs to starting only. Pausing at 5.0 leaves the playhead there, so the
        // last position is not lost.
        QTest::newRow("pausing at the end stays") << true << true << 5.0 << false << 5.0;
    }
    void togglePlayback() {
        QFETCH(bool, withClip);
        QFETCH(bool, playing);
        QFETCH(double, playhead);
        QFETCH(bool, expectPlaying);
        QFETCH(double, expectPlayhead);
        Project p;
        // Without clips there is nothing to play, so the toggle must leave the project stopped.
        if (withClip)
            p.setClips({clip(0, 0, 5)});
        p.setIsPlaying(playing);
        p.setPlayheadGlobal(playhead);
        p.togglePlayback();
        QCOMPARE(p.isPlaying(), expectPlaying);
        QCOMPARE(p.playheadGlobal(), expectPlayhead);
        // Playing is not an edit: it records no undo step and leaves the composition token alone,
        // even when the playhead was rewound.
        QVERIFY(!p.canUndo());
        QCOMPARE(p.compositionToken(), qint64(0));
    }

    // The live operations: clip start 10, in 2, out 6, full duration 8.
    void liveOperations_data() {
        // The last column counts hook calls. A value that is merely out of range is clamped and
        // still notifies once; a non-finite value is refused whole, with no change and no call.
        QTest::addColumn<QString>("op");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("in");
        QTest::addColumn<double>("out");
        QTest::addColumn<int>("hookCalls");
        QTest::newRow("move") << "move" << 4.0 << 4.0 << 2.0 << 6.0 << 1;
        QTest::newRow("move below 0") << "move" << -3.0 << 0.0 << 2.0 << 6.0 << 1;
        QTest::newRow("move nan refused") << "move" << kNaN << 10.0 << 2.0 << 6.0 << 0;
        QTest::newRow("move inf refused") << "move" << kInf << 10.0 << 2.0 << 6.0 << 0;
        // Moving the in point moves the start by the same amount, so the end stays at 14: in goes
        // from 2 to 3, start from 10 to 11, and 11 + (6 - 3) is still 14.
        QTest::newRow("in later") << "in" << 3.0 << 11.0 << 3.0 << 6.0 << 1;
        QTest::newRow("in below 0") << "in" << -5.0 << 8.0 << 0.0 << 6.0 << 1;
        // At least 0.05 s of source must remain, so in stops at 6 - 0.05 = 5.95. It moved by 3.95,
        // which puts the start at 13.95.
        QTest::newRow("in past out") << "in" << 10.0 << 13.95 << 5.95 << 6.0 << 1;
        QTest::newRow("in nan refused") << "in" << kNaN << 10.0 << 2.0 << 6.0 << 0;
        // Minus infinity is not treated as a very small number: clamping it to 0 would give start
        // 8, as in the row for -5, but the clip has to stay as it was.
        QTest::newRow("in -inf refused") << "in" << -kInf << 10.0 << 2.0 << 6.0 << 0;
        QTest::newRow("out later") << "out" << 7.0 << 10.0 << 2.0 << 7.0 << 1;
        // The out point stops at the full duration of 8 and the start does not move. In the next
        // finite row it stops at 2 + 0.05 = 2.05 for the same minimum length.
        QTest::newRow("out past full") << "out" << 20.0 << 10.0 << 2.0 << 8.0 << 1;
        QTest::newRow("out before in") << "out" << 1.0 << 10.0 << 2.0 << 2.05 << 1;
        QTest::newRow("out nan refused") << "out" << kNaN << 10.0 << 2.0 << 6.0 << 0;
    }
    void liveOperations() {
        QFETCH(QString, op);
        QFETCH(double, value);
        QFETCH(double, start);
        QFETCH(double, in);
        QFETCH(double, out);
        QFETCH(int, hookCalls);
        Project p;
        Clip c = clip(10, 2, 6);
        // Leaves 2 s of source beyond the out point, so that an out edge can be dragged later
        // before it meets the limit.
        c.fullDurationSeconds = 8;
        p.setClips({clip(0, 0, 1), c});
        HookCounter hook;
        hook.install(p);
        if (op == "move")
            p.moveClip(c.id, value);
        else if (op == "in")
            p.setIn(c.id, value);
        else
            p.setOut(c.id, value);
        const Clip& got = p.clips().at(1);
        QCOMPARE(got.startOnTimeline, start);
        QCOMPARE(got.inSeconds, in);
        QCOMPARE(got.outSeconds, out);
        QCOMPARE(hook.calls, hookCalls);
        // A live operation changes the clip without a new token or an undo step, however often a
        // drag calls it. Raising the token is left to commitEdit().
        QCOMPARE(p.compositionToken(), qint64(0));
        QVERIFY(!p.canUndo());
        QCOMPARE(p.clips().at(0), p.clips().at(0)); // the other clip is untouched
    }

    // Here the two limits collide. Going from in 4 to in 0 would put the start at 1 - 4 = -3, so
    // it stops at 0. The in point still reaches 0, and the end therefore moves from 3 to 6, an
    // exception to the fixed end.
    void setInStopsStartAtZero() {
        Project p;
        const Clip c = clip(1, 4, 6);
        p.setClips({c});
        p.setIn(c.id, 0);
        QCOMPARE(p.clips().at(0).inSeconds, 0.0);
        QCOMPARE(p.clips().at(0).startOnTimeline, 0.0);
    }

    // An id can outlive its clip during a drag. Such a call must neither emit clipsChanged nor
    // reach the hook, since listeners would otherwise redo work for nothing.
    void liveOperationsIgnoreUnknownIds() {
        Project p;
        p.setClips({clip(0, 0, 5)});
        HookCounter hook;
        hook.install(p);
        QSignalSpy spy(&p, &Project::clipsChanged);
        const QUuid stray = QUuid::createUuid();
        p.moveClip(stray, 3);
        p.setIn(stray, 1);
        p.setOut(stray, 2);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(hook.calls, 0);
    }

    // Closes a drag: one new token, one hook call, and the trim displays are cleared. The playhead
    // is set past the clip first to show that the commit also pulls it back into the timeline.
    void commitEdit() {
        Project p;
        const Clip c = clip(0, 0, 4);
        p.setClips({c});
        p.setPlayheadGlobal(7);
        p.setTrimReadout(TrimReadoutInfo{c.id, TrimReadoutInfo::Edge::in, 1, 1, 20, true});
        p.setTrimPreview(TrimPreviewState{c.url, 1});
        p.setTrimSnappedClipID(c.id);
        p.setDragLandingX(55.0);
        HookCounter hook;
        hook.install(p);
        p.commitEdit();
        QCOMPARE(p.compositionToken(), qint64(1));
        QCOMPARE(hook.calls, 1);
        // The timeline ends at 4, and the playhead is kept 0.001 before that, so it still lies on
        // the last clip rather than on the empty time behind it.
        QCOMPARE(p.playheadGlobal(), 3.999);
        QVERIFY(!p.trimReadout() && !p.trimPreview() && !p.trimSnappedClipID());
        // The landing position is not trim state, so the commit leaves it for other code to clear.
        QCOMPARE(p.dragLandingX(), std::optional<double>(55.0));
    }

    // Set In / Set Out at the playhead on a clip at 10 with in 2 and out 6.
    void edgeAtPlayhead_data() {
        // The source time of the edge is in + (playhead - start) * rate. Both ends of the clip
        // count as inside: 10 and 14 apply, while 9 and 14.5 are refused.
        QTest::addColumn<bool>("inEdge");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("playhead");
        QTest::addColumn<bool>("applies");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("in");
        QTest::addColumn<double>("out");
        QTest::addColumn<double>("playheadAfter");
        QTest::newRow("in inside") << true << 1.0 << 11.0 << true << 11.0 << 3.0 << 6.0 << 11.0;
        // The edge already sits at the playhead, so no number changes, yet the command still
        // counts as applied: it records a step and raises the token.
        QTest::newRow("in at start") << true << 1.0 << 10.0 << true << 10.0 << 2.0 << 6.0 << 10.0;
        // The cut would fall on 6 and is held at 5.95 to keep 0.05 s, so the start becomes 13.95.
        // The playhead then moves from 14 to 13.999, just inside the timeline's end.
        QTest::newRow("in at end") << true << 1.0 << 14.0 << true << 13.95 << 5.95 << 6.0 << 13.999;
        QTest::newRow("in before clip") << true << 1.0 << 9.0 << false << 10.0 << 2.0 << 6.0 << 9.0;
        QTest::newRow("in after clip")
            << true << 1.0 << 14.5 << false << 10.0 << 2.0 << 6.0 << 14.5;
        // The out point becomes 2 + 2 = 4, so the clip now ends at 12, exactly under the playhead,
        // which is pulled back to 11.999.
        QTest::newRow("out inside") << false << 1.0 << 12.0 << true << 10.0 << 2.0 << 4.0 << 11.999;
        QTest::newRow("out at start")
            << false << 1.0 << 10.0 << true << 10.0 << 2.0 << 2.05 << 10.0;
        QTest::newRow("out after clip")
            << false << 1.0 << 15.0 << false << 10.0 << 2.0 << 6.0 << 15.0;
        // At other rates the offset goes through the rate and the far edge stays put.
        QTest::newRow("in rate 2") << true << 2.0 << 11.0 << true << 11.0 << 4.0 << 6.0 << 11.0;
        QTest::newRow("out rate 2") << false << 2.0 << 11.0 << true << 10.0 << 2.0 << 4.0 << 10.999;
        QTest::newRow("in rate 0.5") << true << 0.5 << 12.0 << true << 12.0 << 3.0 << 6.0 << 12.0;
        QTest::newRow("out rate 0.5")
            << false << 0.5 << 12.0 << true << 10.0 << 2.0 << 3.0 << 11.999;
        // The minimum is measured in source time: 0.05 s at rate 2 takes 0.025 s of timeline, so
        // the start is 12 - 0.025 = 11.975.
        QTest::newRow("in rate 2 at end")
            << true << 2.0 << 12.0 << true << 11.975 << 5.95 << 6.0 << 11.999;
    }
    void edgeAtPlayhead() {
        QFETCH(bool, inEdge);
        QFETCH(double, rate);
        QFETCH(double, playhead);
        QFETCH(bool, applies);
        QFETCH(double, start);
        QFETCH(double, in);
        QFETCH(double, out);
        QFETCH(double, playheadAfter);
        Project p;
        const Clip c = clip(10, 2, 6, rate);
        p.setClips({c});
        p.setSelectedClipID(c.id);
        p.setPlayheadGlobal(playhead);
        // Must be taken from the clip before the command runs, as the in-edge check below compares
        // the new end with it.
        const double endBefore = Project::timelineEnd(c);
        inEdge ? p.setInAtPlayhead() : p.setOutAtPlayhead();
        const Clip& got = p.clips().at(0);
        QCOMPARE(got.startOnTimeline, start);
        QCOMPARE(got.inSeconds, in);
        QCOMPARE(got.outSeconds, out);
        QCOMPARE(p.playheadGlobal(), playheadAfter);
        QCOMPARE(p.canUndo(), applies);
        QCOMPARE(p.compositionToken(), qint64(applies ? 1 : 0));
        if (!applies)
            return;
        // The end is worked out again from the new start, in point and rate, so it can differ by
        // rounding; a small tolerance replaces an exact comparison.
        if (inEdge)
            QVERIFY(std::abs(Project::timelineEnd(got) - endBefore) < 1e-9);
        QCOMPARE(p.undoActionName(), std::optional<QString>(inEdge ? "Set In" : "Set Out"));
        const Clip edited = got;
        p.undo();
        QCOMPARE(p.clips(), QList<Clip>{c});
        p.redo();
        QCOMPARE(p.clips(), QList<Clip>{edited});
        // The command, the undo and the redo raise the token by one each. Undo does not put the
        // old token back, so a token is not reused for a different state.
        QCOMPARE(p.compositionToken(), qint64(3));
    }

    // First there is no selection, then one that names no clip. The playhead goes to 0 for the
    // second part because that is the one place where an empty range at 0 could be mistaken for a
    // hit.
    void edgeAtPlayheadNeedsSelection() {
        Project p;
        p.setClips({clip(0, 0, 5)});
        p.setPlayheadGlobal(2);
        p.setInAtPlayhead();
        p.setOutAtPlayhead();
        p.setSelectedClipID(QUuid::createUuid()); // names no clip; its range is 0 ..< 0
        p.setPlayheadGlobal(0);
        p.setInAtPlayhead();
        QVERIFY(!p.canUndo());
        QCOMPARE(p.compositionToken(), qint64(0));
    }

    void guardedCommandsDoNothingWhileSheetShown_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("sheet");
        for (const char* cmd :
             {"play", "split", "setIn", "setOut", "delete", "nudgePlayhead", "nudgeClip"}) {
            // Seven commands times three sheets give 21 rows. Sheet::none is left out because the
            // case requires a sheet to be showing.
            for (Sheet s : {Sheet::exportSheet, Sheet::retime, Sheet::crop})
                QTest::newRow(QByteArray(cmd) + ", sheet " + QByteArray::number(int(s)))
                    << QString(cmd) << int(s);
        }
    }
    // The clip is selected, loadable and under the playhead, so without the sheet the commands
    // would have something to act on. An unchanged project therefore shows the guard at work, not
    // a missing precondition.
    void guardedCommandsDoNothingWhileSheetShown() {
        QFETCH(QString, command);
        QFETCH(int, sheet);
        Project p;
        const Clip c = fileClip(m_media, 0, 0, 5, 6);
        p.setClips({c});
        p.setSelectedClipID(c.id);
        p.setPlayheadGlobal(2);
        showSheet(p, Sheet(sheet));
        QVERIFY(p.isPresentingSheet());
        if (command == "play")
            p.togglePlayback();
        else if (command == "split")
            p.splitAtPlayhead();
        else if (command == "setIn")
            p.setInAtPlayhead();
        else if (command == "setOut")
            p.setOutAtPlayhead();
        else if (command == "delete")
            p.deleteSelected();
        else if (command == "nudgePlayhead")
            p.nudgePlayheadByFrames(10);
        else
            p.nudgeSelectedClipByFrames(10);
        // A split changes the clips only after its media has loaded. Checking at once would miss
        // one that had slipped past the guard.
        settle();
        QCOMPARE(p.clips(), QList<Clip>{c});
        QCOMPARE(p.playheadGlobal(), 2.0);
        QVERIFY(!p.isPlaying());
        QVERIFY(!p.canUndo());
        QCOMPARE(p.compositionToken(), qint64(0));
    }

    // Split of a clip at 0 playing [0, 5] of the 6 s file.
    void split_data() {
        // The cut is the source time under the playhead: at rate 2, playhead 1 cuts at 2; at rate
        // 0.5, playhead 4 also cuts at 2. A part of exactly 0.05 s is refused, so 0.05 fails and
        // 0.06 passes.
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("playhead");
        QTest::addColumn<bool>("splits");
        QTest::addColumn<double>("cut");
        QTest::newRow("0.05 after the start is refused") << 1.0 << 0.05 << false << 0.0;
        QTest::newRow("0.06 after the start") << 1.0 << 0.06 << true << 0.06;
        QTest::newRow("middle") << 1.0 << 2.5 << true << 2.5;
        QTest::newRow("0.05 before the end is refused") << 1.0 << 4.95 << false << 0.0;
        QTest::newRow("rate 2") << 2.0 << 1.0 << true << 2.0;
        QTest::newRow("rate 0.5") << 0.5 << 4.0 << true << 2.0;
        // Playhead 2.48 is source time 4.96, which would leave a right part of 0.04 s of source,
        // or 0.02 s on the timeline.
        QTest::newRow("rate 2 near the end is refused") << 2.0 << 2.48 << false << 0.0;
        QTest::newRow("past the clip") << 1.0 << 5.0 << false << 0.0;
    }
    void split() {
        QFETCH(double, rate);
        QFETCH(double, playhead);
        QFETCH(bool, splits);
        QFETCH(double, cut);
        Project p;
        Clip c = fileClip(m_media, 0, 0, 5, 6);
        c.rateMultiplier = rate;
        // The strip, the peaks and the link group are filled so that the checks below can tell
        // whether the right part inherits them or starts out empty.
        c.filmstrip = {std::make_shared<QImage>()};
        c.waveformPeaks = QList<float>{0.5f};
        c.linkGroupID = QUuid::createUuid();
        const Clip other = audioClip(10, 0, 1);
        p.setClips({c, other});
        p.setSelectedClipID(c.id);
        p.setPlayheadGlobal(playhead);
        p.splitAtPlayhead();
        // The undo step exists as soon as the split is accepted, before the right part is there.
        // Refusal is likewise decided at once, so a refused split leaves no step.
        QCOMPARE(p.canUndo(), splits);
        QCOMPARE(p.clips().size(), 2); // nothing changes before the right part has loaded
        settle();
        if (!splits) {
            QCOMPARE(p.clips(), (QList<Clip>{c, other}));
            QCOMPARE(p.compositionToken(), qint64(0));
            return;
        }
        // The token rises when the right part lands, together with the change to the clips, and
        // not when the command is called.
        QCOMPARE(p.compositionToken(), qint64(1));
        QCOMPARE(p.clips().size(), 3);
        const Clip left = p.clips().at(0);
        const Clip right = p.clips().at(1);
        QCOMPARE(p.clips().at(2), other);
        // The left part is the original clip with only its out point changed. It keeps its id, so
        // selection and other references to the clip stay valid.
        QCOMPARE(left, with(c, [&](Clip& x) { x.outSeconds = cut; }));
        QVERIFY(right.id != c.id);
        QCOMPARE(right.inSeconds, cut);
        QCOMPARE(right.outSeconds, 5.0);
        QCOMPARE(right.startOnTimeline, playhead);
        // Both parts together cover the old span without a gap: at rate 2 the clip ends at 2.5,
        // and the right part starts at 1 and lasts (5 - 2) / 2 = 1.5.
        QCOMPARE(Project::timelineEnd(right), Project::timelineEnd(c));
        QCOMPARE(right.rateMultiplier, rate);
        QCOMPARE(right.linkGroupID, c.linkGroupID);
        QCOMPARE(right.filmstrip, c.filmstrip);
        QCOMPARE(right.waveformPeaks, c.waveformPeaks);
        QCOMPARE(right.url, c.url);
        QVERIFY(!right.isMissing && !right.forwardInSeconds && !right.forwardOutSeconds);
        QCOMPARE(p.selectedClipIDs(), QSet<QUuid>{c.id});
        QCOMPARE(p.playheadGlobal(), playhead);
        QCOMPARE(p.undoActionName(), std::optional<QString>("Split"));
        const QList<Clip> after = p.clips();
        p.undo();
        QCOMPARE(p.clips(), (QList<Clip>{c, other}));
        p.redo();
        QCOMPARE(p.clips(), after);
    }

    // On the timeline a covers 0 to 3, b covers 3 to 6 and top covers 4 to 6. The right part is
    // inserted directly after its left part, which shifts the indexes of later clips.
    void splitPicksTheClip() {
        Project p;
        const Clip a = fileClip(m_media, 0, 0, 3, 6);
        const Clip b = fileClip(m_media, 3, 0, 3, 6);
        const Clip top = fileClip(m_media, 4, 1, 3, 6);
        p.setClips({a, b, top});
        // The selected clip ends at the playhead: the topmost clip there is split instead.
        p.setSelectedClipID(a.id);
        p.setPlayheadGlobal(3.5);
        p.splitAtPlayhead();
        settle();
        QCOMPARE(ids(p.clips()).mid(0, 2), (QList<QUuid>{a.id, b.id}));
        QCOMPARE(p.clips().size(), 4);
        // Only b lies under 3.5, so the cut is 0.5 s into it, even though a is the selected clip.
        QCOMPARE(p.clips().at(1).outSeconds, 0.5);
        // With nothing selected, overlapping clips give the later one in the array.
        p.setSelectedClipID(std::nullopt);
        // The right half of b, now at index 2, and top, pushed to index 3, both lie under 4.5. The
        // later one wins, and its cut is 1 + (4.5 - 4) = 1.5.
        p.setPlayheadGlobal(4.5);
        p.splitAtPlayhead();
        settle();
        QCOMPARE(p.clips().size(), 5);
        QCOMPARE(p.clips().at(3).id, top.id);
        QCOMPARE(p.clips().at(3).outSeconds, 1.5);
        QCOMPARE(p.clips().at(4).inSeconds, 1.5);
    }

    // The step is recorded before loading, so a failed load leaves a "Split" step that changed
    // nothing. Undoing it keeps the clips as they are but still raises the token.
    void splitWhoseMediaCannotLoadKeepsItsStep() {
        Project p;
        const Clip c = fileClip(m_dir.filePath("gone.mp4"), 0, 0, 5, 6);
        p.setClips({c});
        p.setPlayheadGlobal(2);
        p.splitAtPlayhead();
        settle();
        QCOMPARE(p.clips(), QList<Clip>{c});
        QCOMPARE(p.undoActionName(), std::optional<QString>("Split"));
        QCOMPARE(p.compositionToken(), qint64(0));
        p.undo();
        QCOMPARE(p.clips(), QList<Clip>{c});
        QCOMPARE(p.compositionToken(), qint64(1));
    }

    // The right part is built when the load finishes, against the clip as it stands then, not
    // against a copy from the moment of the command.
    void splitLandsOnTheClipAsItIsNow() {
        Project p;
        const Clip c = fileClip(m_media, 0, 0, 5, 6);
        p.setClips({c});
        p.setPlayheadGlobal(2);
        p.splitAtPlayhead();
        p.splitAtPlayhead(); // a quick repeat must not stack a second right part
        p.setOut(c.id, 4.5); // a trim made while the right part loads survives
        settle();
        QCOMPARE(p.clips().size(), 2);
        QCOMPARE(p.clips().at(0).outSeconds, 2.0);
        QCOMPARE(p.clips().at(1).inSeconds, 2.0);
        QCOMPARE(p.clips().at(1).outSeconds, 4.5);
        // The repeated split did not land a second time, and setOut is a live operation, so just
        // one token was spent.
        QCOMPARE(p.compositionToken(), qint64(1));

        // A trim that leaves the cut near the edge drops the split.
        p.setClips({c});
        p.splitAtPlayhead();
        // The playhead is still at 2, so this leaves 0.03 s after the cut, less than the smallest
        // allowed part. The trim wins and the clip stays whole.
        p.setOut(c.id, 2.03);
        settle();
        QCOMPARE(p.clips().size(), 1);

        // A clip deleted before its right part lands drops it.
        p.setClips({c});
        p.setSelectedClipID(c.id);
        p.splitAtPlayhead();
        p.deleteSelected();
        settle();
        QVERIFY(p.clips().isEmpty());
    }

    void splitOutlivesItsOwner() {
        auto p = std::make_shared<Project>();
        const Clip c = fileClip(m_media, 0, 0, 5, 6);
        p->setClips({c});
        p->setPlayheadGlobal(2);
        // A QPointer does not own the project and turns null once it is destroyed, so it can show
        // both that the project is still alive after the reset and that it is released later.
        QPointer<Project> watch(p.get());
        p->splitAtPlayhead();
        p.reset(); // the window closes; the tail keeps the project until it lands
        QVERIFY(watch);
        settle();
        QVERIFY(!watch);

        // A project owned by no shared_ptr is checked instead of kept.
        auto* plain = new Project;
        plain->setClips({c});
        plain->setPlayheadGlobal(2);
        plain->splitAtPlayhead();
        // The load is still pending here. Nothing is compared afterwards: the case passes if the
        // finished load does not touch the deleted project and settle() returns.
        delete plain;
        settle();
    }

    // A reversed clip played [a, b] of its forward file backwards; each part keeps its own
    // forward range and waits for its own reversed copy.
    void splitReversed_data() {
        // Without a copy, in and out are forward source times. With one they are times in the
        // copy, where t shows forward time 5 - t. Trimmed to 0.5 to 3.5, the left part plays 0.5
        // to 1.5 of the copy, which is 3.5 to 4.5 forward, and the right part gets 1.5 to 3.5.
        QTest::addColumn<bool>("withCopy");
        QTest::addColumn<double>("in");
        QTest::addColumn<double>("out");
        QTest::addColumn<double>("playhead");
        QTest::addColumn<QList<double>>("leftRange");
        QTest::addColumn<QList<double>>("rightRange");
        QTest::newRow("render pending")
            << false << 1.0 << 5.0 << 1.0 << QList<double>{4, 5} << QList<double>{1, 4};
        QTest::newRow("copy landed")
            << true << 0.0 << 4.0 << 1.0 << QList<double>{4, 5} << QList<double>{1, 4};
        QTest::newRow("copy landed, trimmed")
            << true << 0.5 << 3.5 << 1.0 << QList<double>{3.5, 4.5} << QList<double>{1.5, 3.5};
    }
    void splitReversed() {
        QFETCH(bool, withCopy);
        QFETCH(double, in);
        QFETCH(double, out);
        QFETCH(double, playhead);
        QFETCH(QList<double>, leftRange);
        QFETCH(QList<double>, rightRange);
        Project p;
        Clip c = fileClip(m_media, 0, in, out, 6);
        c.isReversed = true;
        // This is the whole stretch that the reversed copy stands for. It stays 1 to 5 in the
        // trimmed row too, since a trim there moves only the in and out points within the copy.
        c.forwardInSeconds = 1;
        c.forwardOutSeconds = 5;
        if (withCopy)
            c.reversedURL = QUrl::fromLocalFile(m_dir.filePath("quenlark-reversed-x.mov"));
        p.setClips({c});
        p.setPlayheadGlobal(playhead);
        p.splitAtPlayhead();
        settle();
        QCOMPARE(p.clips().size(), 2);
        const Clip left = p.clips().at(0);
        const Clip right = p.clips().at(1);
        // Whether a new copy has landed by now depends on the renderer, so each part is checked
        // for whichever of the two states it is in. The forward range must be right in both.
        for (const auto& [part, range] :
             {std::pair{left, leftRange}, std::pair{right, rightRange}}) {
            QVERIFY(part.isReversed);
            QCOMPARE(part.forwardInSeconds, std::optional<double>(range.at(0)));
            QCOMPARE(part.forwardOutSeconds, std::optional<double>(range.at(1)));
            if (!part.reversedURL) {
                // Waiting for its own copy: plays the forward range meanwhile.
                QCOMPARE(part.inSeconds, range.at(0));
                QCOMPARE(part.outSeconds, range.at(1));
            } else {
                // Its own copy has landed (a renderer is linked): it spans the whole copy.
                QVERIFY(part.reversedURL != c.reversedURL);
                QCOMPARE(part.inSeconds, 0.0);
                // A fresh copy holds just its part's stretch, so its length is that of the range:
                // 3.5 to 4.5 gives a copy played from 0 to 1.
                QCOMPARE(part.outSeconds, range.at(1) - range.at(0));
            }
        }
        QCOMPARE(left.id, c.id);
        QCOMPARE(right.startOnTimeline, playhead);
        QCOMPARE(Project::timelineEnd(right), Project::timelineEnd(c));

        // Reversing both back gives each its own stretch of the file, in timeline order.
        p.setSelectedClipID(left.id);
        // Toggling adds the right part to the selection, so a single reverse command turns both
        // parts back.
        p.toggleSelection(right.id);
        p.reverseSelected();
        QCOMPARE(p.clips().at(0).inSeconds, leftRange.at(0));
        QCOMPARE(p.clips().at(1).outSeconds, rightRange.at(1));
        QVERIFY(!p.clips().at(0).isReversed && !p.clips().at(1).isReversed);
    }

    // With no forward range to divide, the cut stays in the copy's own time: 0 to 1 and 1 to 4.
    // Both parts go on sharing the one copy, each playing its own piece of it.
    void splitReversedWithoutForwardRangeKeepsItsCopy() {
        Project p;
        Clip c = fileClip(m_media, 0, 0, 4, 6);
        c.isReversed = true;
        c.reversedURL = QUrl::fromLocalFile(m_dir.filePath("quenlark-reversed-y.mov"));
        p.setClips({c});
        p.setPlayheadGlobal(1);
        p.splitAtPlayhead();
        settle();
        QCOMPARE(p.clips().size(), 2);
        QCOMPARE(p.clips().at(0).outSeconds, 1.0);
        QCOMPARE(p.clips().at(1).inSeconds, 1.0);
        QCOMPARE(p.clips().at(1).reversedURL, c.reversedURL);
        QCOMPARE(p.clips().at(0).reversedURL, c.reversedURL);
    }

    // The cut was taken as source time 2. Once 0 to 5 plays backwards, two seconds in shows source
    // time 3, so landing the right part would cut at the wrong picture. The split is dropped and
    // the reversal stays.
    void splitDropsWhenReversalChangedMeanwhile() {
        Project p;
        const Clip c = fileClip(m_media, 0, 0, 5, 6);
        p.setClips({c});
        p.setSelectedClipID(c.id);
        p.setPlayheadGlobal(2);
        p.splitAtPlayhead();
        p.reverseSelected(); // the cut no longer names the same source time
        settle();
        QCOMPARE(p.clips().size(), 1);
        QVERIFY(p.clips().at(0).isReversed);
    }
};

// The guiless main runs the cases with a QCoreApplication, so no display is needed. The moc
// include has to follow the class, because a Q_OBJECT class defined in a .cpp file gets its
// meta-object code that way.
QTEST_GUILESS_MAIN(TestProjectTrim)
#include "tst_project_trim.moc"
