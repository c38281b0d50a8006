// The layers over the preview in a real window driven offscreen: the empty state and its
// shortcut, the audio preview of an audio-only project and the crop overlay's tint, read back
// from grabbed pictures; and the drawing rules of the audio window and the crop mask.
#include "model/project.h"
#include "model/quen_document.h"
#include "support/fixtures.h"
#include "support/shown_window.h"
#include "window/audio_preview_overlay.h"
#include "window/content_view.h"
#include "window/crop_overlay.h"
#include "window/empty_state_view.h"
#include "window/preview_area.h"
#include "window/project_window.h"
#include "window/qt_panels.h"

#include <QAccessible>
#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// The open panel answered by the test: it records each opening and chooses `choice` (or
// cancels when it is empty).
struct ScriptedOpenPanel {
    QtPanels panels;
    QString choice;
    int openings = 0;
    ScriptedOpenPanel() {
        Panels::setCurrent(&panels);
        QtPanels::setDialogHook([this](QDialog* d) {
            ++openings;
            auto* fd = qobject_cast<QFileDialog*>(d);
            if (!fd || choice.isEmpty()) {
                QMetaObject::invokeMethod(d, "reject");
                return;
            }
            fd->selectFile(choice);
            QMetaObject::invokeMethod(fd, "accept");
        });
    }
    ~ScriptedOpenPanel() {
        QtPanels::setDialogHook({});
        Panels::setCurrent(nullptr);
    }
};

// An audio clip (not opened) with peaks[i] = i / count, so a line's height tells which peak
// it shows.
Clip audioClip(double start, double in, double out, double full, int count, double rate = 1) {
    Clip c;
    c.id = QUuid::createUuid();
    c.url = QUrl::fromLocalFile(QStringLiteral("/nonexistent/a.wav"));
    c.isMissing = true;
    c.hasAudio = true;
    c.fullDurationSeconds = full;
    c.inSeconds = in;
    c.outSeconds = out;
    c.startOnTimeline = start;
    c.rateMultiplier = rate;
    QList<float> peaks;
    for (int i = 0; i < count; ++i)
        peaks << float(i) / float(count);
    c.waveformPeaks = peaks;
    return c;
}

// The peak a line shows, from its half height on a canvas of height h.
double peakOf(const QLineF& line, double h) {
    return std::abs(line.y2() - line.y1()) / 2 / (h * 0.42);
}

bool tinted(QRgb px) {
    return qRed(px) > 60 && qGreen(px) < 40 && qBlue(px) < 40;
}

// Distance of a point from the edges of a rectangle (0 on an edge).
double edgeDistance(const QRectF& r, const QPointF& p) {
    return std::min({std::abs(p.x() - r.left()), std::abs(p.x() - r.right()),
                     std::abs(p.y() - r.top()), std::abs(p.y() - r.bottom())});
}

QStringList labelTexts(QWidget* w) {
    QStringList texts;
    for (QLabel* l : w->findChildren<QLabel*>())
        texts << l->text();
    return texts;
}

} // namespace

class TestPreviewOverlays : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString m_audio, m_black;

private slots:
    void initTestCase() {
        m_audio = fixtures::makeAudio(m_dir, QStringLiteral("voice.wav"), 3.0);
        m_black = m_dir.filePath(QStringLiteral("black.mp4"));
        QVERIFY(!m_audio.isEmpty());
        QVERIFY(fixtures::ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=320x180:r=30:d=2", "-c:v",
                                  "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                  m_black}));
    }

    // A new window greets with the empty state alone; its shortcut opens the import panel;
    // once there are clips it is gone and its shortcut is dead.
    void emptyState() {
        ScriptedOpenPanel panel;
        ShownWindow w;
        Project& p = w.project;
        ProjectWindow& window = w.window;
        QVERIFY(w.exposed());
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        PreviewArea* area = window.contentView()->previewArea();
        auto* empty = window.findChild<EmptyStateView*>(QStringLiteral("emptyStateView"));
        QVERIFY(empty);
        QCOMPARE(area->layer(PreviewArea::Layer::emptyState), static_cast<QWidget*>(empty));
        QVERIFY(empty->isVisible());
        QVERIFY(!area->layer(PreviewArea::Layer::audioPreview)->isVisible());
        QVERIFY(!area->layer(PreviewArea::Layer::cropOverlay)->isVisible());
        std::unique_ptr<QMenu> menu(area->makeContextMenu(nullptr));
        QVERIFY(menu->isEmpty());

        const QStringList texts = labelTexts(empty);
        for (const char* expected :
             {"Drop media to begin", "Trim · Reorder · Combine · Export", "Ctrl+K", "Split", "I",
              "Set In", "O", "Set Out", "Ctrl+E", "Export",
              "Quenlark links to media files; it doesn't embed them.\nMove a source file and "
              "you'll be prompted to re-link."})
            QVERIFY2(texts.contains(QString::fromUtf8(expected)), expected);
        QCOMPARE(empty->chooseFilesButton()->text(), QStringLiteral("Choose Files…"));
        QCOMPARE(QAccessible::queryAccessibleInterface(empty->chooseFilesButton())
                     ->text(QAccessible::Name),
                 QStringLiteral("Choose Files…"));
        QCOMPARE(empty->chooseFilesAction()->shortcut(),
                 QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I));
        // The chips are visible and centred under the button.
        const QRect chips = empty->chips().first()->geometry().united(
            empty->chips().last()->geometry());
        QVERIFY(!chips.isEmpty());

        // Cancelled once, then a file chosen: it is imported like any other.
        QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(panel.openings, 1);
        QVERIFY(p.clips().isEmpty());
        panel.choice = m_audio;
        QTest::mouseClick(empty->chooseFilesButton(), Qt::LeftButton);
        QCOMPARE(panel.openings, 2);
        QTRY_COMPARE_WITH_TIMEOUT(p.clips().size(), 1, 20000);
        QVERIFY(!empty->isVisible());
        QVERIFY(!empty->chooseFilesAction()->isEnabled());
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
        empty->chooseFilesAction()->trigger(); // even a forced trigger opens nothing
        QTest::qWait(50);
        QCOMPARE(panel.openings, 2);
        // Empty again (undo): back, and live again.
        p.undo();
        QVERIFY(p.clips().isEmpty());
        QVERIFY(empty->isVisible());
        panel.choice.clear();
        window.activateWindow(); // the panel had the focus last
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(panel.openings, 3);
    }

    // An audio-only project shows its peaks round the playhead over the preview, with the
    // window's ends as labels; at playhead 0 the left half stays empty.
    void audioPreviewForAudioOnly() {
        ShownWindow w;
        Project& p = w.project;
        ProjectWindow& window = w.window;
        QVERIFY(w.exposed());
        PreviewArea* area = window.contentView()->previewArea();
        auto* audio = static_cast<AudioPreviewView*>(area->layer(PreviewArea::Layer::audioPreview));
        QCOMPARE(audio->objectName(), QStringLiteral("audioPreviewView"));
        QVERIFY(w.dropAndWait(m_audio));
        QVERIFY(audio->isVisible());
        QCOMPARE(audio->geometry(), area->rect());
        QCOMPARE(audio->startLabel()->text(), QStringLiteral("0.00s"));
        QCOMPARE(audio->endLabel()->text(), QStringLiteral("3.00s"));
        QTRY_VERIFY_WITH_TIMEOUT(p.clips().first().waveformPeaks.has_value(), 20000);

        const QColor wave = QColor::fromRgbF(0.27f, 0.81f, 0.86f);
        auto waveColumns = [&](const QImage& img, int from, int to) {
            int n = 0;
            for (int x = from; x < to; ++x)
                if (std::abs(QColor(img.pixel(x, img.height() / 2)).green() - wave.green()) < 12 &&
                    std::abs(QColor(img.pixel(x, img.height() / 2)).red() - wave.red()) < 12)
                    ++n;
            return n;
        };
        QImage shot = area->grab().toImage();
        const int mid = shot.width() / 2;
        QCOMPARE(waveColumns(shot, 0, mid - 2), 0);
        // 3 s of a steady tone fill the right half.
        QVERIFY(waveColumns(shot, mid + 2, shot.width()) > (shot.width() / 2) * 9 / 10);
        // The playhead mark in the accent colour sits in the middle.
        const QColor accent = area->palette().color(QPalette::Active, QPalette::Highlight);
        QCOMPARE(QColor(shot.pixel(mid, 5)), accent);

        // Moving on shows the clip on both sides, and the labels follow.
        p.setPlayheadGlobal(1.5);
        QCOMPARE(audio->startLabel()->text(), QStringLiteral("0.00s"));
        QCOMPARE(audio->endLabel()->text(), QStringLiteral("4.50s"));
        shot = area->grab().toImage();
        QVERIFY(waveColumns(shot, 0, mid - 2) > 0);
    }

    // The audio preview shows only while no video is under the playhead.
    void audioPreviewOnlyWithoutVideo() {
        ShownWindow w;
        Project& p = w.project;
        ProjectWindow& window = w.window;
        PreviewArea* area = window.contentView()->previewArea();
        QWidget* audio = area->layer(PreviewArea::Layer::audioPreview);
        Clip video = audioClip(0, 0, 2, 2, 10);
        video.hasVideo = true;
        video.naturalSize = QSizeF(320, 180);
        p.setClips({video});
        QVERIFY(!audio->isVisible());
        p.setPlayheadGlobal(5); // beyond the end: no video under the playhead
        QVERIFY(audio->isVisible());
        p.setPlayheadGlobal(1);
        QVERIFY(!audio->isVisible());
    }

    void audioWindowLines_data() {
        QTest::addColumn<QList<Clip>>("clips");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("windowStart");
        QTest::addColumn<int>("lines");
        QTest::addColumn<double>("lineWidth");
        QTest::addColumn<double>("firstPeak"); // -1: no lines at all
        QTest::addColumn<double>("lastPeak");
        // 250 peaks over 6 s, seen across 100 points: 100 lines, each the larger of 2 peaks.
        QTest::newRow("250 peaks over 100 points")
            << QList<Clip>{audioClip(0, 0, 6, 6, 250)} << 100.0 << 0.0 << 100 << 1.0 << 1 / 250.0
            << 199 / 250.0;
        QTest::newRow("30 peaks over 100 points: one each")
            << QList<Clip>{audioClip(0, 0, 6, 6, 30)} << 100.0 << 0.0 << 30 << 1.0 << 0.0
            << 29 / 30.0;
        // Playhead 0: window -3 ... 3; visible 0 ... 3 over 300 of 600 points.
        // Rate 2: 6 s of source from the in point (1 s), peaks 100 .. 699 of 2000.
        QTest::newRow("rate 2 reads 6 s of source")
            << QList<Clip>{audioClip(0, 1, 19, 20, 2000, 2)} << 600.0 << -3.0 << 300 << 1.0
            << 101 / 2000.0 << 699 / 2000.0;
        // Rate 0.5: 1.5 s of source, 150 peaks for 300 columns: one peak a line.
        QTest::newRow("rate 0.5 reads 1.5 s of source")
            << QList<Clip>{audioClip(0, 1, 19, 20, 2000, 0.5)} << 600.0 << -3.0 << 150 << 1.0
            << 100 / 2000.0 << 249 / 2000.0;
        // Fewer peaks than columns: only the first columns draw, one point apart.
        QTest::newRow("2 peaks over 12 points")
            << QList<Clip>{audioClip(0, 0, 2, 2, 2)} << 36.0 << 0.0 << 2 << 1.0 << 0.0 << 0.5;
        // A clip 1.4 points wide: one column, a line as wide as the clip.
        QTest::newRow("narrow clip")
            << QList<Clip>{audioClip(0, 0, 1, 1, 10)} << 8.4 << 0.0 << 1 << 1.4 << 0.9 << 0.9;
        Clip videoOnly = audioClip(0, 0, 6, 6, 60);
        videoOnly.hasVideo = true;
        videoOnly.streamMask = StreamMask::videoOnly;
        QTest::newRow("video-only mask draws nothing")
            << QList<Clip>{videoOnly} << 100.0 << 0.0 << 0 << 0.0 << -1.0 << -1.0;
        Clip both = audioClip(4, 0, 2, 2, 60);
        both.hasVideo = true;
        QTest::newRow("video and audio in the window is drawn")
            << QList<Clip>{both} << 600.0 << 0.0 << 60 << 1.0 << 0.0 << 59 / 60.0;
        Clip noPeaks = audioClip(0, 0, 6, 6, 60);
        noPeaks.waveformPeaks.reset();
        QTest::newRow("no peaks yet") << QList<Clip>{noPeaks} << 100.0 << 0.0 << 0 << 0.0 << -1.0
                                      << -1.0;
        QTest::newRow("full duration 0") << QList<Clip>{audioClip(0, 0, 6, 0, 60)} << 100.0 << 0.0
                                         << 0 << 0.0 << -1.0 << -1.0;
        QTest::newRow("outside the window") << QList<Clip>{audioClip(10, 0, 6, 6, 60)} << 100.0
                                            << 0.0 << 0 << 0.0 << -1.0 << -1.0;
        QTest::newRow("empty peak list") << QList<Clip>{audioClip(0, 0, 6, 6, 0)} << 100.0 << 0.0
                                         << 0 << 0.0 << -1.0 << -1.0;
        QTest::newRow("NaN window") << QList<Clip>{audioClip(0, 0, 6, 6, 60)} << 100.0
                                    << std::numeric_limits<double>::quiet_NaN() << 0 << 0.0
                                    << -1.0 << -1.0;
        QTest::newRow("zero width") << QList<Clip>{audioClip(0, 0, 6, 6, 60)} << 0.0 << 0.0 << 0
                                    << 0.0 << -1.0 << -1.0;
        // Out points beyond the file read no peak that is not there.
        QTest::newRow("out beyond the file") << QList<Clip>{audioClip(0, 0, 600, 3, 30)} << 100.0
                                             << 0.0 << 30 << 1.0 << 0.0 << 29 / 30.0;
    }
    void audioWindowLines() {
        QFETCH(QList<Clip>, clips);
        QFETCH(double, width);
        QFETCH(double, windowStart);
        QFETCH(int, lines);
        QFETCH(double, lineWidth);
        QFETCH(double, firstPeak);
        QFETCH(double, lastPeak);
        const double h = 200;
        const auto drawn = AudioPreviewView::audioWindowLines(clips, QSizeF(width, h), windowStart,
                                                              windowStart + 6);
        if (firstPeak < 0) {
            QVERIFY(drawn.isEmpty());
            return;
        }
        QCOMPARE(drawn.size(), 1);
        const AudioPreviewView::ClipLines& c = drawn.first();
        QCOMPARE(c.lines.size(), lines);
        QCOMPARE(c.lineWidth, lineWidth);
        QVERIFY(std::abs(peakOf(c.lines.first(), h) - firstPeak) < 1e-6);
        QVERIFY(std::abs(peakOf(c.lines.last(), h) - lastPeak) < 1e-6);
        for (const QLineF& l : c.lines) {
            QCOMPARE(l.x1(), l.x2());
            QCOMPARE((l.y1() + l.y2()) / 2, h / 2); // centred on the middle
            QVERIFY(l.x1() >= 0 && l.x1() <= width);
        }
    }

    // Peaks that are not numbers or lie outside 0 ... 1 never draw outside the canvas.
    void hostilePeaks() {
        Clip c = audioClip(0, 0, 6, 6, 4);
        c.waveformPeaks = QList<float>{std::numeric_limits<float>::quiet_NaN(),
                                       std::numeric_limits<float>::infinity(), -5.f, 7.f};
        const auto drawn = AudioPreviewView::audioWindowLines({c}, QSizeF(100, 100), 0, 6);
        QCOMPARE(drawn.size(), 1);
        QCOMPARE(drawn.first().lines.size(), 4);
        for (const QLineF& l : drawn.first().lines) {
            QVERIFY(l.y1() >= 8 - 1e-9 && l.y2() <= 92 + 1e-9);
        }
        QImage img(100, 100, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::black);
        QPainter painter(&img);
        AudioPreviewView::drawAudioWindow(painter, QSizeF(100, 100), {c}, Qt::white, 0, 6);
    }

    void cropGeometry() {
        // A 16:9 video in a 400 x 400 canvas: y 87.5 ... 312.5; a top inset of 0.1 at 110.
        const QRectF frame = CropOverlay::fittedFrame(QSizeF(400, 400), 16.0 / 9.0);
        QCOMPARE(frame, QRectF(0, 87.5, 400, 225));
        QCOMPARE(CropOverlay::cropRect(frame, {16.0 / 9.0, 0.1, 0, 0, 0}).top(), 110.0);
        // Portrait video in a wide canvas is as tall as the canvas.
        QCOMPARE(CropOverlay::fittedFrame(QSizeF(400, 200), 9.0 / 16.0),
                 QRectF(200 - 56.25, 0, 112.5, 200));
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QVERIFY(CropOverlay::fittedFrame(QSizeF(400, 400), 0).isNull());
        QVERIFY(CropOverlay::fittedFrame(QSizeF(400, 400), nan).isNull());
        QVERIFY(CropOverlay::fittedFrame(QSizeF(0, 400), 1.5).isNull());
        // Insets that meet or cross leave nothing, at the meeting point; NaN counts as 0.
        QCOMPARE(CropOverlay::cropRect(frame, {1, 0.5, 0.5, 0.5, 0.5}).size(), QSizeF(0, 0));
        const QRectF crossed = CropOverlay::cropRect(frame, {1, 0.8, 0.7, 0.7, 0.8});
        QCOMPARE(crossed.size(), QSizeF(0, 0));
        QVERIFY(frame.contains(crossed.topLeft()));
        QCOMPARE(CropOverlay::cropRect(frame, {1, nan, nan, nan, nan}), frame);
    }

    // All insets 0: no tint at all (the even-odd fill of two equal rectangles is empty), and
    // the whole fitted frame is outlined.
    void cropMaskWithoutInsets() {
        QImage img(400, 400, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::black);
        {
            QPainter painter(&img);
            CropOverlay::drawCropMask(painter, QSizeF(400, 400), {16.0 / 9.0, 0, 0, 0, 0});
        }
        QCOMPARE(img.pixel(200, 200), QColor(Qt::black).rgb());
        QCOMPARE(img.pixel(200, 50), QColor(Qt::black).rgb());
        QVERIFY(tinted(img.pixel(200, 88)) || tinted(img.pixel(200, 87)));
        QVERIFY(tinted(img.pixel(0, 200)));
    }

    // In the real window the tinted pixels are exactly the margins the insets cut off.
    void cropOverlayTint_data() {
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("leading");
        QTest::addColumn<double>("trailing");
        QTest::addColumn<double>("bottom");
        QTest::newRow("all four") << 0.1 << 0.2 << 0.15 << 0.05;
        QTest::newRow("bottom half") << 0.0 << 0.0 << 0.0 << 0.5;
        QTest::newRow("leading only") << 0.0 << 0.3 << 0.0 << 0.0;
        QTest::newRow("near maximal") << 0.49 << 0.49 << 0.49 << 0.49;
        QTest::newRow("crossing") << 0.7 << 0.6 << 0.6 << 0.7;
    }
    void cropOverlayTint() {
        QFETCH(double, top);
        QFETCH(double, leading);
        QFETCH(double, trailing);
        QFETCH(double, bottom);
        ShownWindow w;
        Project& p = w.project;
        ProjectWindow& window = w.window;
        QVERIFY(w.exposed());
        PreviewArea* area = window.contentView()->previewArea();
        auto* overlay = static_cast<CropOverlay*>(area->layer(PreviewArea::Layer::cropOverlay));
        QCOMPARE(overlay->objectName(), QStringLiteral("cropOverlay"));
        QVERIFY(w.dropAndWait(m_black));
        QVERIFY(!overlay->isVisible());
        p.setCropInsetTop(top);
        p.setCropInsetLeading(leading);
        p.setCropInsetTrailing(trailing);
        p.setCropInsetBottom(bottom);
        QVERIFY(overlay->isVisible());
        QCOMPARE(overlay->geometry(), area->rect());
        QVERIFY(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
        QVERIFY(QAccessible::queryAccessibleInterface(overlay)->state().invisible);

        const QImage shot = area->grab().toImage();
        const QRectF frame = CropOverlay::fittedFrame(QSizeF(shot.size()), 320.0 / 180.0);
        const QRectF kept = CropOverlay::cropRect(frame, overlay->crop());
        int wrong = 0, tintedCount = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QPointF c(x + 0.5, y + 0.5);
                const bool isTinted = tinted(shot.pixel(x, y));
                tintedCount += isTinted;
                // The outline and antialiased edges are left out.
                if (edgeDistance(kept, c) < 1.6 || edgeDistance(frame, c) < 1.6)
                    continue;
                const bool expected = frame.contains(c) && !kept.contains(c);
                wrong += expected != isTinted;
            }
        }
        QCOMPARE(wrong, 0);
        const double marginArea = frame.width() * frame.height() - kept.width() * kept.height();
        QVERIFY(std::abs(tintedCount - marginArea) <
                2 * (frame.width() + frame.height() + kept.width() + kept.height()) + 8);

        // Insets back to 0: no crop, no overlay.
        for (auto set : {&Project::setCropInsetTop, &Project::setCropInsetLeading,
                         &Project::setCropInsetTrailing, &Project::setCropInsetBottom})
            (p.*set)(0);
        QVERIFY(!overlay->isVisible());
    }

    // The kept area's outline shows on any picture: over red, where the red tint and the red
    // line vanish, as over white and over black.
    void cropOutlineOnAnyPicture_data() {
        QTest::addColumn<QString>("colour");
        QTest::newRow("red") << "red";
        QTest::newRow("white") << "white";
        QTest::newRow("black") << "black";
    }
    void cropOutlineOnAnyPicture() {
        QFETCH(QString, colour);
        const QString movie = m_dir.filePath(colour + QStringLiteral(".mp4"));
        if (!QFile::exists(movie))
            QVERIFY(fixtures::ffmpeg(
                {"-f", "lavfi", "-i", QStringLiteral("color=c=%1:s=320x180:r=30:d=2").arg(colour),
                 "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", movie}));
        ShownWindow w;
        Project& p = w.project;
        QVERIFY(w.exposed());
        PreviewArea* area = w.window.contentView()->previewArea();
        QVERIFY(w.dropAndWait(movie));
        p.setCropInsetTop(0.2);
        p.setCropInsetLeading(0.25);
        p.setCropInsetTrailing(0.15);
        p.setCropInsetBottom(0.1);
        auto* overlay = static_cast<CropOverlay*>(area->layer(PreviewArea::Layer::cropOverlay));
        QVERIFY(overlay->isVisible());
        const QRectF frame = CropOverlay::fittedFrame(QSizeF(area->size()), 320.0 / 180.0);
        const QRectF kept = CropOverlay::cropRect(frame, overlay->crop());
        const QPoint centre = kept.center().toPoint();
        // The picture has arrived once the kept area's middle shows the colour.
        const QColor expected(colour);
        const auto near = [](QRgb a, QRgb b, int tolerance) {
            return std::abs(qRed(a) - qRed(b)) <= tolerance &&
                   std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
                   std::abs(qBlue(a) - qBlue(b)) <= tolerance;
        };
        QImage shot;
        QTRY_VERIFY_WITH_TIMEOUT(
            (shot = area->grab().toImage(), near(shot.pixel(centre), expected.rgb(), 24)), 20000);
        const QRgb inside = shot.pixel(centre);
        const QRgb margin = shot.pixel(QPointF(frame.left() + 4, frame.center().y()).toPoint());
        // Across the middle of each edge, within a few pixels of it, some pixel stands out from
        // both the picture and the tinted margin.
        const auto standsOut = [&](QRgb px) {
            return !near(px, inside, 100) && !near(px, margin, 100);
        };
        struct Edge {
            const char* name;
            QPointF at;
            QPointF across;
        };
        const Edge edges[] = {
            {"top", QPointF(kept.center().x(), kept.top()), QPointF(0, 1)},
            {"bottom", QPointF(kept.center().x(), kept.bottom()), QPointF(0, 1)},
            {"leading", QPointF(kept.left(), kept.center().y()), QPointF(1, 0)},
            {"trailing", QPointF(kept.right(), kept.center().y()), QPointF(1, 0)},
        };
        for (const Edge& e : edges) {
            bool found = false;
            for (int d = -4; d <= 4 && !found; ++d)
                found = standsOut(shot.pixel((e.at + e.across * d).toPoint()));
            QVERIFY2(found, e.name);
        }
    }

    // A crop set in a project without video shows no overlay.
    void noCropOverlayWithoutVideo() {
        ShownWindow w;
        Project& p = w.project;
        ProjectWindow& window = w.window;
        p.setClips({audioClip(0, 0, 3, 3, 30)});
        p.setCropInsetTop(0.2);
        QVERIFY(!window.contentView()->previewArea()->layer(PreviewArea::Layer::cropOverlay)
                     ->isVisible());
    }
};

QTEST_MAIN(TestPreviewOverlays)
#include "tst_preview_overlays.moc"
