// What a clip bar shows at which width, its colours and accessibility texts, its values as
// read from the project, and the snap search.
#include "timeline/clip_bar.h"
#include "timeline/clip_bar_cache.h"
#include "timeline/clip_bar_wiring.h"

#include "support/timeline_test_util.h"

#include <QPainter>
#include <QTest>

using namespace timeline_test;

namespace {

// A video bar of the given width with a file name for the labels; the fields not set here keep
// their defaults until a test changes them.
ClipBarView view(double width) {
    ClipBarView v;
    v.width = width;
    v.clipURL = QUrl::fromLocalFile(QStringLiteral("/media/beach.mov"));
    v.hasVideo = true;
    return v;
}

} // namespace

// Works from the inside out: ClipBarLook is asked about hand-made views, ClipBarWiring about a
// Project held in memory, and ClipBarCache is compared with direct painting. Most tests are
// data-driven, with the rows in the _data() slot of the same name.
class TestClipBar : public QObject {
    Q_OBJECT
private slots:
    void thresholds_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("handles");
        QTest::addColumn<bool>("chip");
        QTest::addColumn<bool>("reversedBadge");
        QTest::addColumn<bool>("reversingBadge");
        QTest::addColumn<bool>("missingName");
        QTest::addColumn<bool>("missingLocate");
        // The rows sit in close pairs around a limit: at 24 the handles are still hidden and at
        // 24.5 they show, so the limit itself belongs to the narrower look. The pair 54 and 54.5
        // does the same for the chip and the reversed badge, and 90 and 91 for the reversing
        // badge.
        QTest::newRow("24") << 24.0 << false << false << false << false << false << false;
        QTest::newRow("24.5") << 24.5 << true << false << false << false << false << false;
        QTest::newRow("54") << 54.0 << true << false << false << false << false << false;
        QTest::newRow("54.5") << 54.5 << true << true << true << false << false << false;
        QTest::newRow("90") << 90.0 << true << true << true << false << false << false;
        QTest::newRow("91") << 91.0 << true << true << true << true << false << false;
        QTest::newRow("110") << 110.0 << true << true << true << true << false << false;
        // The limits for a missing file are pinned only loosely: the locate control appears
        // somewhere above 110 and by 150, the name above 220 and by 300.
        QTest::newRow("150") << 150.0 << true << true << true << true << false << true;
        QTest::newRow("220") << 220.0 << true << true << true << true << false << true;
        QTest::newRow("300") << 300.0 << true << true << true << true << true << true;
    }
    void thresholds() {
        QFETCH(double, width);
        QFETCH(bool, handles);
        QFETCH(bool, chip);
        QFETCH(bool, reversedBadge);
        QFETCH(bool, reversingBadge);
        QFETCH(bool, missingName);
        QFETCH(bool, missingLocate);
        ClipBarView v = view(width);
        // Linked and reversed, so that the chip and the badge depend on the width alone.
        v.linkState = ClipLinkState::linked;
        v.isReversed = true;
        QCOMPARE(ClipBarLook::handlesVisible(v), handles);
        QCOMPARE(ClipBarLook::showsLinkChip(v), chip);
        QCOMPARE(ClipBarLook::showsReversedBadge(v), reversedBadge);
        QCOMPARE(ClipBarLook::missingShowsName(v), missingName);
        QCOMPARE(ClipBarLook::missingShowsLocate(v), missingLocate);
        // While reversing, only the reversing badge can show.
        v.isReversing = true;
        QCOMPARE(ClipBarLook::showsReversingBadge(v), reversingBadge);
        QVERIFY(!ClipBarLook::showsReversedBadge(v));
        // No link, no chip at any width.
        v.linkState = ClipLinkState::none;
        QVERIFY(!ClipBarLook::showsLinkChip(v));
        QVERIFY(ClipBarLook::linkChipRect(v).isEmpty());
    }

    void colours_data() {
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("underPlayhead");
        QTest::addColumn<bool>("snapped");
        QTest::addColumn<double>("fillAlpha");
        QTest::addColumn<QColor>("stroke");
        QTest::addColumn<double>("strokeWidth");
        const QColor accent(10, 132, 255);
        // Without selection or snap the outline is the accent colour at 70 percent opacity.
        QColor accent70 = accent;
        accent70.setAlphaF(0.7);
        QTest::newRow("plain") << false << false << false << 0.16 << accent70 << 0.5;
        QTest::newRow("under the playhead") << false << true << false << 0.28 << accent70 << 0.5;
        // Selection wins over the playhead: the fill is 0.45, not 0.28.
        QTest::newRow("selected") << true << true << false << 0.45 << QColor(Qt::white) << 2.0;
        // The two states share the bar: selection decides the fill, while the snap takes over the
        // colour and width of the outline.
        QTest::newRow("selected and snapped")
            << true << false << true << 0.45 << QColor(Qt::cyan) << 2.5;
        QTest::newRow("snapped") << false << false << true << 0.16 << QColor(Qt::cyan) << 2.5;
    }
    void colours() {
        QFETCH(bool, selected);
        QFETCH(bool, underPlayhead);
        QFETCH(bool, snapped);
        QFETCH(double, fillAlpha);
        QFETCH(QColor, stroke);
        QFETCH(double, strokeWidth);
        const QColor accent(10, 132, 255);
        ClipBarView v = view(100);
        v.selected = selected;
        v.underPlayhead = underPlayhead;
        v.snapHighlight = snapped;
        // QColor stores alpha as a rounded integer, so the fill is compared with a tolerance. The
        // strokes are compared as 8-bit rgba values, where both sides are rounded alike.
        QVERIFY(qAbs(ClipBarLook::fillColor(v, accent).alphaF() - fillAlpha) < 0.01);
        QCOMPARE(ClipBarLook::strokeColor(v, accent).rgba(), stroke.rgba());
        QCOMPARE(ClipBarLook::strokeWidth(v), strokeWidth);
        QCOMPARE(ClipBarLook::verticalScale(v), selected ? 1.06 : 1.0);
    }

    void labels_data() {
        QTest::addColumn<bool>("video");
        QTest::addColumn<int>("link");
        QTest::addColumn<double>("in");
        QTest::addColumn<double>("out");
        QTest::addColumn<bool>("reversed");
        QTest::addColumn<bool>("missing");
        QTest::addColumn<QString>("label");
        // 4.75 - 1.25 gives 3.50. labels() sets a rate of 4, so a label that counted timeline time
        // would come to 0.875 seconds instead.
        QTest::newRow("reversed video clip")
            << true << int(ClipLinkState::none) << 1.25 << 4.75 << true << false
            << "Video clip, 3.50 seconds, beach.mov, reversed";
        QTest::newRow("linked") << true << int(ClipLinkState::linked) << 0.0 << 2.0 << false
                                << false << "Video and audio clip, 2.00 seconds, beach.mov";
        // Unlinking does not change the wording: a bar with video and any link state but none
        // reads as video and audio.
        QTest::newRow("unlinked video half")
            << true << int(ClipLinkState::unlinked) << 0.0 << 2.0 << false << false
            << "Video and audio clip, 2.00 seconds, beach.mov";
        // As a double, 1.005 lies slightly below its decimal value, so two decimals give 1.00 and
        // not 1.01.
        QTest::newRow("audio") << false << int(ClipLinkState::unlinked) << 0.0 << 1.005 << false
                               << false << "Audio clip, 1.00 seconds, beach.mov";
        // The length would be -2 seconds; the label stops at zero.
        QTest::newRow("out before in") << true << int(ClipLinkState::none) << 5.0 << 3.0 << false
                                       << false << "Video clip, 0.00 seconds, beach.mov";
        // For a missing file the name is all that remains, without kind or length.
        QTest::newRow("missing") << true << int(ClipLinkState::none) << 0.0 << 2.0 << false << true
                                 << "Missing: beach.mov";
    }
    void labels() {
        QFETCH(bool, video);
        QFETCH(int, link);
        QFETCH(double, in);
        QFETCH(double, out);
        QFETCH(bool, reversed);
        QFETCH(bool, missing);
        QFETCH(QString, label);
        ClipBarView v = view(100);
        v.hasVideo = video;
        v.linkState = ClipLinkState(link);
        v.inSeconds = in;
        v.outSeconds = out;
        v.isReversed = reversed;
        v.isMissing = missing;
        v.rate = 4; // the label counts source seconds
        QCOMPARE(ClipBarLook::accessibilityLabel(v), label);
        QCOMPARE(ClipBarLook::accessibilityValue(v), QString());
        v.selected = true;
        QCOMPARE(ClipBarLook::accessibilityValue(v), QStringLiteral("Selected"));
    }

    void labelIgnoresLocale() {
        // A default-constructed QLocale is a copy of the current default, kept here to be put
        // back.
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        ClipBarView v = view(100);
        v.outSeconds = 1.5;
        const QString label = ClipBarLook::accessibilityLabel(v);
        // Restored before the comparison, because a failing QCOMPARE leaves the function at once
        // and the later tests would run with the French locale, which writes 1,50.
        QLocale::setDefault(before);
        QCOMPARE(label, QStringLiteral("Video clip, 1.50 seconds, beach.mov"));
    }

    void chipTexts() {
        QCOMPARE(ClipBarLook::linkChipToolTip(ClipLinkState::linked),
                 QStringLiteral("Unlink Audio"));
        QCOMPARE(ClipBarLook::linkChipToolTip(ClipLinkState::unlinked),
                 QStringLiteral("Re-link Audio"));
        QCOMPARE(ClipBarLook::linkChipAccessibilityLabel(ClipLinkState::linked),
                 QStringLiteral("Unlink audio from video"));
        QCOMPARE(ClipBarLook::linkChipAccessibilityLabel(ClipLinkState::unlinked),
                 QStringLiteral("Re-link audio with video"));
    }

    // The snap search of the wiring: the playhead at 9.75 s, another clip from 10.25 s.
    void snapQuery_data() {
        QTest::addColumn<double>("t");
        QTest::addColumn<double>("tolerance");
        QTest::addColumn<double>("answer"); // NaN: none
        // The playhead at 9.75 and the clip edge at 10.25 are both exactly 0.25 s away, and these
        // values have no rounding error in binary, so the tie is real. The later candidate wins
        // it.
        QTest::newRow("equal distance: the clip edge, later in the list") << 10.0 << 0.5 << 10.25;
        // The tolerance is inclusive: a distance of 0.25 still snaps at 0.25.
        QTest::newRow("at the tolerance") << 10.0 << 0.25 << 10.25;
        QTest::newRow("beyond the tolerance") << 10.0 << 0.2 << qQNaN();
        // Zero turns snapping off; it does not mean that only exact hits count.
        QTest::newRow("tolerance 0, even on a target") << 10.25 << 0.0 << qQNaN();
        QTest::newRow("tolerance NaN") << 10.25 << qQNaN() << qQNaN();
        // The asking clip starts at 2.0, a distance of zero. If its own edges counted, it would
        // snap to the place it already has.
        QTest::newRow("the clip's own edges do not count") << 2.0 << 0.1 << qQNaN();
        // Time zero is a target of its own, although no clip begins there.
        QTest::newRow("timeline start") << 0.05 << 0.1 << 0.0;
        // The other clip starts at 10.25 and plays 4 s, so it ends at 14.25.
        QTest::newRow("other clip's end") << 14.0 << 0.5 << 14.25;
    }
    void snapQuery() {
        QFETCH(double, t);
        QFETCH(double, tolerance);
        QFETCH(double, answer);
        Project p;
        const Clip self = makeClip(QStringLiteral("a.mov"), 2, 0, 3, 10);
        p.setClips({self, makeClip(QStringLiteral("b.mov"), 10.25, 0, 4, 10)});
        p.setPlayheadGlobal(9.75);
        const auto got = ClipBarWiring::snapQuery(p, self.id, t, tolerance);
        // NaN is unequal even to itself, so the rows without an answer need a branch of their own.
        if (std::isnan(answer))
            QVERIFY(!got);
        else
            QCOMPARE(got, std::optional<double>(answer));
    }

    void valuesFromTheProject_data() {
        QTest::addColumn<double>("playhead");
        QTest::addColumn<bool>("under");
        // The clip covers 2 to 5 s with its start included and its end not. Where one clip ends
        // and the next begins, the playhead is thus over just one of them.
        QTest::newRow("at the start") << 2.0 << true;
        QTest::newRow("inside") << 3.0 << true;
        QTest::newRow("at the end") << 5.0 << false;
        QTest::newRow("before") << 1.99 << false;
        QTest::newRow("NaN") << qQNaN() << false;
    }
    void valuesFromTheProject() {
        QFETCH(double, playhead);
        QFETCH(bool, under);
        Project p;
        Clip c = makeClip(QStringLiteral("a.mov"), 2, 0, 3, 10, true, true);
        c.isReversed = true;
        p.setClips({c});
        p.setPlayheadGlobal(playhead);
        const TimelineLayout l = TimelineLayout::build(p.clips(), {}, {}, {}, 20);
        const TimelineItem* item = l.bar(c.id, true);
        // Ends the test here if the layout has no such bar, since the pointer is dereferenced
        // below.
        QVERIFY(item);
        ClipBarView v = ClipBarWiring::barView(p, l, *item, 20, true);
        QCOMPARE(v.underPlayhead, under);
        // At 20 points per second the start at 2 s lies at 40 points and the 3 s of length take
        // 60.
        QCOMPARE(v.xOffset, 40.0);
        QCOMPARE(v.width, 60.0);
        QCOMPARE(v.height, 50.0);
        QCOMPARE(v.linkState, ClipLinkState::linked);
        QVERIFY(v.audioRow);
        // A reversed clip whose copy is not ready is reversing; once it is, reversed.
        QVERIFY(v.isReversing && !v.isReversed);
        c.reversedURL = QUrl::fromLocalFile(QStringLiteral("/tmp/r.mov"));
        p.setClips({c});
        // The layout and the item are still those built before the change, so the new state can
        // only come from the project.
        v = ClipBarWiring::barView(p, l, *item, 20, true);
        QVERIFY(!v.isReversing && v.isReversed);
        p.setTrimSnappedClipID(c.id);
        QVERIFY(ClipBarWiring::barView(p, l, *item, 20, false).snapHighlight);
    }

    // Many bars never seen before: each frame paints at most its share of them in full and
    // asks for another frame, until the picture is the one painting every bar directly gives.
    void manyNewBarsFillInOverFrames() {
        const TimelineColors colors{QColor(10, 132, 255), Qt::white, Qt::gray, Qt::darkGray};
        // Two full shares and five more, so that two frames cannot be enough and the third is only
        // partly used.
        const int count = ClipBarCache::kMaxNewPerFrame * 2 + 5;
        QList<Clip> clips;
        for (int i = 0; i < count; ++i) {
            Clip c;
            c.inSeconds = 0;
            // Different out points keep the bars from sharing one cached picture, which would make
            // the count of new bars too small.
            c.outSeconds = 1 + i * 0.01; // a look of its own each
            c.fullDurationSeconds = 10;
            c.hasVideo = true;
            clips << c;
        }
        // Forty bars to a row, 26 wide and 30 apart, so none overlap: bar 41 lies at x 34, y 78.
        const auto barRect = [](int i) {
            return QRectF(4 + (i % 40) * 30, 8 + (i / 40) * 70, 26, 50);
        };
        // The height leaves room for the last, partly filled row; the 1240 points of width hold
        // the forty bars, which end at x 1200.
        QImage direct(1240, 8 + (count / 40 + 1) * 70, QImage::Format_ARGB32_Premultiplied);
        direct.fill(Qt::black);
        {
            QPainter p(&direct);
            for (int i = 0; i < count; ++i)
                paintClipBar(p, view(26), clips[i], barRect(i), direct.rect(), colors, 0);
        }
        ClipBarCache cache;
        QImage cached(direct.size(), direct.format());
        int frames = 0;
        bool more = true;
        while (more) {
            // A cache that kept asking for frames would loop forever; this makes it a failure
            // instead.
            QVERIFY(frames < 10);
            // Cleared on each pass, so the final comparison sees only what the last frame drew and
            // nothing left from earlier ones.
            cached.fill(Qt::black);
            QPainter p(&cached);
            for (int i = 0; i < count; ++i)
                cache.draw(p, view(26), clips[i], barRect(i), cached.rect(), colors, 0, 1.0);
            p.end();
            more = cache.endFrame();
            ++frames;
            // The cache grows by one full share per frame until it holds every bar: one share, two
            // shares, then two shares and five.
            QCOMPARE(cache.size(),
                     std::min<qsizetype>(count, qsizetype(frames) * ClipBarCache::kMaxNewPerFrame));
        }
        // The third frame paints the last five bars and asks for no other, so no extra frame
        // follows once all are cached.
        QCOMPARE(frames, 3);
        // The comparison is exact: drawing through the cache may not change a single pixel.
        QCOMPARE(cached, direct);
    }
};

QTEST_MAIN(TestClipBar)
#include "tst_clip_bar.moc"
