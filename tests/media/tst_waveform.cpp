// Peak envelopes of audio tracks. Sample-exact fixtures are raw 16-bit samples wrapped into
// WAV files by the ffmpeg command; compressed fixtures are checked against the samples that
// the ffmpeg command itself decodes from the same file.
#include "media/waveform.h"
#include "support/fixtures.h"

#include <QFile>
#include <QTest>
#include <QtEndian>

#include <climits>
#include <cmath>

namespace {

using Samples = QList<qint16>;

// A WAV file holding exactly these interleaved samples.
QString makeWav(const QTemporaryDir& dir, const QString& name, const Samples& samples,
                int channels = 1, int rate = 8000) {
    QByteArray raw;
    raw.reserve(samples.size() * 2);
    for (qint16 s : samples) {
        raw.append(char(quint16(s) & 0xff));
        raw.append(char(quint16(s) >> 8));
    }
    const QString rawPath = fixtures::writeFile(dir, name + ".raw", raw);
    const QString path = dir.filePath(name + ".wav");
    const bool ok = fixtures::ffmpeg({"-f", "s16le", "-ar", QString::number(rate), "-ac",
                                      QString::number(channels), "-i", rawPath, "-c:a", "pcm_s16le",
                                      "-bitexact", path});
    return ok ? path : QString();
}

// The first audio track as the ffmpeg command decodes it: 16-bit interleaved.
Samples decodedByFfmpeg(const QString& path) {
    const QByteArray out = fixtures::run(
        QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path,
                                   "-map", "0:a:0", "-c:a", "pcm_s16le", "-f", "s16le", "-"});
    Samples samples;
    samples.reserve(out.size() / 2);
    for (qsizetype i = 0; i + 1 < out.size(); i += 2)
        samples << qFromLittleEndian<qint16>(out.constData() + i);
    return samples;
}

// The envelope by its definition: T runs of max(n / T, 1) samples, loudest |sample|
// (-32768 counting as 32767) over 32767, times 1.6, at most 1; runs past the end are 0.
QList<float> envelope(const Samples& s, int count) {
    const qsizetype n = s.size();
    const qsizetype run = std::max<qsizetype>(n / count, 1);
    QList<float> out(count, 0.0f);
    for (qsizetype i = 0; i < count && i * run < n; ++i) {
        int peak = 0;
        for (qsizetype k = i * run; k < std::min(i * run + run, n); ++k)
            peak = std::max(peak, std::min(std::abs(int(s[k])), 32767));
        out[i] = std::min(float(peak) / 32767.0f * 1.6f, 1.0f);
    }
    return out;
}

// Three seconds of stereo noise in a compressed format other than AAC.
QString encodedNoise(const QTemporaryDir& dir, const QString& kind) {
    const QString path = dir.filePath(kind == "mp3" ? "noise.mp3" : "noise.ogg");
    const QString codec = kind == "mp3" ? "libmp3lame" : "libopus";
    const bool ok = fixtures::ffmpeg(
        {"-f", "lavfi", "-i", "anoisesrc=color=pink:sample_rate=48000:amplitude=0.3:duration=3",
         "-ac", "2", "-c:a", codec, path});
    return ok ? path : QString();
}

Samples generate(const QString& kind) {
    Samples s;
    if (kind == "ramp1000") {
        for (int k = 0; k < 1000; ++k)
            s << qint16((k * 37) % 30000 - 15000);
    } else if (kind == "quietThenLoud3199") {
        // Only the first 1600 samples are looked at; the loud tail must not show.
        for (int k = 0; k < 3199; ++k)
            s << qint16(k < 1600 ? (k % 2 ? 1000 : -1000) : 32767);
    } else if (kind == "pairs3200") {
        for (int k = 0; k < 3200; ++k)
            s << qint16(k % 2 ? (k / 2) * 10 : -(k / 2) * 5);
    } else if (kind == "stereo800") {
        for (int k = 0; k < 800; ++k)
            s << qint16(k * 10) << qint16(-(k * 10 + 5));
    } else if (kind == "long100k") {
        for (int k = 0; k < 100'000; ++k)
            s << qint16(std::lround(20000 * std::sin(k * 0.001) * std::sin(k * 0.37)));
    }
    return s;
}

} // namespace

class TestWaveform : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void countsRunsOfSamples_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("count");
        QTest::newRow("n 1000, T 1600: one sample each, then zeros") << "ramp1000" << 1 << 1600;
        QTest::newRow("n 3199, T 1600: the first 1600 only") << "quietThenLoud3199" << 1 << 1600;
        QTest::newRow("n 3200, T 1600: pairs") << "pairs3200" << 1 << 1600;
        QTest::newRow("stereo: channels interleaved") << "stereo800" << 2 << 1600;
        QTest::newRow("n 100000, T 1601: runs of 62, tail unread") << "long100k" << 1 << 1601;
    }

    void countsRunsOfSamples() {
        QFETCH(QString, kind);
        QFETCH(int, channels);
        QFETCH(int, count);
        const Samples samples = generate(kind);
        const QString path = makeWav(m_dir, kind, samples, channels);
        QVERIFY(!path.isEmpty());
        // The ffmpeg command reads back exactly the samples written.
        QCOMPARE(decodedByFfmpeg(path), samples);

        const auto peaks = Waveform::extractPeaks(QUrl::fromLocalFile(path), count);
        QVERIFY(peaks.has_value());
        QCOMPARE(peaks->size(), count);
        QCOMPARE(*peaks, envelope(samples, count));
        if (kind == "ramp1000") {
            for (int i = 1000; i < 1600; ++i)
                QCOMPARE(peaks->at(i), 0.0f);
        } else if (kind == "quietThenLoud3199") {
            for (float v : *peaks)
                QCOMPARE(v, peaks->first());
            QVERIFY(peaks->first() < 0.05f);
        } else if (kind == "stereo800") {
            QCOMPARE(peaks->at(2 * 100), envelope({1000}, 1).first());
            QCOMPARE(peaks->at(2 * 100 + 1), envelope({1005}, 1).first());
        }
    }

    void scalesTheLoudestSample_data() {
        QTest::addColumn<int>("loudest");
        QTest::addColumn<float>("expected");
        QTest::newRow("silence") << 0 << 0.0f;
        QTest::newRow("16384") << 16384 << 0.8000244f;
        QTest::newRow("-16384") << -16384 << 0.8000244f;
        QTest::newRow("just below 32767 / 1.6") << 20479 << 0.9999817f;
        QTest::newRow("at 32767 / 1.6 and above") << 20480 << 1.0f;
        QTest::newRow("full scale") << 32767 << 1.0f;
        QTest::newRow("-32768 counts as 32767") << -32768 << 1.0f;
    }

    void scalesTheLoudestSample() {
        QFETCH(int, loudest);
        QFETCH(float, expected);
        // One run of eight samples around the loudest one.
        const Samples samples{3, -7, qint16(loudest), 1, 0, -2, 5, 0};
        const QString path =
            makeWav(m_dir, QString("loud%1").arg(loudest).replace('-', 'm'), samples);
        const auto peaks = Waveform::extractPeaks(QUrl::fromLocalFile(path), 1);
        QVERIFY(peaks.has_value());
        QCOMPARE(peaks->size(), 1);
        const float value = peaks->first();
        if (loudest == 0)
            QCOMPARE(value, 7.0f / 32767.0f * 1.6f); // the -7 is loudest then
        else if (expected == 1.0f)
            QCOMPARE(value, 1.0f);
        else
            QVERIFY2(std::abs(value - expected) < 2e-6f && value < 1.0f,
                     qPrintable(QString::number(double(value), 'g', 9)));
    }

    // Compressed and multiplexed files: the samples are whatever the decoder yields, so the
    // ffmpeg command's own decode is the oracle.
    void matchesTheDecodedTrack_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("count");
        QTest::newRow("AAC stereo in m4a") << "m4a" << 1600;
        QTest::newRow("AAC mono 44.1 kHz") << "mono" << 3000;
        QTest::newRow("movie with video and sound") << "movie" << 1600;
        // 200 values a second of 48 kHz stereo: runs of about 480 samples, with the decoder's
        // priming and padding deciding between neighbouring run lengths.
        QTest::newRow("AAC 20 s at 200 a second") << "long" << 4000;
        QTest::newRow("AAC 20 s, one value short") << "long" << 3999;
        // Durations only estimated from the bit rate, or stated apart from the samples.
        QTest::newRow("raw ADTS AAC") << "adts" << 1600;
        QTest::newRow("MP3") << "mp3" << 1600;
        QTest::newRow("Opus in Ogg") << "opus" << 2000;
    }

    void matchesTheDecodedTrack() {
        QFETCH(QString, kind);
        QFETCH(int, count);
        QString path;
        if (kind == "m4a")
            path = fixtures::makeAudio(m_dir, "tone.m4a", 2.0);
        else if (kind == "mono")
            path = fixtures::makeAudio(m_dir, "mono.m4a", 1.5, 44100, 1);
        else if (kind == "long")
            path = fixtures::makeAudio(m_dir, "long.m4a", 20.0);
        else if (kind == "adts")
            path = fixtures::makeAudio(m_dir, "tone.aac", 3.0);
        else if (kind == "mp3" || kind == "opus")
            path = encodedNoise(m_dir, kind);
        else
            path = fixtures::makeVideo(m_dir, "movie.mp4", 2.0, 160, 120, 30, 30, true);
        QVERIFY(!path.isEmpty());
        const Samples decoded = decodedByFfmpeg(path);
        QVERIFY(decoded.size() > count);
        const auto peaks = Waveform::extractPeaks(QUrl::fromLocalFile(path), count);
        QVERIFY(peaks.has_value());
        QCOMPARE(*peaks, envelope(decoded, count));
    }

    void noPeaksWithoutSamples_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("count");
        QTest::newRow("video without sound") << "video" << 1600;
        QTest::newRow("no samples at all") << "empty" << 1600;
        QTest::newRow("missing file") << "missing" << 1600;
        QTest::newRow("not media") << "garbage" << 1600;
        QTest::newRow("not a local file") << "http" << 1600;
        QTest::newRow("count of zero") << "wav" << 0;
        QTest::newRow("negative count") << "wav" << -4;
    }

    void noPeaksWithoutSamples() {
        QFETCH(QString, kind);
        QFETCH(int, count);
        QUrl url;
        if (kind == "video") {
            url = QUrl::fromLocalFile(fixtures::makeVideo(m_dir, "silent.mp4", 1.0, 160, 120));
        } else if (kind == "empty") {
            // A WAV header whose data chunk is empty.
            QByteArray wav("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0"
                           "\x02\0\x10\0data\0\0\0\0",
                           44);
            url = QUrl::fromLocalFile(fixtures::writeFile(m_dir, "empty.wav", wav));
        } else if (kind == "missing") {
            url = QUrl::fromLocalFile(m_dir.filePath("nothing-here.wav"));
        } else if (kind == "garbage") {
            url =
                QUrl::fromLocalFile(fixtures::writeFile(m_dir, "noise.m4a", QByteArray(3000, 'q')));
        } else if (kind == "http") {
            url = QUrl("http://127.0.0.1:9/sound.wav");
        } else {
            url = QUrl::fromLocalFile(makeWav(m_dir, "short", Samples{1, 2, 3, 4}));
        }
        QVERIFY(!Waveform::extractPeaks(url, count).has_value());
    }

    // A file that claims a huge duration, asked for a huge count: the result is capped and the
    // read ends with the samples that are really there.
    void bogusDurationAndHugeCountAreBounded() {
        const Samples samples = generate("ramp1000");
        QFile wav(makeWav(m_dir, "bogus", samples));
        QVERIFY(wav.open(QIODevice::ReadWrite));
        QByteArray bytes = wav.readAll();
        const qsizetype data = bytes.indexOf("data");
        QVERIFY(data > 0);
        // About 37 hours of 8 kHz mono, per the header.
        qToLittleEndian<quint32>(0xFFFFFF00u, bytes.data() + data + 4);
        qToLittleEndian<quint32>(0xFFFFFF00u + quint32(data), bytes.data() + 4);
        wav.seek(0);
        wav.write(bytes);
        wav.close();

        const auto peaks = Waveform::extractPeaks(QUrl::fromLocalFile(wav.fileName()), INT_MAX);
        QVERIFY(peaks.has_value());
        QCOMPARE(peaks->size(), Waveform::kMaxPeakCount);
        const QList<float> expected = envelope(samples, 1000);
        QCOMPARE(peaks->mid(0, 1000), expected);
        QCOMPARE(peaks->at(1000), 0.0f);
        QCOMPARE(peaks->last(), 0.0f);
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestWaveform)
#include "tst_waveform.moc"
