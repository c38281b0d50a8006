#pragma once
// Layer src/platform: stand-ins for services of the operating system (the error type, string
// table, bookmarks, reveal in the file manager, reduce motion, single instance, updater) that
// every other folder uses. Threads: as each header says; most are callable from any thread.
// Includes nothing of ours outside this folder.
//
// The one exception type of the system. It derives from QException so that a
// failure thrown inside QtConcurrent::run reaches the awaiting coroutine as itself.
#include <QException>
#include <QString>

class QuenError : public QException {
public:
    explicit QuenError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }
    void raise() const override { throw *this; }
    QuenError* clone() const override { return new QuenError(*this); }

private:
    QString m_message;
    QByteArray m_utf8;
};
