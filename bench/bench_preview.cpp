// preview: plays the given files back to back as one composition in real time, headless, and
// reports the pictures shown and dropped; then, paused, seeks to the given composition times
// and reports the median time from the seek to its picture being on screen; then plays for a
// second right after a seek (0, 50, 100 and 200 ms after it, at every fourth of those times)
// and reports the pictures dropped in those seconds.
//   quen-bench preview [--seeks T1,T2,...] FILE...
#include "av/composition_reader.h"
#include "av/player.h"
#include "bench.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

int benchPreview(const QStringList& argsIn) {
    QStringList args = argsIn;
    QList<double> seeks;
    const int s = int(args.indexOf("--seeks"));
    if (s >= 0 && s + 1 < args.size()) {
        for (const QString& t : args[s + 1].split(',', Qt::SkipEmptyParts))
            seeks << t.toDouble();
        args.remove(s, 2);
    }
    QTextStream out(stdout);
    if (args.isEmpty()) {
        QTextStream(stderr) << "usage: quen-bench preview [--seeks T1,T2,...] FILE...\n";
        return 2;
    }

    av::Composition composition;
    av::Track video, audio;
    video.type = av::MediaType::video;
    audio.type = av::MediaType::audio;
    int64_t at = 0;
    double expectedFrames = 0;
    for (const QString& file : args) {
        const av::SourceInfo info = av::probeSource(file);
        if (!info.opened || !info.hasVideo || info.durationSeconds <= 0) {
            QTextStream(stderr) << "preview: cannot read " << file << '\n';
            return 1;
        }
        av::Edit e;
        e.sourcePath = file;
        e.timelineStart = at;
        e.timelineDuration = e.sourceDuration =
            av::ticksFromSeconds(std::floor(info.durationSeconds));
        video.edits << e;
        if (info.hasAudio)
            audio.edits << e;
        at += e.timelineDuration;
        expectedFrames += std::floor(info.durationSeconds) * 30;
    }
    composition.tracks << video;
    if (!audio.edits.isEmpty())
        composition.tracks << audio;

    // Real-time playback from the start to the end.
    av::Player player(composition);
    QEventLoop loop;
    QObject::connect(&player, &av::Player::playedToEnd, &loop, &QEventLoop::quit);
    QTimer::singleShot(int(player.duration() * 1000) + 20000, &loop, &QEventLoop::quit);
    QElapsedTimer wall;
    wall.start();
    {
        // Let the first picture arrive before the clock starts, as a window would.
        QEventLoop first;
        QObject::connect(&player, &av::Player::frameChanged, &first, &QEventLoop::quit);
        QTimer::singleShot(5000, &first, &QEventLoop::quit);
        if (player.currentFrame().isNull())
            first.exec();
    }
    player.play();
    loop.exec();
    const double playSeconds = double(wall.nsecsElapsed()) / 1e9;
    const av::Player::Stats stats = player.stats();

    // Seeks while paused: time from seek() to its picture on screen.
    QList<double> latencies;
    for (double t : seeks) {
        QEventLoop settle;
        QTimer::singleShot(150, &settle, &QEventLoop::quit); // let the read-ahead finish
        settle.exec();
        QEventLoop wait;
        QElapsedTimer timer;
        const QMetaObject::Connection c =
            QObject::connect(&player, &av::Player::frameChanged, &wait, &QEventLoop::quit);
        QTimer::singleShot(5000, &wait, &QEventLoop::quit);
        timer.start();
        player.seek(t);
        wait.exec();
        latencies << double(timer.nsecsElapsed()) / 1e6;
        QObject::disconnect(c);
    }
    std::sort(latencies.begin(), latencies.end());
    const double median =
        latencies.isEmpty() ? 0
        : latencies.size() % 2
            ? latencies[latencies.size() / 2]
            : (latencies[latencies.size() / 2 - 1] + latencies[latencies.size() / 2]) / 2;

    // Play right after a paused seek, 0 to 200 ms later: the pictures dropped in the first
    // second of playing, from when its first picture shows.
    qint64 afterSeekDropped = 0;
    int afterSeekTrials = 0;
    for (int delay : {0, 50, 100, 200}) {
        for (qsizetype i = 0; i < seeks.size(); i += 4) {
            const double t = std::min(seeks[i], player.duration() - 1.5);
            player.seek(t);
            QEventLoop pause;
            QTimer::singleShot(delay, &pause, &QEventLoop::quit);
            pause.exec();
            const qint64 before = player.stats().dropped;
            player.play();
            QEventLoop second;
            QElapsedTimer started;
            QObject::connect(&player, &av::Player::frameChanged, &second, [&] {
                if (!started.isValid() && player.currentTime() > t)
                    started.start();
                if (started.isValid() && started.elapsed() >= 1000)
                    second.quit();
            });
            QTimer::singleShot(5000, &second, &QEventLoop::quit);
            second.exec();
            player.pause();
            afterSeekDropped += player.stats().dropped - before;
            ++afterSeekTrials;
        }
    }

    const double total = double(stats.shown + stats.dropped);
    out << QStringLiteral("frames=%1 shown=%2 dropped=%3 dropped_pct=%4 play_seconds=%5 "
                          "clock=%6 seeks=%7 seek_median_ms=%8 after_seek_trials=%9 "
                          "after_seek_dropped=%10")
               .arg(expectedFrames)
               .arg(stats.shown)
               .arg(stats.dropped)
               .arg(total > 0 ? 100.0 * double(stats.dropped) / total : 0.0, 0, 'f', 2)
               .arg(playSeconds, 0, 'f', 2)
               .arg(player.isAudioClock() ? "audio" : "monotonic")
               .arg(latencies.size())
               .arg(median, 0, 'f', 1)
               .arg(afterSeekTrials)
               .arg(afterSeekDropped)
        << '\n';
    return 0;
}

} // namespace

QUEN_BENCH("preview", benchPreview);
