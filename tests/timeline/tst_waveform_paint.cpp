// The audio row's strip: a waveform drawing kept as 8-bit coverage paints exactly as the same
// drawing in 32-bit pixels does, stretched and shifted as the bar's in and out points ask.
#include "model/project.h"
#include "timeline/clip_bar.h"

#include <QPainter>
#include <QTest>

// Paints the same audio row three times through paintClipBar: with the drawing as
// Project::drawWaveform returns it, with that drawing converted to 32-bit pixels, and with none.
// The first two images must match exactly, and the third must differ, since two bars without a
// strip would match as well.
class TestWaveformPaint : public QObject {
    Q_OBJECT

    static QImage grab(const ImageRef& waveform, double in, double out, double width) {
        Clip clip;
        clip.hasAudio = true;
        clip.fullDurationSeconds = 10;
        clip.inSeconds = in;
        clip.outSeconds = out;
        clip.waveform = waveform;
        ClipBarView v;
        v.audioRow = true;
        v.width = width;
        v.height = 40;
        v.fullDurationSeconds = clip.fullDurationSeconds;
        v.inSeconds = in;
        v.outSeconds = out;
        // The scale makes the span from in to out fill the bar: 10 s over 700 px gives 70 px per
        // second, 3.25 to 4.25 s over 900 px gives 900.
        v.pxPerSecond = width / (out - in);
        QImage image(int(width) + 20, 60, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(30, 30, 30));
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF bar(10, 10, width, 40);
        paintClipBar(p, v, clip, bar, QRectF(image.rect()),
                     TimelineColors{Qt::blue, Qt::white, Qt::gray, Qt::darkGray}, 0);
        return image;
    }

private slots:
    void paintsLikeThirtyTwoBitPixels_data() {
        QTest::addColumn<double>("in");
        QTest::addColumn<double>("out");
        QTest::addColumn<double>("width");
        QTest::newRow("whole, narrower") << 0.0 << 10.0 << 700.0;
        QTest::newRow("whole, wider") << 0.0 << 10.0 << 2100.0;
        // One second of ten is 160 of the drawing's 1600 columns, here enlarged to 900 px and
        // starting away from the drawing's left edge.
        QTest::newRow("a second, stretched") << 3.25 << 4.25 << 900.0;
    }
    void paintsLikeThirtyTwoBitPixels() {
        QFETCH(double, in);
        QFETCH(double, out);
        QFETCH(double, width);
        QList<float> peaks(2000);
        // A ramp from 0 to 52/52 = 1 that starts again after 53 peaks, so the strip has heights
        // over the full range.
        for (qsizetype i = 0; i < peaks.size(); ++i)
            peaks[i] = float(i % 53) / 52.0f;
        const ImageRef drawing = Project::drawWaveform(peaks);
        QVERIFY(drawing);
        const auto wide = std::make_shared<const QImage>(
            drawing->convertToFormat(QImage::Format_ARGB32_Premultiplied));
        QCOMPARE(drawing->size(), QSize(1600, 60));
        const QImage painted = grab(drawing, in, out, width);
        QVERIFY(painted != grab(nullptr, in, out, width)); // the strip is there
        QCOMPARE(painted, grab(wide, in, out, width));
    }
};

QTEST_MAIN(TestWaveformPaint)
#include "tst_waveform_paint.moc"
