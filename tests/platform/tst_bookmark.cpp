// Bookmarks: found at their path, found again after a rename in the same folder, and foreign or
// damaged bytes refused without a crash.
#include "platform/bookmark.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>

// Tests share m_dir, so a file made by one test is still there for the next and a repeated name
// overwrites the earlier file. A test that needs a name to be free, or a folder of its own, must
// arrange that itself.
class TestBookmark : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;

    // Gives the absolute path of the new file, or an empty string when it could not be written.
    QString makeFile(const QString& name, const QByteArray& bytes = "media") {
        return fixtures::writeFile(m_dir, name, bytes);
    }

private slots:
    // The percent sign, hash and spaces would be read as an escape, a fragment or a break if a
    // path were ever parsed as URL text instead of going through QUrl::fromLocalFile.
    void resolvesAtItsPath_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "a.mov";
        QTest::newRow("odd-characters") << "50% off #1 a b.mp4";
        QTest::newRow("non-ascii") << QStringLiteral("caf\u00e9 \u65e5\u672c.m4a");
    }
    void resolvesAtItsPath() {
        QFETCH(QString, name);
        const QString path = makeFile(name);
        const auto data = bookmark::create(QUrl::fromLocalFile(path));
        QVERIFY(data);
        QCOMPARE(bookmark::resolve(*data), std::optional<QUrl>(QUrl::fromLocalFile(path)));
    }

    // A rename within one folder keeps the inode, which is what ties the old bookmark to the new
    // name once nothing is left at the stored path.
    void followsRenameInSameFolder() {
        const QString path = makeFile("before.mov");
        const auto data = bookmark::create(QUrl::fromLocalFile(path));
        QVERIFY(data);
        const QString renamed = m_dir.filePath("after.mov");
        QVERIFY(QFile::rename(path, renamed));
        makeFile("other.mov"); // a neighbour with another inode is not taken
        QCOMPARE(bookmark::resolve(*data), std::optional<QUrl>(QUrl::fromLocalFile(renamed)));
    }

    void pathWinsOverInode() {
        // A new file at the old path is the file the user means now.
        const QString path = makeFile("same-name.mov");
        const auto data = bookmark::create(QUrl::fromLocalFile(path));
        // The first file lives on under another name, so its inode stays taken and the new file
        // must get a different one. Both candidates then exist, and the path has to decide.
        QVERIFY(QFile::rename(path, m_dir.filePath("moved-aside.mov")));
        makeFile("same-name.mov", "new content");
        QCOMPARE(bookmark::resolve(*data), std::optional<QUrl>(QUrl::fromLocalFile(path)));
    }

    // Many bookmarks into one folder share one listing of it, from several threads at once:
    // each renamed file is found under its new name, a deleted one is not, and a file whose
    // path still holds it needs no listing.
    void renamesFoundThroughASharedListing() {
        // A folder of its own keeps files of the other tests out of the listing: it holds just the
        // 300 others and the 64 takes.
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("takes"));
        const QString folder = dir.filePath("takes");
        for (int i = 0; i < 300; ++i) // the folder's other files
            QVERIFY(!fixtures::writeFile(dir, QStringLiteral("takes/other%1.mov").arg(i), "o")
                         .isEmpty());
        QList<QByteArray> marks;
        QStringList paths;
        for (int i = 0; i < 64; ++i) {
            paths << fixtures::writeFile(dir, QStringLiteral("takes/take%1.mov").arg(i),
                                         QByteArray::number(i));
            const auto mark = bookmark::create(QUrl::fromLocalFile(paths.last()));
            QVERIFY(mark);
            marks << *mark;
        }
        // Only after every file exists, so that no new file takes a deleted one's inode.
        QList<std::optional<QUrl>> expected;
        // Of every four files one stays, two are renamed and one is deleted: take4 stays, take5
        // becomes renamed5, take6 becomes renamed6 and take7 goes. That makes 16 kept, 32 renamed
        // and 16 deleted.
        for (int i = 0; i < 64; ++i) {
            const QString& path = paths[i];
            if (i % 4 == 0) {
                expected << QUrl::fromLocalFile(path); // still at its path
            } else if (i % 4 == 3) {
                QVERIFY(QFile::remove(path));
                expected << std::nullopt;
            } else {
                const QString renamed = folder + QStringLiteral("/renamed%1.mov").arg(i);
                QVERIFY(QFile::rename(path, renamed));
                expected << QUrl::fromLocalFile(renamed);
            }
        }
        // One index serves all 64 tasks by reference, while each task carries its own copy of the
        // mark.
        bookmark::FolderIndex index;
        QList<QFuture<std::optional<QUrl>>> resolving;
        for (const QByteArray& mark : marks)
            resolving << QtConcurrent::run(
                [&index, mark] { return bookmark::resolve(mark, &index); });
        // result() blocks until that task is done, so the tasks may finish in any order while the
        // answers are still compared in the order of the marks.
        for (qsizetype i = 0; i < marks.size(); ++i) {
            QCOMPARE(resolving[i].result(), expected[i]);
            QCOMPARE(bookmark::resolve(marks[i]), expected[i]); // as without the index
        }
    }

    // The search does not go below the bookmark's own folder: the moved file keeps its name and
    // its inode but sits in a subfolder, so it counts as gone.
    void goneOrMovedAway() {
        const QString path = makeFile("gone.mov");
        const auto data = bookmark::create(QUrl::fromLocalFile(path));
        QVERIFY(data);
        QDir(m_dir.path()).mkdir("elsewhere");
        QVERIFY(QFile::rename(path, m_dir.filePath("elsewhere/gone.mov")));
        QVERIFY(!bookmark::resolve(*data));

        const QString deleted = makeFile("deleted.mov");
        const auto data2 = bookmark::create(QUrl::fromLocalFile(deleted));
        QVERIFY(QFile::remove(deleted));
        QVERIFY(!bookmark::resolve(*data2));
    }

    // Each row fails for a different reason: not a local file, nothing at the path, a path that
    // exists but is a folder, and no URL at all.
    void createRefuses_data() {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("http") << QUrl("http://example.com/a.mov");
        QTest::newRow("missing") << QUrl::fromLocalFile("/nonexistent/quenlark/a.mov");
        QTest::newRow("folder") << QUrl::fromLocalFile(QDir::tempPath());
        QTest::newRow("empty") << QUrl();
    }
    void createRefuses() {
        QFETCH(QUrl, url);
        QVERIFY(!bookmark::create(url));
    }

    // The file good.mov stays in place while the rows run, so a refusal comes from the bytes and
    // not from a missing file.
    void foreignBytesFail_data() {
        QTest::addColumn<QByteArray>("data");
        const QByteArray good = *bookmark::create(QUrl::fromLocalFile(makeFile("good.mov")));
        // Overwrites bytes in a copy of the good bookmark without changing its size, so a row
        // differs from a valid bookmark in that one field only.
        auto patched = [&](qsizetype at, const QByteArray& with) {
            QByteArray b = good;
            b.replace(at, with.size(), with);
            return b;
        };
        // The length is big-endian in bytes 28 to 31, right before the path, whose leading slash
        // is byte 32. With 0xFFFFFFFF, adding 32 in 32-bit unsigned arithmetic would wrap to 31
        // and could pass a naive bounds check.
        auto withLength = [&](quint32 n) {
            char buf[4];
            qToBigEndian(n, buf);
            return patched(28, QByteArray(buf, 4));
        };
        QTest::newRow("empty") << QByteArray();
        // The explicit size keeps the zero bytes; without it the array would end after "book".
        QTest::newRow("other-program") << QByteArray("book\x00\x00\x02\x00\x00\x00\x00\x10", 12);
        QTest::newRow("text") << QByteArray("/tmp/good.mov");
        // Twenty bytes end before the length field at 28 begins.
        QTest::newRow("truncated-header") << good.left(20);
        QTest::newRow("truncated-path") << good.left(good.size() - 1);
        QTest::newRow("extra-bytes") << good + "x";
        QTest::newRow("magic") << patched(0, "X");
        QTest::newRow("version") << patched(11, "\x02");
        QTest::newRow("length-huge") << withLength(0xFFFFFFFFu);
        QTest::newRow("length-zero") << withLength(0);
        // Replacing the slash at byte 32 makes the stored path relative while its length still
        // fits.
        QTest::newRow("relative-path") << patched(32, "x");
        QTest::newRow("nul-in-path") << patched(33, QByteArray("\0", 1));
    }
    void foreignBytesFail() {
        QFETCH(QByteArray, data);
        const QByteArray before = data;
        QVERIFY(!bookmark::resolve(data));
        QCOMPARE(data, before);
    }
};

QTEST_GUILESS_MAIN(TestBookmark)
#include "tst_bookmark.moc"
