// How files handed to the program are told apart and read from the command line.
#include "app/app_delegate.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Results are compared as lists of local paths, element by element, so a wrong order fails just as
// a missing file does.
class TestHandedFiles : public QObject {
    Q_OBJECT
private slots:
    void split_data() {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("projects");
        QTest::addColumn<QStringList>("media");
        QTest::newRow("capital extension with a movie")
            << QStringList{"/a/clip.mov", "/a/Trip.QUEN"} << QStringList{"/a/Trip.QUEN"}
            << QStringList{"/a/clip.mov"};
        // Together with the all-capitals row above, this pins that the case of the extension plays
        // no part in the choice.
        QTest::newRow("mixed case")
            << QStringList{"/a/x.Quen"} << QStringList{"/a/x.Quen"} << QStringList{};
        QTest::newRow("no extension is media")
            << QStringList{"/a/README"} << QStringList{} << QStringList{"/a/README"};
        QTest::newRow("order kept within each")
            << QStringList{"/m2.mp4", "/p1.quen", "/m1.wav", "/p2.quen"}
            << QStringList{"/p1.quen", "/p2.quen"} << QStringList{"/m2.mp4", "/m1.wav"};
        // Here b.quen.mp4 ends in mp4 and is media, while c.mp4.quen ends in quen and is a
        // project.
        QTest::newRow("only the last suffix counts")
            << QStringList{"/a/b.quen.mp4", "/a/c.mp4.quen"} << QStringList{"/a/c.mp4.quen"}
            << QStringList{"/a/b.quen.mp4"};
    }
    void split() {
        QFETCH(QStringList, paths);
        QFETCH(QStringList, projects);
        QFETCH(QStringList, media);
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        const HandedFiles out = splitHandedFiles(urls);
        QStringList gotProjects, gotMedia;
        for (const QUrl& u : out.projects)
            gotProjects << u.toLocalFile();
        for (const QUrl& u : out.media)
            gotMedia << u.toLocalFile();
        // A failed QCOMPARE leaves the function, so the media lists are compared only once the
        // projects match.
        QCOMPARE(gotProjects, projects);
        QCOMPARE(gotMedia, media);
    }

    void arguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expected");
        // With /work/dir as the base, a.mp4 becomes /work/dir/a.mp4 and ../c.wav climbs one level
        // to /work/c.wav. An absolute path ignores the base.
        QTest::newRow("relative and absolute")
            << QStringList{"a.mp4", "/abs/b.mov", "../c.wav"}
            << QStringList{"/work/dir/a.mp4", "/abs/b.mov", "/work/c.wav"};
        // The %20 must come back as a space, so the URL is decoded and not taken as a literal
        // path.
        QTest::newRow("file URL") << QStringList{"file:///m/x%20y.mp4"}
                                  << QStringList{"/m/x y.mp4"};
        QTest::newRow("web URL left out")
            << QStringList{"https://example.com/a.mp4", "b.mp4"} << QStringList{"/work/dir/b.mp4"};
        QTest::newRow("options left out")
            << QStringList{"--reverse", "-x", "c.mp4"} << QStringList{"/work/dir/c.mp4"};
        // Joined to the base, an empty string would name the folder itself, so it has to yield
        // nothing.
        QTest::newRow("empty argument") << QStringList{""} << QStringList{};
        // A URL scheme cannot contain a slash, so "dir/a" is no scheme. The doubled dir in the
        // result is the base's own dir followed by the argument's.
        QTest::newRow("colon after a slash is a path")
            << QStringList{"dir/a:b.mp4"} << QStringList{"/work/dir/dir/a:b.mp4"};
    }
    void arguments() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expected);
        QStringList got;
        for (const QUrl& u : urlsFromArguments(arguments, QStringLiteral("/work/dir")))
            got << u.toLocalFile();
        QCOMPARE(got, expected);
    }

    // A file whose name looks like a URL but exists is opened as the file it is.
    void existingFileWithColon() {
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("take:2.mp4")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // The bare name exists only under the folder passed as the base, so the lookup has to use
        // that folder and not the process's working directory.
        const QList<QUrl> urls = urlsFromArguments({QStringLiteral("take:2.mp4")}, dir.path());
        // Checked before first(), which must not be called on an empty list.
        QCOMPARE(urls.size(), 1);
        QCOMPARE(urls.first().toLocalFile(), f.fileName());
    }
};

// Runs under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestHandedFiles)
#include "tst_handed_files.moc"
