// seek: the playhead moved over one file, paused, as the preview sees it.
//
//   quen-bench seek [--limit WxH] [--frames N] [--fps F] FILE FORWARD_FROM BACKWARD_FROM
// A seek every 16 ms, 1/F s apart, with no pause between them, once forward and once backward
// (each on a fresh player that shows its starting picture first). A seek's latency is the time
// from it to the first picture on screen after it. Prints one line per direction with the
// median, the 90th percentile and the largest latency; with QUEN_BENCH_SEEK_TRACE set, every
// latency in order on standard error.
//
//   quen-bench seek drag [--limit WxH] [--ticks N] [--stops M] FILE FROM STEP
// A drag: M runs of N seeks, one every 16 ms, STEP seconds apart (negative: backward), each
// run ending with the pointer stopped until its exact picture is on screen. Prints the
// intervals between pictures while the pointer moves (from its first seek to its last, both
// ends counted), the pictures that lay ahead of the pointer (after it in a forward drag,
// before its picture in a backward one) when they showed, and the time from each stop to its
// exact picture.
//
//   quen-bench seek clicks [--limit WxH] FILE T1,T2,...
// Clicks: a seek to each time in turn, the next one a quarter second after the exact picture
// of the one before is on screen. Prints the median and the 90th percentile of the time from
// a click to its exact picture; with QUEN_BENCH_SEEK_TRACE set, every time in order on
// standard error.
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

double nowMs(const QElapsedTimer& clock) {
    return double(clock.nsecsElapsed()) / 1e6;
}

QList<double> sorted(QList<double> v) {
    std::sort(v.begin(), v.end());
    return v;
}
double quantile(const QList<double>& values, double q) {
    const QList<double> v = sorted(values);
    if (v.isEmpty())
        return 0;
    const qsizetype i =
        std::clamp<qsizetype>(qsizetype(std::ceil(q * double(v.size()))) - 1, 0, v.size() - 1);
    return v[i];
}
double median(const QList<double>& values) {
    const QList<double> v = sorted(values);
    if (v.isEmpty())
        return 0;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

av::Composition oneFile(const QString& path, double seconds) {
    av::Composition composition;
    av::Track video;
    video.type = av::MediaType::video;
    av::Edit e;
    e.sourcePath = path;
    e.timelineDuration = e.sourceDuration = av::ticksFromSeconds(seconds);
    video.edits << e;
    composition.tracks << video;
    return composition;
}

bool exactAt(const av::Player& player, double t) {
    return player.currentFrameStart() <= t + 1e-9 && player.currentFrameEnd() > t + 1e-9;
}

// Waits for a picture on screen that is the exact one at the player's current time.
bool waitExact(av::Player& player, int timeoutMs) {
    QEventLoop loop;
    bool ok = false;
    QObject::connect(&player, &av::Player::frameChanged, &loop, [&] {
        if (exactAt(player, player.currentTime())) {
            ok = true;
            loop.quit();
        }
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return ok;
}

void pause(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Options {
    QSize limit{800, 450};
    int ticks = 10;
    int stops = 9;
};

// "--name VALUE" taken out of the arguments and given to `apply`, when it is there.
template <typename Apply>
void takeOption(QStringList& args, const char* name, Apply apply) {
    const int i = int(args.indexOf(QString::fromLatin1(name)));
    if (i >= 0 && i + 1 < args.size()) {
        apply(args[i + 1]);
        args.remove(i, 2);
    }
}

// "WxH", or `otherwise` when it is not that.
QSize sizeOption(const QString& v, QSize otherwise) {
    const QStringList wh = v.split('x');
    return wh.size() == 2 ? QSize(wh[0].toInt(), wh[1].toInt()) : otherwise;
}

bool takeOptions(QStringList& args, Options& o) {
    const auto option = [&](const char* name, auto apply) { takeOption(args, name, apply); };
    option("--limit", [&](const QString& v) { o.limit = sizeOption(v, o.limit); });
    option("--ticks", [&](const QString& v) { o.ticks = std::clamp(v.toInt(), 1, 10000); });
    option("--stops", [&](const QString& v) { o.stops = std::clamp(v.toInt(), 1, 1000); });
    return true;
}

int benchDrag(QStringList args) {
    Options o;
    takeOptions(args, o);
    bool okFrom = false, okStep = false;
    const double from = args.value(1).toDouble(&okFrom);
    const double step = args.value(2).toDouble(&okStep);
    if (args.size() != 3 || !okFrom || !okStep || step == 0) {
        QTextStream(stderr) << "usage: quen-bench seek drag [--limit WxH] [--ticks N] "
                               "[--stops M] FILE FROM STEP\n";
        return 2;
    }
    const av::SourceInfo info = av::probeSource(args[0]);
    if (!info.opened || !info.hasVideo || info.durationSeconds <= 0) {
        QTextStream(stderr) << "seek: cannot read " << args[0] << '\n';
        return 1;
    }
    av::PlayerOptions options;
    options.audio = false;
    av::Player player(oneFile(args[0], info.durationSeconds), std::nullopt, options);
    player.setPictureLimit(o.limit);
    player.seek(from);
    if (!waitExact(player, 10000)) {
        QTextStream(stderr) << "seek: no first picture\n";
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    QList<double> intervals, stopMs;
    int pictures = 0, wrong = 0, unanswered = 0;
    double pointer = from;
    bool moving = false;
    double lastEvent = 0; // the last picture or the first seek of the run
    QObject::connect(&player, &av::Player::frameChanged, &player, [&] {
        const bool ahead = step > 0 ? player.currentFrameStart() > pointer + 1e-9
                                    : player.currentFrameEnd() <= pointer + 1e-9;
        wrong += ahead ? 1 : 0;
        if (moving) {
            const double now = nowMs(clock);
            intervals << now - lastEvent;
            lastEvent = now;
            ++pictures;
        }
    });
    for (int run = 0; run < o.stops; ++run) {
        QEventLoop loop;
        int issued = 0;
        QTimer ticks;
        ticks.setTimerType(Qt::PreciseTimer);
        ticks.setInterval(kIntervalMs);
        QObject::connect(&ticks, &QTimer::timeout, &loop, [&] {
            const double now = nowMs(clock);
            if (issued == 0) {
                moving = true;
                lastEvent = now;
            }
            pointer = std::clamp(pointer + step, 0.0, info.durationSeconds);
            player.seek(pointer);
            pointer = player.currentTime();
            if (++issued == o.ticks) {
                intervals << now - lastEvent; // the last stretch of the drag counts
                moving = false;
                ticks.stop();
                loop.quit();
            }
        });
        ticks.start();
        loop.exec();
        const double stoppedAt = nowMs(clock);
        if (waitExact(player, 5000)) {
            stopMs << nowMs(clock) - stoppedAt;
        } else {
            ++unanswered;
            stopMs << 5000;
        }
    }
    QTextStream(stdout) << "step=" << step << " seeks=" << o.ticks * o.stops
                        << " pictures=" << pictures
                        << " interval_median_ms=" << QString::number(median(intervals), 'f', 2)
                        << " interval_p90_ms=" << QString::number(quantile(intervals, 0.9), 'f', 2)
                        << " interval_max_ms=" << QString::number(quantile(intervals, 1), 'f', 2)
                        << " wrong_side=" << wrong << " stops=" << o.stops
                        << " stop_median_ms=" << QString::number(median(stopMs), 'f', 2)
                        << " stop_p90_ms=" << QString::number(quantile(stopMs, 0.9), 'f', 2)
                        << " unanswered=" << unanswered << '\n';
    return 0;
}

int benchClicks(QStringList args) {
    Options o;
    takeOptions(args, o);
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: quen-bench seek clicks [--limit WxH] FILE T1,T2,...\n";
        return 2;
    }
    const av::SourceInfo info = av::probeSource(args[0]);
    if (!info.opened || !info.hasVideo || info.durationSeconds <= 0) {
        QTextStream(stderr) << "seek: cannot read " << args[0] << '\n';
        return 1;
    }
    QList<double> times;
    for (const QString& t : args[1].split(',', Qt::SkipEmptyParts))
        times << t.toDouble();
    av::PlayerOptions options;
    options.audio = false;
    av::Player player(oneFile(args[0], info.durationSeconds), std::nullopt, options);
    player.setPictureLimit(o.limit);
    player.seek(0);
    waitExact(player, 10000);
    QList<double> latency;
    int unanswered = 0;
    QElapsedTimer clock;
    for (double t : times) {
        pause(250);
        clock.start();
        player.seek(t);
        if (waitExact(player, 5000)) {
            latency << nowMs(clock);
        } else {
            ++unanswered;
            latency << 5000;
        }
    }
    if (qEnvironmentVariableIsSet("QUEN_BENCH_SEEK_TRACE")) {
        QTextStream err(stderr);
        for (double ms : latency)
            err << QString::number(ms, 'f', 1) << ' ';
        err << '\n';
    }
    QTextStream(stdout) << "clicks=" << times.size()
                        << " median_ms=" << QString::number(median(latency), 'f', 2)
                        << " p90_ms=" << QString::number(quantile(latency, 0.9), 'f', 2)
                        << " max_ms=" << QString::number(quantile(latency, 1), 'f', 2)
                        << " unanswered=" << unanswered << '\n';
    return 0;
}

int benchSeek(const QStringList& argsIn) {
    QStringList args = argsIn;
    if (args.value(0) == QLatin1String("drag"))
        return benchDrag(args.mid(1));
    if (args.value(0) == QLatin1String("clicks"))
        return benchClicks(args.mid(1));
    QSize limit(800, 450);
    int frames = 90;
    double fps = 30;
    const auto option = [&](const char* name, auto apply) { takeOption(args, name, apply); };
    option("--limit", [&](const QString& v) { limit = sizeOption(v, limit); });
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
