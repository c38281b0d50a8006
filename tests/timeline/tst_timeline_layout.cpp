// The items of the two rows: which clips go in which row, bar sizes, stacking order and
// hit-testing in reverse, with many clips and degenerate ones.
#include "timeline/timeline_layout.h"
#include "timeline/timeline_scale.h"

#include <QTest>

#include <cmath>

namespace {

// Builds timeline layouts from small made-up clips and checks the geometry that comes out: which
// rows get a bar, how wide and where it is, what lies on top and what a point hits. Each test
// makes its clips with clip(), turns them into a layout through layoutOf() or
// TimelineLayout::build(), then queries the result, so no state passes from one test to the next.
// Expected coordinates are seconds times the points per second handed to the build.
Clip clip(double start, double in, double out, bool video = true, bool audio = false,
          StreamMask mask = StreamMask::both, double rate = 1) {
    Clip c;
    c.id = QUuid::createUuid();
    c.hasVideo = video;
    c.hasAudio = audio;
    c.streamMask = mask;
    c.startOnTimeline = start;
    c.inSeconds = in;
    c.outSeconds = out;
    // At least 1, so a clip trimmed to nothing still has a source with a length.
    c.fullDurationSeconds = std::max(out, 1.0);
    c.rateMultiplier = rate;
    return c;
}

// Leaves the gap list empty, so the items are bars only and tests can count them. The default of
// 10 points per second is what the fixed hit points rely on: x = 50 is second 5.
TimelineLayout layoutOf(const QList<Clip>& clips, const QSet<QUuid>& selected = {},
                        double px = 10) {
    return TimelineLayout::build(clips, selected, {}, {}, px);
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data instead fills the table that
// its namesake runs through row by row.
class TestTimelineLayout : public QObject {
    Q_OBJECT
private slots:
    void rows_data() {
        QTest::addColumn<bool>("video");
        QTest::addColumn<bool>("audio");
        // Held as an int and cast back in rows(), so the table does not depend on StreamMask being
        // a known meta-type.
        QTest::addColumn<int>("mask");
        QTest::addColumn<bool>("inVideo");
        QTest::addColumn<bool>("inAudio");
        QTest::newRow("both streams") << true << true << int(StreamMask::both) << true << true;
        QTest::newRow("video only mask")
            << true << true << int(StreamMask::videoOnly) << true << false;
        QTest::newRow("audio only mask")
            << true << true << int(StreamMask::audioOnly) << false << true;
        QTest::newRow("video file") << true << false << int(StreamMask::both) << true << false;
        QTest::newRow("audio file") << false << true << int(StreamMask::both) << false << true;
        // The mask leaves only a stream the file lacks, so the clip gets no bar in either row and
        // the layout is empty.
        QTest::newRow("video file, audio mask")
            << true << false << int(StreamMask::audioOnly) << false << false;
    }
    void rows() {
        QFETCH(bool, video);
        QFETCH(bool, audio);
        QFETCH(int, mask);
        QFETCH(bool, inVideo);
        QFETCH(bool, inAudio);
        const Clip c = clip(0, 0, 1, video, audio, StreamMask(mask));
        const TimelineLayout l = layoutOf({c});
        QCOMPARE(l.bar(c.id, false) != nullptr, inVideo);
        QCOMPARE(l.bar(c.id, true) != nullptr, inAudio);
        // Counting the items as well catches a stray or doubled bar, which the two lookups above
        // would miss.
        QCOMPARE(l.items().size(), qsizetype(inVideo) + qsizetype(inAudio));
        for (const TimelineItem& it : l.items())
            QCOMPARE(it.rect.top(), TimelineMetrics::rowTop(it.audioRow) + 4);
    }

    void widths_data() {
        QTest::addColumn<double>("in");
        QTest::addColumn<double>("out");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("width");
        // 20 points per second.
        QTest::newRow("rate 2") << 0.0 << 10.0 << 2.0 << 100.0;
        QTest::newRow("rate 0 counts as 1") << 0.0 << 10.0 << 0.0 << 200.0;
        QTest::newRow("rate -1 counts as 1") << 0.0 << 10.0 << -1.0 << 200.0;
        QTest::newRow("rate NaN counts as 1") << 0.0 << 10.0 << qQNaN() << 200.0;
        // The length would be 3 - 5 = -2 s; it counts as 0 instead of giving a negative width.
        QTest::newRow("out before in") << 5.0 << 3.0 << 1.0 << 0.0;
        QTest::newRow("zero length") << 4.0 << 4.0 << 1.0 << 0.0;
    }
    void widths() {
        QFETCH(double, in);
        QFETCH(double, out);
        QFETCH(double, rate);
        QFETCH(double, width);
        const Clip c = clip(3, in, out, true, false, StreamMask::both, rate);
        const TimelineLayout l = layoutOf({c}, {}, 20);
        const TimelineItem* bar = l.bar(c.id, false);
        // Even a clip of zero width must keep its bar; the check also guards the dereferences
        // below.
        QVERIFY(bar);
        QCOMPARE(bar->width, width);
        // Start 3 s times 20 points; neither the in point nor the rate shifts a bar.
        QCOMPARE(bar->xOffset, 60.0);
        QCOMPARE(bar->rect.width(), width);
    }

    void stacking_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<int>("top");
        QTest::newRow("none selected: the last is on top") << 3 << QList<int>{} << 2;
        QTest::newRow("the first selected is on top") << 2 << QList<int>{0} << 0;
        QTest::newRow("two selected: the later of them") << 3 << QList<int>{0, 1} << 1;
        // Beyond a thousand clips a selected clip still lies above every unselected one.
        QTest::newRow("1200 clips, one selected") << 1200 << QList<int>{3} << 3;
        QTest::newRow("1200 clips, none selected") << 1200 << QList<int>{} << 1199;
    }
    void stacking() {
        QFETCH(int, count);
        QFETCH(QList<int>, selected);
        QFETCH(int, top);
        QList<Clip> clips;
        // All clips cover 0 to 10 s, which is x = 0 to 100, so the point tested below lies in
        // every bar and only the stacking order decides the hit.
        for (int i = 0; i < count; ++i)
            clips << clip(0, 0, 10);
        QSet<QUuid> ids;
        for (int i : selected)
            ids.insert(clips[i].id);
        const TimelineLayout l = layoutOf(clips, ids);
        const TimelineItem* hit = l.hitTest(QPointF(50, 70));
        QVERIFY(hit);
        QCOMPARE(hit->index, qsizetype(top));
        // Painting draws that bar last, so it is on top where it is hit.
        QCOMPARE(l.items().last().index, qsizetype(top));
        // Production order stays clip order, for accessibility.
        const auto& bars = l.barsInProductionOrder();
        // The entries are positions in items(), which is in painting order. Entry k belongs to
        // clip k only because these clips have video alone, hence one bar each.
        for (qsizetype k = 0; k < bars.size(); ++k)
            QCOMPARE(l.items().at(bars[k]).index, k);
    }

    void gapSlotsLieBelowTheBars() {
        const QList<Clip> clips{clip(0, 0, 4), clip(6, 0, 3)};
        // The bars span x = 0 to 40 and 60 to 90; the gap from 4 to 6 s fills the 20 points
        // between them.
        const TimelineLayout l = TimelineLayout::build(clips, {}, {{4, 6}}, {}, 10);
        QCOMPARE(l.items().size(), 3);
        QCOMPARE(l.items().first().kind, TimelineItem::Kind::gap);
        QCOMPARE(l.items().first().rect, QRectF(40, 48, 20, 50));
        QCOMPARE(l.hitTest(QPointF(50, 70))->kind, TimelineItem::Kind::gap);
        // With true as the second argument the same point finds nothing, as only a gap lies there.
        QVERIFY(!l.hitTest(QPointF(50, 70), true));
        QCOMPARE(l.hitTest(QPointF(30, 70))->index, 0);
        // Abutting bars: the boundary point belongs to the later bar only.
        const TimelineLayout abut = layoutOf({clip(0, 0, 4), clip(4, 0, 4)});
        QCOMPARE(abut.hitTest(QPointF(40, 70))->index, 1);
        QCOMPARE(abut.hitTest(QPointF(39.9, 70))->index, 0);
    }

    void barsUseTheFirstClipWithTheirId() {
        // A second clip with the same id sits at the first one's start, as globalStart says.
        Clip a = clip(5, 0, 1);
        // Its own start would put the bar at x = 200, so the 50 expected below shows that the
        // first clip's start was used.
        Clip b = clip(20, 0, 2);
        b.id = a.id;
        const TimelineLayout l = layoutOf({a, b});
        QCOMPARE(l.globalStart(a.id), 5.0);
        QCOMPARE(l.firstIndexOf(a.id), 0);
        // An unknown id reads as 0, the same as a clip at the very start; only the index of -1
        // tells the two apart.
        QCOMPARE(l.globalStart(QUuid::createUuid()), 0.0);
        QCOMPARE(l.firstIndexOf(QUuid::createUuid()), -1);
        for (const TimelineItem& it : l.items())
            QCOMPARE(it.xOffset, 50.0);
    }

    void badInputStaysInItsRows() {
        // Hundreds of clips, zero-length ones, huge and non-finite numbers: every item stays
        // inside its row, finite, and hit-testing answers everywhere.
        QList<Clip> clips;
        for (int i = 0; i < 600; ++i) {
            // Every third clip has zero length and every second one also has audio, so both rows
            // hold a mix of normal and empty bars.
            Clip c = clip(i * 0.5, 0, (i % 3 == 0) ? 0 : 2, true, i % 2 == 0);
            if (i == 7)
                c.startOnTimeline = 1e300;
            // 1e308 s times 10 points already exceeds the range of a double, so a plain product
            // would give an infinite width. This clip has audio too, which puts the case in both
            // rows.
            if (i == 8)
                c.outSeconds = 1e308;
            clips << c;
        }
        for (double px : {1e-300, 0.02, 10.0, 1e6}) {
            const TimelineLayout l = layoutOf(clips, {clips[5].id}, px);
            for (const TimelineItem& it : l.items()) {
                QVERIFY(std::isfinite(it.xOffset) && std::isfinite(it.width) && it.width >= 0);
                // Only the row's top and bottom are compared, so the width of 1 does not matter.
                const QRectF row = TimelineMetrics::rowRect(it.audioRow, 1);
                QVERIFY(it.rect.top() >= row.top() && it.rect.bottom() <= row.bottom());
            }
            // The results are dropped: the sweep, which starts left of the content, only asks that
            // each call returns.
            for (double x = -10; x < 1000; x += 7.3)
                for (double y : {0.0, 50.0, 70.0, 104.0, 130.0, 170.0})
                    l.hitTest(QPointF(x, y));
        }
    }
};

// The layout is plain geometry, so a core application without a GUI is enough to run these tests.
QTEST_GUILESS_MAIN(TestTimelineLayout)
#include "tst_timeline_layout.moc"
