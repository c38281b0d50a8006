// Lossless exports of AAC sound cut into pieces, decoded by the ffmpeg command: a sine that goes
// on across each join keeps its amplitude there (no burst where the decoder overlaps the frames
// of two pieces), and away from the joins every sample is the source's own, bit for bit, within
// half a packet of its place.
#include "av/audio_joins.h"
#include "av/export_session.h"
#include "support/fixtures.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstring>

using namespace av;

namespace {

constexpr double kAmplitude = 0.5;

// 6 s of a 440 Hz sine in AAC, each channel at its own phase; `phase` sets the whole source
// apart from another one. Without noise substitution, whose noise a decoder draws afresh for
// every frame, so that a decode of the same packets from another start gives the same samples.
QString makeSine(const QString& dir, int rate, int channels, double phase) {
    const QString path =
        QStringLiteral("%1/sine-%2-%3-%4.m4a").arg(dir).arg(rate).arg(channels).arg(phase);
    if (QFile::exists(path))
        return path;
    QStringList exprs;
    for (int c = 0; c < channels; ++c)
        exprs << QStringLiteral("%1*sin(2*PI*440*t+%2)").arg(kAmplitude).arg(phase + 1.3 * c);
    const bool ok = fixtures::ffmpeg(
        {"-f", "lavfi", "-i",
         QStringLiteral("aevalsrc='%1':s=%2:d=6").arg(exprs.join('|')).arg(rate), "-c:a", "aac",
         "-aac_pns", "0", "-b:a", QStringLiteral("%1k").arg(96 * channels), path});
    return ok ? path : QString();
}

// Every sample ffmpeg decodes, one list per channel.
QList<QVector<float>> decode(const QString& path, int channels) {
    const QByteArray raw =
        fixtures::run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path,
                                 "-map", "0:a:0", "-f", "f32le", "-"});
    const qsizetype frames = raw.size() / 4 / channels;
    QList<QVector<float>> out(channels, QVector<float>(frames));
    const auto* f = reinterpret_cast<const float*>(raw.constData());
    for (qsizetype i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out[c][i] = f[i * channels + c];
    return out;
}

struct Cut {
    int source;           // 0 or 1
    double in, duration; // seconds in the source
};

} // namespace

class TestAudioJoins : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_dir.setAutoRemove(qEnvironmentVariableIsEmpty("QUEN_KEEP_TEST_FILES"));
    }
    void joinsKeepTheSine_data();
    void joinsKeepTheSine();
    void onlyPlainAacIsEncodedAgain_data();
    void onlyPlainAacIsEncodedAgain();

private:
    QTemporaryDir m_dir;
};

void TestAudioJoins::joinsKeepTheSine_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("twoSources");
    for (const int rate : {44100, 48000})
        for (const int channels : {1, 2})
            for (const bool two : {false, true})
                QTest::addRow("%d Hz, %d channels, %s", rate, channels,
                              two ? "two sources" : "one source")
                    << rate << channels << two;
}

void TestAudioJoins::joinsKeepTheSine() {
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(bool, twoSources);
    const QString sources[2] = {makeSine(m_dir.path(), rate, channels, 0.0),
                                makeSine(m_dir.path(), rate, channels, 2.0)};
    QVERIFY(!sources[0].isEmpty() && !sources[1].isEmpty());

    // Cuts between packets, in the middle of them, a piece of a few packets only and one
    // shorter than a packet.
    const QList<Cut> cuts{{0, 0.517, 0.71}, {twoSources ? 1 : 0, 2.903, 0.4},
                          {0, 1.27, 0.093}, {twoSources ? 1 : 0, 1.85, 0.6},
                          {0, 3.61, 0.015}, {twoSources ? 1 : 0, 4.1, 0.8}};
    QList<Edit> edits;
    int64_t at = 0;
    for (const Cut& c : cuts) {
        const int64_t in = ticksFromSeconds(c.in);
        const int64_t length = ticksFromSeconds(c.duration);
        edits << Edit{sources[c.source], at, length, in, length};
        at += length;
    }
    Composition comp;
    comp.tracks = {Track{MediaType::audio, edits}};
    const QString out = m_dir.filePath(QStringLiteral("joins-%1-%2-%3.m4a")
                                           .arg(rate)
                                           .arg(channels)
                                           .arg(twoSources ? 2 : 1));
    ExportSession s(comp, out, ExportPreset::passthrough);
    s.setOutputFileType(FileType::appleM4A);
    s.exportSynchronously();
    QVERIFY2(s.status() == ExportStatus::completed,
             qPrintable(s.error().value_or(QStringLiteral("?"))));

    const QList<QVector<float>> got = decode(out, channels);
    const QList<QVector<float>> src[2] = {decode(sources[0], channels),
                                          decode(sources[1], channels)};
    QCOMPARE(got.size(), channels);
    const double total = double(at) / kTimescale;
    // (The last packet is decoded whole.)
    const double seconds = double(got[0].size()) / rate;
    QVERIFY2(seconds > total - 0.001 && seconds < total + 1024.0 / rate + 0.001,
             qPrintable(QStringLiteral("%1 s of %2 s").arg(seconds).arg(total)));

    // The sine's amplitude over the 20 ms on either side of each join. The pieces do not go
    // on in phase: a sudden change of phase, band-limited, rings for a moment right at the
    // join (not counted), and keeps the amplitude elsewhere when it is encoded as one sound;
    // the decoder's overlap of two unrelated frames raises it by up to 40 % for a whole frame.
    for (qsizetype k = 1; k < edits.size(); ++k) {
        const qsizetype join = qsizetype(std::llround(double(edits[k].timelineStart) / kTimescale * rate));
        const qsizetype span = rate / 50;
        for (int c = 0; c < channels; ++c) {
            float peak = 0;
            for (qsizetype i = std::max<qsizetype>(0, join - span);
                 i < std::min(got[c].size(), join + span); ++i)
                if (std::llabs(i - join) > rate * 3 / 2000) // the ringing of the change itself
                    peak = std::max(peak, std::fabs(got[c][i]));
            // The encoder of the sources leaves peaks of its own in places: the reference is
            // the sources' loudest around the two sides' cuts (half a packet either way).
            float reference = 0;
            const auto around = [&](const Cut& cut, double seconds) {
                const QVector<float>& x = src[cut.source][c];
                const qsizetype mid = qsizetype(std::llround(seconds * rate));
                for (qsizetype i = std::max<qsizetype>(0, mid - span - 600);
                     i < std::min(x.size(), mid + span + 600); ++i)
                    reference = std::max(reference, std::fabs(x[i]));
            };
            around(cuts[k - 1], cuts[k - 1].in + cuts[k - 1].duration);
            around(cuts[k], cuts[k].in);
            const double ratio = peak / std::max<double>(reference, kAmplitude);
            QVERIFY2(peak > 0.9 * kAmplitude && ratio < 1.05,
                     qPrintable(QStringLiteral("join %1 channel %2: peak %3 of the sources'")
                                    .arg(k)
                                    .arg(c)
                                    .arg(ratio, 0, 'f', 3)));
        }
    }

    // Only the few packets around each join are new; every other one is a source's own.
    QSet<QString> stored;
    for (const QString& source : sources)
        for (const QString& h : fixtures::packetHashes(source, "a:0"))
            stored.insert(h);
    const QStringList written = fixtures::packetHashes(out, "a:0");
    qsizetype fresh = 0;
    for (const QString& h : written)
        fresh += stored.contains(h) ? 0 : 1;
    const qsizetype joins = edits.size() - 1;
    QVERIFY2(fresh >= 2 && fresh <= 6 * joins,
             qPrintable(QStringLiteral("%1 of %2 packets encoded again for %3 joins")
                            .arg(fresh)
                            .arg(written.size())
                            .arg(joins)));

    // Away from the joins (100 ms), the source's own samples, at most half a packet off.
    for (qsizetype k = 0; k < edits.size(); ++k) {
        const Edit& e = edits[k];
        const qsizetype from =
            qsizetype(std::llround(double(e.timelineStart) / kTimescale * rate)) + rate / 10;
        const qsizetype to =
            qsizetype(std::llround(double(e.timelineEnd()) / kTimescale * rate)) - rate / 10;
        if (to <= from)
            continue; // too short to have samples away from its joins
        const qsizetype shift = qsizetype(std::llround(double(e.sourceStart - e.timelineStart) /
                                                       kTimescale * rate));
        const QVector<float>& source = src[cuts[k].source][0];
        qsizetype best = 0;
        double bestDiff = 1e9;
        for (qsizetype d = -600; d <= 600; ++d) {
            double worst = 0;
            for (qsizetype i = from; i < to && worst < bestDiff; i += 7) {
                const qsizetype j = i + shift + d;
                worst = j >= 0 && j < source.size() ? std::max<double>(worst, std::fabs(got[0][i] - source[j]))
                                                   : 1e9;
            }
            if (worst < bestDiff) {
                bestDiff = worst;
                best = d;
            }
        }
        QVERIFY2(std::llabs(best) <= 512 + 1,
                 qPrintable(QStringLiteral("piece %1 lies %2 samples off").arg(k).arg(best)));
        for (int c = 0; c < channels; ++c)
            for (qsizetype i = from; i < to; ++i)
                QVERIFY2(got[c][i] == src[cuts[k].source][c][i + shift + best],
                         qPrintable(QStringLiteral("piece %1 channel %2: sample %3 differs")
                                        .arg(k)
                                        .arg(c)
                                        .arg(i)));
    }
}

// The stream descriptions whose joins are encoded again: AAC-LC of 1024-sample frames that the
// encoder here writes alike; anything else keeps its packets whole.
void TestAudioJoins::onlyPlainAacIsEncodedAgain_data() {
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("encoded");
    QTest::newRow("AAC-LC, 48 kHz stereo") << QByteArray::fromHex("1190") << 48000 << 2 << true;
    QTest::newRow("AAC-LC, 44.1 kHz mono") << QByteArray::fromHex("1208") << 44100 << 1 << true;
    QTest::newRow("AAC-LC, 960-sample frames")
        << QByteArray::fromHex("1194") << 48000 << 2 << false;
    QTest::newRow("HE-AAC") << QByteArray::fromHex("2b1188") << 48000 << 2 << false;
    QTest::newRow("AAC-LC saying SBR is absent")
        << QByteArray::fromHex("119056e518") << 48000 << 2 << true;
    QTest::newRow("AAC-LC saying SBR is present")
        << QByteArray::fromHex("119056e598") << 48000 << 2 << false;
    QTest::newRow("channels in a program config element")
        << QByteArray::fromHex("1180") << 48000 << 2 << false;
    QTest::newRow("rate unlike the stream's") << QByteArray::fromHex("1190") << 44100 << 2 << false;
    QTest::newRow("channels unlike the stream's") << QByteArray::fromHex("1190") << 48000 << 1 << false;
    QTest::newRow("no description") << QByteArray() << 48000 << 2 << false;
    QTest::newRow("cut short") << QByteArray::fromHex("11") << 48000 << 2 << false;
}

void TestAudioJoins::onlyPlainAacIsEncodedAgain() {
    QFETCH(QByteArray, config);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(bool, encoded);
    QCOMPARE(detail::audiojoins::encodable(config, rate, channels), encoded);
}

QTEST_GUILESS_MAIN(TestAudioJoins)
#include "tst_audio_joins.moc"
