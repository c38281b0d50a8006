// The media probe, thumbnail and filmstrip on fixtures made here, checked against ffprobe and
// ffmpeg decodes.
#include "av/asset.h"
#include "av/image_generator.h"
#include "model/clip.h"
#include "model/clip_probe.h"
#include "platform/error.h"
#include "support/fixtures.h"
#include "support/numbered_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTest>
#include <QTransform>

#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using fixtures::closestFrame;
using fixtures::decodeFrames;
using fixtures::meanDiff;

// The limits are loose because lossy yuv420p coding and scaling shift pure colours a little. Green
// is not looked at: the fixture holds just red and blue, so a high red value with a low blue one
// tells them apart.
bool isRed(QRgb c) {
    return qRed(c) > 180 && qBlue(c) < 80;
}

} // namespace

// Qt Test runs initTestCase first and then the private slots in order of declaration, calling a
// test once for each row of its _data twin. The tests share one temporary directory, so a fixture
// name must not be reused for different content. They also share the quadrants clip, which later
// tests copy or remux but never change. The probe and filmstrip results are held against
// independent sources: ffprobe's facts, ffmpeg's decoded frames, a single image generator run in
// sequence, and frame numbers drawn into the picture.
class TestClipProbe : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // With one red quadrant out of four, each quarter turn puts the red in a different corner, so
    // a wrong direction shows as clearly as a missing turn.
    QString m_quadrants; // 320x240 blue with a red top-left quadrant, 4.5 s

    // The output path goes last, after the options that apply to it, and the extension in the name
    // lets ffmpeg choose the container. A failed run gives an empty string, so callers check
    // isEmpty() before they use the path.
    QString make(const QString& name, const QStringList& args) {
        const QString path = m_dir.filePath(name);
        return fixtures::ffmpeg(args + QStringList{path}) ? path : QString();
    }
    QUrl url(const QString& path) const { return QUrl::fromLocalFile(path); }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // The box covers 160x120 of 320x240, exactly the top-left quarter. The picture never
        // changes over time, so a frame from any moment can be compared with the first one. If
        // this step fails, Qt Test runs none of the tests.
        m_quadrants =
            make("quadrants.mp4",
                 {"-f", "lavfi", "-i",
                  "color=c=blue:s=320x240:r=30:d=4.5,drawbox=x=0:y=0:w=160:h=120:color=red:t=fill",
                  "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "30"});
        QVERIFY(!m_quadrants.isEmpty());
    }

    // Each row gives the ffmpeg arguments for one file and what the probe must report. The
    // thumbnail sizes fit a 240x140 box: 1920x1080 is limited by its width and gives 240x135,
    // while 640x480 is limited by its height and gives 140 * 640 / 480 = 186.67, rounded to 187.
    // An invalid QSize() means that no thumbnail is expected.
    void facts_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("fingerprint");
        QTest::addColumn<bool>("hasVideo");
        QTest::addColumn<bool>("hasAudio");
        QTest::addColumn<double>("frameRate");
        QTest::addColumn<QSizeF>("naturalSize");
        QTest::addColumn<QSize>("thumbnail");

        const QStringList hd{"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=0.5"};
        const QStringList sine{"-f", "lavfi", "-i", "sine=frequency=440:duration=1"};
        const QStringList x264{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
        const QStringList aac{"-c:a", "aac"};
        // The number is the sample-entry code avc1, its four characters read as one big-endian
        // integer: 0x61766331 is 1635148593. The avc3 row below differs in the last character
        // alone, so its number is higher by 2.
        const QString avc = QStringLiteral("v:1635148593:1920x1080");
        const QString aacKey = QStringLiteral("a:1633772320");
        QTest::newRow("h264-mp4") << "hd.mp4" << hd + x264 << avc << true << false << 30.0
                                  << QSizeF(1920, 1080) << QSize(240, 135);
        // The track's own sample-entry code: another kind of H.264 track than avc1.
        QTest::newRow("h264-avc3-mp4")
            << "avc3.mp4" << hd + x264 + QStringList{"-tag:v", "avc3"} << "v:1635148595:1920x1080"
            << true << false << 30.0 << QSizeF(1920, 1080) << QSize(240, 135);
        // With both streams present the fingerprint is still that of the video alone. The sine
        // lasts 1 s and the picture 0.5 s, and -shortest ends the file with the shorter one.
        QTest::newRow("h264-mov-with-audio")
            << "hd.mov" << hd + sine + x264 + aac + QStringList{"-shortest"} << avc << true << true
            << 30.0 << QSizeF(1920, 1080) << QSize(240, 135);
        // The expected rate goes through float because the probe's value has float precision.
        // 30000/1001 kept as a double differs from it by about 1.4e-7, far more than QCOMPARE
        // tolerates between doubles.
        QTest::newRow("ntsc-rate")
            << "ntsc.mp4"
            << QStringList{"-f", "lavfi", "-i",
                           "testsrc2=size=640x480:rate=30000/1001:duration=1"} +
                   x264
            << "v:1635148593:640x480" << true << false << double(float(30000.0 / 1001.0))
            << QSizeF(640, 480) << QSize(187, 140);
        QTest::newRow("aac-m4a") << "sine.m4a" << sine + aac << aacKey << false << true << 0.0
                                 << QSizeF(0, 0) << QSize();
        QTest::newRow("aac-audio-only-mp4") << "sine.mp4" << sine + aac << aacKey << false << true
                                            << 0.0 << QSizeF(0, 0) << QSize();
        QTest::newRow("pcm-wav") << "sine.wav" << sine + QStringList{"-c:a", "pcm_s24le"}
                                 << "a:1819304813" << false << true << 0.0 << QSizeF(0, 0)
                                 << QSize();
        // These files carry a picture stream next to the sound. It must not count as video: the
        // expected fingerprint is the audio one, and the frame rate, natural size and thumbnail
        // stay empty as for plain audio.
        const QStringList cover = sine + fixtures::coverArtArgs();
        QTest::newRow("cover-art-mp3")
            << "cover.mp3" << cover + QStringList{"-c:a", "libmp3lame", "-c:v", "png"}
            << "a:778924083" << false << true << 0.0 << QSizeF(0, 0) << QSize();
        QTest::newRow("cover-art-m4a")
            << "cover.m4a" << cover + aac + QStringList{"-c:v", "mjpeg", "-pix_fmt", "yuvj420p"}
            << aacKey << false << true << 0.0 << QSizeF(0, 0) << QSize();
    }
    void facts() {
        QFETCH(QString, name);
        QFETCH(QStringList, args);
        QFETCH(QString, fingerprint);
        QFETCH(bool, hasVideo);
        QFETCH(bool, hasAudio);
        QFETCH(double, frameRate);
        QFETCH(QSizeF, naturalSize);
        QFETCH(QSize, thumbnail);
        const QString path = make(name, args);
        QVERIFY(!path.isEmpty());

        // The id and the bookmark are made up here, so finding them in the clip below shows that
        // the probe hands the caller's values through unchanged.
        const QUuid id = QUuid::createUuid();
        const QByteArray mark("bookmark-bytes");
        const Clip clip = Clip::probe(url(path), mark, id);
        QCOMPARE(clip.fingerprint, fingerprint);
        QCOMPARE(clip.hasVideo, hasVideo);
        QCOMPARE(clip.hasAudio, hasAudio);
        QCOMPARE(clip.frameRate, frameRate);
        QCOMPARE(clip.naturalSize, naturalSize);
        // A thumbnail must exist exactly when the row states a valid size. Checking this first
        // also keeps the size comparison from reading through an empty reference.
        QCOMPARE(bool(clip.thumbnail), thumbnail.isValid());
        if (clip.thumbnail)
            QCOMPARE(clip.thumbnail->size(), thumbnail);

        // ffprobe gives the container's duration as a string, hence the conversion. The margin of
        // 1 ms allows for different rounding of the same duration.
        const double duration =
            fixtures::probe(path)["format"].toObject()["duration"].toString().toDouble();
        QVERIFY(qAbs(clip.fullDurationSeconds - duration) < 1e-3);
        // A fresh clip covers the whole file at time 0.
        QCOMPARE(clip.id, id);
        QCOMPARE(clip.url, url(path));
        QCOMPARE(clip.bookmark, std::optional<QByteArray>(mark));
        QCOMPARE(clip.displayName, name);
        QCOMPARE(clip.inSeconds, 0.0);
        QCOMPARE(clip.outSeconds, clip.fullDurationSeconds);
        QCOMPARE(clip.startOnTimeline, 0.0);
        QCOMPARE(clip.rateMultiplier, 1.0);
        QVERIFY(clip.streamMask == StreamMask::both);
        QVERIFY(!clip.linkGroupID && !clip.isReversed && !clip.reversedURL && !clip.isMissing);
        QVERIFY(!clip.forwardInSeconds && !clip.forwardOutSeconds);
        QVERIFY(clip.filmstrip.isEmpty() && !clip.waveform && !clip.waveformPeaks);
    }

    // A file with neither video nor audio still makes a clip.
    void neitherStreamIsUnknown() {
        const QString srt =
            fixtures::writeFile(m_dir, "words.srt", "1\n00:00:00,000 --> 00:00:02,000\nhello\n\n");
        const QString path = make("words.mp4", {"-i", srt, "-c:s", "mov_text"});
        QVERIFY(!path.isEmpty());
        // First make sure that the file really holds a single subtitle stream. Otherwise a stray
        // audio or video stream, or an empty file, could make the checks below mean something
        // else.
        const QJsonArray streams = fixtures::probe(path)["streams"].toArray();
        QCOMPARE(streams.size(), 1);
        QCOMPARE(streams[0].toObject()["codec_type"].toString(), QStringLiteral("subtitle"));

        const Clip clip = Clip::probe(url(path), std::nullopt, QUuid::createUuid());
        QCOMPARE(clip.fingerprint, QStringLiteral("unknown"));
        QVERIFY(!clip.hasVideo && !clip.hasAudio && !clip.thumbnail);
        QCOMPARE(clip.frameRate, 0.0);
        QCOMPARE(clip.naturalSize, QSizeF(0, 0));
        QVERIFY(Clip::generateFilmstrip(url(path), clip.fullDurationSeconds).isEmpty());
    }

    void thumbnailIsAnEarlyFrame() {
        const QString path = fixtures::makeVideo(m_dir, "early.mp4", 2, 640, 360, 30, 30);
        const Clip clip = Clip::probe(url(path), std::nullopt, QUuid::createUuid());
        QVERIFY(clip.thumbnail);
        QCOMPARE(clip.thumbnail->size(), QSize(240, 135));
        // The frames are decoded at the thumbnail's own size so that they can be compared
        // directly. The closest one must be among the first four, which is up to 0.1 s at 30
        // frames a second. Since some frame is always the closest, the difference limit then shows
        // that it really is the same picture.
        const QList<QImage> frames = decodeFrames(path, QSize(240, 135));
        const int index = closestFrame(frames, *clip.thumbnail);
        QVERIFY2(index >= 0 && index <= 3, qPrintable(QString::number(index)));
        QVERIFY(meanDiff(frames[index], *clip.thumbnail) < 6.0);
    }

    // Two probes make new images, so they are never equal, even with the same id.
    void probesAreNeverEqual() {
        const QUuid id = QUuid::createUuid();
        const Clip a = Clip::probe(url(m_quadrants), std::nullopt, id);
        const Clip b = Clip::probe(url(m_quadrants), std::nullopt, id);
        QVERIFY(a.thumbnail && b.thumbnail && a.thumbnail != b.thumbnail);
        QVERIFY(a != b);
        // Once c holds the same image reference as a, the two clips compare equal. This shows that
        // the thumbnail was the only difference, and that it is compared by reference and not by
        // its pixels.
        Clip c = b;
        c.thumbnail = a.thumbnail;
        QCOMPARE(a, c);
    }

    // The display matrix turns the thumbnail and the filmstrip like ffmpeg's autorotation.
    void rotationApplied_data() {
        QTest::addColumn<int>("matrix");
        QTest::addColumn<bool>("redAtBottomLeft");
        QTest::newRow("90") << 90 << true;
        QTest::newRow("270") << 270 << false; // red at top right
    }
    void rotationApplied() {
        QFETCH(int, matrix);
        QFETCH(bool, redAtBottomLeft);
        // Stream copy leaves the coded pictures as they are, with red at the top left, and only
        // adds the rotation. Any turn seen below therefore comes from the code that reads it.
        const QString path = make(QStringLiteral("rot%1.mp4").arg(matrix),
                                  {"-i", m_quadrants, "-c", "copy", "-metadata:s:v:0",
                                   QStringLiteral("rotate=%1").arg(matrix)});
        QVERIFY(!path.isEmpty());
        const Clip clip = Clip::probe(url(path), std::nullopt, QUuid::createUuid());
        QCOMPARE(clip.naturalSize, QSizeF(320, 240)); // without the turn
        // For the tag 90 this expects 270, and for 270 it expects 90. Turning 270 degrees
        // clockwise moves the top-left quadrant to the bottom left, which is why the first row
        // expects red there.
        QCOMPARE(clip.rotation, (360 - matrix) % 360); // clockwise; the tag counts the other way
        QCOMPARE(clip.fingerprint, QStringLiteral("v:1635148593:320x240"));
        QVERIFY(clip.thumbnail);

        // The thumbnail is image 0 and the three strip frames follow, so the loop can check all
        // four for orientation and tell them apart by address where the size differs.
        QList<QImage> images{*clip.thumbnail};
        const QList<ImageRef> strip = Clip::generateFilmstrip(url(path), clip.fullDurationSeconds);
        QCOMPARE(strip.size(), 3);
        for (const ImageRef& f : strip)
            images << *f;
        // The turned picture is 240x320, and the size limit applies after the turn. A height of
        // 140 gives a width of 105; for the strip a height of 90 gives 67.5, rounded to 68.
        QCOMPARE(images[0].size(), QSize(105, 140));
        for (const QImage& image : images) {
            if (&image != &images[0])
                QCOMPARE(image.size(), QSize(68, 90));
            const QList<QImage> oracle = decodeFrames(path, image.size());
            QVERIFY(!oracle.isEmpty());
            QVERIFY2(meanDiff(oracle[0], image) < 6.0, "orientation as ffmpeg shows it");
            // The points at one and three quarters are the middles of the quadrants, well away
            // from the edges where scaling and chroma subsampling mix red and blue. The last check
            // finds a picture that was not turned at all, since red would then still be at the top
            // left.
            const int w = image.width(), h = image.height();
            QCOMPARE(isRed(image.pixel(w / 4, h * 3 / 4)), redAtBottomLeft);
            QCOMPARE(isRed(image.pixel(w * 3 / 4, h / 4)), !redAtBottomLeft);
            QVERIFY(!isRed(image.pixel(w / 4, h / 4)));
        }
    }

    // The expected counts follow one frame per 1.5 s, rounded down and held between 3 and 24. So
    // 4.4 s gives 2, raised to 3; 35.9 s gives 23; and 600 s gives 400, lowered to 24. An empty
    // list of times means that only the formula in the test is checked.
    void filmstripTimes_data() {
        QTest::addColumn<double>("duration");
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<double>>("times");
        QTest::newRow("4.4 s raised to 3") << 4.4 << 3 << QList<double>{};
        QTest::newRow("4.5 s") << 4.5 << 3 << QList<double>{0.75, 2.25, 3.75};
        QTest::newRow("30 s") << 30.0 << 20 << QList<double>{};
        QTest::newRow("35.9 s") << 35.9 << 23 << QList<double>{};
        QTest::newRow("36 s") << 36.0 << 24 << QList<double>{};
        QTest::newRow("10 min") << 600.0 << 24 << QList<double>{};
        QTest::newRow("zero") << 0.0 << 3 << QList<double>{0.0, 0.0, 0.0};
        // Here the quotient is far beyond the range of int, so the upper limit has to apply before
        // the conversion to a whole number. NaN and infinity have no usable slices and give no
        // frames, unlike zero, which still gives three.
        QTest::newRow("huge") << 1e300 << 24 << QList<double>{};
        QTest::newRow("nan") << std::nan("") << 0 << QList<double>{};
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 0
                                  << QList<double>{};
    }
    void filmstripTimes() {
        QFETCH(double, duration);
        QFETCH(int, count);
        QFETCH(QList<double>, times);
        QCOMPARE(filmstrip::frameCount(duration), count);
        const QList<double> got = filmstrip::frameTimes(duration);
        QCOMPARE(got.size(), count);
        for (int i = 0; i < got.size(); ++i) {
            QVERIFY(std::isfinite(got[i]));
            // A frame's time is the middle of its slice: for 4.5 s and 3 frames, 4.5 * 0.5 / 3 =
            // 0.75. The tolerance grows with the duration because the rounding error of a double
            // does too; a fixed one would fail for 1e300.
            QVERIFY(qAbs(got[i] - duration * (i + 0.5) / count) <= 1e-9 * std::max(1.0, duration));
            if (!times.isEmpty())
                QVERIFY(qAbs(got[i] - times[i]) < 1e-12);
        }
    }

    // Each frame is one that ffmpeg decodes within 0.25 s of its slice's middle.
    void filmstripFramesComeFromTheirSlices_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("count");
        QTest::newRow("4.5 s") << 4.5 << 3;
        QTest::newRow("30 s") << 30.0 << 20;
    }
    void filmstripFramesComeFromTheirSlices() {
        QFETCH(double, seconds);
        QFETCH(int, count);
        const QString path = fixtures::makeVideo(m_dir, QStringLiteral("strip%1.mp4").arg(seconds),
                                                 seconds, 320, 180, 30, 30);
        QVERIFY(!path.isEmpty());
        const QList<ImageRef> strip = Clip::generateFilmstrip(url(path), seconds);
        QCOMPARE(strip.size(), count);
        const QList<QImage> frames = decodeFrames(path, QSize(160, 90));
        // The decode may come out one frame short of the nominal number, as rounding at the end of
        // the clip can drop the last one.
        QVERIFY(frames.size() >= int(seconds * 30) - 1);
        for (int i = 0; i < count; ++i) {
            QCOMPARE(strip[i]->size(), QSize(160, 90));
            // At 30 s and 20 frames the first middle is 0.75 s, so a source frame from 15 to 30 is
            // accepted. The small extra term keeps a frame exactly on the limit from failing
            // through rounding.
            const double t = seconds * (i + 0.5) / count;
            const int index = closestFrame(frames, *strip[i]);
            QVERIFY2(qAbs(index / 30.0 - t) <= 0.25 + 1e-6,
                     qPrintable(QStringLiteral("frame %1 for %2 s").arg(index).arg(t)));
            QVERIFY(meanDiff(frames[index], *strip[i]) < 6.0);
        }
    }

    // The strip is made on several generators at once; it holds exactly the frames that one
    // generator asked for the times one after another gives, in time order, also when some
    // frames cannot be made (a file cut short) and with B-frames and a rotation.
    void filmstripIsTheOneGeneratorStrip_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<double>("seconds");
        QTest::newRow("36 s, keyframe every 2 s") << "long" << 36.0;
        QTest::newRow("cut short after 60 %") << "cut" << 36.0;
        QTest::newRow("B-frames, turned a quarter") << "turned" << 12.0;
    }
    void filmstripIsTheOneGeneratorStrip() {
        QFETCH(QString, file);
        QFETCH(double, seconds);
        // The last argument puts a keyframe at every 60th frame, which is every 2 s at 30 frames a
        // second. Seeks therefore often land well before the requested time and have to decode
        // forward.
        const QString made =
            fixtures::makeVideo(m_dir, file + "-made.mp4", seconds, 320, 180, 30, 60);
        QVERIFY(!made.isEmpty());
        const QString path = m_dir.filePath(file + ".mp4");
        QStringList args{"-i", made};
        if (file == u"turned")
            args << QStringList{"-vf", "hue=h=30", "-c:v", "libx264",       "-bf",
                                "3",   "-g",       "45",   "-metadata:s:v", "rotate=90"};
        else
            args << QStringList{"-c", "copy"};
        // With +faststart the index is at the front of the file. The cut below then removes only
        // media data, and the file can still be opened.
        args << QStringList{"-movflags", "+faststart", path};
        QVERIFY(fixtures::ffmpeg(args));
        if (file == u"cut") {
            QFile f(path);
            QVERIFY(f.resize(f.size() * 6 / 10));
        }

        // The reference strip uses one generator in sequence, and null images are left out, as the
        // strip must do with frames that cannot be made. Rotation, size limit and tolerance must
        // match those of generateFilmstrip, because the comparison below is pixel for pixel. The
        // block closes the generator and then its asset before the strip is made.
        QList<QImage> expected;
        {
            av::Asset asset(url(path));
            av::ImageGenerator generator(asset);
            generator.setAppliesRotation(true);
            generator.setMaximumSize(QSize(160, 90));
            generator.setTolerance(0.25, 0.25);
            for (double t : filmstrip::frameTimes(seconds))
                if (const QImage frame = generator.imageAt(t); !frame.isNull())
                    expected << frame;
        }
        QVERIFY(!expected.isEmpty());
        // Without this check the row would prove nothing if the cut happened to spare every
        // requested frame. For 36 s the full strip would have 24.
        if (file == u"cut")
            QVERIFY(expected.size() < filmstrip::frameCount(seconds));
        for (int pass = 0; pass < 2; ++pass) { // the pool's threads are reused the second time
            const QList<ImageRef> strip = Clip::generateFilmstrip(url(path), seconds);
            QCOMPARE(strip.size(), expected.size());
            for (qsizetype i = 0; i < strip.size(); ++i)
                QVERIFY2(*strip[i] == expected[i], qPrintable(QStringLiteral("frame %1").arg(i)));
        }
    }

    // Each strip picture is the source frame its request names: the first frame at or after
    // 0.25 s before its slice's middle, whichever generator made it and in whichever order the
    // requests were handed out, with reordered pictures (the decoders leave out the pictures
    // nothing refers to) and without, with every frame a keyframe and with keyframes far apart
    // (requests of very different lengths), at an odd size in 4:4:4, turned by the display
    // matrix, in a container without a sample index, and from a file cut short (the frames
    // past the cut are left out, the others keep their order).
    void filmstripShowsTheRequestedFrames_data() {
        // The frames are numbered at 12 per second, so a GOP of 24 is 2 s and one of 120 is 10 s.
        // The odd variant is 201x113, which fits the 160x90 limit as 160x89.95, rounded to 90. The
        // other variants keep the fixture's own size, with the sides swapped when turned.
        QTest::addColumn<int>("bframes");
        QTest::addColumn<int>("gop");
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QSize>("size");
        const QSize plain(numbered::kWidth, numbered::kHeight);
        QTest::newRow("no B-frames") << 0 << 24 << "" << plain;
        QTest::newRow("3 B-frames, pyramid") << 3 << 24 << "" << plain;
        QTest::newRow("every frame a keyframe") << 0 << 1 << "" << plain;
        QTest::newRow("keyframe every 10 s, B-frames") << 3 << 120 << "" << plain;
        QTest::newRow("odd size, 4:4:4") << 2 << 24 << "odd" << QSize(160, 90);
        QTest::newRow("turned a quarter") << 3 << 24 << "turned" << plain.transposed();
        QTest::newRow("MPEG-TS, no sample index") << 3 << 24 << "ts" << plain;
        QTest::newRow("cut short") << 3 << 24 << "cut" << plain;
    }
    void filmstripShowsTheRequestedFrames() {
        QFETCH(int, bframes);
        QFETCH(int, gop);
        QFETCH(QString, variant);
        QFETCH(QSize, size);
        constexpr int kFps = 12;
        constexpr double kSeconds = 23.0; // 15 frames, none on a frame boundary
        const QString tag = QStringLiteral("numbered-b%1-g%2").arg(bframes).arg(gop);
        const QString made =
            numbered::makeVideo(m_dir, tag + ".mp4", kSeconds, kFps, gop, bframes);
        QVERIFY(!made.isEmpty());
        QString path = made;
        if (!variant.isEmpty()) {
            path = m_dir.filePath(tag + "-" + variant + (variant == u"ts" ? ".ts" : ".mp4"));
            // Only the odd variant is encoded again, so it has to repeat the GOP and B-frame
            // settings; the others copy the stream and keep them. It uses 4:4:4 because 4:2:0
            // needs even sides, and a low quantizer so that the number stays readable. The cut
            // variant needs its index at the front to open after the cut.
            QStringList args{"-i", made};
            if (variant == u"odd")
                args << QStringList{"-vf", "scale=201:113,setsar=1", "-pix_fmt", "yuv444p", "-c:v",
                                    "libx264", "-qp", "10", "-g", QString::number(gop), "-bf",
                                    QString::number(bframes)};
            else if (variant == u"turned")
                args << QStringList{"-c", "copy", "-metadata:s:v:0", "rotate=90"};
            else if (variant == u"cut")
                args << QStringList{"-c", "copy", "-movflags", "+faststart"};
            else
                args << QStringList{"-c", "copy"};
            QVERIFY(fixtures::ffmpeg(args << path));
            if (variant == u"cut") {
                QFile f(path);
                QVERIFY(f.resize(f.size() * 6 / 10));
            }
        }
        const QList<double> times = filmstrip::frameTimes(kSeconds);
        const QList<ImageRef> strip = Clip::generateFilmstrip(url(path), kSeconds);
        if (variant == u"cut")
            QVERIFY2(!strip.isEmpty() && strip.size() < times.size(),
                     qPrintable(QString::number(strip.size())));
        else
            QCOMPARE(strip.size(), times.size());
        // Frame i can be matched with time i even for the cut file, because the frames that are
        // left out are those at the end.
        for (qsizetype i = 0; i < strip.size(); ++i) {
            QCOMPARE(strip[i]->size(), size);
            // The turned strip shows the picture 270 degrees clockwise, so another 90 degrees
            // brings it upright. The size is checked before this, on the picture as delivered.
            QImage picture = *strip[i];
            if (variant == u"turned") // back upright, to read the number
                picture = picture.transformed(QTransform().rotate(90));
            // For i = 0 the time is 23 * 0.5 / 15 = 0.7667 s; less 0.25 s and times 12 that is
            // 6.2, so frame 7 is the first at or after it. For i = 2 the product is 43 apart from
            // rounding, and subtracting 1e-6 keeps ceil from giving 44.
            const int expected = int(std::ceil((times[i] - 0.25) * kFps - 1e-6));
            const int number = numbered::frameNumber(picture);
            // The last frame of a file cut short may be the nearest one before the cut, within
            // the GOP its request decodes.
            if (variant == u"cut" && i == strip.size() - 1)
                QVERIFY2(number <= expected && number >= expected - gop,
                         qPrintable(QStringLiteral("%1 for %2").arg(number).arg(expected)));
            else
                QCOMPARE(number, expected);
        }
    }

    void filmstripEmpty_data() {
        // The last two rows use a file that is good in itself, so there the empty strip comes from
        // the duration alone.
        QTest::addColumn<QString>("what");
        QTest::addColumn<double>("duration");
        QTest::newRow("audio only") << "audio" << 2.0;
        QTest::newRow("missing file") << "missing" << 2.0;
        QTest::newRow("http") << "http" << 2.0;
        QTest::newRow("nan duration") << "video" << std::nan("");
        QTest::newRow("infinite duration") << "video" << std::numeric_limits<double>::infinity();
    }
    void filmstripEmpty() {
        QFETCH(QString, what);
        QFETCH(double, duration);
        QUrl u;
        if (what == u"audio")
            u = url(fixtures::makeAudio(m_dir, "strip.m4a", 2));
        else if (what == u"missing")
            u = url(m_dir.filePath("nothing-here.mp4"));
        else if (what == u"http")
            u = QUrl("http://127.0.0.1:9/clip.mp4");
        else
            u = url(m_quadrants);
        QVERIFY(Clip::generateFilmstrip(u, duration).isEmpty());
    }

    // Bad input fails with a clear text, through the probe and through a load, and in
    // bounded time; the filmstrip of it is empty.
    void badInput_data() {
        // The fragment is the part of the message that tells the cause, so a file refused for the
        // wrong reason fails the test too.
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("fragment");
        QTest::newRow("empty file") << "empty"
                                    << "is empty";
        QTest::newRow("truncated mp4") << "truncated"
                                       << "Could not open";
        QTest::newRow("png") << "png"
                             << "not a movie or audio file";
        QTest::newRow("text file") << "notes"
                                   << "not a movie or audio file";
        QTest::newRow("subtitles") << "subtitles"
                                   << "not a movie or audio file";
        QTest::newRow("encrypted mp4") << "encrypted"
                                       << "protected by encryption";
        QTest::newRow("text named mp4") << "text"
                                        << "Could not open";
        QTest::newRow("no read permission") << "unreadable"
                                            << "permission";
        QTest::newRow("missing path") << "missing"
                                      << "does not exist";
        QTest::newRow("http url") << "http"
                                  << "Only local files";
        QTest::newRow("fifo") << "fifo"
                              << "not a regular file";
        QTest::newRow("directory") << "directory"
                                   << "not a regular file";
    }
    void badInput() {
        QFETCH(QString, what);
        QFETCH(QString, fragment);
        QUrl u;
        QString name;
        if (what == u"empty") {
            name = "empty.mp4";
            fixtures::writeFile(m_dir, name, {});
        } else if (what == u"truncated") {
            name = "truncated.mp4";
            const QString whole = fixtures::makeVideo(m_dir, "whole.mp4", 2, 320, 240);
            QFile f(whole);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // A third of the bytes leaves the start of the file intact but without its index, so
            // nothing can locate the samples.
            fixtures::writeFile(m_dir, name, f.read(f.size() / 3)); // the index is at the end
        } else if (what == u"png") {
            name = "still.png";
            QVERIFY(!make(name, {"-f", "lavfi", "-i", "testsrc2=size=64x64", "-frames:v", "1"})
                         .isEmpty());
        } else if (what == u"notes") {
            // FFmpeg takes a text file of some length for ANSI art, a short video.
            name = "notes.txt";
            fixtures::writeFile(m_dir, name, QByteArray("Shot list, day two.\n").repeated(200));
        } else if (what == u"subtitles") {
            name = "words.srt";
            fixtures::writeFile(m_dir, name, "1\n00:00:01,000 --> 00:00:02,000\nHello\n");
        } else if (what == u"encrypted") {
            name = "protected.mp4";
            QVERIFY(!make(name, {"-f", "lavfi", "-i", "testsrc2=size=64x64:duration=1", "-c:v",
                                 "libx264", "-encryption_scheme", "cenc-aes-ctr", "-encryption_key",
                                 "76a6c65c5ea762046bd749a2e632ccbb", "-encryption_kid",
                                 "a7e61c373e219033c21091fa607bf3b8"})
                         .isEmpty());
        } else if (what == u"text") {
            name = "notes.mp4";
            fixtures::writeFile(m_dir, name, "This is not a movie.\nJust some words.\n");
        } else if (what == u"unreadable") {
            // Permission bits do not stop root from reading, so the file would open and the
            // expected error could not occur.
            if (geteuid() == 0)
                QSKIP("root reads every file");
            name = "locked.mp4";
            // The mode is changed on a copy, since later tests still have to read the shared clip.
            QVERIFY(QFile::copy(m_quadrants, m_dir.filePath(name)));
            QVERIFY(::chmod(QFile::encodeName(m_dir.filePath(name)).constData(), 0) == 0);
        } else if (what == u"missing") {
            name = "nowhere.mp4";
        } else if (what == u"http") {
            name = "clip.mp4";
            u = QUrl("http://127.0.0.1:9/clip.mp4");
        } else if (what == u"fifo") {
            name = "pipe.mp4";
            // Opening a FIFO for reading blocks until a writer appears, and none ever does here.
            // The file type has to be checked before the open, or the test would hang.
            QVERIFY(::mkfifo(QFile::encodeName(m_dir.filePath(name)).constData(), 0600) == 0);
        } else if (what == u"directory") {
            name = "folder.mov";
            QVERIFY(QDir(m_dir.path()).mkdir(name));
        }
        // Only the http case sets its own address; all others are the named entry in the temporary
        // directory, whether or not it exists.
        if (u.isEmpty())
            u = url(m_dir.filePath(name));

        // One limit covers the probe, the load and the filmstrip together.
        QElapsedTimer timer;
        timer.start();
        try {
            // Only QuenError is caught, so an exception of another type counts as a failure. The
            // message must name the file as well as the cause.
            Clip::probe(u, std::nullopt, QUuid::createUuid());
            QFAIL("the probe succeeded");
        } catch (const QuenError& e) {
            QVERIFY2(e.message().contains(fragment), qPrintable(e.message()));
            QVERIFY2(e.message().contains(name), qPrintable(e.message()));
        }
        // The call stands outside the try block: load must not throw by itself but has to pass the
        // error on in the future, where waitForFinished rethrows it.
        QFuture<Clip> future = Clip::load(u, std::nullopt, QUuid::createUuid());
        try {
            future.waitForFinished();
            QFAIL("the load succeeded");
        } catch (const QuenError& e) {
            QVERIFY2(e.message().contains(fragment), qPrintable(e.message()));
        }
        // Unlike the probe, the filmstrip reports bad input by an empty list and does not throw.
        QVERIFY(Clip::generateFilmstrip(u, 2.0).isEmpty());
        QVERIFY2(timer.elapsed() < 5000, "bounded");
    }

    void loadGivesTheProbedClip() {
        const QUuid id = QUuid::createUuid();
        QFuture<Clip> future = Clip::load(url(m_quadrants), std::nullopt, id);
        // result() waits for the load to finish. The two thumbnails are separate images and would
        // make the clips unequal, so one reference is shared before the comparison; every other
        // compared field has to match by itself.
        const Clip loaded = future.result();
        Clip probed = Clip::probe(url(m_quadrants), std::nullopt, id);
        QVERIFY(loaded.thumbnail && probed.thumbnail);
        probed.thumbnail = loaded.thumbnail;
        QCOMPARE(loaded, probed);
    }
};

// The guiless main creates a QCoreApplication, so the test needs no display. QImage works without
// a GUI application.
QTEST_GUILESS_MAIN(TestClipProbe)
#include "tst_clip_probe.moc"
