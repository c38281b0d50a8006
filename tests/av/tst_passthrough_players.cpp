// A lossless export as the players show it. Sources of every kind users have (B-pyramid,
// B-frames without pyramid, open GOPs, no B-frames, HEVC; 30 and 29.97 frames per second)
// carry their frame number as a barcode in each picture; timelines of pieces cut off
// keyframes are exported with the passthrough preset, and then ffmpeg's default decode,
// ffmpeg seeks to the frames next to every join, a stream copy to Matroska and GStreamer's
// qtdemux must each show every timeline frame once, in order, at its slot.
#include "av/export_check.h"
#include "av/export_session.h"
#include "av/mp4_sample_entries.h"
#include "platform/error.h"
#include "support/player_oracle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace av;

namespace {

struct Piece {
    int source = 0; // index into the row's sources
    int in = 0;     // first source frame shown
    int out = 0;    // first source frame not shown
};

struct Row {
    QList<QString> sources; // kinds, by name
    QList<Piece> pieces;
    int fpsNum = 30;
    int fpsDen = 1;
    QSize size = QSize(320, 240);
};

// The source kinds, each 4 s with a keyframe every 30 frames and an AAC sine.
oracle::SourceOptions kindOptions(const QString& kind) {
    oracle::SourceOptions o;
    o.audio = true;
    if (kind == "B-pyramid") {
        o.bframes = 3;
        o.bpyramid = true;
    } else if (kind == "B-frames") {
        o.bframes = 2;
        o.bpyramid = false;
    } else if (kind == "open GOP") {
        o.bframes = 3;
        o.openGop = true;
    } else if (kind == "no B-frames") {
        o.bframes = 0;
    } else if (kind == "HEVC") {
        o.codec = oracle::Codec::hevc;
        o.bframes = 3;
        o.openGop = true; // the encoder's default: CRA pictures with leading pictures
        o.preset = "fast";
    } else if (kind == "HEVC other settings") {
        // IDR pictures only, and parameter sets unlike those of the frames encoded at the
        // cuts (another coding tree size, no wavefronts): the copied frames after an encoded
        // run must be decoded with their own.
        o.codec = oracle::Codec::hevc;
        o.bframes = 3;
        o.preset = "fast";
        o.encoderParams = "ctu=16:wpp=0:sign-hide=0";
    } else if (kind == "B-pyramid veryfast") {
        o.bframes = 3;
        o.preset = "veryfast";
    } else if (kind == "B-pyramid AUD") {
        o.bframes = 3;
        o.encoderParams = "aud=1"; // each sample opens with an access unit delimiter
    } else if (kind == "B-pyramid CAVLC") {
        // The other entropy coder, which only the picture parameter set says: decoded with
        // another source's parameter sets, its pictures are garbage.
        o.bframes = 3;
        o.encoderParams = "cabac=0";
    }
    return o;
}

// Ticks of a source frame's time, rounded as the editor's frame-aligned cuts are: an in point
// up (the frame is on screen there), an out point down (the next frame is not).
int64_t inTicks(int frame, const Row& r) {
    const int64_t n = int64_t(frame) * kTimescale * r.fpsDen;
    return (n + r.fpsNum - 1) / r.fpsNum;
}
int64_t outTicks(int frame, const Row& r) {
    return int64_t(frame) * kTimescale * r.fpsDen / r.fpsNum;
}
double frameSeconds(int frame, const Row& r) {
    return double(frame) * r.fpsDen / r.fpsNum;
}

QString fpsName(int num, int den) {
    return den == 1 ? QString::number(num) : QStringLiteral("%1/%2").arg(num).arg(den);
}

} // namespace

Q_DECLARE_METATYPE(Row)

class TestPassthroughPlayers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sourcesPlayAsMade_data();
    void sourcesPlayAsMade();
    void everyPlayerShowsTheTimeline_data();
    void everyPlayerShowsTheTimeline();

private:
    QString source(const QString& kind, int fpsNum, int fpsDen, QSize size);

    QTemporaryDir m_dir;
    QMap<QString, QString> m_sources;
};

void TestPassthroughPlayers::initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY2(oracle::haveProgram("ffmpeg"), "ffmpeg is missing: run scripts/setup");
    QVERIFY2(oracle::haveProgram("gst-launch-1.0"), "GStreamer is missing: run scripts/setup");
}

QString TestPassthroughPlayers::source(const QString& kind, int fpsNum, int fpsDen, QSize size) {
    const QString key = QStringLiteral("%1-%2-%3-%4x%5")
                            .arg(kind)
                            .arg(fpsNum)
                            .arg(fpsDen)
                            .arg(size.width())
                            .arg(size.height());
    if (m_sources.contains(key))
        return m_sources.value(key);
    oracle::SourceOptions o = kindOptions(kind);
    o.fpsNum = fpsNum;
    o.fpsDen = fpsDen;
    o.size = size;
    if (size.height() > 480)
        o.frames = 90;
    QString name = key;
    name.replace(' ', '_').replace('/', '_');
    const QString path = m_dir.filePath(name + ".mp4");
    if (!oracle::makeSource(path, o))
        return {};
    m_sources.insert(key, path);
    return path;
}

void TestPassthroughPlayers::sourcesPlayAsMade_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("fpsNum");
    QTest::addColumn<int>("fpsDen");
    for (const char* kind : {"B-pyramid", "B-frames", "open GOP", "no B-frames", "HEVC",
                             "HEVC other settings"})
        for (const auto& [num, den] : {std::pair{30, 1}, std::pair{30000, 1001}})
            QTest::addRow("%s, %s fps", kind, qPrintable(fpsName(num, den)))
                << QString(kind) << num << den;
}

// The oracle itself: every source frame shown once, at its own time, by every reader.
void TestPassthroughPlayers::sourcesPlayAsMade() {
    QFETCH(QString, kind);
    QFETCH(int, fpsNum);
    QFETCH(int, fpsDen);
    const QString path = source(kind, fpsNum, fpsDen, QSize(320, 240));
    QVERIFY(!path.isEmpty());
    QList<int> numbers;
    QList<double> times;
    for (int f = 0; f < 120; ++f) {
        numbers << f;
        times << double(f) * fpsDen / fpsNum;
    }
    const double tol = 0.5 / kTimescale;
    QString why = oracle::compareShown(oracle::ffmpegDecode(path), numbers, times, tol);
    QVERIFY2(why.isEmpty(), qPrintable("ffmpeg: " + why));
    why = oracle::compareShown(oracle::gstreamerDecode(path), numbers, times, tol);
    QVERIFY2(why.isEmpty(), qPrintable("GStreamer: " + why));
    QCOMPARE(oracle::ffmpegSeek(path, times[47] - 0.001), 47);
}

void TestPassthroughPlayers::everyPlayerShowsTheTimeline_data() {
    QTest::addColumn<Row>("row");
    const QList<std::pair<QString, QList<Piece>>> timelines{
        {"1 piece", {{0, 33, 100}}},
        {"3 pieces", {{0, 40, 55}, {0, 10, 25}, {0, 70, 110}}},
        {"5 pieces", {{0, 5, 20}, {0, 47, 61}, {0, 95, 118}, {0, 31, 44}, {0, 62, 80}}},
    };
    for (const char* kind : {"B-pyramid", "B-frames", "open GOP", "no B-frames", "HEVC",
                             "HEVC other settings"})
        for (const auto& [num, den] : {std::pair{30, 1}, std::pair{30000, 1001}})
            for (const auto& [name, pieces] : timelines)
                QTest::addRow("%s, %s fps, %s", kind, qPrintable(fpsName(num, den)),
                              qPrintable(name))
                    << Row{{kind}, pieces, num, den};
    // Two clips of one codec and size made with different encoder settings.
    for (const auto& [num, den] : {std::pair{30, 1}, std::pair{30000, 1001}})
        QTest::addRow("two encoder settings, %s fps, 3 pieces", qPrintable(fpsName(num, den)))
            << Row{{"B-pyramid", "B-pyramid veryfast"},
                   {{0, 40, 55}, {1, 10, 25}, {0, 70, 85}},
                   num,
                   den};
    // Copied runs of both settings: the second source's from an IDR picture on, with sync
    // samples inside its run (a seek there starts at one), then the first source's again.
    for (const auto& [num, den] : {std::pair{30, 1}, std::pair{30000, 1001}})
        QTest::addRow("two encoder settings, %s fps, copied runs of each",
                      qPrintable(fpsName(num, den)))
            << Row{{"B-pyramid", "B-pyramid veryfast"},
                   {{0, 20, 75}, {1, 30, 100}, {0, 40, 70}},
                   num,
                   den};
    QTest::addRow("two entropy coders, 30 fps, 3 pieces")
        << Row{{"B-pyramid CAVLC", "B-pyramid"}, {{0, 5, 70}, {1, 35, 95}, {0, 62, 110}}};
    // Nothing encoded: each piece from an IDR picture to the end of a GOP.
    QTest::addRow("two entropy coders, 30 fps, 3 pieces on keyframes")
        << Row{{"B-pyramid", "B-pyramid CAVLC"}, {{0, 0, 60}, {1, 30, 120}, {0, 60, 90}}};
    QTest::addRow("two entropy coders, access unit delimiters, 30 fps, 3 pieces")
        << Row{{"B-pyramid CAVLC", "B-pyramid AUD"}, {{0, 5, 70}, {1, 25, 110}, {0, 62, 100}}};
    QTest::addRow("B-pyramid, 1080p, 30000/1001 fps, 3 pieces") << Row{
        {"B-pyramid"}, {{0, 40, 55}, {0, 10, 25}, {0, 62, 85}}, 30000, 1001, QSize(1920, 1080)};
}

void TestPassthroughPlayers::everyPlayerShowsTheTimeline() {
    QFETCH(Row, row);
    QStringList paths;
    for (const QString& kind : row.sources) {
        paths << source(kind, row.fpsNum, row.fpsDen, row.size);
        QVERIFY(!paths.last().isEmpty());
    }

    // The timeline, and what it shows: each piece opens with its in frame at its start, the
    // frames after it at their own distance from the in point.
    Composition comp;
    Track video{MediaType::video, {}};
    Track audio{MediaType::audio, {}};
    QList<int> numbers;
    QList<double> times;
    // The same slots exactly, in a time base that holds both ticks and frame times.
    detail::ExpectedTrack wanted{MediaType::video, 1, int64_t(kTimescale) * row.fpsNum, {}, {}};
    QList<qsizetype> joins; // index of each piece's first frame in `numbers`
    QList<qsizetype> middles; // and of a frame inside it, away from both ends
    int64_t at = 0;
    for (const Piece& p : row.pieces) {
        const int64_t in = inTicks(p.in, row);
        const int64_t dur = outTicks(p.out, row) - in;
        const Edit e{paths[p.source], at, dur, in, dur};
        video.edits << e;
        audio.edits << e;
        joins << numbers.size();
        for (int f = p.in; frameSeconds(f, row) < double(in + dur) / kTimescale - 1e-9; ++f) {
            numbers << f;
            wanted.framePts << (f == p.in ? at * row.fpsNum
                                          : at * row.fpsNum + int64_t(f) * row.fpsDen * kTimescale -
                                                in * row.fpsNum);
            times << (f == p.in ? double(at) / kTimescale
                                : double(at) / kTimescale + frameSeconds(f, row) -
                                      double(in) / kTimescale);
        }
        middles << (joins.last() + numbers.size()) / 2;
        at += dur;
    }
    comp.tracks = {video, audio};

    const QString out = m_dir.filePath(QStringLiteral("export-%1.mp4")
                                           .arg(QTest::currentDataTag())
                                           .replace(' ', '_')
                                           .replace('/', '_')
                                           .replace(',', '_'));
    ExportSession session(comp, out, ExportPreset::passthrough);
    session.setOutputFileType(FileType::mpeg4);
    session.setShouldOptimizeForNetworkUse(true);
    session.exportSynchronously();
    QVERIFY2(session.status() == ExportStatus::completed,
             qPrintable("export failed: " + session.error().value_or("?")));

    // For trying the exports in other players by hand (tests/manual/players): the file and
    // what it must show.
    const QString keep = qEnvironmentVariable("QUEN_PLAYER_EXPORTS");
    if (!keep.isEmpty()) {
        const QString base = QDir(keep).filePath(QFileInfo(out).completeBaseName());
        QFile::remove(base + ".mp4");
        QFile::copy(out, base + ".mp4");
        QJsonArray n, t;
        for (qsizetype k = 0; k < numbers.size(); ++k) {
            n << numbers[k];
            t << times[k];
        }
        QFile json(base + ".json");
        if (json.open(QIODevice::WriteOnly))
            json.write(QJsonDocument(QJsonObject{{"numbers", n}, {"times", t}}).toJson());
    }

    QStringList failures;
    const double tol = 0.5 / kTimescale + 1e-6;
    const QString decode = oracle::compareShown(oracle::ffmpegDecode(out), numbers, times, tol);
    if (!decode.isEmpty())
        failures << "ffmpeg decode: " + decode;

    // Seeks to the two frames either side of every join (and the very first frame), and to a
    // frame inside every piece.
    int seeks = 0, wrongSeeks = 0;
    QStringList seekFailures;
    QList<qsizetype> probes{0};
    for (qsizetype j = 1; j < joins.size(); ++j)
        for (qsizetype k = joins[j] - 2; k < joins[j] + 2; ++k)
            if (k >= 0 && k < numbers.size() && !probes.contains(k))
                probes << k;
    for (qsizetype k : middles)
        if (!probes.contains(k))
            probes << k;
    for (qsizetype k : probes) {
        ++seeks;
        const int shown = oracle::ffmpegSeek(out, times[k] - 0.001);
        if (shown != numbers[k]) {
            ++wrongSeeks;
            if (seekFailures.size() < 4)
                seekFailures << QStringLiteral("at %1 s shows %2, not %3")
                                    .arg(times[k], 0, 'f', 4)
                                    .arg(shown)
                                    .arg(numbers[k]);
        }
    }
    if (wrongSeeks > 0)
        failures << QStringLiteral("ffmpeg seek: %1 of %2 wrong (%3)")
                        .arg(wrongSeeks)
                        .arg(seeks)
                        .arg(seekFailures.join("; "));

    // Matroska keeps milliseconds, and its muxer moves every stream by the same amount when
    // one starts before zero (sound with encoder delay): the frames must keep their places
    // relative to each other.
    QList<oracle::Shown> remuxed = oracle::mkvRemuxDecode(out);
    const double shift = remuxed.isEmpty() ? 0 : remuxed.first().seconds - times.first();
    if (std::abs(shift) <= 0.1)
        for (oracle::Shown& s : remuxed)
            s.seconds -= shift;
    const QString mkv = oracle::compareShown(remuxed, numbers, times, 0.0005 + tol);
    if (!mkv.isEmpty())
        failures << "MKV remux: " + mkv;

    const QString gst = oracle::compareShown(oracle::gstreamerDecode(out), numbers, times, tol);
    if (!gst.isEmpty())
        failures << "GStreamer: " + gst;

    // The export's own check reads the file as ffmpeg does: it must say what ffmpeg shows.
    // (Where the sound pieces lie is the export's to say; here only that they do not overlap.)
    QString why;
    bool checked = true;
    try {
        const detail::ExpectedTrack sound{MediaType::audio, 1, 48000, {}, {}};
        detail::verifyAsPlayed(out, {wanted, sound}, &why);
    } catch (const QuenError&) {
        checked = false;
    }
    if (checked != decode.isEmpty())
        failures << QStringLiteral("the export check %1 a file that ffmpeg shows %2 (%3)")
                        .arg(checked ? "passes" : "refuses", checked ? "wrong" : "right", why);

    // H.264 sources with closed GOPs: every whole GOP a piece holds is copied, each sample's
    // slices as they are stored (parameter sets in front of them are the export's to add), and
    // all of it under one sample description.
    const bool closedH264 =
        std::all_of(row.sources.begin(), row.sources.end(),
                    [](const QString& k) { return k != "open GOP" && k != "HEVC"; });
    if (closedH264) {
        QSet<QByteArray> written;
        for (const oracle::PacketHash& h : oracle::ffmpegPacketHashes(out))
            written.insert(h.md5);
        QMap<QString, QMap<int, QByteArray>> stored; // path: frame number -> hash
        for (const QString& p : paths)
            if (!stored.contains(p))
                for (const oracle::PacketHash& h : oracle::ffmpegPacketHashes(p))
                    stored[p].insert(int(std::lround(h.seconds * row.fpsNum / row.fpsDen)), h.md5);
        int copied = 0, altered = 0;
        const int gop = oracle::SourceOptions().gop;
        for (const Piece& p : row.pieces)
            for (int f = (p.in + gop - 1) / gop * gop; f < p.out / gop * gop; ++f) {
                ++copied;
                const QByteArray h = stored.value(paths[p.source]).value(f);
                if (h.isEmpty() || !written.contains(h))
                    ++altered;
            }
        if (altered > 0)
            failures << QStringLiteral("copied samples: %1 of %2 not as stored")
                            .arg(altered)
                            .arg(copied);
        // Parameter sets in band open their sample, or follow its access unit delimiter.
        int misplaced = 0;
        for (const QList<int>& types : oracle::ffmpegNalTypes(out)) {
            const qsizetype sps = types.indexOf(7);
            const qsizetype aud = types.indexOf(9);
            if (sps >= 0 && sps != (aud >= 0 ? aud + 1 : 0))
                ++misplaced;
        }
        if (misplaced > 0)
            failures
                << QStringLiteral("%1 samples with parameter sets out of place").arg(misplaced);
        const qsizetype descriptions = mp4::readSampleDescriptions(out, 1).size();
        if (descriptions != 1)
            failures << QStringLiteral("%1 sample descriptions, not one").arg(descriptions);
    }

    // One line a row for the record, then the verdict.
    qInfo("%s | %d frames | decode %s | seek %d/%d | mkv %s | gst %s", QTest::currentDataTag(),
          int(numbers.size()), decode.isEmpty() ? "ok" : "WRONG", seeks - wrongSeeks, seeks,
          mkv.isEmpty() ? "ok" : "WRONG", gst.isEmpty() ? "ok" : "WRONG");
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join("\n   ")));
}

QTEST_GUILESS_MAIN(TestPassthroughPlayers)
#include "tst_passthrough_players.moc"
