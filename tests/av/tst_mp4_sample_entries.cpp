// Several sample descriptions in one track: two frame-numbered H.264 sources made with different
// encoder settings are joined by the ffmpeg command's stream copy (one description, the first
// source's parameter sets, so the second half decodes wrong); giving the second run of samples
// the second source's configuration record must make every frame decode bit-exact to decoding
// each source alone, in ffmpeg and in GStreamer, wherever the movie box sits.
#include "av/mp4_edit_lists.h"
#include "av/mp4_sample_entries.h"
#include "support/fixtures.h"
#include "support/player_oracle.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace av;

namespace {

// Frame-numbered H.264 at 30 frames per second, 160×120. `cavlc` picks the other entropy
// coder, which only the picture parameter set says: decoded with the other source's parameter
// sets, such a stream is garbage.
QString makeSource(const QTemporaryDir& dir, const QString& name, const QString& preset, int frames,
                   bool cavlc = false) {
    oracle::SourceOptions o;
    o.size = QSize(160, 120);
    o.frames = frames;
    o.preset = preset;
    o.encoderParams = cavlc ? "cabac=0" : "";
    const QString path = dir.filePath(name);
    return oracle::makeSource(path, o) ? path : QString();
}

QString concat(const QTemporaryDir& dir, const QStringList& parts, bool fastStart) {
    QFile list(dir.filePath("list.txt"));
    if (!list.open(QIODevice::WriteOnly))
        return {};
    for (const QString& p : parts)
        list.write(QStringLiteral("file '%1'\n").arg(p).toUtf8());
    list.close();
    const QString out = dir.filePath(fastStart ? "cat-front.mp4" : "cat-end.mp4");
    // No conversion of the packets on the way: the parameter sets stay out of band.
    QStringList args{"-f", "concat", "-safe",         "0",  "-auto_convert",
                     "0",  "-i",     list.fileName(), "-c", "copy"};
    if (fastStart)
        args << "-movflags"
             << "+faststart";
    args << out;
    return fixtures::ffmpeg(args) ? out : QString();
}

// MD5 of each I420 picture GStreamer decodes, the way ffmpeg's framemd5 hashes a picture.
QStringList gstreamerHashes(const QString& path, QSize size) {
    const QString raw = path + ".i420";
    int code = -1;
    fixtures::run("gst-launch-1.0",
                  {"-q", "filesrc", "location=" + path, "!", "qtdemux", "!", "decodebin", "!",
                   "videoconvert", "!", "video/x-raw,format=I420", "!", "filesink",
                   "location=" + raw},
                  &code);
    QFile f(raw);
    QStringList hashes;
    if (code != 0 || !f.open(QIODevice::ReadOnly))
        return hashes;
    const qsizetype frame = qsizetype(size.width()) * size.height() * 3 / 2;
    const QByteArray all = f.readAll();
    for (qsizetype at = 0; at + frame <= all.size(); at += frame)
        hashes << QString::fromLatin1(
            QCryptographicHash::hash(all.mid(at, frame), QCryptographicHash::Md5).toHex());
    return hashes;
}

// Top-level box types in order.
QList<QByteArray> topLevel(const QString& path) {
    QFile f(path);
    QList<QByteArray> types;
    if (!f.open(QIODevice::ReadOnly))
        return types;
    qint64 at = 0;
    while (at + 8 <= f.size() && f.seek(at)) {
        const QByteArray h = f.read(8);
        const quint32 size =
            (quint32(uchar(h[0])) << 24) | (uchar(h[1]) << 16) | (uchar(h[2]) << 8) | uchar(h[3]);
        types << h.mid(4, 4);
        if (size < 8)
            break;
        at += size;
    }
    return types;
}

} // namespace

class TestMp4SampleEntries : public QObject {
    Q_OBJECT
private slots:
    void secondSettingsGetTheirOwnDescription_data();
    void secondSettingsGetTheirOwnDescription();
    void badRangesAreRefused();
};

void TestMp4SampleEntries::secondSettingsGetTheirOwnDescription_data() {
    QTest::addColumn<bool>("fastStart");
    QTest::addColumn<int>("firstFrames");
    // 45 frames: the join falls inside a chunk, which must be split there.
    QTest::newRow("movie box at the end") << false << 45;
    QTest::newRow("movie box in front, media moves") << true << 45;
    QTest::newRow("three runs: A B A") << true << 40;
}

void TestMp4SampleEntries::secondSettingsGetTheirOwnDescription() {
    QFETCH(bool, fastStart);
    QFETCH(int, firstFrames);
    QTemporaryDir dir;
    const QString a = makeSource(dir, "a.mp4", "veryfast", firstFrames, true);
    const QString b = makeSource(dir, "b.mp4", "medium", 50);
    QVERIFY(!a.isEmpty() && !b.isEmpty());
    const bool threeRuns = firstFrames == 40;
    QStringList parts{a, b};
    if (threeRuns)
        parts << a;
    const QString cat = concat(dir, parts, fastStart);
    QVERIFY(!cat.isEmpty());

    const QList<QByteArray> recA = mp4::readSampleDescriptions(a, 1);
    const QList<QByteArray> recB = mp4::readSampleDescriptions(b, 1);
    QCOMPARE(recA.size(), 1);
    QCOMPARE(recB.size(), 1);
    QVERIFY2(recA[0] != recB[0], "the encoder settings did not change the parameter sets");

    QStringList expected = fixtures::videoFrameHashes(a) + fixtures::videoFrameHashes(b);
    if (threeRuns)
        expected += fixtures::videoFrameHashes(a);
    QCOMPARE(expected.size(), firstFrames + 50 + (threeRuns ? firstFrames : 0));
    // As the stream copy wrote it, the second source's frames decode wrong.
    QVERIFY(fixtures::videoFrameHashes(cat) != expected);

    QList<mp4::SampleDescriptionRange> ranges{{0, firstFrames, 0}, {firstFrames, 50, 1}};
    if (threeRuns)
        ranges << mp4::SampleDescriptionRange{firstFrames + 50, firstFrames, 0};
    const std::optional<QString> err =
        mp4::setSampleDescriptions(cat, 1, {recA[0], recB[0]}, ranges);
    QVERIFY2(!err, qPrintable(err.value_or(QString())));

    QList<int> perSample;
    const QList<QByteArray> entries = mp4::readSampleDescriptions(cat, 1, &perSample);
    QCOMPARE(entries, (QList<QByteArray>{recA[0], recB[0]}));
    QCOMPARE(perSample.size(), expected.size());
    for (qsizetype i = 0; i < perSample.size(); ++i)
        QCOMPARE(perSample[i], i >= firstFrames && i < firstFrames + 50 ? 1 : 0);
    const QList<QByteArray> boxes = topLevel(cat);
    QCOMPARE(boxes.indexOf("moov") < boxes.indexOf("mdat"), fastStart);

    // ffmpeg: every frame bit-exact.
    QCOMPARE(fixtures::videoFrameHashes(cat), expected);
    // GStreamer: the same pictures.
    QVERIFY2(oracle::haveProgram("gst-launch-1.0"), "GStreamer is missing: run scripts/setup");
    QCOMPARE(gstreamerHashes(cat, QSize(160, 120)), expected);
    // The sources' edits and durations were left alone.
    QCOMPARE(mp4::readEditLists(cat).size(), 1);

    // For trying the file in other players by hand (tests/manual/players): the file and the
    // frames it must show, each source's numbered from 0, one after the other.
    const QString keep = qEnvironmentVariable("QUEN_PLAYER_EXPORTS");
    if (!keep.isEmpty()) {
        const QString base = QDir(keep)
                                 .filePath(QStringLiteral("stsd-%1").arg(QTest::currentDataTag()))
                                 .replace(' ', '_')
                                 .replace(',', '_')
                                 .replace(':', '_');
        QFile::remove(base + ".mp4");
        QFile::copy(cat, base + ".mp4");
        QJsonArray n, t;
        for (const int count : {firstFrames, 50, threeRuns ? firstFrames : 0})
            for (int f = 0; f < count; ++f) {
                t << double(n.size()) / 30;
                n << f;
            }
        QFile json(base + ".json");
        if (json.open(QIODevice::WriteOnly))
            json.write(QJsonDocument(QJsonObject{{"numbers", n}, {"times", t}}).toJson());
    }
}

void TestMp4SampleEntries::badRangesAreRefused() {
    QTemporaryDir dir;
    const QString a = makeSource(dir, "a.mp4", "veryfast", 30);
    QVERIFY(!a.isEmpty());
    QFile f(a);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    const QByteArray rec = mp4::readSampleDescriptions(a, 1).value(0);
    QVERIFY(!rec.isEmpty());
    QVERIFY(mp4::setSampleDescriptions(a, 1, {rec}, {{20, 11, 0}}));               // past the end
    QVERIFY(mp4::setSampleDescriptions(a, 1, {rec}, {{0, 5, 1}}));                 // no such record
    QVERIFY(mp4::setSampleDescriptions(a, 1, {rec, "x"}, {{0, 5, 0}, {4, 2, 1}})); // overlap
    QVERIFY(mp4::setSampleDescriptions(a, 7, {rec}, {{0, 5, 0}}));                 // no such track
    // Refused before anything was written.
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    // The first entry's own record changes nothing but the box layout it already had.
    QVERIFY(!mp4::setSampleDescriptions(a, 1, {rec}, {{0, 30, 0}}));
    QCOMPARE(mp4::readSampleDescriptions(a, 1).size(), 1);
    QCOMPARE(fixtures::videoFrameHashes(a).size(), 30);
}

QTEST_GUILESS_MAIN(TestMp4SampleEntries)
#include "tst_mp4_sample_entries.moc"
