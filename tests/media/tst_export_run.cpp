// The export run of a project, end to end, with scripted panels; every written file is read
// back with ffmpeg/ffprobe.
#include "av/export_session.h"
#include "media/composition_builder.h"
#include "model/project.h"
#include "support/fixtures.h"
#include "support/fake_panels.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using support::FakePanels;

// Catches the folder that the reveal opens when no file manager answers on the bus.
class RevealSpy : public QObject {
    Q_OBJECT
public:
    // Holds the requested URLs in order; init() clears it so that one test does not see another's.
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by the name given to setUrlHandler, so it has to remain a slot
    // called open that takes one QUrl.
    void open(const QUrl& url) { opened << url; }
};

QString makeSource(const QTemporaryDir& dir, const QString& name, double seconds,
                   const QString& preset = "ultrafast", const QString& pixFmt = "yuv420p") {
    const QString path = dir.filePath(name);
    const bool ok = fixtures::ffmpeg(
        {"-f",
         "lavfi",
         "-i",
         QStringLiteral("testsrc2=size=320x240:rate=30:duration=%1").arg(seconds),
         "-f",
         "lavfi",
         "-i",
         QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds),
         "-c:v",
         "libx264",
         "-preset",
         preset,
         "-pix_fmt",
         pixFmt,
         "-g",
         "30",
         "-keyint_min",
         "30",
         "-sc_threshold",
         "0",
         "-c:a",
         "aac",
         "-shortest",
         path});
    return ok ? path : QString();
}

// Probes the real file, so fingerprint and streams are those the export will meet, and then sets
// place and trim. start is timeline time, in and out are source time: load(src, 1.0, 0.2, 0.7)
// plays source 0.2 to 0.7 s at 1.0 to 1.5 s.
Clip load(const QString& path, double start, double in, double out) {
    Clip c = Clip::probe(QUrl::fromLocalFile(path), std::nullopt, QUuid::createUuid());
    c.startOnTimeline = start;
    c.inSeconds = in;
    c.outSeconds = out;
    return c;
}

// Lists the export's temporaries by name. The path is asked for on every call and so follows
// TMPDIR. The folder is shared by the whole machine, so another export running at the same time
// would show up here and be removed by init().
QStringList leftovers() {
    return QDir(QDir::tempPath()).entryList({QStringLiteral("quenlark-export-*")}, QDir::Files);
}

// An unreadable file and an empty one both give an empty array. The tests compare with text that
// is not empty, so a vanished file still fails them.
QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Where the sound of `path` falls silent for 20 ms or more, in seconds, counted in decoded
// samples (not timestamps), so sound that is missing or doubled anywhere moves what follows.
QList<double> silenceStarts(const QString& path) {
    // Decodes to raw mono 16-bit samples at 48 kHz, two bytes each, so a sample's index divided by
    // 48000 is its time.
    const QByteArray pcm = fixtures::run(
        "ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-map", "0:a:0",
                   "-ac", "1", "-ar", "48000", "-f", "s16le", "-"});
    const auto* x = reinterpret_cast<const int16_t*>(pcm.constData());
    const qsizetype n = pcm.size() / 2;
    QList<double> starts;
    qsizetype run = 0;
    for (qsizetype i = 0; i < n; ++i) {
        // Counts quiet samples in a row and starts again at any louder one. The tone itself dips
        // below the limit around its zero crossings, but only for a few samples, far short of 960.
        run = std::abs(x[i]) < 300 ? run + 1 : 0;
        // 960 samples are 20 ms. Testing for equality records a longer silence once, not at every
        // further sample. The first quiet sample lies 959 back: silence from sample 24000 reaches
        // the count at 24959 and is stored as 0.5 s.
        if (run == 960)
            starts << double(i - 959) / 48000.0;
    }
    return starts;
}

// The immutable flag stops even root from adding files to a folder. Setting it needs root and a
// file system that supports it, so callers must look at the result.
bool setImmutable(const QString& path, bool on) {
    int code = 0;
    fixtures::run(QStringLiteral("chattr"), {on ? "+i" : "-i", path}, &code);
    return code == 0;
}

// Video-only H.264 of 2 s at 30 fps, a keyframe each second: "plain"; "rotated", the same
// stream with a display matrix turning it a quarter; "lossless", coded with quantizer 0 (transform
// bypass); "short lengths", the plain file with 2-byte NAL unit lengths. "hevc" and "hevc short
// lengths": the same in HEVC.
QString makeKind(const QTemporaryDir& dir, const QString& kind, const QString& name);

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

quint32 be32(const QByteArray& d, qsizetype at) {
    return quint32(uchar(d[at])) << 24 | quint32(uchar(d[at + 1])) << 16 |
           quint32(uchar(d[at + 2])) << 8 | quint32(uchar(d[at + 3]));
}
void putBe32(QByteArray& d, qsizetype at, quint32 v) {
    for (int k = 0; k < 4; ++k)
        d[at + k] = char(uchar(v >> (24 - 8 * k)));
}

// The first box of the type among the boxes in [begin, end), or -1.
qsizetype childBox(const QByteArray& d, qsizetype begin, qsizetype end, const char* type) {
    for (qsizetype at = begin; at + 8 <= end;) {
        const quint32 size = be32(d, at);
        if (size < 8 || at + size > end)
            return -1;
        if (d.mid(at + 4, 4) == type)
            return at;
        at += size;
    }
    return -1;
}

// The one-track MP4 file `from` written again to `to` with every sample's NAL units prefixed by
// 2-byte lengths instead of 4-byte ones, its sample table and configuration record saying so.
// Needs the movie box after the media data (the muxer's default) and units under 64 KiB.
bool withTwoByteLengths(const QString& from, const QString& to) {
    QByteArray d = readAll(from);
    const qsizetype moov = childBox(d, 0, d.size(), "moov");
    const qsizetype mdat = childBox(d, 0, d.size(), "mdat");
    if (moov < 0 || mdat < 0 || mdat > moov)
        return false;
    qsizetype box = moov, end = moov + be32(d, moov);
    for (const char* type : {"trak", "mdia", "minf", "stbl"}) {
        box = childBox(d, box + 8, end, type);
        if (box < 0)
            return false;
        end = box + be32(d, box);
    }
    const qsizetype stbl = box, stblEnd = end;
    const qsizetype stsd = childBox(d, stbl + 8, stblEnd, "stsd");
    const qsizetype stsz = childBox(d, stbl + 8, stblEnd, "stsz");
    const qsizetype stsc = childBox(d, stbl + 8, stblEnd, "stsc");
    const qsizetype stco = childBox(d, stbl + 8, stblEnd, "stco");
    if (stsd < 0 || stsz < 0 || stsc < 0 || stco < 0 || be32(d, stsz + 12) != 0)
        return false;
    // The sample entry's boxes follow its 78 bytes of picture fields; the length size is in
    // byte 4 of an H.264 record, byte 21 of an HEVC one.
    const qsizetype entry = stsd + 16;
    const qsizetype entryEnd = entry + be32(d, entry);
    qsizetype field = -1;
    if (const qsizetype avcC = childBox(d, entry + 8 + 78, entryEnd, "avcC"); avcC >= 0)
        field = avcC + 8 + 4;
    else if (const qsizetype hvcC = childBox(d, entry + 8 + 78, entryEnd, "hvcC"); hvcC >= 0)
        field = hvcC + 8 + 21;
    if (field < 0 || (uchar(d[field]) & 3) != 3)
        return false;
    d[field] = char((uchar(d[field]) & 0xfc) | 1);

    const quint32 samples = be32(d, stsz + 16), chunks = be32(d, stco + 12);
    const quint32 runs = be32(d, stsc + 12);
    const qsizetype payload = mdat + 8;
    QByteArray media;
    quint32 sample = 0;
    for (quint32 chunk = 0; chunk < chunks; ++chunk) {
        // Samples in this chunk: from the last run of the sample-to-chunk table that starts at
        // or before it (chunks counted from 1 there).
        quint32 perChunk = 0;
        for (quint32 r = 0; r < runs; ++r)
            if (be32(d, stsc + 16 + 12 * r) <= chunk + 1)
                perChunk = be32(d, stsc + 16 + 12 * r + 4);
        qsizetype at = be32(d, stco + 16 + 4 * chunk);
        putBe32(d, stco + 16 + 4 * chunk, quint32(payload + media.size()));
        for (quint32 k = 0; k < perChunk && sample < samples; ++k, ++sample) {
            const quint32 size = be32(d, stsz + 20 + 4 * sample);
            const qsizetype before = media.size();
            for (qsizetype nal = at; nal < at + size;) {
                const quint32 n = be32(d, nal);
                if (n >= 65536 || nal + 4 + n > at + size)
                    return false;
                media.append(char(n >> 8)).append(char(n & 0xff)).append(d.mid(nal + 4, n));
                nal += 4 + n;
            }
            putBe32(d, stsz + 20 + 4 * sample, quint32(media.size() - before));
            at += size;
        }
    }
    if (sample != samples || be32(d, mdat) != quint32(moov - mdat))
        return false;
    QByteArray out = d.left(payload) + media + d.mid(moov);
    putBe32(out, mdat, quint32(8 + media.size()));
    QFile f(to);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(out) == out.size();
}

QString makeKind(const QTemporaryDir& dir, const QString& kind, const QString& name) {
    const QString path = dir.filePath(name);
    QStringList args{"-f",      "lavfi",   "-i",   "testsrc2=size=320x240:rate=30:duration=2",
                     "-c:v",    "libx264", "-preset", "ultrafast", "-g", "30",
                     "-bf",     "0",       "-pix_fmt", "yuv420p", "-an"};
    if (kind == u"lossless")
        args << "-qp" << "0";
    if (kind.startsWith(u"hevc"))
        args << "-c:v" << "libx265" << "-x265-params" << "log-level=error" << "-tag:v" << "hvc1";
    if (kind == u"plain" || kind == u"lossless" || kind == u"hevc")
        return fixtures::ffmpeg(args << path) ? path : QString();
    const QString plain = dir.filePath(QStringLiteral("plain-of-") + name);
    if (!fixtures::ffmpeg(args << plain))
        return QString();
    if (kind == u"rotated")
        return fixtures::ffmpeg({"-i", plain, "-c", "copy", "-metadata:s:v", "rotate=90", path})
                   ? path
                   : QString();
    return withTwoByteLengths(plain, path) ? path : QString();
}

// Each video packet of a file as stored (not decoded): the copy keeps them, an encoder does not.
QSet<QString> packetHashes(const QString& path) {
    const QByteArray out = fixtures::run(
        QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path,
                                   "-map", "0:v:0", "-c", "copy", "-f", "framemd5", "-"});
    QSet<QString> hashes;
    for (const QByteArray& line : out.split('\n'))
        if (!line.startsWith('#') && line.count(',') >= 5)
            hashes << QString::fromLatin1(line.mid(line.lastIndexOf(',') + 1).trimmed());
    return hashes;
}

// Whether the colour bars of the picture shown at `seconds` stand up (as the pattern draws
// them) rather than lie across, the picture turned by the display matrix as players turn it:
// colour changes more from column to column than from row to row.
std::optional<bool> barsStandUp(const QString& path, double seconds) {
    const QByteArray png = fixtures::run(
        QStringLiteral("ffmpeg"),
        {"-hide_banner", "-loglevel", "error", "-nostdin", "-ss", QString::number(seconds), "-i",
         path, "-frames:v", "1", "-f", "image2pipe", "-c:v", "png", "-"});
    const QImage image = QImage::fromData(png).convertToFormat(QImage::Format_RGB888);
    if (image.isNull())
        return std::nullopt;
    auto change = [&](int x0, int y0, int x1, int y1) {
        const QRgb p = image.pixel(x0, y0), q = image.pixel(x1, y1);
        return std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
               std::abs(qBlue(p) - qBlue(q));
    };
    qint64 across = 0, down = 0;
    for (int y = 0; y + 1 < image.height(); ++y)
        for (int x = 0; x + 1 < image.width(); ++x) {
            across += change(x, y, x + 1, y);
            down += change(x, y, x, y + 1);
        }
    return across > down;
}

int rotationOf(const QString& path) {
    const QJsonArray streams = fixtures::probe(path).value(QStringLiteral("streams")).toArray();
    for (const QJsonValue& side : streams.first().toObject().value("side_data_list").toArray())
        if (side.toObject().contains(QStringLiteral("rotation")))
            return side.toObject().value(QStringLiteral("rotation")).toInt();
    return 0;
}

} // namespace

class TestExportRun : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void passthroughReplacesDestinationAndReveals();
    void chosenPathGetsTheExtension();
    void failedPassthroughIsReencodedOnce();
    void cropRunWritesTheCroppedPicture();
    void badInputFailsAndKeepsTheOldFile_data();
    void badInputFailsAndKeepsTheOldFile();
    void cancelledPanelChangesNothing();
    void projectGoneLeavesTheTemporaryFile();
    void leftoverPartFileGoesOnTheNextExport();
    void cropRunOfASourceCutShortFailsAndKeepsTheOldFile();
    void fragmentedSourceIsCopiedWithEachPieceInPlace();
    void fullDiskSaysSoAndKeepsTheOldFile();
    void missingTemporaryFolderFallsBackToTmp();
    void lineAndExportAgree_data();
    void lineAndExportAgree();

private:
    // Panels keeps a pointer to this object, so it has to outlive every run. init() assigns a
    // fresh value into it and does not replace the object.
    FakePanels m_panels;
    RevealSpy m_reveal;
};

// Starts from clean panels, an empty reveal list and no old temporaries. Several tests require
// leftovers() to be empty at their end, so a file left by an earlier failure would fail them too.
void TestExportRun::init() {
    m_panels = FakePanels();
    Panels::setCurrent(&m_panels);
    m_reveal.opened.clear();
    // Sends opened file URLs to the spy, so no file manager window appears during the tests.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_reveal, "open");
    for (const QString& f : leftovers())
        QFile::remove(QDir(QDir::tempPath()).filePath(f));
}

// QTest calls this after a failed or skipped test too, so the global pointers do not outlast the
// test.
void TestExportRun::cleanup() {
    Panels::setCurrent(nullptr);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

// Two pieces of one source trimmed between keyframes, over an older file at the destination.
void TestExportRun::passthroughReplacesDestinationAndReveals() {
    QTemporaryDir dir;
    const QString src = makeSource(dir, "Clip.mp4", 4);
    QVERIFY(!src.isEmpty());
    Project p;
    p.setClips({load(src, 0, 1.5, 2.5), load(src, 1.0, 0.2, 0.7)});
    QVERIFY(p.passthroughEligible());
    const QString dest = dir.filePath("out.mp4");
    QVERIFY(!fixtures::writeFile(dir, "out.mp4", "old contents").isEmpty());
    m_panels.save = QUrl::fromLocalFile(dest);
    QSignalSpy messages(&p, &Project::exportMessageChanged);
    p.confirmExport({QStringLiteral("Clip"), ExportFormat::mp4});
    QCOMPARE(m_panels.saveRequests.size(), 1);
    QCOMPARE(m_panels.saveRequests[0].suggestedName, QStringLiteral("Clip.mp4"));
    QCOMPARE(m_panels.saveRequests[0].mimeTypes, QStringList{"video/mp4"});
    QVERIFY(p.isExporting());
    QCOMPARE(p.exportMessage(), QStringLiteral("Preparing…"));
    QTRY_VERIFY_WITH_TIMEOUT(!p.isExporting(), 60000);
    QCOMPARE(p.exportMessage(), QStringLiteral("Exported"));
    QCOMPARE(p.exportProgress(), 1.0);
    QVERIFY(m_panels.alerts.isEmpty());
    QVERIFY(leftovers().isEmpty());
    // The timeline's frames: 45..74 then 6..20 of the source, the source's own from the IDR
    // picture at frame 60 (those before it, and the second piece, which holds none, are
    // encoded again).
    const QStringList source = fixtures::videoFrameHashes(src);
    const QStringList shown = fixtures::videoFrameHashes(dest);
    QCOMPARE(shown.size(), 45);
    QCOMPARE(shown.mid(15, 10), source.mid(60, 10));
    // No hidden sibling left behind; the reveal asked for the destination's folder.
    QCOMPARE(QDir(dir.path()).entryList({".*.part"}, QDir::Files | QDir::Hidden), QStringList());
    if (!m_reveal.opened.isEmpty())
        QCOMPARE(m_reveal.opened.first().toLocalFile(), QFileInfo(dest).absolutePath());
}

// The path chosen in the panel has no extension and gets that of the format, so the file is
// named.mov. The slash in the sheet's name is replaced before the panel proposes it.
void TestExportRun::chosenPathGetsTheExtension() {
    QTemporaryDir dir;
    const QString src = makeSource(dir, "a.mp4", 2);
    Project p;
    p.setClips({load(src, 0, 0, 1)});
    m_panels.save = QUrl::fromLocalFile(dir.filePath("named"));
    p.confirmExport({QStringLiteral("a/b"), ExportFormat::mov});
    QCOMPARE(m_panels.saveRequests[0].suggestedName, QStringLiteral("a-b.mov"));
    QCOMPARE(m_panels.saveRequests[0].mimeTypes, QStringList{"video/quicktime"});
    QTRY_VERIFY_WITH_TIMEOUT(!p.isExporting(), 60000);
    QCOMPARE(p.exportMessage(), QStringLiteral("Exported"));
    const QJsonObject probe = fixtures::probe(dir.filePath("named.mov"));
    QCOMPARE(
        probe.value("format").toObject().value("tags").toObject().value("major_brand").toString(),
        QStringLiteral("qt  "));
}

// Eligible when the clips were loaded, but the copy cannot be exact: a source was replaced on
// disk since by one in another chroma format, which no copy carries and only the copy sees.
void TestExportRun::failedPassthroughIsReencodedOnce() {
    QTemporaryDir dir;
    const QString a = makeSource(dir, "a.mp4", 2, "ultrafast");
    const QString b = makeSource(dir, "b.mp4", 2, "veryfast");
    Project p;
    p.setClips({load(a, 0, 0, 1), load(b, 1, 0, 1)});
    QVERIFY(p.passthroughEligible());
    const QString other = makeSource(dir, "other.mp4", 2, "veryfast", "yuv444p");
    QVERIFY(QFile::remove(b) && QFile::rename(other, b));
    QVERIFY(p.passthroughEligible());
    m_panels.save = QUrl::fromLocalFile(dir.filePath("out.mp4"));
    QStringList seen;
    connect(&p, &Project::exportMessageChanged, this, [&] { seen << p.exportMessage(); });
    p.confirmExport({QStringLiteral("out"), ExportFormat::mp4});
    QTRY_VERIFY_WITH_TIMEOUT(!p.isExporting(), 120000);
    QCOMPARE(p.exportMessage(), QStringLiteral("Exported"));
    QVERIFY2(seen.count(QStringLiteral("Re-encoding…")) == 1, qPrintable(seen.join('|')));
    QCOMPARE(fixtures::videoFrameHashes(dir.filePath("out.mp4")).size(), 60);
}

void TestExportRun::cropRunWritesTheCroppedPicture() {
    QTemporaryDir dir;
    const QString src = makeSource(dir, "a.mp4", 1);
    Project p;
    p.setClips({load(src, 0, 0, 1)});
    // A share of the height, not pixels: 0.05 of 240 is 12 lines, which leaves 228. The width
    // stays at 320.
    p.setCropInsetTop(0.05);
    m_panels.save = QUrl::fromLocalFile(dir.filePath("crop.mp4"));
    QList<double> progress;
    connect(&p, &Project::exportProgressChanged, this, [&] { progress << p.exportProgress(); });
    p.confirmExport({QStringLiteral("crop"), ExportFormat::mp4});
    QTRY_VERIFY_WITH_TIMEOUT(!p.isExporting(), 60000);
    QCOMPARE(p.exportMessage(), QStringLiteral("Exported"));
    // Leaves out the last value: only that one may go above 0.99, so the bar does not look
    // complete while work remains. The condition i + 1 < size also covers an empty list.
    for (int i = 0; i + 1 < progress.size(); ++i)
        QVERIFY(progress[i] <= 0.99);
    const QJsonObject probe = fixtures::probe(dir.filePath("crop.mp4"));
    const QJsonObject video = probe.value("streams").toArray().first().toObject();
    QCOMPARE(video.value("width").toInt(), 320);
    QCOMPARE(video.value("height").toInt(), 228);
}

// The messages are matched as prefixes. The first two are complete, while the last ends before the
// system's own reason, which can vary.
void TestExportRun::badInputFailsAndKeepsTheOldFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("source deleted before") << "deleted"
                                           << "Failed: The source file “a.mp4” is missing.";
    QTest::newRow("no tracks") << "missing"
                               << "Failed: The composition has no tracks to export.";
    QTest::newRow("read-only destination folder") << "readonly"
                                                  << "Failed to move output: ";
}

// Three failures at different stages share one promise: a single alert with the same text as the
// message, no temporary or part file left, and the earlier export untouched.
void TestExportRun::badInputFailsAndKeepsTheOldFile() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString src = makeSource(dir, "a.mp4", 2);
    QVERIFY(QDir(dir.path()).mkdir("dest"));
    const QString folder = dir.filePath("dest");
    const QString dest = folder + "/out.mp4";
    QVERIFY(fixtures::writeFile(dir, "dest/out.mp4", "earlier export") == dest);
    Project p;
    Clip c = load(src, 0, 0, 1);
    // The file is still there; marking the clip as missing leaves the composition without tracks,
    // which is the failure wanted here.
    if (kind == "missing")
        c.isMissing = true;
    p.setClips({c});
    // Deleted after probing, so the project still holds a complete clip and the loss is met only
    // when the export runs.
    if (kind == "deleted")
        QVERIFY(QFile::remove(src));
    bool immutable = false;
    if (kind == "readonly") {
        // Without the write bit on the folder no file can be created in it, so the finished export
        // cannot be put in place.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        if (geteuid() == 0)
            immutable = setImmutable(folder, true); // the owner of everything ignores modes
        // Tries a real write instead of trusting the mode or the flag. If it succeeds, the premise
        // does not hold on this system; the permissions are restored and the row is skipped.
        QFile probe(folder + "/probe");
        if (probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner);
            QSKIP("this folder cannot be made read-only here");
        }
    }
    m_panels.save = QUrl::fromLocalFile(dest);
    p.confirmExport({QStringLiteral("out"), ExportFormat::mp4});
    QTRY_VERIFY_WITH_TIMEOUT(!p.isExporting(), 60000);
    // Unlocked before the checks, since a failing check returns at once and QTemporaryDir could
    // not delete the folder. The flag has to go first, because an immutable folder also refuses a
    // change of mode.
    if (immutable)
        setImmutable(folder, false);
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY2(p.exportMessage().startsWith(message), qPrintable(p.exportMessage()));
    QCOMPARE(m_panels.alerts.size(), 1);
    QCOMPARE(m_panels.alerts[0].first, QStringLiteral("Export failed"));
    QCOMPARE(m_panels.alerts[0].second, p.exportMessage());
    QVERIFY(leftovers().isEmpty());
    QCOMPARE(contents(dest), QByteArray("earlier export"));
    // Hidden files are listed as well, because the part file of an unfinished move has a name that
    // begins with a dot.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"out.mp4"});
}

// The clip is filled in by hand and has no file behind it, which is enough because cancelling the
// panel ends the matter before a run starts.
void TestExportRun::cancelledPanelChangesNothing() {
    Project p;
    Clip c;
    c.id = QUuid::createUuid();
    c.hasVideo = true;
    c.outSeconds = 1;
    p.setClips({c});
    p.beginExport();
    QVERIFY(p.exportSheet());
    // No URL stands for a cancelled panel.
    m_panels.save = std::nullopt;
    QSignalSpy exporting(&p, &Project::isExportingChanged);
    p.confirmExport({QStringLiteral("x"), ExportFormat::mp4});
    QVERIFY(!p.exportSheet()); // the sheet closed
    // Counting the signal also catches a flag that was raised and lowered again within the call,
    // which a look at isExporting() would miss.
    QCOMPARE(exporting.count(), 0);
    QCOMPARE(p.exportMessage(), QString());
}

// The window closes during the export: no status change, no move, no alert; the temporary
// file stays.
void TestExportRun::projectGoneLeavesTheTemporaryFile() {
    QTemporaryDir dir;
    const QString src = makeSource(dir, "a.mp4", 3);
    const QString dest = dir.filePath("out.mp4");
    {
        auto p = std::make_unique<Project>();
        p->setClips({load(src, 0, 0, 3)});
        p->setCropInsetLeading(0.1); // a re-encoding run, long enough to outlive the project
        m_panels.save = QUrl::fromLocalFile(dest);
        p->confirmExport({QStringLiteral("out"), ExportFormat::mp4});
        QVERIFY(p->isExporting());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!leftovers().isEmpty(), 120000);
    // Let the run end.
    QTest::qWait(100);
    QTRY_VERIFY_WITH_TIMEOUT(fixtures::probe(QDir(QDir::tempPath()).filePath(leftovers().first()))
                                     .value("streams")
                                     .toArray()
                                     .size() > 0,
                             60000);
    QTest::qWait(500);
    QVERIFY(!QFile::exists(dest));
    QVERIFY(m_panels.alerts.isEmpty());
    QVERIFY(m_reveal.opened.isEmpty());
    for (const QString& f : leftovers())
        QFile::remove(QDir(QDir::tempPath()).filePath(f));
}

// The source is cut short while the crop run reads it: the run fails with the reason and the
// earlier file at the destination stays as it was.
void TestExportRun::cropRunOfASourceCutShortFailsAndKeepsTheOldFile() {
    QTemporaryDir dir;
    const QString src = dir.filePath("a.mp4");
    QVERIFY(fixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=6", "-f",
                              "lavfi", "-i", "sine=frequency=440:duration=6", "-c:v", "libx264",
                              "-preset", "ultrafast", "-c:a", "aac", "-movflags", "+faststart", src}));
    const QString dest = dir.filePath("out.mp4");
    QVERIFY(fixtures::writeFile(dir, "out.mp4", "earlier export") == dest);
    Project p;
    p.setClips({load(src, 0, 0, 6)});
    p.setCropInsetTop(0.05);
    m_panels.save = QUrl::fromLocalFile(dest);
    // Cut after the clip was loaded and before the run reads a picture: the index in front
    // still claims six seconds, and the run meets the end of the data a quarter of the way in,
    // however fast it goes.
    QFile f(src);
    QVERIFY(f.resize(f.size() / 4));
    p.confirmExport({QStringLiteral("out"), ExportFormat::mp4});
    QTRY_VERIFY_WITH_TIMEOUT(!p.isExporting(), 60000);
    QVERIFY2(p.exportMessage().startsWith(QStringLiteral("Failed: The source file “a.mp4” ")),
             qPrintable(p.exportMessage()));
    QCOMPARE(m_panels.alerts.size(), 1);
    QCOMPARE(m_panels.alerts[0].first, QStringLiteral("Export failed"));
    QCOMPARE(contents(dest), QByteArray("earlier export"));
    QVERIFY(leftovers().isEmpty());
}

// A fragmented source is copied from its fragments, and every piece's sound lands where it
// belongs.
void TestExportRun::fragmentedSourceIsCopiedWithEachPieceInPlace() {
    QTemporaryDir dir;
    const QString src = dir.filePath("ticks.m4a");
    // A tone that falls silent for 50 ms every half second: the silences mark positions.
    QVERIFY(fixtures::ffmpeg(
        {"-f", "lavfi", "-i",
         "aevalsrc=if(lt(mod(t\\,0.5)\\,0.05)\\,0\\,0.5*sin(2*PI*440*t)):s=48000:d=6", "-c:a",
         "aac", "-movflags", "frag_keyframe+empty_moov", "-frag_duration", "500000", src}));
    struct Piece {
        double start, in, out;
    };
    const QList<Piece> pieces{{0, 0.6, 1.6}, {1.0, 2.3, 3.1}, {1.8, 4.1, 5.0}};
    Project p;
    QList<Clip> clips;
    for (const Piece& x : pieces)
        clips << load(src, x.start, x.in, x.out);
    p.setClips(clips);
    QVERIFY2(p.passthroughEligible(), qPrintable(p.statusLine()));
    const QString dest = dir.filePath("out.m4a");
    m_panels.save = QUrl::fromLocalFile(dest);
    QStringList seen;
    connect(&p, &Project::exportMessageChanged, this, [&] { seen << p.exportMessage(); });
    p.confirmExport({QStringLiteral("out"), ExportFormat::m4a});
    QTRY_VERIFY_WITH_TIMEOUT(!p.isExporting(), 60000);
    QCOMPARE(p.exportMessage(), QStringLiteral("Exported"));
    // Copied from the fragments, not encoded again.
    QVERIFY2(!seen.contains(QStringLiteral("Re-encoding…")), qPrintable(seen.join('|')));

    QList<double> expected;
    for (double at : silenceStarts(src))
        for (const Piece& x : pieces)
            if (at >= x.in && at + 0.05 <= x.out)
                expected << x.start + (at - x.in);
    QCOMPARE(expected.size(), 5);
    const QList<double> got = silenceStarts(dest);
    QCOMPARE(got.size(), expected.size());
    for (qsizetype i = 0; i < got.size(); ++i)
        // AAC is cut between its frames: each piece lies within half a frame of its place.
        QVERIFY2(std::abs(got[i] - expected[i]) < 0.011,
                 qPrintable(QStringLiteral("silence %1 at %2 s, wanted %3 s")
                                .arg(i)
                                .arg(got[i])
                                .arg(expected[i])));
}

// A run killed while it copied its file into place left a part file: the next export to that
// folder removes it, but not the part file of a copy that is still under way.
void TestExportRun::leftoverPartFileGoesOnTheNextExport() {
    QTemporaryDir dir;
    const QString src = makeSource(dir, "a.mp4", 2);
    QVERIFY(QDir(dir.path()).mkdir("dest"));
    const QString folder = dir.filePath("dest");
    // Builds names of the form the export uses for its own part files, with a fresh id in
    // capitals. The cleanup has to recognise them by name.
    auto partName = [] {
        return QStringLiteral(".quenlark-export-%1.part")
            .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    };
    const QString killed = partName(), live = partName();
    QVERIFY(!fixtures::writeFile(dir, "dest/" + killed, QByteArray(1 << 20, 'k')).isEmpty());
    QVERIFY(!fixtures::writeFile(dir, "dest/" + live, "being copied").isEmpty());
    // Hidden and ending in .part, but without the export's prefix: the cleanup must not go by the
    // ending alone.
    QVERIFY(!fixtures::writeFile(dir, "dest/.notes.part", "someone else's").isEmpty());
    // The lock is what tells a live copy from a dead one, since a killed process loses its locks.
    // flock belongs to the open file, so it also holds against another open of the file in this
    // same process. LOCK_NB makes a refused lock fail at once instead of hanging the test.
    const int holder = ::open(QFile::encodeName(folder + "/" + live).constData(), O_RDONLY);
    QVERIFY(holder >= 0);
    QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
    Project p;
    p.setClips({load(src, 0, 0, 1)});
    m_panels.save = QUrl::fromLocalFile(folder + "/out.mp4");
    p.confirmExport({QStringLiteral("out"), ExportFormat::mp4});
    QTRY_VERIFY_WITH_TIMEOUT(!p.isExporting(), 60000);
    ::close(holder);
    QCOMPARE(p.exportMessage(), QStringLiteral("Exported"));
    // Of the three planted files only the killed run's is gone. Both lists are sorted the same
    // way, so the folder's listing order and the random id do not matter.
    QStringList expected{".notes.part", live, "out.mp4"};
    expected.sort();
    QStringList found = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    found.sort();
    QCOMPARE(found, expected);
}

// The finished file does not fit beside the destination: the alert names the system's
// reason, the earlier file stays, and no part file is left.
void TestExportRun::fullDiskSaysSoAndKeepsTheOldFile() {
    QTemporaryDir dir;
    const QString src = makeSource(dir, "a.mp4", 3);
    QVERIFY(QDir(dir.path()).mkdir("dest"));
    const QString folder = dir.filePath("dest");
    // Mounted over the folder before anything is written there. The temporary file lies elsewhere
    // and has room, so the export itself completes and only the last step runs out of space.
    fixtures::SmallDisk disk(folder, "64k");
    if (!disk.mounted())
        QSKIP("a small file system cannot be mounted here (needs root)");
    // Written after the mount, so the earlier export is on the small disk and not hidden beneath
    // it.
    QVERIFY(fixtures::writeFile(dir, "dest/out.mp4", "earlier export") == folder + "/out.mp4");
    Project p;
    p.setClips({load(src, 0, 0, 3)});
    m_panels.save = QUrl::fromLocalFile(folder + "/out.mp4");
    p.confirmExport({QStringLiteral("out"), ExportFormat::mp4});
    QTRY_VERIFY_WITH_TIMEOUT(!p.isExporting(), 60000);
    QCOMPARE(p.exportMessage(), QStringLiteral("Failed to move output: No space left on device"));
    QCOMPARE(m_panels.alerts.size(), 1);
    QCOMPARE(m_panels.alerts[0].second, p.exportMessage());
    // The old file can survive only if the new one is first written beside it and then swapped in;
    // writing straight over it would have destroyed it.
    QCOMPARE(contents(folder + "/out.mp4"), QByteArray("earlier export"));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"out.mp4"});
    QVERIFY(leftovers().isEmpty());
}

// TMPDIR names a folder that is not there: the temporary goes to /tmp, not to the working
// folder (which here takes no new file), and the export lands.
void TestExportRun::missingTemporaryFolderFallsBackToTmp() {
    QTemporaryDir dir;
    const QString src = makeSource(dir, "a.mp4", 2);
    QVERIFY(!src.isEmpty());
    QVERIFY(QDir(dir.path()).mkdir("work"));
    const QString work = dir.filePath("work");
    const QString before = QDir::currentPath();
    const QByteArray tmpdir = qgetenv("TMPDIR");
    // The flag makes a temporary file wrongly placed in the working folder fail the export
    // outright, so the test does not rest on the listing at the end alone.
    const bool immutable = setImmutable(work, true);
    if (!immutable)
        QSKIP("the working folder cannot be made immutable here (needs chattr and root)");
    // Runs on every way out, including a failed check. It is declared after dir and therefore runs
    // before the folder is deleted, which would not work while the flag is set.
    const auto restore = qScopeGuard([&] {
        qputenv("TMPDIR", tmpdir);
        QDir::setCurrent(before);
        setImmutable(work, false);
    });
    QVERIFY(QDir::setCurrent(work));
    // This folder is not created, so TMPDIR points at nothing during the export.
    qputenv("TMPDIR", QFile::encodeName(dir.filePath("gone")));
    Project p;
    p.setClips({load(src, 0, 0, 2)});
    // Outside the working folder, so the export can still land and only a misplaced temporary
    // would touch work.
    const QString dest = dir.filePath("out.mp4");
    m_panels.save = QUrl::fromLocalFile(dest);
    p.confirmExport({QStringLiteral("out"), ExportFormat::mp4});
    QTRY_VERIFY_WITH_TIMEOUT(!p.isExporting(), 60000);
    QCOMPARE(p.exportMessage(), QStringLiteral("Exported"));
    QVERIFY(m_panels.alerts.isEmpty());
    // The whole source is exported uncut and copied, so each frame must match, not only their
    // number.
    QCOMPARE(fixtures::videoFrameHashes(dest), fixtures::videoFrameHashes(src));
    QCOMPARE(QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

// Two clips of one track whose files differ in what a copy cannot carry for both (the display
// matrix, H.264 lossless coding, the NAL unit length size): the line says Re-encode before the
// export, the copy refuses them, and the export re-encodes every frame and shows each clip
// upright. Alike files say Lossless ✓ and are copied as stored.
void TestExportRun::lineAndExportAgree_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("lossless");
    QTest::newRow("alike") << "plain" << "plain" << true;
    QTest::newRow("turned next to upright") << "plain" << "rotated" << false;
    QTest::newRow("both turned") << "rotated" << "rotated" << true;
    QTest::newRow("lossless next to ordinary") << "plain" << "lossless" << false;
    QTest::newRow("ordinary next to lossless") << "lossless" << "plain" << false;
    QTest::newRow("both lossless") << "lossless" << "lossless" << true;
    QTest::newRow("2-byte lengths next to 4-byte") << "plain" << "short lengths" << false;
    QTest::newRow("4-byte lengths next to 2-byte") << "short lengths" << "plain" << false;
    QTest::newRow("both 2-byte lengths") << "short lengths" << "short lengths" << true;
    QTest::newRow("HEVC, 2-byte lengths next to 4-byte") << "hevc" << "hevc short lengths" << false;
}

void TestExportRun::lineAndExportAgree() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, lossless);
    QTemporaryDir dir;
    const QString a = makeKind(dir, first, QStringLiteral("a.mp4"));
    const QString b = makeKind(dir, second, QStringLiteral("b.mp4"));
    QVERIFY(!a.isEmpty() && !b.isEmpty());
    // The fixtures are what they say, read by the ffmpeg command.
    for (const QString& path : {a, b})
        QCOMPARE(fixtures::videoFrameHashes(path).size(), 60);
    Project p;
    p.setClips({load(a, 0, 0, 1), load(b, 1, 0, 1)});
    QCOMPARE(p.clips().at(0).fingerprint, p.clips().at(1).fingerprint);
    QCOMPARE(p.statusLine(),
             lossless ? QStringLiteral("2 clips · 0:02 · Lossless ✓")
                      : QStringLiteral("2 clips · 0:02 · Re-encode (1 of 2 clips differ in format)"));

    // The copy agrees with the line.
    av::ExportSession copy(CompositionBuilder::buildNow(p.clips(), std::nullopt).composition,
                           dir.filePath(QStringLiteral("copy.mp4")), av::ExportPreset::passthrough);
    copy.setOutputFileType(av::FileType::mpeg4);
    copy.exportSynchronously();
    QVERIFY2((copy.status() == av::ExportStatus::completed) == lossless,
             qPrintable(copy.error().value_or(QStringLiteral("the copy was made"))));

    const QString out = dir.filePath(QStringLiteral("out.mp4"));
    m_panels.save = QUrl::fromLocalFile(out);
    p.confirmExport({QStringLiteral("out"), ExportFormat::mp4});
    QTRY_VERIFY_WITH_TIMEOUT(!p.isExporting(), 120000);
    QCOMPARE(p.exportMessage(), QStringLiteral("Exported"));
    QCOMPARE(fixtures::videoFrameHashes(out).size(), 60);
    QSet<QString> sources = packetHashes(a);
    sources.unite(packetHashes(b));
    const QSet<QString> written = packetHashes(out);
    QVERIFY(!written.isEmpty());
    if (lossless)
        QVERIFY(sources.contains(written)); // every frame as stored
    else
        QVERIFY(!sources.intersects(written)); // every frame encoded again
    // Each clip shows as its own file shows it.
    // Each clip shows turned as its own file shows it.
    const std::optional<bool> firstUp = barsStandUp(a, 0.5), secondUp = barsStandUp(b, 0.5);
    QVERIFY(firstUp && secondUp);
    QCOMPARE(*firstUp, rotationOf(a) == 0);
    QCOMPARE(*secondUp, rotationOf(b) == 0);
    QCOMPARE(barsStandUp(out, 0.5), firstUp);
    QCOMPARE(barsStandUp(out, 1.5), secondUp);
}

// A GUI application is needed here because QDesktopServices belongs to Qt GUI, so the run needs a
// display or an offscreen platform.
QTEST_MAIN(TestExportRun)
#include "tst_export_run.moc"
