// Replays the fuzzer's seed corpus and every input it ever found a fault with: each must either
// fail to read with a QuenError or read, write and read back to the same records and bytes.
#include "model/snapshot.h"
#include "platform/error.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QTest>

class TestSnapshotFuzz : public QObject {
    Q_OBJECT
private slots:
    void replay_data() {
        QTest::addColumn<QString>("path");
        for (const char* folder : {"fuzz/regressions", "fuzz/corpus"}) {
            const QString dir = fixtures::sourcePath(QLatin1String(folder));
            QVERIFY2(QFileInfo(dir).isDir(), qPrintable(dir));
            const QFileInfoList files = QDir(dir).entryInfoList(QDir::Files, QDir::Name);
            QVERIFY(!files.isEmpty());
            for (const QFileInfo& f : files)
                QTest::newRow(qPrintable(f.fileName())) << f.absoluteFilePath();
        }
    }
    void replay() {
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();

        bool read = false;
        try {
            const QuenSnapshot s = decodeSnapshot(bytes);
            read = true;
            const QByteArray written = encodeSnapshot(s);
            const QuenSnapshot back = decodeSnapshot(written);
            QVERIFY(back == s);
            QCOMPARE(encodeSnapshot(back), written);
        } catch (const QuenError& e) {
            QVERIFY2(!read, qPrintable(e.message()));
        }

        read = false;
        try {
            const QList<QuenSnapshotClip> records = decodeClipRecords(bytes);
            read = true;
            QVERIFY(decodeClipRecords(encodeClipRecords(records)) == records);
        } catch (const QuenError& e) {
            QVERIFY2(!read, qPrintable(e.message()));
        }
    }
};

QTEST_GUILESS_MAIN(TestSnapshotFuzz)
#include "tst_snapshot_fuzz.moc"
