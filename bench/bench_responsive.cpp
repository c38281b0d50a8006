// responsive: a project opened into a window of the default size (offscreen) and left to
// hydrate and enrich, while a timer on the main thread ticks every 5 ms and records the longest
// gap between two of its ticks: how long the window stopped answering at worst. It ends when
// every clip has its filmstrip (video) and its peaks (audio), or after five minutes.
//   quen-bench responsive PROJECT.quen
// Prints the clip count, the seconds to hydrate and to enrich, the longest gap and how many
// gaps were over 50 ms.
#include "bench.h"

#include "model/quen_document.h"
#include "platform/error.h"
#include "window/project_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTextStream>
#include <QTimer>

namespace {

constexpr int kTickMs = 5;
constexpr int kSlowMs = 50;
constexpr int kTimeoutMs = 300000;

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

int benchResponsive(const QStringList& args) {
    if (args.size() != 1) {
        QTextStream(stderr) << "usage: quen-bench responsive PROJECT.quen\n";
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    double longest = 0;
    int slow = 0;
    qint64 last = clock.nsecsElapsed();
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(kTickMs);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double gap = double(now - last) / 1e6;
        last = now;
        longest = std::max(longest, gap);
        slow += gap > kSlowMs ? 1 : 0;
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
    const auto check = [&] {
        if (hydrated < 0 && !project->isHydrating())
            hydrated = double(clock.nsecsElapsed()) / 1e9;
        if (done < 0 && enriched(*project)) {
            done = double(clock.nsecsElapsed()) / 1e9;
            loop.quit();
        }
    };
    QObject::connect(project, &Project::clipsChanged, &loop, check);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    poll.start(100);
    QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    // A little longer: the last arrivals' repaints belong to the work.
    QTimer::singleShot(500, &loop, &QEventLoop::quit);
    loop.exec();

    QTextStream(stdout) << "clips=" << project->clips().size()
                        << " hydrate_seconds=" << QString::number(hydrated, 'f', 2)
                        << " enrich_seconds=" << QString::number(done, 'f', 2)
                        << " longest_gap_ms=" << QString::number(longest, 'f', 1)
                        << " gaps_over_" << kSlowMs << "ms=" << slow << '\n';
    return done >= 0 ? 0 : 1;
}

} // namespace

QUEN_BENCH("responsive", benchResponsive);
