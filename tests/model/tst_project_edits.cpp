// Delete, gap collapse, playhead and clip nudges, retime and reverse: state after the edit,
// after undo and after redo.
#include "support/project_support.h"
#include "support/background_work.h"

#include <QSignalSpy>

#include <limits>

using namespace projtest;

namespace {

// Runs Project edits case by case and compares clips, selection, playhead and composition token
// with values worked out from the clips that went in. A case builds its own Project and calls
// setClips first, which leaves the token at 0 and records no undo step, then sets selection and
// playhead, then edits. An accepted edit normally shows a token of 1, a refused one a token of 0
// and nothing to undo. The tabled edits that change clips finish in checkUndoRedo, which needs the
// edit to be the newest step. Playhead nudges stand apart: they move the playhead without
// recording a step.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Checks the undo/redo round trip of the edit just made.
void checkUndoRedo(Project& p, const QList<Clip>& before, const QString& stepName) {
    // The state after the edit is read from the project itself, so the caller has to check it
    // beforehand. This helper shows just that undo leads away from it and redo leads back.
    const QList<Clip> after = p.clips();
    const qint64 token = p.compositionToken();
    QCOMPARE(p.undoActionName(), std::optional<QString>(stepName));
    p.undo();
    QCOMPARE(p.clips(), before);
    p.redo();
    QCOMPARE(p.clips(), after);
    // The token moves forward on undo as well as on redo and does not return to its earlier value:
    // an edit that left it at 1 gives 2 after the undo and 3 after the redo.
    QCOMPARE(p.compositionToken(), token + 2);
}

} // namespace

// Qt Test calls a slot once per row of the slot with the same name plus _data. The values streamed
// into a row must follow the order and types of the addColumn calls, or the fetch in the test
// fails.
class TestProjectEdits : public QObject {
    Q_OBJECT
private slots:
    // Reversed renders started by the cases end before the program does.
    void cleanupTestCase() { support::waitForBackgroundWork(); }
    // Four 2 s clips A B C D one after another; the selection is by index.
    void deleteSelected_data() {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<bool>("strayId");
        QTest::addColumn<QList<int>>("remaining");
        QTest::addColumn<int>("selectedAfter"); // index into the original four, -1 for none
        QTest::addColumn<QString>("step");
        QTest::addColumn<double>("playhead");
        QTest::addColumn<double>("playheadAfter");
        // The selection passes to the clip that takes the index of the first deleted one: without
        // 1 and 2, original clip 3 stands at index 1. When the tail is deleted nothing follows, so
        // the last survivor is selected.
        QTest::newRow("middle two")
            << QList<int>{1, 2} << false << QList<int>{0, 3} << 3 << "Delete Clips" << 3.0 << 3.0;
        QTest::newRow("last two") << QList<int>{2, 3} << false << QList<int>{0, 1} << 1
                                  << "Delete Clips" << 3.0 << 3.0;
        QTest::newRow("first") << QList<int>{0} << false << QList<int>{1, 2, 3} << 1
                               << "Delete Clip" << 3.0 << 3.0;
        // The three clips left end at 6, and a playhead beyond that is pulled to 0.001 s before
        // the end: 6 - 0.001 = 5.999.
        QTest::newRow("last, playhead clamped")
            << QList<int>{3} << false << QList<int>{0, 1, 2} << 2 << "Delete Clip" << 7.5 << 5.999;
        // With no clips the total is 0, and the playhead limit stops at 0 instead of going to
        // -0.001.
        QTest::newRow("all") << QList<int>{0, 1, 2, 3} << false << QList<int>{} << -1
                             << "Delete Clips" << 3.0 << 0.0;
        // A selection that names no clip still records, selects the first clip and rebuilds.
        QTest::newRow("stray id only")
            << QList<int>{} << true << QList<int>{0, 1, 2, 3} << 0 << "Delete Clip" << 3.0 << 3.0;
    }
    void deleteSelected() {
        QFETCH(QList<int>, selected);
        QFETCH(bool, strayId);
        QFETCH(QList<int>, remaining);
        QFETCH(int, selectedAfter);
        QFETCH(QString, step);
        QFETCH(double, playhead);
        QFETCH(double, playheadAfter);
        Project p;
        const QList<Clip> four{clip(0, 0, 2), clip(2, 0, 2), clip(4, 0, 2), clip(6, 0, 2)};
        p.setClips(four);
        for (int i : selected)
            p.toggleSelection(four.at(i).id);
        if (strayId)
            p.toggleSelection(QUuid::createUuid());
        p.setPlayheadGlobal(playhead);
        p.deleteSelected();
        // The survivors are compared as they were created, start times included: deleting leaves a
        // hole and pulls no later clip forward.
        QList<Clip> expected;
        for (int i : remaining)
            expected << four.at(i);
        QCOMPARE(p.clips(), expected);
        QCOMPARE(p.selectedClipID(), selectedAfter < 0
                                         ? std::nullopt
                                         : std::optional<QUuid>(four.at(selectedAfter).id));
        QCOMPARE(p.selectedClipIDs().size(), selectedAfter < 0 ? 0 : 1);
        QCOMPARE(p.compositionToken(), qint64(1));
        QCOMPARE(p.playheadGlobal(), playheadAfter);
        checkUndoRedo(p, four, step);
    }

    void deleteWithNothingSelectedDoesNothing() {
        Project p;
        p.setClips({clip(0, 0, 2)});
        p.deleteSelected();
        QVERIFY(!p.canUndo());
        QCOMPARE(p.compositionToken(), qint64(0));
    }

    void deleteWithGapSelectedCollapses() {
        Project p;
        const Clip a = clip(0, 0, 2), b = clip(5, 0, 2);
        p.setClips({a, b});
        // No clip is selected here, so the delete command acts on the gap: 2 .. 5 closes and the
        // second clip starts at 2. The step carries the name of the collapse, not of a deletion.
        p.selectGap(p.gaps(false).at(0));
        p.deleteSelected();
        QCOMPARE(p.clips().size(), 2);
        QCOMPARE(p.clips().at(1).startOnTimeline, 2.0);
        QCOMPARE(p.undoActionName(), std::optional<QString>("Collapse Gap"));
    }

    // Audio row: A [0,4) both, B [6,8) audio only, C [8,10) both; video row: A, D [7,9) video
    // only, C. The audio gap 4..6 closes; D stays where it is.
    void collapseGap_data() {
        QTest::addColumn<bool>("audioRow");
        QTest::addColumn<QList<double>>("starts"); // A B C D after the collapse
        QTest::newRow("audio row") << true << QList<double>{0, 4, 6, 7};
        // On this row the gap runs from 4 to 7, so the clips after it move 3 s: D from 7 to 4 and
        // C from 8 to 5. B has no video and stays at 6.
        QTest::newRow("video row") << false << QList<double>{0, 6, 5, 4};
    }
    void collapseGap() {
        QFETCH(bool, audioRow);
        QFETCH(QList<double>, starts);
        Project p;
        const Clip a = clip(0, 0, 4);
        const Clip b = with(clip(6, 0, 2), [](Clip& c) { c.streamMask = StreamMask::audioOnly; });
        const Clip c = clip(8, 0, 2);
        const Clip d = with(clip(7, 0, 2), [](Clip& c) { c.streamMask = StreamMask::videoOnly; });
        const QList<Clip> before{a, b, c, d};
        p.setClips(before);
        // Clips that touch or overlap leave no gap between them, so both rows have exactly one and
        // index 0 is the one meant.
        QCOMPARE(p.gaps(audioRow).size(), 1);
        p.selectGap(p.gaps(audioRow).at(0));
        // This lies past the end after either collapse: the audio row case ends at 9, where D
        // ends, and the video row case at 8, where B ends. The playhead therefore has to be pulled
        // back.
        p.setPlayheadGlobal(9.5);
        p.collapseSelectedGap();
        QList<double> got;
        for (const Clip& x : p.clips())
            got << x.startOnTimeline;
        QCOMPARE(got, starts);
        QVERIFY(!p.selectedGap());
        QCOMPARE(p.compositionToken(), qint64(1));
        QVERIFY(p.playheadGlobal() <= std::max(p.totalDurationSeconds() - 0.001, 0.0));
        checkUndoRedo(p, before, "Collapse Gap");
    }

    void staleGapDoesNothing() {
        Project p;
        const Clip a = clip(0, 0, 2), b = clip(5, 0, 2);
        p.setClips({a, b});
        // The move becomes an undo step through the snapshot before it and the commit after it.
        // The undo below needs that step to bring the wider gap back.
        p.recordSnapshot("Move Clip");
        p.moveClip(b.id, 3);
        p.commitEdit();
        p.selectGap(p.gaps(false).at(0)); // 2 .. 3
        p.undo();                         // the gap is 2 .. 5 again
        const QList<Clip> now = p.clips();
        p.collapseSelectedGap();
        QCOMPARE(p.clips(), now);
        QVERIFY(!p.canUndo()); // no step either
        // The refused collapse must leave the redo step in place as well; recording anything here
        // would cut off the undone move.
        QCOMPARE(p.redoActionName(), std::optional<QString>("Move Clip"));
        // A gap that still exists within 0.0001 s collapses.
        p.selectGap(Project::GapSelection{false, 2.00005, 4.99995});
        p.collapseSelectedGap();
        // The result is exact because the real gap is closed, not the rough one passed in.
        // Subtracting the given length would leave the clip at 5 - 2.9999 = 2.0001, which the
        // comparison rejects.
        QCOMPARE(p.clips().at(1).startOnTimeline, 2.0);
    }

    void nudgePlayhead_data() {
        QTest::addColumn<bool>("withClips");
        QTest::addColumn<double>("playhead");
        QTest::addColumn<int>("frames");
        QTest::addColumn<double>("expected");
        QTest::newRow("back at 0") << true << 0.0 << -1 << 0.0;
        QTest::newRow("forward 3 at 30 fps") << true << 1.0 << 3 << 1.1;
        // Ten frames would reach about 4.283. A nudge may rest on the total itself, 4.0, whereas
        // the edits that clamp stop 0.001 s short of it.
        QTest::newRow("stops at the total") << true << 3.95 << 10 << 4.0;
        QTest::newRow("empty project") << false << 2.0 << 5 << 0.0;
        // A playhead that is not a number is treated as a start from zero and ends at 0.0, so it
        // does not spread into later positions.
        QTest::newRow("nan playhead") << true << kNaN << 1 << 0.0;
    }
    void nudgePlayhead() {
        QFETCH(bool, withClips);
        QFETCH(double, playhead);
        QFETCH(int, frames);
        QFETCH(double, expected);
        Project p;
        if (withClips)
            p.setClips({clip(0, 0, 4)});
        p.setPlayheadGlobal(playhead);
        // Installed after the setup, so the count covers the nudge alone and not setClips or
        // setPlayheadGlobal.
        HookCounter hook;
        hook.install(p);
        p.nudgePlayheadByFrames(frames);
        QCOMPARE(p.playheadGlobal(), expected);
        QCOMPARE(hook.calls, 0);
        QVERIFY(!p.canUndo());
    }

    void nudgePlayheadUsesRateAtPlayhead() {
        Project p;
        p.setClips({with(clip(0, 0, 4), [](Clip& c) { c.frameRate = 25; })});
        p.setPlayheadGlobal(1);
        // Five frames at 25 fps are 0.2 s. With a fixed 30 fps the playhead would end near 1.167
        // instead.
        p.nudgePlayheadByFrames(5);
        QCOMPARE(p.playheadGlobal(), 1.2);
    }

    void nudgeClip_data() {
        QTest::addColumn<double>("frameRate");
        QTest::addColumn<double>("start");
        QTest::addColumn<int>("frames");
        QTest::addColumn<double>("expected");
        QTest::newRow("30 fps forward") << 30.0 << 1.0 << 3 << 1.1;
        QTest::newRow("24 fps back") << 24.0 << 1.0 << -12 << 0.5;
        // A clip with a frame rate of 0 is nudged in steps of 1/30 s, so 15 frames give 0.5 s and
        // no division by zero takes place.
        QTest::newRow("audio counts 30") << 0.0 << 1.0 << 15 << 1.5;
        QTest::newRow("stops at 0") << 30.0 << 0.1 << -30 << 0.0;
    }
    void nudgeClip() {
        QFETCH(double, frameRate);
        QFETCH(double, start);
        QFETCH(int, frames);
        QFETCH(double, expected);
        Project p;
        const Clip c = with(clip(start, 0, 2), [&](Clip& x) { x.frameRate = frameRate; });
        const Clip other = clip(5, 0, 2);
        const QList<Clip> before{other, c};
        p.setClips(before);
        p.setSelectedClipID(other.id);
        p.toggleSelection(c.id); // anchor: only it moves
        // Far past the last clip on purpose: setPlayheadGlobal accepts such a value, so an edit
        // that clamps the playhead would show up as a change from 50.
        p.setPlayheadGlobal(50);
        HookCounter hook;
        hook.install(p);
        p.nudgeSelectedClipByFrames(frames);
        QCOMPARE(p.clips().at(1).startOnTimeline, expected);
        QCOMPARE(p.clips().at(0), other);
        // One nudge calls the hook twice, yet it counts as one change for the token checked next.
        QCOMPARE(hook.calls, 2);
        QCOMPARE(p.compositionToken(), qint64(1));
        QCOMPARE(p.playheadGlobal(), 50.0); // not clamped
        checkUndoRedo(p, before, "Nudge Clip");
    }

    void nudgeClipNeedsAClip() {
        Project p;
        p.setClips({clip(0, 0, 2)});
        p.nudgeSelectedClipByFrames(3);
        // An id that belongs to no clip is refused like an empty selection. Deleting behaves
        // differently: there a stray id still records a step.
        p.setSelectedClipID(QUuid::createUuid());
        p.nudgeSelectedClipByFrames(3);
        QVERIFY(!p.canUndo());
        QCOMPARE(p.compositionToken(), qint64(0));
    }

    void retime_data() {
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("selectedCount");
        QTest::addColumn<double>("stored");
        QTest::addColumn<QString>("step");
        // Finite rates are limited to 0.1 .. 10 and then applied, so 25 is stored as 10 and the
        // edit still counts.
        QTest::newRow("above the range") << 25.0 << 1 << 10.0 << "Retime Clip";
        QTest::newRow("below the range") << 0.01 << 1 << 0.1 << "Retime Clip";
        QTest::newRow("double speed, two") << 2.0 << 2 << 2.0 << "Retime Clips";
        QTest::newRow("stray id counts for the name") << 0.5 << 3 << 0.5 << "Retime Clips";
    }
    void retime() {
        QFETCH(double, rate);
        QFETCH(int, selectedCount);
        QFETCH(double, stored);
        QFETCH(QString, step);
        Project p;
        // The third clip is never selected and ends at 21, so the project stays at least that long
        // at every rate and the playhead at 20.5 needs no clamping.
        const Clip a = clip(0, 1, 5), b = clip(4, 0, 8), c = clip(20, 0, 1);
        const QList<Clip> before{a, b, c};
        p.setClips(before);
        p.setSelectedClipID(b.id);
        if (selectedCount >= 2)
            p.toggleSelection(a.id);
        if (selectedCount >= 3)
            p.toggleSelection(QUuid::createUuid());
        p.setPlayheadGlobal(20.5);
        p.retimeSelected(rate);
        QCOMPARE(p.clips().at(1).rateMultiplier, stored);
        QCOMPARE(p.clips().at(0).rateMultiplier, selectedCount >= 2 ? stored : 1.0);
        QCOMPARE(p.clips().at(2), c);
        // Starts and trims stay; only the span changes.
        QCOMPARE(p.clips().at(1).startOnTimeline, 4.0);
        QCOMPARE(p.clips().at(1).outSeconds, 8.0);
        QCOMPARE(p.compositionToken(), qint64(1));
        QCOMPARE(p.playheadGlobal(), 20.5);
        checkUndoRedo(p, before, step);
    }

    void retimeClampsPlayhead() {
        Project p;
        const Clip a = clip(0, 0, 8);
        p.setClips({a});
        p.setSelectedClipID(a.id);
        p.setPlayheadGlobal(7);
        // Eight seconds at rate 4 last 2 s, so the playhead at 7 is pulled back to 2 - 0.001 =
        // 1.999.
        p.retimeSelected(4);
        QCOMPARE(p.playheadGlobal(), 1.999);
    }

    void retimeRefuses() {
        Project p;
        const Clip a = clip(0, 0, 8);
        p.setClips({a});
        p.retimeSelected(2); // nothing selected
        p.setSelectedClipID(a.id);
        p.retimeSelected(kNaN);
        // Infinity is refused outright and not limited to 10 as a large finite rate would be.
        p.retimeSelected(std::numeric_limits<double>::infinity());
        QCOMPARE(p.clips(), QList<Clip>{a});
        QVERIFY(!p.canUndo());
        QCOMPARE(p.compositionToken(), qint64(0));
    }

    void reverse_data() {
        QTest::addColumn<bool>("reversed");
        QTest::addColumn<bool>("hasPair");
        QTest::addColumn<bool>("hasCopy");
        QTest::addColumn<double>("in");
        QTest::addColumn<double>("out");
        QTest::addColumn<bool>("expectReversed");
        QTest::addColumn<double>("expectIn");
        QTest::addColumn<double>("expectOut");
        QTest::newRow("forward") << false << false << false << 2.0 << 5.0 << true << 2.0 << 5.0;
        // Here 0 .. 3 are positions in the reversed copy. Turning back restores the stored forward
        // pair 2 .. 5 instead of reusing them.
        QTest::newRow("reversed back") << true << true << true << 0.0 << 3.0 << false << 2.0 << 5.0;
        QTest::newRow("reversing back")
            << true << true << false << 2.0 << 5.0 << false << 2.0 << 5.0;
        // Without a stored pair there is nothing to restore, so the current in and out points stay
        // as they are.
        QTest::newRow("reversed without pair")
            << true << false << true << 0.5 << 2.0 << false << 0.5 << 2.0;
    }
    void reverse() {
        QFETCH(bool, reversed);
        QFETCH(bool, hasPair);
        QFETCH(bool, hasCopy);
        QFETCH(double, in);
        QFETCH(double, out);
        QFETCH(bool, expectReversed);
        QFETCH(double, expectIn);
        QFETCH(double, expectOut);
        Project p;
        Clip c = clip(1, in, out);
        c.isReversed = reversed;
        if (hasPair) {
            c.forwardInSeconds = 2;
            c.forwardOutSeconds = 5;
        }
        if (hasCopy)
            c.reversedURL = QUrl::fromLocalFile("/nonexistent/quenlark-reversed-a.mov");
        const QList<Clip> before{c};
        p.setClips(before);
        p.setSelectedClipID(c.id);
        p.setPlayheadGlobal(30);
        // The expectation has to be set before the call, and the test fails if the message never
        // comes, so this also checks the number of clips reversed.
        QTest::ignoreMessage(QtInfoMsg, "reverseSelected: 1 clip(s)");
        p.reverseSelected();
        const Clip& got = p.clips().at(0);
        QCOMPARE(got.isReversed, expectReversed);
        QCOMPARE(got.startOnTimeline, 1.0);
        QCOMPARE(p.compositionToken(), qint64(1));
        QCOMPARE(p.playheadGlobal(), 30.0); // reversal does not clamp
        if (expectReversed) {
            QCOMPARE(got.forwardInSeconds, std::optional<double>(in));
            QCOMPARE(got.forwardOutSeconds, std::optional<double>(out));
            // Until its copy lands it keeps its forward points (a linked renderer may land it).
            if (!got.reversedURL) {
                QCOMPARE(got.inSeconds, expectIn);
                QCOMPARE(got.outSeconds, expectOut);
            }
        } else {
            QCOMPARE(got.inSeconds, expectIn);
            QCOMPARE(got.outSeconds, expectOut);
            // Turning back drops the pair and the copy together, so a later reversal starts from
            // the clip's current points.
            QVERIFY(!got.forwardInSeconds && !got.forwardOutSeconds && !got.reversedURL);
        }
        checkUndoRedo(p, before, "Reverse Clip");
    }

    void reverseNames() {
        Project p;
        const Clip a = clip(0, 0, 2), b = clip(2, 0, 2);
        p.setClips({a, b});
        // The message is logged even when nothing is selected, but no step and no token change
        // follow.
        QTest::ignoreMessage(QtInfoMsg, "reverseSelected: 0 clip(s)");
        p.reverseSelected();
        QVERIFY(!p.canUndo());
        QCOMPARE(p.compositionToken(), qint64(0));
        p.setSelectedClipID(a.id);
        p.toggleSelection(b.id);
        QTest::ignoreMessage(QtInfoMsg, "reverseSelected: 2 clip(s)");
        p.reverseSelected();
        QCOMPARE(p.undoActionName(), std::optional<QString>("Reverse Clips"));
        QVERIFY(p.allSelectedReversed());
        // Reversed twice: back to the forward points, the pair dropped.
        QTest::ignoreMessage(QtInfoMsg, "reverseSelected: 2 clip(s)");
        p.reverseSelected();
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(p.clips(), (QList<Clip>{a, b}));
    }
};

QTEST_GUILESS_MAIN(TestProjectEdits)
#include "tst_project_edits.moc"
