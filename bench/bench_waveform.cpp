// waveform: the peak envelope of one file's first audio track, at the count the clip bars ask
// for (200 a second, at least 1600).
#include "bench.h"

#include "media/waveform.h"

#include <QElapsedTimer>
#include <QTextStream>
#include <QUrl>

#include <algorithm>

namespace {

int peaksOf(const QStringList& args) {
    bool ok = false;
    const double duration = args.value(1).toDouble(&ok);
    if (args.size() != 2 || !ok || !(duration > 0) || duration > 1e6) {
        QTextStream(stderr) << "usage: quen-bench waveform FILE DURATION_SECONDS\n";
        return 2;
    }
    const int count = std::max(int(duration * 200), 1600);
    QElapsedTimer timer;
    timer.start();
    const auto peaks = Waveform::extractPeaks(QUrl::fromLocalFile(args[0]), count);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!peaks) {
        QTextStream(stderr) << "waveform: no peaks\n";
        return 1;
    }
    const float loudest = *std::max_element(peaks->begin(), peaks->end());
    QTextStream(stdout) << "peaks=" << peaks->size() << " loudest=" << loudest
                        << " seconds=" << QString::number(seconds, 'f', 6) << '\n';
    return 0;
}

} // namespace

QUEN_BENCH("waveform", peaksOf);
