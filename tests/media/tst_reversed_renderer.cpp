// The reversed copy of a range of a clip, checked with the ffmpeg and ffprobe commands: the
// source's frames carry their own index as eight big black-or-white stripes, so every frame of
// the copy can be read back to the source frame it came from despite lossy re-encoding.
#include "media/reversed_renderer.h"
#include "support/fixtures.h"
#include "support/log_capture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {

using support::LogCapture;

constexpr char kReverseCategory[] = "org.quenlark.Quenlark.reverse";

// H.264 video whose frame n shows the bits of n (mod 256) as eight vertical stripes.
QString makeCounterVideo(const QTemporaryDir& dir, const QString& name, double seconds,
                         int width = 160, int height = 120, int fps = 30, int gop = 30,
                         int bframes = 0, const QString& pixelFormat = "yuv420p",
                         const QStringList& encoderOptions = {}) {
    const QString path = dir.filePath(name);
    const QString source =
        QStringLiteral("color=c=black:s=%1x%2:r=%3:d=%4,format=%5,"
                       "geq=lum='16+200*mod(floor(N/pow(2\\,floor(X*8/W)))\\,2)':cb=128:cr=128")
            .arg(width)
            .arg(height)
            .arg(fps)
            .arg(seconds)
            .arg(pixelFormat);
    const QStringList args{"-f",          "lavfi",
                           "-i",          source,
                           "-c:v",        "libx264",
                           "-preset",     "ultrafast",
                           "-pix_fmt",    pixelFormat,
                           "-g",          QString::number(gop),
                           "-keyint_min", QString::number(gop),
                           "-sc_threshold", "0",
                           "-bf",         QString::number(bframes)};
    const bool ok = fixtures::ffmpeg(args + encoderOptions + QStringList{path});
    return ok ? path : QString();
}

// The frame indices (mod 256) of every frame of the file, decoded by the ffmpeg command;
// `asCoded`: not turned by the file's display matrix.
QList<int> frameIndices(const QString& path, bool asCoded = false) {
    QStringList args{"-hide_banner", "-loglevel", "error", "-nostdin"};
    if (asCoded)
        args << "-noautorotate";
    args << QStringList{"-i", path, "-map", "0:v:0", "-vf", "scale=8:1:flags=area,format=gray",
                        "-fps_mode", "passthrough", "-f", "rawvideo", "-"};
    const QByteArray raw = fixtures::run(QStringLiteral("ffmpeg"), args);
    QList<int> out;
    for (qsizetype at = 0; at + 8 <= raw.size(); at += 8) {
        int n = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if (uchar(raw[at + bit]) > 116)
                n |= 1 << bit;
        }
        out << n;
    }
    return out;
}

// Presentation times of the video frames, as ffprobe reports them.
QList<double> frameTimes(const QString& path) {
    const QByteArray out = fixtures::run(QStringLiteral("ffprobe"),
                                         {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                          "frame=pts_time", "-of", "csv=p=0", path});
    QList<double> times;
    for (const QByteArray& line : out.split('\n')) {
        if (!line.trimmed().isEmpty())
            times << line.trimmed().toDouble();
    }
    return times;
}

QList<int> descending(int from, int downTo) {
    QList<int> out;
    for (int i = from; i >= downTo; --i)
        out << (i & 255);
    return out;
}

QStringList reversedCopiesInTemp() {
    return QDir(QDir::tempPath()).entryList({QStringLiteral("quenlark-reversed-*")}, QDir::Files);
}

} // namespace

class TestReversedRenderer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_clip30 = makeCounterVideo(m_dir, "counter30.mp4", 6.0);
        QVERIFY(!m_clip30.isEmpty());
    }

    void reversesTheFramesOfTheRange_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<int>("firstIndex"); // source frame of the copy's first frame
        QTest::addColumn<int>("lastIndex");
        QTest::addColumn<int>("windows");
        QTest::addColumn<int>("step");

        // 6 s at 30 fps, a keyframe each second.
        QTest::newRow("range past both ends is the whole file")
            << "30" << -1.0 << 11.0 << 179 << 0 << 3 << 20;
        QTest::newRow("5 s range reads three windows")
            << "30" << 0.5 << 5.5 << 164 << 15 << 3 << 20;
        QTest::newRow("4 s range reads two windows") << "30" << 1.0 << 5.0 << 149 << 30 << 2 << 20;
        QTest::newRow("start between frames keeps the frame on screen")
            << "30" << 0.51 << 1.49 << 44 << 15 << 1 << 20;
        QTest::newRow("0.01 s range is one frame") << "30" << 1.0 << 1.01 << 30 << 30 << 1 << 20;
        // Long GOP with B-frames: each window decodes from a keyframe far before it.
        QTest::newRow("one keyframe, B-frames") << "gop" << 3.1 << 3.9 << 116 << 93 << 1 << 20;
        // Windows after the first reuse the frames decoded before it instead of decoding again.
        QTest::newRow("one keyframe, three windows")
            << "gop6" << 0.5 << 5.5 << 164 << 15 << 3 << 20;
        QTest::newRow("48 fps is written on a step of 13")
            << "48" << 0.0 << 2.0 << 95 << 0 << 1 << 13;
        // A rate above 1200 fps would round to a step of 0: every frame still gets its own time.
        QTest::newRow("2000 fps keeps a step of 1") << "2000" << 0.0 << 0.1 << 199 << 0 << 1 << 1;
    }

    void reversesTheFramesOfTheRange() {
        QFETCH(QString, kind);
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(int, firstIndex);
        QFETCH(int, lastIndex);
        QFETCH(int, windows);
        QFETCH(int, step);

        QString source = m_clip30;
        if (kind == "gop6")
            source = makeCounterVideo(m_dir, "gop6.mp4", 6.0, 160, 120, 30, 250, 3);
        else if (kind == "gop")
            source = makeCounterVideo(m_dir, "gop.mp4", 4.0, 160, 120, 30, 250, 3);
        else if (kind == "48")
            source = makeCounterVideo(m_dir, "fps48.mp4", 2.0, 160, 120, 48, 48);
        else if (kind == "2000")
            source = makeCounterVideo(m_dir, "fps2000.mp4", 0.1, 160, 120, 2000, 100);
        QVERIFY(!source.isEmpty());

        LogCapture log(kReverseCategory);
        const auto copy =
            ReversedRenderer::renderReversedMedia(QUrl::fromLocalFile(source), from, to);
        QVERIFY(copy.has_value());
        const QString path = copy->url.toLocalFile();
        QVERIFY(QFile::exists(path));

        // Frames: the source's, last to first.
        const QList<int> expected = descending(firstIndex, lastIndex);
        QCOMPARE(frameIndices(path), expected);

        // Times: frame k at k * step / 600 s, not the source's own timestamps.
        const QList<double> times = frameTimes(path);
        QCOMPARE(times.size(), expected.size());
        for (qsizetype k = 0; k < times.size(); ++k)
            QVERIFY2(qAbs(times[k] - double(k * step) / 600.0) < 0.0006,
                     qPrintable(QString("frame %1 at %2").arg(k).arg(times[k])));
        QCOMPARE(copy->durationSeconds, double(expected.size() * step) / 600.0);

        // The progress lines, in order, with the window count of the range.
        const QStringList lines = log.texts();
        QVERIFY2(lines.size() >= 5, qPrintable(lines.join('\n')));
        QCOMPARE(lines[0], QString("start: ") + QFileInfo(source).fileName());
        QVERIFY2(lines[1].startsWith("chunked [") &&
                     lines[1].endsWith(QString(" into %1 windows").arg(windows)),
                 qPrintable(lines[1]));
        QVERIFY2(lines[2].startsWith(QString("wrote %1 frames at ").arg(expected.size())),
                 qPrintable(lines[2]));
        QCOMPARE(lines[3], QString("finishWriting status=2, error=nil"));
        QCOMPARE(lines[4], QString("wrote ") + path);
        for (const LogCapture::Line& l : log.lines())
            QCOMPARE(l.type, QtInfoMsg);
        QFile::remove(path);
    }

    void copyIsH264InQuickTimeWithoutAudio_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("codedWidth");
        QTest::addColumn<int>("codedHeight");
        QTest::newRow("even size kept") << 160 << 120 << 160 << 120;
        QTest::newRow("odd size padded to even") << 161 << 121 << 162 << 122;
    }

    void copyIsH264InQuickTimeWithoutAudio() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, codedWidth);
        QFETCH(int, codedHeight);
        // A source with sound: the copy has none. Odd sizes need 4:4:4 in the source, which
        // the copy converts to 4:2:0.
        const QString silent =
            makeCounterVideo(m_dir, QString("size%1.mp4").arg(width), 2.0, width, height, 30, 30, 0,
                             width % 2 ? "yuv444p" : "yuv420p");
        const QString source = m_dir.filePath(QString("size%1_av.mp4").arg(width));
        QVERIFY(fixtures::ffmpeg({"-i", silent, "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "copy",
                                  "-c:a", "aac", "-shortest", source}));
        const QString name = QFileInfo(source).fileName();

        LogCapture log(kReverseCategory);
        const auto first = ReversedRenderer::renderReversedMedia(QUrl::fromLocalFile(source), 0, 2);
        const auto second =
            ReversedRenderer::renderReversedMedia(QUrl::fromLocalFile(source), 0, 2);
        QVERIFY(first && second);
        const QString path = first->url.toLocalFile();
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        QVERIFY(QFileInfo(path).fileName().startsWith("quenlark-reversed-"));
        QVERIFY(path.endsWith(".mov"));
        // The name carries an upper-case UUID, new for every render.
        const QString uuid = QFileInfo(path).completeBaseName().mid(18);
        QVERIFY(!QUuid::fromString(uuid).isNull());
        QCOMPARE(uuid, uuid.toUpper());
        QVERIFY(first->url != second->url);

        const QJsonObject probe = fixtures::probe(path);
        const QJsonArray streams = probe["streams"].toArray();
        QCOMPARE(streams.size(), 1);
        const QJsonObject video = streams[0].toObject();
        QCOMPARE(video["codec_type"].toString(), QString("video"));
        QCOMPARE(video["codec_name"].toString(), QString("h264"));
        QCOMPARE(video["width"].toInt(), codedWidth);
        QCOMPARE(video["height"].toInt(), codedHeight);
        QCOMPARE(probe["format"].toObject()["tags"].toObject()["major_brand"].toString(),
                 QString("qt  "));
        QCOMPARE(frameIndices(path), descending(59, 0));
        QFile::remove(path);
        QFile::remove(second->url.toLocalFile());
    }

    // A turned source (a phone held upright) gives a copy that turns its pictures the same way,
    // so the reversed clip shows upright like the forward one.
    void copyTurnsAsItsSource_data() {
        QTest::addColumn<int>("tag");
        QTest::newRow("quarter turn") << 90;
        QTest::newRow("three quarters") << 270;
        QTest::newRow("half turn") << 180;
    }
    void copyTurnsAsItsSource() {
        QFETCH(int, tag);
        const QString plain = makeCounterVideo(m_dir, QString("turn%1-plain.mp4").arg(tag), 1.0,
                                               160, 120, 30, 30, 0);
        const QString source = m_dir.filePath(QString("turn%1.mp4").arg(tag));
        QVERIFY(fixtures::ffmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0",
                                  QString("rotate=%1").arg(tag), source}));
        const auto rotationOf = [](const QString& path) {
            const QByteArray out = fixtures::run(
                "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream_side_data=rotation", "-of", "csv=p=0", path});
            return out.trimmed().toInt();
        };
        QVERIFY(rotationOf(source) != 0);

        const auto copy = ReversedRenderer::renderReversedMedia(QUrl::fromLocalFile(source), 0, 1);
        QVERIFY(copy);
        const QString path = copy->url.toLocalFile();
        QCOMPARE(rotationOf(path), rotationOf(source));
        QCOMPARE(frameIndices(path, true), descending(29, 0));
        QFile::remove(path);
    }

    // The encoder's average rate is the source's stated data rate; a source that states none
    // is encoded at 8 Mbit/s, not at "0". The encoder writes its settings into the stream.
    void dataRateComesFromTheSource() {
        const QString mp4 = makeCounterVideo(m_dir, "rate.mp4", 2.0);
        const QString mkv = m_dir.filePath("rate.mkv");
        QVERIFY(fixtures::ffmpeg({"-i", mp4, "-c", "copy", mkv}));
        const qint64 stated = fixtures::probe(mp4)["streams"]
                                  .toArray()[0]
                                  .toObject()["bit_rate"]
                                  .toString()
                                  .toLongLong();
        QVERIFY(stated > 0);
        // Matroska keeps no per-stream rate.
        QCOMPARE(fixtures::probe(mkv)["streams"].toArray()[0].toObject()["bit_rate"].toString(),
                 QString());

        LogCapture log(kReverseCategory);
        const auto fromMp4 = ReversedRenderer::renderReversedMedia(QUrl::fromLocalFile(mp4), 0, 2);
        const auto fromMkv = ReversedRenderer::renderReversedMedia(QUrl::fromLocalFile(mkv), 0, 2);
        QVERIFY(fromMp4 && fromMkv);
        auto settings = [](const QUrl& url) {
            QFile f(url.toLocalFile());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray own = settings(fromMp4->url);
        const QByteArray fallback = settings(fromMkv->url);
        QVERIFY(own.contains(" rc=abr "));
        QVERIFY(own.contains(QByteArray(" bitrate=") + QByteArray::number(stated / 1000) + ' '));
        QVERIFY(fallback.contains(" rc=abr "));
        QVERIFY(fallback.contains(" bitrate=8000 "));
        QCOMPARE(frameIndices(fromMkv->url.toLocalFile()), descending(59, 0));
        QFile::remove(fromMp4->url.toLocalFile());
        QFile::remove(fromMkv->url.toLocalFile());
    }

    // Windows shrink to the memory budget, and a burst of frames above the nominal rate splits
    // a window again; the copy is the same frame for frame.
    void windowsFitTheMemoryBudget_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("budget");
        QTest::addColumn<int>("minWindows");
        // 160 x 120 yuv420p is 30 to 50 kB a decoded frame: 6 to 10 frames fit in 300 kB.
        QTest::newRow("constant rate, small budget") << "constant" << qint64(300'000) << 18;
        QTest::newRow("variable rate, burst above the nominal rate")
            << "variable" << qint64(600'000) << 1;
        // One keyframe for the whole file: every window decodes from it, the reader keeps
        // what fits beside the window being written and waits for the writer's room.
        QTest::newRow("one keyframe, budget of a few windows")
            << "longGop" << qint64(1'500'000) << 8;
    }

    void windowsFitTheMemoryBudget() {
        QFETCH(QString, kind);
        QFETCH(qint64, budget);
        QFETCH(int, minWindows);
        QString source = m_clip30;
        QList<int> expected = descending(179, 0);
        if (kind == "longGop")
            source = makeCounterVideo(m_dir, "budget-gop.mp4", 6.0, 160, 120, 30, 250, 3);
        if (kind == "variable") {
            // 3 s at 5 fps then 3 s at 60 fps: the nominal rate understates the second half.
            const QString slow = makeCounterVideo(m_dir, "slow.mp4", 3.0, 160, 120, 5, 5);
            const QString fast = makeCounterVideo(m_dir, "fast.mp4", 3.0, 160, 120, 60, 60);
            source = m_dir.filePath("vfr.mp4");
            QVERIFY(fixtures::ffmpeg({"-i", slow, "-i", fast, "-filter_complex",
                                      "[0:v][1:v]concat=n=2:v=1[v]", "-map", "[v]", "-fps_mode",
                                      "vfr", "-c:v", "libx264", "-preset", "ultrafast", source}));
            expected = descending(179, 0) + descending(14, 0);
        }
        LogCapture log(kReverseCategory);
        ReversedRenderer::Options options;
        options.frameMemoryBudget = budget;
        const auto copy =
            ReversedRenderer::renderReversedMedia(QUrl::fromLocalFile(source), 0, 6, options);
        QVERIFY(copy.has_value());
        QCOMPARE(frameIndices(copy->url.toLocalFile()), expected);
        const QRegularExpression chunked("into (\\d+) windows");
        const auto match = chunked.match(log.texts().value(1));
        QVERIFY(match.hasMatch());
        QVERIFY(match.captured(1).toInt() >= minWindows);
        QFile::remove(copy->url.toLocalFile());
    }

    // Decoding goes in runs of what the budget holds, each starting at a keyframe when it
    // reaches back to one: runs that cross a keyframe, runs within a group longer than the
    // budget, groups shorter than a run, every picture a keyframe, and groups whose first
    // pictures are shown before their keyframe. The copy is the range's frames, last to first,
    // each exactly once.
    void runsGiveEveryFrameOnce_data() {
        QTest::addColumn<int>("gop");
        QTest::addColumn<int>("bframes");
        QTest::addColumn<bool>("openGop");
        QTest::addColumn<qint64>("budget");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<int>("firstIndex");
        QTest::addColumn<int>("lastIndex");
        // 160 x 120 at 30 fps: about 40 kB a decoded frame.
        QTest::newRow("groups longer than the budget, B-frames")
            << 45 << 3 << false << qint64(600'000) << 0.3 << 5.7 << 170 << 9;
        QTest::newRow("range starts and ends inside long groups")
            << 60 << 3 << false << qint64(800'000) << 1.1 << 4.9 << 146 << 33;
        QTest::newRow("groups shorter than the budget")
            << 10 << 2 << false << qint64(2'000'000) << 0.25 << 5.95 << 178 << 7;
        QTest::newRow("every picture a keyframe")
            << 1 << 0 << false << qint64(1'000'000) << 0.5 << 5.5 << 164 << 15;
        QTest::newRow("open groups: pictures shown before their keyframe")
            << 40 << 3 << true << qint64(700'000) << 0.2 << 5.8 << 173 << 6;
        // Three B-frames, the middle one a reference: frame 5 is predicted from but never
        // referenced, and it is the one on screen at the range's start.
        QTest::newRow("start between frames, on an unreferenced picture")
            << 30 << 3 << false << qint64(400'000) << 5.5 / 30 << 2.0 << 59 << 5;
        QTest::newRow("budget of one frame")
            << 30 << 2 << false << qint64(1) << 1.0 << 3.0 << 89 << 30;
    }

    void runsGiveEveryFrameOnce() {
        QFETCH(int, gop);
        QFETCH(int, bframes);
        QFETCH(bool, openGop);
        QFETCH(qint64, budget);
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(int, firstIndex);
        QFETCH(int, lastIndex);
        const QString source = makeCounterVideo(
            m_dir, QString("runs-%1-%2-%3.mp4").arg(gop).arg(bframes).arg(openGop), 6.0, 160,
            120, 30, gop, bframes, "yuv420p",
            openGop ? QStringList{"-x264-params", "open-gop=1"} : QStringList{});
        QVERIFY(!source.isEmpty());
        ReversedRenderer::Options options;
        options.frameMemoryBudget = budget;
        LogCapture log(kReverseCategory);
        const auto copy =
            ReversedRenderer::renderReversedMedia(QUrl::fromLocalFile(source), from, to, options);
        QVERIFY(copy.has_value());
        QCOMPARE(frameIndices(copy->url.toLocalFile()), descending(firstIndex, lastIndex));
        QFile::remove(copy->url.toLocalFile());
    }

    void slotsFollowCoresAndMemory_data() {
        QTest::addColumn<int>("cores");
        QTest::addColumn<qint64>("memory");
        QTest::addColumn<int>("expected");
        constexpr qint64 GiB = qint64(1) << 30;
        QTest::newRow("15 cores, 23 GiB") << 15 << 23 * GiB << 2;
        QTest::newRow("laptop: 4 cores, 8 GiB") << 4 << 8 * GiB << 1;
        QTest::newRow("many cores, little memory") << 32 << 8 * GiB << 2;
        QTest::newRow("never more than four") << 128 << 512 * GiB << 4;
        QTest::newRow("memory too small for one still runs one") << 16 << 2 * GiB << 1;
        QTest::newRow("nothing known") << 0 << qint64(0) << 1;
    }

    void slotsFollowCoresAndMemory() {
        QFETCH(int, cores);
        QFETCH(qint64, memory);
        QFETCH(int, expected);
        QCOMPARE(ReversedRenderer::renderSlots(cores, memory), expected);
    }

    // Many requests at once (a reopened project full of reversed clips) queue on the renders'
    // own pool: a few run, the rest wait, every one ends with its own copy, and the shared
    // pool stays free for everything else.
    void asyncRendersRunAFewAtATime() {
        QThreadPool& pool = ReversedRenderer::renderPool();
        QVERIFY(&pool != QThreadPool::globalInstance());
        const int slotCount = pool.maxThreadCount();
        QVERIFY(slotCount >= 1 && slotCount <= 4);
        QList<QFuture<std::optional<ReversedRenderer::Copy>>> futures;
        for (int i = 0; i < slotCount + 3; ++i)
            futures << ReversedRenderer::renderReversedMediaAsync(QUrl::fromLocalFile(m_clip30),
                                                                  1.0, 2.0);
        int mostAtOnce = 0;
        auto allDone = [&] {
            return std::all_of(futures.begin(), futures.end(),
                               [](const auto& f) { return f.isFinished(); });
        };
        QElapsedTimer timer;
        timer.start();
        while (!allDone() && timer.elapsed() < 120'000) {
            mostAtOnce = std::max(mostAtOnce, pool.activeThreadCount());
            QTest::qWait(5);
        }
        QVERIFY(allDone());
        QVERIFY(mostAtOnce <= slotCount);
        QSet<QUrl> copies;
        for (auto& f : futures) {
            const std::optional<ReversedRenderer::Copy> copy = f.result();
            QVERIFY(copy.has_value());
            QCOMPARE(frameIndices(copy->url.toLocalFile()), descending(59, 30));
            copies.insert(copy->url);
            QFile::remove(copy->url.toLocalFile());
        }
        QCOMPARE(copies.size(), futures.size());
    }

    void badInputLogsAndWritesNothing_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<QString>("line");
        QTest::newRow("audio only") << "audio" << 0.0 << 1.0 << "source has no video track";
        QTest::newRow("from at the duration")
            << "video" << 6.0 << 8.0 << "requested reverse range is empty";
        QTest::newRow("to before from")
            << "video" << 3.0 << 2.0 << "requested reverse range is empty";
        QTest::newRow("to equals from")
            << "video" << 2.0 << 2.0 << "requested reverse range is empty";
        QTest::newRow("not a number")
            << "video" << qQNaN() << 2.0 << "requested reverse range is empty";
        QTest::newRow("deleted file") << "deleted" << 0.0 << 1.0 << "failed to load asset duration";
        QTest::newRow("not media") << "garbage" << 0.0 << 1.0 << "failed to load asset duration";
        QTest::newRow("not a local file")
            << "http" << 0.0 << 1.0 << "failed to load asset duration";
    }

    void badInputLogsAndWritesNothing() {
        QFETCH(QString, kind);
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(QString, line);
        QUrl url = QUrl::fromLocalFile(m_clip30);
        if (kind == "audio") {
            url = QUrl::fromLocalFile(fixtures::makeAudio(m_dir, "tone.m4a", 2.0));
        } else if (kind == "deleted") {
            const QString path = makeCounterVideo(m_dir, "gone.mp4", 1.0);
            QVERIFY(QFile::remove(path));
            url = QUrl::fromLocalFile(path);
        } else if (kind == "garbage") {
            url = QUrl::fromLocalFile(
                fixtures::writeFile(m_dir, "garbage.mp4", QByteArray(4096, '\x5a')));
        } else if (kind == "http") {
            url = QUrl("http://127.0.0.1:9/clip.mp4");
        }
        const QStringList before = reversedCopiesInTemp();
        LogCapture log(kReverseCategory);
        QVERIFY(!ReversedRenderer::renderReversedMedia(url, from, to).has_value());
        const QList<LogCapture::Line> lines = log.lines();
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0].text, QString("start: ") + url.fileName());
        QCOMPARE(lines[1].text, line);
        QCOMPARE(lines[1].type, QtCriticalMsg);
        QCOMPARE(reversedCopiesInTemp(), before);
    }

    // A write that fails half-way (the file size limit stands in for a full disk) cancels
    // the writer and leaves no partial file.
    void failedWriteLeavesNoFile() {
        const QStringList before = reversedCopiesInTemp();
        rlimit old{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit tight = old;
        tight.rlim_cur = 4096;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &tight) == 0);
        LogCapture log(kReverseCategory);
        const auto copy =
            ReversedRenderer::renderReversedMedia(QUrl::fromLocalFile(m_clip30), 0, 6, {});
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        QVERIFY(!copy.has_value());
        QCOMPARE(reversedCopiesInTemp(), before);
        const QStringList lines = log.texts();
        const bool appendFailed =
            !lines.filter(QRegularExpression("^adaptor\\.append failed at frame \\d+: .+"))
                 .isEmpty();
        const bool finishFailed =
            lines.contains("finishWriting status=3, error=File too large") ||
            !lines.filter(QRegularExpression("^finishWriting status=3")).isEmpty();
        QVERIFY2(appendFailed || finishFailed, qPrintable(lines.join('\n')));
    }

private:
    QTemporaryDir m_dir;
    QString m_clip30;
};

QTEST_GUILESS_MAIN(TestReversedRenderer)
#include "tst_reversed_renderer.moc"
