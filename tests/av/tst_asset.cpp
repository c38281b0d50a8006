// Asset facts and ImageGenerator frames, checked against ffprobe and ffmpeg decodes of
// fixtures made here.
#include "av/asset.h"
#include "av/asset_reader.h"
#include "av/composition_reader.h"
#include "av/image_generator.h"
#include "platform/error.h"
#include "support/fixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTest>

#include <cmath>

using av::MediaType;

namespace {

using fixtures::closestFrame;
using fixtures::decodeFrames;
using fixtures::meanDiff;

// Reads ffprobe's fraction text: "30000/1001" gives about 29.97. Text without exactly one slash
// gives 0, and so does a zero denominator such as "0/0", so a missing rate compares as 0 and not
// as a division by zero.
double rationalValue(const QString& text) {
    const QStringList parts = text.split(u'/');
    if (parts.size() != 2 || parts[1].toDouble() == 0)
        return 0;
    return parts[0].toDouble() / parts[1].toDouble();
}

} // namespace

// QTest runs a slot once for each row that the slot of the same name plus _data puts in its table.
// The slots share one temporary directory, which lasts as long as the object, so a fixture made by
// one row is still there for later rows and its file name has to be chosen with the other names in
// mind. Most slots make a file, open it through the av classes and compare the result with what
// ffprobe or ffmpeg says about the same file.
class TestAsset : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Frame n is shown at n/30 s, so the 90 frames have their keyframes at 0, 30 and 60. The
    // expected frame numbers and lead-ins further down are worked out from this spacing.
    QString m_counter;   // 160x120, 30 fps, 3 s, keyframe every second, no B-frames
    QString m_counterB;  // the same with B-frames
    QString m_quadrants; // 320x240 blue with a red top-left quadrant, 1 s

    // Runs ffmpeg with the output path added as the last argument, where ffmpeg takes the output
    // file. A failed run gives an empty string, which callers have to check before they open
    // anything. QVERIFY cannot be used here, since it returns without a value.
    QString make(const QString& name, const QStringList& args) {
        const QString path = m_dir.filePath(name);
        if (!fixtures::ffmpeg(args + QStringList{path}))
            return {};
        return path;
    }
    // `mp4` remuxed into `container` (made once), or `mp4` itself.
    QString inContainer(const QString& mp4, const QString& container) {
        if (container == u"mp4")
            return mp4;
        // Just the last suffix is dropped, so counter.mp4 asked for as "ts" becomes counter.ts in
        // the same directory.
        const QString path =
            m_dir.filePath(QFileInfo(mp4).completeBaseName() + QLatin1Char('.') + container);
        if (QFile::exists(path))
            return path;
        // The packets are copied, not encoded again, so pictures and keyframe times are those of
        // the MP4 and the same expected numbers serve both containers.
        return make(QFileInfo(path).fileName(), {"-i", mp4, "-c", "copy"});
    }
    // Remuxes the quadrants clip with a rotation tag, which ffmpeg stores as the track's display
    // matrix. The coded pictures stay 320x240 at every angle. The result is empty if ffmpeg fails.
    QString rotated(int matrixDegrees) {
        const QString name = QStringLiteral("rot%1.mp4").arg(matrixDegrees);
        return make(name, {"-i", m_quadrants, "-c", "copy", "-metadata:s:v:0",
                           QStringLiteral("rotate=%1").arg(matrixDegrees)});
    }

private slots:
    // QTest calls this before the other slots, and a failure here keeps them from running, so they
    // may use the three shared clips without checking the paths again.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_counter = fixtures::makeVideo(m_dir, "counter.mp4", 3, 160, 120, 30, 30);
        QVERIFY(!m_counter.isEmpty());
        // The ultrafast preset turns B-frames off and -bf 2 brings them back. Fixed B-frame
        // placement and no scene-cut keyframes hold the keyframes at 30-frame steps, as in the
        // plain clip, so both clips can share one table of expected frames.
        m_counterB =
            make("counterb.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=3",
                                  "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "30",
                                  "-pix_fmt", "yuv420p", "-x264-params", "b-adapt=0:scenecut=0"});
        QVERIFY(!m_counterB.isEmpty());
        // A single red corner makes the picture differ under each quarter turn: the red lands in
        // another corner every time, so a wrong or missing turn shows up when pictures are
        // compared.
        m_quadrants =
            make("quadrants.mp4",
                 {"-f", "lavfi", "-i",
                  "color=c=blue:s=320x240:d=1,drawbox=x=0:y=0:w=160:h=120:color=red:t=fill", "-c:v",
                  "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
        QVERIFY(!m_quadrants.isEmpty());
    }

    // The subtype names the codec the same way whatever the container; a QuickTime or MP4
    // video track gives its own sample-entry code, which tells apart kinds of one codec.
    void subtypeIsTheCodecsCode_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("type");
        // Exactly four characters are expected, spaces and dots included, because the test reads
        // the bytes at 0 to 3 one by one.
        QTest::addColumn<QString>("code");
        const QStringList video{"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=10:duration=0.3"};
        const QStringList audio{"-f", "lavfi", "-i", "sine=frequency=440:duration=0.3"};
        const int v = int(MediaType::video), a = int(MediaType::audio);
        const QStringList h264{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
        // Matroska has no sample-entry code of its own for this stream, yet its row expects the
        // same "avc1" as the two containers that do.
        for (const char* ext : {"mp4", "mov", "mkv"})
            QTest::newRow(qPrintable(QStringLiteral("h264-%1").arg(ext)))
                << QStringLiteral("h264.%1").arg(ext) << video + h264 << v << "avc1";
        const QStringList hevc{"-c:v",         "libx265",         "-preset",  "ultrafast",
                               "-x265-params", "log-level=error", "-pix_fmt", "yuv420p"};
        // The -tag:v option sets the sample-entry code while the encoder stays the same. These
        // four rows therefore fail if the subtype is worked out from the codec alone: H.264 must
        // give avc3 here and avc1 above.
        QTest::newRow("h264-avc3-mp4")
            << "avc3.mp4" << video + h264 + QStringList{"-tag:v", "avc3"} << v << "avc3";
        QTest::newRow("h264-avc3-mov")
            << "avc3.mov" << video + h264 + QStringList{"-tag:v", "avc3"} << v << "avc3";
        QTest::newRow("hevc-hev1-mp4")
            << "hev1.mp4" << video + hevc + QStringList{"-tag:v", "hev1"} << v << "hev1";
        QTest::newRow("hevc-hvc1-mp4")
            << "hvc1.mp4" << video + hevc + QStringList{"-tag:v", "hvc1"} << v << "hvc1";
        // Neither MPEG-TS nor Matroska carries an hvc1 or hev1 sample entry, so these two rows fix
        // the code that stands for the codec in general.
        QTest::newRow("hevc-ts") << "hevc.ts" << video + hevc << v << "hvc1";
        QTest::newRow("hevc-mkv") << "hevc.mkv" << video + hevc << v << "hvc1";
        // The position in this list is the encoder's profile number: profile 3 makes prores3.mov
        // and expects "apch". Reordering the list would break that pairing.
        const char* proRes[] = {"apco", "apcs", "apcn", "apch", "ap4h", "ap4x"};
        for (int profile = 0; profile < 6; ++profile) {
            // Profiles 4 and 5 are the 4:4:4 kinds and get yuv444p10le; 0 to 3 take 4:2:2 pixels.
            const QStringList args{"-c:v",       "prores_ks",
                                   "-profile:v", QString::number(profile),
                                   "-pix_fmt",   profile >= 4 ? "yuv444p10le" : "yuv422p10le"};
            QTest::newRow(proRes[profile]) << QStringLiteral("prores%1.mov").arg(profile)
                                           << video + args << v << proRes[profile];
        }
        // Without a sample entry the profile has to come from elsewhere in the stream's facts:
        // profile 3 gives the same "apch" as in the QuickTime row.
        QTest::newRow("prores-mkv")
            << "prores.mkv" << video + QStringList{"-c:v", "prores_ks", "-profile:v",
                                                   "3",    "-pix_fmt",  "yuv422p10le"}
            << v << "apch";
        QTest::newRow("mpeg4") << "mpeg4.mp4" << video + QStringList{"-c:v", "mpeg4"} << v
                               << "mp4v";
        QTest::newRow("mjpeg") << "mjpeg.mov"
                               << video + QStringList{"-c:v", "mjpeg", "-pix_fmt", "yuvj420p"} << v
                               << "jpeg";
        // The code is padded with a space to four characters. The last name is a bare AAC stream
        // with no container tracks around it, and it still has to give the same code.
        for (const char* name : {"aac.m4a", "aac.mp4", "aac.mkv", "aac.aac"})
            QTest::newRow(name) << name << audio + QStringList{"-c:a", "aac"} << a << "aac ";
        // Linear PCM has one code whatever its sample width, number format or byte order; the four
        // rows from here differ in just those points. A-law, which is also stored in a WAV file,
        // has its own code.
        QTest::newRow("s16-wav") << "s16.wav" << audio + QStringList{"-c:a", "pcm_s16le"} << a
                                 << "lpcm";
        QTest::newRow("s24-mov") << "s24.mov" << audio + QStringList{"-c:a", "pcm_s24le"} << a
                                 << "lpcm";
        QTest::newRow("f32-wav") << "f32.wav" << audio + QStringList{"-c:a", "pcm_f32le"} << a
                                 << "lpcm";
        QTest::newRow("s16be-aiff")
            << "s16be.aiff" << audio + QStringList{"-c:a", "pcm_s16be"} << a << "lpcm";
        QTest::newRow("alaw") << "alaw.wav" << audio + QStringList{"-c:a", "pcm_alaw"} << a
                              << "alaw";
        // The leading dot is the first of the four characters.
        QTest::newRow("mp3") << "mp3.mp3" << audio + QStringList{"-c:a", "libmp3lame"} << a
                             << ".mp3";
        QTest::newRow("mp3-mkv") << "mp3.mkv" << audio + QStringList{"-c:a", "libmp3lame"} << a
                                 << ".mp3";
        QTest::newRow("ac3") << "ac3.ac3" << audio + QStringList{"-c:a", "ac3"} << a << "ac-3";
        QTest::newRow("flac") << "flac.flac" << audio + QStringList{"-c:a", "flac"} << a << "flac";
        QTest::newRow("alac") << "alac.m4a" << audio + QStringList{"-c:a", "alac"} << a << "alac";
        QTest::newRow("opus") << "opus.ogg"
                              << QStringList{"-f",   "lavfi",
                                             "-i",   "sine=duration=0.3:sample_rate=48000",
                                             "-c:a", "libopus"}
                              << a << "opus";
    }
    void subtypeIsTheCodecsCode() {
        QFETCH(QString, name);
        QFETCH(QStringList, args);
        QFETCH(int, type);
        QFETCH(QString, code);
        const QString path = make(name, args);
        QVERIFY2(!path.isEmpty(), "fixture");
        av::Asset asset(path);
        // The pointer is null when the file has no track of that kind, so it is checked before it
        // is used.
        const av::AssetTrack* track = asset.firstTrack(MediaType(type));
        QVERIFY(track);
        const QByteArray c = code.toLatin1();
        // Packs the characters with the first in the highest byte: "avc1" is 0x61, 0x76, 0x63,
        // 0x31 and gives 0x61766331. The cast to uint8_t stops a negative char from spreading its
        // sign bit, and the cast to uint32_t comes before the shift so that a shift by 24 cannot
        // overflow an int.
        const uint32_t expected = uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 |
                                  uint32_t(uint8_t(c[2])) << 8 | uint32_t(uint8_t(c[3]));
        QCOMPARE(track->subtype, expected);
    }

    // The numbers are written out in decimal so that they do not depend on any shifting code:
    // 0x61766331 is 1635148593, and "aac " with its space is 0x61616320, which is 1633772320.
    void fourCCIsBigEndian() {
        QCOMPARE(av::fourCC("avc1"), 1635148593u);
        QCOMPARE(av::fourCC("aac "), 1633772320u);
    }

    // Duration, track kinds, sizes, rates and time bases agree with ffprobe; cover art is
    // not a video track.
    void factsMatchFfprobe_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("args");
        // An invalid QSize marks a file that must show no video track at all; the end of the test
        // looks at this with isEmpty().
        QTest::addColumn<QSize>("natural");
        const QStringList x264{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
        QTest::newRow("1080p-mp4")
            << "hd.mp4"
            << QStringList{"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=0.4"} +
                   x264
            << QSize(1920, 1080);
        // A rate of 30000/1001 has no exact decimal form, so this row catches a rate that was
        // rounded to 30 or 29.97.
        QTest::newRow("ntsc-rate-mov")
            << "ntsc.mov"
            << QStringList{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30000/1001:duration=1",
                           "-f", "lavfi", "-i", "sine=duration=1"} +
                   x264 + QStringList{"-c:a", "aac", "-shortest"}
            << QSize(320, 240);
        // The coded picture is 1440 wide with pixels of 4/3 aspect, and 1440 * 4 / 3 = 1920. The
        // natural size is thus the size as shown, not the coded one.
        QTest::newRow("anamorphic")
            << "ana.mp4"
            << QStringList{"-f",  "lavfi",     "-i", "testsrc2=size=1440x1080:rate=25:duration=0.3",
                           "-vf", "setsar=4/3"} +
                   x264
            << QSize(1920, 1080);
        QTest::newRow("audio-m4a")
            << "audio.m4a" << QStringList{"-f", "lavfi", "-i", "sine=duration=1.5", "-c:a", "aac"}
            << QSize();
        // One input list serves both cover files; each row adds the picture codec it wants for its
        // container.
        const QStringList cover =
            QStringList{"-f", "lavfi", "-i", "sine=duration=0.8"} + fixtures::coverArtArgs();
        QTest::newRow("cover-mp3")
            << "cover.mp3" << cover + QStringList{"-c:a", "libmp3lame", "-c:v", "png"} << QSize();
        QTest::newRow("cover-m4a")
            << "cover.m4a"
            << cover + QStringList{"-c:a", "aac", "-c:v", "mjpeg", "-pix_fmt", "yuvj420p"}
            << QSize();
    }
    void factsMatchFfprobe() {
        QFETCH(QString, name);
        QFETCH(QStringList, args);
        QFETCH(QSize, natural);
        const QString path = make(name, args);
        QVERIFY(!path.isEmpty());
        const QJsonObject probe = fixtures::probe(path);
        av::Asset asset(path);
        // ffprobe gives the duration as decimal text, so the two are compared within a millisecond
        // and not for equality.
        QVERIFY(qAbs(asset.durationSeconds() -
                     probe["format"].toObject()["duration"].toString().toDouble()) < 1e-3);

        // The streams the asset should list, in ffprobe's order. Data and subtitle streams are
        // left out, and so is cover art, which ffprobe reports as a video stream with the
        // attached_pic disposition set.
        QList<QJsonObject> expected;
        for (const auto& s : probe["streams"].toArray()) {
            const QJsonObject o = s.toObject();
            const bool picture = o["disposition"].toObject()["attached_pic"].toInt() == 1;
            if (o["codec_type"] == "audio" || (o["codec_type"] == "video" && !picture))
                expected << o;
        }
        // The sizes have to match first, because the loop indexes both lists with the same number.
        QCOMPARE(asset.tracks().size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            const av::AssetTrack& t = asset.tracks()[i];
            const QJsonObject& o = expected[i];
            // The stream index is the one in the file, not the position in tracks(). The two can
            // differ once a cover picture has been left out.
            QCOMPARE(t.streamIndex, o["index"].toInt());
            QCOMPARE(t.type == MediaType::video, o["codec_type"] == "video");
            // Compared as text, so the fraction must have the same terms as ffprobe's; an equal
            // value with other terms would fail.
            QCOMPARE(QStringLiteral("%1/%2").arg(t.timeBase.num).arg(t.timeBase.den),
                     o["time_base"].toString());
            if (t.type == MediaType::video) {
                QCOMPARE(t.naturalSize, natural);
                QVERIFY(qAbs(t.nominalFrameRate - rationalValue(o["avg_frame_rate"].toString())) <
                        1e-6);
            } else {
                // Audio gives a size of 0x0, which is not the same as a default QSize: that one is
                // -1x-1 and would fail this comparison.
                QCOMPARE(t.naturalSize, QSize(0, 0));
                QCOMPARE(t.nominalFrameRate, 0.0);
            }
        }
        if (natural.isEmpty())
            QVERIFY(!asset.firstTrack(MediaType::video));
    }

    // Keyframes from the sample index (MP4) and from a packet scan (MPEG-TS keeps no index).
    void keyframesMatchPacketFlags_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("mp4-index") << "keys.mp4";
        QTest::newRow("ts-scan") << "keys.ts";
    }
    void keyframesMatchPacketFlags() {
        QFETCH(QString, name);
        // 4 s at 25 fps is 100 frames. A fixed GOP of 25 with scene cuts off puts keyframes at
        // frames 0, 25, 50 and 75, hence the count of 4 checked below.
        const QString path =
            make(name, {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=4", "-c:v",
                        "libx264", "-preset", "ultrafast", "-g", "25", "-keyint_min", "25",
                        "-sc_threshold", "0"});
        QVERIFY(!path.isEmpty());
        // Prints one line per video packet with its decoding time in time base units, then its
        // flags. Asking for dts means the asset's timestamps are checked as decoding times in the
        // stream's own units, not as seconds.
        const QByteArray csv =
            fixtures::run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "packet=dts,flags", "-of", "csv=p=0", path});
        QList<int64_t> expected;
        for (const QByteArray& line : csv.split('\n')) {
            const QList<QByteArray> f = line.split(',');
            // The size check passes over the empty piece after the last newline. A key packet's
            // flags begin with K and may have other characters after it.
            if (f.size() >= 2 && f[1].startsWith('K'))
                expected << f[0].toLongLong();
        }
        // Guards the comparison below: if ffprobe gave nothing, two empty lists would agree.
        QCOMPARE(expected.size(), 4);
        av::Asset asset(path);
        const av::AssetTrack* v = asset.firstTrack(MediaType::video);
        QVERIFY(v);
        QCOMPARE(asset.keyframeTimestamps(v->streamIndex), expected);
        // A stream index the file does not have gives an empty list and no exception.
        QVERIFY(asset.keyframeTimestamps(99).isEmpty());
        // The scan leaves the asset usable for frames.
        av::ImageGenerator gen(asset);
        QVERIFY(!gen.imageAt(1.0).isNull());
    }

    void onlyLocalFilesOpen_data() {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("fragment");
        // The message checked is the one about local files, so a failed connection to this address
        // would not count as a pass.
        QTest::newRow("http") << QUrl("http://127.0.0.1:9/clip.mp4") << "Only local files";
        QTest::newRow("other-host")
            << QUrl("file://example.com/tmp/clip.mp4") << "Only local files";
        // FFmpeg would take the "concat:" prefix as a protocol and join two files. The expected
        // error shows that the text is handled as the name of a file, which does not exist.
        QTest::newRow("protocol-as-path")
            << QUrl::fromLocalFile("concat:a.mp4|b.mp4") << "does not exist";
    }
    void onlyLocalFilesOpen() {
        QFETCH(QUrl, url);
        QFETCH(QString, fragment);
        try {
            // A constructor that returns fails the row, so the way to pass is through the catch
            // with the expected words in the message.
            av::Asset asset(url);
            QFAIL("opened");
        } catch (const QuenError& e) {
            QVERIFY2(e.message().contains(fragment), qPrintable(e.message()));
        }
    }

    // FFmpeg reads far more than media: text as ANSI art, subtitles, playlists, images. Only
    // movie and audio containers open, through every reader; the ffprobe command opening the
    // same file shows that the refusal is ours.
    void onlyMediaContainersOpen_data() {
        QTest::addColumn<QString>("name");
        // True when the file must open. The name alone decides how the test below makes the file.
        QTest::addColumn<bool>("media");
        QTest::newRow("text") << "notes.txt" << false;
        QTest::newRow("subtitles") << "words.srt" << false;
        QTest::newRow("web subtitles") << "words.vtt" << false;
        QTest::newRow("playlist") << "list.m3u8" << false;
        QTest::newRow("png") << "still.png" << false;
        QTest::newRow("jpeg") << "still.jpg" << false;
        QTest::newRow("gif") << "moving.gif" << false;
        for (const char* name : {"clip.mp4", "clip.mov", "clip.mkv", "clip.webm", "clip.ts",
                                 "clip.mpg", "clip.avi", "sound.wav", "sound.aiff", "sound.mp3",
                                 "sound.flac", "sound.ogg", "sound.m4a"})
            QTest::newRow(name) << name << true;
    }
    void onlyMediaContainersOpen() {
        QFETCH(QString, name);
        QFETCH(bool, media);
        const QString path = m_dir.filePath(name);
        const QStringList picture{"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.5"};
        const QStringList tone{"-f", "lavfi", "-i", "sine=duration=0.5"};
        bool made = true;
        // The branches go by suffix first, and the "clip" prefix is tested after them. A new row
        // needs a name that falls into the branch meant for it, or it ends in the last one and is
        // made from the tone alone.
        if (name.endsWith(".txt")) {
            QByteArray text;
            for (int i = 0; i < 100; ++i)
                text += "A line of plain notes, nothing to play here.\n";
            made = !fixtures::writeFile(m_dir, name, text).isEmpty();
        } else if (name.endsWith(".srt")) {
            made = !fixtures::writeFile(m_dir, name,
                                        "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n"
                                        "2\n00:00:03,000 --> 00:00:04,000\nAgain\n")
                        .isEmpty();
        } else if (name.endsWith(".vtt")) {
            made = !fixtures::writeFile(m_dir, name, "WEBVTT\n\n00:01.000 --> 00:02.000\nHello\n")
                        .isEmpty();
        } else if (name.endsWith(".m3u8")) {
            // Writes a real playlist with its media segments beside it, so the list refers to
            // streams that could be played and still has to be refused.
            made = fixtures::ffmpeg(picture + QStringList{"-c:v", "libx264", "-preset", "ultrafast",
                                                          "-f", "hls", "-hls_time", "1", path});
        } else if (name.endsWith(".png") || name.endsWith(".jpg")) {
            made = fixtures::ffmpeg(picture + QStringList{"-frames:v", "1", path});
        } else if (name.endsWith(".gif")) {
            made = fixtures::ffmpeg(picture + QStringList{path});
        } else if (name.startsWith("clip")) {
            // No codec is named: ffmpeg picks the defaults for each suffix, so the rows also vary
            // the codecs.
            made = fixtures::ffmpeg(picture + tone + QStringList{"-shortest", path});
        } else {
            made = fixtures::ffmpeg(tone + QStringList{path});
        }
        QVERIFY2(made, "fixture");
        QVERIFY2(!fixtures::probe(path).value("format").toObject().value("format_name").isNull(),
                 "ffprobe opens it");

        // The reader and the probe report failure through their results, while the asset throws.
        // The reader's answer is kept here so that both arms below can compare it with what the
        // asset did.
        QString readerError;
        const bool readerOpens = bool(av::AssetReader::open(path, &readerError));
        QCOMPARE(av::probeSource(path).opened, media);
        try {
            av::Asset asset(path);
            QVERIFY2(media, "opened");
            QVERIFY(!asset.tracks().isEmpty());
            QVERIFY(readerOpens);
        } catch (const QuenError& e) {
            QVERIFY2(!media, qPrintable(e.message()));
            // The asset's message carries the file name, while the reader's text is the bare
            // reason. A change to either wording has to be made here as well.
            QCOMPARE(e.message(),
                     QStringLiteral("Could not open “%1”: it is not a movie or audio file.").arg(name));
            QVERIFY(!readerOpens);
            QCOMPARE(readerError, QStringLiteral("the file is not a movie or audio file"));
        }
    }

    // An encrypted track decodes to noise and cannot be copied into a playable file: it is
    // refused at the open, with or without key data in the header.
    void encryptedTracksAreRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("streams");
        QTest::addColumn<bool>("encrypted");
        const QStringList both{"-f",   "lavfi",   "-i",   "testsrc2=size=64x48:rate=10:duration=1",
                               "-f",   "lavfi",   "-i",   "sine=duration=1",
                               "-c:v", "libx264", "-c:a", "aac",
                               "-shortest"};
        const QStringList sound{"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"};
        QTest::newRow("video and audio") << "cenc.mp4" << both << true;
        QTest::newRow("audio only") << "cenc.m4a" << sound << true;
        QTest::newRow("quicktime") << "cenc.mov" << both << true;
        // The control row: the same streams without encryption have to open, so a refusal of the
        // others cannot come from the streams themselves.
        QTest::newRow("clear") << "clear.mp4" << both << false;
    }
    void encryptedTracksAreRefused() {
        QFETCH(QString, name);
        QFETCH(QStringList, streams);
        QFETCH(bool, encrypted);
        QStringList args = streams;
        // These are options of the MP4 and QuickTime muxer. They follow the inputs and codecs
        // because they apply to the output file, whose path make() adds after them.
        if (encrypted)
            args << QStringList{"-encryption_scheme", "cenc-aes-ctr", "-encryption_key",
                                "76a6c65c5ea762046bd749a2e632ccbb", "-encryption_kid",
                                "a7e61c373e219033c21091fa607bf3b8"};
        const QString path = make(name, args);
        QVERIFY2(!path.isEmpty(), "fixture");
        try {
            av::Asset asset(path);
            QVERIFY2(!encrypted, "opened");
            // The look at the first packets leaves the asset at its start.
            av::ImageGenerator gen(asset);
            // With no tolerance, time 0 asks for the very first frame, which lies among the
            // packets the open has already looked at.
            gen.setTolerance(0, 0);
            if (asset.firstTrack(MediaType::video))
                QVERIFY(!gen.imageAt(0).isNull());
        } catch (const QuenError& e) {
            QVERIFY2(encrypted, qPrintable(e.message()));
            QCOMPARE(e.message(),
                     QStringLiteral("“%1” is protected by encryption and cannot be opened.").arg(name));
        }
    }

    // An asset opened again with the facts of an analysed one has those facts, and the same
    // pictures come through it; a container other than MP4 or QuickTime is analysed again.
    void reopenedAssetKeepsTheFacts_data() {
        QTest::addColumn<QString>("container");
        QTest::newRow("mp4, B-frames, turned") << "mp4";
        QTest::newRow("matroska") << "mkv";
    }
    void reopenedAssetKeepsTheFacts() {
        QFETCH(QString, container);
        // B-frames make decoding order differ from display order, and the turn gives the track a
        // rotation other than 0, so the reopened asset has more to carry over than plain defaults.
        const QString path =
            make("reopen." + container,
                 {"-i", m_counterB, "-c", "copy", "-metadata:s:v:0", "rotate=90"});
        QVERIFY(!path.isEmpty());
        av::Asset analysed(path);
        // The SameFile argument selects the constructor that takes its facts from an asset already
        // open, instead of from a path.
        av::Asset reopened(analysed, av::Asset::SameFile{});
        QCOMPARE(reopened.path(), analysed.path());
        QCOMPARE(reopened.durationSeconds(), analysed.durationSeconds());
        QCOMPARE(reopened.startSeconds(), analysed.startSeconds());
        QCOMPARE(reopened.tracks().size(), analysed.tracks().size());
        for (qsizetype i = 0; i < analysed.tracks().size(); ++i) {
            const av::AssetTrack& a = analysed.tracks()[i];
            const av::AssetTrack& b = reopened.tracks()[i];
            QCOMPARE(b.streamIndex, a.streamIndex);
            QCOMPARE(b.naturalSize, a.naturalSize);
            QCOMPARE(b.rotation, a.rotation);
            QCOMPARE(b.subtype, a.subtype);
            QCOMPARE(b.nominalFrameRate, a.nominalFrameRate);
            QCOMPARE(b.timeBase.num, a.timeBase.num);
            QCOMPARE(b.timeBase.den, a.timeBase.den);
        }
        // One time from each of the three keyframe intervals. New generators are made for each, so
        // no time gains from a decoder left in place by the one before.
        for (double t : {0.4, 1.7, 2.9}) {
            av::ImageGenerator first(analysed);
            av::ImageGenerator second(reopened);
            for (av::ImageGenerator* g : {&first, &second}) {
                g->setAppliesRotation(true);
                g->setTolerance(0, 0);
            }
            // The whole image is compared, pixel by pixel and without an allowance, since both
            // generators decode the same packets.
            const QImage a = first.imageAt(t);
            QVERIFY(!a.isNull());
            QCOMPARE(second.imageAt(t), a);
        }
    }

    // A file opened a second time reuses what the first analysis found, but only while it is
    // the same version of the file: one written over in place, or replaced by another under
    // its name, is analysed again and shows its own facts and pictures.
    void fileOpenedAgainHasItsCurrentFacts_data() {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("written over in place") << true;
        QTest::newRow("replaced under its name") << false;
    }
    void fileOpenedAgainHasItsCurrentFacts() {
        QFETCH(bool, inPlace);
        // Each row has its own file names, because QFile::copy refuses to write over a file that
        // exists.
        const QString path = m_dir.filePath(inPlace ? "version-a.mp4" : "version-b.mp4");
        QVERIFY(QFile::copy(m_counterB, path));
        {
            // The second open is the one that may reuse the first analysis. Both assets end with
            // the block, so none is open on the path when the file changes.
            const av::Asset first(path);
            const av::Asset again(path);
            QCOMPARE(again.durationSeconds(), first.durationSeconds());
            QCOMPARE(again.tracks().first().naturalSize, QSize(160, 120));
        }
        // The same codec and time base, another size and length.
        const QString other = make(inPlace ? "other-a.mp4" : "other-b.mp4",
                                   {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2",
                                    "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2",
                                    "-video_track_timescale", "15360"});
        QVERIFY(!other.isEmpty());
        if (inPlace) {
            // Truncating and writing keeps the directory entry and puts new contents behind it.
            // The other row does the reverse: a different file takes over the name.
            QFile in(other);
            QFile out(path);
            QVERIFY(in.open(QIODevice::ReadOnly));
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(out.write(in.readAll()) > 0);
        } else {
            // QFile::rename does not replace an existing file, so the old one has to go first.
            QVERIFY(QFile::remove(path));
            QVERIFY(QFile::rename(other, path));
        }
        av::Asset now(path);
        // After the rename nothing is left under the other name, so in that row the reference is
        // read from the path itself.
        const av::Asset reference(inPlace ? other : path);
        QCOMPARE(now.tracks().first().naturalSize, QSize(320, 240));
        QCOMPARE(now.durationSeconds(), reference.durationSeconds());
        av::ImageGenerator g(now);
        g.setTolerance(0, 0);
        // 1.2 s lies inside the new 2 s clip. The picture's size tells which version was decoded:
        // 320x240 is the new one, 160x120 the old.
        const QImage picture = g.imageAt(1.2);
        QCOMPARE(picture.size(), QSize(320, 240));
    }

    // Tolerance 0: the latest frame whose time is not after the request.
    void exactFrame_data() {
        QTest::addColumn<bool>("bframes");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("frame");
        for (bool b : {false, true}) {
            const char* tag = b ? "bframes" : "plain";
            // Adds one row for each kind of clip. The frame is the whole part of seconds * 30,
            // held within 0 to 89: 0.49 * 30 = 14.7 gives 14, 0.999 * 30 = 29.97 gives 29, 2.98 *
            // 30 = 89.4 gives 89, and 7.0 stops at the last frame.
            auto row = [&](const char* what, double s, int f) {
                QTest::newRow(qPrintable(QStringLiteral("%1-%2").arg(tag, what))) << b << s << f;
            };
            row("start", 0.0, 0);
            row("on-a-frame", 0.5, 15);
            row("just-before", 0.49, 14);
            row("before-keyframe", 0.999, 29);
            row("on-keyframe", 1.0, 30);
            row("mid-gop", 2.2, 66);
            row("last", 2.98, 89);
            row("past-end", 7.0, 89);
            row("negative", -1.0, 0);
        }
    }
    void exactFrame() {
        QFETCH(bool, bframes);
        QFETCH(double, seconds);
        QFETCH(int, frame);
        const QString path = bframes ? m_counterB : m_counter;
        // Kept between rows, keyed by path: the 18 rows need two full decodes, not 18.
        static QHash<QString, QList<QImage>> oracle;
        if (!oracle.contains(path))
            oracle.insert(path, decodeFrames(path, QSize(160, 120)));
        // The reference stays good for the rest of the row, since nothing is inserted into the
        // hash after this.
        const QList<QImage>& frames = oracle[path];
        QCOMPARE(frames.size(), 90);

        av::Asset asset(path);
        av::ImageGenerator gen(asset);
        gen.setTolerance(0, 0);
        // Starts at a value no frame has, so a generator that leaves it alone fails the time check
        // even for frame 0.
        double actual = -1;
        const QImage image = gen.imageAt(seconds, &actual);
        QCOMPARE(image.size(), QSize(160, 120));
        // The picture itself says which frame it is, whatever time is reported. The difference
        // below then makes sure that the closest frame is also a close one.
        QCOMPARE(closestFrame(frames, image), frame);
        QVERIFY2(meanDiff(frames[frame], image) < 2.0, "matches the decoded frame");
        // Dividing by 30.0 keeps the fraction; frame 14 is expected at about 0.4667 s.
        QVERIFY(qAbs(actual - frame / 30.0) < 1e-3);
    }

    // With a window the frame lies inside it (or is the keyframe before the time when the
    // window is unbounded), and the reported time is the frame's.
    void windowFrame_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("before");
        QTest::addColumn<double>("after");
        QTest::newRow("mid-gop") << 1.5 << 0.25 << 0.25;
        // The window runs from 1.85 to 2.35 and so holds the keyframe at 2.0 as well as frames
        // that need decoding from 1.0. A frame from either side passes.
        QTest::newRow("near-keyframe") << 2.1 << 0.25 << 0.25;
        // Nothing before the request is allowed here, so the frame must lie between 0.4 and 0.6.
        QTest::newRow("only-after") << 0.4 << 0.0 << 0.2;
        QTest::newRow("unbounded")
            << 2.6 << av::ImageGenerator::kUnbounded << av::ImageGenerator::kUnbounded;
    }
    void windowFrame() {
        QFETCH(double, seconds);
        QFETCH(double, before);
        QFETCH(double, after);
        const QList<QImage> frames = decodeFrames(m_counter, QSize(160, 120));
        av::Asset asset(m_counter);
        av::ImageGenerator gen(asset);
        gen.setTolerance(before, after);
        double actual = -1;
        const QImage image = gen.imageAt(seconds, &actual);
        QVERIFY(!image.isNull());
        // An infinite window has no edges to compare with. The small addition keeps a time that
        // rounding has left a hair under 2.0 in second 2 and not in second 1.
        if (std::isinf(before))
            QCOMPARE(std::floor(actual + 1e-6), std::floor(seconds)); // keyframe each second
        else
            QVERIFY2(actual >= seconds - before - 1e-6 && actual <= seconds + after + 1e-6,
                     qPrintable(QString::number(actual)));
        // Rounds to the nearest frame, because a time such as 1.2333 gives 36.999, which plain
        // truncation would turn into 36. The reported time and the picture must then name the same
        // frame.
        const int index = int(std::lround(actual * 30));
        QCOMPARE(closestFrame(frames, image), index);
    }

    // The lead-in is the stretch from the keyframe a request seeks to (one each second here)
    // up to the first frame the request may take; a container without a sample index tells
    // nothing.
    void leadIn_data() {
        QTest::addColumn<QString>("container");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("before");
        // The window starts at seconds - before, and the value is the distance from the last
        // keyframe at or before that start. For 1.5 with 0.25 the start is 1.25, the keyframe 1.0
        // and the lead-in 0.25.
        QTest::addColumn<double>("expected");
        const double unbounded = av::ImageGenerator::kUnbounded;
        QTest::newRow("window mid-gop") << "mp4" << 1.5 << 0.25 << 0.25;
        // The start is 1.85, so the seek goes to 1.0 and the lead-in is 0.85, although the
        // keyframe at 2.0 lies inside the window.
        QTest::newRow("window reaching back") << "mp4" << 2.1 << 0.25 << 0.85;
        QTest::newRow("window after a keyframe") << "mp4" << 2.3 << 0.25 << 0.05;
        // The start would be -0.15; the lead-in stops at 0 and does not turn negative.
        QTest::newRow("window before the start") << "mp4" << 0.1 << 0.25 << 0.0;
        QTest::newRow("exact") << "mp4" << 2.5 << 0.0 << 0.5;
        // The start is held to the clip's end at 3.0, one second after the last keyframe. Measured
        // to the last frame at about 2.967 it would be 0.967, which the 1e-3 allowance tells
        // apart.
        QTest::newRow("exact past the end") << "mp4" << 7.0 << 0.0 << 1.0;
        // With an unbounded window the keyframe itself will do, so nothing has to be decoded ahead
        // of it.
        QTest::newRow("keyframe wanted") << "mp4" << 2.6 << unbounded << 0.0;
        QTest::newRow("no index") << "ts" << 2.5 << 0.0 << 0.0;
    }
    void leadIn() {
        QFETCH(QString, container);
        QFETCH(double, seconds);
        QFETCH(double, before);
        QFETCH(double, expected);
        const QString path = inContainer(m_counter, container);
        QVERIFY(!path.isEmpty());
        av::Asset asset(path);
        av::ImageGenerator gen(asset);
        gen.setTolerance(before, before);
        QVERIFY2(qAbs(gen.leadIn(seconds) - expected) < 1e-3,
                 qPrintable(QString::number(gen.leadIn(seconds))));
    }

    // The same stretch in bytes, against the packets ffprobe lists: from the last keyframe not
    // after the window's start, every packet in decoding order up to that start.
    void leadInBytes_data() {
        QTest::addColumn<QString>("container");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("before");
        const double unbounded = av::ImageGenerator::kUnbounded;
        QTest::newRow("window mid-gop") << "mp4" << 1.5 << 0.25;
        QTest::newRow("window after a keyframe") << "mp4" << 2.3 << 0.25;
        QTest::newRow("window reaching back") << "mp4" << 2.1 << 0.25;
        QTest::newRow("exact") << "mp4" << 2.5 << 0.0;
        QTest::newRow("keyframe wanted") << "mp4" << 2.6 << unbounded;
        QTest::newRow("no index") << "ts" << 2.5 << 0.25;
    }
    void leadInBytes() {
        QFETCH(QString, container);
        QFETCH(double, seconds);
        QFETCH(double, before);
        const QString path = inContainer(m_counterB, container);
        QVERIFY(!path.isEmpty());
        // Stays 0 for the rows without an index and without a bounded window, where no bytes are
        // to be reported.
        qint64 expected = 0;
        if (container == u"mp4" && std::isfinite(before)) {
            const double start = seconds - before;
            const QList<QByteArray> lines =
                fixtures::run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                          "packet=dts_time,size,flags", "-of", "csv=p=0", path})
                    .split('\n');
            // The lines come in decoding order, each with dts, size and flags. For a window start
            // of 1.25 the sum starts over at the keyframe for second 1 and ends with the last
            // packet whose dts is not after 1.25.
            for (const QByteArray& line : lines) {
                const QList<QByteArray> f = line.trimmed().split(',');
                // Packets are chosen by decoding time, not display time, which matters in this
                // clip because its B-frames make the two differ.
                if (f.size() < 3 || f[0].toDouble() > start + 1e-6)
                    continue;
                if (f[2].startsWith('K'))
                    expected = 0; // a later keyframe not after the start: the count begins there
                expected += f[1].toLongLong();
            }
            // A failed ffprobe run would leave 0, and then a generator that knows nothing would
            // agree with it.
            QVERIFY(expected > 0);
        }
        av::Asset asset(path);
        av::ImageGenerator gen(asset);
        gen.setTolerance(before, before);
        QCOMPARE(gen.leadInBytes(seconds), expected);
    }

    void fitsMaximumSize_data() {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("maximum");
        QTest::addColumn<QSize>("expected");
        // The smaller of the two scales applies: 240/1920 = 0.125 against 140/1080 = 0.130, so the
        // result is 240x135 and the aspect is kept.
        QTest::newRow("hd-thumbnail") << QSize(1920, 1080) << QSize(240, 140) << QSize(240, 135);
        QTest::newRow("hd-strip") << QSize(1920, 1080) << QSize(160, 90) << QSize(160, 90);
        // Here the height limits: 140/240 * 320 = 186.67, which is rounded to 187 and not cut to
        // 186.
        QTest::newRow("tall-limit") << QSize(320, 240) << QSize(240, 140) << QSize(187, 140);
        QTest::newRow("no-upscale") << QSize(64, 48) << QSize(240, 140) << QSize(64, 48);
        // A default QSize as the maximum means no limit.
        QTest::newRow("no-limit") << QSize(320, 240) << QSize() << QSize(320, 240);
    }
    void fitsMaximumSize() {
        QFETCH(QSize, source);
        QFETCH(QSize, maximum);
        QFETCH(QSize, expected);
        const QString path = fixtures::makeVideo(
            m_dir, QStringLiteral("fit%1x%2.mp4").arg(source.width()).arg(source.height()), 0.3,
            source.width(), source.height(), 30, 30);
        QVERIFY(!path.isEmpty());
        av::Asset asset(path);
        av::ImageGenerator gen(asset);
        gen.setMaximumSize(maximum);
        // The tolerance is left at its unbounded default, so the request at 0.1 is answered by the
        // keyframe at 0, the one keyframe in this 9-frame clip. That is why the comparison is with
        // the first decoded frame.
        const QImage image = gen.imageAt(0.1);
        QCOMPARE(image.size(), expected);
        const QList<QImage> frames = decodeFrames(path, expected);
        QVERIFY(!frames.isEmpty());
        // The allowance is wider than the 2.0 used for unscaled frames, because two scalers do not
        // give identical pixels.
        QVERIFY2(meanDiff(frames[0], image) < 6.0, "same picture as ffmpeg's scale");
    }

    // The display matrix turns the picture like ffmpeg's autorotation, only when asked.
    void rotation_data() {
        QTest::addColumn<int>("matrix");
        QTest::addColumn<bool>("apply");
        for (int m : {0, 90, 180, 270})
            for (bool apply : {false, true})
                QTest::newRow(
                    qPrintable(QStringLiteral("%1-%2").arg(m).arg(apply ? "applied" : "raw")))
                    << m << apply;
    }
    void rotation() {
        QFETCH(int, matrix);
        QFETCH(bool, apply);
        const QString path = matrix == 0 ? m_quadrants : rotated(matrix);
        QVERIFY(!path.isEmpty());
        av::Asset asset(path);
        const av::AssetTrack* v = asset.firstTrack(MediaType::video);
        QVERIFY(v);
        QCOMPARE(v->naturalSize, QSize(320, 240));
        // The tag and the track's rotation count in opposite directions: a tag of 90 gives 270.
        // The remainder turns the 360 that an untagged clip would give into 0.
        QCOMPARE(v->rotation, (360 - matrix) % 360);
        av::ImageGenerator gen(asset);
        gen.setAppliesRotation(apply);
        gen.setMaximumSize(QSize(240, 140));
        const QImage image = gen.imageAt(0.1);
        // A half turn keeps the picture's shape, so its size tells nothing; the picture comparison
        // below has to catch it.
        const bool turned = apply && (matrix == 90 || matrix == 270);
        // The limit applies to the picture as turned: 240x320 into 240x140 scales by 140/320 and
        // gives 105x140. Limiting first and turning afterwards would give 140x187.
        QCOMPARE(image.size(), turned ? QSize(105, 140) : QSize(187, 140));
        // ffmpeg's own turning is switched with the same flag, so the raw rows are compared with
        // unturned frames.
        const QList<QImage> frames = decodeFrames(path, image.size(), apply);
        QVERIFY(!frames.isEmpty());
        QVERIFY2(meanDiff(frames[0], image) < 6.0, "orientation as ffmpeg shows it");
    }

    void failuresGiveNullImages() {
        av::Asset asset(m_counter);
        av::ImageGenerator gen(asset);
        // Times that are not finite give a null image and no exception. A finite time outside the
        // clip is another matter: it gets the first or last frame.
        QVERIFY(gen.imageAt(std::nan("")).isNull());
        QVERIFY(gen.imageAt(std::numeric_limits<double>::infinity()).isNull());
        gen.setTolerance(-1, std::nan("")); // refused: the unbounded default stays
        QVERIFY(!gen.imageAt(1.2).isNull());

        const QString audio = fixtures::makeAudio(m_dir, "plain.m4a", 0.5);
        av::Asset audioAsset(audio);
        av::ImageGenerator none(audioAsset);
        // The asset opens, since audio is media too, but without a video track there is no picture
        // to give.
        QVERIFY(none.imageAt(0.1).isNull());
    }

    // A file cut short after its header still opens; frames past the cut fail cleanly.
    void truncatedDataDoesNotCrash() {
        // The faststart flag moves the header in front of the media data. The first half of the
        // file thus keeps the complete index, which lists frames whose data is gone; with the
        // header at the end, the cut would have removed it.
        const QString full =
            make("faststart.mp4",
                 {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=3", "-c:v",
                  "libx264", "-preset", "ultrafast", "-g", "30", "-movflags", "+faststart"});
        QFile f(full);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString cut = fixtures::writeFile(m_dir, "cut.mp4", f.read(f.size() / 2));
        av::Asset asset(cut);
        av::ImageGenerator gen(asset);
        gen.setTolerance(0, 0);
        // The frames near the start have their data in the half that was kept, so an exact request
        // there still has to succeed.
        QVERIFY(!gen.imageAt(0.1).isNull());
        gen.imageAt(2.9); // whatever it gives, it returns
    }
};

// Runs the tests without a GUI application, so no display is needed; QImage works without one.
QTEST_GUILESS_MAIN(TestAsset)
#include "tst_asset.moc"
