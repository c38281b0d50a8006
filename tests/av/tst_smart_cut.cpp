// Lossless exports of pieces cut off keyframes, read back by the ffmpeg command as players do:
// one continuous timeline per track, every frame of the timeline shown once, in order, at its
// slot, in the default decode and after a stream copy into Matroska; the copied samples the
// sources' own bytes, the frames encoded again close to their source frames, and the sound of
// each piece at its place.
#include "av/export_session.h"
#include "support/export_support.h"
#include "av/mp4_sample_entries.h"
#include "support/fixtures.h"
#include "support/numbered_fixture.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace av;

namespace {

struct Rate {
    int num, den; // frames per second = num / den
    double frameSeconds() const { return double(den) / num; }
};

// The x264 (x265) settings of each kind of source.
QStringList encoderArgs(const QString& kind) {
    // HEVC: an IDR picture every 30 frames, or (open GOPs) CRA pictures after the first.
    // Main 10: the same as "hevc" with 10 bits. "hevcOther": parameter sets unlike those of
    // the frames encoded at the cuts (another coding tree size, no wavefronts).
    if (kind.startsWith("hevc"))
        return QStringList{"-c:v", "libx265", "-tag:v", "hvc1", "-preset", "fast", "-crf", "16",
                           "-x265-params",
                           QStringLiteral(
                               "log-level=error:keyint=30:min-keyint=30:scenecut=0:open-gop=%1%2")
                               .arg(kind == "hevcCra" ? 1 : 0)
                               .arg(kind == "hevcOther" ? ":ctu=16:wpp=0:sign-hide=0" : "")} +
               (kind == "hevc10" ? QStringList{"-pix_fmt", "yuv420p10le"} : QStringList{});
    const QStringList common{"-c:v", "libx264", "-g", "30", "-keyint_min", "30", "-sc_threshold",
                             "0"};
    if (kind == "pyramid")
        return common + QStringList{"-preset", "medium", "-crf", "16"};
    if (kind == "bframes")
        return common + QStringList{"-preset", "medium", "-crf", "16", "-bf", "2", "-b_strategy",
                                    "0", "-x264-params", "b-pyramid=none"};
    if (kind == "openGop")
        return common + QStringList{"-preset", "medium", "-crf", "16", "-x264-params",
                                    "open-gop=1"};
    return common + QStringList{"-preset", "medium", "-crf", "16", "-bf", "0"};
}

// 8 s of frame-numbered pictures and a 5 ms beep every 100 ms (AAC), at the rate.
QString makeSource(const QString& dir, const QString& kind, Rate rate) {
    const QString path = QStringLiteral("%1/%2-%3-%4.mp4").arg(dir, kind).arg(rate.num).arg(rate.den);
    if (QFile::exists(path))
        return path;
    const QStringList args =
        QStringList{"-f", "lavfi", "-i",
                    QStringLiteral("color=c=black:s=%1x%2:r=%3/%4:d=8")
                        .arg(numbered::kWidth)
                        .arg(numbered::kHeight)
                        .arg(rate.num)
                        .arg(rate.den),
                    "-f", "lavfi", "-i",
                    "aevalsrc='if(lt(mod(t\\,0.1)\\,0.005)\\,0.8*sin(2*PI*1000*t)\\,0)':s=48000:d=8",
                    "-vf",
                    "format=yuv420p,geq=lum='if(lt(X,W/2),20+13*mod(N,16),20+13*floor(N/16))':"
                    "cb=128:cr=128"} +
        encoderArgs(kind) + QStringList{"-c:a", "aac", "-ac", "1", "-b:a", "128k", path};
    return fixtures::ffmpeg(args) ? path : QString();
}

int64_t ticksOfFrame(int frame, Rate r) {
    return int64_t(std::llround(double(frame) * kTimescale * r.den / r.num));
}

struct Piece {
    int in, out; // source frames [in, out)
};

QList<Piece> timeline(int pieces) {
    switch (pieces) {
    case 1:
        return {{39, 108}};
    case 3:
        return {{156, 183}, {15, 51}, {70, 92}};
    default:
        return {{6, 27}, {102, 134}, {33, 48}, {181, 219}, {135, 150}};
    }
}

// Every picture ffmpeg's default decode presents, as (time in seconds, frame number).
QList<numbered::DecodedFrame> decodedFrames(const QString& path) {
    const QStringList lines =
        QString::fromUtf8(
            fixtures::run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "frame=best_effort_timestamp_time", "-of", "csv=p=0", path}))
            .split('\n', Qt::SkipEmptyParts);
    QStringList times;
    for (const QString& line : lines)
        if (!line.section(',', 0, 0).trimmed().isEmpty())
            times << line.section(',', 0, 0).trimmed();
    const QByteArray raw = fixtures::run(
        "ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-map", "0:v:0",
                   "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    const int frameBytes = numbered::kWidth * numbered::kHeight * 3;
    QList<numbered::DecodedFrame> frames;
    const qsizetype n = raw.size() / frameBytes;
    for (qsizetype i = 0; i < n; ++i) {
        const auto* bits = reinterpret_cast<const uchar*>(raw.constData()) + i * frameBytes;
        const QImage image(bits, numbered::kWidth, numbered::kHeight, numbered::kWidth * 3,
                           QImage::Format_RGB888);
        const double t = i < times.size() ? times[i].trimmed().toDouble() : -1;
        frames << numbered::DecodedFrame{t, numbered::frameNumber(image.copy())};
    }
    return frames;
}

// The hash of each picture ffmpeg decodes, in order.
QStringList frameHashes(const QString& path) {
    QStringList hashes;
    const QByteArray out = fixtures::run("ffmpeg", {"-hide_banner", "-loglevel", "error",
                                                    "-nostdin", "-i", path, "-map", "0:v:0", "-f",
                                                    "framemd5", "-"});
    for (const QByteArray& line : out.split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            hashes << QString::fromLatin1(line.split(',').last().trimmed());
    return hashes;
}

// The luma planes of every picture of the default decode.
QList<QByteArray> lumaPlanes(const QString& path) {
    const QByteArray raw = fixtures::run(
        "ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-map", "0:v:0",
                   "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    const int bytes = numbered::kWidth * numbered::kHeight;
    QList<QByteArray> planes;
    for (qsizetype at = 0; at + bytes <= raw.size(); at += bytes)
        planes << raw.mid(at, bytes);
    return planes;
}

double psnr(const QByteArray& a, const QByteArray& b) {
    double sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const double d = double(uchar(a[i])) - double(uchar(b[i]));
        sum += d * d;
    }
    const double mse = sum / double(std::max<qsizetype>(1, a.size()));
    return mse <= 1e-12 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The decoded sound (mono, 48 kHz) of the file.
QVector<float> sound(const QString& path) {
    const QByteArray raw = fixtures::run(
        "ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-map", "0:a:0",
                   "-f", "f32le", "-ac", "1", "-ar", "48000", "-"});
    QVector<float> out(raw.size() / 4);
    std::memcpy(out.data(), raw.constData(), size_t(out.size()) * 4);
    return out;
}

// Where each beep starts, in seconds.
QList<double> beepOnsets(const QVector<float>& s) {
    QList<double> onsets;
    qsizetype quietSince = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (std::fabs(s[i]) > 0.2f) {
            if (i - quietSince > 48000 / 50)
                onsets << double(i) / 48000.0;
            quietSince = i;
        }
    }
    return onsets;
}

constexpr auto run = &support::runExport;

} // namespace

class TestSmartCut : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_dir.setAutoRemove(qEnvironmentVariableIsEmpty("QUEN_KEEP_TEST_FILES"));
    }
    void piecesOffKeyframesPlayAsOneTimeline_data();
    void piecesOffKeyframesPlayAsOneTimeline();
    void leadInIsOneEmptyEdit_data();
    void leadInIsOneEmptyEdit();

private:
    QTemporaryDir m_dir;
};

void TestSmartCut::piecesOffKeyframesPlayAsOneTimeline_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("num");
    QTest::addColumn<int>("den");
    QTest::addColumn<int>("pieces");
    for (const QString kind : {"pyramid", "bframes", "openGop", "noB", "hevc", "hevcCra", "hevc10", "hevcOther"})
        for (const Rate r : {Rate{30, 1}, Rate{30000, 1001}})
            for (const int n : {1, 3, 5})
                QTest::addRow("%s, %d/%d fps, %d pieces", qPrintable(kind), r.num, r.den, n)
                    << kind << r.num << r.den << n;
}

void TestSmartCut::piecesOffKeyframesPlayAsOneTimeline() {
    QFETCH(QString, kind);
    QFETCH(int, num);
    QFETCH(int, den);
    QFETCH(int, pieces);
    const Rate rate{num, den};
    const QString src = makeSource(m_dir.path(), kind, rate);
    QVERIFY(!src.isEmpty());

    QList<Edit> edits;
    int64_t at = 0;
    for (const Piece& p : timeline(pieces)) {
        const int64_t in = ticksOfFrame(p.in, rate);
        const int64_t length = ticksOfFrame(p.out, rate) - in;
        edits << Edit{src, at, length, in, length};
        at += length;
    }
    Composition comp;
    comp.tracks = {Track{MediaType::video, edits}, Track{MediaType::audio, edits}};
    const QString out = m_dir.filePath(QStringLiteral("out-%1-%2-%3.mp4").arg(kind).arg(num).arg(pieces));
    ExportSession s(comp, out, ExportPreset::passthrough);
    s.setOutputFileType(FileType::mpeg4);
    s.setShouldOptimizeForNetworkUse(true);
    QVERIFY(run(s));

    // What the timeline shows: each frame of each piece, at its slot.
    QList<int> wantFrames;
    QList<double> wantTimes;
    for (const Edit& e : edits) {
        const double start = double(e.timelineStart) / kTimescale;
        const double in = double(e.sourceStart) / kTimescale;
        // Times on the timeline are whole ticks: a frame that starts within half a tick of
        // a cut starts at it.
        const double half = 0.5 / kTimescale;
        bool first = true;
        for (int f = 0; f < 240; ++f) {
            const double ft = f * rate.frameSeconds();
            const double next = (f + 1) * rate.frameSeconds();
            const double out = double(e.sourceStart + e.sourceDuration) / kTimescale;
            if (next <= in + half || ft >= out - half)
                continue;
            wantFrames << f;
            wantTimes << (first ? start : start + ft - in);
            first = false;
        }
    }
    const QList<numbered::DecodedFrame> shown = decodedFrames(out);
    QList<int> shownFrames;
    for (const numbered::DecodedFrame& f : shown)
        shownFrames << f.number;
    QCOMPARE(shownFrames, wantFrames);
    for (qsizetype i = 0; i < shown.size(); ++i)
        QVERIFY2(std::fabs(shown[i].seconds - wantTimes[i]) <= 0.5 / kTimescale,
                 qPrintable(QStringLiteral("frame %1 at %2 s, its slot is %3 s")
                                .arg(shown[i].number)
                                .arg(shown[i].seconds, 0, 'f', 6)
                                .arg(wantTimes[i], 0, 'f', 6)));

    // A seek to the frames on either side of each join shows those frames.
    for (qsizetype i = 1; i < wantFrames.size(); ++i) {
        const bool join = wantFrames[i] != wantFrames[i - 1] + 1;
        if (!join)
            continue;
        for (const qsizetype k : {i - 1, i}) {
            // ffmpeg's seek shows the first frame at or after the time: a hair before the
            // frame's start.
            const QString at = QString::number(std::max(0.0, wantTimes[k] - 0.001), 'f', 6);
            const QByteArray raw = fixtures::run(
                "ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-ss", at, "-i", out,
                           "-map", "0:v:0", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                           "rgb24", "-"});
            QVERIFY(raw.size() >= numbered::kWidth * numbered::kHeight * 3);
            const QImage image(reinterpret_cast<const uchar*>(raw.constData()), numbered::kWidth,
                               numbered::kHeight, numbered::kWidth * 3, QImage::Format_RGB888);
            QVERIFY2(numbered::frameNumber(image.copy()) == wantFrames[k],
                     qPrintable(QStringLiteral("seek to %1 s shows frame %2, not %3")
                                    .arg(at)
                                    .arg(numbered::frameNumber(image.copy()))
                                    .arg(wantFrames[k])));
        }
    }

    // A stream copy keeps exactly the timeline's frames: nothing is hidden by an edit.
    const QString mkv = out + ".mkv";
    QVERIFY(fixtures::ffmpeg({"-i", out, "-c", "copy", mkv}));
    // (Compared as ffmpeg's frame hashes: Matroska starts the video where the sound's priming
    // ends, so a decode at a constant rate would repeat the first picture to fill that time.)
    const QStringList remuxed = frameHashes(mkv);
    QCOMPARE(remuxed.size(), wantFrames.size());
    // Matroska keeps one set of parameter sets, the first sample description's: the encoded
    // frames' must be in it, next to the source's, for the copied frames after them to decode
    // with their own.
    QCOMPARE(remuxed, frameHashes(out));
    // One sample description for the whole track, as readers that keep to one expect.
    QCOMPARE(mp4::readSampleDescriptions(out, 1).size(), 1);

    // The samples are the source's own but for those between an in point and the next IDR
    // picture, and those after the last clean boundary before an out point.
    const QStringList source = fixtures::packetHashes(src, "v:0");
    const QSet<QString> sourceSet(source.begin(), source.end());
    const QStringList stored = fixtures::packetHashes(out, "v:0");
    QCOMPARE(stored.size(), wantFrames.size());
    qsizetype encoded = 0;
    for (const QString& h : stored)
        encoded += sourceSet.contains(h) ? 0 : 1;
    qsizetype bound = 0;
    for (const Piece& p : timeline(pieces)) {
        if (kind == "openGop" || kind == "hevcCra") {
            bound += p.out - p.in; // its only IDR picture is the first
            continue;
        }
        const int nextIdr = (p.in + 29) / 30 * 30;
        bound += std::min(p.out, nextIdr) - p.in;
        if (nextIdr < p.out)
            bound += p.out - std::max(nextIdr, p.out / 30 * 30);
    }
    QVERIFY2(encoded <= bound, qPrintable(QStringLiteral("%1 encoded, at most %2").arg(encoded).arg(bound)));
    if (kind != "openGop" && kind != "hevcCra")
        QVERIFY(encoded < stored.size());

    // The frames encoded again look like their source frames.
    const QList<QByteArray> srcLuma = lumaPlanes(src);
    const QList<QByteArray> outLuma = lumaPlanes(out);
    QCOMPARE(outLuma.size(), wantFrames.size());
    double worst = 99;
    for (qsizetype i = 0; i < outLuma.size(); ++i)
        worst = std::min(worst, psnr(outLuma[i], srcLuma[wantFrames[i]]));
    QVERIFY2(worst >= 42.0, qPrintable(QStringLiteral("PSNR %1 dB").arg(worst)));

    // Each beep of each piece sounds at its place on the timeline.
    const QList<double> onsets = beepOnsets(sound(out));
    int checked = 0;
    for (const Edit& e : edits) {
        const double start = double(e.timelineStart) / kTimescale;
        const double in = double(e.sourceStart) / kTimescale;
        const double length = double(e.timelineDuration) / kTimescale;
        for (double b = std::ceil(in * 10 - 1e-9) / 10; b < in + length; b += 0.1) {
            const double want = start + (b - in);
            if (b - in < 0.02 || in + length - b < 0.02)
                continue; // too close to a join to tell apart from it
            double nearest = 1e9;
            for (double o : onsets)
                nearest = std::fabs(o - want) < std::fabs(nearest - want) ? o : nearest;
            QVERIFY2(std::fabs(nearest - want) <= 0.011,
                     qPrintable(QStringLiteral("beep at %1 s sounds at %2 s").arg(want).arg(nearest)));
            ++checked;
        }
    }
    QVERIFY(checked > 0);
}

// A timeline whose first clip starts after its beginning: the time before it is one empty
// edit, and the clip's frames come at their slots after it.
void TestSmartCut::leadInIsOneEmptyEdit_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("H.264") << QStringLiteral("pyramid");
    QTest::newRow("HEVC") << QStringLiteral("hevc");
}

void TestSmartCut::leadInIsOneEmptyEdit() {
    QFETCH(QString, kind);
    const QString src = makeSource(m_dir.path(), kind, {30, 1});
    QVERIFY(!src.isEmpty());
    const int64_t lead = ticksFromSeconds(1.0);
    const Edit clip{src, lead, ticksOfFrame(40, {30, 1}), ticksOfFrame(37, {30, 1}),
                    ticksOfFrame(40, {30, 1})};
    Composition comp;
    comp.tracks = {Track{MediaType::video, {Edit{QString(), 0, lead, 0, 0}, clip}}};
    const QString out = m_dir.filePath("lead-in-" + kind + ".mp4");
    ExportSession s(comp, out, ExportPreset::passthrough);
    s.setOutputFileType(FileType::mpeg4);
    QVERIFY(run(s));
    const QList<numbered::DecodedFrame> shown = decodedFrames(out);
    QCOMPARE(shown.size(), 40);
    for (int i = 0; i < 40; ++i) {
        QCOMPARE(shown[i].number, 37 + i);
        QVERIFY(std::fabs(shown[i].seconds - (1.0 + i / 30.0)) < 1e-3);
    }
}

QTEST_GUILESS_MAIN(TestSmartCut)
#include "tst_smart_cut.moc"
