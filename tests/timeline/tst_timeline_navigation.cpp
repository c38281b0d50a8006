// Moving around the timeline with the mouse, the wheel and the trackpad at a known width and
// zoom: scrubbing on the ruler, the slider row and the playhead thumb, the thumb's place and
// its accessible element, Ctrl+wheel and pinch zoom with their clamp, plain wheel scrolling,
// and the tooltips of the clip bar's controls.
#include "support/timeline_test_util.h"

#include "platform/reduce_motion.h"
#include "timeline/playhead_thumb.h"
#include "timeline/timeline_navigation.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QHBoxLayout>
#include <QNativeGestureEvent>
#include <QScrollBar>
#include <QToolTip>
#include <QVariantAnimation>
#include <QWheelEvent>

using namespace timeline_test;
using namespace TimelineMetrics;

namespace {

// One video clip, 0 ... 10 s: at zoom 1 the 800 visible points show 80 points per second.
QList<Clip> tenSeconds() {
    return {makeClip(QStringLiteral("a.mov"), 0, 0, 10, 10)};
}

// A wheel event as a mouse wheel (angle, eighths of a degree) or a trackpad (pixels) sends it.
void wheel(QWidget* target, QPoint angle, QPoint pixels = {},
           Qt::KeyboardModifiers modifiers = Qt::NoModifier, QPointF at = QPointF(100, 70)) {
    QWheelEvent e(at, target->mapToGlobal(at), pixels, angle, Qt::NoButton, modifiers,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &e);
}

void pinch(QWidget* target, Qt::NativeGestureType type, double value = 0) {
    const QPointF at(100, 70);
    QNativeGestureEvent e(type, QPointingDevice::primaryPointingDevice(), 2, at, at,
                          target->mapToGlobal(at), value, QPointF());
    QCoreApplication::sendEvent(target, &e);
}

QHBoxLayout* hostLayout(QWidget* host) {
    auto* row = new QHBoxLayout(host);
    row->setContentsMargins(0, 0, 0, 0);
    return row;
}

} // namespace

class TestTimelineNavigation : public QObject {
    Q_OBJECT
private slots:
    void init() { QCoreApplication::processEvents(); }

    // Press on the slider row or the ruler of a 10 s project at 80 points per second, then
    // move with the button held; the playhead after the release.
    void scrub_data() {
        QTest::addColumn<QList<QPoint>>("points"); // press at the first, move to the others
        QTest::addColumn<double>("playhead");
        const int slider = int(kSliderHeight / 2), ruler = int(kSliderHeight + kRulerHeight / 2);
        QTest::newRow("press on the ruler") << QList<QPoint>{{240, ruler}} << 3.0;
        QTest::newRow("press on the slider row") << QList<QPoint>{{240, slider}} << 3.0;
        QTest::newRow("press at the content's start") << QList<QPoint>{{0, ruler}} << 0.0;
        QTest::newRow("drag on the ruler")
            << QList<QPoint>{{240, ruler}, {300, ruler}, {400, ruler}} << 5.0;
        QTest::newRow("dragged left of the content")
            << QList<QPoint>{{240, ruler}, {-20, ruler}} << 0.0;
        QTest::newRow("dragged down over the rows keeps scrubbing")
            << QList<QPoint>{{240, ruler}, {560, kAudioY}} << 7.0;
        QTest::newRow("dragged far past the end")
            << QList<QPoint>{{240, slider}, {5000, slider}} << 10.0;
        QTest::newRow("dragged far outside both ways")
            << QList<QPoint>{{240, slider}, {-100000, 90000}} << 0.0;
    }
    void scrub() {
        QFETCH(QList<QPoint>, points);
        QFETCH(double, playhead);
        Fixture f(tenSeconds());
        QCOMPARE(f.content()->scale().pxPerSec, 80.0);
        const QSet<QUuid> selected{f.clip(0).id};
        f.project->setSelectedClipID(f.clip(0).id);
        const qint64 token = f.project->compositionToken();
        QTest::mousePress(f.content(), Qt::LeftButton, Qt::NoModifier, points.first());
        for (qsizetype i = 1; i < points.size(); ++i)
            QTest::mouseMove(f.content(), points[i]);
        QTest::mouseRelease(f.content(), Qt::LeftButton, Qt::NoModifier, points.last());
        QCOMPARE(f.project->playheadGlobal(), playhead);
        // Nothing else: no selection change, no step, no rebuild, no drag.
        QCOMPARE(f.project->selectedClipIDs(), selected);
        QVERIFY(!f.project->canUndo());
        QCOMPARE(f.project->compositionToken(), token);
        QCOMPARE(f.clip(0).startOnTimeline, 0.0);
    }

    void scrubPausesPlaybackFirst() {
        Fixture f(tenSeconds());
        f.project->setIsPlaying(true);
        QTest::mousePress(f.content(), Qt::LeftButton, Qt::NoModifier, QPoint(160, 30));
        QVERIFY(!f.project->isPlaying());
        QCOMPARE(f.project->playheadGlobal(), 2.0);
        QTest::mouseRelease(f.content(), Qt::LeftButton, Qt::NoModifier, QPoint(160, 30));
        QVERIFY(!f.project->isPlaying()); // releasing leaves it paused
        // A press on a row does not scrub.
        QTest::mouseClick(f.content(), Qt::LeftButton, Qt::NoModifier, QPoint(400, kVideoY));
        QCOMPARE(f.project->playheadGlobal(), 2.0);
    }

    void scrubAnEmptyProjectStaysAtZero() {
        Fixture f({});
        f.drag(QPoint(300, 30), QPoint(700, 30), 3);
        QCOMPARE(f.project->playheadGlobal(), 0.0);
        QVERIFY(f.timeline->playheadThumb()->isVisible());
        QAccessibleInterface* thumb =
            QAccessible::queryAccessibleInterface(f.timeline->playheadThumb());
        QCOMPARE(thumb->text(QAccessible::Value), QStringLiteral("00:00.00 of 00:00.00"));
        thumb->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
        QCOMPARE(f.project->playheadGlobal(), 0.0);
    }

    // The thumb as a user drags it: events through the window reach whatever lies under the
    // pointer (the thumb takes none), also where its left half lies over the gutter.
    void thumbDragScrubs() {
        Fixture f(tenSeconds());
        PlayheadThumb* thumb = f.timeline->playheadThumb();
        QCOMPARE(thumb->objectName(), QStringLiteral("playheadThumb"));
        QVERIFY(thumb->testAttribute(Qt::WA_TransparentForMouseEvents));
        QWindow* window = f.timeline->windowHandle();
        const auto atTimeline = [&](QPointF p) { return p.toPoint(); };
        // At 0 s the thumb's centre is at the gutter's edge; press 3 points left of it.
        QCOMPARE(thumb->centre(), QPointF(kGutter, kOuterPadding + kSliderHeight / 2));
        f.project->setIsPlaying(true);
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier,
                          atTimeline(thumb->centre() - QPointF(3, 0)));
        QVERIFY(!f.project->isPlaying());
        QCOMPARE(f.project->playheadGlobal(), 0.0);
        QTest::mouseMove(window, QPoint(int(kGutter) + 400, 17));
        QCOMPARE(f.project->playheadGlobal(), 5.0);
        QTest::mouseMove(window, QPoint(5000, 3000)); // far outside the window
        QCOMPARE(f.project->playheadGlobal(), 10.0);
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(5000, 3000));
        // Now the thumb sits over the scroll view: a press on it reaches the slider row.
        f.project->setPlayheadGlobal(5);
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, atTimeline(thumb->centre()));
        QTest::mouseMove(window, atTimeline(thumb->centre() + QPointF(-80, 4)));
        QCOMPARE(f.project->playheadGlobal(), 4.0);
        QTest::mouseMove(window, QPoint(-3000, 17));
        QCOMPARE(f.project->playheadGlobal(), 0.0);
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(-3000, 17));
        QVERIFY(f.project->playheadGlobal() >= 0);
    }

    // The thumb's place: over the playhead less the scroll offset, in the slider row's middle;
    // hidden once wholly outside the visible part.
    void thumbFollowsPlayheadAndScroll() {
        Fixture f(tenSeconds(), 4); // 320 points per second, 3200 wide
        PlayheadThumb* thumb = f.timeline->playheadThumb();
        const double y = kOuterPadding + kSliderHeight / 2;
        f.project->setPlayheadGlobal(1.5);
        QVERIFY(thumb->isVisible());
        QCOMPARE(thumb->centre(), QPointF(kGutter + 480, y));
        QScrollBar* bar = f.timeline->scrollArea()->horizontalScrollBar();
        bar->setValue(400);
        QCOMPARE(f.timeline->scrollOffsetX(), 400.0);
        QCOMPARE(thumb->centre(), QPointF(kGutter + 80, y));
        QCOMPARE(f.project->playheadGlobal(), 1.5); // scrolling never moves the playhead
        bar->setValue(1000);                        // x = -520: out of view
        QVERIFY(!thumb->isVisible());
        f.project->setPlayheadGlobal(5); // x = 600
        QVERIFY(thumb->isVisible());
        QCOMPARE(thumb->centre(), QPointF(kGutter + 600, y));
        // Zooming moves it with the scale.
        f.project->setZoomFactor(2);
        QCOMPARE(f.content()->scale().pxPerSec, 160.0);
        QCOMPARE(thumb->centre().x(), kGutter + 800 - f.timeline->scrollOffsetX());
    }

    void thumbVisibilityBounds_data() {
        QTest::addColumn<double>("x");
        QTest::addColumn<bool>("visible");
        QTest::newRow("-7") << -7.0 << true;
        QTest::newRow("-7.5") << -7.5 << false;
        QTest::newRow("807") << 807.0 << true;
        QTest::newRow("807.5") << 807.5 << false;
        QTest::newRow("NaN") << qQNaN() << false;
    }
    void thumbVisibilityBounds() {
        QFETCH(double, x);
        QFETCH(bool, visible);
        QCOMPARE(TimelineNavigation::thumbVisible(x, 800), visible);
    }

    // The thumb's accessible element: a slider named "Playhead" whose value reads the
    // playhead of the project's length, stepping a second at a time.
    void thumbAccessibility_data() {
        QTest::addColumn<double>("length");
        QTest::addColumn<double>("playhead");
        QTest::addColumn<QString>("value");
        QTest::addColumn<double>("incremented");
        QTest::addColumn<double>("decremented");
        QTest::newRow("1.5 s of 70 s") << 70.0 << 1.5 << "00:01.50 of 01:10.00" << 2.5 << 0.5;
        QTest::newRow("69.5 s of 70 s") << 70.0 << 69.5 << "01:09.50 of 01:10.00" << 70.0 << 68.5;
        QTest::newRow("at the end") << 70.0 << 70.0 << "01:10.00 of 01:10.00" << 70.0 << 69.0;
        QTest::newRow("0.4 s") << 70.0 << 0.4 << "00:00.40 of 01:10.00" << 1.4 << 0.0;
        QTest::newRow("an hour, not carried")
            << 3700.0 << 3600.0 << "60:00.00 of 61:40.00" << 3601.0 << 3599.0;
    }
    void thumbAccessibility() {
        QFETCH(double, length);
        QFETCH(double, playhead);
        QFETCH(QString, value);
        QFETCH(double, incremented);
        QFETCH(double, decremented);
        Fixture f({makeClip(QStringLiteral("a.mov"), 0, 0, length, length)}, 0.25);
        f.project->setPlayheadGlobal(playhead);
        f.project->setIsPlaying(true);
        QAccessibleInterface* thumb =
            QAccessible::queryAccessibleInterface(f.timeline->playheadThumb());
        QVERIFY(thumb);
        QCOMPARE(thumb->role(), QAccessible::Slider);
        QCOMPARE(thumb->text(QAccessible::Name), QStringLiteral("Playhead"));
        QCOMPARE(thumb->text(QAccessible::Value), value);
        QCOMPARE(thumb->childCount(), 0);
        QCOMPARE(thumb->valueInterface()->currentValue().toDouble(), playhead);
        QAccessibleActionInterface* actions = thumb->actionInterface();
        QVERIFY(actions);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::increaseAction()));
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::decreaseAction()));
        actions->doAction(QAccessibleActionInterface::increaseAction());
        QCOMPARE(f.project->playheadGlobal(), incremented);
        f.project->setPlayheadGlobal(playhead);
        actions->doAction(QAccessibleActionInterface::decreaseAction());
        QCOMPARE(f.project->playheadGlobal(), decremented);
        QVERIFY(f.project->isPlaying()); // adjusting does not pause
        // The element is part of the tree under the timeline while the thumb is shown.
        QAccessibleInterface* timeline = QAccessible::queryAccessibleInterface(f.timeline.get());
        bool found = false;
        for (int i = 0; i < timeline->childCount(); ++i)
            found = found || timeline->child(i) == thumb;
        QVERIFY(found);
    }

    // Ctrl+wheel over the timeline: the zoom after one event, and nothing scrolls.
    void commandScrollZoom_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPoint>("pixels");
        QTest::addColumn<QPoint>("angle");
        QTest::addColumn<double>("expected");
        QTest::newRow("delta 10 at 2") << 2.0 << QPoint(0, 10) << QPoint(0, 40) << 2.2;
        QTest::newRow("delta -50 at 2") << 2.0 << QPoint(0, -50) << QPoint(0, -200) << 1.0;
        QTest::newRow("delta -150 clamps") << 2.0 << QPoint(0, -150) << QPoint(0, -600) << 0.25;
        QTest::newRow("delta -100 clamps") << 2.0 << QPoint(0, -100) << QPoint(0, -400) << 0.25;
        QTest::newRow("in at 12 stays") << 12.0 << QPoint(0, 10) << QPoint(0, 40) << 12.0;
        QTest::newRow("out at 0.25 stays") << 0.25 << QPoint(0, -10) << QPoint(0, -40) << 0.25;
        QTest::newRow("past 12 clamps") << 11.0 << QPoint(0, 50) << QPoint(0, 200) << 12.0;
        QTest::newRow("a wheel notch up") << 1.0 << QPoint() << QPoint(0, 120) << 1.1;
        QTest::newRow("a wheel notch down") << 1.0 << QPoint() << QPoint(0, -120) << 0.9;
        QTest::newRow("horizontal only") << 3.0 << QPoint(25, 0) << QPoint(100, 0) << 3.0;
    }
    void commandScrollZoom() {
        QFETCH(double, zoom);
        QFETCH(QPoint, pixels);
        QFETCH(QPoint, angle);
        QFETCH(double, expected);
        Fixture f(tenSeconds(), zoom);
        QScrollBar* bar = f.timeline->scrollArea()->horizontalScrollBar();
        const int scrolled = bar->maximum() / 2;
        bar->setValue(scrolled);
        wheel(f.content(), angle, pixels, Qt::ControlModifier);
        QVERIFY2(qAbs(f.project->zoomFactor() - expected) < 1e-12,
                 qPrintable(QString::number(f.project->zoomFactor())));
        // The event is consumed: the scroll position moves only as far as the new width clamps.
        QCOMPARE(bar->value(), std::min(scrolled, bar->maximum()));
    }

    // Over every part of the timeline's window, and only there: another window's timeline
    // zooms its own project.
    void commandScrollAnywhereOverItsWindow() {
        QWidget host;
        auto* row = hostLayout(&host);
        auto project = std::make_shared<Project>();
        project->setClips(tenSeconds());
        auto* timeline = new Timeline(project.get());
        auto* other = new QWidget;
        row->addWidget(timeline, 1);
        row->addWidget(other);
        host.resize(1000, Timeline::kHeight);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // A second window with its own timeline and project.
        Fixture second(tenSeconds());

        const QPoint notch(0, 120);
        wheel(other, notch, {}, Qt::ControlModifier);
        QCOMPARE(project->zoomFactor(), 1.1);
        QCOMPARE(second.project->zoomFactor(), 1.0);
        wheel(timeline->content(), notch, {}, Qt::ControlModifier);
        QVERIFY(qAbs(project->zoomFactor() - 1.21) < 1e-12);
        wheel(timeline->findChild<QWidget*>(QLatin1String(Timeline::kGutterName)), notch, {},
              Qt::ControlModifier, QPointF(10, 70));
        QVERIFY(qAbs(project->zoomFactor() - 1.331) < 1e-12);
        wheel(timeline->scrollArea()->horizontalScrollBar(), notch, {}, Qt::ControlModifier,
              QPointF(10, 3));
        QVERIFY(qAbs(project->zoomFactor() - 1.4641) < 1e-12);
        wheel(second.content(), notch, {}, Qt::ControlModifier);
        QCOMPARE(second.project->zoomFactor(), 1.1);
        QVERIFY(qAbs(project->zoomFactor() - 1.4641) < 1e-12);
        // A plain wheel over the rest of the window is that widget's own.
        wheel(other, notch, {}, Qt::NoModifier);
        QVERIFY(qAbs(project->zoomFactor() - 1.4641) < 1e-12);
        // A pinch over the rest of the window zooms the timeline too, at once.
        pinch(other, Qt::BeginNativeGesture);
        pinch(other, Qt::ZoomNativeGesture, 0.5);
        pinch(other, Qt::EndNativeGesture);
        QVERIFY(qAbs(project->zoomFactor() - 1.4641 * 1.5) < 1e-9);
        QCOMPARE(timeline->content()->shownZoom(), project->zoomFactor());
    }

    // The zoom buttons and menus ask for an animated step: the rows ease out to the new scale
    // over 0.2 s; with reduced motion, without animation, or from a pinch or Ctrl+wheel the
    // new scale is there at once.
    void zoomSteps_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("animates");
        QTest::newRow("animated") << "animated" << true;
        QTest::newRow("reduce motion") << "reduce motion" << false;
        QTest::newRow("not animated") << "direct" << false;
        QTest::newRow("ctrl+wheel after an animated step") << "wheel" << false;
    }
    void zoomSteps() {
        QFETCH(QString, how);
        QFETCH(bool, animates);
        setReduceMotionOverride(how == u"reduce motion");
        Fixture f(tenSeconds(), 1);
        TimelineContent* content = f.content();
        const double base = content->scale().pxPerSec;
        if (how == u"wheel") {
            f.project->setZoom(2, true);
            QTRY_VERIFY(!content->isZoomAnimating());
            QCOMPARE(content->shownZoom(), 2.0);
            wheel(content, QPoint(0, 120), {}, Qt::ControlModifier);
            QVERIFY(qAbs(f.project->zoomFactor() - 2.2) < 1e-12);
        } else {
            f.project->setZoom(2, how != u"direct");
        }
        const double target = f.project->zoomFactor();
        QCOMPARE(content->isZoomAnimating(), animates);
        if (animates) {
            // It starts where it was, passes through the values between and ends on the
            // project's zoom.
            QCOMPARE(content->shownZoom(), 1.0);
            auto* animation = content->findChild<QVariantAnimation*>();
            QVERIFY(animation);
            QCOMPARE(animation->duration(), 200);
            // The ease-out: fast at first, gentle at the end (cubic Bezier 0, 0, 0.58, 1).
            QVERIFY(animation->easingCurve().valueForProgress(0.25) > 0.35);
            QVERIFY(qAbs(animation->easingCurve().valueForProgress(0.5) - 0.69) < 0.02);
            QList<double> seen;
            connect(animation, &QVariantAnimation::valueChanged, content,
                    [&] { seen << content->scale().pxPerSec; });
            QTRY_VERIFY(!content->isZoomAnimating());
            QVERIFY(!seen.isEmpty());
            for (qsizetype i = 1; i < seen.size(); ++i)
                QVERIFY(seen[i] >= seen[i - 1]);
            QVERIFY(seen.first() > base - 1e-9 && seen.first() <= base * 2 + 1e-9);
        }
        QCOMPARE(content->shownZoom(), target);
        QVERIFY(qAbs(content->scale().pxPerSec - base * target) < 1e-9);
        setReduceMotionOverride(std::nullopt);
    }

    // Showing the window again and again installs nothing more: one event, one zoom step.
    void commandScrollFilterIsInstalledOnce() {
        Fixture f(tenSeconds(), 2);
        for (int i = 0; i < 3; ++i) {
            f.timeline->hide();
            f.timeline->show();
            QVERIFY(QTest::qWaitForWindowExposed(f.timeline.get()));
        }
        wheel(f.content(), QPoint(0, 40), QPoint(0, 10), Qt::ControlModifier);
        QVERIFY(qAbs(f.project->zoomFactor() - 2.2) < 1e-12);
    }

    // A plain wheel scrolls the timeline along its time axis and never zooms.
    void plainWheelScrollsHorizontally_data() {
        QTest::addColumn<QPoint>("angle");
        QTest::addColumn<bool>("right");
        QTest::newRow("wheel down") << QPoint(0, -120) << true;
        QTest::newRow("wheel up") << QPoint(0, 120) << false;
        QTest::newRow("tilt right") << QPoint(-120, 0) << true;
        QTest::newRow("tilt left") << QPoint(120, 0) << false;
    }
    void plainWheelScrollsHorizontally() {
        QFETCH(QPoint, angle);
        QFETCH(bool, right);
        Fixture f(tenSeconds(), 4);
        QScrollBar* bar = f.timeline->scrollArea()->horizontalScrollBar();
        QCOMPARE(bar->maximum(), 2400);
        bar->setValue(1000);
        wheel(f.content(), angle);
        QCOMPARE(f.project->zoomFactor(), 4.0);
        if (right)
            QVERIFY2(bar->value() > 1000, qPrintable(QString::number(bar->value())));
        else
            QVERIFY2(bar->value() < 1000, qPrintable(QString::number(bar->value())));
        QCOMPARE(f.timeline->scrollOffsetX(), double(bar->value()));
        QCOMPARE(f.content()->x(), -bar->value());
        // At zoom 1 nothing scrolls and nothing breaks.
        f.project->setZoomFactor(1);
        wheel(f.content(), angle);
        QCOMPARE(bar->value(), 0);
    }

    // A pinch applies the change since its previous update; the zoom stays in range.
    void pinchZoom_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QList<double>>("updates"); // each the platform's change since the last
        QTest::addColumn<double>("expected");
        QTest::newRow("1.1 then 1.21") << 1.0 << QList<double>{0.1, 0.1} << 1.21;
        QTest::newRow("below the smallest step") << 1.0 << QList<double>{0.005} << 1.0;
        QTest::newRow("out at 12") << 12.0 << QList<double>{0.5} << 12.0;
        QTest::newRow("in at 0.25") << 0.25 << QList<double>{-0.5} << 0.25;
        QTest::newRow("from 2, halved") << 2.0 << QList<double>{-0.5} << 1.0;
    }
    void pinchZoom() {
        QFETCH(double, zoom);
        QFETCH(QList<double>, updates);
        QFETCH(double, expected);
        Fixture f(tenSeconds(), zoom);
        pinch(f.content(), Qt::BeginNativeGesture);
        for (double u : updates)
            pinch(f.content(), Qt::ZoomNativeGesture, u);
        QVERIFY2(qAbs(f.project->zoomFactor() - expected) < 1e-12,
                 qPrintable(QString::number(f.project->zoomFactor())));
        pinch(f.content(), Qt::EndNativeGesture);
        QCOMPARE(f.timeline->lastMagnification(), 1.0);
        // A new pinch starts again from 1.
        f.project->setZoomFactor(2);
        pinch(f.content(), Qt::BeginNativeGesture);
        pinch(f.content(), Qt::ZoomNativeGesture, 0.1);
        QVERIFY(qAbs(f.project->zoomFactor() - 2.2) < 1e-12);
        QVERIFY(qAbs(f.timeline->lastMagnification() - 1.1) < 1e-12);
        pinch(f.content(), Qt::EndNativeGesture);
    }

    // The zoom at both ends of its range, and a zoom that reads as no number, with a
    // project of length 0 and one of 2000 clips: the geometry stays sound.
    void zoomEndsKeepGeometrySound() {
        for (int count : {0, 2000}) {
            QList<Clip> clips;
            for (int i = 0; i < count; ++i)
                clips << makeClip(QStringLiteral("c%1.mov").arg(i), i * 1.5, 0, 1, 2, true, true);
            Fixture f(clips, 12);
            for (int i = 0; i < 6; ++i)
                wheel(f.content(), QPoint(0, 1200), {}, Qt::ControlModifier);
            QCOMPARE(f.project->zoomFactor(), 12.0);
            for (int i = 0; i < 6; ++i)
                wheel(f.content(), QPoint(0, -1200), {}, Qt::ControlModifier);
            QCOMPARE(f.project->zoomFactor(), 0.25);
            pinch(f.content(), Qt::BeginNativeGesture);
            pinch(f.content(), Qt::ZoomNativeGesture, qQNaN());
            pinch(f.content(), Qt::ZoomNativeGesture, -2);
            pinch(f.content(), Qt::EndNativeGesture);
            QCOMPARE(f.project->zoomFactor(), 0.25);
            QVERIFY(f.content()->width() >= 1);
            QVERIFY(f.timeline->playheadThumb()->x() > -100);
            f.project->setPlayheadGlobal(f.project->totalDurationSeconds());
            QVERIFY(!f.content()->grab().isNull());
        }
    }

    // The link chip's tooltip shows while the pointer rests on it, and goes off it.
    void linkChipToolTipShowsOnHover() {
        QList<Clip> clips{makeClip(QStringLiteral("a.mov"), 2, 0, 4, 10, true, true),
                          makeClip(QStringLiteral("b.mov"), 6, 0, 4, 10, false, true)};
        clips[1].linkGroupID = QUuid::createUuid();
        Fixture f(clips);
        for (int row = 0; row < 2; ++row) {
            const TimelineItem* bar = f.content()->layout().bar(f.clip(row).id, row == 1);
            QVERIFY(bar);
            const QRectF chip = ClipBarLook::linkChipRect(f.content()->barView(*bar, true));
            QVERIFY(!chip.isEmpty());
            const QPoint at = (chip.center() + bar->rect.topLeft()).toPoint();
            QTest::mouseMove(f.content(), at);
            QHelpEvent help(QEvent::ToolTip, at, f.content()->mapToGlobal(at));
            QCoreApplication::sendEvent(f.content(), &help);
            QTRY_VERIFY(QToolTip::isVisible());
            QCOMPARE(QToolTip::text(),
                     row == 0 ? QStringLiteral("Unlink Audio") : QStringLiteral("Re-link Audio"));
            // Over the bar's body there is no tooltip.
            const QPoint body = (bar->rect.center()).toPoint() + QPoint(0, 10);
            QHelpEvent none(QEvent::ToolTip, body, f.content()->mapToGlobal(body));
            QCoreApplication::sendEvent(f.content(), &none);
            QTRY_VERIFY(!QToolTip::isVisible());
        }
    }
};

QTEST_MAIN(TestTimelineNavigation)
#include "tst_timeline_navigation.moc"
