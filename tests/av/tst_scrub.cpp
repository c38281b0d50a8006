// Scrubbing: the pictures at hand that the reader offers while the exact one is still to be
// decoded, and a paused player dragged faster than it decodes: no picture ever lies ahead of
// the pointer, and the exact frame shows once the pointer stops. Frame-numbered fixture with a
// keyframe every 2 s and reordered pictures; ffmpeg's own decode is the oracle.
#include "av/composition_reader.h"
#include "av/player.h"
#include "support/numbered_fixture.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>

using namespace av;

namespace {

constexpr int kFps = 30;
constexpr int kGop = 60;
constexpr double kSeconds = 10;
constexpr int kTickMs = 16;

Composition wholeFile(const QString& path) {
    Composition c;
    Track v;
    v.type = MediaType::video;
    Edit e;
    e.sourcePath = path;
    e.timelineDuration = e.sourceDuration = ticksFromSeconds(kSeconds);
    v.edits << e;
    c.tracks << v;
    return c;
}

// A clock the test moves by hand.
class ManualClock : public PlaybackClock {
public:
    double seconds() const override { return m_seconds; }
    void advance(double s) { m_seconds += s; }

private:
    double m_seconds = 50;
};

// The frame at `seconds`, as the player and the reader round it (to 1/600 s).
double onTicks(double seconds) {
    return secondsFromTicks(ticksFromSeconds(seconds));
}

} // namespace

class TestScrub : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_file;
    QList<numbered::DecodedFrame> m_frames;
    QString m_hevcFile; // the same frames as HEVC, with reordered reference pictures
    QList<numbered::DecodedFrame> m_hevcFrames;

    int exactAt(double seconds) const { return numbered::frameAt(m_frames, onTicks(seconds)); }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_file = numbered::makeVideo(m_dir, "scrub.mp4", kSeconds, kFps, kGop, 2);
        QVERIFY(!m_file.isEmpty());
        m_frames = numbered::ffmpegFrames(m_file);
        QCOMPARE(m_frames.size(), qsizetype(kSeconds * kFps));
        m_hevcFile = m_dir.filePath("scrub-hevc.mp4");
        QVERIFY(fixtures::ffmpeg({"-i", m_file, "-c:v", "libx265", "-preset", "ultrafast",
                                  "-x265-params",
                                  "log-level=error:qp=8:keyint=60:min-keyint=60:scenecut=0:"
                                  "bframes=3:b-pyramid=1",
                                  "-tag:v", "hvc1", m_hevcFile}));
        m_hevcFrames = numbered::ffmpegFrames(m_hevcFile);
        QCOMPARE(m_hevcFrames.size(), qsizetype(kSeconds * kFps));
    }

    // With nothing decoded, the picture at hand is a keyframe of the asked side: the one at or
    // before the time, or the first one after it; without keyframes there is none.
    void readerOffersTheKeyframeOfItsSide_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("expected");
        QTest::newRow("before, mid gop") << 3.1 << -1 << 60;
        QTest::newRow("after, mid gop") << 3.1 << 1 << 120;
        QTest::newRow("before, last gop") << 8.7 << -1 << 240;
        QTest::newRow("before, on a keyframe") << 6.0 << -1 << 180;
    }
    void readerOffersTheKeyframeOfItsSide() {
        QFETCH(double, seconds);
        QFETCH(int, side);
        QFETCH(int, expected);
        CompositionReader reader(wholeFile(m_file));
        reader.setFrameCache(PlayerOptions().frameCacheBytes);
        QVERIFY(!reader.nearbyFrame(ticksFromSeconds(seconds), side, false));
        const std::optional<VideoFrame> f =
            reader.nearbyFrame(ticksFromSeconds(seconds), side, true);
        QVERIFY(f && !f->isBlank && !f->incomplete);
        QCOMPARE(numbered::frameNumber(f->image), expected);
        // The times it reports are those of the frame it shows.
        QCOMPARE(exactAt(f->startSeconds), expected);
    }

    // Once the decoder stands at a frame, that frame is at hand for any later time on the
    // forward side, the exact frame when it is the one, and the cached frames after a time for
    // the backward side; a frame on the wrong side is never offered.
    void readerOffersWhatItHasDecoded() {
        CompositionReader reader(wholeFile(m_file));
        reader.setFrameCache(PlayerOptions().frameCacheBytes);
        const VideoFrame exact = reader.videoFrameAt(ticksFromSeconds(2.5));
        QCOMPARE(numbered::frameNumber(exact.image), exactAt(2.5));
        for (double t : {2.5, 2.9, 3.4}) {
            const std::optional<VideoFrame> f = reader.nearbyFrame(ticksFromSeconds(t), -1, false);
            QVERIFY(f);
            const int n = numbered::frameNumber(f->image);
            QVERIFY2(n >= exactAt(2.5) && n <= exactAt(t), qPrintable(QString::number(n)));
        }
        // Backward from beyond: the decoded frames lie after 2.2 s, so one of them is at hand,
        // the nearest one at or after the frame at 2.2 s.
        const std::optional<VideoFrame> back = reader.nearbyFrame(ticksFromSeconds(2.2), 1, false);
        QVERIFY(back);
        const int n = numbered::frameNumber(back->image);
        QVERIFY2(n >= exactAt(2.2) && n <= exactAt(2.5), qPrintable(QString::number(n)));
        // Forward from before everything decoded: nothing at hand without a keyframe.
        QVERIFY(!reader.nearbyFrame(ticksFromSeconds(1.0), -1, false));
    }

    // A paused player dragged at the given speed, a seek every 16 ms: every picture that shows
    // is the frame at the pointer or one it has passed (never one ahead of it, never one that
    // goes back against the drag), its reported start is that of the frame shown, and the exact
    // frame shows once the pointer stops.
    void dragNeverShowsAFrameAheadOfThePointer_data() {
        QTest::addColumn<int>("framesPerTick");
        QTest::addColumn<int>("ticks");
        QTest::addColumn<bool>("turnBack"); // the second half of the drag goes back
        QTest::newRow("4 forward") << 4 << 40 << false;
        QTest::newRow("4 backward") << -4 << 40 << false;
        QTest::newRow("15 forward") << 15 << 18 << false;
        QTest::newRow("15 backward") << -15 << 18 << false;
        QTest::newRow("60 forward") << 60 << 4 << false;
        QTest::newRow("60 backward") << -60 << 4 << false;
        QTest::newRow("15 forward, then back") << 15 << 24 << true;
        QTest::newRow("60 backward, then forward") << -60 << 8 << true;
    }
    void dragNeverShowsAFrameAheadOfThePointer() {
        QFETCH(int, framesPerTick);
        QFETCH(int, ticks);
        QFETCH(bool, turnBack);
        PlayerOptions options;
        options.audio = false;
        Player player(wholeFile(m_file), std::nullopt, options);
        const double last = 8.9; // the fixture numbers frames up to 271
        double pointer = framesPerTick > 0 ? 0.05 : last;
        double step = double(framesPerTick) / kFps;
        player.seek(pointer);
        QTRY_COMPARE(numbered::frameNumber(player.currentFrame()), exactAt(pointer));

        QStringList wrong;
        int pictures = 0;
        int previous = exactAt(pointer);
        int direction = framesPerTick > 0 ? 1 : -1;
        connect(&player, &Player::frameChanged, this, [&] {
            ++pictures;
            const int shown = numbered::frameNumber(player.currentFrame());
            const int at = exactAt(pointer);
            if (direction > 0 ? shown > at : shown < at)
                wrong << QStringLiteral("%1 at %2").arg(shown).arg(at);
            // Within one direction the picture only moves with the drag.
            if (!turnBack && (direction > 0 ? shown < previous : shown > previous))
                wrong << QStringLiteral("%1 after %2").arg(shown).arg(previous);
            previous = shown;
            if (exactAt(player.currentFrameStart()) != shown)
                wrong << QStringLiteral("%1 said to start at %2")
                             .arg(shown)
                             .arg(player.currentFrameStart());
        });
        QEventLoop loop;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(kTickMs);
        int issued = 0;
        connect(&timer, &QTimer::timeout, this, [&] {
            if (turnBack && issued == ticks / 2) {
                step = -step;
                direction = -direction;
            }
            pointer = std::clamp(pointer + step, 0.0, last);
            player.seek(pointer);
            if (++issued == ticks) {
                timer.stop();
                loop.quit();
            }
        });
        timer.start();
        loop.exec();
        const int target = exactAt(pointer);
        QTRY_COMPARE_WITH_TIMEOUT(numbered::frameNumber(player.currentFrame()), target, 10000);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(", ")));
        QVERIFY(pictures > 0);
        QVERIFY(player.currentFrameStart() <= onTicks(pointer) + 1e-9 &&
                player.currentFrameEnd() > onTicks(pointer));
    }

    // Clicks at shuffled times, each answered before the next: the exact frame shows, and any
    // picture before it lies between the frame the click left and its own (clicks that follow
    // one another closely count as a drag, which may show a picture at hand on the way), at
    // full size and scaled down. The times lie just before, on and just after keyframes, at a
    // frame's last tick, in jumps both ways and in steps of one frame back and forth.
    void clicksShowTheExactFrame_data() {
        QTest::addColumn<QSize>("limit");
        QTest::addColumn<bool>("hevc");
        QTest::newRow("full size") << QSize() << false;
        QTest::newRow("scaled down") << QSize(32, 24) << false;
        QTest::newRow("HEVC") << QSize() << true;
    }
    void clicksShowTheExactFrame() {
        QFETCH(QSize, limit);
        QFETCH(bool, hevc);
        const QList<numbered::DecodedFrame>& frames = hevc ? m_hevcFrames : m_frames;
        const auto exactAt = [&](double seconds) {
            return numbered::frameAt(frames, onTicks(seconds));
        };
        PlayerOptions options;
        options.audio = false;
        Player player(wholeFile(hevc ? m_hevcFile : m_file), std::nullopt, options);
        player.setPictureLimit(limit);
        QTRY_VERIFY(!player.currentFrame().isNull());
        QStringList wrong;
        double clicked = -1;
        int left = numbered::frameNumber(player.currentFrame()); // the frame the click left
        connect(&player, &Player::frameChanged, this, [&] {
            if (clicked < 0)
                return;
            const int shown = numbered::frameNumber(player.currentFrame());
            const int at = exactAt(clicked);
            if (shown < std::min(left, at) || shown > std::max(left, at))
                wrong << QStringLiteral("%1 at %2 from %3").arg(shown).arg(at).arg(left);
            if (!limit.isEmpty() && player.currentFrame().width() > limit.width())
                wrong << QStringLiteral("%1 px wide").arg(player.currentFrame().width());
        });
        const double frame = 1.0 / kFps;
        const double times[] = {
            7.45,         1.99,  // back across keyframes, to the frame before one
            4.0,          8.9,   // on a keyframe, then the last numbered frames
            2.0 + 0.4 * frame,   // just after a keyframe
            6.0 - 1.0 / 600,     // a frame's last tick, before a keyframe
            3.3,          3.3 - frame, 3.3 - 2 * frame, 3.3 - frame, // steps back and forth
            0.02,         5.55,  0.5};
        for (double t : times) {
            left = numbered::frameNumber(player.currentFrame());
            clicked = t;
            player.seek(t);
            QTRY_VERIFY2(player.currentFrameStart() <= onTicks(t) + 1e-9 &&
                             player.currentFrameEnd() > onTicks(t) + 1e-9 &&
                             numbered::frameNumber(player.currentFrame()) == exactAt(t),
                         qPrintable(QString::number(t)));
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(", ")));
    }

    // Play after a paused seek, on a clock moved one frame at a time once each picture shows:
    // the pictures are the frames from the seek's on, each in its turn, none repeated, none
    // passed over, through the pictures decoded while paused and on past them and a keyframe.
    void playAfterASeekShowsEveryFrameInTurn_data() {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("target");
        QTest::addColumn<bool>("waitForPicture"); // play once the seek's picture shows
        QTest::addColumn<bool>("playedBefore");   // from a pause after playing at `from`
        const double frame = 1.0 / kFps;
        QTest::newRow("back, at once") << 6.51 << 2.31 << false << false;
        QTest::newRow("back, after its picture") << 6.51 << 2.31 << true << false;
        QTest::newRow("forward, after its picture") << 1.2 << 4.61 << true << false;
        QTest::newRow("a frame back") << 3.45 << 3.45 - frame << true << false;
        QTest::newRow("back, after playing") << 5.71 << 1.43 << true << true;
        QTest::newRow("resume where it paused") << 2.91 << -1.0 << true << true;
    }
    void playAfterASeekShowsEveryFrameInTurn() {
        QFETCH(double, from);
        QFETCH(double, target);
        QFETCH(bool, waitForPicture);
        QFETCH(bool, playedBefore);
        auto clock = std::make_shared<ManualClock>();
        PlayerOptions options;
        options.audio = false;
        options.clock = clock;
        Player player(wholeFile(m_file), std::nullopt, options);
        player.seek(from);
        QTRY_COMPARE(numbered::frameNumber(player.currentFrame()), exactAt(from));
        if (playedBefore) {
            player.play();
            for (int i = 1; i <= 5; ++i) {
                clock->advance(1.0 / kFps);
                QTRY_COMPARE(numbered::frameNumber(player.currentFrame()),
                             exactAt(from + double(i) / kFps));
            }
            player.pause();
        }
        const double start = target < 0 ? player.currentTime() : target;
        const int first = exactAt(start);
        if (target >= 0) {
            player.seek(target);
            if (waitForPicture)
                QTRY_COMPARE(numbered::frameNumber(player.currentFrame()), first);
        }
        const qint64 droppedBefore = player.stats().dropped;
        QList<int> shown;
        connect(&player, &Player::frameChanged, this,
                [&] { shown << numbered::frameNumber(player.currentFrame()); });
        player.play();
        if (waitForPicture)
            shown << first; // on screen already
        const int count = 60; // past the second decoded while paused and the next keyframe
        QTRY_COMPARE(numbered::frameNumber(player.currentFrame()), first);
        for (int i = 1; i < count; ++i) {
            clock->advance(1.0 / kFps);
            QTRY_COMPARE(numbered::frameNumber(player.currentFrame()), first + i);
        }
        player.pause();
        QList<int> expected;
        for (int i = 0; i < count; ++i)
            expected << first + i;
        QCOMPARE(shown, expected);
        QCOMPARE(player.stats().dropped, droppedBefore);
    }
};

QTEST_MAIN(TestScrub)
#include "tst_scrub.moc"
