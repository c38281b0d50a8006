// Pictures of every size through every path that converts or copies them: preview frames,
// thumbnails, frame grab, re-encoding export, crop export and the reversed copy. Widths and
// heights sit around the alignments that swscale and the encoder work in (odd, 2 and 8 more
// than a multiple of 16, the portrait phone size), where a destination that is smaller than
// what swscale writes corrupts the heap. Each picture is checked against the ffmpeg command.
#include "av/asset.h"
#include "av/composition_reader.h"
#include "av/image_generator.h"
#include "media/exporter.h"
#include "media/frame_grab.h"
#include "media/reversed_renderer.h"
#include "support/fixtures.h"

#include <QJsonArray>
#include <QTest>

namespace {

constexpr int kFps = 10;
constexpr double kSeconds = 0.4;

// Left half blue, right half red, the bottom eighth green over both: a picture whose rows
// are shifted or cut short shows the wrong colour at the edges.
QString makeHalves(const QTemporaryDir& dir, QSize size) {
    const QString path = dir.filePath(QStringLiteral("halves-%1x%2.mp4").arg(size.width()).arg(size.height()));
    // 4:2:0 needs even sizes; odd ones take 4:4:4, which the decoder hands over as such.
    const bool odd = (size.width() | size.height()) & 1;
    const QString format = odd ? "yuv444p" : "yuv420p";
    const bool ok = fixtures::ffmpeg(
        {"-f", "lavfi", "-i",
         QStringLiteral("color=blue:s=%1x%2:r=%3:d=%4,format=%5,"
                        "drawbox=x=iw/2:y=0:w=iw:h=ih:color=red:t=fill,"
                        "drawbox=x=0:y=ih*7/8:w=iw:h=ih:color=lime:t=fill")
             .arg(size.width())
             .arg(size.height())
             .arg(kFps)
             .arg(kSeconds)
             .arg(format),
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", format, "-g", "4", "-bf", "0",
         path});
    return ok ? path : QString();
}

bool near(QColor a, QColor b) {
    constexpr int kTolerance = 70;
    return std::abs(a.red() - b.red()) <= kTolerance &&
           std::abs(a.green() - b.green()) <= kTolerance &&
           std::abs(a.blue() - b.blue()) <= kTolerance;
}

// Empty when the picture shows the halves pattern, else what is wrong where.
QString halvesMismatch(const QImage& image, QSize expected) {
    if (image.isNull())
        return QStringLiteral("no picture");
    if (image.size() != expected)
        return QStringLiteral("size %1x%2, not %3x%4")
            .arg(image.width())
            .arg(image.height())
            .arg(expected.width())
            .arg(expected.height());
    const int w = image.width(), h = image.height();
    const struct {
        QPoint at;
        QColor colour;
    } probes[] = {
        {{w / 4, h / 4}, Qt::blue},        {{3 * w / 4, h / 4}, Qt::red},
        {{w - 1, 0}, Qt::red},             {{w - 1, h / 2}, Qt::red},
        {{0, h / 2}, Qt::blue},            {{w / 4, h - 1}, Qt::green},
        {{w - 1, h - 1}, Qt::green},       {{3 * w / 4, h * 3 / 4}, Qt::red},
    };
    for (const auto& p : probes) {
        const QColor got = image.pixelColor(p.at);
        if (!near(got, p.colour))
            return QStringLiteral("%1 at %2,%3 where %4 belongs")
                .arg(got.name())
                .arg(p.at.x())
                .arg(p.at.y())
                .arg(p.colour.name());
    }
    return {};
}

// Frame `n` of a file as the ffmpeg command decodes it, with its size from ffprobe.
QImage ffmpegFrame(const QString& path, int n) {
    int w = 0, h = 0;
    for (const QJsonValue& s : fixtures::probe(path).value("streams").toArray()) {
        if (s.toObject().value("codec_type").toString() == "video") {
            w = s.toObject().value("width").toInt();
            h = s.toObject().value("height").toInt();
            break;
        }
    }
    if (w <= 0 || h <= 0)
        return {};
    const QByteArray raw = fixtures::run(
        "ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-vf",
                   QStringLiteral("select=eq(n\\,%1)").arg(n), "-frames:v", "1", "-f", "rawvideo",
                   "-pix_fmt", "rgb24", "-"});
    if (raw.size() != qsizetype(w) * h * 3)
        return {};
    return QImage(reinterpret_cast<const uchar*>(raw.constData()), w, h, w * 3,
                  QImage::Format_RGB888)
        .copy();
}

int frameCount(const QString& path) {
    return int(fixtures::videoFrameHashes(path).size());
}

av::Composition wholeFile(const QString& path) {
    const int64_t d = av::ticksFromSeconds(kSeconds);
    av::Composition c;
    c.tracks = {av::Track{av::MediaType::video, {av::Edit{path, 0, d, 0, d}}}};
    return c;
}

} // namespace

class TestPictureSizes : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void everyPath_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("portrait phone 1080x1920") << QSize(1080, 1920);
        QTest::newRow("width 1000 (8 mod 16)") << QSize(1000, 562);
        QTest::newRow("width 648 (8 mod 16)") << QSize(648, 360);
        QTest::newRow("width 1096 (8 mod 16)") << QSize(1096, 616);
        QTest::newRow("width 1912 (8 mod 16)") << QSize(1912, 1080);
        QTest::newRow("width 1928 (8 mod 16)") << QSize(1928, 1084);
        QTest::newRow("width 338 (2 mod 16)") << QSize(338, 242);
        QTest::newRow("odd 321x241") << QSize(321, 241);
        QTest::newRow("odd 1081x1921") << QSize(1081, 1921);
        QTest::newRow("tiny odd 19x17") << QSize(19, 17);
        QTest::newRow("multiple of 16: 1088x608") << QSize(1088, 608);
        QTest::newRow("multiple of 16: 1280x720") << QSize(1280, 720);
    }

    // One source per size, shared by the paths below in the same row.
    void everyPath() {
        QFETCH(QSize, size);
        const QString src = makeHalves(m_dir, size);
        QVERIFY(!src.isEmpty());
        QCOMPARE(halvesMismatch(ffmpegFrame(src, 0), size), QString());

        // Preview: the exact frame and then every frame in order.
        {
            av::CompositionReader reader(wholeFile(src));
            const av::VideoFrame first = reader.videoFrameAt(0);
            QCOMPARE(halvesMismatch(first.image, size), QString());
            int frames = 1;
            for (av::VideoFrame f = reader.nextVideoFrame(); !f.atEnd; f = reader.nextVideoFrame()) {
                QCOMPARE(halvesMismatch(f.image, size), QString());
                ++frames;
            }
            QCOMPARE(frames, int(kSeconds * kFps));
        }

        // Thumbnail-sized and full-sized stills.
        {
            av::Asset asset(src);
            av::ImageGenerator generator(asset);
            generator.setAppliesRotation(true);
            const QImage full = generator.imageAt(0.1);
            QCOMPARE(halvesMismatch(full, size), QString());
            generator.setMaximumSize(QSize(240, 140));
            const QImage thumb = generator.imageAt(0.1);
            QVERIFY(!thumb.isNull());
            QVERIFY(thumb.width() <= 240 && thumb.height() <= 140);
            if (thumb.width() >= 8 && thumb.height() >= 8)
                QCOMPARE(halvesMismatch(thumb, thumb.size()), QString());
        }

        // Frame grab.
        {
            Clip clip;
            clip.id = QUuid::createUuid();
            clip.url = QUrl::fromLocalFile(src);
            clip.hasVideo = true;
            clip.outSeconds = kSeconds;
            clip.fullDurationSeconds = kSeconds;
            clip.naturalSize = QSizeF(size);
            const std::optional<QImage> grabbed =
                FrameGrab::renderFrameImage({clip}, std::nullopt, 0.15);
            QVERIFY(grabbed);
            QCOMPARE(halvesMismatch(*grabbed, size), QString());
        }

        const QSize even(std::max(2, size.width() & ~1), std::max(2, size.height() & ~1));

        // Re-encoding export.
        {
            const QString out = m_dir.filePath(QStringLiteral("reencoded-%1x%2.mp4")
                                                   .arg(size.width())
                                                   .arg(size.height()));
            Exporter::runExportNow(wholeFile(src), std::nullopt, Exporter::kPresetHighestQuality,
                                   QUrl::fromLocalFile(out), {});
            // The export picks its own frame rate: at least one picture for each source frame.
            QVERIFY(frameCount(out) >= int(kSeconds * kFps));
            QCOMPARE(halvesMismatch(ffmpegFrame(out, 2), even), QString());
        }

        // Crop export: a twentieth off the leading edge and the bottom keeps every colour at
        // the edges it touches, at a size that is itself off the alignments.
        if (size.width() >= 16 && size.height() >= 16) {
            CompositionBuilder::VideoSettings crop;
            crop.cropLeading = 0.05;
            crop.cropBottom = 0.05;
            crop.largestSize = QSizeF(size);
            const CropSettings cs = Exporter::cropSettingsFor(crop);
            const QString out = m_dir.filePath(
                QStringLiteral("cropped-%1x%2.mp4").arg(size.width()).arg(size.height()));
            Exporter::runCropExportNow(wholeFile(src), crop, QUrl::fromLocalFile(out), {});
            QVERIFY(frameCount(out) >= int(kSeconds * kFps));
            const QSize rendered(int(cs.renderWidth) & ~1, int(cs.renderHeight) & ~1);
            const QImage got = ffmpegFrame(out, 1);
            QCOMPARE(got.size(), rendered);
            // The blue half starts left of the output now; the green band is shorter.
            QVERIFY(near(got.pixelColor(got.width() - 1, got.height() / 2), Qt::red));
            QVERIFY(near(got.pixelColor(1, got.height() / 4), Qt::blue));
            QVERIFY(near(got.pixelColor(got.width() - 1, got.height() - 1), Qt::green));
        }

        // The reversed copy: H.264 in 4:2:0 takes even sizes, so an odd edge is repeated once.
        {
            const std::optional<ReversedRenderer::Copy> copy =
                ReversedRenderer::renderReversedMedia(QUrl::fromLocalFile(src), 0, kSeconds);
            QVERIFY(copy);
            const QString out = copy->url.toLocalFile();
            QCOMPARE(frameCount(out), int(kSeconds * kFps));
            const QSize padded((size.width() + 1) & ~1, (size.height() + 1) & ~1);
            QCOMPARE(halvesMismatch(ffmpegFrame(out, 0), padded), QString());
            QFile::remove(out);
        }
        QFile::remove(src);
    }
};

QTEST_GUILESS_MAIN(TestPictureSizes)
#include "tst_picture_sizes.moc"
