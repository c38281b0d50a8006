// The composition builder: top-wins stacking of the video row and first-fit audio lanes as
// tables of clip lists, then whole builds on frame-numbered files read back through the
// composition reader and checked against the ffmpeg command.
#include "av/composition_reader.h"
#include "media/composition_builder.h"
#include "support/numbered_fixture.h"

#include <QFile>
#include <QTest>

using namespace CompositionBuilder;

namespace {

// The tables fill this by position, so field order matters: {"b", 3, 0, 2} starts at 3 s on the
// timeline and plays source 0 to 2 s. Add a new field at the end, or the existing rows shift their
// values into the wrong fields.
struct ClipSpec {
    QString name;
    double start = 0, in = 0, out = 0, rate = 1;
    StreamMask mask = StreamMask::both;
    bool video = true, audio = true, missing = false;
};

// The id is new on each call, so nothing here may compare ids. The 64x48 size is the same for all
// clips, even ones without video, and the tests look for it in the video slices. The 100 s
// duration lies beyond the out points used in the tables.
Clip makeClip(const ClipSpec& s, const QString& folder = QStringLiteral("/media")) {
    Clip c;
    c.id = QUuid::createUuid();
    c.url = QUrl::fromLocalFile(folder + "/" + s.name);
    c.hasVideo = s.video;
    c.hasAudio = s.audio;
    c.inSeconds = s.in;
    c.outSeconds = s.out;
    c.startOnTimeline = s.start;
    c.rateMultiplier = s.rate;
    c.streamMask = s.mask;
    c.isMissing = s.missing;
    c.naturalSize = QSizeF(64, 48);
    c.fullDurationSeconds = 100;
    return c;
}

// List order is kept, and it carries meaning: in the video row a clip later in the list lies on
// top of an earlier one.
QList<Clip> makeClips(const QList<ClipSpec>& specs,
                      const QString& folder = QStringLiteral("/media")) {
    QList<Clip> clips;
    for (const ClipSpec& s : specs)
        clips << makeClip(s, folder);
    return clips;
}

// "name@timelineStart:assetStart-assetEnd" in seconds, rate appended when not 1.
QString describe(const Slice& s) {
    // arg() prints a double with six significant digits, so a time that is off by a tiny rounding
    // error still reads as 1.8. Only the file name goes in, which leaves the expected strings
    // independent of the folder.
    QString text = QStringLiteral("%1@%2:%3-%4")
                       .arg(s.url.fileName())
                       .arg(av::secondsFromTicks(s.timelineStart))
                       .arg(av::secondsFromTicks(s.assetStart))
                       .arg(av::secondsFromTicks(s.assetEnd));
    // A clip rate of 0 or -2 has to reach the slice as exactly 1, otherwise a suffix appears here
    // and the row fails.
    if (s.rate != 1)
        text += QStringLiteral("x%1").arg(s.rate);
    return text;
}

QStringList describe(const QList<Slice>& slices) {
    QStringList out;
    for (const Slice& s : slices)
        out << describe(s);
    return out;
}

// Ranges are half-open: at the instant where two edits touch, the later one is returned. If
// nothing covers the time the result is a default Edit, so a caller that checks isEmpty() accepts
// both an explicit empty range and no edit at all.
av::Edit onlyEditAt(const av::Track& t, double seconds) {
    for (const av::Edit& e : t.edits)
        if (e.timelineStart <= av::ticksFromSeconds(seconds) &&
            av::ticksFromSeconds(seconds) < e.timelineEnd())
            return e;
    return {};
}

} // namespace

// Lets addColumn and QFETCH carry lists of ClipSpec. The macro has to stand outside the unnamed
// namespace.
Q_DECLARE_METATYPE(QList<ClipSpec>)

class TestCompositionBuilder : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Full paths of the two shared sources. Tests that build on them pass m_dir.path() as the
    // folder and the names a.mp4 and b.mp4, so the slice URLs resolve to these same paths.
    QString m_a, m_b;

private slots:
    // Runs once before the tests. If a check fails here, Qt Test runs none of the test functions,
    // so they can rely on both files being there.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_a = numbered::makeVideo(m_dir, "a.mp4", 8, 30, 30, 2, 440);
        m_b = numbered::makeVideo(m_dir, "b.mp4", 4, 30, 15, 0, 660);
        QVERIFY(!m_a.isEmpty() && !m_b.isEmpty());
    }

    // Clips are given bottom to top, and the slices are expected in timeline order in the notation
    // of describe().
    void videoRowTopWins_data() {
        QTest::addColumn<QList<ClipSpec>>("clips");
        QTest::addColumn<QStringList>("slices");
        QTest::newRow("one clip") << QList<ClipSpec>{{"a", 1, 2, 5}} << QStringList{"a@1:2-5"};
        // b occupies 3 to 5 s, so a is cut in two. Its second piece resumes at source 5, not 3:
        // the covered part is skipped, not pushed back.
        QTest::newRow("later clip inside an earlier one")
            << QList<ClipSpec>{{"a", 0, 0, 10}, {"b", 3, 0, 2}}
            << QStringList{"a@0:0-3", "b@3:0-2", "a@5:5-10"};
        QTest::newRow("later clip covers an earlier one")
            << QList<ClipSpec>{{"a", 2, 0, 2}, {"b", 1, 0, 5}} << QStringList{"b@1:0-5"};
        // Here the long clip comes last in the list, so it hides b completely although b starts
        // later.
        QTest::newRow("list order, not length, decides")
            << QList<ClipSpec>{{"b", 3, 0, 2}, {"a", 0, 0, 10}} << QStringList{"a@0:0-10"};
        QTest::newRow("partial overlap") << QList<ClipSpec>{{"a", 0, 0, 4}, {"b", 3, 10, 13}}
                                         << QStringList{"a@0:0-3", "b@3:10-13"};
        // a plays 8 s of source at double speed, so it fills 0 to 4 s. b covers 1 to 2 s. The left
        // piece lasts 1 s and uses 2 s of source, 1 to 3; the right piece starts at 1 + 2 * 2 = 5
        // and runs to 9.
        QTest::newRow("retimed clip cut by a later one: remainders at its rate")
            << QList<ClipSpec>{{"a", 0, 1, 9, 2}, {"b", 1, 0, 1}}
            << QStringList{"a@0:1-3x2", "b@1:0-1", "a@2:5-9x2"};
        // Cuts nest: c splits b, which has already split a, and both sides of each cut keep their
        // own source offsets.
        QTest::newRow("three deep")
            << QList<ClipSpec>{{"a", 0, 0, 10}, {"b", 2, 0, 6}, {"c", 4, 0, 2}}
            << QStringList{"a@0:0-2", "b@2:0-2", "c@4:0-2", "b@6:4-6", "a@8:8-10"};
        // Each row after a differs in one respect: mask, missing flag, no video, or in equal to
        // out. They come later in the list and share a's start, so any that got through would
        // cover a or add a slice.
        QTest::newRow("audio-only, missing, without video and empty clips stay out")
            << QList<ClipSpec>{{"a", 0, 0, 2},
                               {"m", 0, 0, 2, 1, StreamMask::audioOnly},
                               {"x", 0, 0, 2, 1, StreamMask::both, true, true, true},
                               {"s", 0, 0, 2, 1, StreamMask::both, false, true},
                               {"z", 0, 3, 3}}
            << QStringList{"a@0:0-2"};
        // A rate divides the source length, so zero would give no finite span and a negative one
        // would run backwards. Both clips keep their plain length, 2 s and 1 s.
        QTest::newRow("a rate of zero or below counts as one")
            << QList<ClipSpec>{{"a", 0, 1, 3, 0}, {"b", 5, 0, 1, -2}}
            << QStringList{"a@0:1-3", "b@5:0-1"};
        QTest::newRow("video-only clips stack")
            << QList<ClipSpec>{{"a", 0, 0, 2, 1, StreamMask::videoOnly}} << QStringList{"a@0:0-2"};
    }
    void videoRowTopWins() {
        QFETCH(QList<ClipSpec>, clips);
        QFETCH(QStringList, slices);
        const QList<Slice> out = sliceVideoTopWins(makeClips(clips));
        QCOMPARE(describe(out), slices);
        // Strictly increasing starts mean the row is sorted by time, whatever the list order, and
        // that no two slices begin together.
        for (int i = 1; i < out.size(); ++i)
            QVERIFY(out[i].timelineStart > out[i - 1].timelineStart);
        // Video slices carry the clip's natural size, also when they are remainders of a cut clip.
        for (const Slice& s : out)
            QCOMPARE(s.sourceNaturalSize, QSizeF(64, 48));
    }

    // The outer list is the lanes in the order they were opened, the inner one the slices of a
    // lane. Unlike the video row, overlaps cut nothing: a clip keeps its full range and moves to
    // another lane.
    void audioLanesFirstFit_data() {
        QTest::addColumn<QList<ClipSpec>>("clips");
        QTest::addColumn<QList<QStringList>>("lanes");
        QTest::newRow("touching clips share a lane")
            << QList<ClipSpec>{{"a", 0, 0, 2}, {"b", 2, 0, 2}}
            << QList<QStringList>{{"a@0:0-2", "b@2:0-2"}};
        // 1.0 + (3.1 - 2.3) is a hair past 1.8 in floating point: still end to end.
        QTest::newRow("end to end where the sums do not add up exactly")
            << QList<ClipSpec>{{"a", 0, 0.6, 1.6}, {"b", 1.0, 2.3, 3.1}, {"c", 1.8, 4.1, 5.0}}
            << QList<QStringList>{{"a@0:0.6-1.6", "b@1:2.3-3.1", "c@1.8:4.1-5"}};
        QTest::newRow("overlapping clips open a second lane")
            << QList<ClipSpec>{{"a", 0, 0, 2}, {"b", 1, 0, 2}}
            << QList<QStringList>{{"a@0:0-2"}, {"b@1:0-2"}};
        // When c starts at 2 s, a has just ended and b runs until 3 s. The search begins at the
        // first lane, so c joins a and no third lane opens.
        QTest::newRow("first lane that fits")
            << QList<ClipSpec>{{"a", 0, 0, 2}, {"b", 1, 0, 2}, {"c", 2, 0, 2}}
            << QList<QStringList>{{"a@0:0-2", "c@2:0-2"}, {"b@1:0-2"}};
        // a's 4 s of source last 2 s at double speed, so b fits right behind it. Measured by
        // source length, a would reach 4 s and b would need a second lane.
        QTest::newRow("retimed span decides the fit")
            << QList<ClipSpec>{{"a", 0, 0, 4, 2}, {"b", 2, 0, 1}}
            << QList<QStringList>{{"a@0:0-4x2", "b@2:0-1"}};
        // z has no length but starts inside a, so it opens a lane of its own. The video row drops
        // such a clip.
        QTest::newRow("a zero-length clip still takes an item")
            << QList<ClipSpec>{{"a", 0, 0, 2}, {"z", 1, 5, 5}}
            << QList<QStringList>{{"a@0:0-2"}, {"z@1:5-5"}};
        QTest::newRow("video-only, missing and silent clips stay out")
            << QList<ClipSpec>{{"v", 0, 0, 2, 1, StreamMask::videoOnly},
                               {"x", 0, 0, 2, 1, StreamMask::both, true, true, true},
                               {"s", 0, 0, 2, 1, StreamMask::both, true, false},
                               {"a", 0, 0, 2, 1, StreamMask::audioOnly}}
            << QList<QStringList>{{"a@0:0-2"}};
        QTest::newRow("no audio") << QList<ClipSpec>{} << QList<QStringList>{};
    }
    void audioLanesFirstFit() {
        QFETCH(QList<ClipSpec>, clips);
        QFETCH(QList<QStringList>, lanes);
        const QList<QList<Slice>> out = assignAudioLanes(makeClips(clips));
        QList<QStringList> described;
        for (const QList<Slice>& lane : out) {
            described << describe(lane);
            // Audio slices leave the natural size at zero, although the clips themselves have
            // 64x48.
            for (const Slice& s : lane)
                QCOMPARE(s.sourceNaturalSize, QSizeF(0, 0));
        }
        QCOMPARE(described, lanes);
    }

    // a: 0..4 from its 1..5 s; b over 1..2 from its 0..2 s at double speed; c (file a) over
    // 3..5 from 0..1 s at half speed, on top of a's tail; a gap 5..6; d (file b) 6..7 from 1..2.
    void timelineTimesMapToSourceFrames_data() {
        // The file column names the clip in the timeline above, not the file: c reads a.mp4 and d
        // reads b.mp4. An empty name means that no clip covers the time.
        QTest::addColumn<double>("timeline");
        QTest::addColumn<QString>("file");
        QTest::addColumn<double>("source");
        QTest::newRow("a at its in point") << 0.0 << "a" << 1.0;
        QTest::newRow("a between frames") << 0.51 << "a" << 1.51;
        QTest::newRow("b double speed start") << 1.0 << "b" << 0.0;
        // 0.26 s into b at double speed is source 0.52, which falls in frame 15 at 30 frames per
        // second.
        QTest::newRow("b double speed between frames") << 1.26 << "b" << 0.52;
        QTest::newRow("a right remainder after b") << 2.0 << "a" << 3.0;
        QTest::newRow("a remainder just before c") << 2.99 << "a" << 3.99;
        QTest::newRow("c half speed over a's tail") << 3.0 << "c" << 0.0;
        // 1.1 s into c at half speed is source 0.55, 16.5 frames in, so frame 16 is still showing.
        QTest::newRow("c half speed between frames") << 4.1 << "c" << 0.55;
        QTest::newRow("gap") << 5.5 << "" << 0.0;
        QTest::newRow("d after the gap") << 6.2 << "d" << 1.2;
    }
    void timelineTimesMapToSourceFrames() {
        QFETCH(double, timeline);
        QFETCH(QString, file);
        QFETCH(double, source);
        QList<Clip> clips = makeClips({{"a.mp4", 0, 1, 5},
                                       {"b.mp4", 1, 0, 2, 2},
                                       {"a.mp4", 3, 0, 1, 0.5},
                                       {"b.mp4", 6, 1, 2}},
                                      m_dir.path());
        const Result r = buildNow(clips, std::nullopt);
        // Without settings there is no crop, so the reader is given the composition alone.
        QVERIFY(!r.videoComposition);
        av::CompositionReader reader(r.composition);
        const av::VideoFrame f = reader.videoFrameAt(av::ticksFromSeconds(timeline));
        if (file.isEmpty()) {
            QVERIFY(f.isBlank);
            QVERIFY(numbered::isBlack(f.image));
            return;
        }
        const QString path = (file == "a" || file == "c") ? m_a : m_b;
        // The expected frame is settled twice before the reader is judged: ffmpeg decodes it from
        // the file, and the next line computes it. The 1e-6 keeps a product that lands a hair
        // below a whole frame from being floored to the one before.
        const int oracle = numbered::ffmpegFrameAt(path, source);
        QCOMPARE(oracle, int(std::floor(source * 30 + 1e-6)));
        QCOMPARE(numbered::frameNumber(f.image), oracle);
    }

    void overlappingAudioBecomesTwoTracks() {
        QList<Clip> clips = makeClips({{"a.mp4", 0, 0, 3}, {"b.mp4", 2, 0, 2}}, m_dir.path());
        const Result r = buildNow(clips, std::nullopt);
        const QList<const av::Track*> audio = r.composition.tracksOf(av::MediaType::audio);
        QCOMPARE(audio.size(), 2);
        // The first lane holds a from 0 to 3 s. The second has nothing at 1 s, since b only starts
        // at 2 s.
        QCOMPARE(onlyEditAt(*audio[0], 1.0).sourcePath, m_a);
        QVERIFY(onlyEditAt(*audio[1], 1.0).isEmpty());
        QCOMPARE(onlyEditAt(*audio[1], 2.5).sourcePath, m_b);
        // The time before b is an edit in its own right, 2 s long and without a source, so b
        // itself is the second edit of its track.
        QCOMPARE(audio[1]->edits.first().timelineDuration, av::ticksFromSeconds(2));
        // Both lanes sound over the overlap: the mix is louder there than either alone.
        av::CompositionReader reader(r.composition);
        // Two floats for each of the 4800 sample frames that are read. The seek to 2.4 s lands
        // within the overlap, which runs from 2 to 3 s.
        std::vector<float> mix(2 * 4800);
        reader.seekAudio(av::ticksFromSeconds(2.4));
        QCOMPARE(reader.readAudio(mix.data(), 4800), 4800);
        float loud = 0;
        for (float v : mix)
            loud = std::max(loud, std::abs(v));
        QVERIFY2(loud > 0.15f, qPrintable(QString::number(loud)));
    }

    void retimedInsertLengths_data() {
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("timelineSeconds");
        QTest::newRow("double speed halves 4 s") << 2.0 << 2.0;
        // 4 s at this rate would last about 3.9998 s. Expecting exactly 4 s shows that a rate this
        // close to 1 is not applied at all.
        QTest::newRow("within a ten-thousandth is unscaled") << 1.00005 << 4.0;
        QTest::newRow("zero counts as one") << 0.0 << 4.0;
        QTest::newRow("half speed") << 0.5 << 8.0;
    }
    void retimedInsertLengths() {
        QFETCH(double, rate);
        QFETCH(double, timelineSeconds);
        QList<Clip> clips = makeClips({{"a.mp4", 0, 0, 4, rate}}, m_dir.path());
        const Result r = buildNow(clips, std::nullopt);
        const QList<const av::Track*> video = r.composition.tracksOf(av::MediaType::video);
        QCOMPARE(video.size(), 1);
        QCOMPARE(video[0]->edits.size(), 1);
        // Retiming changes only the timeline length; the source length stays at 4 s for each rate.
        QCOMPARE(video[0]->edits[0].timelineDuration, av::ticksFromSeconds(timelineSeconds));
        QCOMPARE(video[0]->edits[0].sourceDuration, av::ticksFromSeconds(4));
    }

    void deletedSourceLeavesEmptyTime() {
        QTemporaryDir dir;
        const QString gone = numbered::makeVideo(dir, "gone.mp4", 2, 30, 30, 0, 440);
        QFile::copy(m_b, dir.filePath("b.mp4"));
        const QList<Clip> clips = makeClips({{"gone.mp4", 0, 0, 1},
                                             {"b.mp4", 1, 0, 1},
                                             {"gone.mp4", 5, 0, 1, 1, StreamMask::audioOnly}},
                                            dir.path());
        // The file goes away after the clips are made, and they are not marked missing. They
        // therefore still get slices and lanes, and the loss only shows while the tracks are
        // built.
        QVERIFY(QFile::remove(gone));
        const Result r = buildNow(clips, std::nullopt);
        const QList<const av::Track*> video = r.composition.tracksOf(av::MediaType::video);
        QCOMPARE(video.size(), 1);
        // The lost first second becomes an empty edit that keeps b at 1 s. Without it b would
        // slide to the start.
        QCOMPARE(video[0]->edits.size(), 2);
        QVERIFY(video[0]->edits[0].isEmpty());
        QCOMPARE(video[0]->edits[1].timelineStart, av::ticksFromSeconds(1));
        // All three share one lane; only b's piece lands in it, after an empty range.
        const QList<const av::Track*> audio = r.composition.tracksOf(av::MediaType::audio);
        QCOMPARE(audio.size(), 1);
        QCOMPARE(audio[0]->edits.size(), 2);
        QCOMPARE(audio[0]->edits[1].sourcePath, dir.filePath("b.mp4"));
        av::CompositionReader reader(r.composition);
        QVERIFY(numbered::isBlack(reader.videoFrameAt(av::ticksFromSeconds(0.5)).image));
        // 1.5 s on the timeline is 0.5 s into b, which is frame 15.
        QCOMPARE(numbered::frameNumber(reader.videoFrameAt(av::ticksFromSeconds(1.5)).image), 15);

        // A lane whose every piece is skipped stays in the composition, empty.
        const Result only = buildNow({makeClip({"gone.mp4", 0, 0, 1}, dir.path())}, std::nullopt);
        // One video and one audio track remain, both without edits.
        QCOMPARE(only.composition.tracks.size(), 2);
        for (const av::Track& t : only.composition.tracks)
            QVERIFY(t.edits.isEmpty());
    }

    void reversedClips() {
        QTemporaryDir dir;
        // The reversed copy carries no audio, like the renderer's copies.
        const QString copy = numbered::makeVideo(dir, "copy.mp4", 2, 30, 30, 0);
        QVERIFY(!copy.isEmpty());
        // In and out, 0 to 1 s, are times in the reversed copy. The forward points, 2 to 3 s, are
        // the same content in a.mp4. The two ranges differ so that the source start tells which
        // one was used.
        Clip ready = makeClip({"a.mp4", 0, 0, 1}, m_dir.path());
        ready.isReversed = true;
        ready.reversedURL = QUrl::fromLocalFile(copy);
        ready.forwardInSeconds = 2;
        ready.forwardOutSeconds = 3;
        const Result r = buildNow({ready}, std::nullopt);
        const QList<const av::Track*> video = r.composition.tracksOf(av::MediaType::video);
        QCOMPARE(video[0]->edits[0].sourcePath, copy);
        const QList<const av::Track*> audio = r.composition.tracksOf(av::MediaType::audio);
        QCOMPARE(audio.size(), 1);
        QVERIFY(audio[0]->edits.isEmpty()); // silent once the copy exists

        // Not ready yet, in and out already in the copy's time (a reopened project): the
        // forward file plays over the saved forward range.
        Clip pending = ready;
        // Without a reversed URL the clip falls back to a.mp4, for sound as well as picture.
        pending.reversedURL.reset();
        const Result p = buildNow({pending}, std::nullopt);
        const av::Edit v = p.composition.tracksOf(av::MediaType::video)[0]->edits[0];
        QCOMPARE(v.sourcePath, m_a);
        QCOMPARE(v.sourceStart, av::ticksFromSeconds(2));
        QCOMPARE(v.sourceDuration, av::ticksFromSeconds(1));
        const av::Edit a = p.composition.tracksOf(av::MediaType::audio)[0]->edits[0];
        QCOMPARE(a.sourcePath, m_a);
        QCOMPARE(a.sourceStart, av::ticksFromSeconds(2));
        av::CompositionReader reader(p.composition);
        // Frame 60 is 2 s at 30 frames per second, the saved forward in point, and not frame 0 of
        // the clip's own in point.
        QCOMPARE(numbered::frameNumber(reader.videoFrameAt(0).image), 60);

        // Just reversed: in and out are still the forward points.
        pending.inSeconds = 2;
        pending.outSeconds = 3;
        const Result j = buildNow({pending}, std::nullopt);
        // The start is 2 s again, so the build gives the same range whether in and out hold the
        // copy's times or the forward ones.
        QCOMPARE(j.composition.tracksOf(av::MediaType::video)[0]->edits[0].sourceStart,
                 av::ticksFromSeconds(2));
    }

    void cropVideoComposition() {
        VideoSettings s;
        s.largestSize = QSizeF(1920, 1080);
        // A tenth off each side leaves 80 percent: 1920 becomes 1536 and 1080 becomes 864. The
        // window begins at (192, 108).
        s.cropTop = s.cropLeading = s.cropTrailing = s.cropBottom = 0.1;
        const QList<Clip> clips = makeClips({{"a.mp4", 0, 0, 2}, {"b.mp4", 3, 0, 2, 2}});
        const Result r = buildNow(clips, s);
        QVERIFY(r.videoComposition);
        QCOMPARE(r.videoComposition->renderSize, QSizeF(1536, 864));
        QCOMPARE(r.videoComposition->frameDurationNum, 1);
        QCOMPARE(r.videoComposition->frameDurationDen, 30);
        QCOMPARE(r.videoComposition->instructions.size(), 2);
        // One instruction per clip. b's 2 s at double speed last 1 s, so its instruction covers 3
        // to 4 s and the gap from 2 to 3 s has none.
        const av::VideoInstruction second = r.videoComposition->instructions[1];
        QCOMPARE(second.timelineStart, av::ticksFromSeconds(3));
        QCOMPARE(second.timelineDuration, av::ticksFromSeconds(1));
        // The picture moves left and up by the crop offset, which brings the window's corner to
        // the origin of the output.
        QCOMPARE(second.translation, QPointF(-192, -108));

        VideoSettings none;
        none.largestSize = QSizeF(1920, 1080);
        // A size without insets does not ask for a crop, and neither do absent settings.
        QVERIFY(!buildNow(clips, none).videoComposition);
        QVERIFY(!buildNow(clips, std::nullopt).videoComposition);
        // The insets are real here, but the only clip has no video to crop.
        QVERIFY(!buildNow(makeClips({{"s.m4a", 0, 0, 2, 1, StreamMask::both, false, true}}), s)
                     .videoComposition);
        VideoSettings odd = s;
        // With the other insets at zero, a top inset that is not a number counts as no crop
        // instead of spreading into the render size.
        odd.cropTop = std::nan("");
        odd.cropLeading = odd.cropTrailing = odd.cropBottom = 0;
        QVERIFY(!buildNow(clips, odd).videoComposition);
    }

    void noClipsNoTracks() {
        // build() hands back a future and result() waits for it. With no clips there are no tracks
        // at all, unlike a lane whose pieces were all skipped, which remains as an empty track.
        const Result r = build({}, VideoSettings{}).result();
        QVERIFY(r.composition.tracks.isEmpty());
        QVERIFY(!r.videoComposition);
    }
};

QTEST_GUILESS_MAIN(TestCompositionBuilder)
#include "tst_composition_builder.moc"
