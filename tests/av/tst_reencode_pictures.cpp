// The pictures of a re-encode, against the ffmpeg command as the oracle. Sources of every shape
// go through the export, whether their decoded frames reach the encoder as they are, are
// converted from YUV to YUV, or are drawn in RGB (turned, cropped): each output picture must be
// the source picture shown at its time (the latest one at or before it), in the right colours,
// at the right size and count, black in gaps; and frames that need no conversion must not get
// one.
#include "av/export_session.h"
#include "support/fixtures.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace av;

namespace {

struct Source {
    QSize size = QSize(320, 240);
    QString rate = "30";
    QStringList encode{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    QString filter; // after the pattern, before encoding
    QString ext = "mp4";
    double seconds = 1;
    int rotate = 0;     // degrees in the display matrix
    bool shares = true; // its frames go to the encoder as decoded
};

struct Piece {
    int source; // -1: a gap
    double start, in, out;
};

struct Case {
    const char* name;
    QList<Source> sources;
    QList<Piece> pieces;
    QSize outSize;
    QString outRate; // as ffprobe reports it; empty: not checked
    std::optional<QRect> crop; // a video composition showing this part of the first source
    // Per source, where its picture lies in the output when it is another shape (scaled to
    // fit, centred on black); none: it fills the output.
    QList<std::optional<QRect>> places = {};
};

const QStringList kX264{"-c:v", "libx264", "-preset", "ultrafast"};

QList<Case> cases() {
    Source plain;
    Source wide = plain;
    wide.size = QSize(328, 184);
    Source portrait = plain;
    portrait.size = QSize(1080, 1920);
    portrait.seconds = 0.5;
    Source ntsc = plain;
    ntsc.rate = "30000/1001";
    Source vfr = plain;
    vfr.filter = "select='lt(n\\,10)+not(mod(n\\,3))'";
    vfr.encode << "-fps_mode" << "vfr";
    Source odd = plain;
    odd.size = QSize(321, 241);
    odd.encode = QStringList{"-c:v", "ffv1", "-pix_fmt", "yuv420p"};
    odd.ext = "mkv";
    Source hd = plain;
    hd.encode << "-colorspace" << "bt709" << "-color_primaries" << "bt709" << "-color_trc" << "bt709";
    Source full = plain;
    full.encode = kX264 + QStringList{"-pix_fmt", "yuvj420p"};
    full.shares = false;
    Source fullTagged = plain; // full range said by the container, not by the pixel format
    fullTagged.encode = QStringList{"-c:v", "ffv1", "-pix_fmt", "yuv420p", "-color_range", "pc"};
    fullTagged.ext = "mkv";
    fullTagged.shares = false;
    Source deep = plain;
    deep.encode = kX264 + QStringList{"-pix_fmt", "yuv420p10le"};
    deep.shares = false;
    Source wideChroma = plain;
    wideChroma.encode = kX264 + QStringList{"-pix_fmt", "yuv422p"};
    wideChroma.shares = false;
    Source turned = plain;
    turned.rotate = 90;
    turned.shares = false;
    Source small = plain;
    small.size = QSize(160, 120);
    small.shares = false; // scaled up to the canvas
    Source otherMatrix = plain;
    otherMatrix.shares = false; // BT.601 into BT.709: turned through RGB
    Source cropped = plain;
    cropped.shares = false;
    Source landscape = plain; // beside a turned clip, which makes the output portrait
    landscape.shares = false;
    Source wide169 = plain;
    wide169.size = QSize(320, 180);
    wide169.shares = false;
    Source tall = plain; // narrower than the output, as tall
    tall.size = QSize(160, 240);
    tall.shares = false;

    const QList<Piece> whole{{0, 0, 0, 1}};
    return {
        {"plain yuv420p", {plain}, whole, {320, 240}, "30/1", {}},
        {"width not a multiple of 16", {wide}, whole, {328, 184}, "30/1", {}},
        {"portrait 1080x1920", {portrait}, {{0, 0, 0, 0.5}}, {1080, 1920}, "30/1", {}},
        {"29.97 fps", {ntsc}, {{0, 0, 0, 0.9}}, {320, 240}, "30000/1001", {}},
        {"variable frame rate", {vfr}, {{0, 0, 0, 0.9}}, {320, 240}, {}, {}},
        {"odd size", {odd}, whole, {320, 240}, "30/1", {}},
        {"BT.709", {hd}, whole, {320, 240}, "30/1", {}},
        {"full range", {full}, whole, {320, 240}, "30/1", {}},
        {"full range yuv420p", {fullTagged}, whole, {320, 240}, "30/1", {}},
        {"10-bit", {deep}, whole, {320, 240}, "30/1", {}},
        {"4:2:2", {wideChroma}, whole, {320, 240}, "30/1", {}},
        {"rotated", {turned}, whole, {240, 320}, "30/1", {}},
        {"mixed sizes and a gap",
         {plain, small},
         {{0, 0, 0, 0.5}, {-1, 0.5, 0, 0.3}, {1, 0.8, 0.2, 0.7}},
         {320, 240},
         "30/1",
         {}},
        {"BT.709 then BT.601",
         {hd, otherMatrix},
         {{0, 0, 0, 0.5}, {1, 0.5, 0, 0.5}},
         {320, 240},
         "30/1",
         {}},
        {"crop", {cropped}, whole, {160, 120}, "30/1", QRect(40, 30, 160, 120)},
        // The largest picture sets the output; a picture of another shape keeps its own.
        {"turned beside upright",
         {turned, landscape},
         {{0, 0, 0, 0.5}, {1, 0.5, 0, 0.5}},
         {240, 320},
         "30/1",
         {},
         {std::nullopt, QRect(0, 70, 240, 180)}},
        {"16:9 beside 4:3",
         {plain, wide169, tall},
         {{0, 0, 0, 0.4}, {1, 0.4, 0, 0.4}, {2, 0.8, 0, 0.4}},
         {320, 240},
         "30/1",
         {},
         {std::nullopt, QRect(0, 30, 320, 180), QRect(80, 0, 160, 240)}},
    };
}

QString makeSource(const QTemporaryDir& dir, int index, const Source& s) {
    const QString path = dir.filePath(QStringLiteral("source-%1.%2").arg(index).arg(s.ext));
    QString pattern = QStringLiteral("testsrc2=size=%1x%2:rate=%3:duration=%4")
                          .arg(s.size.width())
                          .arg(s.size.height())
                          .arg(s.rate)
                          .arg(s.seconds);
    if (!s.filter.isEmpty())
        pattern += "," + s.filter;
    if (!fixtures::ffmpeg(QStringList{"-f", "lavfi", "-i", pattern} + s.encode + QStringList{path}))
        return {};
    if (s.rotate == 0)
        return path;
    // The command keeps a display matrix asked for only when it copies the stream.
    const QString turned = dir.filePath(QStringLiteral("turned-%1.%2").arg(index).arg(s.ext));
    return fixtures::ffmpeg({"-i", path, "-c", "copy", "-metadata:s:v:0",
                             QStringLiteral("rotate=%1").arg(s.rotate), turned})
               ? turned
               : QString();
}

// Presentation times of the first video stream's frames, in seconds.
QList<double> frameTimes(const QString& path) {
    const QByteArray out = fixtures::run(
        "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                    "frame=best_effort_timestamp_time", "-of", "csv=p=0", path});
    QList<double> times;
    for (const QByteArray& line : out.split('\n'))
        if (!line.trimmed().isEmpty())
            times << line.trimmed().toDouble();
    return times;
}

// Every frame as the ffmpeg command decodes it (turned upright), `filter` applied, at `size`.
QList<QImage> decode(const QString& path, const QString& filter, QSize size) {
    const QString scale =
        QStringLiteral("scale=%1:%2:flags=bicubic").arg(size.width()).arg(size.height());
    const QByteArray raw = fixtures::run(
        "ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-map", "0:v:0",
                   "-fps_mode", "passthrough", "-vf", filter.isEmpty() ? scale : filter + "," + scale,
                   "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    const qsizetype bytes = qsizetype(size.width()) * size.height() * 3;
    QList<QImage> frames;
    for (qsizetype at = 0; at + bytes <= raw.size(); at += bytes)
        frames << QImage(reinterpret_cast<const uchar*>(raw.constData() + at), size.width(),
                         size.height(), size.width() * 3, QImage::Format_RGB888)
                      .copy();
    return frames;
}

QString videoField(const QJsonObject& probe, const QString& field) {
    for (const QJsonValue& v : probe.value("streams").toArray())
        if (v.toObject().value("codec_type").toString() == "video")
            return v.toObject().value(field).toVariant().toString();
    return {};
}

int64_t t(double seconds) {
    return ticksFromSeconds(seconds);
}

} // namespace

class TestReencodePictures : public QObject {
    Q_OBJECT

private slots:
    void picturesMatchTheSources_data();
    void picturesMatchTheSources();
};

void TestReencodePictures::picturesMatchTheSources_data() {
    QTest::addColumn<int>("index");
    const QList<Case> all = cases();
    for (int i = 0; i < all.size(); ++i)
        QTest::newRow(all[i].name) << i;
}

void TestReencodePictures::picturesMatchTheSources() {
    QFETCH(int, index);
    const Case c = cases()[index];
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList paths;
    for (int i = 0; i < c.sources.size(); ++i) {
        paths << makeSource(dir, i, c.sources[i]);
        QVERIFY(!paths.last().isEmpty());
    }
    QList<Edit> edits;
    double end = 0;
    for (const Piece& p : c.pieces) {
        const int64_t length = t(p.out - p.in);
        edits << (p.source < 0 ? Edit{QString(), t(p.start), length, 0, 0}
                               : Edit{paths[p.source], t(p.start), length, t(p.in), length});
        end = std::max(end, p.start + p.out - p.in);
    }
    Composition comp;
    comp.tracks = {Track{MediaType::video, edits}};
    const QString out = dir.filePath("out.mp4");
    ExportSession session(comp, out, ExportPreset::highestQuality);
    if (c.crop) {
        VideoComposition vc;
        vc.renderSize = c.crop->size();
        vc.instructions = {{0, t(end), QPointF(-c.crop->x(), -c.crop->y())}};
        session.setVideoComposition(vc);
    }
    session.exportSynchronously();
    QVERIFY2(session.status() == ExportStatus::completed,
             qPrintable(session.error().value_or(QString())));

    const QJsonObject probe = fixtures::probe(out);
    QCOMPARE(videoField(probe, "width").toInt(), c.outSize.width());
    QCOMPARE(videoField(probe, "height").toInt(), c.outSize.height());
    QCOMPARE(videoField(probe, "pix_fmt"), QStringLiteral("yuv420p"));
    if (!c.outRate.isEmpty())
        QCOMPARE(videoField(probe, "r_frame_rate"), c.outRate);

    // Small pictures compare quickly; the portrait one is compared at a quarter of its size.
    const QSize compare = c.outSize.width() > 400 ? c.outSize / 4 : c.outSize;
    const QList<double> outTimes = frameTimes(out);
    const QList<QImage> outFrames = decode(out, {}, compare);
    QCOMPARE(outFrames.size(), outTimes.size());
    // One output frame per frame time before the end.
    const QStringList rate = videoField(probe, "r_frame_rate").split('/');
    const double frame = rate.value(1).toDouble() / rate.value(0).toDouble();
    QVERIFY(frame > 0);
    QCOMPARE(outTimes.size(), int(std::ceil(end / frame - 1e-6)));

    QList<QList<QImage>> sourceFrames;
    QList<QList<double>> sourceTimes;
    for (int i = 0; i < paths.size(); ++i) {
        const QString& path = paths[i];
        QString filter = c.crop ? QStringLiteral("crop=%1:%2:%3:%4")
                                      .arg(c.crop->width())
                                      .arg(c.crop->height())
                                      .arg(c.crop->x())
                                      .arg(c.crop->y())
                                : QString();
        if (const std::optional<QRect> place = c.places.value(i))
            filter = QStringLiteral("scale=%1:%2:flags=bicubic,pad=%3:%4:%5:%6:black")
                         .arg(place->width())
                         .arg(place->height())
                         .arg(c.outSize.width())
                         .arg(c.outSize.height())
                         .arg(place->x())
                         .arg(place->y());
        sourceFrames << decode(path, filter, compare);
        sourceTimes << frameTimes(path);
        QCOMPARE(sourceFrames.last().size(), sourceTimes.last().size());
    }

    QImage black(compare, QImage::Format_RGB888);
    black.fill(Qt::black);
    int64_t shareable = 0;
    for (int n = 0; n < outTimes.size(); ++n) {
        const double at = n * frame; // the output's own timestamps start where it starts
        const auto p = std::find_if(c.pieces.begin(), c.pieces.end(), [&](const Piece& piece) {
            return at + 1e-6 >= piece.start && at + 1e-6 < piece.start + piece.out - piece.in;
        });
        QVERIFY(p != c.pieces.end());
        const QString where = QStringLiteral("frame %1 at %2 s").arg(n).arg(at);
        if (p->source < 0) {
            QVERIFY2(fixtures::meanDiff(outFrames[n], black) < 3, qPrintable(where));
            continue;
        }
        shareable += c.sources[p->source].shares ? 1 : 0;
        // The latest source frame at or before the mapped time.
        const QList<double>& times = sourceTimes[p->source];
        const double mapped = p->in + (at - p->start) + 0.0004;
        int expected = 0;
        while (expected + 1 < times.size() && times[expected + 1] <= mapped)
            ++expected;
        const QList<QImage>& frames = sourceFrames[p->source];
        const double diff = fixtures::meanDiff(outFrames[n], frames[expected]);
        QVERIFY2(diff < 4, qPrintable(QStringLiteral("%1: differs by %2").arg(where).arg(diff)));
        QVERIFY2(fixtures::closestFrame(frames, outFrames[n]) == expected,
                 qPrintable(QStringLiteral("%1: not source frame %2").arg(where).arg(expected)));
    }
    QCOMPARE(session.sharedFrames(), shareable);
}

QTEST_GUILESS_MAIN(TestReencodePictures)
#include "tst_reencode_pictures.moc"
