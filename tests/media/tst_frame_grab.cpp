// The frame grab: the exact frame between keyframes, the top clip where clips overlap, the
// track's rotation applied, and none where no picture lies — checked against the ffmpeg command.
#include "media/frame_grab.h"
#include "support/fixtures.h"
#include "support/numbered_fixture.h"

#include <QFile>
#include <QTest>

#include <limits>

namespace {

// These tests build clips from generated files, grab one picture at a timeline time and compare it
// with what the ffmpeg command decodes. The numbered fixtures let a picture be read back to its
// frame index, so most tests compare numbers; the rotation test compares grey levels instead. The
// test slots share the temporary directory and the two source files that initTestCase makes, so
// those must exist before any other slot runs.
Clip videoClip(const QString& path, double start, double in, double out, double rate = 1) {
    Clip c;
    c.id = QUuid::createUuid();
    c.url = QUrl::fromLocalFile(path);
    c.hasVideo = true;
    c.hasAudio = true;
    c.inSeconds = in;
    c.outSeconds = out;
    c.startOnTimeline = start;
    c.rateMultiplier = rate;
    c.naturalSize = QSizeF(numbered::kWidth, numbered::kHeight);
    return c;
}

// The ffmpeg command's picture (auto-rotated, as it shows it) at a source time.
QImage ffmpegPicture(const QString& path, double seconds, int width, int height) {
    // The filter passes every frame up to the asked time, so the last one in the output is the
    // picture on screen then. The extra microsecond keeps a frame whose timestamp equals the time
    // despite rounding.
    const QByteArray raw = fixtures::run(
        "ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-vf",
                   QStringLiteral("select='lte(t\\,%1)'").arg(seconds + 1e-6, 0, 'f', 9),
                   "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    const int bytes = width * height * 3;
    // Less than one whole picture, as when the command fails, gives a null image instead of a read
    // before the buffer.
    if (raw.size() < bytes)
        return {};
    // The image only borrows the bytes of raw, so the copy must be made before raw goes out of
    // scope. The row length is passed because QImage otherwise expects rows padded to 4 bytes.
    return QImage(reinterpret_cast<const uchar*>(raw.constData()) + raw.size() - bytes, width,
                  height, width * 3, QImage::Format_RGB888)
        .copy();
}

} // namespace

class TestFrameGrab : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_long; // keyframes 3 s apart, reordered pictures
    QString m_other;

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_long = numbered::makeVideo(m_dir, "long.mp4", 6, 30, 90, 2);
        m_other = numbered::makeVideo(m_dir, "other.mp4", 3, 30, 30, 0);
        QVERIFY(!m_long.isEmpty() && !m_other.isEmpty());
    }

    // long: 0..6 from its 0..6 s; other on top over 2..3 from its 1..2 s.
    void exactFrame_data() {
        QTest::addColumn<double>("timeline");
        QTest::addColumn<QString>("file");
        QTest::addColumn<double>("source");
        QTest::newRow("first frame") << 0.0 << "long" << 0.0;
        // 1.27 s * 30 fps = 38.1, so frame 38 is still showing.
        QTest::newRow("between keyframes, between frames") << 1.27 << "long" << 1.27;
        // Source time 1.99 s gives 59.7, hence frame 59; the next keyframe is frame 60.
        QTest::newRow("one frame before a keyframe") << 2.99 << "other" << 1.99;
        QTest::newRow("top clip where two overlap") << 2.5 << "other" << 1.5;
        // A clip's end is exclusive: the top clip stops at 3.0, so the lower one shows again.
        QTest::newRow("after the top clip") << 3.0 << "long" << 3.0;
        QTest::newRow("far from any keyframe") << 4.48 << "long" << 4.48;
        QTest::newRow("last frame") << 5.99 << "long" << 5.99;
    }
    void exactFrame() {
        QFETCH(double, timeline);
        QFETCH(QString, file);
        QFETCH(double, source);
        const QList<Clip> clips{videoClip(m_long, 0, 0, 6), videoClip(m_other, 2, 1, 2)};
        const std::optional<QImage> image =
            FrameGrab::renderFrameImageAsync(clips, std::nullopt, timeline).result();
        QVERIFY(image);
        QCOMPARE(image->size(), QSize(numbered::kWidth, numbered::kHeight));
        const int oracle = numbered::ffmpegFrameAt(file == "long" ? m_long : m_other, source);
        // Checks the oracle against plain arithmetic first, so a bad fixture is not mistaken for a
        // bad grab. The small addend stops a product just under a whole number from flooring one
        // frame too low.
        QCOMPARE(oracle, int(std::floor(source * 30 + 1e-6)));
        QCOMPARE(numbered::frameNumber(*image), oracle);
    }

    void nothingToGrab_data() {
        QTest::addColumn<double>("timeline");
        QTest::newRow("in a gap") << 1.5;
        QTest::newRow("past the end") << 9.0;
        QTest::newRow("negative") << -1.0;
        QTest::newRow("not a number") << std::nan("");
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity();
    }
    void nothingToGrab() {
        QFETCH(double, timeline);
        // The clips cover 0..1 s and 2..3 s, which leaves the gap that the 1.5 s row hits.
        const QList<Clip> clips{videoClip(m_other, 0, 0, 1), videoClip(m_other, 2, 0, 1)};
        QVERIFY(!FrameGrab::renderFrameImage(clips, std::nullopt, timeline));
    }

    void missingFileGivesNone() {
        const QList<Clip> clips{videoClip(m_dir.filePath("nowhere.mp4"), 0, 0, 2)};
        QVERIFY(!FrameGrab::renderFrameImage(clips, std::nullopt, 1.0));
        QVERIFY(!FrameGrab::renderFrameImage({}, std::nullopt, 0.0));
    }

    void rotationIsApplied() {
        const QString rotated = m_dir.filePath("rotated.mp4");
        QVERIFY(fixtures::ffmpeg(
            {"-i", m_other, "-c", "copy", "-metadata:s:v:0", "rotate=90", rotated}));
        // The clip still states the unrotated natural size, so the swapped output size has to come
        // from the file's rotation.
        const std::optional<QImage> image =
            FrameGrab::renderFrameImage({videoClip(rotated, 0, 0, 3)}, std::nullopt, 1.5);
        QVERIFY(image);
        const QImage oracle = ffmpegPicture(rotated, 1.5, numbered::kHeight, numbered::kWidth);
        QCOMPARE(image->size(), QSize(numbered::kHeight, numbered::kWidth));
        // The two halves of the picture land where the ffmpeg command puts them.
        for (QPoint p : {QPoint(24, 8), QPoint(24, 56), QPoint(8, 32)})
            QVERIFY2(std::abs(qGray(image->pixel(p)) - qGray(oracle.pixel(p))) <= 4,
                     qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
        // Guards the comparison above: a flat picture would match at every probe, so the two
        // halves must also differ clearly.
        QVERIFY(std::abs(qGray(image->pixel(24, 8)) - qGray(image->pixel(24, 56))) > 20);
    }

    void cropSettingsWithZeroInsetsGiveTheWholeFrame() {
        CompositionBuilder::VideoSettings s;
        s.largestSize = QSizeF(numbered::kWidth, numbered::kHeight);
        const std::optional<QImage> image =
            FrameGrab::renderFrameImage({videoClip(m_other, 0, 0, 3)}, s, 0.5);
        QVERIFY(image);
        QCOMPARE(image->size(), QSize(numbered::kWidth, numbered::kHeight));
        // 0.5 s * 30 fps = frame 15.
        QCOMPARE(numbered::frameNumber(*image), 15);
    }
};

QTEST_GUILESS_MAIN(TestFrameGrab)
#include "tst_frame_grab.moc"
