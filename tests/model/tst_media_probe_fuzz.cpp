// Replays the media fuzz target's inputs through the same probe path: every input it ever found
// a fault with (each must now fail cleanly or open, within the fuzzer's time and memory limits)
// and its generated seed corpus (each must open, or the fuzzer starts from nothing).
#include "../../fuzz/media_probe_steps.h"
#include "support/fixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include <sys/resource.h>

namespace {

// The process's peak resident size so far, in bytes.
qint64 peakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

// What one input may cost: the fuzzer's own timeout, and far less memory than the 2 GiB blocks
// that a few hostile bytes could once make FFmpeg clear.
constexpr qint64 kMaxMilliseconds = 30000;
constexpr qint64 kMaxPeakGrowthBytes = qint64(768) << 20;

} // namespace

class TestMediaProbeFuzz : public QObject {
    Q_OBJECT
    QTemporaryDir m_seeds;

private slots:
    void initTestCase() {
        QVERIFY(m_seeds.isValid());
        int status = -1;
        const QByteArray out = fixtures::run(fixtures::sourcePath("fuzz/make_media_corpus"),
                                             {m_seeds.path()}, &status);
        QVERIFY2(status == 0, out.constData());
    }

    void replay_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("mustOpen");
        const QList<std::pair<QString, bool>> folders{
            {fixtures::sourcePath("fuzz/regressions/media"), false}, {m_seeds.path(), true}};
        for (const auto& [folder, mustOpen] : folders) {
            const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
            QVERIFY2(!files.isEmpty(), qPrintable(folder));
            for (const QFileInfo& f : files)
                QTest::newRow(qPrintable(f.fileName())) << f.absoluteFilePath() << mustOpen;
        }
    }
    void replay() {
        QFETCH(QString, path);
        QFETCH(bool, mustOpen);
        const qint64 peakBefore = peakResidentBytes();
        QElapsedTimer clock;
        clock.start();
        const bool opened = fuzzsteps::probeMediaFile(path);
        const qint64 elapsed = clock.elapsed();
        const qint64 growth = peakResidentBytes() - peakBefore;
        if (mustOpen)
            QVERIFY(opened);
        QVERIFY2(growth < kMaxPeakGrowthBytes,
                 qPrintable(QStringLiteral("peak grew by %1 MB").arg(growth >> 20)));
        QVERIFY2(elapsed < kMaxMilliseconds, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
    }
};

QTEST_GUILESS_MAIN(TestMediaProbeFuzz)
#include "tst_media_probe_fuzz.moc"
