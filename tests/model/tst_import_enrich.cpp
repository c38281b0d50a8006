// Enrichment after import: filmstrip for video, waveform and peaks for audio, stored by id, never
// touching the token or the change hook, dropped when the clip or the project is gone.
#include "media/waveform.h"
#include "model/project.h"
#include "support/fixtures.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

QUrl fileUrl(const QString& path) {
    return QUrl::fromLocalFile(path);
}

// The clip probed right here, as the import would land it, without the import around it.
Clip probed(const QString& path) {
    return Clip::probe(fileUrl(path), std::nullopt, QUuid::createUuid());
}

int alphaAt(const QImage& image, int x, int y) {
    return qAlpha(image.pixel(x, y));
}

} // namespace

class TestImportEnrich : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString m_both, m_video, m_audio;

private slots:
    void initTestCase() {
        QVERIFY(fixtures::makeMedia(m_dir, {{&m_both, "both.mp4", 4, true},
                                            {&m_video, "video.mp4", 4},
                                            {&m_audio, "tone.m4a", 10}}));
    }

    void resultsByMediaKind_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<bool>("filmstrip");
        QTest::addColumn<bool>("waveform");
        QTest::newRow("video-and-audio") << "both" << true << true;
        QTest::newRow("video-only") << "video" << true << false;
        QTest::newRow("audio-only") << "audio" << false << true;
    }
    void resultsByMediaKind() {
        QFETCH(QString, which);
        QFETCH(bool, filmstrip);
        QFETCH(bool, waveform);
        const QString path = which == u"both" ? m_both : which == u"video" ? m_video : m_audio;
        Project project;
        int hookCalls = 0;
        project.setDidChange([&] { ++hookCalls; });
        Clip clip = probed(path);
        // An unlinked half still gets both results: only the media facts decide.
        clip.streamMask = which == u"both" ? StreamMask::audioOnly : StreamMask::both;
        project.setClips({clip});
        project.enrichAssetsAsync(clip.id);

        if (filmstrip)
            QTRY_VERIFY_WITH_TIMEOUT(!project.clips()[0].filmstrip.isEmpty(), 30000);
        if (waveform)
            QTRY_VERIFY_WITH_TIMEOUT(project.clips()[0].waveformPeaks.has_value(), 30000);
        QTest::qWait(300); // anything else would have landed by now
        const Clip after = project.clips()[0];
        QCOMPARE(after.filmstrip.size(), filmstrip ? 3 : 0); // a 4 s medium: 3 frames
        for (const ImageRef& frame : after.filmstrip)
            QVERIFY(frame && frame->width() <= 160 && frame->height() <= 90);
        QCOMPARE(bool(after.waveform), waveform);
        QCOMPARE(after.waveformPeaks.has_value(), waveform);
        if (waveform) {
            QCOMPARE(after.waveform->size(), QSize(1600, 60));
            // 200 a second, at least 1600: 4 s gives 1600, the 10 s tone about 2000.
            QCOMPARE(after.waveformPeaks->size(),
                     Project::waveformPeakCount(after.fullDurationSeconds));
            QVERIFY(after.waveformPeaks->size() >= (which == u"audio" ? 2000 : 1600));
        }
        QCOMPARE(project.compositionToken(), qint64(0));
        QCOMPARE(hookCalls, 0);
    }

    void droppedWhenClipOrProjectGone() {
        const Clip keep = probed(m_video);
        Clip gone = probed(m_both);
        Project project;
        project.setClips({keep, gone});
        project.enrichAssetsAsync(gone.id);
        project.setClips({keep});
        QTest::qWait(2000);
        QCOMPARE(project.clips().size(), 1);
        QVERIFY(project.clips()[0] == keep);

        auto* closing = new Project;
        closing->setClips({gone});
        closing->enrichAssetsAsync(gone.id);
        delete closing;
        QTest::qWait(2000);
        // The work that found its project gone released exactly what it held: the URL it
        // shared with this copy is intact (a miscompiled await once released it twice).
        QCOMPARE(gone.url.port(), -1);
        QCOMPARE(gone.url, fileUrl(m_both));

        project.enrichAssetsAsync(QUuid::createUuid()); // unknown id: nothing
    }

    // An opened project starts its enrichment a slice of clips at a time: every clip of a
    // large one still gets its strip and its peaks, and their arrivals are no change.
    void everyClipOfALargeOpenedProjectIsEnriched() {
        auto project = std::make_shared<Project>();
        QList<QuenSnapshotClip> records;
        for (int i = 0; i < 150; ++i) {
            QuenSnapshotClip r;
            r.id = QUuid::createUuid();
            r.url = fileUrl(m_both);
            r.inSeconds = 0;
            r.outSeconds = 1;
            r.startOnTimeline = i;
            records.append(r);
        }
        int changes = 0;
        project->setDidChange([&] { ++changes; });
        project->hydrateClips(records);
        QTRY_VERIFY_WITH_TIMEOUT(!project->isHydrating(), 60000);
        const int changesOfTheOpening = changes;
        const auto enriched = [&] {
            const QList<Clip> clips = project->clips();
            return clips.size() == 150 &&
                   std::all_of(clips.begin(), clips.end(), [](const Clip& c) {
                       return !c.filmstrip.isEmpty() && c.waveformPeaks.has_value();
                   });
        };
        QTRY_VERIFY_WITH_TIMEOUT(enriched(), 120000);
        QCOMPARE(changes, changesOfTheOpening);
        QVERIFY(!project->canUndo());
    }

    void peakCount_data() {
        QTest::addColumn<double>("duration");
        QTest::addColumn<int>("count");
        QTest::newRow("4s") << 4.0 << 1600;
        QTest::newRow("8s") << 8.0 << 1600;
        QTest::newRow("8.004s") << 8.004 << 1600;
        QTest::newRow("10s") << 10.0 << 2000;
        QTest::newRow("60s") << 60.0 << 12000;
        QTest::newRow("negative") << -5.0 << 1600;
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << 1600;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 1600;
        QTest::newRow("huge") << 1e12 << Waveform::kMaxPeakCount;
    }
    void peakCount() {
        QFETCH(double, duration);
        QFETCH(int, count);
        QCOMPARE(Project::waveformPeakCount(duration), count);
    }

    // Clips of one file share the pixels of its thumbnail, filmstrip and waveform rather than
    // holding a copy each, while each clip has image objects of its own; another file, or the
    // same file changed on disk, is read again.
    void clipsOfOneFileShareTheirImages() {
        const auto samePixels = [](const ImageRef& x, const ImageRef& y) {
            return x && y && x != y && x->constBits() == y->constBits();
        };
        const Clip a = probed(m_both);
        const Clip b = probed(m_both);
        QVERIFY(samePixels(a.thumbnail, b.thumbnail));
        Project project;
        project.setClips({a, b});
        project.enrichAssetsAsync(a.id);
        QTRY_VERIFY_WITH_TIMEOUT(project.clips()[0].waveformPeaks.has_value() &&
                                     !project.clips()[0].filmstrip.isEmpty(),
                                 30000);
        project.enrichAssetsAsync(b.id);
        QTRY_VERIFY_WITH_TIMEOUT(project.clips()[1].waveformPeaks.has_value() &&
                                     !project.clips()[1].filmstrip.isEmpty(),
                                 30000);
        const Clip first = project.clips()[0];
        const Clip second = project.clips()[1];
        QVERIFY(samePixels(second.waveform, first.waveform));
        QCOMPARE(second.filmstrip.size(), first.filmstrip.size());
        for (qsizetype i = 0; i < first.filmstrip.size(); ++i)
            QVERIFY(samePixels(second.filmstrip[i], first.filmstrip[i]));
        QCOMPARE(*second.waveformPeaks, *first.waveformPeaks);

        const QString copy = m_dir.filePath("copy.mp4");
        QVERIFY(QFile::copy(m_both, copy));
        const Clip other = probed(copy);
        QVERIFY(other.thumbnail && other.thumbnail->constBits() != a.thumbnail->constBits());
        QFile changed(copy);
        QVERIFY(changed.open(QIODevice::ReadWrite));
        QVERIFY(changed.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                    QFileDevice::FileModificationTime));
        changed.close();
        const Clip again = probed(copy);
        QVERIFY(again.thumbnail && again.thumbnail->constBits() != other.thumbnail->constBits());
        QCOMPARE(*again.thumbnail, *other.thumbnail); // the same picture, made afresh
    }

    void drawing() {
        // Full scale: a line from y = 1 to 59 centred in each column of 1600 peaks.
        const ImageRef loud = Project::drawWaveform(QList<float>(1600, 1.0f));
        QVERIFY(loud);
        QCOMPARE(loud->size(), QSize(1600, 60));
        for (int x : {0, 799, 1599}) {
            QVERIFY(alphaAt(*loud, x, 1) > 200);
            QVERIFY(alphaAt(*loud, x, 30) > 200);
            QVERIFY(alphaAt(*loud, x, 58) > 200);
        }
        const QColor c = loud->pixelColor(10, 30);
        QVERIFY(c.blue() > c.red() && c.green() > c.red()); // teal
        // One byte a pixel, standing for teal at 0.95 opacity in 32-bit pixels.
        QVERIFY(loud->sizeInBytes() <= 1600 * 60);
        QCOMPARE(loud->convertToFormat(QImage::Format_ARGB32_Premultiplied).pixel(10, 30),
                 qPremultiply(qRgba(48, 176, 199, 242)));

        // Silence: a dot on the middle line, nothing elsewhere.
        const ImageRef quiet = Project::drawWaveform(QList<float>(1600, 0.0f));
        QVERIFY(quiet);
        QVERIFY(alphaAt(*quiet, 0, 29) > 0 || alphaAt(*quiet, 0, 30) > 0);
        QCOMPARE(alphaAt(*quiet, 0, 10), 0);
        QCOMPARE(alphaAt(*quiet, 0, 50), 0);

        // 2000 peaks stand 0.8 apart; the last at 1599.6, so the last column is painted.
        QList<float> sparse(2000, 0.0f);
        sparse[1999] = 1.0f;
        const ImageRef last = Project::drawWaveform(sparse);
        QVERIFY(alphaAt(*last, 1599, 20) > 100);
        QCOMPARE(alphaAt(*last, 1597, 20), 0);
    }
};

QTEST_MAIN(TestImportEnrich)
#include "tst_import_enrich.moc"
