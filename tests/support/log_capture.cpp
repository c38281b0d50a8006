/*
 * Routes each Qt message, under a mutex, either into the shared list of lines or on to the handler
 * installed before. A new capture sets the category and empties the list; its end puts the
 * previous handler back. The readers work on a copy of the list.
 */
#include "support/log_capture.h"

#include <QMutex>

namespace support {

namespace {

struct State {
    QMutex mutex;
    QByteArray category;
    QList<LogCapture::Line> lines;
    QtMessageHandler previous = nullptr;
};

State& state() {
    static State s;
    return s;
}

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    State& s = state();
    QMutexLocker lock(&s.mutex);
    if (s.category.isEmpty() || (context.category && s.category == context.category)) {
        s.lines.append({type, message});
        return;
    }
    const QtMessageHandler previous = s.previous;
    // Released first, so that a slow previous handler does not hold up other threads that log.
    lock.unlock();
    if (previous)
        previous(type, context, message);
}

} // namespace

LogCapture::LogCapture(const char* category) {
    State& s = state();
    // Held until s.previous is set, so a message arriving right after the installation waits for
    // it.
    QMutexLocker lock(&s.mutex);
    s.category = category;
    s.lines.clear();
    m_previous = qInstallMessageHandler(&handle);
    s.previous = m_previous;
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(m_previous);
}

QList<LogCapture::Line> LogCapture::lines() const {
    QMutexLocker lock(&state().mutex);
    return state().lines;
}

QStringList LogCapture::texts() const {
    QStringList out;
    for (const Line& line : lines())
        out << line.text;
    return out;
}

QStringList LogCapture::startingWith(const QString& prefix) const {
    QStringList out;
    for (const QString& text : texts())
        if (text.startsWith(prefix))
            out << text;
    return out;
}

} // namespace support
