// HEVC parameter set ids changed after encoding: x265 streams of many settings, made by the
// ffmpeg command, renumbered NAL unit by NAL unit, must decode bit-identical to the original
// (ffmpeg's frame hashes), and ffmpeg's own header parser (the trace_headers filter) must read
// the new ids in every parameter set and slice segment header. What cannot be renumbered is
// refused, never written wrong.
#include "av/hevc_ids.h"
#include "av/smart_cut.h"
#include "support/fixtures.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace av::detail;

namespace {

// The NAL units of an Annex B stream, without start codes.
QList<QByteArray> annexB(const QByteArray& d) {
    QList<QByteArray> units;
    qsizetype start = -1;
    qsizetype i = 0;
    while (i + 2 < d.size()) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            if (start >= 0) {
                qsizetype end = i;
                while (end > start && d[end - 1] == 0)
                    --end;
                units << d.mid(start, end - start);
            }
            i += 3;
            start = i;
            continue;
        }
        ++i;
    }
    if (start >= 0)
        units << d.mid(start);
    return units;
}

int typeOf(const QByteArray& nal) {
    return (uint8_t(nal[0]) >> 1) & 0x3f;
}

QByteArray joinAnnexB(const QList<QByteArray>& units) {
    QByteArray out;
    for (const QByteArray& u : units)
        out += QByteArray("\0\0\0\1", 4) + u;
    return out;
}

QStringList frameHashes(const QString& path) {
    const QByteArray out = fixtures::run(
        "ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-f", "hevc", "-i", path,
                   "-f", "framemd5", "-"});
    QStringList hashes;
    for (const QByteArray& line : out.split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            hashes << QString::fromLatin1(line.split(',').last().trimmed());
    return hashes;
}

// Every value ffmpeg's header parser reads for the named syntax elements, by name.
QMap<QString, QList<int>> traced(const QString& path, const QStringList& names) {
    int code = -1;
    // trace_headers logs at the debug level, to standard error: keep it in a file.
    const QString log = path + ".trace";
    fixtures::run("sh", {"-c", QStringLiteral("ffmpeg -hide_banner -nostdin -loglevel debug -f hevc "
                                              "-i '%1' -c copy -bsf:v trace_headers -f null - "
                                              "2>'%2'")
                                   .arg(path, log)},
                  &code);
    QMap<QString, QList<int>> values;
    QFile f(log);
    if (code != 0 || !f.open(QIODevice::ReadOnly))
        return values;
    static const QRegularExpression line(R"(\]\s+\d+\s+(\w+)\s+[01]+ = (-?\d+)\s*$)");
    for (const QByteArray& l : f.readAll().split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromLatin1(l));
        if (m.hasMatch() && names.contains(m.captured(1)))
            values[m.captured(1)] << m.captured(2).toInt();
    }
    return values;
}

// Half a second of x265 at its defaults, in MP4 with the parameter sets in the record.
QString smallHevc(const QTemporaryDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    if (!fixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x96:r=30:d=0.5", "-c:v", "libx265",
                           "-tag:v", "hvc1", "-x265-params", "log-level=error", path}))
        return {};
    return path;
}

// The `hvcC` record as the MPEG-4 muxer wrote it: the payload of the box.
QByteArray recordOf(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray file = f.readAll();
    const qsizetype at = file.indexOf("hvcC");
    if (at < 4)
        return {};
    const int boxSize = (uint8_t(file[at - 4]) << 24) | (uint8_t(file[at - 3]) << 16) |
                        (uint8_t(file[at - 2]) << 8) | uint8_t(file[at - 1]);
    return file.mid(at + 4, boxSize - 8);
}

const QStringList kIdNames{"vps_video_parameter_set_id", "sps_video_parameter_set_id",
                           "sps_seq_parameter_set_id",   "pps_pic_parameter_set_id",
                           "pps_seq_parameter_set_id",   "slice_pic_parameter_set_id"};

} // namespace

class TestHevcIds : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void renumberedStreamDecodesTheSame_data();
    void renumberedStreamDecodesTheSame();
    void unusedIdsAndRecordArrays();
    void noFreeIdKeepsTheEncodedFramesAsTheyAre();

private:
    QTemporaryDir m_dir;
};

void TestHevcIds::renumberedStreamDecodesTheSame_data() {
    QTest::addColumn<QString>("pixelFormat");
    QTest::addColumn<QString>("params");
    QTest::addColumn<int>("vps");
    QTest::addColumn<int>("sps");
    QTest::addColumn<int>("pps");
    QTest::addColumn<bool>("renumbers");
    const QString gop = "keyint=24:min-keyint=24:scenecut=0:";
    struct Row {
        const char* name;
        const char* format;
        QString params;
        int vps, sps, pps;
        bool renumbers;
    };
    const QList<Row> rows{
        {"8 bits", "yuv420p", gop + "open-gop=0", 1, 1, 1, true},
        {"10 bits", "yuv420p10le", gop + "open-gop=0", 1, 1, 1, true},
        {"other coding tree size, no wavefronts", "yuv420p",
         gop + "open-gop=0:ctu=16:wpp=0:sign-hide=0", 1, 1, 1, true},
        {"4 slices", "yuv420p", gop + "slices=4", 2, 3, 7, true},
        {"wavefronts, 32 coding tree", "yuv420p", gop + "wpp=1:ctu=32", 15, 15, 63, true},
        {"open GOP, B pyramid, weighted B", "yuv420p",
         gop + "open-gop=1:b-pyramid=1:weightb=1:bframes=6:ref=4", 3, 4, 30, true},
        {"no temporal MVP, no SAO, deblocking offsets", "yuv420p",
         gop + "temporal-mvp=0:sao=0:deblock=2,-1", 1, 2, 3, true},
        {"lossless, transform skip", "yuv420p", gop + "lossless=1:tskip=1", 1, 1, 1, true},
        {"4:2:2 10 bits", "yuv422p10le", gop + "open-gop=0", 1, 1, 1, true},
        {"4:4:4 8 bits, scaling lists", "yuv444p", gop + "scaling-list=default", 1, 1, 5, true},
        {"parameter sets repeated, delimiters", "yuv420p", gop + "repeat-headers=1:aud=1", 1, 1,
         1, true},
        {"constrained intra, 6 references", "yuv420p",
         gop + "constrained-intra=1:limit-refs=0:ref=6", 4, 1, 2, true},
        // A buffering period message names the SPS: refused, not written with the old id.
        {"buffering period messages", "yuv420p",
         gop + "hrd=1:vbv-bufsize=2000:vbv-maxrate=2000", 1, 1, 1, false},
    };
    for (const Row& r : rows)
        QTest::newRow(r.name) << QString::fromLatin1(r.format) << r.params << r.vps << r.sps
                              << r.pps << r.renumbers;
}

void TestHevcIds::renumberedStreamDecodesTheSame() {
    QFETCH(QString, pixelFormat);
    QFETCH(QString, params);
    QFETCH(int, vps);
    QFETCH(int, sps);
    QFETCH(int, pps);
    QFETCH(bool, renumbers);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("\\W"), "_");
    const QString original = m_dir.filePath(tag + ".hevc");
    // Moving pictures with B frames and P frames, 60 frames.
    QVERIFY(fixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=352x208:r=30:d=2", "-pix_fmt",
                              pixelFormat, "-c:v", "libx265", "-preset", "fast", "-crf", "28",
                              "-x265-params", "log-level=error:" + params, "-f", "hevc",
                              original}));
    QFile in(original);
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QList<QByteArray> units = annexB(in.readAll());
    QByteArray v, s, p;
    for (const QByteArray& u : units) {
        if (typeOf(u) == 32 && v.isEmpty())
            v = u;
        else if (typeOf(u) == 33 && s.isEmpty())
            s = u;
        else if (typeOf(u) == 34 && p.isEmpty())
            p = u;
    }
    QVERIFY(!v.isEmpty() && !s.isEmpty() && !p.isEmpty());

    hevcids::Renumberer renumber;
    QVERIFY(renumber.init(v, s, p, {vps, sps, pps}));
    QList<QByteArray> out;
    int slices = 0, refused = 0;
    for (const QByteArray& u : units) {
        const std::optional<QByteArray> r = renumber.rewrite(u);
        if (!r) {
            ++refused;
            continue;
        }
        slices += typeOf(u) < 32 ? 1 : 0;
        out << *r;
    }
    if (!renumbers) {
        QVERIFY(refused > 0);
        return;
    }
    QCOMPARE(refused, 0);
    const QString result = fixtures::writeFile(m_dir, tag + "-renumbered.hevc", joinAnnexB(out));

    const QStringList want = frameHashes(original);
    QCOMPARE(want.size(), 60);
    QCOMPARE(frameHashes(result), want);

    const QMap<QString, QList<int>> ids = traced(result, kIdNames);
    const QMap<QString, QList<int>> before = traced(original, kIdNames);
    QCOMPARE(ids.value("slice_pic_parameter_set_id").size(), slices);
    for (const QString& name : kIdNames) {
        QVERIFY2(!ids.value(name).isEmpty(), qPrintable(name));
        QCOMPARE(ids.value(name).size(), before.value(name).size());
        const int want = name.startsWith("vps") || name.startsWith("sps_video") ? vps
                         : name.startsWith("sps") || name.startsWith("pps_seq") ? sps
                                                                                : pps;
        for (int id : ids.value(name))
            QVERIFY2(id == want, qPrintable(QStringLiteral("%1 = %2, not %3").arg(name).arg(id).arg(want)));
    }

    // Units cut short anywhere: refused, or rewritten with only the header changed (the
    // sanitizer build catches a read past the end).
    for (const QByteArray& u : units) {
        if (typeOf(u) >= 32)
            continue;
        for (qsizetype n = 3; n < std::min<qsizetype>(u.size(), 64); ++n) {
            const std::optional<QByteArray> r = renumber.rewrite(u.left(n));
            QVERIFY(!r || (r->size() <= n + 3 && r->right(1) == u.left(n).right(1)));
        }
        break;
    }
}

// The ids a record's parameter sets use are found in its arrays, and parameter sets added to
// them stay readable next to the record's own.
void TestHevcIds::unusedIdsAndRecordArrays() {
    const QString src = smallHevc(m_dir, "record.mp4");
    QVERIFY(!src.isEmpty());
    const QByteArray record = recordOf(src);
    QVERIFY(record.size() > 23);
    const std::optional<hevcids::ParameterSets> sets = hevcids::parameterSetsOf(record);
    QVERIFY(sets);
    QCOMPARE(sets->vps.size(), 1);
    QCOMPARE(sets->sps.size(), 1);
    QCOMPARE(sets->pps.size(), 1);
    const std::optional<hevcids::Ids> free = hevcids::unusedIds(record);
    QVERIFY(free);
    QCOMPARE(*free, (hevcids::Ids{1, 1, 1}));

    hevcids::Renumberer r;
    QVERIFY(r.init(sets->vps[0], sets->sps[0], sets->pps[0], *free));
    const std::optional<QByteArray> both =
        hevcids::withParameterSets(record, {r.vps(), r.sps(), r.pps()});
    QVERIFY(both);
    QCOMPARE(both->left(22), record.left(22));
    const std::optional<hevcids::ParameterSets> after = hevcids::parameterSetsOf(*both);
    QVERIFY(after);
    QCOMPARE(after->vps, (QList<QByteArray>{sets->vps[0], r.vps()}));
    QCOMPARE(after->sps, (QList<QByteArray>{sets->sps[0], r.sps()}));
    QCOMPARE(after->pps, (QList<QByteArray>{sets->pps[0], r.pps()}));
    // Now ids 0 and 1 are taken.
    QCOMPARE(*hevcids::unusedIds(*both), (hevcids::Ids{2, 2, 2}));
    // A record cut short is no record.
    QVERIFY(!hevcids::parameterSetsOf(record.left(record.size() - 3)));
    QVERIFY(!hevcids::withParameterSets(record.left(record.size() - 3), {r.vps()}));
}

// A source whose record uses every SPS id leaves none for the encoded frames: they keep
// their own ids (and get a description of their own), byte for byte as encoded.
void TestHevcIds::noFreeIdKeepsTheEncodedFramesAsTheyAre() {
    const QString src = smallHevc(m_dir, "full.mp4");
    QVERIFY(!src.isEmpty());
    const QByteArray record = recordOf(src);
    const std::optional<hevcids::ParameterSets> sets = hevcids::parameterSetsOf(record);
    QVERIFY(sets);
    // The same parameter sets under SPS ids 1 to 15 (VPS and PPS ids left free).
    QList<QByteArray> more;
    for (int id = 1; id < 16; ++id) {
        hevcids::Renumberer r;
        QVERIFY(r.init(sets->vps[0], sets->sps[0], sets->pps[0], {0, id, 0}));
        more << r.sps();
    }
    const std::optional<QByteArray> full = hevcids::withParameterSets(record, more);
    QVERIFY(full);
    QVERIFY(!hevcids::unusedIds(*full));

    // An encoded run: the encoder's record and an IDR packet with its parameter sets in band.
    smartcut::EncodeJob job;
    job.record = record;
    QByteArray sample;
    for (const QByteArray& u : {sets->vps[0], sets->sps[0], sets->pps[0]}) {
        const int n = int(u.size());
        sample += QByteArray(1, char(n >> 24)) + char(n >> 16) + char(n >> 8) + char(n);
        sample += u;
    }
    job.packets.push_back({sample, 0, true});
    std::vector<smartcut::EncodeJob> jobs{job};
    QByteArray shared;
    QVERIFY(!smartcut::shareHevcDescription(jobs, *full, 4, &shared));
    QCOMPARE(jobs.front().packets.front().data, sample);
    QVERIFY(shared.isEmpty());

    // With ids free, the same run is renumbered: its in-band sets are the new ones.
    QVERIFY(smartcut::shareHevcDescription(jobs, record, 4, &shared));
    QVERIFY(jobs.front().packets.front().data != sample);
    const std::optional<hevcids::ParameterSets> joined = hevcids::parameterSetsOf(shared);
    QVERIFY(joined);
    QCOMPARE(joined->sps.size(), 2);
    QVERIFY(jobs.front().packets.front().data.contains(joined->sps[1]));
    QVERIFY(jobs.front().packets.front().data.contains(joined->pps[1]));
}

QTEST_GUILESS_MAIN(TestHevcIds)
#include "tst_hevc_ids.moc"
