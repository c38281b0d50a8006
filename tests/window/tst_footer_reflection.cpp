/*
 * Checks the blurred, upside-down picture made from a video frame for a card, using small images
 * painted in memory. Most tests pass a frame and a card size to make() and look at the size or the
 * pixels of what it returns; the last two call boxBlur(), which changes the given image in place.
 * The tests share no state. Pixels of blurred edges are compared with wide limits, while flat and
 * untouched images must match exactly.
 */
#include "window/footer_reflection.h"

#include <QPainter>
#include <QTest>

namespace {

// Vertical means that the halves lie one above the other. With an odd side the second half takes
// the extra pixel: 23 rows split into 11 and 12.
QImage halves(QSize size, QColor first, QColor second, Qt::Orientation split) {
    QImage img(size, QImage::Format_RGB32);
    QPainter p(&img);
    if (split == Qt::Vertical) { // top / bottom
        p.fillRect(0, 0, size.width(), size.height() / 2, first);
        p.fillRect(0, size.height() / 2, size.width(), size.height() - size.height() / 2, second);
    } else { // left / right
        p.fillRect(0, 0, size.width() / 2, size.height(), first);
        p.fillRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height(), second);
    }
    return img;
}

} // namespace

class TestFooterReflection : public QObject {
    Q_OBJECT
private slots:
    void nothingToDraw_data() {
        QTest::addColumn<QImage>("frame");
        QTest::addColumn<QSize>("card");
        QTest::newRow("no frame") << QImage() << QSize(780, 270);
        // One unusable side is enough, even when the other is 270.
        QTest::newRow("no card") << QImage(64, 64, QImage::Format_RGB32) << QSize(0, 270);
        QTest::newRow("negative") << QImage(64, 64, QImage::Format_RGB32) << QSize(-5, -5);
    }
    void nothingToDraw() {
        QFETCH(QImage, frame);
        QFETCH(QSize, card);
        QVERIFY(footer_reflection::make(frame, card).isNull());
    }

    void smallAndStretched_data() {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QSize>("card");
        QTest::addColumn<QSize>("expected");
        // The sizes fit an eighth of the card, rounded down, whatever the frame's shape: 780 / 8
        // gives 97 and 272 / 8 gives 34. A 5 x 3 card would come to 0 x 0, so each side is kept at
        // 1 at least.
        QTest::newRow("wide card, tall frame")
            << QSize(90, 160) << QSize(780, 272) << QSize(97, 34);
        QTest::newRow("tiny card") << QSize(1920, 1080) << QSize(5, 3) << QSize(1, 1);
    }
    void smallAndStretched() {
        QFETCH(QSize, frame);
        QFETCH(QSize, card);
        QFETCH(QSize, expected);
        QImage img(frame, QImage::Format_RGB32);
        img.fill(Qt::gray);
        QCOMPARE(footer_reflection::make(img, card).size(), expected);
    }

    // The picture is mirrored top to bottom: the frame's bottom colour is at the card's top.
    void mirrored() {
        const QImage frame = halves({320, 240}, Qt::red, Qt::blue, Qt::Vertical);
        const QImage out = footer_reflection::make(frame, {800, 400});
        const QColor top = out.pixelColor(out.width() / 2, 0);
        const QColor bottom = out.pixelColor(out.width() / 2, out.height() - 1);
        QVERIFY2(top.blue() > 200 && top.red() < 50, qPrintable(top.name()));
        QVERIFY2(bottom.red() > 200 && bottom.blue() < 50, qPrintable(bottom.name()));
    }

    // A hard edge becomes a soft ramp several pixels wide, with no jump between neighbours.
    void softened() {
        const QImage frame = halves({320, 240}, Qt::black, Qt::white, Qt::Horizontal);
        const QImage out = footer_reflection::make(frame, {800, 400});
        const int y = out.height() / 2;
        int intermediate = 0;
        for (int x = 1; x < out.width(); ++x) {
            const int v = qGray(out.pixel(x, y));
            // Left unsoftened, the edge would jump by 255 between two neighbours.
            QVERIFY2(qAbs(v - qGray(out.pixel(x - 1, y))) < 80, qPrintable(QString::number(x)));
            if (v > 20 && v < 235)
                ++intermediate;
        }
        QVERIFY2(intermediate >= 4, qPrintable(QString::number(intermediate)));
    }

    // Repeated edge pixels: a flat colour stays that colour right up to the borders.
    void flatStaysFlat() {
        // At a corner a blur of radius 4 reaches past the image. If the outside counted as black,
        // the corners would come out darker than the middle.
        QImage img(37, 23, QImage::Format_ARGB32_Premultiplied);
        img.fill(QColor(200, 100, 50));
        footer_reflection::boxBlur(img, 4);
        for (QPoint p : {QPoint(0, 0), QPoint(36, 22), QPoint(18, 11), QPoint(0, 22)})
            QCOMPARE(img.pixelColor(p), QColor(200, 100, 50));
    }

    void radiusBelowOneLeavesImage() {
        QImage img = halves({16, 16}, Qt::black, Qt::white, Qt::Horizontal)
                         .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // Shares its pixels with img until one of them is written to; Qt then separates them, so
        // this copy keeps the original.
        const QImage before = img;
        footer_reflection::boxBlur(img, 0);
        QCOMPARE(img, before);
    }
};

// Painting on a QImage needs no window system, so a plain core application is enough.
QTEST_GUILESS_MAIN(TestFooterReflection)
#include "tst_footer_reflection.moc"
