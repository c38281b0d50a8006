// What killed runs leave behind: the program's own temporary files go when it starts once they
// are a day old, an export's intermediate at once when the run that wrote it is gone, and a
// part file beside a destination goes when the next copy lands there. No other file is touched,
// and no file a live run holds.
#include "media/temporary_files.h"
#include "platform/temporary_folder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

QString uuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool writeAged(const QString& path, qint64 ageSeconds, const QByteArray& bytes = "x") {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    const QDateTime when = QDateTime::currentDateTimeUtc().addSecs(-ageSeconds);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(when, QFileDevice::FileModificationTime);
}

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

constexpr qint64 kHour = 3600;

// An export run in a child process: takes its lock file as a run does, writes its intermediate
// and the movie-box sibling, tells the parent and waits to be killed. -1 when it could not.
pid_t startExportWriter(const QString& intermediate, const QString& sibling) {
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::alarm(300); // never outlives a test that lost track of it
        const WriterLockFile lock(TemporaryFiles::exportLockPathFor(intermediate), intermediate);
        bool ok = lock.held();
        for (const QString& path : {intermediate, sibling}) {
            const int fd = ::open(QFile::encodeName(path).constData(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            ok = ok && fd >= 0 && ::write(fd, "mdat", 4) == 4;
            if (fd >= 0)
                ::close(fd);
        }
        const char answer = ok ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    const bool started = pid > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
    if (pid > 0 && !started) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return started ? pid : -1;
}

void killWriter(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Starts the program on the temporary folder and waits until `gone` holds.
bool startProgramUntil(const QString& tmp, const std::function<bool()>& gone) {
    QTemporaryDir runtime;
    const QString program =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../src/app/quenlark");
    if (!runtime.isValid() || !QFileInfo(program).isExecutable())
        return false;
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    app.setProcessEnvironment(env);
    app.start(program, {});
    if (!app.waitForStarted())
        return false;
    const bool done = QTest::qWaitFor(gone, 30000);
    app.terminate();
    if (!app.waitForFinished(10000)) {
        app.kill();
        app.waitForFinished();
    }
    return done;
}

struct Leftover {
    QString name;
    qint64 age;
    enum Kind { file, link, folder } kind;
    bool goes;
};

} // namespace

class TestTemporaryFiles : public QObject {
    Q_OBJECT
private slots:
    void staleFilesGoWhenTheProgramStarts();
    void leftoverPartFilesGoOnTheNextCopy();
    void killedExportLeavesNothingAfterTheNextStart();
};

// The real program, started on a temporary folder holding leftovers of every kind.
void TestTemporaryFiles::staleFilesGoWhenTheProgramStarts() {
    QTemporaryDir tmp, runtime, outside;
    QVERIFY(tmp.isValid() && runtime.isValid() && outside.isValid());
    const QString id = uuid();
    const QList<Leftover> cases{
        {"quenlark-export-" + uuid() + ".mp4", 30 * kHour, Leftover::file, true},
        {"quenlark-export-" + uuid() + ".wav", 25 * kHour, Leftover::file, true},
        {"quenlark-reversed-" + uuid() + ".mov", 48 * kHour, Leftover::file, true},
        {".quenlark-export-" + id + ".mov." + QUuid::createUuid().toString(QUuid::WithoutBraces) +
             ".tmp",
         30 * kHour, Leftover::file, true},
        // Younger than a day: a run may still use it.
        {"quenlark-export-" + uuid() + ".mp4", 23 * kHour, Leftover::file, false},
        {"quenlark-reversed-" + uuid() + ".mov", 1, Leftover::file, false},
        // Not our exact names.
        {"quenlark-export-notes.mp4", 48 * kHour, Leftover::file, false},
        {"quenlark-export-" + uuid() + ".txt", 48 * kHour, Leftover::file, false},
        {"quenlark-export-" + uuid().toLower() + ".mp4", 48 * kHour, Leftover::file, false},
        {"my-quenlark-export-" + uuid() + ".mp4", 48 * kHour, Leftover::file, false},
        {"holiday.mov", 48 * kHour, Leftover::file, false},
        // Not plain files.
        {"quenlark-export-" + uuid() + ".mov", 48 * kHour, Leftover::link, false},
        {"quenlark-reversed-" + uuid() + ".mov", 48 * kHour, Leftover::folder, false},
    };
    const QString target = outside.filePath("target.mov");
    QVERIFY(writeAged(target, 48 * kHour));
    for (const Leftover& c : cases) {
        const QString path = tmp.filePath(c.name);
        if (c.kind == Leftover::file)
            QVERIFY(writeAged(path, c.age));
        else if (c.kind == Leftover::link)
            QVERIFY(QFile::link(target, path));
        else
            QVERIFY(QDir(tmp.path()).mkdir(c.name));
    }

    const QString program =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../src/app/quenlark");
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    app.setProcessEnvironment(env);
    app.start(program, {});
    QVERIFY(app.waitForStarted());
    auto gone = [&] {
        for (const Leftover& c : cases)
            if (c.goes && QFileInfo::exists(tmp.filePath(c.name)))
                return false;
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(gone(), 30000);
    QTest::qWait(200);
    app.terminate();
    if (!app.waitForFinished(10000)) {
        app.kill();
        app.waitForFinished();
    }
    for (const Leftover& c : cases) {
        const bool present =
            QFileInfo(tmp.filePath(c.name)).isSymLink() || QFileInfo::exists(tmp.filePath(c.name));
        QVERIFY2(present != c.goes, qPrintable(c.name));
    }
    QVERIFY(QFileInfo::exists(target)); // a link's target is never followed
}

// A part file of a killed copy goes; one a live copy holds, and files of other names, stay.
void TestTemporaryFiles::leftoverPartFilesGoOnTheNextCopy() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("dest"));
    const QString folder = dir.filePath("dest");
    const QString killed = folder + "/.quenlark-export-" + uuid() + ".part";
    const QString live = folder + "/.quenlark-export-" + uuid() + ".part";
    const QStringList others{".quenlark-export-" + uuid() + ".part.keep", ".other.part",
                             "quenlark-export-" + uuid() + ".part"};
    QVERIFY(writeAged(killed, 0, QByteArray(4096, 'k')));
    QVERIFY(writeAged(live, 0, "being written"));
    for (const QString& o : others)
        QVERIFY(writeAged(folder + "/" + o, 0));
    // A copy in progress holds its part file locked.
    const int holder = ::open(QFile::encodeName(live).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(holder >= 0);
    QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);

    const QString source = dir.filePath("source.mp4");
    QVERIFY(writeAged(source, 0, QByteArray(3 << 20, 's')));
    const QString dest = folder + "/out.mp4";
    QVERIFY(writeAged(dest, 0, "earlier export"));
    QCOMPARE(TemporaryFiles::replaceByCopy(source, dest), std::optional<QString>());
    QCOMPARE(contents(dest), contents(source));
    QVERIFY(!QFileInfo::exists(killed));
    QVERIFY(QFileInfo::exists(live));
    for (const QString& o : others)
        QVERIFY2(QFileInfo::exists(folder + "/" + o), qPrintable(o));
    // The copy's own part file became the destination.
    QCOMPARE(QDir(folder).entryList({".quenlark-export-*.part"}, QDir::Files | QDir::Hidden),
             QStringList{QFileInfo(live).fileName()});
    ::close(holder);
    // Once its holder is gone, the next copy takes it away too.
    QCOMPARE(TemporaryFiles::removeLeftoverParts(folder), 1);
    QVERIFY(!QFileInfo::exists(live));
}

// An export killed mid-run: its intermediate, the movie-box sibling and its lock file go at the
// next start, however young; a run still writing keeps its files, however old.
void TestTemporaryFiles::killedExportLeavesNothingAfterTheNextStart() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const auto files = [&](const QString& id) {
        return QStringList{
            tmp.filePath("quenlark-export-" + id + ".mp4"),
            tmp.filePath(".quenlark-export-" + id + ".mp4." +
                         QUuid::createUuid().toString(QUuid::WithoutBraces) + ".tmp"),
            tmp.filePath(".quenlark-export-" + id + ".lock"),
        };
    };
    const QStringList killed = files(uuid());
    const QStringList live = files(uuid());
    const pid_t killedRun = startExportWriter(killed[0], killed[1]);
    QVERIFY(killedRun > 0);
    pid_t liveRun = startExportWriter(live[0], live[1]);
    const auto stopLive = qScopeGuard([&] {
        if (liveRun > 0)
            killWriter(liveRun);
    });
    QVERIFY(liveRun > 0);
    for (const QString& f : killed + live)
        QVERIFY2(QFileInfo::exists(f), qPrintable(f));
    killWriter(killedRun);
    // A day and more since the live run last wrote: a long export, still running.
    for (const QString& f : live.mid(0, 2)) {
        QFile file(f);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-30 * kHour),
                                 QFileDevice::FileModificationTime));
    }

    QVERIFY(startProgramUntil(tmp.path(), [&] {
        for (const QString& f : killed)
            if (QFileInfo::exists(f))
                return false;
        return true;
    }));
    for (const QString& f : live)
        QVERIFY2(QFileInfo::exists(f), qPrintable(f));

    // Once that run is gone too, a cleanup takes its files.
    killWriter(std::exchange(liveRun, -1));
    QCOMPARE(TemporaryFiles::removeStale(tmp.path(), std::chrono::hours(24)), 3);
    for (const QString& f : live)
        QVERIFY2(!QFileInfo::exists(f), qPrintable(f));
}

QTEST_GUILESS_MAIN(TestTemporaryFiles)
#include "tst_temporary_files.moc"
