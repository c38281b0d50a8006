// A project's state as its file record, and a loaded record's view state applied to a project.
#include "model/project.h"
#include "model/snapshot.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>

namespace {

// Checks both directions between a Project and its file record. makeSnapshot must turn clips and
// view settings into a record without altering the project, and applySnapshotEagerly must put a
// record's view state into a project while leaving its clips alone. clipWith supplies a clip with
// fixed times and media details, so a test varies just its rate, stream mask and reversal. Qt Test
// calls each _data function before the test it feeds, and the tests build a fresh Project per row,
// so no state carries over.
Clip clipWith(double rate, StreamMask mask, bool reversed) {
    Clip c;
    c.id = QUuid::createUuid();
    c.url = QUrl::fromLocalFile(QStringLiteral("/media/clip.mov"));
    c.bookmark = QByteArray("mark");
    c.displayName = QStringLiteral("clip.mov");
    c.hasVideo = c.hasAudio = true;
    c.fullDurationSeconds = 10;
    c.inSeconds = 1;
    c.outSeconds = 9;
    c.startOnTimeline = 2;
    c.rateMultiplier = rate;
    c.streamMask = mask;
    c.isReversed = reversed;
    // The forward range is filled in just for a reversed clip, so the record comparisons cover
    // these fields both set and left at their defaults.
    if (reversed) {
        c.forwardInSeconds = 1;
        c.forwardOutSeconds = 9;
        c.reversedURL = QUrl::fromLocalFile(QStringLiteral("/tmp/quenlark-reversed-x.mov"));
    }
    c.fingerprint = QStringLiteral("v:1:2x2");
    return c;
}

} // namespace

class TestSnapshotProject : public QObject {
    Q_OBJECT
private slots:
    void recordsFollowTheRules_data() {
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("mask");
        QTest::addColumn<bool>("reversed");
        QTest::newRow("plain") << 1.0 << int(StreamMask::both) << false;
        // The rate counts as 1 when it is less than 0.0001 away: 0.99995 is off by 0.00005 and
        // leaves no rate in the record, while 1.0002 in the next row is off by 0.0002 and must be
        // written.
        QTest::newRow("rate-within-tolerance") << 0.99995 << int(StreamMask::videoOnly) << false;
        QTest::newRow("rate-written") << 1.0002 << int(StreamMask::audioOnly) << true;
        // A rate of 0 is 1 away from the default, so it must be present in the record and not be
        // mistaken for an unset value.
        QTest::newRow("rate-zero") << 0.0 << int(StreamMask::both) << true;
    }
    void recordsFollowTheRules() {
        QFETCH(double, rate);
        QFETCH(int, mask);
        QFETCH(bool, reversed);
        Project project;
        const Clip c = clipWith(rate, StreamMask(mask), reversed);
        // The fields set here differ from what a plain clip would have, so one lost on the way
        // through the placeholder breaks the equality check below.
        QuenSnapshotClip gone;
        gone.id = QUuid::createUuid();
        gone.url = QUrl::fromLocalFile(QStringLiteral("/media/gone.mov"));
        gone.outSeconds = 3;
        gone.startOnTimeline = 20;
        gone.rateMultiplier = 2;
        // The checks below index the record's clips by position, so they rely on this order being
        // kept.
        project.setClips({c, Clip::missingPlaceholder(gone)});
        project.setPlayheadGlobal(4.5);
        project.setZoomFactor(3);

        const QuenSnapshot s = project.makeSnapshot();
        QCOMPARE(s.version, qint64(1));
        QCOMPARE(s.clips.size(), 2);
        const QuenSnapshotClip& r = s.clips[0];
        QCOMPARE(r.id, c.id);
        QCOMPARE(r.url, c.url);
        QCOMPARE(r.bookmark, c.bookmark);
        QCOMPARE(r.inSeconds, 1.0);
        QCOMPARE(r.outSeconds, 9.0);
        QCOMPARE(r.startOnTimeline, 2.0);
        QCOMPARE(r.streamMask.has_value(), StreamMask(mask) != StreamMask::both);
        QCOMPARE(r.rateMultiplier.has_value(), std::abs(rate - 1) >= 0.0001);
        // A forward clip has no entry at all; a stored false would fail here.
        QCOMPARE(r.isReversed, reversed ? std::optional<bool>(true) : std::nullopt);
        QCOMPARE(r.forwardInSeconds, c.forwardInSeconds);
        QCOMPARE(r.forwardOutSeconds, c.forwardOutSeconds);
        // A missing placeholder is written as the record it came from.
        QCOMPARE(s.clips[1], gone);
        QCOMPARE(s.playheadGlobal, 4.5);
        QCOMPARE(s.zoomFactor, 3.0);
        QVERIFY(!s.preferLossless && !s.smallClipMode);
        // These are optionals, so the test is for absence, not for a value of zero: untouched
        // insets must leave nothing in the record.
        QVERIFY(!s.cropInsetTop && !s.cropInsetLeading && !s.cropInsetTrailing &&
                !s.cropInsetBottom);
    }

    void viewStateWrittenWhenSet() {
        Project project;
        // Insets get no tolerance like the one for the rate: 0.0001 is small but must still be
        // written.
        project.setCropInsetTop(0.0001);
        project.setCropInsetLeading(-0.0); // negative zero counts as zero
        project.setCropInsetTrailing(0.25);
        project.setSmallClipMode(SmallClipMode::centerNative);
        const QuenSnapshot s = project.makeSnapshot();
        QCOMPARE(s.cropInsetTop, std::optional<double>(0.0001));
        QVERIFY(!s.cropInsetLeading);
        QCOMPARE(s.cropInsetTrailing, std::optional<double>(0.25));
        QVERIFY(!s.cropInsetBottom);
        QVERIFY(s.smallClipMode == SmallClipMode::centerNative);
    }

    void makingASnapshotChangesNothing() {
        Project project;
        project.setClips({clipWith(2, StreamMask::both, false)});
        int hookCalls = 0;
        // The hook and the spies are attached after setClips, so changes made during setup are not
        // counted.
        project.setDidChange([&] { ++hookCalls; });
        QSignalSpy clips(&project, &Project::clipsChanged);
        QSignalSpy token(&project, &Project::compositionTokenChanged);
        const QByteArray first = encodeSnapshot(project.makeSnapshot());
        // Equal bytes from two snapshots in a row show that the first one left nothing behind that
        // the second would record, and that encoding gives a stable result.
        QCOMPARE(encodeSnapshot(project.makeSnapshot()), first);
        QCOMPARE(clips.size(), 0);
        QCOMPARE(token.size(), 0);
        QCOMPARE(hookCalls, 0);
    }

    void applyEagerly_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("mode");
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("bottom");
        QTest::addColumn<int>("hookCalls");
        QTest::addColumn<qint64>("token");
        // The text ends in a comma, so each row must add at least one more key and the closing
        // brace. The playhead of 99 lies well past the test clip, which starts at 2 and plays 8
        // seconds, so clamping it to the timeline would show.
        const QByteArray base = R"("version":2,"clips":[],"playheadGlobal":99,)";
        // The mode and the four insets each call the hook; a changed mode also raises the token.
        QTest::newRow("defaults") << QByteArray("{" + base + R"("zoomFactor":1})") << 1.0
                                  << int(SmallClipMode::proportional) << 0.0 << 0.0 << 5
                                  << qint64(0);
        // The zoom is read into 0.25...12, as every other writer of it keeps it.
        const QList<std::pair<const char*, double>> zooms{
            {"50", 12.0}, {"0", 0.25}, {"-5", 0.25}, {"1e308", 12.0}, {"-0", 0.25},
            {"0.25", 0.25}, {"12", 12.0}, {"0.2499", 0.25}, {"12.0001", 12.0}};
        // The number is spliced in as raw text, so forms such as 1e308 and -0 reach the decoder as
        // a file would hold them.
        for (const auto& [text, read] : zooms)
            QTest::addRow("zoom %s", text)
                << QByteArray("{" + base + R"("zoomFactor":)" + text + "}") << read
                << int(SmallClipMode::proportional) << 0.0 << 0.0 << 5 << qint64(0);
        // Changing the mode from proportional to fill adds one hook call to the usual five and
        // takes the token from 0 to 1. The changed insets add no calls beyond their own.
        QTest::newRow("fill-and-crop")
            << QByteArray("{" + base +
                          R"("zoomFactor":2,"smallClipMode":"fill","cropInsetTop":0.2,)"
                          R"("cropInsetBottom":0.1,"preferLossless":true})")
            << 2.0 << int(SmallClipMode::fill) << 0.2 << 0.1 << 6 << qint64(1);
    }
    void applyEagerly() {
        QFETCH(QByteArray, file);
        QFETCH(double, zoom);
        QFETCH(int, mode);
        QFETCH(double, top);
        QFETCH(double, bottom);
        QFETCH(int, hookCalls);
        QFETCH(qint64, token);
        Project project;
        const Clip existing = clipWith(1, StreamMask::both, false);
        project.setClips({existing});
        int calls = 0;
        // Starts true and can only turn false, so it would also hold if the hook never ran; the
        // check on the number of calls rules that out.
        bool allLoading = true;
        project.setDidChange([&] {
            ++calls;
            allLoading = allLoading && project.isApplyingLoadedState();
        });
        project.applySnapshotEagerly(decodeSnapshot(file));
        QCOMPARE(project.zoomFactor(), zoom);
        QCOMPARE(project.playheadGlobal(), 99.0); // as stored, not clamped
        QVERIFY(project.smallClipMode() == SmallClipMode(mode));
        QCOMPARE(project.cropInsetTop(), top);
        QCOMPARE(project.cropInsetLeading(), 0.0);
        QCOMPARE(project.cropInsetTrailing(), 0.0);
        QCOMPARE(project.cropInsetBottom(), bottom);
        QCOMPARE(calls, hookCalls);
        // The token is compared as an absolute value, so this also relies on setClips leaving a
        // new project's token at 0.
        QCOMPARE(project.compositionToken(), token);
        QVERIFY(allLoading);
        // The loading flag must be down again once the call returns, or later edits would look
        // like part of the load.
        QVERIFY(!project.isApplyingLoadedState());
        // The clips are left to hydration.
        QCOMPARE(project.clips().size(), 1);
        QVERIFY(project.clips()[0] == existing);
    }

    // A snapshot that did not come from a file's text can hold any double: one that is not
    // finite reads as the upper bound, never as a zoom the timeline cannot draw.
    void applyEagerlyNonFiniteZoom_data() {
        QTest::addColumn<double>("zoom");
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("+inf") << std::numeric_limits<double>::infinity();
        // Negative infinity also goes to the upper bound. Plain clamping would give 0.25 here, so
        // non-finite values need their own check before the range is applied.
        QTest::newRow("-inf") << -std::numeric_limits<double>::infinity();
    }
    void applyEagerlyNonFiniteZoom() {
        QFETCH(double, zoom);
        QuenSnapshot s;
        s.zoomFactor = zoom;
        Project project;
        project.applySnapshotEagerly(s);
        QCOMPARE(project.zoomFactor(), 12.0);
        // The conversion function is checked directly as well, so that it and the project agree on
        // the same input.
        QCOMPARE(zoomFactorFromFile(zoom), 12.0);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSnapshotProject)
#include "tst_snapshot_project.moc"
