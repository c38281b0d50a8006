/*
 * Checks how a second launch hands its file paths to the instance already running, over a local
 * socket. Most tests start a server on a fresh endpoint, attach a spy to filesReceived, and only
 * then let a client send, so that no signal is missed. What the client reports and what the server
 * emits are checked separately. Malformed input is written through a raw socket, as handOver()
 * builds its own messages.
 */
#include "platform/single_instance.h"

#include <QFile>
#include <QFuture>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>
#include <QtEndian>

// The server runs on this thread; every client runs on a pool thread so the event loop can
// answer it.
class TestSingleInstance : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    int m_serial = 0;
    // The counter lives as long as the test object, so each data row gets its own path (e1, e2 and
    // so on) and never meets a socket left by an earlier one.
    QString freshEndpoint() { return m_dir.filePath(QStringLiteral("e%1").arg(++m_serial)); }

    static QFuture<SingleInstance::HandOver> sendLater(const QString& endpoint,
                                                       const QStringList& paths) {
        // Captures copies, because the task may start after the caller's temporary list is gone.
        return QtConcurrent::run(
            [endpoint, paths] { return SingleInstance::handOver(endpoint, paths, 5000); });
    }

private slots:
    void nobodyListening() {
        QCOMPARE(SingleInstance::handOver(freshEndpoint(), {"/a"}, 500),
                 SingleInstance::HandOver::noInstance);
    }

    void delivers_data() {
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QStringList>("received");
        QTest::newRow("files in order") << QStringList{"/m/b.mov", "/m/a.quen", "/m/c"}
                                        << QStringList{"/m/b.mov", "/m/a.quen", "/m/c"};
        // An empty list must still raise the signal, since delivers() waits for one in every row.
        QTest::newRow("plain launch") << QStringList{} << QStringList{};
        QTest::newRow("unicode and spaces")
            << QStringList{"/m/Ünï code/clip 1.mp4"} << QStringList{"/m/Ünï code/clip 1.mp4"};
        // Only absolute paths survive: of three entries sent, "/ok.mp4" alone arrives.
        QTest::newRow("relative and empty dropped")
            << QStringList{"rel/x.mp4", "", "/ok.mp4"} << QStringList{"/ok.mp4"};
        QTest::newRow("cleaned") << QStringList{"/m/./x/../y.mp4"} << QStringList{"/m/y.mp4"};
    }
    void delivers() {
        QFETCH(QStringList, sent);
        QFETCH(QStringList, received);
        SingleInstance server(freshEndpoint());
        QVERIFY2(server.listen(), qPrintable(server.errorString()));
        QSignalSpy spy(&server, &SingleInstance::filesReceived);
        auto result = sendLater(server.endpoint(), sent);
        QVERIFY(spy.wait(5000));
        QCOMPARE(spy.first().first().toStringList(), received);
        // The signal can come before the client has finished. Waiting this way keeps the event
        // loop turning until it has, so result() below returns at once.
        QTRY_VERIFY(result.isFinished());
        QCOMPARE(result.result(), SingleInstance::HandOver::delivered);
    }

    // A socket file left behind by an instance that died is replaced, not a reason to fail.
    void staleSocketReplaced() {
        const QString endpoint = freshEndpoint();
        {
            // The scope closes the file before it is used. It is a plain file at the endpoint's
            // path with nobody listening behind it, which handOver() must report as noInstance.
            QFile stale(endpoint);
            QVERIFY(stale.open(QIODevice::WriteOnly));
        }
        QCOMPARE(SingleInstance::handOver(endpoint, {}, 500), SingleInstance::HandOver::noInstance);
        SingleInstance server(endpoint);
        QVERIFY2(server.listen(), qPrintable(server.errorString()));
        QSignalSpy spy(&server, &SingleInstance::filesReceived);
        auto result = sendLater(endpoint, {"/x.mp4"});
        QVERIFY(spy.wait(5000));
        QCOMPARE(result.result(), SingleInstance::HandOver::delivered);
    }

    // Malformed or oversized messages are dropped without a signal, and the server keeps
    // serving the next peer.
    void badMessages_data() {
        QTest::addColumn<QByteArray>("bytes");
        // A frame is the magic line, a four-byte big-endian length and then the JSON. This one
        // announces one byte more than the limit and carries no body, so the length alone must get
        // it refused.
        QByteArray huge = QByteArrayLiteral("QUENLARK-OPEN-1\n");
        char len[4];
        qToBigEndian<quint32>(quint32(SingleInstance::kMaxMessageBytes + 1), len);
        huge.append(len, 4);
        QTest::newRow("wrong magic") << QByteArrayLiteral("GET / HTTP/1.0\r\n\r\n....");
        QTest::newRow("oversized length") << huge;
        QByteArray notJson = QByteArrayLiteral("QUENLARK-OPEN-1\n");
        // The length matches the three bytes of "{x}", so the frame is complete and only its
        // content is wrong.
        qToBigEndian<quint32>(3, len);
        notJson.append(len, 4).append("{x}");
        QTest::newRow("not an array") << notJson;
    }
    void badMessages() {
        QFETCH(QByteArray, bytes);
        SingleInstance server(freshEndpoint());
        QVERIFY(server.listen());
        QSignalSpy spy(&server, &SingleInstance::filesReceived);
        QLocalSocket raw;
        raw.connectToServer(server.endpoint());
        QVERIFY(raw.waitForConnected(2000));
        raw.write(bytes);
        raw.flush();
        // "not an array" is a complete frame: it is answered with no paths; the others with
        // nothing at all, once the server has dropped the connection.
        if (QByteArray(QTest::currentDataTag()) == "not an array") {
            QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 30000);
            QCOMPARE(spy.first().first().toStringList(), QStringList{});
        } else {
            // Waits for the disconnect first: a count of 0 proves nothing until the server has
            // dealt with the bytes.
            QTRY_COMPARE_WITH_TIMEOUT(raw.state(), QLocalSocket::UnconnectedState, 30000);
            QCOMPARE(spy.count(), 0);
        }
        // The "not an array" row has already recorded a signal, and first() below must see the new
        // one.
        spy.clear();
        auto result = sendLater(server.endpoint(), {"/after.mp4"});
        QVERIFY(spy.wait(5000));
        QCOMPARE(spy.first().first().toStringList(), QStringList{"/after.mp4"});
        QCOMPARE(result.result(), SingleInstance::HandOver::delivered);
    }

    void defaultEndpointIsPerUser() {
        const QString e = SingleInstance::defaultEndpoint();
        QVERIFY(e.contains(QLatin1String("org.quenlark.Quenlark")));
        // An absolute path is used as it stands, while Qt places a relative socket name in the
        // temporary folder.
        QVERIFY(QDir::isAbsolutePath(e));
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
