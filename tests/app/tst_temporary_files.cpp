// What killed runs leave behind: the program's own temporary files go when it starts once they
// are a day old, and a part file beside a destination goes when the next copy lands there. No
// other file is touched.
#include "media/temporary_files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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
        const bool present = QFileInfo(tmp.filePath(c.name)).isSymLink() ||
                             QFileInfo::exists(tmp.filePath(c.name));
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

QTEST_GUILESS_MAIN(TestTemporaryFiles)
#include "tst_temporary_files.moc"
