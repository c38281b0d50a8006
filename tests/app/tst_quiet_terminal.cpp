// A desktop program started from a terminal prints warnings and errors only. This program runs
// itself a second time with the editor's own start-up (QuenlarkApp::prepareProcess(), then the
// application object; FFmpeg's messages go through Qt's handler in any program) on a plain
// road, import, enrichment, play, a lossless export, a re-encoding export and a reverse, and
// requires that the child printed nothing at all.
#include "app/document_controller.h"
#include "app/quenlark_app.h"
#include "model/project.h"
#include "support/fixtures.h"
#include "support/scripted_panels.h"
#include "window/project_window.h"

#include <QApplication>
#include <QJsonArray>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kRoadFlag = "--road";

// The child: the road through the real application object. Returns the exit status; on a
// failure it says which step failed (which the parent then reports as output).
int road(const QString& folder) {
    auto fail = [](const char* step) {
        std::fprintf(stderr, "road: %s\n", step);
        return 1;
    };
    const QDir dir(folder);
    QuenlarkApp app;
    ScriptedPanels panels;
    app.launch({QUrl::fromLocalFile(dir.filePath(QStringLiteral("movie.mp4")))});
    if (app.documents().windows().size() != 1)
        return fail("no window");
    ProjectWindow* window = app.documents().windows().first();
    Project& p = window->project();
    // Imported and enriched: filmstrip and waveform decode the file on the pool.
    if (!QTest::qWaitFor(
            [&] {
                return p.clips().size() == 1 && !p.clips().first().filmstrip.isEmpty() &&
                       p.clips().first().waveformPeaks.has_value();
            },
            60000))
        return fail("import");

    p.togglePlayback();
    if (!QTest::qWaitFor([&] { return p.playheadGlobal() > 0.5; }, 30000))
        return fail("play");
    p.togglePlayback();

    auto exportAs = [&](const QString& name) {
        panels.destination = dir.filePath(name);
        p.beginExport();
        if (!p.exportSheet())
            return false;
        p.confirmExport(ExportSheetResult{QFileInfo(name).completeBaseName(), ExportFormat::mp4});
        return QTest::qWaitFor(
            [&] { return !p.isExporting() && QFileInfo::exists(dir.filePath(name)); }, 120000);
    };
    if (!exportAs(QStringLiteral("copied.mp4")))
        return fail("lossless export");
    p.setCropInsetTop(0.25); // a crop re-encodes
    if (!exportAs(QStringLiteral("encoded.mp4")))
        return fail("re-encoding export");
    p.setCropInsetTop(0);

    p.setSelectedClipID(p.clips().first().id);
    p.reverseSelected();
    if (!QTest::qWaitFor([&] { return p.clips().first().reversedURL.has_value(); }, 120000))
        return fail("reverse");
    if (!panels.alerts.isEmpty())
        return fail("an alert was shown");
    return 0;
}

} // namespace

class TestQuietTerminal : public QObject {
    Q_OBJECT
private slots:
    void plainRoadPrintsNothing_data() {
        QTest::addColumn<QStringList>("encoding");
        QTest::newRow("H.264 and AAC")
            << QStringList{"-c:v", "libx264", "-preset",  "ultrafast", "-g",   "15",
                           "-bf",  "0",       "-pix_fmt", "yuv420p",   "-c:a", "aac"};
        // As phones and cameras write it: full range in the deprecated JPEG-style format,
        // 29.97 fps, B-frames, sound at 44.1 kHz.
        QTest::newRow("full-range phone video")
            << QStringList{"-r",       "30000/1001", "-c:v", "libx264", "-preset", "medium",
                           "-pix_fmt", "yuvj420p",   "-c:a", "aac",     "-ar",     "44100"};
    }
    void plainRoadPrintsNothing() {
        QFETCH(QStringList, encoding);
        QTemporaryDir dir;
        QVERIFY(fixtures::ffmpeg(
            QStringList{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2", "-f",
                        "lavfi", "-i", "sine=frequency=440:duration=2"} +
            encoding + QStringList{"-shortest", dir.filePath(QStringLiteral("movie.mp4"))}));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // What a user's shell has: no logging rules of a test run.
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(kRoadFlag), dir.path()});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForFinished(300000));
        const QByteArray all = child.readAllStandardOutput() + child.readAllStandardError();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 all.constData());
        // What only this test machine says: the offscreen platform's notes on what it cannot
        // do (raise a window, open a folder), and Qt Multimedia finding no sound server. A
        // user's desktop has both.
        QByteArrayList printed;
        for (const QByteArray& line : all.split('\n'))
            if (!line.isEmpty() && !line.startsWith("This plugin does not support ") &&
                line != "PulseAudioService: pa_context_connect() failed")
                printed << line;
        QVERIFY2(printed.isEmpty(), printed.join('\n').constData());
        for (const char* name : {"copied.mp4", "encoded.mp4"}) {
            const QJsonArray streams =
                fixtures::probe(dir.filePath(QLatin1String(name))).value("streams").toArray();
            QVERIFY2(streams.size() == 2, name);
        }
    }
};

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], kRoadFlag) == 0) {
        QuenlarkApp::prepareProcess(); // as main() does
        QApplication app(argc, argv);
        return road(QString::fromLocal8Bit(argv[2]));
    }
    QApplication app(argc, argv);
    TestQuietTerminal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quiet_terminal.moc"
