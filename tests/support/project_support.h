#pragma once
// Hand-built clips and small checks shared by the Project test programs.
#include "model/project.h"
#include "platform/work_pool.h"

#include <QCoreApplication>
#include <QTest>
#include <QThreadPool>

namespace projtest {

// A clip of a file with video and audio, placed at `start`, playing source [in, out].
inline Clip clip(double start, double in, double out, double rate = 1.0) {
    Clip c;
    c.id = QUuid::createUuid();
    c.url = QUrl::fromLocalFile(
        QStringLiteral("/nonexistent/quen-test/%1.mp4").arg(c.id.toString(QUuid::WithoutBraces)));
    c.displayName = c.url.fileName();
    c.hasVideo = true;
    c.hasAudio = true;
    c.fullDurationSeconds = std::max(out, 0.0) + 20.0;
    c.frameRate = 30;
    c.naturalSize = QSizeF(320, 240);
    c.inSeconds = in;
    c.outSeconds = out;
    c.rateMultiplier = rate;
    c.startOnTimeline = start;
    c.fingerprint = QStringLiteral("v:1635148593:320x240");
    return c;
}

// Same, of a file without video.
inline Clip audioClip(double start, double in, double out) {
    Clip c = clip(start, in, out);
    c.hasVideo = false;
    c.frameRate = 0;
    c.naturalSize = QSizeF(0, 0);
    c.fingerprint = QStringLiteral("a:1633772320");
    return c;
}

inline Clip with(Clip c, const std::function<void(Clip&)>& change) {
    change(c);
    return c;
}

inline QList<QUuid> ids(const QList<Clip>& clips) {
    QList<QUuid> out;
    for (const Clip& c : clips)
        out << c.id;
    return out;
}

// A hand-built clip of a real media file, so that the tails of split and unlink can load it.
inline Clip fileClip(const QString& path, double start, double in, double out,
                     double fullDuration) {
    Clip c = clip(start, in, out);
    c.url = QUrl::fromLocalFile(path);
    c.displayName = c.url.fileName();
    c.fullDurationSeconds = fullDuration;
    return c;
}

// Lets every clip load finish and its tail land on the main thread.
inline void settle() {
    for (int i = 0; i < 3; ++i) {
        QThreadPool::globalInstance()->waitForDone();
        workPool()->waitForDone();
        QTest::qWait(30);
    }
}

// Counts the calls of the project's change hook.
struct HookCounter {
    int calls = 0;
    void install(Project& p) {
        p.setDidChange([this] { ++calls; });
    }
};

} // namespace projtest
