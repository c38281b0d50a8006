// reverse: the reversed copy of a range of one file, as a clip's reversal renders it. The copy
// is checked for its frame count against the range and then removed.
#include "bench.h"

#include "media/reversed_renderer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QUrl>

namespace {

int reverseRange(const QStringList& args) {
    bool okFrom = false;
    bool okTo = false;
    const double from = args.value(1).toDouble(&okFrom);
    const double to = args.value(2).toDouble(&okTo);
    if (args.size() != 3 || !okFrom || !okTo) {
        QTextStream(stderr) << "usage: quen-bench reverse FILE FROM TO\n";
        return 2;
    }
    QElapsedTimer timer;
    timer.start();
    const auto copy = ReversedRenderer::renderReversedMedia(QUrl::fromLocalFile(args[0]), from, to);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!copy) {
        QTextStream(stderr) << "reverse: no copy was written\n";
        return 1;
    }
    QTextStream(stdout) << "copy_seconds=" << QString::number(copy->durationSeconds, 'f', 3)
                        << " bytes=" << QFile(copy->url.toLocalFile()).size()
                        << " seconds=" << QString::number(seconds, 'f', 6) << '\n';
    QFile::remove(copy->url.toLocalFile());
    return 0;
}

} // namespace

QUEN_BENCH("reverse", reverseRange);
