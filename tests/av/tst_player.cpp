// The player driven by a test clock: exact seeks where the newest wins, time reports every
// 1/30 s while playing and none while paused, one end report, late pictures dropped; and,
// with no audio device, playback on the monotonic timer without stalling.
#include "av/player.h"
#include "support/numbered_fixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace av;

namespace {

class ManualClock : public PlaybackClock {
public:
    double seconds() const override { return m_seconds; }
    void set(double s) { m_seconds = s; }
    void advance(double s) { m_seconds += s; }

private:
    double m_seconds = 100; // any origin: only differences count
};

Edit edit(const QString& path, double tlStart, double tlDur, double srcStart, double srcDur) {
    Edit e;
    e.sourcePath = path;
    e.timelineStart = ticksFromSeconds(tlStart);
    e.timelineDuration = ticksFromSeconds(tlDur);
    e.sourceStart = ticksFromSeconds(srcStart);
    e.sourceDuration = ticksFromSeconds(srcDur);
    return e;
}

} // namespace

class TestPlayer : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_file;

    // 0..1.5 s: the file from 1 s; 1.5..2 s: black. Sound over the whole file's span.
    Composition composition() const {
        Composition c;
        Track v;
        v.type = MediaType::video;
        v.edits << edit(m_file, 0, 1.5, 1, 1.5) << edit({}, 1.5, 0.5, 0, 0.5);
        Track a;
        a.type = MediaType::audio;
        a.edits << edit(m_file, 0, 1.5, 1, 1.5);
        c.tracks << v << a;
        return c;
    }

    std::unique_ptr<Player> makePlayer(std::shared_ptr<ManualClock> clock) {
        PlayerOptions options;
        options.clock = clock;
        return std::make_unique<Player>(composition(), std::nullopt, options);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_file = numbered::makeVideo(m_dir, "n.mp4", 4, 30, 60, 2, 440);
        QVERIFY(!m_file.isEmpty());
    }

    void seekShowsTheExactFrame_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("source");
        QTest::newRow("start") << 0.0 << 1.0;
        QTest::newRow("between frames") << 0.51 << 1.51;
        QTest::newRow("between keyframes") << 0.99 << 1.99;
        QTest::newRow("on a keyframe") << 1.0 << 2.0;
        QTest::newRow("last tick of the clip") << 1.5 - 1.0 / 600 << 2.5 - 1.0 / 600;
    }
    void seekShowsTheExactFrame() {
        QFETCH(double, seconds);
        QFETCH(double, source);
        auto clock = std::make_shared<ManualClock>();
        auto player = makePlayer(clock);
        QSignalSpy frames(player.get(), &Player::frameChanged);
        player->seek(seconds);
        QCOMPARE(player->currentTime(), secondsFromTicks(ticksFromSeconds(seconds)));
        const int oracle = numbered::ffmpegFrameAt(m_file, source);
        QTRY_COMPARE(numbered::frameNumber(player->currentFrame()), oracle);
        QCOMPARE(player->rate(), 0.0);
    }

    void newestSeekWins() {
        auto clock = std::make_shared<ManualClock>();
        auto player = makePlayer(clock);
        QTRY_VERIFY(!player->currentFrame().isNull());
        for (double t : {1.2, 0.1, 0.9, 0.3, 1.4, 0.4})
            player->seek(t);
        QCOMPARE(player->currentTime(), 0.4);
        QTRY_COMPARE(numbered::frameNumber(player->currentFrame()), 42);
        QTest::qWait(100); // nothing older lands afterwards
        QCOMPARE(numbered::frameNumber(player->currentFrame()), 42);
        // Out of range: held within the composition.
        player->seek(-3);
        QCOMPARE(player->currentTime(), 0.0);
        player->seek(99);
        QCOMPARE(player->currentTime(), 2.0);
    }

    // A drag of the playhead: seeks a frame apart every few milliseconds, with no wait between
    // them, forward and backward. Every picture that shows is the exact frame of the newest seek
    // at that moment or one the drag has passed on the way there (never one ahead of it), with
    // the frame cache and without it, and the drag ends on its last frame.
    void dragShowsTheExactFrameOfTheNewestSeek_data() {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("step");
        QTest::addColumn<qint64>("cacheBytes");
        const qint64 cache = PlayerOptions().frameCacheBytes;
        QTest::newRow("backward") << 1.45 << -1.0 / 30 << cache;
        QTest::newRow("backward, no cache") << 1.45 << -1.0 / 30 << qint64(0);
        QTest::newRow("forward") << 0.02 << 1.0 / 30 << cache;
        QTest::newRow("backward in half frames") << 1.2 << -1.0 / 60 << cache;
    }
    void dragShowsTheExactFrameOfTheNewestSeek() {
        QFETCH(double, from);
        QFETCH(double, step);
        QFETCH(qint64, cacheBytes);
        const QList<numbered::DecodedFrame> frames = numbered::ffmpegFrames(m_file);
        QVERIFY(!frames.isEmpty());
        PlayerOptions options;
        options.clock = std::make_shared<ManualClock>();
        options.frameCacheBytes = cacheBytes;
        Player player(composition(), std::nullopt, options);
        player.seek(from);
        QTRY_COMPARE(numbered::frameNumber(player.currentFrame()),
                     numbered::frameAt(frames, 1 + from));
        double target = from;
        QList<int> wrong;
        int shown = 0;
        connect(&player, &Player::frameChanged, this, [&] {
            ++shown;
            const int expected = numbered::frameAt(frames, 1 + player.currentTime());
            const int number = numbered::frameNumber(player.currentFrame());
            const int passed = numbered::frameAt(frames, 1 + from);
            const bool onTheWay = step > 0 ? number >= passed && number <= expected
                                           : number <= passed && number >= expected;
            if (number != expected && !onTheWay)
                wrong << int(std::lround(target * 600));
        });
        for (int i = 1; i <= 40; ++i) {
            target = std::clamp(from + step * i, 0.0, 1.49);
            player.seek(target);
            QTest::qWait(4);
        }
        QTRY_COMPARE(numbered::frameNumber(player.currentFrame()),
                     numbered::frameAt(frames, 1 + target));
        QVERIFY2(wrong.isEmpty(),
                 qPrintable(QStringLiteral("%1 of %2 wrong").arg(wrong.size()).arg(shown)));
        QVERIFY(shown > 0);
    }

    void playReportsTimeAndEndsOnce() {
        auto clock = std::make_shared<ManualClock>();
        auto player = makePlayer(clock);
        QSignalSpy times(player.get(), &Player::periodicTime);
        QSignalSpy ends(player.get(), &Player::playedToEnd);
        QTRY_VERIFY(!player->currentFrame().isNull());
        player->play();
        QCOMPARE(player->rate(), 1.0);
        // Walk the clock one frame at a time; each picture shows in its turn.
        for (int i = 1; i <= 15; ++i) {
            clock->advance(1.0 / 30);
            QTRY_COMPARE(numbered::frameNumber(player->currentFrame()), 30 + i);
            QTRY_VERIFY(!times.isEmpty() &&
                        std::abs(times.last().at(0).toDouble() - i / 30.0) < 1e-6);
        }
        QVERIFY(std::abs(player->currentTime() - 0.5) < 1e-9);
        QCOMPARE(times.size(), 16); // the start, then one per 1/30 s of media time
        QCOMPARE(player->stats().dropped, 0);

        clock->advance(5);
        QTRY_COMPARE(ends.size(), 1);
        QCOMPARE(player->rate(), 0.0);
        QCOMPARE(player->currentTime(), 2.0);
        const qsizetype reports = times.size();
        clock->advance(5);
        QTest::qWait(50);
        QCOMPARE(ends.size(), 1);
        QCOMPARE(times.size(), reports);
    }

    void pausedPlayerStaysPut() {
        auto clock = std::make_shared<ManualClock>();
        auto player = makePlayer(clock);
        QSignalSpy times(player.get(), &Player::periodicTime);
        player->seek(0.2);
        player->play();
        clock->advance(0.3);
        QTRY_VERIFY(std::abs(player->currentTime() - 0.5) < 1e-9);
        player->pause();
        QCOMPARE(player->rate(), 0.0);
        times.clear();
        clock->advance(0.7);
        QTest::qWait(50);
        QVERIFY(times.isEmpty());
        QVERIFY(std::abs(player->currentTime() - 0.5) < 1e-9);
        // Playing on continues from where it paused.
        player->play();
        clock->advance(0.1);
        QTRY_VERIFY(std::abs(player->currentTime() - 0.6) < 1e-9);
    }

    // Play right after a seek: on its own clock the player starts counting time once the
    // picture it starts from is on screen, and that picture is the exact one.
    void playRightAfterASeekStartsFromItsPicture() {
        PlayerOptions options;
        options.audio = false;
        Player player(composition(), std::nullopt, options);
        QTRY_VERIFY(!player.currentFrame().isNull());
        player.seek(0.5);
        player.play();
        QCOMPARE(player.currentTime(), 0.5); // nothing shown yet: the clock waits
        int first = -1;
        connect(&player, &Player::frameChanged, this, [&] {
            if (first < 0)
                first = numbered::frameNumber(player.currentFrame());
        });
        QTRY_VERIFY(player.currentTime() > 0.5);
        QCOMPARE(first, numbered::ffmpegFrameAt(m_file, 1.5));
        player.pause();
    }

    void lateFramesAreDropped() {
        auto clock = std::make_shared<ManualClock>();
        auto player = makePlayer(clock);
        QTRY_VERIFY(!player->currentFrame().isNull());
        player->play();
        clock->advance(1.0);
        QTRY_COMPARE(numbered::frameNumber(player->currentFrame()), 60);
        QVERIFY(player->stats().dropped >= 20);
        QVERIFY(player->stats().shown >= 2);
    }

    void withoutAudioDeviceTheTimerKeepsTime() {
        // No clock given: the audio device is tried; without one, the monotonic timer runs.
        Player player(composition());
        QSignalSpy ends(&player, &Player::playedToEnd);
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(player.currentTime() > 0.3, 3000);
        if (!player.isAudioClock())
            QVERIFY(player.currentTime() < 1.9);
        QTRY_COMPARE_WITH_TIMEOUT(ends.size(), 1, 5000);
        QCOMPARE(player.currentTime(), 2.0);
    }
};

QTEST_MAIN(TestPlayer)
#include "tst_player.moc"
