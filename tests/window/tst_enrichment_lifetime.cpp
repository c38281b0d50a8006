// Background work that a project starts ends with the project: its tasks are not left waiting
// for an event loop that no longer runs once the program ends (the sanitizer build reports any
// such task's frame as a leak when this program exits).
#include "model/project.h"
#include "support/fixtures.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestEnrichmentLifetime : public QObject {
    Q_OBJECT
private slots:
    // The project goes in the same turn of the event loop that started its filmstrip and
    // waveform work, so both tasks are waiting for their results; nothing runs the event loop
    // afterwards, as at the end of the program.
    void projectClosedWhileItsClipsEnrichLeavesNoTaskBehind() {
        QTemporaryDir dir;
        const QString movie =
            fixtures::makeVideo(dir, QStringLiteral("movie.mp4"), 2.0, 160, 120, 30, 30, true);
        QVERIFY(!movie.isEmpty());
        auto project = std::make_unique<Project>();
        Clip c = Clip::probe(QUrl::fromLocalFile(movie), std::nullopt, QUuid::createUuid());
        QVERIFY(c.hasVideo && c.hasAudio);
        project->setClips({c});
        for (int i = 0; i < 8; ++i)
            project->enrichAssetsAsync(c.id);
        project.reset();
    }
};

QTEST_MAIN(TestEnrichmentLifetime)
#include "tst_enrichment_lifetime.moc"
