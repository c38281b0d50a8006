/*
 * Passes file paths from a later launch to the running one over a local socket. handOver() is the
 * sending side: it connects, writes one frame and waits for a reply line. On the receiving side
 * listen() opens the socket, accept() filters the peers, and readFrom() gathers bytes until a
 * frame is complete, replies and emits the paths. The sender must have found nobody before
 * listen() is called, because listen() removes whatever socket is at the endpoint.
 */
#include "platform/single_instance.h"
#include "platform/temporary_folder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Frame: magic, 4-byte big-endian length, then a JSON array of path strings.
const QByteArray kMagic = QByteArrayLiteral("QUENLARK-OPEN-1\n");
// The line feed matters: handOver() reads until it sees one.
const QByteArray kAck = QByteArrayLiteral("OK\n");
constexpr int kServerTimeoutMs = 5000;

// The user id comes from the kernel, not from the message. A failed query counts as a different
// user.
bool peerIsSameUser(const QLocalSocket* socket) {
    const qintptr fd = socket->socketDescriptor();
    if (fd < 0)
        return false;
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred))
        return false;
    return cred.uid == getuid();
}

// Malformed JSON gives an empty list, which looks the same as a launch without files. Entries that
// are not strings turn into empty text and are skipped.
QStringList decodePaths(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    QStringList paths;
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return paths;
    for (const QJsonValue& v : doc.array()) {
        const QString path = v.toString();
        // Only absolute local paths; anything else is not ours to interpret.
        if (!path.isEmpty() && QDir::isAbsolutePath(path) && !path.contains(QChar(0)))
            paths << QDir::cleanPath(path);
    }
    return paths;
}

} // namespace

SingleInstance::SingleInstance(QString endpoint, QObject* parent)
    : QObject(parent), m_endpoint(std::move(endpoint)) {}

SingleInstance::~SingleInstance() {
    if (m_server)
        m_server->close();
}

QString SingleInstance::defaultEndpoint() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return QDir(runtime).filePath(QStringLiteral("org.quenlark.Quenlark.instance"));
    return QDir(temporaryFolder())
        .filePath(QStringLiteral("org.quenlark.Quenlark-%1.instance").arg(getuid()));
}

SingleInstance::HandOver SingleInstance::handOver(const QString& endpoint,
                                                  const QStringList& absolutePaths, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(endpoint);
    if (!socket.waitForConnected(timeoutMs))
        return HandOver::noInstance;
    QJsonArray array;
    for (const QString& p : absolutePaths)
        array.append(p);
    const QByteArray body = QJsonDocument(array).toJson(QJsonDocument::Compact);
    // The receiver would drop a frame of this size, so nothing is written and the caller gets the
    // result for a failed exchange.
    if (body.size() > kMaxMessageBytes)
        return HandOver::unresponsive;
    QByteArray frame = kMagic;
    char len[4];
    qToBigEndian<quint32>(quint32(body.size()), len);
    frame.append(len, 4);
    frame.append(body);
    socket.write(frame);
    QElapsedTimer clock;
    clock.start();
    QByteArray reply;
    // The reply may arrive in pieces. Each round first drains the unsent bytes, then waits for
    // input, and each wait gets only the time left: with 3000 ms allowed and 1200 used, at most
    // 1800.
    while (!reply.contains('\n')) {
        const int left = timeoutMs - int(clock.elapsed());
        if (left <= 0)
            return HandOver::unresponsive;
        if (socket.bytesToWrite() > 0)
            socket.waitForBytesWritten(left);
        else if (!socket.waitForReadyRead(left))
            return HandOver::unresponsive;
        reply += socket.readAll();
    }
    return reply.startsWith(kAck) ? HandOver::delivered : HandOver::unresponsive;
}

bool SingleInstance::listen() {
    if (m_server)
        return true;
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by a crashed instance answers nobody; the caller has already checked that.
    QLocalServer::removeServer(m_endpoint);
    if (!server->listen(m_endpoint)) {
        m_error = server->errorString();
        // m_server is still null at this point, so a later call to listen() can try again.
        delete server;
        return false;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!peerIsSameUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // A peer that never finishes its message is dropped.
        QPointer<QLocalSocket> guard(socket);
        // The time runs from acceptance and is not extended by arriving data. The guard turns null
        // once the socket is deleted, so a late timer does nothing.
        QTimer::singleShot(kServerTimeoutMs, this, [guard] {
            if (guard)
                guard->abort();
        });
        // Bytes that came in before readyRead was connected may bring no further signal, so they
        // are read right away.
        if (socket->bytesAvailable() > 0)
            readFrom(socket);
    }
}

// Runs once for each arrival of data. An incomplete frame waits in a property of the socket, so
// each connection has its own buffer and it goes away with the socket.
void SingleInstance::readFrom(QLocalSocket* socket) {
    QByteArray buffer = socket->property("quenBuffer").toByteArray();
    buffer += socket->readAll();
    // The magic has 16 bytes and the length 4, so the body starts at byte 20.
    const qsizetype header = kMagic.size() + 4;
    if (buffer.size() > header + kMaxMessageBytes ||
        (buffer.size() >= kMagic.size() && !buffer.startsWith(kMagic))) {
        socket->abort();
        return;
    }
    if (buffer.size() < header) {
        socket->setProperty("quenBuffer", buffer);
        return;
    }
    const quint32 length = qFromBigEndian<quint32>(buffer.constData() + kMagic.size());
    if (length > quint32(kMaxMessageBytes)) {
        socket->abort();
        return;
    }
    // A body of 30 bytes needs 50 in all; with 45 present they are stored until the next
    // readyRead.
    if (buffer.size() < header + qsizetype(length)) {
        socket->setProperty("quenBuffer", buffer);
        return;
    }
    socket->setProperty("quenBuffer", QByteArray());
    const QStringList paths = decodePaths(buffer.mid(header, length));
    // The reply goes out before the signal, so the other launch need not wait while the slots open
    // its files.
    socket->write(kAck);
    socket->flush();
    socket->disconnectFromServer();
    emit filesReceived(paths);
}
