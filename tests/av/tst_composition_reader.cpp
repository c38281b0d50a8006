// The composition reader against the ffmpeg command: exact frames at composition times (also
// between keyframes and across retimed edits), sequential reading, black and silence where
// nothing plays, damaged and missing sources, the audio mix and its speed changes.
#include "av/audio_track_reader.h"
#include "av/composition_reader.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/numbered_fixture.h"

#include <QFile>
#include <QTest>

#include <atomic>
#include <cmath>
#include <numeric>

using namespace av;

namespace {

// Times come in seconds and are stored as ticks. The speed is not given anywhere: it follows from
// the two durations, so 1 s of source over 0.5 s of timeline plays at double speed. The tests pass
// an empty path for a stretch where nothing plays.
Edit edit(const QString& path, double tlStart, double tlDur, double srcStart, double srcDur) {
    Edit e;
    e.sourcePath = path;
    e.timelineStart = ticksFromSeconds(tlStart);
    e.timelineDuration = ticksFromSeconds(tlDur);
    e.sourceStart = ticksFromSeconds(srcStart);
    e.sourceDuration = ticksFromSeconds(srcDur);
    return e;
}

Track track(MediaType type, QList<Edit> edits) {
    Track t;
    t.type = type;
    t.edits = std::move(edits);
    return t;
}

// Decoded float stereo at 48 kHz of a source range, by the ffmpeg command.
std::vector<float> ffmpegSamples(const QString& path, double from, double seconds) {
    // The trim comes before the conversion to stereo at 48 kHz, so the result has the layout that
    // readAll() returns and the two can be compared float by float.
    const QByteArray raw = fixtures::run(
        "ffmpeg",
        {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-af",
         QStringLiteral("atrim=start=%1:duration=%2").arg(from, 0, 'f', 6).arg(seconds, 0, 'f', 6),
         "-ac", "2", "-ar", "48000", "-f", "f32le", "-"});
    // The division drops any bytes after the last whole float. The copy that follows avoids
    // reading floats through a pointer to bytes.
    std::vector<float> out(size_t(raw.size()) / sizeof(float));
    memcpy(out.data(), raw.constData(), out.size() * sizeof(float));
    return out;
}

// Reads from a position to the end of the composition as interleaved stereo. A negative count ends
// the loop just as zero does, so a read that fails early shows only as a short result: callers
// compare the size before they look at the samples.
std::vector<float> readAll(CompositionReader& reader, int64_t fromTicks) {
    reader.seekAudio(fromTicks);
    std::vector<float> all;
    // readAudio() counts frames, and a frame is two floats: 1000 frames need room for 2000.
    std::vector<float> chunk(2 * 1000);
    for (;;) {
        const int n = reader.readAudio(chunk.data(), 1000);
        if (n <= 0)
            break;
        // The last read may give fewer frames than asked for; what lies behind them in the chunk
        // is left from the read before.
        all.insert(all.end(), chunk.begin(), chunk.begin() + 2 * n);
    }
    return all;
}

// The loudest sample of both channels from fromFrame up to, not including, toFrame. A range past
// the end of the samples gives 0, the same as silence, so a check for silence means something only
// once the size is known to be right.
double peak(const std::vector<float>& s, size_t fromFrame, size_t toFrame) {
    double p = 0;
    for (size_t i = fromFrame * 2; i < std::min(s.size(), toFrame * 2); ++i)
        p = std::max(p, double(std::abs(s[i])));
    return p;
}

// Pitch by counting rising zero crossings of the left channel.
double pitchHz(const std::vector<float>& s, size_t fromFrame, size_t toFrame) {
    // A sine rises through zero once a period, so 440 crossings in 48000 frames are 440 Hz. Unlike
    // peak(), this does not clamp the range: toFrame must lie within the samples, and above
    // fromFrame.
    int crossings = 0;
    for (size_t i = fromFrame + 1; i < toFrame; ++i)
        if (s[2 * (i - 1)] < 0 && s[2 * i] >= 0)
            ++crossings;
    return crossings * 48000.0 / double(toFrame - fromFrame);
}

} // namespace

// Most tests build their own reader over composition(), or over a small composition of their own.
// The two videos made at the start are shared and must stay as they are: tests that remove or
// damage a file make it in a directory of their own.
class TestCompositionReader : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_a; // 4 s, GOP 30, reordered pictures
    QString m_b; // 3 s, GOP 10

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_a = numbered::makeVideo(m_dir, "a.mp4", 4, 30, 30, 2);
        m_b = numbered::makeVideo(m_dir, "b.mov", 3, 30, 10, 0);
        // A failure here keeps Qt Test from running any of the test functions, so they can take
        // both paths as given.
        QVERIFY(!m_a.isEmpty() && !m_b.isEmpty());
    }

    // Each stage may change the speed by a factor from 0.5 to 2, and the rows expect the fewest
    // that reach the rate. Five needs three, such as 2, 2 and 1.25; a tenth needs four, since
    // three halvings only get to 0.125.
    void tempoStagesMultiplyToRate_data() {
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("stages");
        QTest::newRow("unchanged") << 1.0 << 0;
        // So near to 1 the sound is left as it is, with no stage at all.
        QTest::newRow("within a ten-thousandth") << 1.00005 << 0;
        QTest::newRow("double") << 2.0 << 1;
        QTest::newRow("half") << 0.5 << 1;
        QTest::newRow("one and a half") << 1.5 << 1;
        QTest::newRow("four") << 4.0 << 2;
        QTest::newRow("five") << 5.0 << 3;
        QTest::newRow("quarter") << 0.25 << 2;
        QTest::newRow("tenth") << 0.1 << 4;
        // Rates that cannot be played give an empty list, as the unchanged speed does.
        QTest::newRow("zero") << 0.0 << 0;
        QTest::newRow("negative") << -2.0 << 0;
        QTest::newRow("not a number") << std::nan("") << 0;
    }
    void tempoStagesMultiplyToRate() {
        QFETCH(double, rate);
        QFETCH(int, stages);
        const std::vector<double> s = tempoStages(rate);
        QCOMPARE(int(s.size()), stages);
        // The product of no stages is 1, which is not the rate in the rows for zero, a negative
        // number or NaN, so an empty list is checked by its size alone.
        if (!s.empty()) {
            double product = 1;
            for (double f : s) {
                QVERIFY2(f >= 0.5 && f <= 2.0, qPrintable(QString::number(f)));
                product *= f;
            }
            QVERIFY(std::abs(product - rate) < 1e-9);
        }
    }

    // A: source 1..3 s at 0..2; an empty edit 2..2.5; B: source 0.5..1.5 at double speed
    // 2.5..3; A: source 0..1 at half speed 3..5; nothing after 5 but audio runs to 6.
    void frameAtTimeMatchesFfmpeg_data() {
        QTest::addColumn<double>("timeline");
        QTest::addColumn<QString>("file"); // "a", "b" or "" for black
        QTest::addColumn<double>("source");
        QTest::newRow("first frame of a trimmed edit") << 0.0 << "a" << 1.0;
        // Source time 1.05 s is 31.5 frames in, so frame 31 is still on screen.
        QTest::newRow("between two frames") << 0.05 << "a" << 1.05;
        QTest::newRow("exactly on a frame") << 0.5 << "a" << 1.5;
        QTest::newRow("just before a keyframe") << 0.99 << "a" << 1.99;
        QTest::newRow("on a keyframe") << 1.0 << "a" << 2.0;
        QTest::newRow("a frame after a keyframe") << 1.0 + 1.0 / 30 << "a" << 2.0 + 1.0 / 30;
        QTest::newRow("two frames after a keyframe") << 1.07 << "a" << 2.07;
        // One tick before the edit ends, the source stands at 89.95 frames: the answer is frame
        // 89, not yet 90 and not the black that follows.
        QTest::newRow("last tick of the edit") << 2.0 - 1.0 / 600 << "a" << 3.0 - 1.0 / 600;
        QTest::newRow("empty edit") << 2.2 << "" << 0.0;
        QTest::newRow("double speed start") << 2.5 << "b" << 0.5;
        QTest::newRow("double speed middle") << 2.75 << "b" << 1.0;
        QTest::newRow("double speed between frames") << 2.9 << "b" << 1.3;
        QTest::newRow("half speed start") << 3.0 << "a" << 0.0;
        // At half speed 0.05 s of timeline is 0.025 s of source, or 0.75 of a frame, so frame 0
        // still shows.
        QTest::newRow("half speed between frames") << 3.05 << "a" << 0.025;
        QTest::newRow("half speed later") << 4.5 << "a" << 0.75;
        QTest::newRow("past the video track") << 5.5 << "" << 0.0;
    }
    void frameAtTimeMatchesFfmpeg() {
        QFETCH(double, timeline);
        QFETCH(QString, file);
        QFETCH(double, source);
        CompositionReader reader(composition());
        // Twice: once from a fresh reader position, once after reading somewhere else.
        for (int pass = 0; pass < 2; ++pass) {
            const VideoFrame f = reader.videoFrameAt(ticksFromSeconds(timeline));
            // The row at 5.5 s lies after the last picture but before the end of the audio track:
            // it must be blank without being the end.
            QVERIFY(!f.atEnd);
            QVERIFY(!f.image.isNull());
            if (file.isEmpty()) {
                QVERIFY(f.isBlank);
                QVERIFY(numbered::isBlack(f.image));
            } else {
                const QString path = file == "a" ? m_a : m_b;
                const int oracle = numbered::ffmpegFrameAt(path, source);
                // Checks the reference itself before the reader is held to it. The small addition
                // keeps a time such as 2 + 1/30, whose product with 30 may fall just short of 61,
                // from being floored to 60.
                QCOMPARE(oracle, int(std::floor(source * 30 + 1e-6)));
                QVERIFY(!f.isBlank);
                QCOMPARE(numbered::frameNumber(f.image), oracle);
                // A frame covers its start but not its end. Only the start gets a tolerance, for
                // times that do not come out exact in floating point.
                QVERIFY(f.startSeconds <= timeline + 1e-9 && timeline < f.endSeconds);
            }
            // Leaves the reader at another place for the second pass: from 0.5 s it goes to 3.2 s,
            // in a different edit. The remainder by 5 keeps the place within the video track.
            reader.videoFrameAt(ticksFromSeconds(std::fmod(timeline + 2.7, 5.0)));
        }
    }

    void sequentialReadingShowsEveryFrameOnce() {
        CompositionReader reader(composition());
        QList<int> numbers;
        QList<double> starts;
        VideoFrame f = reader.nextVideoFrame();
        // Keeps a reader that never reports its end from hanging the test; the check of atEnd
        // after the loop then fails instead.
        int guard = 0;
        while (!f.atEnd && ++guard < 1000) {
            QVERIFY(f.endSeconds > f.startSeconds);
            if (!starts.isEmpty())
                QVERIFY(std::abs(f.startSeconds - starts.last()) > 0 &&
                        f.startSeconds > starts.last());
            starts << f.startSeconds;
            // A blank picture carries no number to read, so black is entered as -1.
            numbers << (f.isBlank ? -1 : numbered::frameNumber(f.image));
            f = reader.nextVideoFrame();
        }
        QVERIFY(f.atEnd);
        // Edit 1: frames 30..89; black; edit 2: 15..44, each for half a frame time; edit 3:
        // 0..29, each for two frame times; black to the end of the audio.
        QList<int> expected;
        for (int n = 30; n < 90; ++n)
            expected << n;
        // A gap is one single frame as long as the gap, not a run of black frames.
        expected << -1;
        for (int n = 15; n < 45; ++n)
            expected << n;
        for (int n = 0; n < 30; ++n)
            expected << n;
        expected << -1;
        QCOMPARE(numbers, expected);
        QCOMPARE(starts.first(), 0.0);
        // Entry 59 is the last frame of the first edit, source frame 89, which starts one frame
        // time before 2 s.
        QVERIFY(std::abs(starts[59] - 59.0 / 30) < 1e-9);
    }

    void lateReaderSkipsWithoutLosingPlace() {
        CompositionReader reader(composition());
        VideoFrame f = reader.videoFrameAt(0);
        QCOMPARE(numbered::frameNumber(f.image), 30);
        // Frame 30 is on screen until 1/30 s. Frames 31 to 44 end at 2/30 to 15/30 s, so those 14
        // are skipped, and frame 45, which starts at 0.5 s, is the first one returned.
        f = reader.nextVideoFrame(0.5); // frames ending at or before 0.5 s are passed over
        QCOMPARE(f.skipped, 14);
        QCOMPARE(numbered::frameNumber(f.image), 45);
        f = reader.nextVideoFrame();
        QCOMPARE(numbered::frameNumber(f.image), 46);
    }

    // Positions in ticks, visited in order by a reader with the frame cache (filled around the
    // position now and then, as the player does) and by one without: the same pictures, the
    // frames ffmpeg decodes at those times, and sequential reading going on alike.
    void cachedPicturesAreTheDecodedOnes_data() {
        QTest::addColumn<QList<int>>("positions");
        QTest::addColumn<qint64>("cacheBytes");
        QTest::addColumn<QSize>("limit");
        QTest::addColumn<bool>("fill");
        constexpr int kEnd = 5 * kTimescale;
        // Steps of 7 ticks are shorter than the shortest frame on this timeline, 10 ticks in the
        // double speed edit, so the straight runs land on every frame.
        QList<int> backward, forward, zigzag;
        for (int t = kEnd - 1; t >= 0; t -= 7)
            backward << t;
        for (int t = 0; t < kEnd; t += 7)
            forward << t;
        // Each round goes back as far as 60 ticks and ahead as far as 90 around a base that moves
        // on by 130, so rounds overlap and ask again for pictures near those already seen. The
        // clamp keeps both ends inside the video track.
        for (int base = 0; base < kEnd; base += 130)
            for (int k : {0, -20, -40, -60, -30, 10, 50, 90})
                zigzag << std::clamp(base + k, 0, kEnd - 1);
        const qint64 big = qint64(64) << 20;
        // A picture in 4:2:0 takes one and a half bytes a pixel. With room for only three of them
        // the cache cannot hold what the run visits, and the pictures must still be right.
        const qint64 threeFrames = 3 * numbered::kWidth * numbered::kHeight * 3 / 2;
        QTest::newRow("backward") << backward << big << QSize() << false;
        QTest::newRow("backward, filled") << backward << big << QSize() << true;
        QTest::newRow("forward, filled") << forward << big << QSize() << true;
        QTest::newRow("back and forth, filled") << zigzag << big << QSize() << true;
        QTest::newRow("three frames of room") << backward << threeFrames << QSize() << true;
        QTest::newRow("smaller pictures") << zigzag << big << QSize(32, 40) << true;
    }
    void cachedPicturesAreTheDecodedOnes() {
        QFETCH(QList<int>, positions);
        QFETCH(qint64, cacheBytes);
        QFETCH(QSize, limit);
        QFETCH(bool, fill);
        const QList<numbered::DecodedFrame> a = numbered::ffmpegFrames(m_a);
        const QList<numbered::DecodedFrame> b = numbered::ffmpegFrames(m_b);
        // 4 s and 3 s at 30 frames a second. A short list would make the reference wrong, not the
        // reader.
        QVERIFY(a.size() == 120 && b.size() == 90);
        // What composition() shows at t: -1 for black.
        const auto oracle = [&](int ticks) {
            // Follows the edits of composition() and has to change with them. Tick 1650 is 2.75 s,
            // in the double speed edit, so source time 0.5 + 0.25 * 2 = 1.0 s of the second video.
            const double t = secondsFromTicks(ticks);
            if (t < 2)
                return numbered::frameAt(a, 1 + t);
            if (t >= 2.5 && t < 3)
                return numbered::frameAt(b, 0.5 + (t - 2.5) * 2);
            if (t >= 3 && t < 5)
                return numbered::frameAt(a, (t - 3) / 2);
            return -1;
        };
        CompositionReader cached(composition());
        cached.setFrameCache(cacheBytes);
        cached.setPictureLimit(limit);
        CompositionReader plain(composition());
        // A QCOMPARE that fails in here returns from the lambda only, so callers must ask
        // currentTestFailed() after each call. Both readers are held to the expected number as
        // well as to each other, so a mistake they share is found too.
        const auto same = [&](const VideoFrame& c, const VideoFrame& p, int expected) {
            QCOMPARE(c.isBlank, p.isBlank);
            QCOMPARE(c.atEnd, p.atEnd);
            QCOMPARE(c.startSeconds, p.startSeconds);
            QCOMPARE(c.endSeconds, p.endSeconds);
            QCOMPARE(p.isBlank ? -1 : numbered::frameNumber(p.image), expected);
            QCOMPARE(c.isBlank ? -1 : numbered::frameNumber(c.image), expected);
            // A default QSize counts as empty and stands for no limit.
            if (!limit.isEmpty())
                QVERIFY(c.image.width() <= limit.width() && c.image.height() <= limit.height());
        };
        for (qsizetype i = 0; i < positions.size(); ++i) {
            const int t = positions[i];
            // The window reaches 1.5 s back and 0.5 s ahead. Near the start it begins before tick
            // 0, and filling must succeed there too.
            if (fill && i % 6 == 0)
                QVERIFY(cached.fillCache(t - 3 * kTimescale / 2, t + kTimescale / 2));
            same(cached.videoFrameAt(t), plain.videoFrameAt(t), oracle(t));
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("at tick %1").arg(t)));
            // Reading on starts from wherever the last videoFrameAt() left each reader. A picture
            // that came from the cache must leave the same place behind as one that was decoded.
            if (i % 9 == 0) {
                for (int k = 0; k < 3; ++k) {
                    const VideoFrame p = plain.nextVideoFrame();
                    // The start time in seconds is rounded, not cut, back to its tick: a value a
                    // hair too low would otherwise ask for the frame before. At the end both
                    // readers must give a blank frame.
                    const int expected =
                        p.atEnd ? -1 : oracle(int(std::lround(p.startSeconds * kTimescale)));
                    same(cached.nextVideoFrame(), p, expected);
                    if (QTest::currentTestFailed())
                        QFAIL(qPrintable(QStringLiteral("reading on from tick %1").arg(t)));
                }
            }
        }
    }

    void cropCanvasMovesThePicture() {
        Composition c;
        c.tracks << track(MediaType::video,
                          {edit(m_b, 0, 1, 0, 1), edit({}, 1, 1, 0, 1), edit(m_b, 2, 1, 1, 1)});
        VideoComposition vc;
        vc.renderSize = QSizeF(32, 24);
        // The instructions cover 0 to 1 s and 2 to 3 s and leave out the gap between them, where
        // the black picture must have the size of the canvas all the same.
        vc.instructions << VideoInstruction{0, 600, QPointF(-16, -12)}
                        << VideoInstruction{1200, 600, QPointF(-16, -12)};
        CompositionReader reader(c, vc);
        QCOMPARE(reader.canvasSize(), QSize(32, 24));
        const VideoFrame f = reader.videoFrameAt(ticksFromSeconds(0.5));
        QCOMPARE(f.image.size(), QSize(32, 24));
        QCOMPARE(numbered::frameNumber(f.image), 15);
        const VideoFrame gap = reader.videoFrameAt(ticksFromSeconds(1.5));
        QCOMPARE(gap.image.size(), QSize(32, 24));
        QVERIFY(numbered::isBlack(gap.image));
    }

    void missingSourceIsBlackAndSilent() {
        QTemporaryDir dir;
        const QString gone = numbered::makeVideo(dir, "gone.mp4", 2, 30, 30, 0, 440);
        QVERIFY(!gone.isEmpty());
        Composition c;
        c.tracks << track(MediaType::video, {edit(gone, 0, 1, 0, 1), edit(m_b, 1, 1, 0, 1)});
        c.tracks << track(MediaType::audio, {edit(gone, 0, 1, 0, 1)});
        // Removed after the edits were made but before the reader exists, so the reader meets a
        // path with no file behind it.
        QVERIFY(QFile::remove(gone));
        CompositionReader reader(c);
        const VideoFrame f = reader.videoFrameAt(ticksFromSeconds(0.5));
        QVERIFY(f.isBlank);
        QVERIFY(numbered::isBlack(f.image));
        // The edit after the missing one plays as usual: 1.5 s is 0.5 s into its source, frame 15.
        QCOMPARE(numbered::frameNumber(reader.videoFrameAt(ticksFromSeconds(1.5)).image), 15);
        const std::vector<float> audio = readAll(reader, 0);
        // The audio track ends at 1 s but the composition lasts 2 s, and the sound is filled up to
        // that length: 96000 frames of two floats.
        QCOMPARE(audio.size(), size_t(2 * 96000));
        QCOMPARE(peak(audio, 0, 96000), 0.0);
    }

    // A newer request interrupts a read wherever it is: in the probe of the streams, in the
    // middle of a packet (which the demuxer then hands out cut short), or just before the end
    // of the file. None of that is a fault of the file, so nothing is printed, and the picture
    // asked for next is the exact one (it was the last one decoded before the end instead, the
    // rest left in the decoder).
    void interruptedReadsAreQuietAndExact() {
        QTemporaryDir dir;
        const QString path = dir.filePath("grain.mp4");
        // Pictures of about 80 KB, so that most packets span the demuxer's 32 KB buffer.
        QVERIFY(fixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=1",
                                  "-vf", "noise=alls=40:allf=t", "-c:v", "libx264", "-qp", "4",
                                  "-g", "60", "-bf", "2", path}));
        Composition c;
        c.tracks << track(MediaType::video, {edit(path, 0, 1, 0, 1)});
        const int64_t at = ticksFromSeconds(0.8);
        CompositionReader plain(c);
        const QImage expected = plain.videoFrameAt(at).image;
        QVERIFY(!expected.isNull());
        const support::LogCapture said; // FFmpeg's messages come through Qt's handler
        int interrupted = 0;
        // k is how many checks are let through before the interrupt holds. Going through the
        // values one by one moves the break from the opening of the file further and further into
        // the reading.
        for (int k = 1; k <= 60; ++k) {
            CompositionReader reader(c);
            std::atomic<int> asked{0};
            std::atomic<bool> armed{true};
            reader.setInterrupt([&] { return armed.load() && ++asked > k; });
            interrupted += reader.videoFrameAt(at).incomplete ? 1 : 0;
            // Lets the second request run to its end on the same reader, with whatever state the
            // broken read left in it.
            armed = false;
            const VideoFrame f = reader.videoFrameAt(at);
            if (f.image != expected) {
                QFAIL(qPrintable(QStringLiteral("wrong picture after an interrupt at check %1 "
                                                "(blank %2, %3x%4, incomplete %5, start %6)")
                                     .arg(k)
                                     .arg(f.isBlank)
                                     .arg(f.image.width())
                                     .arg(f.image.height())
                                     .arg(f.incomplete)
                                     .arg(f.startSeconds)));
            }
        }
        // Without a single read cut short the loop would have tested nothing.
        QVERIFY(interrupted > 0);
        QVERIFY2(said.texts().isEmpty(), qPrintable(said.texts().join('\n')));
    }

    void damagedPacketsKeepTheLastGoodFrame() {
        QTemporaryDir dir;
        // One group of 90 frames covers the whole 3 s, so there is no later keyframe from which
        // decoding could start afresh after the damage.
        const QString path = numbered::makeVideo(dir, "damaged.mp4", 3, 30, 90, 0);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        const qint64 size = file.size();
        // Garbage over the middle of the media data: the frames there cannot be decoded.
        file.seek(size / 2);
        file.write(QByteArray(int(size / 8), char(0xA5)));
        file.close();
        Composition c;
        c.tracks << track(MediaType::video, {edit(path, 0, 3, 0, 3)});
        CompositionReader reader(c);
        QList<int> numbers;
        QList<double> lengths;
        VideoFrame f = reader.nextVideoFrame();
        while (!f.atEnd && numbers.size() < 500) {
            numbers << numbered::frameNumber(f.image);
            lengths << f.endSeconds - f.startSeconds;
            f = reader.nextVideoFrame();
        }
        QVERIFY(f.atEnd);
        // The good frames come in order; the last good one before the damage stays on screen
        // over the frames that could not be decoded, and reading goes on to the end.
        int good = 0;
        // Counts the frames from the start that carry their own number. The check after it also
        // makes sure that good - 1 and good are valid places in the lists.
        while (good < numbers.size() && numbers[good] == good)
            ++good;
        QVERIFY2(good > 10 && good < numbers.size(), qPrintable(QString::number(good)));
        // Two outcomes are accepted: the last good frame lasts longer than five frame times, or
        // the next entry shows the same picture again.
        QVERIFY(lengths[good - 1] > 5.0 / 30 || numbers[good] == good - 1);
        QVERIFY(lengths.last() > 0);
        // Random access into and past the damage answers too.
        for (double t : {0.1, 1.5, 2.0, 2.9})
            QVERIFY(!reader.videoFrameAt(ticksFromSeconds(t)).image.isNull());
    }

    void audioLandsSampleExactAndSilenceAround() {
        QTemporaryDir dir;
        const QString tone = numbered::makeTone(dir, "tone.wav", 2, 440);
        QVERIFY(!tone.isEmpty());
        Composition c;
        c.tracks << track(MediaType::audio,
                          {edit({}, 0, 0.5, 0, 0.5), edit(tone, 0.5, 1, 0.25, 1)});
        c.tracks << track(MediaType::video, {edit(m_b, 0, 2, 0, 2)}); // runs a little longer
        CompositionReader reader(c);
        const std::vector<float> ours = readAll(reader, 0);
        QCOMPARE(ours.size(), size_t(2 * 96000));
        QCOMPARE(peak(ours, 0, 24000), 0.0);
        // The tone covers frames 24000 to 72000. The comparison with zero is exact, so a single
        // sample spilling over either edge fails.
        QCOMPARE(peak(ours, 72000, 96000), 0.0);
        const std::vector<float> oracle = ffmpegSamples(tone, 0.25, 1.0);
        QCOMPARE(oracle.size(), size_t(2 * 48000));
        double worst = 0;
        for (size_t i = 0; i < oracle.size(); ++i)
            worst = std::max(worst, double(std::abs(ours[2 * 24000 + i] - oracle[i])));
        QVERIFY2(worst < 1e-3, qPrintable(QString::number(worst)));

        // A seek into the middle lands on the same samples.
        reader.seekAudio(ticksFromSeconds(1.0));
        // 1.0 s on the timeline is 0.5 s into the tone's edit, hence the offset of 24000 frames,
        // or 48000 floats, into the reference.
        std::vector<float> chunk(2 * 4800);
        QCOMPARE(reader.readAudio(chunk.data(), 4800), 4800);
        for (size_t i = 0; i < chunk.size(); ++i)
            QVERIFY(std::abs(chunk[i] - oracle[2 * 24000 + i]) < 1e-3);
    }

    void audioTracksAreSummed() {
        QTemporaryDir dir;
        const QString low = numbered::makeTone(dir, "low.wav", 1, 300);
        const QString high = numbered::makeTone(dir, "high.wav", 1, 700);
        Composition c;
        c.tracks << track(MediaType::audio, {edit(low, 0, 1, 0, 1)});
        c.tracks << track(MediaType::audio,
                          {edit({}, 0, 0.5, 0, 0.5), edit(high, 0.5, 0.5, 0, 0.5)});
        CompositionReader reader(c);
        const std::vector<float> ours = readAll(reader, 0);
        const std::vector<float> a = ffmpegSamples(low, 0, 1);
        const std::vector<float> b = ffmpegSamples(high, 0, 0.5);
        QCOMPARE(ours.size(), a.size());
        double worst = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            // The second track is silent for its first half second, so its samples count only from
            // frame 24000 on and are indexed from there.
            const float expected = a[i] + (i >= 2 * 24000 ? b[i - 2 * 24000] : 0.0f);
            worst = std::max(worst, double(std::abs(ours[i] - expected)));
        }
        QVERIFY2(worst < 1e-3, qPrintable(QString::number(worst)));
    }

    void retimedAudioKeepsPitchAndLength_data() {
        QTest::addColumn<double>("rate");
        QTest::newRow("double") << 2.0;
        QTest::newRow("half") << 0.5;
        QTest::newRow("one and a half") << 1.5;
        QTest::newRow("four, two stages") << 4.0;
        QTest::newRow("quarter, two stages") << 0.25;
    }
    void retimedAudioKeepsPitchAndLength() {
        QFETCH(double, rate);
        QTemporaryDir dir;
        const QString tone = numbered::makeTone(dir, "tone.wav", 4, 440);
        // The timeline must be long enough to measure a pitch on. Four seconds at rate 4 still
        // leave one second; when slowed down, one second of source is enough and becomes four at a
        // quarter of the speed.
        const double srcDur = rate >= 1 ? 4.0 : 1.0;
        const double tlDur = srcDur / rate;
        Composition c;
        c.tracks << track(MediaType::audio, {edit(tone, 0, tlDur, 0, srcDur)});
        // An empty video edit that outlasts the sound by half a second makes the composition
        // longer, so the silence after the retimed part can be checked.
        c.tracks << track(MediaType::video, {edit({}, 0, tlDur + 0.5, 0, tlDur + 0.5)});
        CompositionReader reader(c);
        const std::vector<float> ours = readAll(reader, 0);
        const size_t spanFrames = size_t(std::llround(tlDur * 48000));
        QCOMPARE(ours.size(), 2 * (spanFrames + 24000));
        // Sound over (nearly) the whole span, silence after it.
        QVERIFY(peak(ours, spanFrames / 10, spanFrames * 9 / 10) > 0.05);
        QCOMPARE(peak(ours, spanFrames, spanFrames + 24000), 0.0);
        // Measured over the middle four fifths, away from the edges of the edit. Playing the
        // samples faster without keeping the pitch would give 880 Hz at double speed, far outside
        // the 22 Hz allowed.
        const double hz = pitchHz(ours, spanFrames / 10, spanFrames * 9 / 10);
        QVERIFY2(std::abs(hz - 440) < 440 * 0.05, qPrintable(QString::number(hz)));
    }

private:
    // The timeline that several tests share. The rows of frameAtTimeMatchesFfmpeg, the expected
    // list of the sequential test and the lambda in cachedPicturesAreTheDecodedOnes all repeat its
    // times, so a change here has to be made there as well.
    Composition composition() const {
        Composition c;
        c.tracks << track(MediaType::video, {edit(m_a, 0, 2, 1, 2), edit({}, 2, 0.5, 0, 0.5),
                                             edit(m_b, 2.5, 0.5, 0.5, 1), edit(m_a, 3, 2, 0, 1)});
        // A silent track that only sets the length: the video ends at 5 s, and this makes the
        // composition go on in black until 6 s.
        c.tracks << track(MediaType::audio, {edit({}, 0, 6, 0, 6)});
        return c;
    }
};

QTEST_GUILESS_MAIN(TestCompositionReader)
#include "tst_composition_reader.moc"
