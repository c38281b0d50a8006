// Every clip bar and every gap bar is one element of the accessibility tree under the timeline
// content, with its label, value and "Select" action; plus drawing and hit-testing with bad
// input.
#include "support/timeline_test_util.h"

#include <QAccessible>
#include <QAccessibleActionInterface>

using namespace timeline_test;

class TestTimelineAccessibility : public QObject {
    Q_OBJECT
private slots:
    void barsAreElements() {
        Clip a = makeClip(QStringLiteral("beach.mov"), 0, 1.25, 4.75, 10, true, true);
        a.isReversed = true;
        a.reversedURL = QUrl::fromLocalFile(QStringLiteral("/tmp/r.mov"));
        Clip b = makeClip(QStringLiteral("song.m4a"), 3.5, 0, 2, 10, false, true);
        Clip c = makeClip(QStringLiteral("gone.mov"), 6, 0, 2, 10);
        c.isMissing = true;
        Fixture f({a, b, c});
        QAccessibleInterface* content = QAccessible::queryAccessibleInterface(f.content());
        QVERIFY(content);
        // The video row's gap between a and c, then a and c; a and b in the audio row.
        QCOMPARE(content->childCount(), 5);
        QStringList labels;
        for (int i = 0; i < content->childCount(); ++i) {
            QAccessibleInterface* bar = content->child(i);
            QVERIFY(bar && bar->isValid());
            QCOMPARE(bar->role(), QAccessible::Button);
            QCOMPARE(bar->parent(), content);
            QCOMPARE(content->indexOfChild(bar), i);
            labels << bar->text(QAccessible::Name);
            QCOMPARE(bar->text(QAccessible::Value), QString());
        }
        QCOMPARE(labels, (QStringList{"Gap, 2.50 seconds, video row",
                                      "Video and audio clip, 3.50 seconds, beach.mov, reversed",
                                      "Missing: gone.mov",
                                      "Video and audio clip, 3.50 seconds, beach.mov, reversed",
                                      "Audio clip, 2.00 seconds, song.m4a"}));

        // "Select" acts like a click, and the value and state follow the selection.
        QAccessibleInterface* song = content->child(4);
        auto* action = song->actionInterface();
        QVERIFY(action);
        QCOMPARE(action->actionNames(), QStringList{"Select"});
        action->doAction(QStringLiteral("Select"));
        QCOMPARE(f.project->selectedClipIDs(), QSet<QUuid>{b.id});
        QCOMPARE(song->text(QAccessible::Value), QStringLiteral("Selected"));
        QVERIFY(song->state().selected);
        QVERIFY(!content->child(1)->state().selected);

        // The element under a point is the bar drawn there.
        const QPoint global =
            f.content()->mapToGlobal(QPoint(int(3.6 * f.content()->scale().pxPerSec) + 2, kAudioY));
        QAccessibleInterface* hit = content->childAt(global.x(), global.y());
        QVERIFY(hit);
        QCOMPARE(hit->text(QAccessible::Name), song->text(QAccessible::Name));

        // A removed clip's element goes invalid; the count follows the clips.
        f.project->setClips({a});
        QVERIFY(!song->isValid());
        QCOMPARE(content->childCount(), 2);
    }

    void badInputDrawsAndHitTests_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("zoom");
        QTest::newRow("empty project") << 0 << 1.0;
        QTest::newRow("500 clips at zoom 0.25") << 500 << 0.25;
        QTest::newRow("500 clips at zoom 12") << 500 << 12.0;
        QTest::newRow("zero-length clips only") << -50 << 1.0;
    }
    void badInputDrawsAndHitTests() {
        QFETCH(int, count);
        QFETCH(double, zoom);
        QList<Clip> clips;
        for (int i = 0; i < std::abs(count); ++i) {
            Clip c = makeClip(QStringLiteral("c%1.mov").arg(i), i * 0.37, 0,
                              count < 0 ? 0 : (i % 5) * 0.8, 10, i % 3 != 0, i % 2 == 0);
            c.isMissing = i % 11 == 0;
            c.isReversed = i % 7 == 0;
            c.hasAudio = c.hasAudio || !c.hasVideo;
            c.filmstrip = {std::make_shared<const QImage>(16, 9, QImage::Format_RGB32)};
            c.waveform = std::make_shared<const QImage>(64, 8, QImage::Format_ARGB32);
            clips << c;
        }
        Fixture f(clips, zoom);
        f.project->setPlayheadGlobal(1e12); // far past the end
        f.project->setDragLandingX(-20);
        QVERIFY(!f.content()->grab().isNull());
        QAccessibleInterface* content = QAccessible::queryAccessibleInterface(f.content());
        for (int i = 0; i < content->childCount(); i += 37)
            QVERIFY(!content->child(i)->text(QAccessible::Name).isEmpty());
        for (int x = -5; x < f.content()->width(); x += 61)
            for (int y : {5, 30, kVideoY, 104, kAudioY, 170})
                QTest::mouseMove(f.content(), QPoint(x, y));
        // Bars never leave their rows.
        for (const TimelineItem& it : f.content()->layout().items()) {
            const QRectF row = TimelineMetrics::rowRect(it.audioRow, 1);
            QVERIFY(it.rect.top() >= row.top() && it.rect.bottom() <= row.bottom());
        }
        // A drag at the zoom's ends still lands in the project: press on the topmost bar at
        // some point whose media is not missing.
        for (int x = 5; x + 60 < f.content()->width(); x += 7) {
            const TimelineItem* hit = f.content()->layout().hitTest(QPointF(x, kVideoY), true);
            if (!hit || f.project->clips().at(hit->index).isMissing ||
                ClipBarZones::hoverZone(hit->width, x - hit->xOffset) != DragMode::move)
                continue;
            f.drag(QPoint(x, kVideoY), QPoint(x + 40, kVideoY), 3);
            QCOMPARE(f.project->undoActionName(), std::optional<QString>("Move Clip"));
            break;
        }
    }
};

QTEST_MAIN(TestTimelineAccessibility)
#include "tst_timeline_accessibility.moc"
