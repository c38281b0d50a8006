// The export session against the ffmpeg command as the oracle: a passthrough must be the
// sources' own packets and show exactly the timeline's frames; a re-encode must keep the
// frame count and order and write the container it is asked for.
#include "av/export_session.h"
#include "support/export_support.h"
#include "av/mp4_edit_lists.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>
#include <future>
#include <thread>

using namespace av;

namespace {

using fixtures::packetHashes;

QByteArray pcm(const QString& path) {
    // This read honours edit lists, so it is the sound a player would give. The result has 4 bytes
    // per stereo sample, 192000 per second.
    return fixtures::run("ffmpeg",
                         {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-map",
                          "0:a:0", "-f", "s16le", "-ac", "2", "-ar", "48000", "-"});
}

double streamDuration(const QJsonObject& probe, const QString& type) {
    // ffprobe writes durations as strings. The first stream of the type counts; -1 for a missing
    // stream lies far outside the tolerances used below, so its absence fails the comparison.
    for (const QJsonValue& v : probe.value("streams").toArray())
        if (v.toObject().value("codec_type").toString() == type)
            return v.toObject().value("duration").toString().toDouble();
    return -1;
}

QString codecOf(const QJsonObject& probe, const QString& type) {
    // A missing stream gives an empty string, which is what the data rows state for outputs
    // without a picture.
    for (const QJsonValue& v : probe.value("streams").toArray())
        if (v.toObject().value("codec_type").toString() == type)
            return v.toObject().value("codec_name").toString();
    return {};
}

int64_t t(double seconds) {
    return ticksFromSeconds(seconds);
}

// The hashes of every frame a decode of the file presents, in order, none dropped for its time.
QStringList presentedFrameHashes(const QString& path) {
    QProcess p;
    // Without passthrough ffmpeg may repeat or drop frames to hold a steady rate, which would hide
    // or invent frames at the joins.
    p.start(QStringLiteral("ffmpeg"),
            {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-map", "0:v:0",
             "-fps_mode", "passthrough", "-f", "framemd5", "-"});
    // The result of the wait is not looked at: a run that fails or times out leaves too few
    // hashes, and the callers compare counts or whole lists.
    p.waitForFinished(120000);
    QStringList hashes;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            hashes << QString::fromLatin1(line.split(',').last().trimmed());
    return hashes;
}

// The luma plane of every picture a decode of the file presents.
QList<QByteArray> lumaFrames(const QString& path) {
    const QJsonObject probe = fixtures::probe(path);
    int w = 0, h = 0;
    for (const QJsonValue& v : probe.value("streams").toArray())
        if (v.toObject().value("codec_type").toString() == "video") {
            w = v.toObject().value("width").toInt();
            h = v.toObject().value("height").toInt();
            break;
        }
    // Every picture once, whatever its time (a cut between frames shows a frame for less
    // than a frame's time, which a decode at a constant rate would drop).
    const QByteArray raw = fixtures::run(
        "ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-map", "0:v:0",
                   "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    QList<QByteArray> frames;
    for (qsizetype at = 0; w > 0 && h > 0 && at + w * h <= raw.size(); at += w * h)
        frames << raw.mid(at, w * h);
    return frames;
}

double lumaPsnr(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size() || a.isEmpty())
        return 0;
    double sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const double d = double(uchar(a[i])) - double(uchar(b[i]));
        sum += d * d;
    }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

// The pictures `out` shows against the source pictures `want` (indices into `source`'s
// frames): the same number, each the same picture or, where the frames at a cut were encoded
// again, one at least 42 dB close to it. Returns the worst PSNR (99 when all are identical).
double worstPsnr(const QString& out, const QString& source, const QList<int>& want) {
    const QList<QByteArray> a = lumaFrames(out);
    const QList<QByteArray> b = lumaFrames(source);
    if (a.size() != want.size())
        return -1;
    double worst = 99;
    for (qsizetype i = 0; i < a.size(); ++i)
        worst = std::min(worst, want[i] < b.size() ? lumaPsnr(a[i], b[want[i]]) : 0.0);
    return worst;
}

QList<int> range(int from, int count) {
    QList<int> r;
    for (int i = 0; i < count; ++i)
        r << from + i;
    return r;
}

Edit piece(const QString& path, double timelineStart, double in, double out) {
    // Takes in and out points in source time and uses their distance for both durations, so a
    // piece always plays at normal speed. piece(src, 1.7, 0.4, 1.1) shows source 0.4 to 1.1 s at
    // 1.7 to 2.4 s.
    return Edit{path, t(timelineStart), t(out - in), t(in), t(out - in)};
}

Edit gap(double start, double duration) {
    // The empty path is what marks the gap; the source fields mean nothing then and stay 0.
    return Edit{QString(), t(start), t(duration), 0, 0};
}

// A test source: H.264 at 30 frames per second with a keyframe every second, and AAC.
QString makeSource(const QTemporaryDir& dir, const QString& name, int bframes, double seconds = 5,
                   int width = 320, int height = 240) {
    const QString path = dir.filePath(name);
    // The fixed interval with scene cuts switched off puts keyframes at frames 0, 30, 60 and so on
    // whatever the picture does. The tests count on that when they work out which packets precede
    // an in point.
    const bool ok = fixtures::ffmpeg(
        {"-f",
         "lavfi",
         "-i",
         QStringLiteral("testsrc2=size=%1x%2:rate=30:duration=%3")
             .arg(width)
             .arg(height)
             .arg(seconds),
         "-f",
         "lavfi",
         "-i",
         QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds),
         "-c:v",
         "libx264",
         "-preset",
         "ultrafast",
         "-pix_fmt",
         "yuv420p",
         "-g",
         "30",
         "-keyint_min",
         "30",
         "-sc_threshold",
         "0",
         "-bf",
         QString::number(bframes),
         "-c:a",
         "aac",
         "-b:a",
         "128k",
         "-shortest",
         path});
    return ok ? path : QString();
}

// The top-level box types of an MPEG-4 file, in order.
QList<QByteArray> topLevelBoxes(const QString& path) {
    QFile f(path);
    QList<QByteArray> types;
    if (!f.open(QIODevice::ReadOnly))
        return types;
    qint64 at = 0;
    while (at + 8 <= f.size() && f.seek(at)) {
        const QByteArray h = f.read(16);
        // A box starts with a 32-bit size, high byte first, then four letters of type. The size
        // counts the header itself, so adding it to the position leads to the next box.
        quint64 size =
            (quint64(uchar(h[0])) << 24) | (uchar(h[1]) << 16) | (uchar(h[2]) << 8) | uchar(h[3]);
        // A size of 1 says that the real one follows the type in 8 bytes. The first turn of the
        // loop throws the 1 away, and the others shift in a byte at a time.
        if (size == 1)
            for (int i = 8; i < 16; ++i)
                size = (i == 8 ? 0 : size << 8) | uchar(h[i]);
        types << h.mid(4, 4);
        // A size below 8 cannot cover its own header; 0 stands for a box that runs to the end of
        // the file. Stepping on by 0 would read the same box for ever. The type is already in the
        // list by then.
        if (size < 8)
            break;
        at += qint64(size);
    }
    return types;
}

constexpr auto run = &support::runExport;

} // namespace

class TestExportSession : public QObject {
    Q_OBJECT
private slots:
    void passthroughIsFrameExact_data();
    void passthroughIsFrameExact();
    void passthroughFailsWhenNotExact_data();
    void passthroughFailsWhenNotExact();
    void passthroughCutsAtCleanRandomAccess();
    void passthroughOfEveryCodecAndShapeKeepsItsSamples_data();
    void passthroughOfEveryCodecAndShapeKeepsItsSamples();
    void passthroughWaveIsSampleExact();
    void passthroughOfMuchDataKeepsEveryByte();
    void fastStartMovesIndexInFront();
    void fastStartOnAFullDiskSaysSo();
    void reencodeKeepsFramesAndNamesItsContainer_data();
    void reencodeKeepsFramesAndNamesItsContainer();
    void reencodeFillsGapsAndEvensSizes();
    void sourceDeletedDuringExportFails();
    void reencodeOfABrokenSourceFails_data();
    void reencodeOfABrokenSourceFails();
    void fragmentedSourcesAreCopiedExactly_data();
    void fragmentedSourcesAreCopiedExactly();
    void reencodeOfAFragmentedSourceCutShortEnds();
    void reencodedStreamsLastAsLongAsTheTimeline_data();
    void reencodedStreamsLastAsLongAsTheTimeline();
    void cancelledRunEndsAndLeavesNothing_data();
    void cancelledRunEndsAndLeavesNothing();
};

void TestExportSession::passthroughIsFrameExact_data() {
    QTest::addColumn<QString>("ext");
    QTest::addColumn<int>("bframes");
    QTest::addColumn<int>("fileType");
    QTest::addColumn<bool>("fastStart");
    QTest::addColumn<QString>("brand");
    QTest::addColumn<bool>("midFrame");
    QTest::newRow("mp4, no B-frames")
        << "mp4" << 0 << int(FileType::mpeg4) << true << "isom" << false;
    QTest::newRow("mp4, B-frames") << "mp4" << 3 << int(FileType::mpeg4) << true << "isom" << false;
    QTest::newRow("mp4, B-frames, trims inside frames")
        << "mp4" << 3 << int(FileType::mpeg4) << true << "isom" << true;
    // The one row without the fast start: here the index must stay behind the media, so the
    // setting is checked both ways.
    QTest::newRow("mov, B-frames, index at the end")
        << "mov" << 3 << int(FileType::quickTimeMovie) << false << "qt  " << false;
}

// Two pieces of one source, each trimmed between keyframes, in reverse source order.
void TestExportSession::passthroughIsFrameExact() {
    QFETCH(QString, ext);
    QFETCH(int, bframes);
    QFETCH(int, fileType);
    QFETCH(bool, fastStart);
    QFETCH(QString, brand);
    QFETCH(bool, midFrame);
    QTemporaryDir dir;
    const QString src = makeSource(dir, "src.mp4", bframes);
    QVERIFY(!src.isEmpty());

    // Frames 45..95 then 12..32 of the source. Inside frames, the frame on screen at the in
    // point opens the piece and a frame that starts before the out point is shown.
    const double d = midFrame ? 0.01 : 0;
    Composition comp;
    const QList<Edit> pieces{piece(src, 0, 1.5 + d, 3.2 + d), piece(src, 1.7, 0.4 + d, 1.1 + d)};
    Track video{MediaType::video, pieces};
    Track audio{MediaType::audio, pieces};
    comp.tracks = {video, audio};
    const QString out = dir.filePath("out." + ext);
    ExportSession s(comp, out, ExportPreset::passthrough);
    s.setOutputFileType(FileType(fileType));
    s.setShouldOptimizeForNetworkUse(fastStart);
    QVERIFY(run(s));
    QCOMPARE(s.progress(), 1.0f);

    // Shown frames: exactly the timeline's. The source's own pictures from the IDR picture
    // after each in point; before it, pictures encoded again that look the same.
    const QStringList source = fixtures::videoFrameHashes(src);
    QCOMPARE(source.size(), 150);
    const QStringList expected = source.mid(45, 51 + midFrame) + source.mid(12, 21 + midFrame);
    const QStringList shown = fixtures::videoFrameHashes(out);
    QCOMPARE(shown.size(), expected.size());
    // Frames 60..92 (with B-frames, those after the last clean boundary before the out point
    // are encoded again too).
    QCOMPARE(shown.mid(15, 33), expected.mid(15, 33));
    QCOMPARE(shown.mid(51 + midFrame + 18, 1), expected.mid(51 + midFrame + 18, 1)); // 30
    const double psnr = worstPsnr(out, src, range(45, 51 + midFrame) + range(12, 21 + midFrame));
    QVERIFY2(psnr >= 42, qPrintable(QString::number(psnr)));

    // Stored packets: every one shown; the source's bytes but for the frames before the IDR
    // picture after each in point.
    QCOMPARE(packetHashes(out, "v:0").size(), expected.size());
    for (const QString& stream : {QStringLiteral("v:0"), QStringLiteral("a:0")}) {
        const QStringList srcPackets = packetHashes(src, stream);
        const QStringList outPackets = packetHashes(out, stream);
        QVERIFY(!outPackets.isEmpty());
        int foreign = 0;
        for (const QString& h : outPackets)
            foreign += srcPackets.contains(h) ? 0 : 1;
        // The frames before the IDR pictures at 2.0 and 1.0 s, and with B-frames those
        // after the last clean boundary before each out point; the few AAC packets around
        // the join, encoded again so that the decoder's overlap does not burst there.
        QVERIFY2(foreign <= (stream == "v:0" ? 15 + 18 + 2 * bframes : 6),
                 qPrintable(stream + ": " + QString::number(foreign) + " packets not from the source"));
    }

    const QJsonObject probe = fixtures::probe(out);
    QCOMPARE(codecOf(probe, "video"), QStringLiteral("h264"));
    QCOMPARE(codecOf(probe, "audio"), QStringLiteral("aac"));
    QCOMPARE(
        probe.value("format").toObject().value("tags").toObject().value("major_brand").toString(),
        brand);
    const QList<QByteArray> boxes = topLevelBoxes(out);
    QCOMPARE(boxes.indexOf("moov") < boxes.indexOf("mdat"), fastStart);
    QVERIFY(std::abs(streamDuration(probe, "video") - 2.4) <= 1.0 / 30 + 1e-6);
    QVERIFY(std::abs(streamDuration(probe, "audio") - 2.4) <= 1.0 / 30 + 1e-6);
    // Decoded audio lasts the timeline too.
    const double seconds = pcm(out).size() / (48000.0 * 4);
    QVERIFY2(std::abs(seconds - 2.4) <= 0.05, qPrintable(QString::number(seconds)));
}

void TestExportSession::passthroughFailsWhenNotExact_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("codec parameters differ") << "differ";
    QTest::newRow("speed change") << "speed";
    QTest::newRow("AAC into WAV") << "wav";
    QTest::newRow("video composition") << "composed";
    QTest::newRow("no tracks") << "empty";
    QTest::newRow("source deleted") << "deleted";
    QTest::newRow("gap in the video row") << "gap";
}

// Every case fails rather than writing a file that does not show the timeline, and leaves
// nothing at the destination.
void TestExportSession::passthroughFailsWhenNotExact() {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString a = makeSource(dir, "a.mp4", 0, 3);
    QVERIFY(!a.isEmpty());
    Composition comp;
    QString out = dir.filePath("out.mp4");
    FileType type = FileType::mpeg4;
    std::optional<VideoComposition> vc;
    if (kind == "differ") {
        const QString b = makeSource(dir, "b.mp4", 0, 3, 352, 288);
        comp.tracks = {Track{MediaType::video, {piece(a, 0, 0.5, 1.5), piece(b, 1, 0.5, 1.5)}}};
    } else if (kind == "speed") {
        comp.tracks = {Track{MediaType::video, {Edit{a, 0, t(2), t(0.5), t(1)}}}};
    } else if (kind == "wav") {
        comp.tracks = {Track{MediaType::audio, {piece(a, 0, 0.5, 1.5)}}};
        out = dir.filePath("out.wav");
        type = FileType::wave;
    } else if (kind == "composed") {
        comp.tracks = {Track{MediaType::video, {piece(a, 0, 0.5, 1.5)}}};
        vc = VideoComposition{QSizeF(160, 120), 1, 30, {}};
    } else if (kind == "gap") {
        // An empty edit inside the track is not read back frame-exact: re-encoded instead.
        comp.tracks = {Track{MediaType::video,
                             {piece(a, 0, 0.5, 1.5), gap(1.0, 0.5), piece(a, 1.5, 1.5, 2.5)}}};
    } else if (kind == "deleted") {
        comp.tracks = {Track{MediaType::video, {piece(a, 0, 0.5, 1.5)}}};
        QVERIFY(QFile::remove(a));
    }
    ExportSession s(comp, out, ExportPreset::passthrough);
    s.setOutputFileType(type);
    s.setVideoComposition(vc);
    s.exportSynchronously();
    QCOMPARE(s.status(), ExportStatus::failed);
    QVERIFY(s.error().has_value() && !s.error()->isEmpty());
    QVERIFY(!QFileInfo::exists(out));
    if (kind == "deleted")
        QVERIFY2(s.error()->contains("a.mp4"), qPrintable(*s.error()));
}

// A piece that starts at an HEVC clean random access picture, whose leading pictures refer
// to the GOP before it: its frames up to the next IDR picture (here the whole piece, the
// file's only IDR picture being its first) are encoded again, and every frame of the
// timeline is shown once, in order.
void TestExportSession::passthroughCutsAtCleanRandomAccess() {
    QTemporaryDir dir;
    const QString h = dir.filePath("open.mp4");
    QVERIFY(fixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=3",
                              "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                              "log-level=error:open-gop=1:keyint=30:min-keyint=30:scenecut=0",
                              "-tag:v", "hvc1", "-pix_fmt", "yuv420p", h}));
    Composition comp;
    comp.tracks = {Track{MediaType::video, {piece(h, 0, 0.2, 0.6), piece(h, 0.4, 1.0, 1.5)}}};
    const QString out = dir.filePath("out.mp4");
    ExportSession s(comp, out, ExportPreset::passthrough);
    s.setOutputFileType(FileType::mpeg4);
    s.exportSynchronously();
    QCOMPARE(s.status(), ExportStatus::completed);
    const QStringList src = presentedFrameHashes(h);
    QCOMPARE(src.size(), 90);
    QCOMPARE(presentedFrameHashes(out).size(), 12 + 15);
    QVERIFY(fixtures::ffmpeg({"-i", h, "-c:v", "ffv1", dir.filePath("src.mkv")}));
    const double psnr = worstPsnr(out, dir.filePath("src.mkv"), range(6, 12) + range(30, 15));
    QVERIFY2(psnr >= 42, qPrintable(QString::number(psnr)));
}

// Some 25 MB of incompressible pictures, so the sample data goes out in several large
// writes while more is read: the stored video packets are exactly the sources' from the
// IDR picture after each in point, in order, and nothing else but the frames before it
// encoded again.
void TestExportSession::passthroughOfMuchDataKeepsEveryByte() {
    QTemporaryDir dir;
    const QString src = dir.filePath("noise.mp4");
    QVERIFY(fixtures::ffmpeg({"-f",
                              "lavfi",
                              "-i",
                              "nullsrc=s=480x270:r=30:d=4,geq=lum='random(1)*255':cb=128:cr=128",
                              "-f",
                              "lavfi",
                              "-i",
                              "anoisesrc=r=48000:d=4",
                              "-c:v",
                              "libx264",
                              "-preset",
                              "ultrafast",
                              "-qp",
                              "1",
                              "-g",
                              "30",
                              "-keyint_min",
                              "30",
                              "-sc_threshold",
                              "0",
                              "-bf",
                              "0",
                              "-c:a",
                              "aac",
                              "-shortest",
                              src}));
    QVERIFY(QFileInfo(src).size() > 20'000'000);
    const QString other = dir.filePath("other.mp4");
    QVERIFY(QFile::copy(src, other));
    Composition comp;
    const QList<Edit> pieces{piece(src, 0, 1.5, 3.2), piece(other, 1.7, 0.4, 1.1),
                             piece(src, 2.4, 2.0, 3.9)};
    comp.tracks = {Track{MediaType::video, pieces}, Track{MediaType::audio, pieces}};
    const QString out = dir.filePath("out.mp4");
    ExportSession s(comp, out, ExportPreset::passthrough);
    s.setOutputFileType(FileType::mpeg4);
    s.setShouldOptimizeForNetworkUse(true);
    QVERIFY(run(s));

    const QStringList srcPackets = packetHashes(src, "v:0");
    QCOMPARE(srcPackets.size(), 120);
    // Each piece's samples from the IDR picture after its in point to the last frame that
    // starts before its out point, the frames before that IDR picture encoded again.
    const QStringList stored = packetHashes(out, "v:0");
    QCOMPARE(stored.size(), 51 + 21 + 57);
    QCOMPARE(stored.mid(15, 36), srcPackets.mid(60, 36));
    QCOMPARE(stored.mid(51 + 18, 3), srcPackets.mid(30, 3));
    QCOMPARE(stored.mid(72, 57), srcPackets.mid(60, 57));
    const QStringList srcSound = packetHashes(src, "a:0");
    for (const QString& h : packetHashes(out, "a:0"))
        QVERIFY2(srcSound.contains(h), qPrintable("audio packet not from the source: " + h));
    const QStringList source = fixtures::videoFrameHashes(src);
    const QStringList shown = fixtures::videoFrameHashes(out);
    QCOMPARE(shown.size(), 51 + 21 + 57);
    QCOMPARE(shown.mid(15, 36), source.mid(60, 36));
    QCOMPARE(shown.mid(72, 57), source.mid(60, 57));
}

// PCM is cut at sample positions; gaps are silence.
void TestExportSession::passthroughOfEveryCodecAndShapeKeepsItsSamples_data() {
    QTest::addColumn<QString>("ext");
    QTest::addColumn<int>("fileType");
    QTest::addColumn<QStringList>("encode");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("videoCodec"); // empty: sound only
    QTest::addColumn<QString>("audioCodec");
    // B-frames make the stored order differ from the display order, so the copy has to carry both
    // decode and display times over.
    const QStringList h264{"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2"};
    const QStringList hevc{"-c:v",      "libx265",      "-preset",
                           "ultrafast", "-x265-params", "log-level=error:open-gop=0",
                           "-tag:v",    "hvc1"};
    const QStringList aac{"-c:a", "aac", "-b:a", "96k"};
    QTest::newRow("H.264 and AAC, portrait")
        << "mp4" << int(FileType::mpeg4) << (h264 + aac) << "180x320"
        << "h264"
        << "aac";
    // 322 by 242 is no multiple of 8, so the coded picture is larger than the visible one and the
    // cropping noted in the stream must survive the copy.
    QTest::newRow("HEVC and AAC, odd width")
        << "mp4" << int(FileType::mpeg4) << (hevc + aac) << "322x242"
        << "hevc"
        << "aac";
    QTest::newRow("H.264 and PCM in a movie")
        << "mov" << int(FileType::quickTimeMovie) << (h264 + QStringList{"-c:a", "pcm_s16le"})
        << "320x240"
        << "h264"
        << "pcm_s16le";
    // With -vn the encode drops the picture, so the size in this row has no effect on the file.
    QTest::newRow("ALAC, sound only")
        << "m4a" << int(FileType::appleM4A) << QStringList{"-vn", "-c:a", "alac"} << "320x240"
        << ""
        << "alac";
}

// Pieces of two sources, one of them twice and the two taking turns: what is stored is the
// sources' samples, and the frames shown are the timeline's.
void TestExportSession::passthroughOfEveryCodecAndShapeKeepsItsSamples() {
    QFETCH(QString, ext);
    QFETCH(int, fileType);
    QFETCH(QStringList, encode);
    QFETCH(QString, size);
    QFETCH(QString, videoCodec);
    QFETCH(QString, audioCodec);
    QTemporaryDir dir;
    QStringList sources;
    for (const QString& name : {QStringLiteral("a.") + ext, QStringLiteral("b.") + ext}) {
        const QString path = dir.filePath(name);
        QVERIFY(fixtures::ffmpeg(
            QStringList{"-f", "lavfi", "-i",
                        QStringLiteral("testsrc2=size=%1:rate=30:duration=4").arg(size), "-f",
                        "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4", "-g",
                        "30", "-keyint_min", "30", "-sc_threshold", "0", "-pix_fmt", "yuv420p"} +
            encode + QStringList{"-shortest", path}));
        sources << path;
    }
    const QList<Edit> pieces{piece(sources[0], 0, 0.5, 1.5), piece(sources[1], 1.0, 1.0, 2.0),
                             piece(sources[0], 2.0, 2.5, 3.5)};
    Composition comp;
    if (!videoCodec.isEmpty())
        comp.tracks.append(Track{MediaType::video, pieces});
    comp.tracks.append(Track{MediaType::audio, pieces});
    const QString out = dir.filePath("out." + ext);
    ExportSession s(comp, out, ExportPreset::passthrough);
    s.setOutputFileType(FileType(fileType));
    s.setShouldOptimizeForNetworkUse(true);
    QVERIFY(run(s));

    const QJsonObject probe = fixtures::probe(out);
    QCOMPARE(codecOf(probe, "audio"), audioCodec);
    QVERIFY(std::abs(streamDuration(probe, "audio") - 3.0) <= 1.0 / 30 + 1e-6);
    QStringList streams{QStringLiteral("a:0")};
    if (!videoCodec.isEmpty()) {
        QCOMPARE(codecOf(probe, "video"), videoCodec);
        const QStringList a = presentedFrameHashes(sources[0]);
        const QStringList b = presentedFrameHashes(sources[1]);
        QCOMPARE(a.size(), 120);
        const QStringList shown = presentedFrameHashes(out);
        const QStringList want = a.mid(15, 30) + b.mid(30, 30) + a.mid(75, 30);
        QCOMPARE(shown.size(), want.size());
        {
            // H.264 and HEVC are cut on one timeline: the pictures from each in point to the
            // next IDR picture are encoded again, the rest are the sources' own.
            QCOMPARE(shown.mid(15, 12), want.mid(15, 12));
            QCOMPARE(shown.mid(30, 30), want.mid(30, 30));
            QCOMPARE(shown.mid(75, 12), want.mid(75, 12));
            // One reference: a's 120 frames, then b's.
            QVERIFY(fixtures::ffmpeg({"-i", sources[0], "-i", sources[1], "-filter_complex",
                                      "[0:v][1:v]concat=n=2:v=1:a=0", "-c:v", "ffv1",
                                      dir.filePath("ab.mkv")}));
            const double psnr = worstPsnr(out, dir.filePath("ab.mkv"),
                                          range(15, 30) + range(150, 30) + range(75, 30));
            QVERIFY2(psnr >= 42, qPrintable(QString::number(psnr)));
        }
        streams << QStringLiteral("v:0");
    }
    if (audioCodec.startsWith("pcm")) {
        // PCM is cut to the sample: the sound is the sources' samples of the three pieces.
        streams.removeAll(QStringLiteral("a:0"));
        constexpr int kFrame = 4; // bytes per stereo 16-bit sample at 48 kHz
        const QByteArray a = pcm(sources[0]);
        const QByteArray b = pcm(sources[1]);
        const QByteArray want = a.mid(24000 * kFrame, 48000 * kFrame) +
                                b.mid(48000 * kFrame, 48000 * kFrame) +
                                a.mid(120000 * kFrame, 48000 * kFrame);
        QVERIFY(pcm(out) == want);
    }
    for (const QString& stream : streams) {
        const QStringList stored =
            packetHashes(sources[0], stream) + packetHashes(sources[1], stream);
        const QStringList copied = packetHashes(out, stream);
        QVERIFY(!copied.isEmpty());
        int foreign = 0;
        for (const QString& h : copied)
            foreign += stored.contains(h) ? 0 : 1;
        // The encoded pictures: 15 at each of the cuts at 0.5 and 2.5 s, and the two B-frames
        // after the last clean boundary before each out point; AAC: the few packets around
        // each of the two joins.
        const int allowed = stream == "v:0" ? 30 + 3 * 2 : audioCodec == "aac" ? 2 * 6 : 0;
        QVERIFY2(foreign <= allowed,
                 qPrintable(stream + ": " + QString::number(foreign) + " packets not from a source"));
    }
}

void TestExportSession::passthroughWaveIsSampleExact() {
    QTemporaryDir dir;
    const QString src = dir.filePath("tone.wav");
    // 997 and 48000 share no factor, so the tone falls back in step with the samples only after a
    // full second. A cut that is off by a few samples therefore does not match by chance.
    QVERIFY(
        fixtures::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=997:sample_rate=48000:duration=3",
                          "-ac", "2", "-c:a", "pcm_s16le", src}));
    Composition comp;
    comp.tracks = {Track{MediaType::audio,
                         {piece(src, 0, 0.25, 1.0), gap(0.75, 0.5), piece(src, 1.25, 2.0, 2.5)}}};
    const QString out = dir.filePath("out.wav");
    ExportSession s(comp, out, ExportPreset::passthrough);
    s.setOutputFileType(FileType::wave);
    QVERIFY(run(s));
    const QByteArray source = pcm(src);
    constexpr int kFrame = 4; // bytes per stereo 16-bit sample
    // At 48000 samples a second 0.25 s is sample 12000 and the piece is 36000 long; the gap of 0.5
    // s is 24000 samples of zeros; 2.0 s is sample 96000, again for 24000.
    const QByteArray expected = source.mid(12000 * kFrame, 36000 * kFrame) +
                                QByteArray(24000 * kFrame, '\0') +
                                source.mid(96000 * kFrame, 24000 * kFrame);
    const QByteArray got = pcm(out);
    // Sizes first, since the plain comparison after it only tells true from false and would not
    // show that the length was off.
    QCOMPARE(got.size(), expected.size());
    QVERIFY(got == expected);
    const QJsonObject probe = fixtures::probe(out);
    QCOMPARE(probe.value("format").toObject().value("format_name").toString(),
             QStringLiteral("wav"));
    QCOMPARE(codecOf(probe, "audio"), QStringLiteral("pcm_s16le"));
}

// The rewritten index sits in front of the media, with chunk offsets that still point at
// the right bytes, whether or not the muxer left room for it.
void TestExportSession::fastStartMovesIndexInFront() {
    QTemporaryDir dir;
    const QString src = makeSource(dir, "src.mp4", 0, 3);
    QVERIFY(!src.isEmpty());
    const QString copy = dir.filePath("plain.mp4");
    QVERIFY(fixtures::ffmpeg({"-i", src, "-c", "copy", copy})); // index at the end
    // Taken before the rewrite below, which changes this same file in place.
    const QStringList before = fixtures::videoFrameHashes(copy);
    // The two numbers of an edit use different clocks: the length counts in the movie's 1000 units
    // a second, the start in the track's own, where a frame is 512 units. So {1500, 512 * 3} is
    // 1.5 s from frame 3.
    QList<mp4::TrackEdits> edits{{1, {{1500, 512 * 3}, {3000, 512 * 40}}}};
    // An empty result means success; otherwise it holds the reason as text.
    QCOMPARE(mp4::rewriteEditLists(copy, 1000, edits, true), std::optional<QString>());
    QVERIFY(topLevelBoxes(copy).indexOf("moov") < topLevelBoxes(copy).indexOf("mdat"));
    uint32_t ts = 0;
    // Reads the edits back with the project's own parser, so the values and the movie clock are
    // checked directly and not only through what ffmpeg shows.
    const QList<mp4::TrackEdits> read = mp4::readEditLists(copy, &ts);
    QCOMPARE(ts, 1000u);
    QVERIFY(!read.isEmpty());
    QCOMPARE(read.first().edits, edits.first().edits);
    // 1.5 s from frame 3, then 3 s from frame 40: the packets still decode.
    const QStringList after = fixtures::videoFrameHashes(copy);
    // The first edit gives 45 frames, 3 to 47. The second asks for 90 from frame 40, but the file
    // ends at frame 89, so 50 are left: 95 in all.
    QCOMPARE(after.size(), 95);
    QCOMPARE(after.mid(0, 45), before.mid(3, 45));
    QCOMPARE(after.mid(45, 50), before.mid(40, 50));
}

// Moving the index in front needs room for a second copy; without it the system's reason is
// given and the file stays as it was.
void TestExportSession::fastStartOnAFullDiskSaysSo() {
    QTemporaryDir dir;
    const QString src = makeSource(dir, "src.mp4", 0, 2);
    QVERIFY(!src.isEmpty());
    QVERIFY(QDir(dir.path()).mkdir("small"));
    const qint64 size = QFileInfo(src).size();
    // The disk holds one and a half times the file plus 8 KiB. A file of 400 KiB gets 608 KiB: the
    // plain copy fits, but a second one beside it would need 800.
    fixtures::SmallDisk disk(dir.filePath("small"), QString::number(size * 3 / 2 / 1024 + 8) + "k");
    // Mounting needs rights that an ordinary user lacks, so the test is skipped there and not
    // failed.
    if (!disk.mounted())
        QSKIP("a small file system cannot be mounted here (needs root)");
    const QString copy = dir.filePath("small/plain.mp4");
    QVERIFY(fixtures::ffmpeg({"-i", src, "-c", "copy", copy})); // index at the end
    const QByteArray before = [&] {
        QFile f(copy);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QList<mp4::TrackEdits> edits{{1, {{1500, 512 * 3}}}};
    QCOMPARE(mp4::rewriteEditLists(copy, 1000, edits, true).value_or("written"),
             QStringLiteral("No space left on device"));
    QFile f(copy);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll() == before);
    // Hidden files are listed too, so a half-written second copy left behind under a dotted name
    // would be found.
    QCOMPARE(QDir(dir.filePath("small")).entryList(QDir::Files | QDir::Hidden),
             QStringList{"plain.mp4"});
}

// Per-frame PSNR of `a` against `b` (same frame count expected), as ffmpeg measures it.
QList<double> framePsnr(const QString& a, const QString& b) {
    const QByteArray out = fixtures::run(
        "ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", a, "-i", b, "-lavfi",
                   "[0:v]settb=AVTB,setpts=N[a];[1:v]settb=AVTB,setpts=N[b];[a][b]psnr=stats_file=-:"
                   "shortest=1", "-f",
                   "null", "-"});
    QList<double> values;
    for (const QByteArray& line : out.split('\n')) {
        const int at = line.indexOf("psnr_avg:");
        if (at >= 0)
            values << line.mid(at + 9).split(' ').first().toDouble();
    }
    return values;
}

QString streamField(const QJsonObject& probe, const QString& type, const QString& field) {
    // ffprobe writes some fields as numbers (width) and some as strings (bit_rate); going through
    // a variant gives text for both.
    for (const QJsonValue& v : probe.value("streams").toArray())
        if (v.toObject().value("codec_type").toString() == type)
            return v.toObject().value(field).toVariant().toString();
    return {};
}

// ffprobe reports the same format name for the whole MP4 family, so it is the brand that tells
// those rows apart. The composition has a picture in all rows; an empty video codec says that a
// container for sound must leave it out.
void TestExportSession::reencodeKeepsFramesAndNamesItsContainer_data() {
    QTest::addColumn<QString>("ext");
    QTest::addColumn<int>("fileType");
    QTest::addColumn<QString>("formatName");
    QTest::addColumn<QString>("brand");
    QTest::addColumn<QString>("videoCodec");
    QTest::addColumn<QString>("audioCodec");
    QTest::newRow("mp4") << "mp4" << int(FileType::mpeg4) << "mov,mp4,m4a,3gp,3g2,mj2"
                         << "isom"
                         << "h264"
                         << "aac";
    QTest::newRow("mov") << "mov" << int(FileType::quickTimeMovie) << "mov,mp4,m4a,3gp,3g2,mj2"
                         << "qt  "
                         << "h264"
                         << "aac";
    QTest::newRow("m4a") << "m4a" << int(FileType::appleM4A) << "mov,mp4,m4a,3gp,3g2,mj2"
                         << "M4A "
                         << ""
                         << "aac";
    QTest::newRow("wav") << "wav" << int(FileType::wave) << "wav"
                         << ""
                         << ""
                         << "pcm_s16le";
}

// The project of the passthrough test, re-encoded: the same pictures in the same order.
void TestExportSession::reencodeKeepsFramesAndNamesItsContainer() {
    QFETCH(QString, ext);
    QFETCH(int, fileType);
    QFETCH(QString, formatName);
    QFETCH(QString, brand);
    QFETCH(QString, videoCodec);
    QFETCH(QString, audioCodec);
    QTemporaryDir dir;
    const QString src = makeSource(dir, "src.mp4", 3);
    QVERIFY(!src.isEmpty());
    const QList<Edit> pieces{piece(src, 0, 1.5, 3.2), piece(src, 1.7, 0.4, 1.1)};
    Composition comp;
    comp.tracks = {Track{MediaType::video, pieces}, Track{MediaType::audio, pieces}};
    const QString exact = dir.filePath("exact.mp4");
    ExportSession p(comp, exact, ExportPreset::passthrough);
    QVERIFY(run(p));

    const QString out = dir.filePath("out." + ext);
    ExportSession s(comp, out, ExportPreset::highestQuality);
    s.setOutputFileType(FileType(fileType));
    s.setShouldOptimizeForNetworkUse(true);
    QVERIFY(run(s));
    const QJsonObject probe = fixtures::probe(out);
    const QJsonObject format = probe.value("format").toObject();
    QCOMPARE(format.value("format_name").toString(), formatName);
    QCOMPARE(format.value("tags").toObject().value("major_brand").toString(), brand);
    QCOMPARE(codecOf(probe, "video"), videoCodec);
    QCOMPARE(codecOf(probe, "audio"), audioCodec);
    QVERIFY(std::abs(streamDuration(probe, "audio") - 2.4) <= 0.03);
    if (audioCodec == "aac") {
        // Asked for 256 kb/s; a plain tone comes out a little under (128 kb/s in the source).
        const int kbps = streamField(probe, "audio", "bit_rate").toInt() / 1000;
        QVERIFY2(kbps > 200 && kbps <= 270, qPrintable(QString::number(kbps)));
    }
    if (videoCodec.isEmpty())
        return;
    QCOMPARE(streamField(probe, "video", "profile"), QStringLiteral("High"));
    QCOMPARE(streamField(probe, "video", "pix_fmt"), QStringLiteral("yuv420p"));
    QCOMPARE(fixtures::videoFrameHashes(out).size(), 72);
    // Each picture matches the exact copy's picture at the same position, and not its
    // neighbours: same count, same order.
    const QList<double> same = framePsnr(out, exact);
    QCOMPARE(same.size(), 72);
    for (int i = 0; i < same.size(); ++i)
        QVERIFY2(same[i] > 38, qPrintable(QStringLiteral("frame %1: %2").arg(i).arg(same[i])));
}

// Black where the video row is empty; odd source sizes become even.
void TestExportSession::reencodeFillsGapsAndEvensSizes() {
    QTemporaryDir dir;
    const QString src = makeSource(dir, "odd.mp4", 0, 2, 321, 241);
    QVERIFY(!src.isEmpty());
    Composition comp;
    // Half a second each of picture, gap and picture: 15 + 15 + 15 frames at 30 a second.
    comp.tracks = {
        Track{MediaType::video, {piece(src, 0, 0, 0.5), gap(0.5, 0.5), piece(src, 1.0, 1.0, 1.5)}}};
    const QString out = dir.filePath("out.mp4");
    ExportSession s(comp, out, ExportPreset::highestQuality);
    QVERIFY(run(s));
    const QJsonObject probe = fixtures::probe(out);
    // Both sides go down to the next even number, 321 to 320 and 241 to 240; yuv420p keeps one
    // colour sample for two pixels each way.
    QCOMPARE(streamField(probe, "video", "width").toInt(), 320);
    QCOMPARE(streamField(probe, "video", "height").toInt(), 240);
    // Frames 15..29 are the gap: black (Y about 16) over the whole picture.
    const QByteArray stats =
        fixtures::run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", out, "-vf",
                                 "signalstats,metadata=print:key=lavfi.signalstats.YMAX:file=-",
                                 "-f", "null", "-"});
    QList<int> ymax;
    // The filter prints other lines between the values. The label is 23 characters long, and the
    // number follows it.
    for (const QByteArray& line : stats.split('\n'))
        if (line.startsWith("lavfi.signalstats.YMAX="))
            ymax << line.mid(23).toInt();
    QCOMPARE(ymax.size(), 45);
    for (int i = 0; i < 45; ++i) {
        const bool black = i >= 15 && i < 30;
        // The brightest pixel decides: at most 20 leaves no room for a trace of a picture in the
        // gap, and the clips around it must have something above 100.
        QVERIFY2(black ? ymax[i] <= 20 : ymax[i] > 100,
                 qPrintable(QStringLiteral("frame %1: %2").arg(i).arg(ymax[i])));
    }
}

// The reader keeps reading a file unlinked under it, but the export must not pass for done.
void TestExportSession::sourceDeletedDuringExportFails() {
    QTemporaryDir dir;
    const QString src = makeSource(dir, "gone.mp4", 0, 4);
    QVERIFY(!src.isEmpty());
    Composition comp;
    comp.tracks = {Track{MediaType::video, {piece(src, 0, 0, 4)}},
                   Track{MediaType::audio, {piece(src, 0, 0, 4)}}};
    ExportSession s(comp, dir.filePath("out.mp4"), ExportPreset::highestQuality);
    std::atomic<bool> removed{false};
    // The export holds the test's own thread, so a second one deletes the file. It polls status
    // and progress while the session runs, so both must be readable from another thread. Stopping
    // on a final status keeps the join below from waiting for ever if the progress mark is never
    // seen.
    std::thread remover([&] {
        while (s.status() != ExportStatus::completed && s.status() != ExportStatus::failed) {
            // By 5 percent the export is under way, so the file vanishes during the work and not
            // before it.
            if (s.progress() > 0.05f && !removed) {
                removed = QFile::remove(src);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    s.exportSynchronously();
    // The join comes before the checks: a failed check returns at once, and destroying a thread
    // that was not joined ends the whole program.
    remover.join();
    // If the export finished before the deletion, nothing was tested; that fails here.
    QVERIFY(removed);
    QCOMPARE(s.status(), ExportStatus::failed);
    QCOMPARE(*s.error(), QStringLiteral("The source file “gone.mp4” is missing."));
}

// Video and sound of `video` and `audio` seconds, index in front (so a file cut short still
// opens and claims its full length).
QString makeIndexedFirst(const QTemporaryDir& dir, const QString& name, double video,
                         double audio) {
    const QString path = dir.filePath(name);
    // There is no -shortest, so the two streams keep their own lengths, as the rows with longer
    // sound need. The moved index describes samples that are gone once the tail is cut off.
    const bool ok = fixtures::ffmpeg(
        {"-f",        "lavfi",
         "-i",        QStringLiteral("testsrc2=size=320x240:rate=30:duration=%1").arg(video),
         "-f",        "lavfi",
         "-i",        QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(audio),
         "-c:v",      "libx264",
         "-preset",   "ultrafast",
         "-pix_fmt",  "yuv420p",
         "-g",        "30",
         "-c:a",      "aac",
         "-movflags", "+faststart",
         path});
    return ok ? path : QString();
}

bool cutTo(const QString& path, double fraction) {
    QFile f(path);
    // Keeps the front part and drops the rest: 0.4 of 1,000,000 bytes leaves the first 400,000. It
    // works on the path, so it also hits a file that a reader has open.
    return f.resize(qint64(double(f.size()) * fraction));
}

bool scribble(const QString& path, double at, qint64 bytes) {
    QFile f(path);
    // ReadWrite keeps the contents; opening for writing alone would empty the file first.
    if (!f.open(QIODevice::ReadWrite) || !f.seek(qint64(double(f.size()) * at)))
        return false;
    QByteArray noise(bytes, '\0');
    // A fixed start value gives the same noise on every run, so a failure can be repeated. The top
    // byte is taken because the low bits of such a generator repeat after a few steps.
    quint32 x = 12345;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    return f.write(noise) == bytes;
}

void TestExportSession::reencodeOfABrokenSourceFails_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error"); // empty: the export must succeed
    const QString unread = "The source file “s.mp4” could not be read to the end of its clip.";
    QTest::newRow("cut short before the run") << "cut" << unread;
    // Only the start of the message is given: the cut can be noticed at different points of the
    // run, and the reason that follows the name is left open.
    QTest::newRow("cut short while it runs") << "cutWhileRunning"
                                             << "The source file “s.mp4” ";
    QTest::newRow("noise in the middle") << "noise" << unread;
    QTest::newRow("sound cut short, audio only") << "cutAudioOnly" << unread;
    // This file is whole but a second shorter than its clip, so the message speaks of its length
    // and not of a read error.
    QTest::newRow("shorter than its clip") << "short"
                                           << "The source file “s.mp4” ends before its clip does.";
    // Not broken: the picture may end before the sound, and then its last frame stays.
    QTest::newRow("picture ends before the sound") << "longSound"
                                                   << "";
    QTest::newRow("picture ends before the sound, Matroska") << "longSoundMkv"
                                                             << "";
}

// A source that cannot be read to the end of its edit fails the run rather than ending in a
// held picture and silence.
void TestExportSession::reencodeOfABrokenSourceFails() {
    QFETCH(QString, kind);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const bool mkv = kind == "longSoundMkv";
    const bool longSound = kind.startsWith("longSound");
    const QString src = mkv ? dir.filePath("s.mkv") : dir.filePath("s.mp4");
    if (mkv)
        QVERIFY(fixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=3",
                                  "-f", "lavfi", "-i", "sine=frequency=440:duration=3.4", "-c:v",
                                  "libx264", "-preset", "ultrafast", "-c:a", "aac", src}));
    else
        QVERIFY(makeIndexedFirst(dir, "s.mp4", kind == "short" ? 2 : 3,
                                 kind == "short" ? 2
                                 : longSound     ? 3.4
                                                 : 3) == src);
    // With longer sound the clip takes its length from the sound: the picture has 3 s, and its
    // last frame has to stay for the other 0.4.
    const double length = longSound ? 3.4 : 3;
    Composition comp;
    // In the row with the short file the clip still asks for 3 s of a file of 2.
    comp.tracks = {Track{MediaType::video, {piece(src, 0, 0, length)}},
                   Track{MediaType::audio, {piece(src, 0, 0, length)}}};
    FileType type = FileType::mpeg4;
    if (kind == "cutAudioOnly") {
        comp.tracks.removeFirst();
        type = FileType::appleM4A;
    }
    // The damage is done after the timeline is built and before the session exists, so only the
    // file is wrong and the edits still claim the full length.
    if (kind == "cut" || kind == "cutAudioOnly")
        QVERIFY(cutTo(src, 0.4));
    if (kind == "noise")
        QVERIFY(scribble(src, 0.5, 40000));
    const QString out = dir.filePath(type == FileType::appleM4A ? "out.m4a" : "out.mp4");
    ExportSession s(comp, out, ExportPreset::highestQuality);
    s.setOutputFileType(type);
    std::atomic<bool> cut{false};
    // The thread starts for all rows, but its loop runs only for the one that cuts during the
    // export; for the others it ends at once.
    std::thread cutter([&] {
        while (kind == "cutWhileRunning" && s.status() != ExportStatus::completed &&
               s.status() != ExportStatus::failed) {
            if (s.progress() > 0.1f) {
                cut = cutTo(src, 0.4);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    s.exportSynchronously();
    // Joined before the first check, as in the test above, and before cut is read.
    cutter.join();
    if (error.isEmpty()) {
        QVERIFY2(s.status() == ExportStatus::completed, qPrintable(s.error().value_or("")));
        const QJsonObject probe = fixtures::probe(out);
        // The picture has to fill the whole clip, within one frame time, although the source has
        // only 3 s of it.
        QVERIFY(std::abs(streamDuration(probe, "video") - length) <= 1.0 / 30 + 1e-6);
        QVERIFY(std::abs(streamDuration(probe, "audio") - length) <= 0.03);
        return;
    }
    // Shows that the file was shortened in time; without it a run that was over too soon would be
    // judged by its error alone.
    if (kind == "cutWhileRunning")
        QVERIFY(cut);
    QCOMPARE(s.status(), ExportStatus::failed);
    QVERIFY2(s.error()->startsWith(error), qPrintable(*s.error()));
}

void TestExportSession::fragmentedSourcesAreCopiedExactly_data() {
    QTest::addColumn<bool>("video");
    QTest::addColumn<QStringList>("movflags");
    QTest::addColumn<bool>("fragmented");
    QTest::newRow("fragmented M4A")
        << false << QStringList{"-movflags", "frag_keyframe+empty_moov"} << true;
    QTest::newRow("fragmented M4A, no fragment index")
        << false << QStringList{"-movflags", "frag_keyframe+empty_moov+skip_trailer"} << true;
    QTest::newRow("fragmented MP4")
        << true << QStringList{"-movflags", "frag_keyframe+empty_moov"} << true;
    QTest::newRow("plain M4A") << false << QStringList{} << false;
    QTest::newRow("plain MP4, index in front")
        << true << QStringList{"-movflags", "+faststart"} << false;
}

// Samples read from the fragments of a fragmented source: each piece is copied whole and in
// its place (reading the samples without their bytes once made pieces come out short and
// shifted, with empty time between them).
void TestExportSession::fragmentedSourcesAreCopiedExactly() {
    QFETCH(bool, video);
    QFETCH(QStringList, movflags);
    QFETCH(bool, fragmented);
    QTemporaryDir dir;
    const QString src = dir.filePath(video ? "s.mp4" : "s.m4a");
    QStringList args{"-f", "lavfi", "-i", "anoisesrc=d=6:c=white:r=48000:a=0.5"};
    if (video)
        args << "-f"
             << "lavfi"
             << "-i"
             << "testsrc2=size=320x240:rate=30:duration=6"
             << "-c:v"
             << "libx264"
             << "-preset"
             << "ultrafast"
             << "-g"
             << "30"
             << "-bf"
             << "0";
    args << "-c:a"
         << "aac" << movflags << "-shortest" << src;
    QVERIFY(fixtures::ffmpeg(args));
    QCOMPARE(mp4::isFragmented(src), fragmented);
    const QList<Edit> pieces{piece(src, 0, 0.5, 1.5), piece(src, 1.0, 2.3, 3.1),
                             piece(src, 1.8, 4.0, 5.0)};
    Composition comp;
    if (video)
        comp.tracks << Track{MediaType::video, pieces};
    comp.tracks << Track{MediaType::audio, pieces};
    ExportSession s(comp, dir.filePath(video ? "out.mp4" : "out.m4a"), ExportPreset::passthrough);
    s.setOutputFileType(video ? FileType::mpeg4 : FileType::appleM4A);
    s.setShouldOptimizeForNetworkUse(true);
    s.exportSynchronously();
    QVERIFY2(s.status() == ExportStatus::completed, qPrintable(s.error().value_or("")));
    const QString out = dir.filePath(video ? "out.mp4" : "out.m4a");
    const QJsonObject probe = fixtures::probe(out);
    QVERIFY(std::abs(streamDuration(probe, "audio") - 2.8) <= 1.0 / 30 + 1e-6);
    const double seconds = pcm(out).size() / (48000.0 * 4);
    QVERIFY2(std::abs(seconds - 2.8) <= 0.03, qPrintable(QString::number(seconds)));
    const QStringList srcSound = packetHashes(src, "a:0");
    for (const QString& h : packetHashes(out, "a:0"))
        QVERIFY2(srcSound.contains(h), qPrintable("audio packet not from the source: " + h));
    if (video) {
        // The frames of each piece by the source's own frame times (this muxer starts the
        // pictures after the first off the 1/30 s grid), the source's own from each IDR
        // picture on, the others encoded again.
        QList<double> times;
        for (const QString& line :
             QString::fromUtf8(fixtures::run("ffprobe", {"-v", "error", "-select_streams", "v:0",
                                                         "-show_entries", "packet=pts_time",
                                                         "-of", "csv=p=0", src}))
                 .split('\n', Qt::SkipEmptyParts))
            if (!line.section(',', 0, 0).trimmed().isEmpty())
                times << line.section(',', 0, 0).toDouble();
        std::sort(times.begin(), times.end());
        QList<int> want;
        const double half = 0.5 / kTimescale;
        for (const Edit& e : pieces) {
            const double in = double(e.sourceStart) / kTimescale;
            const double out = in + double(e.sourceDuration) / kTimescale;
            for (qsizetype k = 0; k < times.size(); ++k) {
                const double next = k + 1 < times.size() ? times[k + 1] : 1e9;
                if (next > in + half && times[k] < out - half)
                    want << int(k);
            }
        }
        const QStringList source = fixtures::videoFrameHashes(src);
        const QStringList shown = fixtures::videoFrameHashes(out);
        QCOMPARE(shown.size(), want.size());
        int copied = 0;
        for (qsizetype i = 0; i < shown.size(); ++i)
            copied += shown[i] == source.value(want[i]) ? 1 : 0;
        QVERIFY2(copied >= 15 + 3 + 30, qPrintable(QString::number(copied)));
        const double psnr = worstPsnr(out, src, want);
        QVERIFY2(psnr >= 42, qPrintable(QString::number(psnr)));
    }
}

// Runs the export on a thread of its own and waits for it to end, at most `seconds` (a guard
// for a run that never ends, not a measure). Returns false when it did not end: the run is
// then cancelled, and when even that does not end it the test program stops.
bool runToEnd(ExportSession& s, int seconds) {
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    std::thread worker([&] {
        s.exportSynchronously();
        done.set_value();
    });
    const bool inTime = ended.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
    if (!inTime) {
        s.cancel();
        if (ended.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            qFatal("the export neither ended nor stopped when cancelled");
    }
    worker.join();
    return inTime;
}

// A fragmented movie cut short: its last fragment breaks off in the middle, and its pictures
// stop before the second piece's end. Reading such a file made the run wait for a picture that
// never came, some runs out of several; each must end, failing with the source named.
void TestExportSession::reencodeOfAFragmentedSourceCutShortEnds() {
    QTemporaryDir dir;
    const QString whole = dir.filePath("whole.mp4");
    QVERIFY(fixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2",
                              "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2",
                              "-c:v", "libx264", "-preset", "veryfast", "-g", "12", "-c:a", "aac",
                              "-shortest", "-movflags", "frag_keyframe+empty_moov", whole}));
    const QString src = dir.filePath("cut.mp4");
    QVERIFY(QFile::copy(whole, src));
    QVERIFY(cutTo(src, 0.75));
    const QList<Edit> pieces{piece(src, 0, 0, 0.8), piece(src, 0.8, 1.0, 1.6)};
    Composition comp;
    comp.tracks = {Track{MediaType::video, pieces}, Track{MediaType::audio, pieces}};
    for (int run = 0; run < 20; ++run) {
        ExportSession s(comp, dir.filePath("out.mp4"), ExportPreset::highestQuality);
        QVERIFY2(runToEnd(s, 300), qPrintable(QStringLiteral("run %1 never ended").arg(run)));
        QCOMPARE(s.status(), ExportStatus::failed);
        QCOMPARE(*s.error(),
                 QStringLiteral("The source file “cut.mp4” could not be read to the end of its "
                                "clip."));
    }
}

// Sets the timescale of the first track's media header (the video's, as ffmpeg writes it).
bool patchVideoTimescale(const QString& path, quint32 timescale) {
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = f.readAll();
    const qsizetype at = bytes.indexOf("mdhd");
    if (at < 0 || at + 24 > bytes.size() || bytes[at + 4] != 0) // version 0 only
        return false;
    for (int i = 0; i < 4; ++i)
        bytes[at + 16 + i] = char((timescale >> (24 - 8 * i)) & 0xff);
    return f.seek(0) && f.write(bytes) == bytes.size();
}

void TestExportSession::reencodedStreamsLastAsLongAsTheTimeline_data() {
    QTest::addColumn<int>("fps");           // of the source
    QTest::addColumn<int>("timescale"); // patched into the source's video; -1: left alone
    QTest::addColumn<double>("speed");
    QTest::addColumn<double>("minRate"); // the output's frame rate at least
    QTest::newRow("video timescale 1") << 25 << 1 << 1.0 << 25.0;
    QTest::newRow("video timescale 0") << 25 << 0 << 1.0 << 25.0;
    QTest::newRow("2 frames a second") << 2 << -1 << 1.0 << 10.0;
    QTest::newRow("25 frames a second at twice the speed") << 25 << -1 << 2.0 << 25.0;
}

// Every stream of a re-encode lasts the timeline within a tick, however slow the source's
// pictures and wherever the timeline ends within a frame; the file then passes. A source whose
// video claims one picture in 512 seconds once gave 512 seconds of video for 1.4 and passed.
void TestExportSession::reencodedStreamsLastAsLongAsTheTimeline() {
    QFETCH(int, fps);
    QFETCH(int, timescale);
    QFETCH(double, speed);
    QFETCH(double, minRate);
    QTemporaryDir dir;
    const QString src = dir.filePath("s.mp4");
    QVERIFY(fixtures::ffmpeg(
        {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=64x48:rate=%1:duration=3").arg(fps),
         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3", "-c:v", "libx264",
         "-preset", "ultrafast", "-c:a", "aac", "-shortest", src}));
    if (timescale >= 0)
        QVERIFY(patchVideoTimescale(src, quint32(timescale)));
    const double timeline = 1.4 / speed;
    const Edit e{src, 0, t(timeline), t(0.2), t(1.4)};
    Composition comp;
    comp.tracks = {Track{MediaType::video, {e}}, Track{MediaType::audio, {e}}};
    const QString out = dir.filePath("out.mp4");
    ExportSession s(comp, out, ExportPreset::highestQuality);
    s.exportSynchronously();
    if (timescale == 0 && s.status() == ExportStatus::failed) {
        // A source this broken may be refused, but never passed with the wrong length.
        QVERIFY(!QFileInfo::exists(out));
        return;
    }
    QVERIFY2(s.status() == ExportStatus::completed, qPrintable(s.error().value_or("")));
    const QJsonObject probe = fixtures::probe(out);
    const double video = streamDuration(probe, "video");
    QVERIFY2(std::abs(video - timeline) <= 1.0 / 600 + 1e-6, qPrintable(QString::number(video)));
    const double audio = streamDuration(probe, "audio");
    QVERIFY2(std::abs(audio - timeline) <= 0.03, qPrintable(QString::number(audio)));
    const QStringList rate = streamField(probe, "video", "avg_frame_rate").split('/');
    QVERIFY(rate.size() == 2 && rate[1].toDouble() > 0);
    QVERIFY2(rate[0].toDouble() / rate[1].toDouble() >= minRate - 0.01, qPrintable(rate.join('/')));
    // Every picture the timeline shows, and not one more.
    QCOMPARE(fixtures::videoFrameHashes(out).size(),
             int(std::ceil(timeline * rate[0].toDouble() / rate[1].toDouble() - 1e-9)));
}

// Draws each frame as it comes and cancels the session at one frame: a point of the run that
// does not depend on how fast the machine is.
class CancellingCompositor : public VideoCompositing {
public:
    CancellingCompositor(ExportSession*& session, int64_t atFrame)
        : m_session(session), m_at(atFrame) {}
    void renderContextChanged(const RenderContext&) override {}
    void startRequest(std::shared_ptr<CompositionRequest> request) override {
        if (m_frames++ == m_at)
            m_session->cancel();
        QImage frame = request->sourceFrame(1);
        request->finish(frame.isNull() ? QImage(64, 48, QImage::Format_ARGB32) : frame);
    }
    void cancelAllPendingVideoCompositionRequests() override {}

private:
    ExportSession*& m_session;
    int64_t m_at;
    int64_t m_frames = 0;
};

void TestExportSession::cancelledRunEndsAndLeavesNothing_data() {
    QTest::addColumn<int>("atFrame"); // -1: cancelled before the run
    QTest::newRow("before the run") << -1;
    QTest::newRow("at the first frame") << 0;
    QTest::newRow("in the middle") << 60;
}

// A cancelled run ends soon, as cancelled, and the file it began is gone; an earlier file at the
// destination that the run never touched stays.
void TestExportSession::cancelledRunEndsAndLeavesNothing() {
    QFETCH(int, atFrame);
    QTemporaryDir dir;
    const QString src = makeSource(dir, "long.mp4", 0, 8, 64, 48);
    QVERIFY(!src.isEmpty());
    Composition comp;
    comp.tracks = {Track{MediaType::video, {piece(src, 0, 0, 8)}},
                   Track{MediaType::audio, {piece(src, 0, 0, 8)}}};
    const QString out = dir.filePath("out.mp4");
    if (atFrame < 0)
        QVERIFY(fixtures::writeFile(dir, "out.mp4", "earlier") == out);
    ExportSession s(comp, out, ExportPreset::highestQuality);
    ExportSession* self = &s;
    CustomVideoComposition custom;
    custom.compositor = std::make_shared<CancellingCompositor>(self, atFrame);
    custom.renderSize = QSize(64, 48);
    s.setCustomVideoComposition(custom);
    if (atFrame < 0)
        s.cancel();
    QVERIFY(runToEnd(s, 300));
    QCOMPARE(s.status(), ExportStatus::cancelled);
    QCOMPARE(*s.error(), QStringLiteral("The export was cancelled."));
    if (atFrame < 0) {
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("earlier"));
    } else {
        QVERIFY(!QFileInfo::exists(out));
    }
}

QTEST_GUILESS_MAIN(TestExportSession)
#include "tst_export_session.moc"
