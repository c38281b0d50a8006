#pragma once
// Collects what is written through Qt's message handler while it exists, from any thread.
// With a category, only that logging category's messages are collected and every other one goes
// on to the handler installed before; without one, every message is collected and none shown.
// One capture at a time: the handler is process-wide.
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace support {

class LogCapture {
public:
    struct Line {
        QtMsgType type;
        QString text;
    };

    explicit LogCapture(const char* category = nullptr);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QList<Line> lines() const;
    QStringList texts() const;
    QStringList startingWith(const QString& prefix) const;

private:
    QtMessageHandler m_previous = nullptr;
};

} // namespace support
