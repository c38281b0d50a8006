// The export decision: status line texts, overlap and eligibility rules, the re-encode
// reasons in their order, the sheet's formats and proposed name.
#include "av/export_session.h"
#include "media/composition_builder.h"
#include "media/reversed_renderer.h"
#include "model/project.h"
#include "support/fixtures.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

namespace {

// Builds a clip in memory with no file behind it, for the tests that only do arithmetic. It covers
// the timeline from `start` for (out - in) / rate seconds: clip(0, 0, 4, ..., 2) ends at 2 s. The
// default fingerprint is shared, so two clips differ in format only where a row passes another
// one.
Clip clip(double start, double in, double out,
          const QString& fingerprint = QStringLiteral("video/avc1/320x240"), bool video = true,
          bool audio = true, double rate = 1.0) {
    Clip c;
    c.id = QUuid::createUuid();
    c.url = QUrl::fromLocalFile(QStringLiteral("/media/clip.mp4"));
    c.displayName = QStringLiteral("clip.mp4");
    c.hasVideo = video;
    c.hasAudio = audio;
    // Longer than the largest out point in these tables, 59.5 s, so each in and out lies within
    // the source.
    c.fullDurationSeconds = 100;
    c.frameRate = 30;
    c.naturalSize = video ? QSizeF(320, 240) : QSizeF(0, 0);
    c.inSeconds = in;
    c.outSeconds = out;
    c.startOnTimeline = start;
    c.rateMultiplier = rate;
    c.fingerprint = fingerprint;
    // Only the missing picture changes the mask; a clip without sound keeps the default mask and
    // is told by hasAudio.
    if (!video)
        c.streamMask = StreamMask::audioOnly;
    return c;
}

// The clip reversed, with its copy rendered or still on its way.
Clip reversed(Clip c, bool copyReady = true) {
    // The range in the source is kept apart as the forward range, while inSeconds and outSeconds
    // stay as they were. The rows below reverse clips that begin at 0, so the same numbers also
    // fit a copy that starts at 0.
    c.isReversed = true;
    c.forwardInSeconds = c.inSeconds;
    c.forwardOutSeconds = c.outSeconds;
    // The URL is the sole difference between a copy that is ready and one still being rendered.
    // Rows that leave it unset expect the clip to count with its own sound.
    if (copyReady)
        c.reversedURL = QUrl::fromLocalFile(QStringLiteral("/tmp/quenlark-reversed-clip.mov"));
    return c;
}

} // namespace

// Two kinds of test share this class. The first ones fill a Project with clips made in memory and
// check its answers; the later ones encode small files with ffmpeg, then run a passthrough export
// of the same clips, so that what the project promises is held against what the copy does. Qt Test
// calls a slot once for each row of its `_data` partner.
class TestExportDecision : public QObject {
    Q_OBJECT
private slots:
    void formatHMS_data();
    void formatHMS();
    void statusLine_data();
    void statusLine();
    void overlap_data();
    void overlap();
    void sheetFormats_data();
    void sheetFormats();
    void suggestedName_data();
    void suggestedName();
    void beginExportOpensAFreshSheetOnlyWhenIdle();
    void differencesNoCopyCarries_data();
    void differencesNoCopyCarries();
    void leadInIsCopiedAsTheStartDelay();
    void reversedCopyInAnotherCodec();
    void hevcOfOtherEncoderSettings_data();
    void hevcOfOtherEncoderSettings();
};

void TestExportDecision::formatHMS_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "0:00";
    // Rounding comes before the split into fields, so the carry reaches the minutes: 59.5 becomes
    // 60 s and reads 1:00, not 0:60.
    QTest::newRow("half rounds up") << 59.5 << "1:00";
    QTest::newRow("minutes") << 754.0 << "12:34";
    // Rounds down to 3599 s, the last value without an hours field; the next row, a hundredth of a
    // second later, rounds to 3600 and gains one.
    QTest::newRow("just under an hour") << 3599.49 << "59:59";
    QTest::newRow("rounds to an hour") << 3599.5 << "1:00:00";
    // 2 * 3600 + 3 * 60 + 4 = 7384. Minutes are padded to two digits once hours stand before them.
    QTest::newRow("hours") << 7384.0 << "2:03:04";
}

void TestExportDecision::formatHMS() {
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(Project::formatHMS(seconds), text);
}

void TestExportDecision::statusLine_data() {
    QTest::addColumn<QList<Clip>>("clips");
    QTest::addColumn<double>("cropTop");
    QTest::addColumn<QString>("line");
    QTest::newRow("empty") << QList<Clip>{} << 0.0 << "Drop clips here";
    QTest::newRow("one clip, lossless")
        << QList<Clip>{clip(0, 0, 59.5)} << 0.0 << "1 clip · 1:00 · Lossless ✓";
    // The clips touch at 5 s, with no crop, overlap or gap, which leaves the picture size in the
    // fingerprint as the one reason to name.
    QTest::newRow("fingerprints differ")
        << QList<Clip>{clip(0, 0, 5), clip(5, 0, 5, "video/avc1/640x480")} << 0.0
        << "2 clips · 0:10 · Re-encode (1 of 2 clips differ in format)";
    // The text "missing" gets no wording of its own: it is unlike the other clip's fingerprint and
    // is counted as any other difference.
    QTest::newRow("a missing clip differs")
        << QList<Clip>{clip(0, 0, 5), clip(5, 0, 5, "missing")} << 0.0
        << "2 clips · 0:10 · Re-encode (1 of 2 clips differ in format)";
    QTest::newRow("crop is tested before overlap")
        << QList<Clip>{clip(0, 0, 5), clip(1, 0, 5)} << 0.1
        << "2 clips · 0:06 · Re-encode (crop is set)";
    QTest::newRow("overlap") << QList<Clip>{clip(0, 0, 5), clip(1, 0, 5)} << 0.0
                             << "2 clips · 0:06 · Re-encode (clips overlap)";
    // A copy refuses empty time inside a track, so the line must not promise one.
    QTest::newRow("gap between video clips")
        << QList<Clip>{clip(0, 0, 2), clip(3, 0, 2)} << 0.0
        << "2 clips · 0:05 · Re-encode (the timeline has gaps)";
    // The time before the first clip of a row is the file's start delay, not a gap.
    QTest::newRow("lead-in before the only clip")
        << QList<Clip>{clip(1.5, 1.5, 5)} << 0.0 << "1 clip · 0:05 · Lossless ✓";
    // The second clip starts where the first ends, at 2.5 s, and ends at 4.5 s, which the line
    // rounds to 0:05. The total counts the lead-in.
    QTest::newRow("lead-in before touching clips")
        << QList<Clip>{clip(0.5, 0, 2), clip(2.5, 0, 2)} << 0.0 << "2 clips · 0:05 · Lossless ✓";
    // An unlinked sound moved past its picture: the audio row begins later.
    QTest::newRow("lead-in of the audio row only")
        << QList<Clip>{clip(0, 0, 2, "video/avc1/320x240", true, false),
                       clip(2, 0, 1, "video/avc1/320x240", false, true)}
        << 0.0 << "2 clips · 0:03 · Lossless ✓";
    // A reversed clip plays its copy, which has no sound: a hole in the audio row.
    QTest::newRow("a reversed clip's copy leaves the sound a gap")
        << QList<Clip>{clip(0, 0, 2), reversed(clip(2, 0, 2)), clip(4, 0, 2)} << 0.0
        << "3 clips · 0:06 · Re-encode (the timeline has gaps)";
    // The sound stops at 2 s and none follows, so the audio row has an early end rather than a
    // hole. With a third clip after it, as in the row above, the same two seconds become a gap.
    QTest::newRow("a reversed clip last only ends the sound early")
        << QList<Clip>{clip(0, 0, 2), reversed(clip(2, 0, 2))} << 0.0
        << "2 clips · 0:04 · Lossless ✓";
    // Without a copy the middle clip still fills 2 s to 4 s of the audio row, so the sound runs
    // unbroken from 0 to 6 s. The line can therefore change once the copy arrives.
    QTest::newRow("a reversed clip whose copy is not ready plays its own sound")
        << QList<Clip>{clip(0, 0, 2), reversed(clip(2, 0, 2), false), clip(4, 0, 2)} << 0.0
        << "3 clips · 0:06 · Lossless ✓";
    // Only the time before a row's first clip is excused. Here 0 to 0.5 s is the delay, and 2.5 to
    // 3 s is the gap.
    QTest::newRow("a gap after a lead-in is still a gap")
        << QList<Clip>{clip(0.5, 0, 2), clip(3, 0, 2)} << 0.0
        << "2 clips · 0:05 · Re-encode (the timeline has gaps)";
    // The picture runs from 0 to 4 s without a break, but the sound covers 0 to 2 s and 4 to 5 s.
    // Each row is checked by itself, so one with a hole is enough.
    QTest::newRow("gap in the audio row only")
        << QList<Clip>{clip(0, 0, 2), clip(2, 0, 2, "video/avc1/320x240", true, false),
                       clip(4, 0, 1, "video/avc1/320x240", false, true)}
        << 0.0 << "3 clips · 0:05 · Re-encode (the timeline has gaps)";
    // The hole from 2 to 3 s would be a reason too. Only one reason is shown, so this row fixes
    // which one wins.
    QTest::newRow("differing formats are named before gaps")
        << QList<Clip>{clip(0, 0, 2), clip(3, 0, 2, "video/avc1/640x480")} << 0.0
        << "2 clips · 0:05 · Re-encode (1 of 2 clips differ in format)";
    // The first clip ends at 1 s and the second starts 0.4 ms later. Comparing the seconds exactly
    // would report a gap here.
    QTest::newRow("clips that meet within half a tick leave no gap")
        << QList<Clip>{clip(0, 0, 1), clip(1.0004, 0, 1)} << 0.0
        << "2 clips · 0:02 · Lossless ✓";
    // The clips last 1.0, 0.8 and 0.9 s and are placed at 0, 1.0 and 1.8 s. In binary floating
    // point 3.1 - 2.3 is not exactly 0.8, so the computed end of the second clip can miss the
    // start of the third by a rounding error.
    QTest::newRow("end to end where the sums do not add up exactly")
        << QList<Clip>{clip(0, 0.6, 1.6), clip(1.0, 2.3, 3.1), clip(1.8, 4.1, 5.0)} << 0.0
        << "3 clips · 0:03 · Lossless ✓";
    // Less than a millisecond is no overlap: the second clip's sound follows the first one in
    // the same lane, so nothing stacks and no gap opens.
    QTest::newRow("a sub-millisecond overlap shares the lane")
        << QList<Clip>{clip(0, 0, 2), clip(1.9995, 0, 2)} << 0.0
        << "2 clips · 0:04 · Lossless ✓";
    // Four seconds at rate 2 play in two, which leaves 2 to 3 s empty. The gap is named although
    // the speed would also prevent a copy; the next row closes the gap and gets the speed as its
    // reason.
    QTest::newRow("a retimed clip spans its length at its rate")
        << QList<Clip>{clip(0, 0, 4, "video/avc1/320x240", true, true, 2), clip(3, 0, 1)} << 0.0
        << "2 clips · 0:04 · Re-encode (the timeline has gaps)";
    // A copy cannot change a clip's speed, so the line must not promise one.
    QTest::newRow("a retimed clip is re-encoded")
        << QList<Clip>{clip(0, 0, 4, "video/avc1/320x240", true, true, 2), clip(2, 0, 1)} << 0.0
        << "2 clips · 0:03 · Re-encode (a clip changes speed)";
    // The rate is compared with a tolerance. An exact test against 1.0 would turn rounding noise
    // of 1e-12 into a re-encode.
    QTest::newRow("a rate within rounding of normal speed is copied")
        << QList<Clip>{clip(0, 0, 4, "video/avc1/320x240", true, true, 1.0 + 1e-12)} << 0.0
        << "1 clip · 0:04 · Lossless ✓";
}

void TestExportDecision::statusLine() {
    QFETCH(QList<Clip>, clips);
    QFETCH(double, cropTop);
    QFETCH(QString, line);
    Project p;
    p.setClips(clips);
    p.setCropInsetTop(cropTop);
    QCOMPARE(p.statusLine(), line);
    // The text and the flag must give the same answer in each row; one that changed without the
    // other would promise a copy that is not offered, or hide one that is.
    QCOMPARE(p.passthroughEligible(), line.endsWith(u"Lossless ✓"));
}

void TestExportDecision::overlap_data() {
    QTest::addColumn<QList<Clip>>("clips");
    QTest::addColumn<bool>("overlap");
    // The first clip ends at 1.0005 s and the second starts at 1 s. The next row overlaps by 2 ms
    // and counts, so the limit lies between the two.
    QTest::newRow("half a millisecond past is not an overlap")
        << QList<Clip>{clip(0, 0, 1.0005), clip(1, 0, 1)} << false;
    QTest::newRow("two milliseconds past is")
        << QList<Clip>{clip(0, 0, 1.002), clip(1, 0, 1)} << true;
    // The first clip, ending at 10 s, runs over the second at 1 s. The second and third do not
    // touch, so a check that kept only the last pair's answer would miss the overlap.
    QTest::newRow("found at the first pair")
        << QList<Clip>{clip(0, 0, 10), clip(1, 0, 1), clip(3, 0, 1)} << true;
    // Dividing by a rate of 0 would give no usable length. Taken as 1, the clip ends at 2 s and
    // runs 0.5 s into the next.
    QTest::newRow("rate 0 counts as 1")
        << QList<Clip>{clip(0, 0, 2, "f", true, true, 0), clip(1.5, 0, 1)} << true;
    // The span is 2 / 2 = 1 s, so the clip ends exactly where the next begins.
    QTest::newRow("rate 2 halves the span")
        << QList<Clip>{clip(0, 0, 2, "f", true, true, 2), clip(1, 0, 1)} << false;
    // Overlap looks at time alone: a picture and a sound that would never share a row still count
    // when their spans coincide.
    QTest::newRow("video-only and audio-only over one span")
        << QList<Clip>{clip(0, 0, 3, "v", true, false), clip(0, 0, 3, "a", false, true)} << true;
    QTest::newRow("one clip") << QList<Clip>{clip(0, 0, 3)} << false;
}

void TestExportDecision::overlap() {
    QFETCH(QList<Clip>, clips);
    QFETCH(bool, overlap);
    Project p;
    p.setClips(clips);
    QCOMPARE(p.hasOverlap(), overlap);
    // This holds in one direction only. Clips that do not overlap may still need a re-encode, as
    // in the rate 2 row, where the speed and the fingerprints differ.
    if (overlap)
        QVERIFY(!p.passthroughEligible());
}

void TestExportDecision::sheetFormats_data() {
    QTest::addColumn<QList<Clip>>("clips");
    QTest::addColumn<QList<ExportFormat>>("formats");
    QTest::newRow("audio only") << QList<Clip>{clip(0, 0, 2, "a", false, true),
                                               clip(2, 0, 2, "a", false, true)}
                                << QList<ExportFormat>{ExportFormat::m4a, ExportFormat::wav};
    // One clip with a picture is enough for the video formats, even when it is not the first in
    // the list.
    QTest::newRow("one video among audio")
        << QList<Clip>{clip(0, 0, 2, "a", false, true), clip(2, 0, 2)}
        << QList<ExportFormat>{ExportFormat::mp4, ExportFormat::mov};
}

void TestExportDecision::sheetFormats() {
    QFETCH(QList<Clip>, clips);
    QFETCH(QList<ExportFormat>, formats);
    Project p;
    p.setClips(clips);
    p.beginExport();
    // beginExport opens no sheet for a project without clips, so the optional is checked before
    // the lines below read through it.
    QVERIFY(p.exportSheet());
    QVERIFY(p.exportSheet()->availableFormats == formats);
    QVERIFY(p.exportSheet()->initialFormat == formats.first());
    QCOMPARE(p.exportSheet()->statusLine, p.statusLine());
}

void TestExportDecision::suggestedName_data() {
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("name");
    // Only the part after the last dot is dropped; earlier dots belong to the name.
    QTest::newRow("last extension removed") << "Holiday.final.mov"
                                            << "Holiday.final - quenned";
    QTest::newRow("no extension") << "Holiday"
                                  << "Holiday - quenned";
    // A slash cannot stand in a file name: left in, it would be read as a folder.
    QTest::newRow("slash replaced") << "a/b.mp4"
                                    << "a-b - quenned";
    // An empty name stands for a project without clips: the test then skips setClips, so no clip
    // with a blank name is involved.
    QTest::newRow("no clips") << ""
                              << "Untitled - quenned";
}

void TestExportDecision::suggestedName() {
    QFETCH(QString, displayName);
    QFETCH(QString, name);
    Project p;
    if (!displayName.isEmpty()) {
        Clip c = clip(0, 0, 1);
        c.displayName = displayName;
        Clip later = clip(5, 0, 1);
        later.displayName = QStringLiteral("other.mov");
        // The first clip in list order names the file, not the earliest on the timeline.
        later.startOnTimeline = 0;
        c.startOnTimeline = 5;
        p.setClips({c, later});
    }
    QCOMPARE(p.suggestedFilename(), name);
}

void TestExportDecision::beginExportOpensAFreshSheetOnlyWhenIdle() {
    Project p;
    p.beginExport();
    QVERIFY(!p.exportSheet()); // no clips: nothing
    p.setClips({clip(0, 0, 2)});
    // Attached after setClips and after the call on the empty project, so the count of 2 below
    // covers just the two sheets opened from here on.
    QSignalSpy spy(&p, &Project::exportSheetChanged);
    p.beginExport();
    QVERIFY(p.exportSheet());
    const QUuid first = p.exportSheet()->id;
    p.beginExport();
    // Asking again while a sheet is open replaces it with one of a new id instead of keeping the
    // old one.
    QVERIFY(p.exportSheet()->id != first);
    QCOMPARE(spy.count(), 2);
    // While this project exports, a second export is not offered.
    p.setExportSheet(std::nullopt);
    // The sheet was cleared first, so one found after the next call could only have been opened
    // during the export.
    p.setIsExporting(true);
    p.beginExport();
    QVERIFY(!p.exportSheet());
}

// Two files alike in codec and picture size, so their fingerprints agree, but unlike in what one
// copied track cannot hold twice. The line must say "Re-encode" before the export, and the copy
// itself is the proof: it refuses the same pair.
void TestExportDecision::differencesNoCopyCarries_data() {
    QTest::addColumn<QString>("secondPixelFormat");
    QTest::addColumn<int>("secondSampleRate");
    QTest::addColumn<int>("secondChannels");
    QTest::addColumn<QString>("secondAudioCodec");
    QTest::addColumn<bool>("lossless");
    // The control row: without it, a project that always said "Re-encode" and a copy that always
    // failed would pass the others. Each later row changes one property of the second file.
    QTest::newRow("alike") << "yuv420p" << 48000 << 2 << "aac" << true;
    QTest::newRow("sample rate") << "yuv420p" << 44100 << 2 << "aac" << false;
    QTest::newRow("channel count") << "yuv420p" << 48000 << 1 << "aac" << false;
    QTest::newRow("chroma format") << "yuv422p" << 48000 << 2 << "aac" << false;
    QTest::newRow("sound codec") << "yuv420p" << 48000 << 2 << "libmp3lame" << false;
}

void TestExportDecision::differencesNoCopyCarries() {
    QFETCH(QString, secondPixelFormat);
    QFETCH(int, secondSampleRate);
    QFETCH(int, secondChannels);
    QFETCH(QString, secondAudioCodec);
    QFETCH(bool, lossless);
    QTemporaryDir dir;
    // Returns an empty path when ffmpeg fails, which the check after both calls turns into a
    // failure before anything is loaded.
    auto make = [&](const QString& name, const QString& pixelFormat, int rate, int channels,
                    const QString& audioCodec) {
        const QString path = dir.filePath(name);
        const bool made = fixtures::ffmpeg(
            {"-f",        "lavfi",
             "-i",        "testsrc2=size=320x240:rate=30:duration=2",
             "-f",        "lavfi",
             "-i",        QStringLiteral("sine=frequency=440:sample_rate=%1:duration=2").arg(rate),
             "-c:v",      "libx264",
             "-preset",   "ultrafast",
             "-g",        "30",
             "-bf",       "0",
             "-pix_fmt",  pixelFormat,
             "-c:a",      audioCodec,
             "-ac",       QString::number(channels),
             "-shortest", path});
        return made ? path : QString();
    };
    const QString first =
        make(QStringLiteral("first.mp4"), QStringLiteral("yuv420p"), 48000, 2, "aac");
    const QString second = make(QStringLiteral("second.mp4"), secondPixelFormat,
                                secondSampleRate, secondChannels, secondAudioCodec);
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    Clip a = Clip::load(QUrl::fromLocalFile(first), std::nullopt, QUuid::createUuid()).result();
    Clip b = Clip::load(QUrl::fromLocalFile(second), std::nullopt, QUuid::createUuid()).result();
    // A precondition of the test: were the fingerprints to differ, the line would say "Re-encode"
    // for that reason and the finer comparison would go untested.
    QCOMPARE(a.fingerprint, b.fingerprint);
    // Both files are cut from 2 s to 1.5 s and set end to end, 0 to 1.5 and 1.5 to 3 s. With no
    // gap, overlap or speed change, the format is the only thing left to decide the line.
    a.outSeconds = b.outSeconds = 1.5;
    b.startOnTimeline = 1.5;

    Project p;
    p.setClips({a, b});
    QCOMPARE(p.statusLine(), lossless ? QStringLiteral("2 clips · 0:03 · Lossless ✓")
                                      : QStringLiteral("2 clips · 0:03 · Re-encode (1 of 2 clips "
                                                       "differ in format)"));
    QCOMPARE(p.passthroughEligible(), lossless);

    const QString out = dir.filePath(QStringLiteral("copy.mp4"));
    av::ExportSession copy(CompositionBuilder::buildNow(p.clips(), std::nullopt).composition, out,
                           av::ExportPreset::passthrough);
    copy.setOutputFileType(av::FileType::mpeg4);
    copy.exportSynchronously();
    // Checked both ways: a promised copy must complete, and a refused pair must not. The message
    // shows the session's error, or says that a copy was made where none was expected.
    QVERIFY2((copy.status() == av::ExportStatus::completed) == lossless,
             qPrintable(copy.error().value_or(QStringLiteral("the copy was made"))));
}

// In at 1.5 s on the only clip: the line promises a copy, so the copy must write it, with the
// time before the clip as the file's start delay (a leading empty edit), which ffprobe reads as
// the streams' start time.
void TestExportDecision::leadInIsCopiedAsTheStartDelay() {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.mp4"));
    // A keyframe interval of 15 at 30 frames per second puts one every half second, so the in
    // point at 1.5 s, frame 45, falls on a keyframe.
    QVERIFY(fixtures::ffmpeg(
        {"-f",        "lavfi",   "-i",      "testsrc2=size=320x240:rate=30:duration=3",
         "-f",        "lavfi",   "-i",      "sine=frequency=440:sample_rate=48000:duration=3",
         "-c:v",      "libx264", "-preset", "ultrafast",
         "-g",        "15",      "-bf",     "0",
         "-pix_fmt",  "yuv420p", "-c:a",    "aac",
         "-shortest", source}));
    const Clip c =
        Clip::load(QUrl::fromLocalFile(source), std::nullopt, QUuid::createUuid()).result();
    Project p;
    p.setClips({c});
    // setInAtPlayhead acts on the selected clip at the playhead, so both are set first. The trim
    // leaves the remaining picture where it was: the start moves from 0 to 1.5 s and the end stays
    // at 3 s.
    p.setSelectedClipID(c.id);
    p.setPlayheadGlobal(1.5);
    p.setInAtPlayhead();
    QCOMPARE(p.clips().first().startOnTimeline, 1.5);
    QVERIFY2(p.statusLine().endsWith(QStringLiteral("Lossless ✓")), qPrintable(p.statusLine()));

    const QString out = dir.filePath(QStringLiteral("copy.mp4"));
    av::ExportSession copy(CompositionBuilder::buildNow(p.clips(), std::nullopt).composition, out,
                           av::ExportPreset::passthrough);
    copy.setOutputFileType(av::FileType::mpeg4);
    copy.exportSynchronously();
    QVERIFY2(copy.status() == av::ExportStatus::completed,
             qPrintable(copy.error().value_or(QString())));
    const QJsonObject probe = fixtures::probe(out);
    const QJsonArray streams = probe.value(QStringLiteral("streams")).toArray();
    // Without this count, a copy that lost its sound or picture would pass the loop below with
    // fewer streams to check.
    QCOMPARE(streams.size(), 2);
    for (const QJsonValue& st : streams) {
        const QJsonObject o = st.toObject();
        const double start = o.value(QStringLiteral("start_time")).toString().toDouble();
        // Half a frame for the picture; the sound may show its encoder priming, one AAC frame.
        const bool video = o.value(QStringLiteral("codec_type")).toString() == u"video";
        // About 16.7 ms for the picture, and 21.3 ms plus 1 ms for the sound.
        const double tolerance = video ? 0.5 / 30 : 1024.0 / 48000 + 0.001;
        QVERIFY2(std::abs(start - 1.5) < tolerance, qPrintable(QString::number(start)));
    }
    const double duration = probe.value(QStringLiteral("format"))
                                .toObject()
                                .value(QStringLiteral("duration"))
                                .toString()
                                .toDouble();
    // 1.5 s of delay and 1.5 s of clip. A copy that dropped the delay would last about 1.5 s.
    QVERIFY2(std::abs(duration - 3.0) < 0.05, qPrintable(QString::number(duration)));
}

// A reversed clip plays the copy our writer made, H.264 whatever the source: next to the same
// HEVC source played forward, the fingerprints agree (both are the source's) but no copy can
// join the two.
void TestExportDecision::reversedCopyInAnotherCodec() {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("hevc.mp4"));
    // The source has no sound, so the silent reversed copy cannot open a gap in an audio row, and
    // the codec alone stands between the two clips.
    QVERIFY(fixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2",
                              "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                              "log-level=error", "-tag:v", "hvc1", "-pix_fmt", "yuv420p", source}));
    const QUrl url = QUrl::fromLocalFile(source);
    Clip forward = Clip::load(url, std::nullopt, QUuid::createUuid()).result();
    Clip backward = Clip::load(url, std::nullopt, QUuid::createUuid()).result();
    const std::optional<ReversedRenderer::Copy> copy =
        ReversedRenderer::renderReversedMedia(url, 0, 1.5);
    QVERIFY(copy);
    // Set only after the check that a copy exists, since it reads through the optional. A failed
    // QVERIFY or QCOMPARE returns from the function, and the guard still removes the rendered file
    // then.
    auto removeCopy = qScopeGuard([&] { QFile::remove(copy->url.toLocalFile()); });
    forward.outSeconds = 1.5;
    backward.isReversed = true;
    backward.forwardInSeconds = 0.0;
    backward.forwardOutSeconds = 1.5;
    backward.reversedURL = copy->url;
    // From here on in and out count in the copy's own time, from 0 to its measured length, while
    // the forward range above keeps the source's times. The start at 1.5 s meets the end of the
    // forward clip.
    backward.inSeconds = 0;
    backward.outSeconds = copy->durationSeconds;
    backward.startOnTimeline = 1.5;
    QCOMPARE(forward.fingerprint, backward.fingerprint);

    Project p;
    p.setClips({forward, backward});
    QCOMPARE(p.statusLine(),
             QStringLiteral("2 clips · 0:03 · Re-encode (1 of 2 clips differ in format)"));
    av::ExportSession session(CompositionBuilder::buildNow(p.clips(), std::nullopt).composition,
                              dir.filePath(QStringLiteral("copy.mp4")),
                              av::ExportPreset::passthrough);
    session.setOutputFileType(av::FileType::mpeg4);
    session.exportSynchronously();
    QCOMPARE(session.status(), av::ExportStatus::failed);
}

// Defines a main with a QCoreApplication, so the tests run without a display. The tests defined
// below it run too, as they are slots of the class.
QTEST_GUILESS_MAIN(TestExportDecision)
// Two HEVC files of one size: the copy joins them only when their encoder settings (parameter
// sets) agree, and the line says before the export which it will be.
void TestExportDecision::hevcOfOtherEncoderSettings_data() {
    QTest::addColumn<QString>("secondParams");
    QTest::addColumn<bool>("lossless");
    QTest::newRow("same settings") << "log-level=error" << true;
    // The size of the coding tree units is written in HEVC's sequence parameter set and the
    // wavefront switch in its picture parameter set, so both sets differ from the first file's
    // while codec and picture size stay the same.
    QTest::newRow("other settings") << "log-level=error:ctu=16:wpp=0" << false;
}

void TestExportDecision::hevcOfOtherEncoderSettings() {
    QFETCH(QString, secondParams);
    QFETCH(bool, lossless);
    QTemporaryDir dir;
    auto make = [&](const QString& name, const QString& params) {
        const QString path = dir.filePath(name);
        const bool made = fixtures::ffmpeg(
            {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2", "-c:v", "libx265",
             "-preset", "ultrafast", "-x265-params", params, "-g", "30", "-tag:v", "hvc1",
             "-pix_fmt", "yuv420p", path});
        return made ? path : QString();
    };
    const QString first = make(QStringLiteral("first.mp4"), QStringLiteral("log-level=error"));
    const QString second = make(QStringLiteral("second.mp4"), secondParams);
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    Clip a = Clip::load(QUrl::fromLocalFile(first), std::nullopt, QUuid::createUuid()).result();
    Clip b = Clip::load(QUrl::fromLocalFile(second), std::nullopt, QUuid::createUuid()).result();
    QCOMPARE(a.fingerprint, b.fingerprint);
    // Each clip keeps its first 30 frames, beginning with the file's opening keyframe, and the
    // second starts where the first ends. A refusal can then come only from the parameter sets.
    a.outSeconds = b.outSeconds = 1.0;
    b.startOnTimeline = 1.0;
    Project p;
    p.setClips({a, b});
    QCOMPARE(p.passthroughEligible(), lossless);
    av::ExportSession copy(CompositionBuilder::buildNow(p.clips(), std::nullopt).composition,
                           dir.filePath(QStringLiteral("copy.mp4")),
                           av::ExportPreset::passthrough);
    copy.setOutputFileType(av::FileType::mpeg4);
    copy.exportSynchronously();
    QVERIFY2((copy.status() == av::ExportStatus::completed) == lossless,
             qPrintable(copy.error().value_or(QStringLiteral("the copy was made"))));
}

#include "tst_export_decision.moc"
