// The export check that reads a finished file as a player does: files whose packets land on
// the timeline's slots pass; a misplaced edit, a missing frame or a sound piece off by more
// than a sample is refused. The files are made by the ffmpeg command and their edits written
// with the same edit-list writer the export uses; ffprobe says independently where the frames
// lie.
#include "av/export_check.h"
#include "av/mp4_edit_lists.h"
#include "platform/error.h"
#include "support/fixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace av;
using av::detail::ExpectedTrack;

namespace {

constexpr int kFps = 30;
constexpr int kVideoTs = 15360; // what the mp4 muxer picks for 30 fps
constexpr int kFrame = kVideoTs / kFps;
constexpr int kRate = 48000;
constexpr uint32_t kMovieTs = 48000;

// 3 s of H.264 with B-pyramid (3 reordered pictures, closed GOPs of one second) and AAC.
QString makeSource(const QTemporaryDir& dir, const QString& name, const QString& videoFilter = {}) {
    const QString path = dir.filePath(name);
    QStringList args{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=3",
                     "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3"};
    if (!videoFilter.isEmpty())
        args << "-vf" << videoFilter << "-fps_mode"
             << "passthrough";
    args << QStringList{"-c:v",        "libx264", "-preset",       "medium", "-g",        "30",
                        "-keyint_min", "30",      "-sc_threshold", "0",      "-bf",       "3",
                        "-pix_fmt",    "yuv420p", "-c:a",          "aac",    "-shortest", path};
    return fixtures::ffmpeg(args) ? path : QString();
}

ExpectedTrack video(int from, int count) {
    ExpectedTrack t{MediaType::video, 1, kFps, {}, {}};
    for (int k = 0; k < count; ++k)
        t.framePts << from + k;
    return t;
}

ExpectedTrack audio(QList<int64_t> starts) {
    return ExpectedTrack{MediaType::audio, 1, kRate, {}, std::move(starts)};
}

bool passes(const QString& path, const QList<ExpectedTrack>& tracks, QString* why) {
    try {
        detail::verifyAsPlayed(path, tracks, why);
        return true;
    } catch (const QuenError& e) {
        if (e.message() != QStringLiteral("The exported file does not match the timeline."))
            *why += QStringLiteral(" [text: ") + e.message() + "]";
        return false;
    }
}

// The media time of the first edit of a track, as the muxer wrote it (the B-frame delay, the
// encoder delay of the sound).
int64_t firstMediaTime(const QString& path, uint32_t trackID) {
    for (const mp4::TrackEdits& t : mp4::readEditLists(path))
        if (t.trackID == trackID && !t.edits.isEmpty())
            return t.edits.last().mediaTime;
    return -1;
}

// The presentation times ffprobe gives the video frames it does not discard, in seconds.
QList<double> probedFrameTimes(const QString& path) {
    QList<double> out;
    const QByteArray csv =
        fixtures::run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "frame=best_effort_timestamp_time", "-of", "csv=p=0", path});
    for (const QByteArray& line : csv.split('\n'))
        if (!line.trimmed().isEmpty())
            out << line.trimmed().toDouble();
    return out;
}

} // namespace

class TestExportCheck : public QObject {
    Q_OBJECT
private slots:
    void fileAsWrittenPasses();
    void edits_data();
    void edits();
    void missingFrameIsRefused();
    void unreadableFileSaysSo();
};

// The muxer's own file, one edit per track: every frame on its slot, the sound at 0.
void TestExportCheck::fileAsWrittenPasses() {
    QTemporaryDir dir;
    const QString src = makeSource(dir, "src.mp4");
    QVERIFY(!src.isEmpty());
    QString why;
    QVERIFY2(passes(src, {video(0, 90), audio({0})}, &why), qPrintable(why));
    // Slots in another time base, rounded to ticks: within half a tick is on the slot.
    ExpectedTrack ticks{MediaType::video, 1, kTimescale, {}, {}};
    for (int k = 0; k < 90; ++k)
        ticks.framePts << k * 20;
    QVERIFY2(passes(src, {ticks, audio({0})}, &why), qPrintable(why));
    // One slot a tick off is not.
    ticks.framePts[45] += 1;
    QVERIFY(!passes(src, {ticks, audio({0})}, &why));
    // Tracks in the wrong order or too few are refused.
    QVERIFY(!passes(src, {audio({0}), video(0, 90)}, &why));
    QVERIFY(!passes(src, {video(0, 90)}, &why));
}

void TestExportCheck::edits_data() {
    QTest::addColumn<int>("secondIn");       // source frame the second video piece opens with
    QTest::addColumn<int64_t>("audioShift"); // samples the second sound piece is moved by
    QTest::addColumn<bool>("expectPass");
    QTest::addColumn<bool>("probeAgrees"); // ffprobe too shows the frames on their slots
    // Frames 0..29, then 60..89 (a keyframe): D equal for both edits.
    QTest::newRow("two pieces cut on keyframes") << 60 << int64_t(0) << true << true;
    // Frames 0..29, then 64..89: the second edit opens inside a GOP with B-frames; the reader
    // places it off its slots (its D differs from the first edit's).
    QTest::newRow("second edit misplaced by the reader") << 64 << int64_t(0) << false << false;
    QTest::newRow("sound piece one sample late") << 60 << int64_t(1) << true << true;
    QTest::newRow("sound piece two samples late") << 60 << int64_t(2) << false << true;
    QTest::newRow("sound piece a frame late") << 60 << int64_t(1024) << false << true;
}

// Two pieces per track written as two edits each; the check must say exactly what ffmpeg
// shows: on the slots or not.
void TestExportCheck::edits() {
    QFETCH(int, secondIn);
    QFETCH(int64_t, audioShift);
    QFETCH(bool, expectPass);
    QFETCH(bool, probeAgrees);
    QTemporaryDir dir;
    const QString path = makeSource(dir, "two.mp4");
    QVERIFY(!path.isEmpty());
    const int64_t videoDelay = firstMediaTime(path, 1);
    const int64_t audioDelay = firstMediaTime(path, 2);
    QVERIFY(videoDelay > 0);
    QVERIFY(audioDelay > 0);

    // Video: one second of frames 0.., then (90 - secondIn) frames from secondIn.
    const int secondCount = 90 - secondIn;
    const int64_t frameMovie = kMovieTs / kFps;
    mp4::TrackEdits v{1,
                      {{30 * frameMovie, videoDelay},
                       {secondCount * frameMovie, videoDelay + int64_t(secondIn) * kFrame}}};
    // Sound: one second from 0, then one second from an AAC frame boundary near 2 s, moved
    // later by `audioShift` samples (the first piece lasts that much longer).
    const int64_t from = 94 * 1024;
    mp4::TrackEdits a{2, {{kRate + audioShift, audioDelay}, {kRate - 1024, audioDelay + from}}};
    const std::optional<QString> err = mp4::rewriteEditLists(path, kMovieTs, {v, a}, true);
    QVERIFY2(!err, qPrintable(err.value_or(QString())));

    // The independent reading: ffprobe's frame times.
    const QList<double> times = probedFrameTimes(path);
    bool onSlots = times.size() == 30 + secondCount;
    for (qsizetype k = 0; onSlots && k < times.size(); ++k)
        onSlots = std::abs(times[k] - double(k) / kFps) < 0.5 / kTimescale;
    QCOMPARE(onSlots, probeAgrees);

    QString why;
    const bool passed = passes(path, {video(0, 30 + secondCount), audio({0, kRate})}, &why);
    QVERIFY2(passed == expectPass, qPrintable(why.isEmpty() ? QStringLiteral("passed") : why));
    if (!passed)
        qInfo("refused: %s", qPrintable(why));
}

// A frame dropped from the stream (its slot left empty) is refused even though every other
// frame is on its slot.
void TestExportCheck::missingFrameIsRefused() {
    QTemporaryDir dir;
    const QString path = makeSource(dir, "gap.mp4", "select='not(eq(n\\,40))'");
    QVERIFY(!path.isEmpty());
    QCOMPARE(probedFrameTimes(path).size(), 89);
    QString why;
    QVERIFY(!passes(path, {video(0, 90), audio({0})}, &why));
    QVERIFY2(why.contains("89 frames"), qPrintable(why));
    // Without that slot the file matches.
    ExpectedTrack holed = video(0, 90);
    holed.framePts.removeAt(40);
    QVERIFY2(passes(path, {holed, audio({0})}, &why), qPrintable(why));
}

void TestExportCheck::unreadableFileSaysSo() {
    QTemporaryDir dir;
    const QString path = fixtures::writeFile(dir, "broken.mp4", QByteArray(4096, 'x'));
    try {
        detail::verifyAsPlayed(path, {video(0, 1)});
        QFAIL("a broken file passed");
    } catch (const QuenError& e) {
        QCOMPARE(e.message(), QStringLiteral("The exported file cannot be opened."));
    }
}

QTEST_GUILESS_MAIN(TestExportCheck)
#include "tst_export_check.moc"
