// The timeline content driven with mouse events at a known width and zoom: trims of both
// edges, moves with their landing line, clicks and modifier clicks, cursors, undo names,
// and drags that lose their release.
#include "support/timeline_test_util.h"

#include "platform/localization.h"
#include "platform/reduce_motion.h"
#include "timeline/time_ruler.h"

#include <QSignalSpy>

using namespace timeline_test;

namespace {

// Clip A, video only: source 2 ... 12 s of a 30 s file at timeline 20 s (x 200 ... 300).
// Clip B, video only: source 0 ... 30 s of a 40 s file at timeline 50 s (x 500 ... 800).
// The project is 80 s long, so 800 points show 10 points per second at zoom 1.
QList<Clip> twoClips() {
    return {makeClip(QStringLiteral("a.mov"), 20, 2, 12, 30),
            makeClip(QStringLiteral("b.mov"), 50, 0, 30, 40)};
}

} // namespace

class TestTimelineGestures : public QObject {
    Q_OBJECT
private slots:
    void init() { QCoreApplication::processEvents(); }

    void scaleAtKnownWidth() {
        Fixture f(twoClips());
        QCOMPARE(f.timeline->scrollArea()->viewport()->width(), 800);
        QCOMPARE(f.content()->scale().pxPerSec, 10.0);
        QCOMPARE(f.content()->width(), 800);
        QCOMPARE(f.timeline->scrollArea()->objectName(), QStringLiteral("timelineScrollArea"));
        QCOMPARE(f.content()->objectName(), QStringLiteral("timelineContent"));
        QCOMPARE(f.timeline->findChild<TimelineContent*>(QStringLiteral("timelineContent")),
                 f.content());
        f.project->setZoomFactor(4);
        QCOMPARE(f.content()->scale().pxPerSec, 40.0);
        QCOMPARE(f.content()->width(), 3200);
    }

    // Press, move, release on clip A's edges and body; the clip afterwards, with and without
    // a snap target (the playhead) near the dragged edge.
    void gestures_data() {
        QTest::addColumn<int>("pressX");
        QTest::addColumn<int>("toX");
        QTest::addColumn<double>("playhead");
        QTest::addColumn<double>("in");
        QTest::addColumn<double>("out");
        QTest::addColumn<double>("start");
        QTest::addColumn<QString>("step");
        QTest::newRow("trim in") << 201 << 231 << 0.0 << 5.0 << 12.0 << 23.0 << "Trim In";
        QTest::newRow("trim in, snapped to the playhead")
            << 201 << 251 << 25.3 << 7.3 << 12.0 << 25.3 << "Trim In";
        QTest::newRow("trim in, far left stops at source 0")
            << 201 << 0 << 0.0 << 0.0 << 12.0 << 18.0 << "Trim In";
        QTest::newRow("trim out") << 299 << 279 << 0.0 << 2.0 << 10.0 << 20.0 << "Trim Out";
        QTest::newRow("trim out, snapped to the playhead")
            << 299 << 279 << 27.7 << 2.0 << 9.7 << 20.0 << "Trim Out";
        QTest::newRow("trim out, stops at the media end")
            << 299 << 799 << 0.0 << 2.0 << 30.0 << 20.0 << "Trim Out";
        QTest::newRow("move") << 250 << 300 << 0.0 << 2.0 << 12.0 << 25.0 << "Move Clip";
        QTest::newRow("move, end snaps to the next clip")
            << 250 << 446 << 0.0 << 2.0 << 12.0 << 40.0 << "Move Clip";
        QTest::newRow("move, start snaps to the playhead")
            << 250 << 302 << 25.5 << 2.0 << 12.0 << 25.5 << "Move Clip";
        QTest::newRow("move before 0 lands at 0")
            << 250 << 0 << 0.0 << 2.0 << 12.0 << 0.0 << "Move Clip";
    }
    void gestures() {
        QFETCH(int, pressX);
        QFETCH(int, toX);
        QFETCH(double, playhead);
        QFETCH(double, in);
        QFETCH(double, out);
        QFETCH(double, start);
        QFETCH(QString, step);
        Fixture f(twoClips());
        f.project->setPlayheadGlobal(playhead);
        const qint64 token = f.project->compositionToken();
        f.drag(QPoint(pressX, kVideoY), QPoint(toX, kVideoY));
        const Clip& a = f.clip(0);
        QVERIFY2(qAbs(a.inSeconds - in) < 1e-9, qPrintable(QString::number(a.inSeconds)));
        QVERIFY2(qAbs(a.outSeconds - out) < 1e-9, qPrintable(QString::number(a.outSeconds)));
        QVERIFY2(qAbs(a.startOnTimeline - start) < 1e-9,
                 qPrintable(QString::number(a.startOnTimeline)));
        QCOMPARE(f.clip(1).startOnTimeline, 50.0); // the other clip is untouched
        QCOMPARE(f.project->undoActionName(), std::optional<QString>(L(step)));
        QCOMPARE(f.project->compositionToken(), token + 1);
        QCOMPARE(f.project->selectedClipIDs(), QSet<QUuid>{a.id});
        // The end of a drag clears every live value.
        QVERIFY(!f.project->trimReadout());
        QVERIFY(!f.project->trimPreview());
        QVERIFY(!f.project->trimSnappedClipID());
        QVERIFY(!f.project->dragLandingX());
        QVERIFY(!f.content()->isDragging());
        // One undo brings the clip back.
        f.project->undo();
        QCOMPARE(f.clip(0).inSeconds, 2.0);
        QCOMPARE(f.clip(0).outSeconds, 12.0);
        QCOMPARE(f.clip(0).startOnTimeline, 20.0);
    }

    void liveValuesDuringADrag() {
        Fixture f(twoClips());
        // A move whose end edge snaps to clip B: landing line at the snapped left edge.
        f.drag(QPoint(250, kVideoY), QPoint(446, kVideoY), 2, false);
        QCOMPARE(f.project->dragLandingX(), std::optional<double>(400));
        QCOMPARE(f.project->trimSnappedClipID(), std::optional<QUuid>(f.clip(0).id));
        QCOMPARE(f.clip(0).startOnTimeline, 20.0); // the clip moves only at the release
        QVERIFY(!f.project->trimReadout());
        QTest::mouseRelease(f.content(), Qt::LeftButton, Qt::NoModifier, QPoint(446, kVideoY));
        QCOMPARE(f.clip(0).startOnTimeline, 40.0);
        QVERIFY(!f.project->dragLandingX());

        // While the left edge is before the row's start the landing line is hidden.
        f.drag(QPoint(450, kVideoY), QPoint(0, kVideoY), 2, false);
        QVERIFY(!f.project->dragLandingX());
        QTest::mouseRelease(f.content(), Qt::LeftButton, Qt::NoModifier, QPoint(0, kVideoY));
        QCOMPARE(f.clip(0).startOnTimeline, 0.0);

        // A trim of the out edge: readout and preview follow the new edge.
        f.project->moveClip(f.clip(0).id, 40);
        f.drag(QPoint(499, kVideoY), QPoint(479, kVideoY), 1, false);
        const auto readout = f.project->trimReadout();
        QVERIFY(readout);
        QCOMPARE(readout->edge, TrimReadoutInfo::Edge::out);
        QCOMPARE(readout->absoluteClipSeconds, 10.0);
        QCOMPARE(readout->timelineSeconds, 48.0);
        QCOMPARE(readout->cursorX, 480.0);
        QCOMPARE(f.project->trimPreview(),
                 std::optional<TrimPreviewState>(TrimPreviewState{f.clip(0).url, 9.96}));
        QTest::mouseRelease(f.content(), Qt::LeftButton, Qt::NoModifier, QPoint(479, kVideoY));
    }

    void inEdgeReadoutFollowsTheNewEdgeOverManyEvents() {
        Fixture f(twoClips());
        f.drag(QPoint(201, kVideoY), QPoint(241, kVideoY), 4, false);
        const auto readout = f.project->trimReadout();
        QVERIFY(readout);
        QCOMPARE(readout->absoluteClipSeconds, 6.0);
        QCOMPARE(readout->timelineSeconds, 24.0);
        QCOMPARE(readout->cursorX, 240.0);
        QCOMPARE(f.clip(0).startOnTimeline, 24.0);
        QTest::mouseRelease(f.content(), Qt::LeftButton, Qt::NoModifier, QPoint(241, kVideoY));
        QCOMPARE(f.clip(0).inSeconds, 6.0);
    }

    void inEdgeNeverPushesTheClipBeforeZero() {
        // Start 1 s, in 5 s: the in edge stops at timeline 0 and the out edge stays.
        Fixture f({makeClip(QStringLiteral("a.mov"), 1, 5, 8, 30),
                   makeClip(QStringLiteral("b.mov"), 40, 0, 40, 40)});
        QCOMPARE(f.content()->scale().pxPerSec, 10.0);
        f.drag(QPoint(11, kVideoY), QPoint(0, kVideoY), 3);
        QCOMPARE(f.clip(0).inSeconds, 4.0);
        QCOMPARE(f.clip(0).startOnTimeline, 0.0);
        QCOMPARE(f.clip(0).outSeconds, 8.0);
    }

    void trimsAtRateTwoFollowThePointer() {
        // Clip A at rate 2 spans 5 s on the timeline (x 200 ... 250).
        QList<Clip> clips = twoClips();
        clips[0].rateMultiplier = 2;
        Fixture f(clips);
        f.drag(QPoint(201, kVideoY), QPoint(221, kVideoY), 2);
        QCOMPARE(f.clip(0).inSeconds, 6.0);        // 2 timeline s = 4 source s
        QCOMPARE(f.clip(0).startOnTimeline, 22.0); // the in edge is where the pointer is
        QCOMPARE(f.clip(0).outSeconds, 12.0);      // the out edge stays at 25 s
        f.drag(QPoint(249, kVideoY), QPoint(269, kVideoY), 2);
        QCOMPARE(f.clip(0).outSeconds, 16.0);
        QCOMPARE(Project::timelineEnd(f.clip(0)), 27.0);
    }

    void lastClipTrimKeepsTheScaleForTheDrag() {
        // Lengthening the last clip grows the project; the drag keeps its 10 points per second
        // so that many small events give what one event gives.
        QList<double> outs;
        for (int steps : {1, 25}) {
            Fixture f(twoClips());
            f.drag(QPoint(799, kVideoY), QPoint(849, kVideoY), steps);
            outs << f.clip(1).outSeconds;
        }
        QCOMPARE(outs, (QList<double>{35.0, 35.0}));
    }

    void lostReleaseEndsLikeARelease_data() {
        QTest::addColumn<int>("how");
        QTest::newRow("window deactivated") << 0;
        QTest::newRow("move with the button up") << 1;
        QTest::newRow("hidden") << 2;
        QTest::newRow("new press") << 3;
    }
    void lostReleaseEndsLikeARelease() {
        QFETCH(int, how);
        Fixture f(twoClips());
        const qint64 token = f.project->compositionToken();
        f.drag(QPoint(201, kVideoY), QPoint(231, kVideoY), 1, false);
        QVERIFY(f.project->trimReadout());
        switch (how) {
        case 0: {
            QEvent deactivate(QEvent::WindowDeactivate);
            QCoreApplication::sendEvent(f.content(), &deactivate);
            break;
        }
        case 1: {
            QMouseEvent move(QEvent::MouseMove, QPointF(240, kVideoY),
                             f.content()->mapToGlobal(QPointF(240, kVideoY)), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(f.content(), &move);
            break;
        }
        case 2:
            f.timeline->hide();
            break;
        case 3: {
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(600, kVideoY),
                              f.content()->mapToGlobal(QPointF(600, kVideoY)), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(f.content(), &press);
            break;
        }
        }
        QVERIFY(!f.content()->isDragging());
        QCOMPARE(f.project->compositionToken(), token + 1);
        QVERIFY(!f.project->trimReadout());
        QVERIFY(!f.project->trimPreview());
        QCOMPARE(f.clip(0).inSeconds, 5.0);
        QCOMPARE(f.project->undoActionName(), std::optional<QString>(L("Trim In")));
        // A later release makes no second commit.
        QTest::mouseRelease(f.content(), Qt::LeftButton, Qt::NoModifier, QPoint(240, kVideoY));
        QCOMPARE(f.project->compositionToken(), token + 1);
    }

    void pressWithoutMovementIsAClick() {
        Fixture f(twoClips());
        QTest::mousePress(f.content(), Qt::LeftButton, Qt::NoModifier, QPoint(250, kVideoY));
        QTest::mouseRelease(f.content(), Qt::LeftButton, Qt::NoModifier, QPoint(250, kVideoY));
        QCOMPARE(f.project->selectedClipIDs(), QSet<QUuid>{f.clip(0).id});
        QVERIFY(!f.project->canUndo());
        QCOMPARE(f.project->compositionToken(), 0);
    }

    void moveBackToTheStartStillRecordsTheStep() {
        Fixture f(twoClips());
        QTest::mousePress(f.content(), Qt::LeftButton, Qt::NoModifier, QPoint(250, kVideoY));
        QTest::mouseMove(f.content(), QPoint(270, kVideoY));
        QTest::mouseMove(f.content(), QPoint(250, kVideoY));
        QTest::mouseRelease(f.content(), Qt::LeftButton, Qt::NoModifier, QPoint(250, kVideoY));
        QCOMPARE(f.clip(0).startOnTimeline, 20.0);
        QCOMPARE(f.project->undoActionName(), std::optional<QString>(L("Move Clip")));
    }

    void dragMakesTheClipTheOnlySelection() {
        Fixture f(twoClips());
        f.project->toggleSelection(f.clip(0).id);
        f.project->toggleSelection(f.clip(1).id);
        f.drag(QPoint(250, kVideoY), QPoint(260, kVideoY));
        QCOMPARE(f.project->selectedClipIDs(), QSet<QUuid>{f.clip(0).id});
    }

    void clickCyclesThroughStackedClips() {
        // Three clips over the same span, none selected: the topmost first, then down, then
        // round again. Each click lands on the bar drawn on top, the selected one.
        Fixture f({makeClip("a.mov", 0, 0, 10, 10), makeClip("b.mov", 0, 0, 10, 10),
                   makeClip("c.mov", 0, 0, 10, 10)});
        QList<int> picked;
        for (int i = 0; i < 4; ++i) {
            f.click(QPoint(400, kVideoY));
            const auto sel = f.project->selectedClipID();
            QVERIFY(sel);
            for (int k = 0; k < 3; ++k)
                if (f.clip(k).id == *sel)
                    picked << k;
            QCOMPARE(f.project->selectedClipIDs().size(), 1);
        }
        QCOMPARE(picked, (QList<int>{2, 1, 0, 2}));
    }

    void modifierClickToggles_data() {
        QTest::addColumn<int>("modifier");
        QTest::newRow("shift") << int(Qt::ShiftModifier);
        QTest::newRow("ctrl") << int(Qt::ControlModifier);
    }
    void modifierClickToggles() {
        QFETCH(int, modifier);
        const auto mods = Qt::KeyboardModifiers(modifier);
        Fixture f(twoClips());
        f.project->setSelectedClipID(f.clip(0).id);
        f.click(QPoint(600, kVideoY), mods); // adds B
        QCOMPARE(f.project->selectedClipIDs(), (QSet<QUuid>{f.clip(0).id, f.clip(1).id}));
        f.click(QPoint(250, kVideoY), mods); // removes A
        QCOMPARE(f.project->selectedClipIDs(), QSet<QUuid>{f.clip(1).id});
        f.click(QPoint(250, kVideoY)); // a plain click selects A alone
        QCOMPARE(f.project->selectedClipIDs(), QSet<QUuid>{f.clip(0).id});
    }

    // The cursor over bars of three widths at 10 points per second.
    void cursorShapes_data() {
        QTest::addColumn<double>("seconds"); // bar width / 10
        QTest::addColumn<int>("localX");
        QTest::addColumn<int>("shape");
        const int hand = Qt::OpenHandCursor, resize = Qt::SizeHorCursor;
        QTest::newRow("14 wide, left end") << 1.4 << 0 << hand;
        QTest::newRow("14 wide, right end") << 1.4 << 13 << hand;
        QTest::newRow("20 wide, 3") << 2.0 << 3 << resize;
        QTest::newRow("20 wide, 4") << 2.0 << 4 << hand;
        QTest::newRow("20 wide, 17") << 2.0 << 17 << resize;
        QTest::newRow("100 wide, 8") << 10.0 << 8 << resize;
        QTest::newRow("100 wide, 9") << 10.0 << 9 << hand;
        QTest::newRow("100 wide, 91") << 10.0 << 91 << hand;
        QTest::newRow("100 wide, 92") << 10.0 << 92 << resize;
    }
    void cursorShapes() {
        QFETCH(double, seconds);
        QFETCH(int, localX);
        QFETCH(int, shape);
        // The bar starts at 10 s (x 100); a second clip makes the project 80 s long.
        Fixture f({makeClip("a.mov", 10, 0, seconds, 20), makeClip("b.mov", 70, 0, 10, 10)});
        QTest::mouseMove(f.content(), QPoint(100 + localX, kVideoY));
        QCOMPARE(int(f.content()->cursor().shape()), shape);
        QTest::mouseMove(f.content(), QPoint(50, kVideoY));
        QCOMPARE(int(f.content()->cursor().shape()), int(Qt::ArrowCursor));
    }

    void missingMediaClicksButDoesNotDrag() {
        QList<Clip> clips = twoClips();
        clips[0].isMissing = true;
        Fixture f(clips);
        f.drag(QPoint(250, kVideoY), QPoint(300, kVideoY));
        QCOMPARE(f.clip(0).startOnTimeline, 20.0);
        QVERIFY(!f.project->canUndo());
        f.click(QPoint(250, kVideoY));
        QCOMPARE(f.project->selectedClipIDs(), QSet<QUuid>{f.clip(0).id});
    }

    void locateButtonAsksForRelink() {
        // A missing clip 150 points wide shows the button; a click on it asks for the relink.
        QList<Clip> clips = twoClips();
        clips[0].isMissing = true;
        clips[0].outSeconds = 17; // 15 s at 10 points per second
        Fixture f(clips);
        QSignalSpy relink(f.timeline.get(), &Timeline::relinkRequested);
        const TimelineItem* bar = f.content()->layout().bar(f.clip(0).id, false);
        QVERIFY(bar);
        const QRectF button = ClipBarLook::locateButtonRect(f.content()->barView(*bar, true));
        QVERIFY(!button.isEmpty());
        f.click((button.center() + bar->rect.topLeft()).toPoint());
        QCOMPARE(relink.count(), 1);
        QCOMPARE(relink.first().first().value<QUuid>(), f.clip(0).id);
    }

    void linkChipTogglesTheLink() {
        // A clip with video and audio in one piece, selected, shows its chip; a click on it
        // unlinks (the project records "Unlink Audio").
        QList<Clip> clips = twoClips();
        clips[0].hasAudio = true;
        Fixture f(clips);
        f.project->setSelectedClipID(f.clip(0).id);
        const TimelineItem* bar = f.content()->layout().bar(f.clip(0).id, false);
        const QRectF chip = ClipBarLook::linkChipRect(f.content()->barView(*bar, true));
        QVERIFY(!chip.isEmpty());
        f.click((chip.center() + bar->rect.topLeft()).toPoint());
        QCOMPARE(f.project->undoActionName(), std::optional<QString>(L("Unlink Audio")));
    }

    void hoverAndSelectionRaiseTheBar() {
        Fixture f(twoClips());
        const QUuid a = f.clip(0).id;
        const auto scaleOf = [&] {
            return ClipBarLook::verticalScale(
                f.content()->barView(*f.content()->layout().bar(a, false), false));
        };
        setReduceMotionOverride(false);
        QTest::mouseMove(f.content(), QPoint(250, kVideoY));
        const double start = f.content()->raiseAnimation(a, false);
        QVERIFY2(start >= 0 && start < 1, qPrintable(QString::number(start)));
        QTRY_COMPARE(f.content()->raiseAnimation(a, false), -1.0);
        QCOMPARE(scaleOf(), 1.06);
        QTest::mouseMove(f.content(), QPoint(150, kVideoY)); // off the bar: it lowers again
        QVERIFY(f.content()->raiseAnimation(a, false) > 0);
        QTRY_COMPARE(scaleOf(), 1.0);
        // Reduce motion: the selection raises the bar at once.
        setReduceMotionOverride(true);
        f.project->setSelectedClipID(a);
        QCOMPARE(f.content()->raiseAnimation(a, false), -1.0);
        QCOMPARE(scaleOf(), 1.06);
        setReduceMotionOverride(std::nullopt);
    }

    void controlsHaveToolTips() {
        QList<Clip> clips = twoClips();
        clips[0].hasAudio = true; // linked: its chip unlinks
        clips[1].isMissing = true;
        Fixture f(clips);
        f.project->setSelectedClipID(f.clip(0).id);
        const TimelineItem* bar = f.content()->layout().bar(f.clip(0).id, false);
        const QRectF chip = ClipBarLook::linkChipRect(f.content()->barView(*bar, true));
        QCOMPARE(f.content()->toolTipAt(chip.center() + bar->rect.topLeft()),
                 QStringLiteral("Unlink Audio"));
        const TimelineItem* missing = f.content()->layout().bar(f.clip(1).id, false);
        const QRectF locate = ClipBarLook::locateButtonRect(f.content()->barView(*missing, true));
        QCOMPARE(f.content()->toolTipAt(locate.center() + missing->rect.topLeft()),
                 QStringLiteral("Locate moved or renamed source file"));
        QCOMPARE(f.content()->toolTipAt(QPointF(250, kVideoY)), QString());
    }

    void rulerTickSpacingFollowsTheZoom_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<double>("major");
        QTest::newRow("zoom 1: 10 points per second") << 1.0 << 10.0;
        QTest::newRow("zoom 4: 40 points per second") << 4.0 << 2.0;
        QTest::newRow("zoom 12: 120 points per second") << 12.0 << 0.5;
        QTest::newRow("zoom 0.25: 2.5 points per second") << 0.25 << 30.0;
    }
    void rulerTickSpacingFollowsTheZoom() {
        QFETCH(double, zoom);
        QFETCH(double, major);
        Fixture f(twoClips(), zoom);
        const double px = f.content()->scale().pxPerSec;
        QCOMPARE(TimeRuler::majorStep(px), major);
        // The drawn ruler: a major tick is darker than the pixels beside it, 5 points high at
        // the ruler's bottom; the next major tick one step further on.
        const QImage img = f.content()->grab().toImage();
        const int y = int(TimelineMetrics::kSliderHeight + TimelineMetrics::kRulerHeight) - 2;
        const int x = int(px * major);
        if (x + 1 < img.width()) {
            QVERIFY(img.pixel(x, y) != img.pixel(x + 3, y));
            QCOMPARE(img.pixel(x + 3, y), img.pixel(x + 4, y));
        }
    }
};

QTEST_MAIN(TestTimelineGestures)
#include "tst_timeline_gestures.moc"
