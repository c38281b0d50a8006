// The trim readout bubble while an edge is dragged: where it sits and what it reads for in and
// out trims, that only the newest frame request is ever shown, the frame a reversed clip plays,
// and the real frame grab on media made with ffmpeg.
#include "support/timeline_test_util.h"

#include "support/fixtures.h"
#include "support/shown_window.h"
#include "timeline/trim_frame.h"
#include "timeline/trim_readout_bubble.h"
#include "window/preview_area.h"

#include <QPromise>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace timeline_test;

namespace {

// Clip A, video: source 2 ... 12 s of a 30 s file at timeline 20 s (x 200 ... 300).
// Clip B, video: source 0 ... 30 s of a 40 s file at timeline 50 s (x 500 ... 800).
// 10 points per second at zoom 1.
QList<Clip> twoClips() {
    return {makeClip(QStringLiteral("a.mov"), 20, 2, 12, 30),
            makeClip(QStringLiteral("b.mov"), 50, 0, 30, 40)};
}

// Frame requests that the test finishes itself, in any order.
struct ScriptedFrames {
    struct Request {
        QUrl url;
        double seconds = 0;
        std::shared_ptr<QPromise<std::optional<QImage>>> promise;
    };
    QList<Request> requests;

    ScriptedFrames() {
        TrimFrame::setRequest([this](const QUrl& url, double seconds, std::function<bool()>) {
            auto promise = std::make_shared<QPromise<std::optional<QImage>>>();
            promise->start();
            requests.append({url, seconds, promise});
            return promise->future();
        });
    }
    ~ScriptedFrames() {
        TrimFrame::setRequest({});
        for (const Request& r : requests)
            r.promise->finish();
    }
    // Finishes request n (1-based) with a frame filled with the colour, or with none.
    void finish(int n, std::optional<QColor> colour) {
        const Request& r = requests.at(n - 1);
        if (colour) {
            QImage image(32, 18, QImage::Format_RGB32);
            image.fill(*colour);
            r.promise->addResult(std::optional<QImage>(image));
        } else {
            r.promise->addResult(std::optional<QImage>());
        }
        r.promise->finish();
    }
};

// Relative luminance of a colour as the contrast formula of the accessibility guidelines uses.
double luminance(QRgb px) {
    const auto lin = [](int c) {
        const double v = c / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(qRed(px)) + 0.7152 * lin(qGreen(px)) + 0.0722 * lin(qBlue(px));
}

// The highest contrast of a pixel of a band of the image against `background`, lighter or
// darker.
double peakContrast(const QImage& image, const QRect& band, QRgb background) {
    const double b = luminance(background) + 0.05;
    double best = 1;
    for (int y = band.top(); y <= band.bottom(); ++y) {
        for (int x = band.left(); x <= band.right(); ++x) {
            const double l = luminance(image.pixel(x, y)) + 0.05;
            best = std::max(best, std::max(l / b, b / l));
        }
    }
    return best;
}

// Notes that a widget or one of its children has been painted.
struct PaintSpy : QObject {
    bool* painted;
    QList<QWidget*> watched;
    PaintSpy(QWidget* w, bool* flag) : painted(flag) {
        watched << w << w->findChildren<QWidget*>();
        for (QWidget* x : watched)
            x->installEventFilter(this);
    }
    ~PaintSpy() override {
        for (QWidget* x : watched)
            x->removeEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            *painted = true;
        return false;
    }
};

QColor colourOf(const TrimReadoutBubble* bubble) {
    return bubble->frame() ? QColor(bubble->frame()->pixel(0, 0)) : QColor();
}

// The panel's top-left corner in content coordinates.
QPoint panelInContent(TimelineContent* content, const TrimReadoutBubble* bubble) {
    return content->mapFromGlobal(bubble->mapToGlobal(bubble->panelRect().topLeft()));
}

} // namespace

class TestTrimReadout : public QObject {
    Q_OBJECT
private slots:
    void init() { QCoreApplication::processEvents(); }

    // Press on an edge and drag: the bubble's panel and texts while the drag runs.
    void bubbleFollowsTheTrim_data() {
        QTest::addColumn<bool>("nearStart"); // clips A' and B' below instead of A and B
        QTest::addColumn<int>("pressX");
        QTest::addColumn<int>("toX");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("edge");
        QTest::addColumn<int>("panelX");
        QTest::newRow("in edge") << false << 201 << 231
                                 << QStringLiteral("5.00s src · 23.00s timeline") << "In" << 140;
        QTest::newRow("out edge") << false << 299 << 279
                                  << QStringLiteral("10.00s src · 28.00s timeline") << "Out" << 190;
        // A' starts at 1 s with its in point at 5 s: its in edge at x 10 dragged to x 41.
        QTest::newRow("near the start: never left of the content")
            << true << 11 << 41 << QStringLiteral("8.00s src · 4.00s timeline") << "In" << 0;
        QTest::newRow("near the start, 100 points in")
            << true << 11 << 101 << QStringLiteral("14.00s src · 10.00s timeline") << "In" << 10;
        // The last clip's out edge past a minute of timeline, at the window's right edge: the
        // panel slides left so that it stays whole inside the window.
        QTest::newRow("past a minute, at the right edge")
            << false << 799 << 849 << QStringLiteral("35.00s src · 1:25.00 timeline") << "Out"
            << -1;
    }
    void bubbleFollowsTheTrim() {
        QFETCH(bool, nearStart);
        QFETCH(int, pressX);
        QFETCH(int, toX);
        QFETCH(QString, label);
        QFETCH(QString, edge);
        QFETCH(int, panelX);
        ScriptedFrames frames;
        Fixture f(nearStart ? QList<Clip>{makeClip(QStringLiteral("a.mov"), 1, 5, 20, 30),
                                          makeClip(QStringLiteral("b.mov"), 40, 0, 40, 40)}
                            : twoClips());
        QVERIFY(!f.content()->readoutBubble());
        f.drag(QPoint(pressX, kVideoY), QPoint(toX, kVideoY), 2, false);
        TrimReadoutBubble* bubble = f.content()->readoutBubble();
        QVERIFY(bubble);
        QVERIFY(bubble->isVisible());
        QCOMPARE(bubble->objectName(), QStringLiteral("trimReadoutBubble"));
        // It lives in the window, above the scroll view, and never takes the mouse.
        QCOMPARE(bubble->parentWidget(), f.timeline->window());
        QVERIFY(bubble->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(bubble->label(), label);
        QCOMPARE(bubble->edgeText(), edge);
        QCOMPARE(bubble->accessibleName(), label);
        QCOMPARE(bubble->accessibleDescription(), edge);
        const QPoint panel = panelInContent(f.content(), bubble);
        QCOMPARE(panel.y(), -130);
        if (panelX >= 0) {
            QCOMPARE(panel.x(), panelX);
        } else {
            const QRect inWindow(bubble->mapTo(bubble->window(), bubble->panelRect().topLeft()),
                                 bubble->panelRect().size());
            QCOMPARE(inWindow.right(), bubble->window()->width() - 1);
            QVERIFY(panel.x() < f.project->trimReadout()->cursorX - 90);
        }
        // With video: the frame box, a request for the edge's source time per change.
        QCOMPARE(bubble->panelRect().height() > TrimReadoutBubble::kFrameBox.height(), true);
        QVERIFY(bubble->frameRequestToken() >= 1);
        QCOMPARE(frames.requests.last().url, f.clip(pressX > 700 ? 1 : 0).url);
        QCOMPARE(frames.requests.last().seconds, f.project->trimReadout()->absoluteClipSeconds);
        // The release ends the trim and the bubble with it.
        QTest::mouseRelease(f.content(), Qt::LeftButton, Qt::NoModifier, QPoint(toX, kVideoY));
        QVERIFY(!f.content()->readoutBubble());
    }

    // Requests 1, 2 and 3 finishing in the order 3, 1, 2: only the frame of 3 is shown; a
    // running request keeps the last frame; a failed newest request shows none again.
    void onlyTheNewestFrameIsShown() {
        ScriptedFrames frames;
        Fixture f(twoClips());
        f.drag(QPoint(201, kVideoY), QPoint(231, kVideoY), 3, false);
        TrimReadoutBubble* bubble = f.content()->readoutBubble();
        QVERIFY(bubble);
        QCOMPARE(bubble->frameRequestToken(), 3);
        QCOMPARE(frames.requests.size(), 3);
        QCOMPARE(frames.requests[0].seconds, 3.0);
        QCOMPARE(frames.requests[2].seconds, 5.0);
        QVERIFY(!bubble->frame());

        frames.finish(3, Qt::red);
        QTRY_COMPARE(colourOf(bubble), QColor(Qt::red));
        frames.finish(1, Qt::green);
        frames.finish(2, Qt::blue);
        QTest::qWait(50);
        QCoreApplication::processEvents();
        QCOMPARE(colourOf(bubble), QColor(Qt::red));

        // A new request leaves the shown frame until it lands.
        QTest::mouseMove(f.content(), QPoint(241, kVideoY));
        QCOMPARE(bubble->frameRequestToken(), 4);
        QCOMPARE(colourOf(bubble), QColor(Qt::red));
        frames.finish(4, std::nullopt);
        QTRY_VERIFY(!bubble->frame());

        // A change of the timeline time or the place only redraws: no request.
        TrimReadoutInfo info = *f.project->trimReadout();
        info.timelineSeconds += 1;
        info.cursorX += 10;
        f.project->setTrimReadout(info);
        QCOMPARE(bubble->frameRequestToken(), 4);
        QCOMPARE(frames.requests.size(), 4);

        // A new trim starts a new bubble: no frame, its own count.
        QTest::mouseRelease(f.content(), Qt::LeftButton, Qt::NoModifier, QPoint(241, kVideoY));
        f.drag(QPoint(299, kVideoY), QPoint(289, kVideoY), 1, false);
        QVERIFY(f.content()->readoutBubble());
        QCOMPARE(f.content()->readoutBubble()->frameRequestToken(), 1);
        QVERIFY(!f.content()->readoutBubble()->frame());
        QTest::mouseRelease(f.content(), Qt::LeftButton, Qt::NoModifier, QPoint(289, kVideoY));
    }

    // Readouts that make no request: without video (no frame box either), and for a clip the
    // project no longer has (the box with its progress indicator).
    void readoutsWithoutRequest() {
        ScriptedFrames frames;
        Fixture f({makeClip(QStringLiteral("song.m4a"), 0, 0, 10, 10, false, true)});
        f.project->setTrimReadout(
            TrimReadoutInfo{f.clip(0).id, TrimReadoutInfo::Edge::in, 12.5, 75.25, 300, false});
        TrimReadoutBubble* bubble = f.content()->readoutBubble();
        QVERIFY(bubble);
        QCOMPARE(bubble->label(), QStringLiteral("12.50s src · 1:15.25 timeline"));
        QCOMPARE(bubble->edgeText(), QStringLiteral("In"));
        QVERIFY(bubble->panelRect().height() < TrimReadoutBubble::kFrameBox.height());
        QCOMPARE(panelInContent(f.content(), bubble), QPoint(210, -130));
        f.project->setTrimReadout(
            TrimReadoutInfo{f.clip(0).id, TrimReadoutInfo::Edge::out, 3, 3, 30, false});
        QCOMPARE(bubble->frameRequestToken(), 0);
        QCOMPARE(bubble->edgeText(), QStringLiteral("Out"));

        f.project->setTrimReadout(std::nullopt);
        QVERIFY(!f.content()->readoutBubble());
        f.project->setTrimReadout(
            TrimReadoutInfo{QUuid::createUuid(), TrimReadoutInfo::Edge::in, -2, 40, 40, true});
        bubble = f.content()->readoutBubble();
        QVERIFY(bubble);
        QCOMPARE(bubble->label(), QStringLiteral("0.00s src · 40.00s timeline"));
        QVERIFY(bubble->panelRect().height() > TrimReadoutBubble::kFrameBox.height());
        QCOMPARE(bubble->frameRequestToken(), 0);
        QVERIFY(frames.requests.isEmpty());
        QCOMPARE(panelInContent(f.content(), bubble), QPoint(0, -130));
        QVERIFY(!bubble->grab().isNull());
    }

    // In a window, the timeline below other content: the whole bubble shows above the
    // timeline, inside the window, and follows the content when it scrolls.
    void bubbleShowsAboveTheTimelineInAWindow() {
        ScriptedFrames frames;
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->addSpacing(300);
        auto project = std::make_shared<Project>();
        project->setClips(twoClips());
        project->setZoomFactor(2); // 20 points per second, 1600 wide
        auto* timeline = new Timeline(project.get());
        column->addWidget(timeline);
        window.resize(836, 300 + Timeline::kHeight);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        TimelineContent* content = timeline->content();
        QTest::mousePress(content, Qt::LeftButton, Qt::NoModifier, QPoint(401, kVideoY));
        QTest::mouseMove(content, QPoint(421, kVideoY));
        TrimReadoutBubble* bubble = content->readoutBubble();
        QVERIFY(bubble);
        QCOMPARE(bubble->parentWidget(), &window);
        QVERIFY(window.rect().contains(bubble->geometry()));
        // The panel ends at the top of the slider row, give or take the font's height.
        const int panelBottom = bubble->mapTo(&window, bubble->panelRect().bottomLeft()).y();
        const int contentTop = content->mapTo(&window, QPoint(0, 0)).y();
        QVERIFY2(panelBottom <= contentTop + 4 && panelBottom > contentTop - 40,
                 qPrintable(QStringLiteral("%1 %2").arg(panelBottom).arg(contentTop)));
        QCOMPARE(panelInContent(content, bubble), QPoint(330, -130));
        const QPoint before = bubble->pos();
        timeline->scrollArea()->horizontalScrollBar()->setValue(100);
        QCOMPARE(bubble->pos(), before - QPoint(100, 0));
        QTest::mouseRelease(content, Qt::LeftButton, Qt::NoModifier, QPoint(421, kVideoY));
        QVERIFY(!content->readoutBubble());
        QTRY_VERIFY(!window.findChild<TrimReadoutBubble*>());
    }

    // In a project window with the playhead in a gap: the audio preview and its time labels lie
    // under the bubble, which is drawn over them; its texts are light on its dark panel, the
    // "In" line too, with the contrast the accessibility guidelines ask of small text (7:1).
    void bubbleAboveEveryOverlayInTheWindow() {
        ScriptedFrames frames;
        ShownWindow w;
        Project& p = w.project;
        QVERIFY(w.exposed());
        QList<float> peaks;
        for (int i = 0; i < 400; ++i)
            peaks << 1.0f;
        QList<Clip> clips{makeClip(QStringLiteral("a.mov"), 0, 0, 4, 10, true, true),
                          makeClip(QStringLiteral("b.mov"), 9, 0, 4, 10, true, true)};
        for (Clip& c : clips)
            c.waveformPeaks = peaks;
        p.setClips(clips);
        p.setPlayheadGlobal(6.5); // in the gap
        QWidget* audioPreview = w.view()->previewArea()->layer(PreviewArea::Layer::audioPreview);
        QTRY_VERIFY(audioPreview && audioPreview->isVisible());
        TimelineContent* content = w.view()->findChild<TimelineContent*>();
        QVERIFY(content);
        const double pxPerSec = content->scale().pxPerSec;
        TrimReadoutInfo info;
        info.clipID = clips.at(1).id;
        // The last clip's out edge, at the window's right edge: the bubble slides left over
        // the audio preview's end label and the peak lines above it.
        info.edge = TrimReadoutInfo::Edge::out;
        info.absoluteClipSeconds = 4;
        info.timelineSeconds = 13;
        info.cursorX = pxPerSec * 13;
        info.hasVideo = true;
        p.setTrimReadout(info);
        TrimReadoutBubble* bubble = content->readoutBubble();
        QVERIFY(bubble && bubble->isVisible());
        // The preview shows the frame at the trimmed edge: the audio preview leaves it alone
        // while the trim runs.
        QVERIFY(!audioPreview->isVisible());
        QTRY_COMPARE(frames.requests.size(), 1);
        frames.finish(1, QColor(Qt::darkGreen));
        QTRY_VERIFY(bubble->frame().has_value());
        const QRect panel(bubble->mapTo(&w.window, bubble->panelRect().topLeft()),
                          bubble->panelRect().size());
        auto* endLabel = audioPreview->findChild<QWidget*>(QStringLiteral("audioPreviewEnd"));
        QVERIFY(endLabel);
        QVERIFY(
            panel.intersects(QRect(endLabel->mapTo(&w.window, QPoint(0, 0)), endLabel->size())));

        // What the screen shows once the preview below has painted again (the playhead moves
        // inside the gap): the panel is the bubble's own picture, over whatever lies below.
        bool painted = false;
        PaintSpy spy(w.view()->previewArea(), &painted);
        p.setPlayheadGlobal(6.75);
        QTRY_VERIFY(painted);
        QCoreApplication::processEvents();
        const QImage shot = w.window.screen()
                                ->grabWindow(w.window.winId())
                                .toImage()
                                .convertToFormat(QImage::Format_RGB32);
        QImage alone(bubble->size(), QImage::Format_RGB32);
        alone.fill(Qt::black);
        bubble->render(&alone);
        int differing = 0;
        const QRect inside = bubble->panelRect().adjusted(2, 2, -2, -2);
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            for (int x = inside.left(); x <= inside.right(); ++x) {
                const QRgb a = alone.pixel(x, y);
                const QRgb b = shot.pixel(bubble->mapTo(&w.window, QPoint(x, y)));
                differing += std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                       std::abs(qBlue(a) - qBlue(b))}) > 40;
            }
        }
        QCOMPARE(differing, 0);

        // The "In" line: the bottom band of the panel, above its padding of 6; the time line
        // above it, below the frame box.
        const QRect panelRect = bubble->panelRect();
        const QRgb background = alone.pixel(panelRect.left() + 3, panelRect.bottom() - 3);
        QFont edgeFont;
        edgeFont.setPixelSize(9);
        const int edgeHeight = QFontMetrics(edgeFont).height();
        const QRect edgeBand(panelRect.left() + 6, panelRect.bottom() - 6 - edgeHeight + 1,
                             panelRect.width() - 12, edgeHeight);
        const int labelTop = panelRect.top() + 6 + TrimReadoutBubble::kFrameBox.height() + 4;
        const QRect labelBand(panelRect.left() + 6, labelTop, panelRect.width() - 12,
                              edgeBand.top() - 1 - labelTop);
        const double edgeContrast = peakContrast(alone, edgeBand, background);
        const double labelContrast = peakContrast(alone, labelBand, background);
        QVERIFY2(labelContrast >= 7.0, qPrintable(QString::number(labelContrast)));
        QVERIFY2(edgeContrast >= 7.0, qPrintable(QString::number(edgeContrast)));

        // The trim ends: the audio preview is back. An audio edge shows no frame and keeps it.
        p.setTrimReadout(std::nullopt);
        QVERIFY(audioPreview->isVisible());
        info.hasVideo = false;
        p.setTrimReadout(info);
        QVERIFY(audioPreview->isVisible());
        p.setTrimReadout(std::nullopt);
    }

    // The file and time of the frame a clip plays at a source time.
    void playedFrame_data() {
        QTest::addColumn<bool>("reversed");
        QTest::addColumn<bool>("copyReady");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<bool>("fromCopy");
        QTest::addColumn<double>("expected");
        QTest::newRow("forward") << false << false << 3.0 << false << 3.0;
        QTest::newRow("reversed, copy ready") << true << true << 3.0 << true << 3.0;
        QTest::newRow("reversed, copy rendering") << true << false << 3.0 << false << 9.0;
        QTest::newRow("reversed, past the forward out") << true << false << 20.0 << false << 0.0;
        QTest::newRow("reversed, not a number") << true << false << qQNaN() << false << 0.0;
    }
    void playedFrame() {
        QFETCH(bool, reversed);
        QFETCH(bool, copyReady);
        QFETCH(double, seconds);
        QFETCH(bool, fromCopy);
        QFETCH(double, expected);
        Clip c = makeClip(QStringLiteral("a.mov"), 0, 0, 10, 30);
        c.isReversed = reversed;
        c.forwardInSeconds = 2;
        c.forwardOutSeconds = 12;
        const QUrl copy = QUrl::fromLocalFile(QStringLiteral("/tmp/quenlark-reversed-a.mov"));
        if (copyReady)
            c.reversedURL = copy;
        const TrimPreviewState s = TrimFrame::playedFrame(c, seconds);
        QCOMPARE(s.url, fromCopy ? copy : c.url);
        QCOMPARE(s.assetSeconds, expected);
    }

    // A reversed clip's trim: the preview and the bubble ask for the frame it plays there.
    void reversedClipShowsThePlayedFrame() {
        ScriptedFrames frames;
        QList<Clip> clips = twoClips();
        clips[0].isReversed = true;
        clips[0].inSeconds = 0; // counted in the reversed copy of forward 2 ... 12
        clips[0].outSeconds = 10;
        clips[0].forwardInSeconds = 2;
        clips[0].forwardOutSeconds = 12;
        clips[0].fullDurationSeconds = 10;
        Fixture f(clips);
        f.drag(QPoint(201, kVideoY), QPoint(231, kVideoY), 1, false);
        QCOMPARE(f.project->trimReadout()->absoluteClipSeconds, 3.0);
        QCOMPARE(f.project->trimPreview(),
                 std::optional<TrimPreviewState>(TrimPreviewState{f.clip(0).url, 9.0}));
        QCOMPARE(frames.requests.last().url, f.clip(0).url);
        QCOMPARE(frames.requests.last().seconds, 9.0);
        QTest::mouseRelease(f.content(), Qt::LeftButton, Qt::NoModifier, QPoint(231, kVideoY));
        // Once the copy is ready, its own frame at the same time.
        Clip ready = f.clip(0);
        ready.reversedURL = QUrl::fromLocalFile(QStringLiteral("/tmp/quenlark-reversed-a.mov"));
        f.project->setClips({ready, f.clip(1)});
        f.drag(QPoint(299, kVideoY), QPoint(289, kVideoY), 1, false);
        QCOMPARE(f.project->trimPreview(), std::optional<TrimPreviewState>(TrimPreviewState{
                                               *ready.reversedURL, f.clip(0).outSeconds - 0.04}));
        QCOMPARE(frames.requests.last().url, *ready.reversedURL);
        QCOMPARE(frames.requests.last().seconds, f.clip(0).outSeconds);
        QTest::mouseRelease(f.content(), Qt::LeftButton, Qt::NoModifier, QPoint(289, kVideoY));
    }

    // The real grab: at most 320 x 180 with the aspect kept, a negative time as 0, broken
    // media as none; the bubble shows what it grabbed.
    void realGrab_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("640 x 480") << 640 << 480 << QSize(240, 180);
        QTest::newRow("portrait 1080 x 1920") << 1080 << 1920 << QSize(101, 180);
        QTest::newRow("odd 201 x 99, not scaled up") << 201 << 99 << QSize(201, 99);
    }
    void realGrab() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QSize, expected);
        QTemporaryDir dir;
        const QString path =
            fixtures::makeVideo(dir, QStringLiteral("v.mp4"), 2, width, height, 30, 15);
        QVERIFY(!path.isEmpty());
        const QUrl url = QUrl::fromLocalFile(path);
        auto at = [&](double seconds) {
            QFuture<std::optional<QImage>> f = TrimFrame::grab(url, seconds, {});
            f.waitForFinished();
            return f.result();
        };
        const std::optional<QImage> frame = at(1);
        QVERIFY(frame);
        QVERIFY2(qAbs(frame->width() - expected.width()) <= 1 &&
                     qAbs(frame->height() - expected.height()) <= 1,
                 qPrintable(QStringLiteral("%1x%2").arg(frame->width()).arg(frame->height())));
        QCOMPARE(at(-1)->convertToFormat(QImage::Format_RGB32),
                 at(0)->convertToFormat(QImage::Format_RGB32));
        // A grab that a newer request replaced before it started decodes nothing.
        QFuture<std::optional<QImage>> skipped = TrimFrame::grab(url, 1, [] { return false; });
        skipped.waitForFinished();
        QVERIFY(!skipped.result());
        // Broken media: none, never an exception.
        const QString broken =
            fixtures::writeFile(dir, QStringLiteral("broken.mp4"), QByteArray(4096, 'x'));
        QFuture<std::optional<QImage>> bad = TrimFrame::grab(QUrl::fromLocalFile(broken), 1, {});
        bad.waitForFinished();
        QVERIFY(!bad.result());

        // Through the timeline: the bubble shows the grabbed frame.
        Clip c = makeClip(QStringLiteral("v.mp4"), 0, 0, 2, 2);
        c.url = url;
        Fixture fx({c, makeClip(QStringLiteral("b.mov"), 3, 0, 5, 5)});
        const double px = fx.content()->scale().pxPerSec;
        fx.drag(QPoint(int(2 * px) - 1, kVideoY), QPoint(int(1.5 * px), kVideoY), 1, false);
        TrimReadoutBubble* bubble = fx.content()->readoutBubble();
        QVERIFY(bubble);
        QTRY_VERIFY(bubble->frame().has_value());
        QVERIFY(bubble->frame()->width() <= 320 && bubble->frame()->height() <= 180);
        QTest::mouseRelease(fx.content(), Qt::LeftButton, Qt::NoModifier,
                            QPoint(int(1.5 * px), kVideoY));
    }
};

QTEST_MAIN(TestTrimReadout)
#include "tst_trim_readout.moc"
