// Timeline queries: spans, rows, lookups, sizes, rates, gaps and snap targets.
#include "support/project_support.h"

#include <QSignalSpy>

using namespace projtest;

// These tests work on clips built in memory and call the queries directly, with no waiting. As
// used here, clip(start, in, out, rate) puts a source range on the timeline, so it ends at start +
// (out - in) / rate, with a rate of 1 when none is given.
class TestProjectQueries : public QObject {
    Q_OBJECT
private slots:
    // The clip starts at 10, so end is 10 + (out - in) / rate: 4 s at rate 2 last 2 s and end at
    // 12, at rate 0.5 they last 8 s and end at 18. A rate of zero or less counts as 1, and an out
    // point before the in point gives length zero, not a negative one.
    void span_data() {
        QTest::addColumn<double>("in");
        QTest::addColumn<double>("out");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("end");
        QTest::newRow("rate 2") << 2.0 << 6.0 << 2.0 << 12.0;
        QTest::newRow("rate 1") << 2.0 << 6.0 << 1.0 << 14.0;
        QTest::newRow("rate 0 counts as 1") << 2.0 << 6.0 << 0.0 << 14.0;
        QTest::newRow("rate -1 counts as 1") << 2.0 << 6.0 << -1.0 << 14.0;
        QTest::newRow("rate 0.5") << 2.0 << 6.0 << 0.5 << 18.0;
        QTest::newRow("out before in") << 6.0 << 2.0 << 1.0 << 10.0;
    }
    void span() {
        QFETCH(double, in);
        QFETCH(double, out);
        QFETCH(double, rate);
        QFETCH(double, end);
        Project p;
        const Clip c = clip(10, in, out, rate);
        p.setClips({c});
        const Project::TimeRange r = p.globalRange(c.id);
        QCOMPARE(r.lower, 10.0);
        QCOMPARE(r.upper, end);
        QCOMPARE(p.totalDurationSeconds(), end);
        QCOMPARE(p.globalStart(c.id), 10.0);
        // Half-open: the start is covered, the end is not, an empty clip covers nothing.
        QCOMPARE(p.clipID(10.0).has_value(), end > 10.0);
        QVERIFY(!p.clipID(end));
    }

    void unknownIdAndEmptyProject() {
        Project p;
        QCOMPARE(p.totalDurationSeconds(), 0.0);
        QCOMPARE(p.globalStart(QUuid::createUuid()), 0.0);
        QCOMPARE(p.globalRange(QUuid::createUuid()), (Project::TimeRange{0, 0}));
        QVERIFY(!p.videoNaturalSize() && !p.naturalSizeAtPlayhead() && !p.largestVideoSize());
        QVERIFY(!p.aspectAtPlayhead() && !p.videoAtPlayhead() && !p.hasVideoContent());
        QCOMPARE(p.frameRateAtPlayhead(), 30.0);
        p.setPlayheadGlobal(4.5);
        QCOMPARE(p.snapTargets(std::nullopt), (QList<double>{0.0, 4.5}));
        QVERIFY(p.gaps(false).isEmpty() && p.gaps(true).isEmpty());
        QVERIFY(!p.commonRateOfSelection());
        // With nothing selected the answer is false; selectionQueries shows the other empty case,
        // a selected id without a clip, which answers true.
        QVERIFY(!p.allSelectedReversed());
    }

    void rows_data() {
        QTest::addColumn<bool>("hasVideo");
        QTest::addColumn<bool>("hasAudio");
        QTest::addColumn<int>("mask");
        QTest::addColumn<bool>("videoRow");
        QTest::addColumn<bool>("audioRow");
        QTest::newRow("both streams, both")
            << true << true << int(StreamMask::both) << true << true;
        QTest::newRow("both streams, videoOnly")
            << true << true << int(StreamMask::videoOnly) << true << false;
        QTest::newRow("both streams, audioOnly")
            << true << true << int(StreamMask::audioOnly) << false << true;
        QTest::newRow("audio file") << false << true << int(StreamMask::both) << false << true;
        QTest::newRow("video file") << true << false << int(StreamMask::both) << true << false;
        QTest::newRow("neither") << false << false << int(StreamMask::both) << false << false;
    }
    void rows() {
        QFETCH(bool, hasVideo);
        QFETCH(bool, hasAudio);
        QFETCH(int, mask);
        QFETCH(bool, videoRow);
        QFETCH(bool, audioRow);
        const Clip c = with(clip(0, 0, 5), [&](Clip& c) {
            c.hasVideo = hasVideo;
            c.hasAudio = hasAudio;
            c.streamMask = StreamMask(mask);
        });
        QCOMPARE(Project::isInVideoRow(c), videoRow);
        QCOMPARE(Project::isInAudioRow(c), audioRow);
        Project p;
        p.setClips({c});
        // hasVideoContent follows the row, not the stream: a file with both streams used as
        // audioOnly has a picture stream but no video content.
        QCOMPARE(p.hasVideoContent(), videoRow);
        // Rows do not matter to the duration and the lookup at a time.
        QCOMPARE(p.totalDurationSeconds(), 5.0);
        QCOMPARE(p.clipID(1.0), std::optional<QUuid>(c.id));
    }

    void clipAtTakesTopmost() {
        Project p;
        const Clip a = clip(0, 0, 10);
        const Clip b = audioClip(2, 0, 4);
        // b covers 2 to 6 and comes later in the list, so it lies on top of a. At 6 it has already
        // ended and a answers again; at 10 a has ended too.
        p.setClips({a, b});
        QCOMPARE(p.clipID(3), std::optional<QUuid>(b.id));
        QCOMPARE(p.clipID(1), std::optional<QUuid>(a.id));
        QCOMPARE(p.clipID(6), std::optional<QUuid>(a.id));
        QVERIFY(!p.clipID(10));
    }

    void lookupsTakeFirstOfDuplicateIds() {
        Project p;
        const Clip a = clip(3, 0, 2);
        const Clip dup = with(clip(8, 0, 4), [&](Clip& c) { c.id = a.id; });
        // The copy spans 8 to 12 under the same id. Both lookups must stop at the first match, or
        // start and range could describe different clips.
        p.setClips({a, dup});
        QCOMPARE(p.globalStart(a.id), 3.0);
        QCOMPARE(p.globalRange(a.id), (Project::TimeRange{3, 5}));
    }

    // The preview's aspect is the picture's as it is shown, upright, whether the clip plays
    // its source or its reversed copy (which turns as the source does).
    void aspectOfTurnedClips_data() {
        // Quarter turns swap width and height, so 1920x1080 at 90 or 270 degrees gives 1080 / 1920
        // = 0.5625; at 180 the ratio stays about 1.78.
        QTest::addColumn<int>("rotation");
        QTest::addColumn<bool>("playsReversedCopy");
        QTest::addColumn<double>("aspect");
        QTest::newRow("upright") << 0 << false << 1920.0 / 1080.0;
        QTest::newRow("a quarter turn") << 90 << false << 1080.0 / 1920.0;
        QTest::newRow("three quarters") << 270 << false << 1080.0 / 1920.0;
        QTest::newRow("upside down") << 180 << false << 1920.0 / 1080.0;
        QTest::newRow("reversed copy of a turned clip") << 90 << true << 1080.0 / 1920.0;
    }
    void aspectOfTurnedClips() {
        QFETCH(int, rotation);
        QFETCH(bool, playsReversedCopy);
        QFETCH(double, aspect);
        Project p;
        p.setClips({with(clip(0, 0, 5), [&](Clip& c) {
            c.naturalSize = QSizeF(1920, 1080);
            c.rotation = rotation;
            c.isReversed = playsReversedCopy;
            if (playsReversedCopy)
                c.reversedURL = QUrl::fromLocalFile(QStringLiteral("/tmp/reversed.mov"));
        })});
        p.setPlayheadGlobal(1);
        QCOMPARE(p.aspectAtPlayhead(), std::optional<double>(aspect));
    }

    void sizes() {
        Project p;
        const Clip zero = with(clip(0, 0, 5), [](Clip& c) { c.naturalSize = QSizeF(0, 0); });
        const Clip landscape =
            with(clip(5, 0, 5), [](Clip& c) { c.naturalSize = QSizeF(1920, 1080); });
        const Clip portrait =
            with(clip(10, 0, 5), [](Clip& c) { c.naturalSize = QSizeF(1080, 1920); });
        const Clip small = with(clip(0, 0, 20), [](Clip& c) { c.naturalSize = QSizeF(640, 360); });
        // A first video clip without a size hides every later size.
        p.setClips({zero, landscape});
        // videoNaturalSize looks at the first video clip alone: its size is zero, so the answer is
        // empty although the next clip has 1920x1080.
        QVERIFY(!p.videoNaturalSize());
        p.setPlayheadGlobal(6);
        QCOMPARE(p.naturalSizeAtPlayhead(), std::optional<QSizeF>(QSizeF(1920, 1080)));
        p.setPlayheadGlobal(1);
        QVERIFY(!p.naturalSizeAtPlayhead()); // falls back to videoNaturalSize: none
        QVERIFY(!p.aspectAtPlayhead());      // the sizeless clip under the playhead is skipped
        QVERIFY(p.videoAtPlayhead());

        // Equal areas keep the earlier clip.
        p.setClips({landscape, portrait, small});
        // Landscape and portrait both cover 2,073,600 pixels, so the order decides between them;
        // swapping them below changes the answer.
        QCOMPARE(p.largestVideoSize(), std::optional<QSizeF>(QSizeF(1920, 1080)));
        p.setClips({portrait, landscape});
        QCOMPARE(p.largestVideoSize(), std::optional<QSizeF>(QSizeF(1080, 1920)));

        // At the playhead the earliest covering clip answers, not the topmost.
        p.setClips({small, landscape});
        p.setPlayheadGlobal(6);
        // Both clips cover 6: small runs from 0 to 20, landscape from 5 to 10. clipID(6) would
        // name the later one, landscape, so the two kinds of lookup must not be interchanged.
        QCOMPARE(p.aspectAtPlayhead(), std::optional<double>(640.0 / 360.0));
        QCOMPARE(p.naturalSizeAtPlayhead(), std::optional<QSizeF>(QSizeF(640, 360)));

        // Audio-row clips take no part.
        const Clip audioOnlyUse =
            with(landscape, [](Clip& c) { c.streamMask = StreamMask::audioOnly; });
        p.setClips({audioOnlyUse});
        QVERIFY(!p.largestVideoSize() && !p.videoAtPlayhead() && !p.videoNaturalSize());
    }

    void hasCrop() {
        Project p;
        p.setCropInsetBottom(0.2);
        p.setClips({audioClip(0, 0, 5)});
        QVERIFY(!p.hasCrop()); // no video size, no crop
        p.setClips({clip(0, 0, 5)});
        QVERIFY(p.hasCrop());
        p.setCropInsetBottom(-0.1);
        QVERIFY(!p.hasCrop());
    }

    void frameRateAtPlayhead() {
        Project p;
        const Clip first = with(clip(20, 0, 5), [](Clip& c) { c.frameRate = 24; });
        const Clip under = with(clip(0, 0, 10), [](Clip& c) { c.frameRate = 60; });
        const Clip audioTop = audioClip(2, 0, 4);
        p.setClips({first, under, audioTop});
        p.setPlayheadGlobal(1);
        // Only under covers 1. At 3 the audio clip (2 to 6) is on top, and the fallback is the
        // first video clip in the list, which starts at 20 and runs at 24, not the 60 of the clip
        // beneath.
        QCOMPARE(p.frameRateAtPlayhead(), 60.0);
        // An audio clip on top sends the answer to the project's first video clip.
        p.setPlayheadGlobal(3);
        QCOMPARE(p.frameRateAtPlayhead(), 24.0);
        p.setClips({audioTop});
        QCOMPARE(p.frameRateAtPlayhead(), 30.0);
    }

    void selectionQueries() {
        Project p;
        const Clip a = clip(0, 0, 5, 1.0);
        const Clip b = clip(5, 0, 5, 1.00005);
        const Clip c = clip(10, 0, 5, 1.0002);
        p.setClips({a, b, c});
        p.setSelectedClipID(a.id);
        p.toggleSelection(b.id);
        // Rates are compared with a small tolerance: 0.00005 apart still counts as common and the
        // answer is 1.0, while 0.0002 apart, added next, does not.
        QCOMPARE(p.commonRateOfSelection(), std::optional<double>(1.0));
        p.toggleSelection(c.id);
        QVERIFY(!p.commonRateOfSelection());
        QVERIFY(!p.allSelectedReversed());
        p.setSelectedClipID(QUuid::createUuid());
        QVERIFY(!p.commonRateOfSelection());
        QVERIFY(p.allSelectedReversed()); // no selected id names a clip
        p.setClips({with(a, [](Clip& x) { x.isReversed = true; }), b});
        p.setSelectedClipID(a.id);
        QVERIFY(p.allSelectedReversed());
    }

    void gaps_data() {
        QTest::addColumn<QList<double>>("spans"); // start, end pairs, in array order
        QTest::addColumn<QList<double>>("expected");
        QTest::newRow("touching") << QList<double>{0, 5, 5, 8} << QList<double>{};
        // Half a millisecond between clips is treated as touching, so rounding in the times does
        // not produce slivers of gaps.
        QTest::newRow("0.0005 apart") << QList<double>{0, 5, 5.0005, 8} << QList<double>{};
        QTest::newRow("one gap") << QList<double>{0, 5, 6, 8} << QList<double>{5, 6};
        // Free space ahead of the first clip is not a gap; only space between clips is.
        QTest::newRow("single clip late") << QList<double>{3, 6} << QList<double>{};
        // Sorted by start the spans are 0-4, 2-6, 7-8 and 10-12, so the gaps are 6-7 and 8-10. The
        // array order must not matter.
        QTest::newRow("unsorted, overlapping")
            << QList<double>{10, 12, 0, 4, 2, 6, 7, 8} << QList<double>{6, 7, 8, 10};
        // The clip at 2 to 3 lies inside 0 to 10. The scan must keep the furthest end so far, or a
        // false gap from 3 to 12 would appear.
        QTest::newRow("contained") << QList<double>{0, 10, 2, 3, 12, 13} << QList<double>{10, 12};
    }
    void gaps() {
        QFETCH(QList<double>, spans);
        QFETCH(QList<double>, expected);
        Project p;
        QList<Clip> clips;
        for (qsizetype i = 0; i + 1 < spans.size(); i += 2)
            clips << clip(spans[i], 0, spans[i + 1] - spans[i]);
        // A clip of the other row only never makes or fills a gap of this row.
        clips << with(clip(5, 0, 1), [](Clip& c) { c.streamMask = StreamMask::audioOnly; });
        // In the case "one gap" the added clip fills 5 to 6 exactly on the audio row, yet the gap
        // is still expected on the video row.
        p.setClips(clips);
        QList<double> got;
        for (const auto& g : p.gaps(false)) {
            QVERIFY(!g.isAudioRow);
            got << g.startTime << g.endTime;
        }
        QCOMPARE(got, expected);
    }

    void gapSelectionHash() {
        const Project::GapSelection a{true, 0.0, 2.0};
        const Project::GapSelection b{true, -0.0, 2.0};
        // 0.0 and -0.0 compare equal but differ in their bits. Equal values must hash alike, or a
        // lookup in a QSet or QHash could miss the entry.
        QCOMPARE(a, b);
        QCOMPARE(qHash(a), qHash(b));
    }

    void snapTargets() {
        Project p;
        const Clip a = clip(1, 0, 2);
        const Clip b = clip(4, 0, 3, 2.0);
        const Clip c = clip(9, 0, 1);
        p.setClips({a, b, c});
        p.setPlayheadGlobal(2.5);
        // The order is 0, the playhead, then the start and end of each clip in list order,
        // unsorted. b lasts 3 / 2 = 1.5 s, so it ends at 5.5. Passing its id leaves out 4 and 5.5.
        QCOMPARE(p.snapTargets(std::nullopt), (QList<double>{0, 2.5, 1, 3, 4, 5.5, 9, 10}));
        QCOMPARE(p.snapTargets(b.id), (QList<double>{0, 2.5, 1, 3, 9, 10}));
    }
};

QTEST_GUILESS_MAIN(TestProjectQueries)
#include "tst_project_queries.moc"
