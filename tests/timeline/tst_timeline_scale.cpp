// The time scale, the bands of the content, the timecode text and the ruler's ticks.
#include "timeline/time_ruler.h"
#include "timeline/timecode.h"
#include "timeline/timeline_overlays.h"
#include "timeline/timeline_scale.h"

#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <limits>

using namespace TimelineMetrics;

// Checks the calculations behind the timeline against literal expected values: scale, vertical
// bands, overlay rectangles, timecode text and ruler ticks. Qt Test calls each slot ending in
// _data first and then runs its partner once per row, with QFETCH reading the columns by name. The
// slots share no fixture, so their order does not matter. The one piece of global state touched is
// the default locale, which its test puts back. Rows with NaN, infinite or huge input pin the
// fallbacks that keep drawing finite.
class TestTimelineScale : public QObject {
    Q_OBJECT
private slots:
    void scale_data() {
        QTest::addColumn<double>("visible");
        QTest::addColumn<double>("total");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<double>("pxPerSec");
        QTest::addColumn<double>("contentWidth");
        // An empty project is scaled as if it lasted 0.5 s: 800 / 0.5 = 1600 points per second.
        // The 0.3 s row and the infinite total land on the same floor.
        QTest::newRow("empty project") << 800.0 << 0.0 << 1.0 << 1600.0 << 800.0;
        QTest::newRow("short project floored") << 800.0 << 0.3 << 1.0 << 1600.0 << 800.0;
        // 800 / 100 * 0.25 gives 2 points per second, so 100 s would fill just 200 points. The
        // content width is held at the visible 800 instead.
        QTest::newRow("zoom 0.25") << 800.0 << 100.0 << 0.25 << 2.0 << 800.0;
        QTest::newRow("zoom 4") << 800.0 << 100.0 << 4.0 << 32.0 << 3200.0;
        QTest::newRow("zoom 12") << 800.0 << 100.0 << 12.0 << 96.0 << 9600.0;
        // A visible width of 0 counts as 1 point, hence 1 / 10 = 0.1 points per second rather than
        // a scale of zero.
        QTest::newRow("no width") << 0.0 << 10.0 << 1.0 << 0.1 << 1.0;
        // A NaN zoom acts as zoom 1, giving 800 / 100 = 8. The next row is limited to zoom 12,
        // giving 96.
        QTest::newRow("zoom NaN") << 800.0 << 100.0 << qQNaN() << 8.0 << 800.0;
        QTest::newRow("zoom beyond range") << 800.0 << 100.0 << 1000.0 << 96.0 << 9600.0;
        QTest::newRow("total infinite") << 800.0 << qInf() << 1.0 << 1600.0 << 800.0;
    }
    void scale() {
        QFETCH(double, visible);
        QFETCH(double, total);
        QFETCH(double, zoom);
        QFETCH(double, pxPerSec);
        QFETCH(double, contentWidth);
        const TimelineScale s = TimelineScale::compute(visible, total, zoom);
        QCOMPARE(s.pxPerSec, pxPerSec);
        QCOMPARE(s.contentWidth, contentWidth);
        QVERIFY(s.contentWidthPixels() >= 1);
    }

    // At zoom 12 the largest double still leaves about 9600 / 1.8e308 points per second, which is
    // tiny but above zero. Code that divides by the scale depends on that.
    void extremeDurationsStayFiniteAndPositive() {
        for (double total : {1e-300, 1e300, std::numeric_limits<double>::max()}) {
            const TimelineScale s = TimelineScale::compute(800, total, 12);
            QVERIFY(s.pxPerSec > 0 && std::isfinite(s.pxPerSec));
            QVERIFY(std::isfinite(s.contentWidth));
            QVERIFY(s.contentWidthPixels() >= 800);
        }
        // 36 points of the outer width are not available to the content, and a result below 1 is
        // raised to 1.
        QCOMPARE(TimelineScale::visibleWidthFor(836), 800.0);
        QCOMPARE(TimelineScale::visibleWidthFor(10), 1.0);
    }

    // The bands are half-open, so a boundary belongs to the band below it: 21.9 is still slider,
    // 22 is ruler. Their heights of 22, 22, 58, 6 and 58 add up to 166, and 166 itself is already
    // outside.
    void bands() {
        QCOMPARE(kTotalHeight, 166.0);
        QCOMPARE(bandAt(0), Band::slider);
        QCOMPARE(bandAt(21.9), Band::slider);
        QCOMPARE(bandAt(22), Band::ruler);
        QCOMPARE(bandAt(44), Band::videoRow);
        QCOMPARE(bandAt(101.9), Band::videoRow);
        QCOMPARE(bandAt(102), Band::trackGap);
        QCOMPARE(bandAt(108), Band::audioRow);
        QCOMPARE(bandAt(165.9), Band::audioRow);
        QCOMPARE(bandAt(166), Band::outside);
        QCOMPARE(bandAt(-1), Band::outside);
        QCOMPARE(bandAt(qQNaN()), Band::outside);
        // A bar is inset 4 points at the top and bottom of its 58-point row: 44 + 4 = 48, height
        // 50. A negative width becomes 0, so the rectangle never turns inside out.
        QCOMPARE(barRect(false, 10, 20), QRectF(10, 48, 20, 50));
        QCOMPARE(barRect(true, 10, -5), QRectF(10, 112, 0, 50));
        QVERIFY(!barRect(false, 0, 1e9).intersects(barRect(true, 0, 1e9)));
    }

    void audioPreviewWindow_data() {
        QTest::addColumn<double>("playhead");
        QTest::addColumn<bool>("video");
        QTest::addColumn<bool>("clips");
        QTest::addColumn<QRectF>("window"); // null: none
        // 10 points per second.
        QTest::newRow("cut at 0") << 1.0 << false << true << QRectF(0, 22, 40, 144);
        // The window reaches 30 points to either side of the playhead: 10 s is x 100, so it spans
        // 70 to 130. At 1 s it would start at -20 and is cut to 0 ... 40, while the far end is
        // left uncut.
        QTest::newRow("inside") << 10.0 << false << true << QRectF(70, 22, 60, 144);
        QTest::newRow("past the end is not cut")
            << 100.0 << false << true << QRectF(970, 22, 60, 144);
        QTest::newRow("video content") << 10.0 << true << true << QRectF();
        QTest::newRow("no clips") << 10.0 << false << false << QRectF();
        QTest::newRow("playhead NaN") << qQNaN() << false << true << QRectF();
    }
    void audioPreviewWindow() {
        QFETCH(double, playhead);
        QFETCH(bool, video);
        QFETCH(bool, clips);
        QFETCH(QRectF, window);
        const auto got = TimelineOverlays::audioPreviewWindow(10, playhead, video, clips);
        QCOMPARE(got.has_value(), !window.isNull());
        // Rows that expect no window are settled by the comparison above; dereferencing an empty
        // optional would be undefined.
        if (got)
            QCOMPARE(*got, window);
    }

    void lines() {
        // The line is centred on its time, so half of its 1-point width lies left of x 0. It
        // starts below the slider band, at 22.
        QCOMPARE(*TimelineOverlays::playheadLine(1600, 0), QRectF(-0.5, 22, 1, 144));
        QCOMPARE(*TimelineOverlays::playheadLine(10, 2.5), QRectF(24.5, 22, 1, 144));
        QVERIFY(!TimelineOverlays::playheadLine(10, qInf()));
        // A negative landing position is moved to 0 before the 2-point line is centred on it,
        // which gives -1. Unlike the playhead, this line covers the full height.
        QCOMPARE(*TimelineOverlays::landingLine(-20.0), QRectF(-1, 0, 2, 166));
        QCOMPARE(*TimelineOverlays::landingLine(250.0), QRectF(249, 0, 2, 166));
        QVERIFY(!TimelineOverlays::landingLine(std::nullopt));
        QVERIFY(!TimelineOverlays::landingLine(qQNaN()));
    }

    void timecode_data() {
        QTest::addColumn<double>("t");
        QTest::addColumn<QString>("text");
        QTest::newRow("negative") << -3.0 << "0.00s";
        QTest::newRow("negative fraction") << -0.25 << "0.00s";
        QTest::newRow("zero") << 0.0 << "0.00s";
        QTest::newRow("seconds") << 7.5 << "7.50s";
        QTest::newRow("below a minute") << 59.5 << "59.50s";
        QTest::newRow("a minute") << 60.0 << "1:00.00";
        QTest::newRow("minute and a half second") << 61.5 << "1:01.50";
        // 754.25 s is 12 * 60 + 34.25. The fractions in these rows are exact in binary, so the
        // expected text does not hinge on rounding.
        QTest::newRow("minutes") << 754.25 << "12:34.25";
        QTest::newRow("no hours") << 3600.0 << "60:00.00";
        QTest::newRow("NaN") << qQNaN() << "0.00s";
        QTest::newRow("infinite") << qInf() << "0.00s";
    }
    void timecode() {
        QFETCH(double, t);
        QFETCH(QString, text);
        QCOMPARE(formatTimecode(t), text);
    }

    void timecodeBeyondIntegerRange() {
        // Minutes past the range of a 64-bit integer still give a plain m:ss.ss text.
        const QString text = formatTimecode(1e22);
        // 1e22 / 60 is about 1.7e20 minutes, while a signed 64-bit integer ends near 9.2e18. The
        // pattern checks the form alone and rejects a sign or an exponent.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9]+:[0-9]{2}\\.[0-9]{2}$"))
                    .match(text)
                    .hasMatch());
    }

    void timecodeIgnoresLocale() {
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QString text = formatTimecode(61.5);
        // Restored before the comparison, because a failing QCOMPARE returns at once and would
        // leave the German locale, with its decimal comma, to later tests.
        QLocale::setDefault(before);
        QCOMPARE(text, QStringLiteral("1:01.50"));
    }

    void majorStep_data() {
        QTest::addColumn<double>("px");
        QTest::addColumn<double>("major");
        QTest::newRow("10 px/s") << 10.0 << 10.0;
        // A major step needs at least 60 points, and exactly 60 is enough: 0.5 * 120. At 59.9 px/s
        // a 1 s step just misses, so 2 s is used.
        QTest::newRow("120 px/s exactly 60 points") << 120.0 << 0.5;
        QTest::newRow("1600 px/s") << 1600.0 << 0.5;
        // Even 1800 s covers only 0.02 * 1800 = 36 points here, so the largest step serves as the
        // fallback.
        QTest::newRow("0.02 px/s none qualifies") << 0.02 << 1800.0;
        QTest::newRow("59.9 px/s") << 59.9 << 2.0;
    }
    void majorStep() {
        QFETCH(double, px);
        QFETCH(double, major);
        QCOMPARE(TimeRuler::majorStep(px), major);
        QCOMPARE(TimeRuler::minorStep(px), major / 5);
    }

    void ticksAtTenPointsPerSecond() {
        // 100 s over 1000 points: majors every 100 points, the one at x 1000 not drawn.
        const auto ticks = TimeRuler::ticks(10, 100, 1000, 0, 1000);
        QList<double> majors, minors;
        QStringList labels;
        for (const auto& t : ticks) {
            if (t.major) {
                majors << t.x;
                QVERIFY(t.labelled);
                labels << formatTimecode(t.seconds);
            } else {
                minors << t.x;
            }
        }
        QCOMPARE(majors.size(), 10);
        QCOMPARE(majors.first(), 0.0);
        QCOMPARE(majors.last(), 900.0);
        QCOMPARE(labels.first(), QStringLiteral("0.00s"));
        QCOMPARE(labels.last(), QStringLiteral("1:30.00"));
        // Minor ticks fall every 2 s, or 20 points, from 0 to 980. The 50 include those lying
        // under a major tick.
        QCOMPARE(minors.size(), 50);
        QCOMPARE(minors.last(), 980.0);
        // Minor ticks come first so that majors are drawn above them.
        QVERIFY(!ticks.first().major && ticks.last().major);
    }

    void ticksOfEmptyProject() {
        const auto ticks = TimeRuler::ticks(1600, 0.5, 800, 0, 800);
        QList<double> minors;
        int majors = 0;
        for (const auto& t : ticks) {
            if (t.major) {
                ++majors;
                QCOMPARE(t.x, 0.0);
                QVERIFY(t.labelled);
            } else {
                minors << t.x;
            }
        }
        // The 0.5 s step spans all 800 points, so the second major would sit on the end and is
        // left out.
        QCOMPARE(majors, 1);
        QCOMPARE(minors, (QList<double>{0, 160, 320, 480, 640}));
    }

    void labelNeedsRoomBeforeTheEnd() {
        // Majors every 60 points over 150 points: the one at 120 keeps its tick, no label.
        const auto ticks = TimeRuler::ticks(120, 10, 150, 0, 150);
        QList<bool> labelled;
        for (const auto& t : ticks)
            if (t.major)
                labelled << t.labelled;
        // The tick at 60 has 90 points before the end and is labelled; the one at 120 has 30, too
        // few.
        QCOMPARE(labelled, (QList<bool>{true, true, false}));
    }

    void ticksStayBoundedForHugeDurations() {
        // 1800 s steps closer than a point: one tick per pixel at most, and no endless walk.
        const auto s = TimelineScale::compute(800, 1e12, 1);
        const auto ticks = TimeRuler::ticks(s.pxPerSec, s.scaleDuration, 800, 0, 800);
        QVERIFY(!ticks.isEmpty());
        // Pixels 0 to 800 are 801 positions, each with at most one minor and one major tick.
        // Stepping through 1e12 s by 1800 s would take over 500 million rounds.
        QVERIFY(ticks.size() <= 2 * 801);
        const auto none = TimeRuler::ticks(1e-300, 1e300, 800, 0, 800);
        QVERIFY(none.size() <= 2 * 801);
        QVERIFY(TimeRuler::ticks(10, qInf(), 800, 0, 800).isEmpty());
        QVERIFY(TimeRuler::ticks(qQNaN(), 10, 800, 0, 800).isEmpty());
    }

    void ticksOnlyInTheVisibleSpan() {
        const auto ticks = TimeRuler::ticks(10, 1000, 10000, 5000, 5200);
        for (const auto& t : ticks)
            QVERIFY(t.x >= 5000 && t.x <= 5200);
        int majors = 0;
        for (const auto& t : ticks)
            majors += t.major;
        // Both ends of the span are inclusive, otherwise the ticks at 5000 and 5200 would be
        // missing.
        QCOMPARE(majors, 3); // 5000, 5100, 5200
    }
};

// No widget is created here, so a QCoreApplication without a GUI is enough. The moc include has to
// follow the class because Q_OBJECT is used in a source file.
QTEST_GUILESS_MAIN(TestTimelineScale)
#include "tst_timeline_scale.moc"
