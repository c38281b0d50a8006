// The crop compositor's geometry and requests, and crop exports checked with ffmpeg.
#include "media/crop_compositor.h"
#include "media/exporter.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <thread>

using av::CompositionRequest;
using av::Edit;
using av::MediaType;
using av::Track;

namespace {

// The settings for a tenth off each side of 1920x1080, in the order output size, largest source
// size, offset of the window. 1920 * 0.8 = 1536, 1080 * 0.8 = 864, and the offset is (192, 108).
CropSettings hd() {
    return {1536, 864, 1920, 1080, 192, 108};
}

QImage solid(QSize size, QColor c) {
    QImage img(size, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// The average colour of a region of the first frame, as ffmpeg decodes it.
QColor regionColor(const QString& path, const QRect& r, int frame = 0) {
    // Select comes first so that the frame index counts source frames, and the crop precedes the
    // scale so that only the region enters the average. The comma inside eq() is escaped because a
    // bare one would end the filter.
    const QByteArray raw = fixtures::run(
        "ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-vf",
                   QStringLiteral("select=eq(n\\,%1),crop=%2:%3:%4:%5,scale=1:1:flags=area")
                       .arg(frame)
                       .arg(r.width())
                       .arg(r.height())
                       .arg(r.x())
                       .arg(r.y()),
                   "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    // One rgb24 pixel is three bytes. The uchar casts keep values above 127 from turning negative
    // where char is signed.
    return raw.size() >= 3 ? QColor(uchar(raw[0]), uchar(raw[1]), uchar(raw[2])) : QColor();
}

// The tolerance is wide because encoding to yuv420p and back shifts colours. The checks on the
// green box allow 60.
bool near(QColor a, QColor b, int tol = 40) {
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol;
}

// Black 320x240 with a red 32x24 box at (64, 48) and a green one at (224, 168).
QString makeMarked(const QTemporaryDir& dir, double seconds) {
    const QString path = dir.filePath("marked.mp4");
    // Box edges lie on even coordinates, in step with the halved colour planes of yuv420p. If
    // ffmpeg fails the path comes back empty, which the callers check before they export.
    const bool ok = fixtures::ffmpeg(
        {"-f", "lavfi", "-i",
         QStringLiteral("color=black:size=320x240:rate=30:duration=%1").arg(seconds), "-vf",
         "drawbox=x=64:y=48:w=32:h=24:color=red:t=fill,drawbox=x=224:y=168:w=32:h=24:color=lime:t="
         "fill",
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "30", path});
    return ok ? path : QString();
}

int64_t t(double s) {
    return av::ticksFromSeconds(s);
}

// Four neighbouring doubles are easy to swap unnoticed: the order is top, leading, trailing,
// bottom, each a fraction of the size.
CompositionBuilder::VideoSettings inset(double top, double leading, double trailing, double bottom,
                                        QSizeF size) {
    CompositionBuilder::VideoSettings v;
    v.cropTop = top;
    v.cropLeading = leading;
    v.cropTrailing = trailing;
    v.cropBottom = bottom;
    v.largestSize = size;
    return v;
}

// Reads the first stream of the given type. Going through a variant gives text for JSON numbers
// and strings alike. With no such stream the result is empty, and toInt() makes that 0, so a size
// check fails.
QString field(const QJsonObject& probe, const QString& type, const QString& name) {
    for (const QJsonValue& v : probe.value("streams").toArray())
        if (v.toObject().value("codec_type").toString() == type)
            return v.toObject().value(name).toVariant().toString();
    return {};
}

} // namespace

// Each test makes its own files in its own temporary folder, so the tests share no state and can
// run singly or in any order.
class TestExportCrop : public QObject {
    Q_OBJECT
private slots:
    void geometry_data();
    void geometry();
    void settingsFromInsets();
    void requestsAreAnswered_data();
    void requestsAreAnswered();
    void framesRunOnTheRenderThreadInOrder();
    void cropWindowLandsTopLeft();
    void gapsAndTrailingAudioAreBlack();
    void cropThatLeavesNoPictureFailsAtOnce();
    void audioOnlyCropFails();
    void twoRunsKeepTheirOwnGeometry();
};

void TestExportCrop::geometry_data() {
    QTest::addColumn<QSizeF>("source");
    QTest::addColumn<CropSettings>("settings");
    QTest::addColumn<QRectF>("placed"); // where the whole source lands in the output
    QTest::newRow("full size: translated by the crop")
        << QSizeF(1920, 1080) << hd() << QRectF(-192, -108, 1920, 1080);
    // 1919.5 is half a pixel short of the source width. An exact comparison would take the source
    // for a different size and scale it instead of moving it.
    QTest::newRow("largest not whole still counts as full size")
        << QSizeF(1920, 1080) << CropSettings{1536, 864, 1919.5, 1080, 192, 108}
        << QRectF(-192, -108, 1920, 1080);
    // 1536 / 1280 and 864 / 720 are both 1.2, so the picture fills the output exactly. The crop
    // offset plays no part for a source that is not full size.
    QTest::newRow("smaller: scaled by 1.2 to fill")
        << QSizeF(1280, 720) << hd() << QRectF(0, 0, 1536, 864);
    // The height limits the scale: 864 / 1920 = 0.45. The width becomes 1080 * 0.45 = 486, and
    // (1536 - 486) / 2 = 525 is left free on either side.
    QTest::newRow("portrait: scaled by 0.45 and centred")
        << QSizeF(1080, 1920) << hd() << QRectF(525, 0, 486, 864);
}

void TestExportCrop::geometry() {
    QFETCH(QSizeF, source);
    QFETCH(CropSettings, settings);
    QFETCH(QRectF, placed);
    // Mapping the whole source rectangle tests scale and offset together. The comparison allows
    // 1e-6 because factors such as 0.45 are not exact in binary.
    const QRectF got =
        CropCompositor::frameTransform(source, settings).mapRect(QRectF(QPointF(0, 0), source));
    QVERIFY2(std::abs(got.x() - placed.x()) < 1e-6 && std::abs(got.y() - placed.y()) < 1e-6 &&
                 std::abs(got.width() - placed.width()) < 1e-6 &&
                 std::abs(got.height() - placed.height()) < 1e-6,
             qPrintable(QStringLiteral("%1,%2 %3x%4")
                            .arg(got.x())
                            .arg(got.y())
                            .arg(got.width())
                            .arg(got.height())));
}

void TestExportCrop::settingsFromInsets() {
    const CropSettings c = Exporter::cropSettingsFor(inset(0.1, 0.1, 0.1, 0.1, QSizeF(1920, 1080)));
    QCOMPARE(c, (CropSettings{1536, 864, 1920, 1080, 192, 108}));
    QCOMPARE(CropCompositor::sourcePixelBufferAttributes().value("PixelFormatType").toUInt(),
             0x42475241u);
    // Source frames and output buffers have to be asked for in the same format.
    QCOMPARE(CropCompositor::requiredPixelBufferAttributesForRenderContext(),
             CropCompositor::sourcePixelBufferAttributes());
}

void TestExportCrop::requestsAreAnswered_data() {
    QTest::addColumn<bool>("withContext");
    QTest::addColumn<bool>("withTrack");
    // Code 0 stands for a served frame; the others are the codes expected in the error.
    QTest::addColumn<int>("code");
    QTest::newRow("no source track") << true << false << 1;
    QTest::newRow("no render context yet") << false << true << 2;
    QTest::newRow("served") << true << true << 0;
}

void TestExportCrop::requestsAreAnswered() {
    QFETCH(bool, withContext);
    QFETCH(bool, withTrack);
    QFETCH(int, code);
    CropCompositor c({160, 120, 320, 240, 80, 60});
    if (withContext)
        c.renderContextChanged(av::RenderContext(QSize(160, 120)));
    // The red image is passed even when the track list is empty, so error 1 has to come from the
    // missing track id and not from a missing picture.
    auto r = std::make_shared<CompositionRequest>(0, withTrack ? QList<int>{1} : QList<int>{},
                                                  QList<QImage>{solid(QSize(320, 240), Qt::red)});
    c.startRequest(r);
    c.cancelAllPendingVideoCompositionRequests(); // changes nothing
    av::FrameError err;
    // Blocks until the compositor has answered. The cancel call before it must not have taken the
    // request away.
    const std::optional<QImage> frame = r->wait(&err);
    QCOMPARE(frame.has_value(), code == 0);
    if (code == 0) {
        // The frame has the size of the crop window, not the 320x240 of the source.
        QCOMPARE(frame->size(), QSize(160, 120));
        QCOMPARE(frame->pixelColor(10, 10), QColor(Qt::red));
        return;
    }
    QCOMPARE(err.domain, QStringLiteral("Quenlark.CropCompositor"));
    QCOMPARE(err.code, code);
    QCOMPARE(err.description,
             QString::fromLatin1(code == 1 ? "no source frame" : "no output buffer"));
}

// The render thread's name as the system shows it (cut to 15 characters there).
QStringList threadNames() {
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    // Linux lists one folder per thread here. A thread can end between the listing and the open,
    // so a file that fails to open is passed over. Trimming removes the newline after the name.
    for (const QString& id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(id + "/comm"));
        if (f.open(QIODevice::ReadOnly))
            names << QString::fromLatin1(f.readAll()).trimmed();
    }
    return names;
}

void TestExportCrop::framesRunOnTheRenderThreadInOrder() {
    // Declared outside the inner block so that the requests outlive the compositor and can still
    // be asked for their answers after it is gone.
    QList<std::shared_ptr<CompositionRequest>> requests;
    {
        CropCompositor c({4, 4, 4, 4, 0, 0});
        // The system keeps 15 characters of a thread's name. A loaded machine may start the
        // thread late.
        QTRY_VERIFY_WITH_TIMEOUT(
            threadNames().contains(QString::fromLatin1(CropCompositor::kQueueLabel).left(15)),
            30000);
        c.renderContextChanged(av::RenderContext(QSize(4, 4)));
        for (int i = 0; i < 50; ++i) {
            // The number serves as both time and red value, so an answer that carries another
            // request's picture shows up in the comparison below.
            auto r = std::make_shared<CompositionRequest>(
                i, QList<int>{1}, QList<QImage>{solid(QSize(4, 4), QColor(i, 0, 0))});
            requests << r;
            c.startRequest(r);
        }
        // The compositor goes away with frames still queued: each is answered all the same.
    }
    for (const auto& r : requests) {
        av::FrameError err;
        // How many frames finish before the compositor is destroyed depends on timing, so a
        // picture and a cancellation are both accepted. Any other error fails, and a request left
        // without an answer would block in wait().
        if (const auto f = r->wait(&err))
            QCOMPARE(f->pixelColor(0, 0).red(), int(r->compositionTime()));
        else
            QCOMPARE(err.description, QStringLiteral("The frame was cancelled."));
    }
    // The render thread has to end with its compositor. Its name may linger in the system's list
    // for a moment, hence the wait.
    QTRY_VERIFY_WITH_TIMEOUT(
        !threadNames().contains(QString::fromLatin1(CropCompositor::kQueueLabel).left(15)), 30000);
}

// Insets of 0.2 on every side of 320x240: the red box at (64, 48) is the output's top-left.
void TestExportCrop::cropWindowLandsTopLeft() {
    QTemporaryDir dir;
    const QString src = makeMarked(dir, 1);
    QVERIFY(!src.isEmpty());
    av::Composition comp;
    // Edit takes the source path, timeline start and duration, then source start and duration, the
    // times in ticks.
    comp.tracks = {Track{MediaType::video, {Edit{src, 0, t(1), 0, t(1)}}}};
    const QString out = dir.filePath("crop.mov");
    Exporter::runCropExportNow(comp, inset(0.2, 0.2, 0.2, 0.2, QSizeF(320, 240)),
                               QUrl::fromLocalFile(out), {});
    const QJsonObject probe = fixtures::probe(out);
    // 320 * 0.6 = 192 and 240 * 0.6 = 144.
    QCOMPARE(field(probe, "video", "width").toInt(), 192);
    QCOMPARE(field(probe, "video", "height").toInt(), 144);
    // The .mov ending selects the QuickTime container. Its brand is four characters long, so the
    // two trailing spaces belong to it.
    QCOMPARE(
        probe.value("format").toObject().value("tags").toObject().value("major_brand").toString(),
        QStringLiteral("qt  "));
    // The red box fills (0, 0) to (32, 24) of the output. The sample stays 4 pixels inside, away
    // from edges blurred by compression; the next one lies just outside the box and has to be
    // black.
    QVERIFY(near(regionColor(out, QRect(4, 4, 24, 16)), QColor(255, 0, 0)));
    QVERIFY(near(regionColor(out, QRect(40, 30, 16, 16)), QColor(0, 0, 0)));
    // The green box at (224, 168) sits at (160, 120), past the output's 192x144 only in part.
    QVERIFY(near(regionColor(out, QRect(164, 124, 24, 16)), QColor(0, 255, 0), 60));
    QCOMPARE(fixtures::videoFrameHashes(out).size(), 30); // 1 s at 1/30 s per frame
}

// Gaps in the video row and audio past the last video clip: black frames, not a failure.
void TestExportCrop::gapsAndTrailingAudioAreBlack() {
    QTemporaryDir dir;
    const QString src = makeMarked(dir, 2);
    const QString tone = fixtures::makeAudio(dir, "tone.m4a", 3);
    QVERIFY(!src.isEmpty() && !tone.isEmpty());
    av::Composition comp;
    // At 30 frames per second the first piece covers frames 0 to 14, the gap 15 to 29 and the
    // second piece 30 to 44. After that only the tone goes on, up to 3 s.
    comp.tracks = {Track{MediaType::video,
                         {Edit{src, 0, t(0.5), 0, t(0.5)}, Edit{QString(), t(0.5), t(0.5), 0, 0},
                          Edit{src, t(1), t(0.5), t(1), t(0.5)}}},
                   Track{MediaType::audio, {Edit{tone, 0, t(3), 0, t(3)}}}};
    const QString out = dir.filePath("crop.mp4");
    QList<double> fractions;
    Exporter::runCropExportNow(comp, inset(0.2, 0.2, 0.2, 0.2, QSizeF(320, 240)),
                               QUrl::fromLocalFile(out),
                               [&](double f, const QString&) { fractions << f; });
    // The audio sets the length: 3 s at 30 frames per second are 90 frames, although the last
    // picture ends at 1.5 s.
    QCOMPARE(fixtures::videoFrameHashes(out).size(), 90);
    // One frame from each piece: 5 from the first, 40 from the second.
    for (int frame : {5, 40})
        QVERIFY2(near(regionColor(out, QRect(4, 4, 24, 16), frame), QColor(255, 0, 0)),
                 qPrintable(QStringLiteral("%1: %2").arg(frame).arg(
                     regionColor(out, QRect(4, 4, 24, 16), frame).name())));
    // Frame 20 lies in the gap, the others behind the last piece; 89 is the very last frame.
    for (int frame : {20, 50, 75, 89})
        QVERIFY2(near(regionColor(out, QRect(4, 4, 24, 16), frame), QColor(0, 0, 0)),
                 qPrintable(QString::number(frame)));
    // Progress stays at or below 0.99 until the final report.
    QVERIFY(fractions.size() >= 2);
    QCOMPARE(fractions.last(), 1.0);
    for (int i = 0; i + 1 < fractions.size(); ++i)
        QVERIFY(fractions[i] <= 0.99);
}

void TestExportCrop::cropThatLeavesNoPictureFailsAtOnce() {
    QTemporaryDir dir;
    const QString out = dir.filePath("none.mp4");
    av::Composition comp;
    // The source file is never made. The error expected below is about the crop, so the insets
    // must be judged before the source is needed.
    comp.tracks = {Track{MediaType::video, {Edit{dir.filePath("absent.mp4"), 0, t(1), 0, t(1)}}}};
    try {
        // Leading 0.6 and trailing 0.5 add up to 1.1 of the width, so nothing is left between
        // them.
        Exporter::runCropExportNow(comp, inset(0, 0.6, 0.5, 0, QSizeF(320, 240)),
                                   QUrl::fromLocalFile(out), {});
        QFAIL("no error");
    } catch (const Exporter::ExportError& e) {
        QCOMPARE(e.kind(), Exporter::ExportError::Kind::unknown);
        QCOMPARE(e.errorDescription(), QStringLiteral("The crop leaves no picture."));
    }
    // The refusal must come before the output file is created.
    QVERIFY(!QFile::exists(out));
}

void TestExportCrop::audioOnlyCropFails() {
    QTemporaryDir dir;
    const QString tone = fixtures::makeAudio(dir, "tone.m4a", 1);
    av::Composition comp;
    comp.tracks = {Track{MediaType::audio, {Edit{tone, 0, t(1), 0, t(1)}}}};
    try {
        // The top inset alone makes this a valid crop, so the missing video track is what has to
        // stop it.
        Exporter::runCropExportNow(comp, inset(0.1, 0, 0, 0, QSizeF(320, 240)),
                                   QUrl::fromLocalFile(dir.filePath("a.mp4")), {});
        QFAIL("no error");
    } catch (const Exporter::ExportError& e) {
        QCOMPARE(e.errorDescription(), QStringLiteral("Composition has no video track"));
    }
}

// Two crop exports at the same time, each with its own insets.
void TestExportCrop::twoRunsKeepTheirOwnGeometry() {
    QTemporaryDir dir;
    const QString src = makeMarked(dir, 1);
    QVERIFY(!src.isEmpty());
    av::Composition comp;
    comp.tracks = {Track{MediaType::video, {Edit{src, 0, t(1), 0, t(1)}}}};
    const QString a = dir.filePath("a.mp4"), b = dir.filePath("b.mp4");
    // Both exports are started before either is waited for, so they can overlap. Their windows
    // differ in size and content: settings leaking from one into the other would show in the width
    // or the corner colour.
    QFuture<void> fa = Exporter::runCropExport(comp, inset(0.2, 0.2, 0.2, 0.2, QSizeF(320, 240)),
                                               QUrl::fromLocalFile(a), {});
    QFuture<void> fb = Exporter::runCropExport(comp, inset(0.7, 0.7, 0, 0, QSizeF(320, 240)),
                                               QUrl::fromLocalFile(b), {});
    // Both files have to be finished before they are probed.
    fa.waitForFinished();
    fb.waitForFinished();
    QCOMPARE(field(fixtures::probe(a), "video", "width").toInt(), 192);
    // Insets of 0.7 on two sides leave 0.3: 320 * 0.3 = 96 wide and 240 * 0.3 = 72 high.
    QCOMPARE(field(fixtures::probe(b), "video", "width").toInt(), 96);
    QCOMPARE(field(fixtures::probe(b), "video", "height").toInt(), 72);
    QVERIFY(near(regionColor(a, QRect(4, 4, 24, 16)), QColor(255, 0, 0)));
    // b's window starts at (224, 168): the green box.
    QVERIFY(near(regionColor(b, QRect(4, 4, 24, 16)), QColor(0, 255, 0), 60));
}

QTEST_GUILESS_MAIN(TestExportCrop)
#include "tst_export_crop.moc"
