// open: a project file opened as a document and hydrated: every clip record probed (with its
// thumbnail) and stored. Prints the clip, missing and thumbnail counts and the seconds from
// reading the file to the stored clip list; enrichment that follows is not timed.
#include "bench.h"

#include "model/quen_document.h"
#include "platform/error.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

namespace {

int openProject(const QStringList& args) {
    if (args.size() != 1) {
        QTextStream(stderr) << "usage: quen-bench open PROJECT.quen\n";
        return 2;
    }
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QuenDocument> document;
    try {
        document = QuenDocument::fromFile(args.first());
    } catch (const QuenError& e) {
        QTextStream(stderr) << "open: " << e.message() << '\n';
        return 1;
    }
    Project* project = document->project();
    while (project->isHydrating())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = timer.nsecsElapsed() / 1e9;

    int missing = 0;
    int thumbnails = 0;
    for (const Clip& c : project->clips()) {
        missing += c.isMissing ? 1 : 0;
        thumbnails += c.thumbnail ? 1 : 0;
    }
    QTextStream(stdout) << "clips=" << project->clips().size() << " missing=" << missing
                        << " thumbnails=" << thumbnails
                        << " seconds=" << QString::number(seconds, 'f', 6) << '\n';
    return missing == 0 && thumbnails == project->clips().size() ? 0 : 1;
}

} // namespace

QUEN_BENCH("open", openProject);
