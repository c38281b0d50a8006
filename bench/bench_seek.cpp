// seek: the playhead dragged over one file, paused, as the preview sees it: a seek every 16 ms,
// one frame apart, with no pause between them, once forward and once backward (each on a fresh
// player that shows its starting picture first). A seek's latency is the time from it to the
// first picture on screen that answers it or a later seek of the drag (a picture that lands
// after newer seeks answers the newest: the player shows only that one).
//   quen-bench seek [--limit WxH] [--frames N] [--fps F] FILE FORWARD_FROM BACKWARD_FROM
// Prints one line per direction with the median, the 90th percentile and the largest latency;
// with QUEN_BENCH_SEEK_TRACE set, every latency in order on standard error.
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

constexpr int kIntervalMs = 16;

struct Figures {
    double median = 0;
    double p90 = 0;
    double max = 0;
    int answered = 0;
};

Figures drag(const av::Composition& composition, QSize limit, double from, double step, int count) {
    av::PlayerOptions options;
    options.audio = false;
    av::Player player(composition, std::nullopt, options);
    player.setPictureLimit(limit);
    {
        QEventLoop first;
        QObject::connect(&player, &av::Player::frameChanged, &first, &QEventLoop::quit);
        QTimer::singleShot(10000, &first, &QEventLoop::quit);
        player.seek(from);
        first.exec();
    }

    QElapsedTimer clock;
    clock.start();
    QList<double> issued;  // ms since the start, per seek
    QList<double> latency; // ms, per seek; negative until answered
    int answeredUpTo = 0;  // seeks before this index have their answer
    QEventLoop loop;
    QObject::connect(&player, &av::Player::frameChanged, &loop, [&] {
        const double now = double(clock.nsecsElapsed()) / 1e6;
        for (; answeredUpTo < issued.size(); ++answeredUpTo)
            latency[answeredUpTo] = now - issued[answeredUpTo];
        if (answeredUpTo == count)
            loop.quit();
    });
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(kIntervalMs);
    QObject::connect(&ticks, &QTimer::timeout, &loop, [&] {
        if (issued.size() == count) {
            ticks.stop();
            return;
        }
        issued << double(clock.nsecsElapsed()) / 1e6;
        latency << -1;
        player.seek(from + step * double(issued.size()));
    });
    QTimer::singleShot(count * kIntervalMs + 10000, &loop, &QEventLoop::quit);
    ticks.start();
    loop.exec();

    if (qEnvironmentVariableIsSet("QUEN_BENCH_SEEK_TRACE")) {
        QTextStream err(stderr);
        for (double ms : latency)
            err << QString::number(ms, 'f', 0) << ' ';
        err << '\n';
    }
    Figures f;
    QList<double> done;
    for (double ms : latency)
        if (ms >= 0)
            done << ms;
    f.answered = int(done.size());
    if (done.isEmpty())
        return f;
    std::sort(done.begin(), done.end());
    const auto at = [&](double q) {
        const qsizetype i = std::clamp<qsizetype>(qsizetype(std::ceil(q * double(done.size()))) - 1,
                                                  0, done.size() - 1);
        return done[i];
    };
    f.median = done.size() % 2 ? done[done.size() / 2]
                               : (done[done.size() / 2 - 1] + done[done.size() / 2]) / 2;
    f.p90 = at(0.9);
    f.max = done.last();
    return f;
}

int benchSeek(const QStringList& argsIn) {
    QStringList args = argsIn;
    QSize limit(800, 450);
    int frames = 90;
    double fps = 30;
    const auto option = [&](const char* name, auto apply) {
        const int i = int(args.indexOf(QString::fromLatin1(name)));
        if (i >= 0 && i + 1 < args.size()) {
            apply(args[i + 1]);
            args.remove(i, 2);
        }
    };
    option("--limit", [&](const QString& v) {
        const QStringList wh = v.split('x');
        if (wh.size() == 2)
            limit = QSize(wh[0].toInt(), wh[1].toInt());
    });
    option("--frames", [&](const QString& v) { frames = std::clamp(v.toInt(), 1, 10000); });
    option("--fps", [&](const QString& v) { fps = v.toDouble() > 0 ? v.toDouble() : 30; });
    bool okForward = false;
    bool okBackward = false;
    const double forward = args.value(1).toDouble(&okForward);
    const double backward = args.value(2).toDouble(&okBackward);
    if (args.size() != 3 || !okForward || !okBackward) {
        QTextStream(stderr) << "usage: quen-bench seek [--limit WxH] [--frames N] [--fps F] FILE "
                               "FORWARD_FROM BACKWARD_FROM\n";
        return 2;
    }
    const av::SourceInfo info = av::probeSource(args[0]);
    if (!info.opened || !info.hasVideo || info.durationSeconds <= 0) {
        QTextStream(stderr) << "seek: cannot read " << args[0] << '\n';
        return 1;
    }
    av::Composition composition;
    av::Track video;
    video.type = av::MediaType::video;
    av::Edit e;
    e.sourcePath = args[0];
    e.timelineDuration = e.sourceDuration = av::ticksFromSeconds(info.durationSeconds);
    video.edits << e;
    composition.tracks << video;

    QTextStream out(stdout);
    for (const auto& [name, from, step] : {std::tuple{"forward", forward, 1.0 / fps},
                                           std::tuple{"backward", backward, -1.0 / fps}}) {
        const Figures f = drag(composition, limit, from, step, frames);
        out << "direction=" << name << " seeks=" << frames << " answered=" << f.answered
            << " median_ms=" << QString::number(f.median, 'f', 2)
            << " p90_ms=" << QString::number(f.p90, 'f', 2)
            << " max_ms=" << QString::number(f.max, 'f', 2) << '\n';
        out.flush();
    }
    return 0;
}

} // namespace

QUEN_BENCH("seek", benchSeek);
