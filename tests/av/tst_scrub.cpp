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

    int exactAt(double seconds) const { return numbered::frameAt(m_frames, onTicks(seconds)); }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_file = numbered::makeVideo(m_dir, "scrub.mp4", kSeconds, kFps, kGop, 2);
        QVERIFY(!m_file.isEmpty());
        m_frames = numbered::ffmpegFrames(m_file);
        QCOMPARE(m_frames.size(), qsizetype(kSeconds * kFps));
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
};

QTEST_MAIN(TestScrub)
#include "tst_scrub.moc"
