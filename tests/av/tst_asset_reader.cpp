// AssetReader's packet times, checked against ffprobe's packet list of fixtures made here: the
// pictures and keyframes of a range, in MP4, Matroska and MPEG-TS (whose timeline starts late),
// with B-frames and with open groups of pictures.
#include "av/asset_reader.h"
#include "support/fixtures.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kTicks = 600;

struct ProbedPacket {
    int64_t tick = 0; // presentation time from the file's start, in 1/600 s rounded down
    bool key = false;
};

// The video packets as ffprobe lists them, timed from the file's start time.
QList<ProbedPacket> probedPackets(const QString& path) {
    const QByteArray start =
        fixtures::run("ffprobe", {"-v", "error", "-show_entries", "format=start_time", "-of",
                                  "csv=p=0", path})
            .trimmed();
    const double origin = start.toDouble();
    const QByteArray csv =
        fixtures::run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "packet=pts_time,flags", "-of", "csv=p=0", path});
    QList<ProbedPacket> packets;
    for (const QByteArray& line : csv.split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(',');
        if (f.size() < 2 || f[0] == "N/A")
            continue;
        // The printed time has six decimals: a picture on a tick must not fall below it.
        const double ticks = (f[0].toDouble() - origin) * kTicks;
        packets.append({int64_t(std::floor(ticks + 1e-3)), f[1].startsWith('K')});
    }
    return packets;
}

} // namespace

class TestAssetReader : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void packetTimesMatchFfprobe_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("encoder");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to"); // negative: to the end of the stream
        const QStringList bframes{"-bf", "3", "-g", "25", "-keyint_min", "25", "-sc_threshold",
                                  "0"};
        QTest::newRow("mp4, B-frames, inside the file") << "b.mp4" << bframes << 0.7 << 3.3;
        QTest::newRow("mp4, B-frames, to the end") << "b.mp4" << bframes << 0.0 << -1.0;
        QTest::newRow("matroska") << "b.mkv" << bframes << 1.0 << 3.0;
        QTest::newRow("mpeg-ts, late start") << "b.ts" << bframes << 0.5 << 3.5;
        QTest::newRow("open groups")
            << "open.mp4"
            << (bframes + QStringList{"-x264-params", "open-gop=1"}) << 0.9 << 3.9;
        QTest::newRow("every picture a keyframe")
            << "intra.mp4" << QStringList{"-g", "1"} << 1.2 << 2.2;
    }

    void packetTimesMatchFfprobe() {
        QFETCH(QString, name);
        QFETCH(QStringList, encoder);
        QFETCH(double, from);
        QFETCH(double, to);
        const QString path = m_dir.filePath(QString("%1-%2").arg(QTest::currentDataTag()).arg(name)
                                                .replace(' ', '_')
                                                .replace(',', '_'));
        QVERIFY(fixtures::ffmpeg(QStringList{"-f", "lavfi", "-i",
                                             "testsrc2=size=160x120:rate=25:duration=4", "-c:v",
                                             "libx264", "-preset", "ultrafast", "-pix_fmt",
                                             "yuv420p"} +
                                 encoder + QStringList{path}));
        const int64_t start = std::llround(from * kTicks);
        const int64_t end = to < 0 ? av::AssetReader::kToEnd : std::llround(to * kTicks);

        QList<int64_t> pictures;
        QList<int64_t> keyframes;
        for (const ProbedPacket& p : probedPackets(path)) {
            if (p.tick >= start && p.tick < end) {
                pictures << p.tick;
                if (p.key)
                    keyframes << p.tick;
            }
        }
        std::sort(pictures.begin(), pictures.end());
        std::sort(keyframes.begin(), keyframes.end());
        QVERIFY(pictures.size() > 10);
        QVERIFY(!keyframes.isEmpty());

        std::unique_ptr<av::AssetReader> reader = av::AssetReader::open(path);
        QVERIFY(reader);
        const std::optional<av::AssetReader::PacketTimes> times =
            reader->videoPacketTimes(start, end, kTicks);
        QVERIFY(times.has_value());
        QVERIFY(std::is_sorted(times->pictures.begin(), times->pictures.end()));
        QVERIFY(std::is_sorted(times->keyframes.begin(), times->keyframes.end()));
        // From the keyframe at or before the start: nothing of the range is missing, nothing
        // at or after its end is there.
        QVERIFY(!times->pictures.empty());
        QVERIFY(times->pictures.front() <= start);
        QVERIFY(times->pictures.back() < end);
        QList<int64_t> inRange;
        for (const int64_t t : times->pictures) {
            if (t >= start)
                inRange << t;
        }
        QCOMPARE(inRange, pictures);
        QList<int64_t> keysInRange;
        for (const int64_t t : times->keyframes) {
            if (t >= start)
                keysInRange << t;
        }
        QCOMPARE(keysInRange, keyframes);
        // Reading started at a keyframe at or before the start.
        QVERIFY(!times->keyframes.empty());
        QVERIFY(times->keyframes.front() <= start);
    }
};

QTEST_GUILESS_MAIN(TestAssetReader)
#include "tst_asset_reader.moc"
