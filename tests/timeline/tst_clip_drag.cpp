// The drag arithmetic of a clip bar, without widgets: zones, trims, moves, snapping and the
// order of the calls a drag makes.
#include "timeline/clip_drag.h"

#include <QTest>

#include <cmath>

namespace {

// Records every call as a line of text and answers snap queries from a target list.
struct Recorder {
    // One entry for each callback in the order it fired, except the snap query, which goes to
    // queries instead. Tests compare whole entries, so "snap" and "snap none" are different
    // events.
    QStringList log;
    // Timeline seconds the edges may snap to. They must be set before the drag event that should
    // find them; left empty, nothing snaps.
    QList<double> targets;
    QList<std::pair<double, double>> queries;
    // The latest readout and preview sent. Ending a drag sends empty ones, so tests inspect these
    // while the drag is still running.
    std::optional<TrimReadoutInfo> readout;
    std::optional<TrimPreviewState> preview;
    // NaN stands for "not called yet": it compares unequal to each expected number, so a callback
    // that never fired fails the check instead of passing on a leftover 0.
    double lastIn = qQNaN(), lastOut = qQNaN(), moved = qQNaN(), live = qQNaN();

    // The lambdas capture this, so the recorder has to stay in place and outlive the drag that
    // uses them. The tests get that by declaring the recorder before its ClipDrag.
    ClipDragCallbacks callbacks() {
        ClipDragCallbacks cb;
        cb.onPickup = [this] { log << "pickup"; };
        cb.onDragBegin = [this](const QString& n) { log << "begin " + n; };
        cb.onResizeIn = [this](double v) {
            lastIn = v;
            log << "in";
        };
        cb.onResizeOut = [this](double v) {
            lastOut = v;
            log << "out";
        };
        cb.onMove = [this](double v) {
            moved = v;
            log << "move";
        };
        cb.onMoveLive = [this](double v) {
            live = v;
            // Every negative position is logged as "live -1", not just the -1 that ends a drag. A
            // bar dragged left of zero, say to x -30, gets the same entry, while live keeps the
            // real number.
            log << (v < 0 ? "live -1" : "live");
        };
        cb.onCommit = [this] { log << "commit"; };
        cb.onTrimReadout = [this](const std::optional<TrimReadoutInfo>& r) {
            readout = r;
            log << (r ? "readout" : "readout none");
        };
        cb.onTrimPreview = [this](const std::optional<TrimPreviewState>& p) {
            preview = p;
            log << (p ? "preview" : "preview none");
        };
        cb.onSnap = [this](const std::optional<QUuid>& id) { log << (id ? "snap" : "snap none"); };
        cb.onSnapQuery = [this](double t, double tol) -> std::optional<double> {
            queries << std::pair{t, tol};
            std::optional<double> answer;
            // Starting from the tolerance and comparing with <= makes the limit inclusive: at time
            // 6.0 and tolerance 0.6 a target of 6.6 is accepted and 6.7 is not. Of several targets
            // in reach the nearest is returned, and the later one on an exact tie.
            double best = tol;
            for (double target : targets) {
                const double d = std::abs(t - target);
                if (d <= best) {
                    best = d;
                    answer = target;
                }
            }
            return answer;
        };
        return cb;
    }
};

// A bar at 10 points per second: clip from source 2 s to 6 s at timeline 5 s, in a 10 s file.
ClipDragBar bar(double rate = 1) {
    ClipDragBar b;
    // A new id on each call, so two bars from bar() are never the same clip. A test that checks
    // the id has to keep the bar it passed in.
    b.clipID = QUuid::createUuid();
    b.clipURL = QUrl::fromLocalFile(QStringLiteral("/media/a.mov"));
    b.hasVideo = true;
    b.pxPerSecond = 10;
    b.inSeconds = 2;
    b.outSeconds = 6;
    b.globalStart = 5;
    b.fullDurationSeconds = 10;
    b.rate = rate;
    // Kept equal to globalStart times pxPerSecond (5 * 10), which is why the tests can work out an
    // x as 10 times a timeline second.
    b.xOffset = 50;
    // Four source seconds take 40 points at rate 1 and 20 at rate 2. At rate 0 the width becomes
    // infinite; trims() starts its drag at that same x, which must still count as the out edge.
    b.width = 40 / rate;
    return b;
}

} // namespace

// Each case feeds a ClipDrag by hand: change() takes the bar, the x inside the bar where the press
// began and the total travel in points since then, and end() finishes the drag. The results are
// read from the recorder's callbacks.
class TestClipDrag : public QObject {
    Q_OBJECT
private slots:
    void hoverZone_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("x");
        QTest::addColumn<int>("zone");
        const int move = int(DragMode::move), left = int(DragMode::resizeLeft),
                  right = int(DragMode::resizeRight);
        // A bar this narrow has no trim zones, so even its very ends move it. Zero and NaN widths
        // give the same answer.
        QTest::newRow("14 wide, left end") << 14.0 << 0.0 << move;
        QTest::newRow("14 wide, right end") << 14.0 << 14.0 << move;
        QTest::newRow("0 wide") << 0.0 << 0.0 << move;
        QTest::newRow("NaN wide") << qQNaN() << 0.0 << move;
        // Zone depth depends on the width: 3 points at each end of a 20 point bar, 8 on a 100
        // point bar. The limit itself still belongs to the edge, so 3 trims and 3.1 moves.
        QTest::newRow("20 wide, 3") << 20.0 << 3.0 << left;
        QTest::newRow("20 wide, 3.1") << 20.0 << 3.1 << move;
        QTest::newRow("20 wide, 16.9") << 20.0 << 16.9 << move;
        QTest::newRow("20 wide, 17") << 20.0 << 17.0 << right;
        QTest::newRow("100 wide, 8") << 100.0 << 8.0 << left;
        QTest::newRow("100 wide, 8.5") << 100.0 << 8.5 << move;
        QTest::newRow("100 wide, 92") << 100.0 << 92.0 << right;
        QTest::newRow("100 wide, 91.5") << 100.0 << 91.5 << move;
    }
    void hoverZone() {
        QFETCH(double, width);
        QFETCH(double, x);
        QFETCH(int, zone);
        QCOMPARE(int(ClipBarZones::hoverZone(width, x)), zone);
    }

    void callOrder_data() {
        QTest::addColumn<double>("startX");
        QTest::addColumn<QStringList>("expected");
        // A trim reports its new point on every event, the first included. The end clears the live
        // position, readout, preview and snap before it commits, so the commit comes last.
        QTest::newRow("trim in") << 2.0
                                 << QStringList{"pickup",       "begin Trim In", "in",
                                                "snap none",    "readout",       "preview",
                                                "in",           "snap none",     "readout",
                                                "preview",      "live -1",       "readout none",
                                                "preview none", "snap none",     "commit"};
        QTest::newRow("trim out") << 39.0
                                  << QStringList{"pickup",       "begin Trim Out", "out",
                                                 "snap none",    "readout",        "preview",
                                                 "out",          "snap none",      "readout",
                                                 "preview",      "live -1",        "readout none",
                                                 "preview none", "snap none",      "commit"};
        // Unlike a trim, a move only shows a live position while dragging. The final start is sent
        // once, as "move" at the end, before the live position is cleared.
        QTest::newRow("move") << 20.0 << QStringList{"pickup",    "begin Move Clip", "readout none",
                                                     "live",      "snap none",       "readout none",
                                                     "live",      "snap none",       "move",
                                                     "live -1",   "readout none",    "preview none",
                                                     "snap none", "commit"};
    }
    void callOrder() {
        QFETCH(double, startX);
        QFETCH(QStringList, expected);
        Recorder r;
        ClipDrag drag(r.callbacks());
        // On the 40 point bar, x 2 falls in the in zone, 39 in the out zone and 20 in the middle,
        // so startX alone selects the kind of drag.
        drag.change(bar(), startX, 1);
        drag.change(bar(), startX, 3);
        drag.end();
        QCOMPARE(r.log, expected);
        QVERIFY(!drag.isActive());
        // One query per trim event, two per move event, each with 6 points as seconds.
        QCOMPARE(r.queries.size(), startX == 20.0 ? 4 : 2);
        for (const auto& q : r.queries)
            QCOMPARE(q.second, 0.6);
    }

    void endWithoutDragCallsNothing() {
        Recorder r;
        ClipDrag drag(r.callbacks());
        drag.end();
        QVERIFY(r.log.isEmpty());
    }

    void modeStaysForTheWholeDrag() {
        Recorder r;
        ClipDrag drag(r.callbacks());
        drag.change(bar(), 1, 0);    // in-edge zone
        drag.change(bar(), 20, 200); // later events' start and bar are ignored
        QCOMPARE(drag.mode(), std::optional(DragMode::resizeLeft));
        // filter() matches parts of entries, so it finds "begin Trim In"; a second "begin" would
        // mean that the mode had been chosen again.
        QCOMPARE(r.log.filter("begin").size(), 1);
    }

    // Drags of each edge: pointer travel in points -> the new point, the edge's timeline
    // time and the readout's cursor x (all from the edge after this event).
    void trims_data() {
        QTest::addColumn<bool>("inEdge");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("tx");
        QTest::addColumn<double>("point");
        QTest::addColumn<double>("timeline");
        // Ten points are 1 s of timeline, so the in point goes from 2 to 3 and the edge from 5 to
        // 6. At rate 2 the same travel covers 2 source seconds: the in point becomes 4, while the
        // edge still lands on 6.
        QTest::newRow("in, right 1 s") << true << 1.0 << 10.0 << 3.0 << 6.0;
        QTest::newRow("in, left 1 s") << true << 1.0 << -10.0 << 1.0 << 4.0;
        QTest::newRow("in, far left stops at source 0") << true << 1.0 << -1000.0 << 0.0 << 3.0;
        QTest::newRow("in, far right stops 0.05 before out")
            << true << 1.0 << 1000.0 << 5.95 << 8.95;
        QTest::newRow("in, rate 2 follows the pointer") << true << 2.0 << 10.0 << 4.0 << 6.0;
        QTest::newRow("out, right 1 s") << false << 1.0 << 10.0 << 7.0 << 10.0;
        QTest::newRow("out, past the media end") << false << 1.0 << 1000.0 << 10.0 << 13.0;
        QTest::newRow("out, far left stops 0.05 after in")
            << false << 1.0 << -1000.0 << 2.05 << 5.05;
        QTest::newRow("out, rate 2 follows the pointer") << false << 2.0 << 10.0 << 8.0 << 8.0;
        // Counted as rate 1, the out point goes from 6 to 7 and the edge lies at 5 + (7 - 2) = 10.
        QTest::newRow("out, rate 0 counts as 1") << false << 0.0 << 10.0 << 7.0 << 10.0;
    }
    void trims() {
        QFETCH(bool, inEdge);
        QFETCH(double, rate);
        QFETCH(double, tx);
        QFETCH(double, point);
        QFETCH(double, timeline);
        Recorder r;
        ClipDrag drag(r.callbacks());
        const ClipDragBar b = bar(rate);
        drag.change(b, inEdge ? 0.0 : b.width, tx);
        // QCOMPARE on doubles allows a relative error only, so the row that stops at source 0
        // needs a true 0, not a tiny remainder.
        QCOMPARE(inEdge ? r.lastIn : r.lastOut, point);
        QVERIFY(r.readout);
        QCOMPARE(r.readout->edge, inEdge ? TrimReadoutInfo::Edge::in : TrimReadoutInfo::Edge::out);
        QCOMPARE(r.readout->absoluteClipSeconds, point);
        QVERIFY(qFuzzyCompare(r.readout->timelineSeconds, timeline));
        // The cursor x follows the trimmed edge, not the pointer: in the far left row the pointer
        // travels 1000 points, yet the cursor stops at 30, the x of 3 s.
        QVERIFY(qFuzzyCompare(r.readout->cursorX, 10 * timeline));
        QCOMPARE(r.readout->clipID, b.clipID);
        QVERIFY(r.readout->hasVideo);
        QVERIFY(r.preview);
        QCOMPARE(r.preview->url, b.clipURL);
        // The in edge previews the frame at the new point. The out edge previews 0.04 s earlier,
        // so an out point of 7 shows 6.96.
        QVERIFY(qFuzzyCompare(r.preview->assetSeconds, inEdge ? point : point - 0.04));
    }

    void inEdgeCountsFromTheFirstEventsStart() {
        // Two events reach the same place as one: the start the drag measures from is the
        // one of its first event, however the project moved the clip in between.
        Recorder r;
        ClipDrag drag(r.callbacks());
        ClipDragBar b = bar();
        drag.change(b, 0, -10);
        b.globalStart = 4; // what the project shows after the first trim
        b.inSeconds = 1;
        b.xOffset = 40;
        // The travel is the total since the press, not a step from the last event: 20 points left
        // is 2 s from the original bar, taking the in point from 2 to 0 and the start from 5 to 3.
        drag.change(b, 0, -20);
        QCOMPARE(r.lastIn, 0.0);
        QCOMPARE(r.readout->timelineSeconds, 3.0);
        QCOMPARE(r.readout->cursorX, 30.0);
        QCOMPARE(r.queries.last().first, 3.0);
    }

    void inEdgeNeverPushesTheClipBeforeZero() {
        // Start 1 s, in 5 s: dragging 3 s left would need start -2; the in point stops at 4.
        Recorder r;
        ClipDrag drag(r.callbacks());
        ClipDragBar b = bar();
        b.globalStart = 1;
        b.inSeconds = 5;
        b.outSeconds = 8;
        // The source alone would allow an in point of 2, since 5 - 3 is still above 0. The
        // timeline has just 1 s to the left of the clip, and that is the limit that applies.
        drag.change(b, 0, -30);
        QCOMPARE(r.lastIn, 4.0);
        QCOMPARE(r.readout->timelineSeconds, 0.0);
        // At rate 2 the same start allows 2 source seconds.
        Recorder r2;
        // A drag keeps the bar of its first event, so the changed rate needs a new ClipDrag with
        // its own recorder.
        ClipDrag drag2(r2.callbacks());
        b.rate = 2;
        drag2.change(b, 0, -30);
        QCOMPARE(r2.lastIn, 3.0);
    }

    void snappedTrims_data() {
        QTest::addColumn<bool>("inEdge");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("tx");
        QTest::addColumn<double>("target");
        QTest::addColumn<double>("point");
        QTest::addColumn<bool>("snapped");
        // Tolerance 0.6 s at 10 points per second.
        QTest::newRow("in snaps to 6.5") << true << 1.0 << 10.0 << 6.5 << 3.5 << true;
        QTest::newRow("in, target at the tolerance") << true << 1.0 << 10.0 << 6.6 << 3.6 << true;
        QTest::newRow("in, target beyond") << true << 1.0 << 10.0 << 6.7 << 3.0 << false;
        QTest::newRow("in, rate 2") << true << 2.0 << 10.0 << 6.5 << 5.0 << true;
        QTest::newRow("out snaps to 9.5") << false << 1.0 << 0.0 << 9.5 << 6.5 << true;
        QTest::newRow("out, rate 2") << false << 2.0 << 10.0 << 8.25 << 8.5 << true;
        // The edge at 13.5 s would need an out point of 10.5, beyond the 10 s file. The point is
        // held at 10, but the snap is still reported.
        QTest::newRow("out, snapped past the media end")
            << false << 1.0 << 45.0 << 13.5 << 10.0 << true;
    }
    void snappedTrims() {
        QFETCH(bool, inEdge);
        QFETCH(double, rate);
        QFETCH(double, tx);
        QFETCH(double, target);
        QFETCH(double, point);
        QFETCH(bool, snapped);
        Recorder r;
        r.targets = {target};
        ClipDrag drag(r.callbacks());
        const ClipDragBar b = bar(rate);
        drag.change(b, inEdge ? 0.0 : b.width, tx);
        QVERIFY(qFuzzyCompare(inEdge ? r.lastIn : r.lastOut, point));
        QCOMPARE(r.log.contains("snap"), snapped);
        // This holds only while the drag is open, because end() logs "snap none" even after a
        // snapped event.
        QCOMPARE(r.log.contains("snap none"), !snapped);
    }

    void moves_data() {
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("tx");
        QTest::addColumn<QList<double>>("targets");
        QTest::addColumn<double>("start");
        QTest::addColumn<bool>("snapped");
        // Clip at 5 s, 4 s long (2 s at rate 2), tolerance 0.6 s.
        QTest::newRow("free") << 1.0 << 25.0 << QList<double>{} << 7.5 << false;
        QTest::newRow("start snaps") << 1.0 << 25.0 << QList<double>{7.8} << 7.8 << true;
        // Both ends of the clip look for a target. Here the end at 11.5 finds 11.9, and the start
        // follows at 11.9 - 4 = 7.9.
        QTest::newRow("end snaps") << 1.0 << 25.0 << QList<double>{11.9} << 7.9 << true;
        QTest::newRow("equal distances: start wins")
            << 1.0 << 25.0 << QList<double>{7.2, 11.8} << 7.2 << true;
        // The start could snap to 7.0, 0.5 away, but the end is only 0.1 from 11.6, so the smaller
        // shift wins and the start becomes 7.6.
        QTest::newRow("end nearer") << 1.0 << 25.0 << QList<double>{7.0, 11.6} << 7.6 << true;
        QTest::newRow("rate 2 end edge") << 2.0 << 25.0 << QList<double>{9.8} << 7.8 << true;
        QTest::newRow("back to the start") << 1.0 << 0.0 << QList<double>{} << 5.0 << false;
        // The drag does not hold a move at zero: it passes on a start of -3 as it is, leaving that
        // to whoever receives onMove.
        QTest::newRow("before 0") << 1.0 << -80.0 << QList<double>{} << -3.0 << false;
    }
    void moves() {
        QFETCH(double, rate);
        QFETCH(double, tx);
        QFETCH(QList<double>, targets);
        QFETCH(double, start);
        QFETCH(bool, snapped);
        Recorder r;
        r.targets = targets;
        ClipDrag drag(r.callbacks());
        const ClipDragBar b = bar(rate);
        drag.change(b, b.width / 2, tx);
        // qFuzzyCompare measures relative error and is no use around 0, which is the expected
        // delta in the "back to the start" row. Adding the same offset to both sides keeps the
        // comparison away from 0.
        QVERIFY(qFuzzyCompare(drag.liveMoveDelta() + 1, 10 * (start - 5) + 1));
        QVERIFY(qFuzzyCompare(r.live + 100, 50 + 10 * (start - 5) + 100));
        QCOMPARE(r.log.contains("snap"), snapped);
        QVERIFY(!r.log.contains("in") && !r.log.contains("out") && !r.log.contains("preview"));
        // The live values have to be checked before this call, which resets the live position to
        // -1 and the delta to 0 and only then leaves the final start in moved.
        drag.end();
        QVERIFY(qFuzzyCompare(r.moved + 100, start + 100));
        QCOMPARE(r.live, -1.0);
        QCOMPARE(drag.liveMoveDelta(), 0.0);
    }

    void previewOfAShortOutPoint() {
        // A new out point of 0.03 s (the media is that short) previews the frame at 0.
        Recorder r;
        ClipDrag drag(r.callbacks());
        ClipDragBar b = bar();
        b.inSeconds = 0;
        b.outSeconds = 0.03;
        b.fullDurationSeconds = 0.03;
        b.width = 30;
        // Two limits collide here: 0.05 s after the in point would be 0.05, but the media ends at
        // 0.03, and the media end wins. The preview time, 0.03 - 0.04, is then raised to 0.
        drag.change(b, 30, 5);
        QCOMPARE(r.lastOut, 0.03);
        QCOMPARE(r.preview->assetSeconds, 0.0);
    }

    void reentrantEndCommitsOnce() {
        Recorder r;
        // The commit callback needs the drag, and the drag is built from the callbacks, so the
        // pointer is filled in once the drag exists and before any event is sent.
        ClipDrag* self = nullptr;
        ClipDragCallbacks cb = r.callbacks();
        int commits = 0;
        cb.onCommit = [&] {
            ++commits;
            // Calling end() from inside the commit must find the drag already finished. If it were
            // still active here, each commit would start another one without end.
            self->end();
        };
        ClipDrag drag(cb);
        self = &drag;
        drag.change(bar(), 20, 5);
        drag.end();
        QCOMPARE(commits, 1);
    }
};

// Runs with a QCoreApplication and so needs no display. A case that creates widgets would need
// QTEST_MAIN instead.
QTEST_GUILESS_MAIN(TestClipDrag)
#include "tst_clip_drag.moc"
