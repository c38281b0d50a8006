#pragma once
// One running editor per user. The first launch listens on a per-user local socket; a later
// launch hands its files to it and exits. Only peers running as the same user are heard, and a
// message is bounded in size and time.
// Main thread only (the server delivers on the thread that owns it).
#include <QObject>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class HandOver {
        delivered,   // a running instance took the files
        noInstance,  // nobody listens: this process should become the instance
        unresponsive // an instance is there but did not answer in time
    };

    // `endpoint` is a socket path; tests pass their own so that they never meet a real editor.
    explicit SingleInstance(QString endpoint = defaultEndpoint(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // "$XDG_RUNTIME_DIR/org.quenlark.Quenlark.instance", or a per-uid name in the temporary
    // folder when there is no runtime folder.
    static QString defaultEndpoint();

    // Sends absolute file paths (possibly none) to the instance at `endpoint`. Blocking, at most
    // about `timeoutMs`.
    static HandOver handOver(const QString& endpoint, const QStringList& absolutePaths,
                             int timeoutMs = 3000);

    // Becomes the instance: removes a stale socket and listens. Returns false when the socket
    // cannot be made (errorString() says why); the editor then runs on its own.
    bool listen();
    QString errorString() const { return m_error; }
    const QString& endpoint() const { return m_endpoint; }

    // Largest message accepted, in bytes.
    static constexpr qsizetype kMaxMessageBytes = 1 << 20;

signals:
    // A later launch's files, absolute paths in its order; empty for a launch without files.
    void filesReceived(const QStringList& absolutePaths);

private:
    void accept();
    void readFrom(QLocalSocket* socket);

    QString m_endpoint;
    QString m_error;
    QLocalServer* m_server = nullptr;
};
