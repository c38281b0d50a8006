// Pictures whose width is not a multiple of swscale's block: the still frame of the image
// generator (thumbnails, filmstrips, the trim readout) and the composed frame of the frame grab
// (the preview's reader) come out whole, with the ffmpeg command's pixels at the right edge and
// on the last line, and without writing past their buffers (which corrupted the heap of the
// optimised build for a 200-pixel-wide video).
#include "av/asset.h"
#include "av/image_generator.h"
#include "media/frame_grab.h"
#include "support/fixtures.h"

#include <QTest>

namespace {

// The ffmpeg command's first picture as RGB.
QImage ffmpegFirstPicture(const QString& path, int width, int height) {
    const QByteArray raw = fixtures::run(
        "ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-frames:v", "1",
                   "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (raw.size() < width * height * 3)
        return {};
    return QImage(reinterpret_cast<const uchar*>(raw.constData()), width, height, width * 3,
                  QImage::Format_RGB888)
        .copy();
}

// Colours within a small distance: the two converters round differently.
bool near(QRgb a, QRgb b) {
    return qAbs(qRed(a) - qRed(b)) <= 24 && qAbs(qGreen(a) - qGreen(b)) <= 24 &&
           qAbs(qBlue(a) - qBlue(b)) <= 24;
}

} // namespace

class TestPictureWidths : public QObject {
    Q_OBJECT
private slots:
    void wholePictures_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("200 x 98") << 200 << 98;
        QTest::newRow("202 x 100") << 202 << 100;
        QTest::newRow("198 x 2") << 198 << 2;
        QTest::newRow("330 x 186") << 330 << 186;
    }
    void wholePictures() {
        QFETCH(int, width);
        QFETCH(int, height);
        QTemporaryDir dir;
        const QString path = fixtures::makeVideo(dir, QStringLiteral("v.mp4"), 1, width, height);
        QVERIFY(!path.isEmpty());
        const QImage oracle = ffmpegFirstPicture(path, width, height);
        QVERIFY(!oracle.isNull());
        const QList<QPoint> probes{{width - 1, height / 2}, {width / 2, height - 1},
                                   {width - 1, height - 1}, {0, 0}};

        // Many times over: a write past the buffer shows as a crash of the optimised build.
        for (int round = 0; round < 20; ++round) {
            av::Asset asset(QUrl::fromLocalFile(path));
            av::ImageGenerator generator(asset);
            generator.setTolerance(0, 0);
            const QImage still = generator.imageAt(0);
            QCOMPARE(still.size(), QSize(width, height));
            for (const QPoint& p : probes)
                QVERIFY2(near(still.pixel(p), oracle.pixel(p)),
                         qPrintable(QStringLiteral("still at %1,%2").arg(p.x()).arg(p.y())));
        }
        Clip c;
        c.id = QUuid::createUuid();
        c.url = QUrl::fromLocalFile(path);
        c.hasVideo = true;
        c.outSeconds = 1;
        c.fullDurationSeconds = 1;
        c.naturalSize = QSizeF(width, height);
        for (int round = 0; round < 5; ++round) {
            const std::optional<QImage> frame = FrameGrab::renderFrameImage({c}, std::nullopt, 0);
            QVERIFY(frame);
            QCOMPARE(frame->size(), QSize(width, height));
            for (const QPoint& p : probes)
                QVERIFY2(near(frame->pixel(p), oracle.pixel(p)),
                         qPrintable(QStringLiteral("frame at %1,%2").arg(p.x()).arg(p.y())));
        }
    }
};

QTEST_GUILESS_MAIN(TestPictureWidths)
#include "tst_picture_widths.moc"
