// probe: the media probe with its thumbnail over every file given, in one process.
// filmstrip: the 24-frame filmstrip of one file (reading its duration is not timed), and how
// many generators made it.
#include "bench.h"

#include "av/asset.h"
#include "model/clip.h"
#include "model/clip_probe.h"
#include "platform/error.h"

#include <QElapsedTimer>
#include <QTextStream>
#include <QUrl>
#include <QUuid>

namespace {

int probeFiles(const QStringList& files) {
    QTextStream out(stdout);
    QElapsedTimer timer;
    timer.start();
    int thumbnails = 0;
    for (const QString& file : files) {
        try {
            const Clip clip =
                Clip::probe(QUrl::fromLocalFile(file), std::nullopt, QUuid::createUuid());
            thumbnails += clip.thumbnail ? 1 : 0;
        } catch (const QuenError& e) {
            QTextStream(stderr) << "probe: " << e.message() << '\n';
            return 1;
        }
    }
    out << "files=" << files.size() << " thumbnails=" << thumbnails
        << " seconds=" << QString::number(timer.nsecsElapsed() / 1e9, 'f', 6) << '\n';
    return 0;
}

int filmstripOf(const QStringList& args) {
    if (args.size() != 1) {
        QTextStream(stderr) << "usage: quen-bench filmstrip FILE\n";
        return 2;
    }
    const QUrl url = QUrl::fromLocalFile(args.first());
    // The strip needs the duration alone: no thumbnail is made first.
    double duration = 0;
    try {
        duration = av::Asset(url).durationSeconds();
    } catch (const QuenError& e) {
        QTextStream(stderr) << "filmstrip: " << e.message() << '\n';
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    const QList<ImageRef> frames = Clip::generateFilmstrip(url, duration);
    const double seconds = timer.nsecsElapsed() / 1e9;
    QTextStream(stdout) << "frames=" << frames.size()
                        << " generators=" << filmstrip::generatorCount(filmstrip::frameCount(duration))
                        << " seconds=" << QString::number(seconds, 'f', 6) << '\n';
    return frames.isEmpty() ? 1 : 0;
}

} // namespace

QUEN_BENCH("probe", probeFiles);
QUEN_BENCH("filmstrip", filmstripOf);
