// Exporter: output types, progress texts, error texts, the export log and the outcome of a
// run, with the written files read back by ffprobe.
#include "media/exporter.h"
#include "support/fixtures.h"

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A Qt message handler is a plain function and can carry no state of its own, so the captured
// lines go through this global. init() empties it before each test function.
QStringList g_log;

// Keeps only the export category and drops other messages while installed. Critical messages are
// marked error and everything else info. The category pointer may be null, so it is tested first,
// and it is compared by content rather than by address.
void capture(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    if (ctx.category && QByteArray(ctx.category) == "org.quenlark.Quenlark.export")
        g_log << QStringLiteral("%1 %2").arg(type == QtCriticalMsg ? "error" : "info", msg);
}

// Edits hold their times in ticks; this keeps the seconds readable in the tests.
int64_t t(double s) {
    return av::ticksFromSeconds(s);
}

} // namespace

class TestExportExporter : public QObject {
    Q_OBJECT
private slots:
    void init() { g_log.clear(); }
    void outputType_data();
    void outputType();
    void progressText_data();
    void progressText();
    void errorTexts();
    void unknownPresetFailsToStart();
    void failedRunLogsAndThrowsTheSessionError();
    void cropRunLogsItsGeometry();
    void runReplacesTheDestinationAndReportsDone();
};

// The extension alone picks the container, whatever its case. An absent or unknown extension falls
// back to mpeg4 instead of failing.
void TestExportExporter::outputType_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::newRow("mov") << "a.mov" << int(av::FileType::quickTimeMovie);
    QTest::newRow("m4a") << "a.m4a" << int(av::FileType::appleM4A);
    QTest::newRow("WAV in capitals") << "a.WAV" << int(av::FileType::wave);
    QTest::newRow("mp3") << "a.mp3" << int(av::FileType::mpegLayer3);
    QTest::newRow("mp4") << "a.mp4" << int(av::FileType::mpeg4);
    QTest::newRow("no extension") << "a" << int(av::FileType::mpeg4);
    QTest::newRow("other") << "a.mkv" << int(av::FileType::mpeg4);
}

void TestExportExporter::outputType() {
    QFETCH(QString, name);
    QFETCH(int, type);
    QCOMPARE(int(Exporter::guessOutputType(QUrl::fromLocalFile("/tmp/" + name))), type);
}

// The percentage is truncated, not rounded: 0.999 gives 99. At 1.0 the text changes to the
// finalizing message, so 100% is not shown.
void TestExportExporter::progressText_data() {
    QTest::addColumn<float>("p");
    QTest::addColumn<QString>("text");
    QTest::newRow("start") << 0.0f << "Exporting 0%";
    QTest::newRow("half") << 0.5f << "Exporting 50%";
    QTest::newRow("cut toward zero") << 0.999f << "Exporting 99%";
    QTest::newRow("done") << 1.0f << "Finalizing…";
}

void TestExportExporter::progressText() {
    QFETCH(float, p);
    QFETCH(QString, text);
    QCOMPARE(Exporter::progressMessage(p), text);
}

// Two kinds have a fixed sentence, while unknown and underlying hand back the text they were
// given. The kind is kept beside the text so that callers can tell errors apart without parsing
// it.
void TestExportExporter::errorTexts() {
    QCOMPARE(Exporter::ExportError::noClips().errorDescription(),
             QStringLiteral("No clips to export."));
    QCOMPARE(Exporter::ExportError::sessionInitFailed().errorDescription(),
             QStringLiteral("Could not initialize the export session."));
    QCOMPARE(Exporter::ExportError::unknown("Export status: 5").errorDescription(),
             QStringLiteral("Export status: 5"));
    QCOMPARE(Exporter::ExportError::underlying("disk full").errorDescription(),
             QStringLiteral("disk full"));
    QCOMPARE(Exporter::ExportError::underlying("x").kind(),
             Exporter::ExportError::Kind::underlying);
}

// A preset name that is not known must be refused with sessionInitFailed. Reaching QFAIL means the
// run accepted it; the empty composition is no obstacle to this check.
void TestExportExporter::unknownPresetFailsToStart() {
    QTemporaryDir dir;
    try {
        Exporter::runExportNow({}, std::nullopt, "fastest",
                               QUrl::fromLocalFile(dir.filePath("a.mp4")), {});
        QFAIL("no error");
    } catch (const Exporter::ExportError& e) {
        QCOMPARE(e.kind(), Exporter::ExportError::Kind::sessionInitFailed);
    }
}

// A failed session: one error line in the export log, then its own error thrown.
void TestExportExporter::failedRunLogsAndThrowsTheSessionError() {
    QTemporaryDir dir;
    // The handler is in place only for the run. It is put back before the comparisons, because a
    // failing QCOMPARE returns at once and would leave it installed for later tests.
    const QtMessageHandler old = qInstallMessageHandler(capture);
    QString thrown;
    QList<QPair<double, QString>> reports;
    try {
        // The preset is valid here, so the session is created and then fails on the empty
        // composition. That is why a QuenError with the session's own text is expected, not
        // sessionInitFailed.
        Exporter::runExportNow({}, std::nullopt, Exporter::kPresetPassthrough,
                               QUrl::fromLocalFile(dir.filePath("a.mp4")),
                               [&](double f, const QString& m) { reports << qMakePair(f, m); });
    } catch (const QuenError& e) {
        thrown = e.message();
    }
    qInstallMessageHandler(old);
    QCOMPARE(thrown, QStringLiteral("The composition has no tracks to export."));
    // The whole list is compared, so a second log line would fail the test as well as a missing
    // one.
    QCOMPARE(g_log,
             QStringList{"error runExport failed: preset=passthrough status=4 err=" + thrown});
    QVERIFY(!reports.isEmpty()); // the first poll report is made at once
    QCOMPARE(reports.first().second, QStringLiteral("Exporting 0%"));
}

void TestExportExporter::cropRunLogsItsGeometry() {
    QTemporaryDir dir;
    const QString tone = fixtures::makeAudio(dir, "tone.m4a", 1);
    av::Composition comp;
    // Sound only, on purpose: the crop run gets as far as logging its geometry and then stops for
    // want of a video track, so no picture has to be rendered.
    comp.tracks = {av::Track{av::MediaType::audio, {av::Edit{tone, 0, t(1), 0, t(1)}}}};
    CompositionBuilder::VideoSettings s;
    // A tenth off each side of 1920x1080 removes 192 and 108 per edge. What remains is 1920 - 384
    // = 1536 by 1080 - 216 = 864, with the origin at (192, 108), the numbers in the expected line.
    s.cropTop = s.cropLeading = s.cropTrailing = s.cropBottom = 0.1;
    s.largestSize = QSizeF(1920, 1080);
    const QtMessageHandler old = qInstallMessageHandler(capture);
    QString thrown;
    try {
        Exporter::runCropExportNow(comp, s, QUrl::fromLocalFile(dir.filePath("a.mp4")), {});
    } catch (const QuenError& e) {
        thrown = e.message();
    }
    qInstallMessageHandler(old);
    QCOMPARE(thrown, QStringLiteral("Composition has no video track"));
    QCOMPARE(
        g_log,
        QStringList{"info crop export (compositor): render=1536x864 crop=(192.000000,108.000000)"});
}

// A file already at the destination is replaced; the last report is (1.0, "Done").
void TestExportExporter::runReplacesTheDestinationAndReportsDone() {
    QTemporaryDir dir;
    const QString src = fixtures::makeVideo(dir, "a.mp4", 2, 320, 240, 30, 30, true);
    QVERIFY(!src.isEmpty());
    // The capitals in the extension matter: the brand check below passes only if .MOV is still
    // taken as QuickTime.
    const QString dest = fixtures::writeFile(dir, "out.MOV", "stale");
    av::Composition comp;
    // The same one-second edit feeds both tracks, which gives the 30 frames counted at the end at
    // 30 frames per second.
    const av::Edit e{src, 0, t(1), t(0.5), t(1)};
    comp.tracks = {av::Track{av::MediaType::video, {e}}, av::Track{av::MediaType::audio, {e}}};
    QList<QPair<double, QString>> reports;
    // runExport returns a future while the work goes on elsewhere. The wait is needed before
    // reports is read, and also because the callback holds a reference to this local list.
    Exporter::runExport(comp, std::nullopt, Exporter::kPresetPassthrough, QUrl::fromLocalFile(dest),
                        [&](double f, const QString& m) { reports << qMakePair(f, m); })
        .waitForFinished();
    QVERIFY(!reports.isEmpty());
    QCOMPARE(reports.last(), qMakePair(1.0, QStringLiteral("Done")));
    const QJsonObject probe = fixtures::probe(dest);
    // A brand is four characters long, so the two trailing spaces are part of the value.
    QCOMPARE(
        probe.value("format").toObject().value("tags").toObject().value("major_brand").toString(),
        QStringLiteral("qt  "));
    QCOMPARE(fixtures::videoFrameHashes(dest).size(), 30);
}

QTEST_GUILESS_MAIN(TestExportExporter)
#include "tst_export_exporter.moc"
