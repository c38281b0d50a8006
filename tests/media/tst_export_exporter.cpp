// Exporter: output types, progress texts, error texts, the export log and the outcome of a
// run, with the written files read back by ffprobe; and the export run's refusals and failure
// texts: a destination that is one of the project's sources, a source that is there but cannot
// be opened, a temporary folder that is full.
#include "media/exporter.h"
#include "model/project.h"
#include "support/fake_panels.h"
#include "support/fixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// A full folder without a file system to fill: while `g_fullFolder` is set, every write of this
// process to a file below it fails with ENOSPC, as on a full disk. The program's own code and
// the libraries it uses (FFmpeg, Qt) all write through these functions, which the test program
// defines and so puts in front of the C library's.
std::atomic<bool> g_full{false};
// The path is complete before the flag is set: FullFolder fills this buffer and then stores
// `g_full`, while inFullFolder loads the flag first, so a thread that sees true also sees the
// whole path.
char g_fullFolder[4096];

// A write call carries only a descriptor, so the path is recovered from the link the kernel keeps
// under /proc/self/fd. This runs inside the write functions below, so it keeps to stack buffers
// and to calls that do not write themselves.
bool inFullFolder(int fd) {
    // With the flag off, a write costs one atomic load more than usual and goes straight to the C
    // library.
    if (!g_full.load())
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    // readlink does not terminate its result; one byte is held back here for the zero added below.
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    // A descriptor that cannot be resolved counts as outside the folder, so its write goes
    // through.
    if (n <= 0)
        return false;
    target[n] = 0;
    const size_t len = std::strlen(g_fullFolder);
    // The separator check keeps out siblings that share the prefix: for the folder /tmp/q/scratch,
    // /tmp/q/scratch/probe matches, but /tmp/q/scratch2/x has '2' at index `len`. Reading that
    // index is in bounds, because a matching prefix means the terminator lies at `len` or later.
    return std::strncmp(target, g_fullFolder, len) == 0 && target[len] == '/';
}

// RTLD_NEXT searches the libraries loaded after the object that holds this code, so it finds the C
// library's function and not the wrapper of the same name. Calling the name directly from a
// wrapper would recurse without end.
template <class Fn> Fn next(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {
// C linkage and the exact C library signature let the dynamic linker bind the libraries' calls to
// this definition. The real function is looked up once, on the first call, and kept in the static.
ssize_t write(int fd, const void* buf, size_t n) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (inFullFolder(fd)) {
        // Both halves are needed to look like a full disk: -1 reports the failure, and errno is
        // where callers find the reason for their error text.
        errno = ENOSPC;
        return -1;
    }
    return real(fd, buf, n);
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (inFullFolder(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, buf, n, at);
}
// The C library exports the 64-bit offset variant as a symbol of its own, so code built for large
// files would bypass a wrapper on pwrite alone.
ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    if (inFullFolder(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, buf, n, at);
}
// The gathered write fails as a whole: no buffer is written and no partial count is returned.
ssize_t writev(int fd, const struct iovec* iov, int count) {
    static const auto real = next<ssize_t (*)(int, const struct iovec*, int)>("writev");
    if (inFullFolder(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, iov, count);
}
ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t at) {
    static const auto real = next<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev");
    if (inFullFolder(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, iov, count, at);
}
}

namespace {

using support::FakePanels;

// Fills the folder for as long as it lives.
struct FullFolder {
    // The folder must exist. The links under /proc show resolved paths, so a symbolic link in the
    // given path has to be resolved here or nothing would match. For a path that does not exist Qt
    // returns an empty string, and an empty prefix matches every absolute path.
    explicit FullFolder(const QString& folder) {
        const QByteArray native = QFile::encodeName(QFileInfo(folder).canonicalFilePath());
        std::snprintf(g_fullFolder, sizeof g_fullFolder, "%s", native.constData());
        g_full = true;
    }
    // Only the flag is cleared; the old path may stay in the buffer, since it is not read while
    // the flag is false.
    ~FullFolder() { g_full = false; }
    // A copy's destructor would clear the shared flag while the first object still lives.
    FullFolder(const FullFolder&) = delete;
    FullFolder& operator=(const FullFolder&) = delete;
};

// Hashes the content that the path leads to, so a symbolic link gives the hash of its target. A
// file that cannot be opened gives an empty array instead of an error.
QByteArray sha1Of(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha1);
    h.addData(&f);
    return h.result();
}

// Probes the real file and then sets its place and trim: loaded(src, 1, 0.5, 1.5) starts at second
// 1 of the timeline and uses the media from 0.5 to 1.5. The file has to be intact at this moment,
// so tests that damage a source do so after this call.
Clip loaded(const QString& path, double start, double in, double out) {
    Clip c = Clip::probe(QUrl::fromLocalFile(path), std::nullopt, QUuid::createUuid());
    c.startOnTimeline = start;
    c.inSeconds = in;
    c.outSeconds = out;
    return c;
}

// The export intermediates left in the temporary folder.
QStringList intermediates(const QString& folder) {
    // The second pattern begins with a dot, and QDir leaves such names out unless Hidden is given.
    return QDir(folder).entryList(
        {QStringLiteral("quenlark-export-*"), QStringLiteral(".quenlark-export-*")},
        QDir::Files | QDir::Hidden);
}

// Filled by capture() while it is the installed message handler, and emptied by init().
QStringList g_log;

// Keeps messages of the export category only and drops the rest without passing them on. A
// critical message is stored as "error <text>", any other level as "info <text>".
void capture(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    if (ctx.category && QByteArray(ctx.category) == "org.quenlark.Quenlark.export")
        g_log << QStringLiteral("%1 %2").arg(type == QtCriticalMsg ? "error" : "info", msg);
}

int64_t t(double s) {
    return av::ticksFromSeconds(s);
}

} // namespace

class TestExportExporter : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this before each test function and again before each data row, so no log line
    // carries over.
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
    void destinationThatIsASourceIsRefused_data();
    void destinationThatIsASourceIsRefused();
    void sourceThatCannotBeOpenedIsNotCalledMissing_data();
    void sourceThatCannotBeOpenedIsNotCalledMissing();
    void fullTemporaryFolderIsNamed();
};

void TestExportExporter::outputType_data() {
    QTest::addColumn<QString>("name");
    // The enum travels as an int, which QtTest can store and print without a registered metatype.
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
    // The test creates no such file under /tmp, so the type has to come from the name alone.
    QCOMPARE(int(Exporter::guessOutputType(QUrl::fromLocalFile("/tmp/" + name))), type);
}

void TestExportExporter::progressText_data() {
    QTest::addColumn<float>("p");
    QTest::addColumn<QString>("text");
    QTest::newRow("start") << 0.0f << "Exporting 0%";
    QTest::newRow("half") << 0.5f << "Exporting 50%";
    // 0.999 is 99.9 percent and has to read 99%; rounding would show 100% before the run is done.
    QTest::newRow("cut toward zero") << 0.999f << "Exporting 99%";
    QTest::newRow("done") << 1.0f << "Finalizing…";
}

void TestExportExporter::progressText() {
    QFETCH(float, p);
    QFETCH(QString, text);
    QCOMPARE(Exporter::progressMessage(p), text);
}

void TestExportExporter::errorTexts() {
    QCOMPARE(Exporter::ExportError::noClips().errorDescription(),
             QStringLiteral("No clips to export."));
    QCOMPARE(Exporter::ExportError::sessionInitFailed().errorDescription(),
             QStringLiteral("Could not initialize the export session."));
    QCOMPARE(Exporter::ExportError::unknown("Export status: 5").errorDescription(),
             QStringLiteral("Export status: 5"));
    QCOMPARE(Exporter::ExportError::underlying("disk full").errorDescription(),
             QStringLiteral("disk full"));
    // The description is just the text passed in, so the kind is what tells this error from
    // unknown() with the same text.
    QCOMPARE(Exporter::ExportError::underlying("x").kind(),
             Exporter::ExportError::Kind::underlying);
}

void TestExportExporter::unknownPresetFailsToStart() {
    QTemporaryDir dir;
    try {
        // The composition is empty here too, yet the expected error is about the session and not
        // about missing tracks: the preset has to be judged first.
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
    const QtMessageHandler old = qInstallMessageHandler(capture);
    QString thrown;
    QList<QPair<double, QString>> reports;
    try {
        Exporter::runExportNow({}, std::nullopt, Exporter::kPresetPassthrough,
                               QUrl::fromLocalFile(dir.filePath("a.mp4")),
                               [&](double f, const QString& m) { reports << qMakePair(f, m); });
    } catch (const QuenError& e) {
        thrown = e.message();
    }
    // Every path out of the try block reaches this line, and it comes before the first QCOMPARE. A
    // failed check returns from the function at once and would otherwise leave the capturing
    // handler installed.
    qInstallMessageHandler(old);
    QCOMPARE(thrown, QStringLiteral("The composition has no tracks to export."));
    QCOMPARE(g_log,
             QStringList{"error runExport failed: preset=passthrough status=4 err=" + thrown});
    QVERIFY(!reports.isEmpty()); // the first poll report is made at once
    QCOMPARE(reports.first().second, QStringLiteral("Exporting 0%"));
}

void TestExportExporter::cropRunLogsItsGeometry() {
    QTemporaryDir dir;
    const QString tone = fixtures::makeAudio(dir, "tone.m4a", 1);
    av::Composition comp;
    // Audio only, so the run is bound to fail for want of a video track, after its geometry has
    // been logged.
    comp.tracks = {av::Track{av::MediaType::audio, {av::Edit{tone, 0, t(1), 0, t(1)}}}};
    CompositionBuilder::VideoSettings s;
    // A tenth off each side of 1920x1080 leaves 0.8 of both: 1536x864. The crop origin is 0.1 *
    // 1920 = 192 across and 0.1 * 1080 = 108 down, the figures in the log line expected below.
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
    // The capitals in the extension matter: the type must still be recognised as QuickTime, which
    // the brand check below confirms.
    const QString dest = fixtures::writeFile(dir, "out.MOV", "stale");
    av::Composition comp;
    const av::Edit e{src, 0, t(1), t(0.5), t(1)};
    comp.tracks = {av::Track{av::MediaType::video, {e}}, av::Track{av::MediaType::audio, {e}}};
    QList<QPair<double, QString>> reports;
    // Waiting for the finish before reading `reports` means that the callback has made its last
    // entry.
    Exporter::runExport(comp, std::nullopt, Exporter::kPresetPassthrough, QUrl::fromLocalFile(dest),
                        [&](double f, const QString& m) { reports << qMakePair(f, m); })
        .waitForFinished();
    QVERIFY(!reports.isEmpty());
    QCOMPARE(reports.last(), qMakePair(1.0, QStringLiteral("Done")));
    const QJsonObject probe = fixtures::probe(dest);
    // A major brand is a four-character code, so "qt" is padded with two spaces.
    QCOMPARE(
        probe.value("format").toObject().value("tags").toObject().value("major_brand").toString(),
        QStringLiteral("qt  "));
    // One second of 30 fps video is 30 frames; the stale text in the old file would give none.
    QCOMPARE(fixtures::videoFrameHashes(dest).size(), 30);
}

// The rows reach one file by different names. Comparing path strings is not enough, and a hard
// link stays distinct even after links are resolved: only the file's identity on disk shows that
// it is the same.
void TestExportExporter::destinationThatIsASourceIsRefused_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("the source itself") << "same";
    QTest::newRow("a symbolic link to it") << "symlink";
    QTest::newRow("a hard link to it") << "hardlink";
    QTest::newRow("another path to it") << "dotted";
    QTest::newRow("its folder through a link") << "linkedFolder";
}

// Writing the export over a file the project reads would replace its media: the export is
// refused before anything is written, with the failure alert, and every file stays as it was.
void TestExportExporter::destinationThatIsASourceIsRefused() {
    QFETCH(QString, how);
    QTemporaryDir dir;
    const QString src = fixtures::makeVideo(dir, "source.mp4", 2, 320, 240, 30, 30, true);
    const QString other = fixtures::makeVideo(dir, "other.mp4", 1, 320, 240, 30, 30, true);
    QVERIFY(!src.isEmpty() && !other.isEmpty());
    QString destination;
    if (how == "same") {
        destination = src;
    } else if (how == "symlink") {
        destination = dir.filePath("pointer.mp4");
        QVERIFY(QFile::link(src, destination));
    } else if (how == "hardlink") {
        destination = dir.filePath("twin.mp4");
        // QFile::link makes symbolic links on Unix, so the hard link needs the system call.
        QCOMPARE(
            ::link(QFile::encodeName(src).constData(), QFile::encodeName(destination).constData()),
            0);
    } else if (how == "dotted") {
        // The folder must exist, because the system walks through "sub" before it applies "..".
        QVERIFY(QDir(dir.path()).mkdir("sub"));
        destination = dir.path() + "/sub/../source.mp4";
    } else {
        destination = dir.filePath("alias") + "/source.mp4";
        QVERIFY(QFile::link(dir.path(), dir.filePath("alias")));
    }
    const QByteArray before = sha1Of(src);
    FakePanels panels;
    Panels::setCurrent(&panels);
    // The current panels are a global pointer to a local object. The guard clears it even when a
    // check returns early, and it runs before `panels` is destroyed because it is declared later.
    const auto restore = qScopeGuard([] { Panels::setCurrent(nullptr); });
    Project p;
    // The source plays in the second clip: every clip's media counts, not only the first.
    p.setClips({loaded(other, 0, 0, 1), loaded(src, 1, 0.5, 1.5)});
    panels.save = QUrl::fromLocalFile(destination);
    p.confirmExport({QStringLiteral("source"), ExportFormat::mp4});
    // The macro keeps processing events while it polls, so the export can finish and report back
    // to the project.
    QTRY_VERIFY_WITH_TIMEOUT(!p.isExporting(), 60000);
    const QString refusal =
        QStringLiteral(
            "Failed: The destination “%1” is a source file of this project. Choose another name or "
            "folder.")
            .arg(QFileInfo(destination).fileName());
    QCOMPARE(p.exportMessage(), refusal);
    QCOMPARE(panels.alerts.size(), 1);
    QCOMPARE(panels.alerts[0], qMakePair(QStringLiteral("Export failed"), refusal));
    QCOMPARE(sha1Of(src), before);
    QCOMPARE(sha1Of(destination), before);
    // The hash follows the link, so it would also match if the link had been replaced by a copy of
    // the source.
    if (how == "symlink")
        QVERIFY(QFileInfo(destination).isSymLink());
    QVERIFY(intermediates(QDir::tempPath()).isEmpty());
    // Two videos, plus the link in the rows that add one. The "sub" folder and the link to a
    // folder are not counted as files.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(),
             how == "symlink" || how == "hardlink" ? 3 : 2);
}

void TestExportExporter::sourceThatCannotBeOpenedIsNotCalledMissing_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("expected");
    QTest::newRow("not media")
        << "text"
        << "Failed: Could not open “b.mp4”: Invalid data found when processing input";
    QTest::newRow("no permission") << "unreadable"
                                   << "Failed: “b.mp4” cannot be read: permission denied.";
    QTest::newRow("gone") << "removed"
                          << "Failed: The source file “b.mp4” is missing.";
}

// A source that is there but cannot be opened is not called missing: the failure says what is
// true, at the export run and in the media layer's own check.
void TestExportExporter::sourceThatCannotBeOpenedIsNotCalledMissing() {
    QFETCH(QString, how);
    QFETCH(QString, expected);
    // Permission bits do not stop the superuser, so the file would open and the expected failure
    // would not occur.
    if (how == "unreadable" && ::geteuid() == 0)
        QSKIP("the superuser reads every file");
    QTemporaryDir dir;
    const QString a = fixtures::makeVideo(dir, "a.mp4", 2, 320, 240, 30, 30, true);
    const QString b = fixtures::makeVideo(dir, "b.mp4", 2, 320, 240, 30, 30, true);
    QVERIFY(!a.isEmpty() && !b.isEmpty());
    FakePanels panels;
    Panels::setCurrent(&panels);
    const auto restore = qScopeGuard([] { Panels::setCurrent(nullptr); });
    Project p;
    // Both clips are probed while their files are still good; the damage to b.mp4 comes
    // afterwards, as when a file changes under an open project.
    p.setClips({loaded(a, 0, 0, 1), loaded(b, 1, 0, 1)});
    if (how == "text") {
        QVERIFY(QFile::remove(b));
        // 400 lines of 14 bytes make a 5600-byte file, present and readable but with no media in
        // it.
        QVERIFY(!fixtures::writeFile(dir, "b.mp4", QByteArray("meeting notes\n").repeated(400))
                     .isEmpty());
    } else if (how == "unreadable") {
        // Write permission alone leaves the file in place but unreadable. The temporary folder can
        // still be removed, since deleting a file depends on the rights of its folder.
        QVERIFY(QFile::setPermissions(b, QFileDevice::WriteOwner));
    } else {
        QVERIFY(QFile::remove(b));
    }
    panels.save = QUrl::fromLocalFile(dir.filePath("out.mp4"));
    p.confirmExport({QStringLiteral("out"), ExportFormat::mp4});
    QTRY_VERIFY_WITH_TIMEOUT(!p.isExporting(), 60000);
    QCOMPARE(p.exportMessage(), expected);
    QVERIFY(!QFileInfo::exists(dir.filePath("out.mp4")));

    // The media layer's own check of a composition that still holds the source.
    av::Composition comp;
    // Built by hand, this composition reaches the exporter without passing through the project.
    const av::Edit e{b, 0, t(1), 0, t(1)};
    comp.tracks = {av::Track{av::MediaType::video, {e}}};
    QString thrown;
    try {
        Exporter::runExportNow(comp, std::nullopt, Exporter::kPresetHighestQuality,
                               QUrl::fromLocalFile(dir.filePath("direct.mp4")), {});
    } catch (const QuenError& error) {
        thrown = error.message();
    }
    if (how == "removed")
        QCOMPARE(thrown, QStringLiteral("The source file “b.mp4” is missing."));
    else
        QVERIFY2(!thrown.isEmpty() && !thrown.contains(QStringLiteral("missing")) &&
                     thrown.contains(QStringLiteral("b.mp4")),
                 qPrintable(thrown));
}

// A full temporary folder is named, and said to be full, instead of the intermediate file the
// run writes there.
void TestExportExporter::fullTemporaryFolderIsNamed() {
    QTemporaryDir dir;
    const QString src = fixtures::makeVideo(dir, "a.mp4", 2, 320, 240, 30, 30, true);
    QVERIFY(!src.isEmpty());
    // Only this subfolder is made full; the source and the destination lie beside it, so a failure
    // can come from the temporary files alone.
    QVERIFY(QDir(dir.path()).mkdir("scratch"));
    const QString scratch = QFileInfo(dir.filePath("scratch")).canonicalFilePath();
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(scratch));
    const auto restoreTmp = qScopeGuard([&] { qputenv("TMPDIR", oldTmp); });
    // Confirms that Qt takes up the changed variable; otherwise the run would write its
    // intermediates elsewhere and never meet the full folder.
    QCOMPARE(QDir::tempPath(), scratch);
    FakePanels panels;
    Panels::setCurrent(&panels);
    const auto restore = qScopeGuard([] { Panels::setCurrent(nullptr); });
    Project p;
    p.setClips({loaded(src, 0, 0.2, 1.6)});
    const QString out = dir.filePath("out.mp4");
    panels.save = QUrl::fromLocalFile(out);
    {
        // The folder stays full until this block ends, which is after the export has stopped.
        FullFolder full(scratch);
        // The stand-in for the full disk holds for Qt's writes too.
        QFile probe(scratch + "/probe");
        // Unbuffered, so that the write reaches the system at once. A buffered file would accept
        // the byte and fail only when flushed. Opening succeeds because only writes are
        // intercepted.
        QVERIFY(probe.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        QCOMPARE(probe.write("x", 1), qint64(-1));
        probe.close();
        QFile::remove(probe.fileName());
        p.confirmExport({QStringLiteral("out"), ExportFormat::mp4});
        QTRY_VERIFY_WITH_TIMEOUT(!p.isExporting(), 60000);
    }
    QCOMPARE(p.exportMessage(), QStringLiteral("Failed: The folder “%1” is full.").arg(scratch));
    QCOMPARE(panels.alerts.size(), 1);
    QVERIFY(!QFileInfo::exists(out));
    // Files can still be created in the full folder, so a failed run has to remove what it began
    // there.
    QVERIFY(intermediates(scratch).isEmpty());
}

// Supplies a core application without a display, which is enough for the event processing that the
// QTRY checks rely on.
QTEST_GUILESS_MAIN(TestExportExporter)
#include "tst_export_exporter.moc"
