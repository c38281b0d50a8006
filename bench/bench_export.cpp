// export: one export of pieces of files laid end to end, as the export run does it.
//   quen-bench export passthrough|reencode [--sync] DEST FILE:IN:OUT...
// Video and audio of each piece go on one video and one audio track, each as far as its file
// has it (audio only when DEST is .m4a or .wav); IN and OUT are seconds of the file. The
// seconds printed are the export's own, as the running editor spends them; with --sync they
// include writing everything to the disk afterwards.
#include "bench.h"

#include "av/composition.h"
#include "av/composition_reader.h"
#include "media/exporter.h"
#include "platform/error.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextStream>
#include <QUrl>

#include <unistd.h>

namespace {

int exportPieces(const QStringList& argsIn) {
    QTextStream err(stderr);
    QStringList args = argsIn;
    const bool syncAfter = args.size() > 1 && args[1] == u"--sync";
    if (syncAfter)
        args.removeAt(1);
    if (args.size() < 3 || (args[0] != u"passthrough" && args[0] != u"reencode")) {
        err << "usage: quen-bench export passthrough|reencode [--sync] DEST FILE:IN:OUT...\n";
        return 2;
    }
    const QString dest = QFileInfo(args[1]).absoluteFilePath();
    const bool audioOnly =
        dest.endsWith(u".wav", Qt::CaseInsensitive) || dest.endsWith(u".m4a", Qt::CaseInsensitive);
    av::Track video{av::MediaType::video, {}};
    av::Track audio{av::MediaType::audio, {}};
    int64_t at = 0;
    for (const QString& spec : args.mid(2)) {
        const QStringList parts = spec.split(u':');
        bool okIn = false, okOut = false;
        const double in = parts.value(1).toDouble(&okIn), out = parts.value(2).toDouble(&okOut);
        if (parts.size() != 3 || !okIn || !okOut || out <= in) {
            err << "export: bad piece " << spec << '\n';
            return 2;
        }
        const av::Edit e{QFileInfo(parts[0]).absoluteFilePath(), at, av::ticksFromSeconds(out - in),
                         av::ticksFromSeconds(in), av::ticksFromSeconds(out - in)};
        // A file without one of the streams leaves that track empty there, as the editor does.
        const av::SourceInfo info = av::probeSource(e.sourcePath);
        if (info.hasVideo || !info.opened)
            video.edits << e;
        if (info.hasAudio || !info.opened)
            audio.edits << e;
        at += e.timelineDuration;
    }
    av::Composition comp;
    if (!audioOnly && !video.edits.isEmpty())
        comp.tracks << video;
    if (!audio.edits.isEmpty())
        comp.tracks << audio;
    QElapsedTimer timer;
    timer.start();
    try {
        Exporter::runExportNow(comp, std::nullopt,
                               args[0] == u"passthrough" ? Exporter::kPresetPassthrough
                                                         : Exporter::kPresetHighestQuality,
                               QUrl::fromLocalFile(dest), {});
    } catch (const QuenError& e) {
        err << "export: " << e.message() << '\n';
        return 1;
    }
    if (syncAfter)
        ::sync();
    QTextStream(stdout) << "pieces=" << args.size() - 2 << " bytes=" << QFileInfo(dest).size()
                        << " seconds=" << QString::number(timer.nsecsElapsed() / 1e9, 'f', 6)
                        << '\n';
    return 0;
}

} // namespace

QUEN_BENCH("export", exportPieces);
