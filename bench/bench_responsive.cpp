// responsive: a project opened into a window of the default size (offscreen) and left to
// hydrate and enrich, while a timer on the main thread ticks every 5 ms and records the longest
// gap between two of its ticks: how long the window stopped answering at worst. It ends when
// every clip has its filmstrip (video) and its peaks (audio), or after the timeout (five minutes
// unless given).
//   quen-bench responsive [--timeout SECONDS] PROJECT.quen
// Prints the clip count, the seconds to hydrate and to enrich, the longest gap, how many gaps
// were over 50 ms, the most processor time the main thread spent between two ticks (on a
// loaded machine a gap also holds the time the thread waited for a processor, which that
// figure leaves out) and the resident memory, now and at its peak, once every strip and waveform is
// in. With QUEN_BENCH_TRACE set, each slow gap on standard error.
#include "bench.h"

#include "model/quen_document.h"
#include "platform/error.h"
#include "window/project_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTextStream>
#include <QTimer>

#include <ctime>

namespace {

constexpr int kTickMs = 5;
constexpr int kSlowMs = 50;
constexpr int kTimeoutSeconds = 300;

// Processor time of the calling thread, in milliseconds.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Resident memory from the kernel's own count, in MiB: "VmRSS" now, "VmHWM" the most the
// process has had; 0 when unknown.
double residentMiB(const QByteArray& field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

bool enriched(const Project& project) {
    if (project.isHydrating())
        return false;
    for (const Clip& c : project.clips()) {
        if (c.isMissing)
            continue;
        // A strip that cannot be made is stored empty: its arrival is not visible, so a video
        // clip counts once its waveform (or, without audio, any strip) is there.
        if (c.hasAudio && !c.waveformPeaks)
            return false;
        if (c.hasVideo && !c.hasAudio && c.filmstrip.isEmpty())
            return false;
    }
    return true;
}

int benchResponsive(const QStringList& argsIn) {
    QStringList args = argsIn;
    int timeoutSeconds = kTimeoutSeconds;
    if (const int i = int(args.indexOf("--timeout")); i >= 0 && i + 1 < args.size()) {
        timeoutSeconds = std::clamp(args[i + 1].toInt(), 1, 3600);
        args.remove(i, 2);
    }
    if (args.size() != 1) {
        QTextStream(stderr) << "usage: quen-bench responsive [--timeout SECONDS] PROJECT.quen\n";
        return 2;
    }
    const bool trace = qEnvironmentVariableIsSet("QUEN_BENCH_TRACE");
    {
        // The start-up of the process (fonts, the first window) is not the project's opening.
        Project empty;
        ProjectWindow warmUp(empty);
        warmUp.resizeToDefaultContent();
        warmUp.show();
        QEventLoop settle;
        QTimer::singleShot(300, &settle, &QEventLoop::quit);
        settle.exec();
    }
    QElapsedTimer clock;
    clock.start();
    double longest = 0;
    double busiest = 0; // processor time between two ticks, ms
    int slow = 0;
    qint64 last = clock.nsecsElapsed();
    double lastCpu = threadCpuMs();
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(kTickMs);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double cpu = threadCpuMs();
        const double gap = double(now - last) / 1e6;
        const double busy = cpu - lastCpu;
        last = now;
        lastCpu = cpu;
        longest = std::max(longest, gap);
        busiest = std::max(busiest, busy);
        slow += gap > kSlowMs ? 1 : 0;
        if (trace && gap > kSlowMs)
            QTextStream(stderr) << "gap " << QString::number(gap, 'f', 0) << " ms (busy "
                                << QString::number(busy, 'f', 0) << " ms) ending at "
                                << QString::number(double(now) / 1e9, 'f', 2) << " s\n";
    });
    ticks.start();

    std::unique_ptr<QuenDocument> document;
    try {
        document = QuenDocument::fromFile(args.first());
    } catch (const QuenError& e) {
        QTextStream(stderr) << "responsive: " << e.message() << '\n';
        return 1;
    }
    Project* project = document->project();
    ProjectWindow window(*project);
    window.resizeToDefaultContent();
    window.show();

    double hydrated = -1;
    double done = -1;
    QEventLoop loop;
    // The scan of every clip is the bench's own work: on a change it runs at most every 20 ms
    // (the poll catches the last one), so that a burst of arrivals does not charge the window
    // for thousands of scans.
    QElapsedTimer sinceScan;
    const auto check = [&] {
        if (sinceScan.isValid() && sinceScan.elapsed() < 20 && done < 0 && hydrated >= 0)
            return;
        sinceScan.start();
        if (hydrated < 0 && !project->isHydrating()) {
            hydrated = double(clock.nsecsElapsed()) / 1e9;
            if (trace)
                QTextStream(stderr)
                    << "hydrated at " << QString::number(hydrated, 'f', 2) << " s\n";
        }
        if (done < 0 && enriched(*project)) {
            done = double(clock.nsecsElapsed()) / 1e9;
            loop.quit();
        }
    };
    QObject::connect(project, &Project::clipsChanged, &loop, check);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        sinceScan.invalidate();
        check();
    });
    poll.start(100);
    QTimer::singleShot(timeoutSeconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    // A little longer: the last arrivals' repaints belong to the work.
    QTimer::singleShot(500, &loop, &QEventLoop::quit);
    loop.exec();

    QTextStream(stdout) << "clips=" << project->clips().size()
                        << " hydrate_seconds=" << QString::number(hydrated, 'f', 2)
                        << " enrich_seconds=" << QString::number(done, 'f', 2)
                        << " longest_gap_ms=" << QString::number(longest, 'f', 1) << " gaps_over_"
                        << kSlowMs << "ms=" << slow
                        << " busiest_ms=" << QString::number(busiest, 'f', 1)
                        << " rss_mib=" << QString::number(residentMiB("VmRSS"), 'f', 1)
                        << " peak_rss_mib=" << QString::number(residentMiB("VmHWM"), 'f', 1)
                        << '\n';
    return done >= 0 ? 0 : 1;
}

} // namespace

QUEN_BENCH("responsive", benchResponsive);
