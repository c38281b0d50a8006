// The export run: from the confirmed sheet to the finished file.
//
// confirmExport asks for a destination, takes a snapshot of what is exported and starts
// runExportTask on the main thread. The task builds the composition, runs a crop export,
// a passthrough (retried once by re-encoding when it fails) or a re-encode into a temporary
// file, and finishExport puts that file in place atomically and reveals it, or reports the
// failure. The task holds the project weakly: a project closed meanwhile leaves the
// temporary file behind and nothing else happens.
#include "av/asset.h"
#include "av/composition_reader.h"
#include "media/composition_builder.h"
#include "media/exporter.h"
#include "media/temporary_files.h"
#include "model/panels.h"
#include "model/project.h"
#include "platform/localization.h"
#include "platform/reveal.h"
#include "platform/temporary_folder.h"
#include "platform/work_pool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroTimer>

#include <QSet>

#include <filesystem>
#include <sys/stat.h>

namespace {

QString extensionOf(ExportFormat f) {
    return toString(f);
}

constexpr EnumName<ExportFormat> kMimeTypes[] = {
    {ExportFormat::mp4, u"video/mp4"},
    {ExportFormat::mov, u"video/quicktime"},
    {ExportFormat::m4a, u"audio/mp4"},
    {ExportFormat::wav, u"audio/x-wav"},
};

QString mimeTypeOf(ExportFormat f) {
    return enumName(kMimeTypes, f, u"video/mp4");
}

// The file a clip's media comes from, as the composition builder picks it.
QUrl sourceOf(const Clip& c) {
    return c.isReversed && c.reversedURL ? *c.reversedURL : c.url;
}

// Whether writing `destination` would replace the file at `source`: the same file through a
// symbolic link, a hard link or another spelling of its path has the same device and inode;
// the canonical paths cover a file that cannot be examined that way.
bool isSameFile(const QString& destination, const QString& source) {
    struct stat d {};
    struct stat s {};
    const QByteArray dn = QFile::encodeName(destination);
    const QByteArray sn = QFile::encodeName(source);
    if (::stat(dn.constData(), &d) == 0 && ::stat(sn.constData(), &s) == 0)
        return d.st_dev == s.st_dev && d.st_ino == s.st_ino;
    const QString cd = QFileInfo(destination).canonicalFilePath();
    return !cd.isEmpty() && cd == QFileInfo(source).canonicalFilePath();
}

// The refusal when the destination is a file that a clip reads (its media or its reversed
// copy): the export would replace the media it is made from, and the project's other clips of
// that file would show other pictures.
std::optional<QString> destinationReadByAClip(const QString& destination,
                                              const QList<Clip>& clips) {
    QSet<QString> seen;
    for (const Clip& c : clips) {
        for (const QUrl* url : {&c.url, c.reversedURL ? &*c.reversedURL : nullptr}) {
            if (!url || !url->isLocalFile())
                continue;
            const QString path = url->toLocalFile();
            if (path.isEmpty() || seen.contains(path))
                continue;
            seen.insert(path);
            if (isSameFile(destination, path))
                return L("The destination “%@” is a source file of this project. Choose another "
                         "name or folder.",
                         {QFileInfo(destination).fileName()}, "");
        }
    }
    return std::nullopt;
}

// Why a source of the clips cannot be read, or none when every one opens: the file is gone,
// or it is there and cannot be opened (no permission, not media), which the media layer words.
// Blocking; any thread.
std::optional<QString> unreadableSource(const QList<Clip>& clips) {
    QSet<QString> seen;
    for (const Clip& c : clips) {
        const QUrl src = sourceOf(c);
        if (c.isMissing || !src.isLocalFile())
            continue;
        const QString path = src.toLocalFile();
        if (seen.contains(path))
            continue;
        seen.insert(path);
        if (!QFileInfo::exists(path))
            return L("The source file “%@” is missing.", {QFileInfo(path).fileName()}, "");
        if (av::probeSource(path).opened)
            continue;
        try {
            const av::Asset asset(src);
        } catch (const QuenError& e) {
            return e.message();
        }
        return L("The source file “%@” could not be opened.", {QFileInfo(path).fileName()}, "");
    }
    return std::nullopt;
}

QString describe(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const QuenError& q) {
        return q.message(); // an ExportError's description, or the session's own text
    } catch (const std::exception& x) {
        return QString::fromUtf8(x.what());
    } catch (...) {
        return L("The export failed.");
    }
}

// Replaces `destination` with `temp` so that a reader sees either the old file or the new
// one: a rename on one file system, else a copy into a part file beside it and a rename. On
// failure the old destination is left as it was; returns the error's description.
std::optional<QString> moveIntoPlace(const QString& temp, const QString& destination) {
    namespace fs = std::filesystem;
    // A part file left by a run that was killed while it copied goes first.
    TemporaryFiles::removeLeftoverParts(QFileInfo(destination).path());
    std::error_code ec;
    fs::rename(fs::path(temp.toStdString()), fs::path(destination.toStdString()), ec);
    if (!ec)
        return std::nullopt;
    if (const std::optional<QString> failure = TemporaryFiles::replaceByCopy(temp, destination))
        return failure;
    QFile::remove(temp);
    return std::nullopt;
}

} // namespace

// What the run exports, fixed when the save panel is confirmed.
struct Project::ExportJob {
    QList<Clip> clips;
    bool eligible = false;
    std::optional<CompositionBuilder::VideoSettings> settings;
    QUrl temporary;
    QUrl destination;
    // Tells a cleanup in another process that the temporary file is in use (see
    // TemporaryFiles::removeStale); given up when the run ends.
    std::shared_ptr<WriterLockFile> lock;
};

void Project::confirmExport(const ExportSheetResult& result) {
    setExportSheet(std::nullopt);
    const QString ext = extensionOf(result.format);
    QString name = result.filename;
    name.replace(u'/', u'-');
    SavePanelRequest request;
    request.mimeTypes = {mimeTypeOf(result.format)};
    request.suggestedName = name + u'.' + ext;
    const std::optional<QUrl> chosen = Panels::current().runSavePanel(request);
    if (!chosen || !chosen->isLocalFile() || chosen->toLocalFile().isEmpty())
        return;
    QString path = chosen->toLocalFile();
    // The file gets the format's extension when the chosen name lacks it.
    if (QFileInfo(path).suffix().compare(ext, Qt::CaseInsensitive) != 0)
        path += u'.' + ext;

    setIsExporting(true);
    setExportProgress(0);
    setExportMessage(L("Preparing…"));

    auto job = std::make_shared<ExportJob>();
    job->clips = m_clips;
    job->eligible = passthroughEligible();
    if (const std::optional<QSizeF> size = largestVideoSize()) {
        CompositionBuilder::VideoSettings s;
        s.smallClipMode = m_smallClipMode;
        s.cropTop = m_cropInsetTop;
        s.cropLeading = m_cropInsetLeading;
        s.cropTrailing = m_cropInsetTrailing;
        s.cropBottom = m_cropInsetBottom;
        s.largestSize = *size;
        job->settings = s;
    }
    job->temporary = QUrl::fromLocalFile(
        QDir(temporaryFolder())
            .filePath(QStringLiteral("quenlark-export-%1.%2")
                          .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), ext)));
    job->destination = QUrl::fromLocalFile(path);
    const QString temporary = job->temporary.toLocalFile();
    job->lock =
        std::make_shared<WriterLockFile>(TemporaryFiles::exportLockPathFor(temporary), temporary);
    runExportTask(QPointer<Project>(this), job);
}

QCoro::Task<> Project::runExportTask(QPointer<Project> guard,
                                     std::shared_ptr<const ExportJob> job) {
    // Progress reports hop to the main thread in order; each finds the project or nothing.
    const Exporter::ProgressCallback forward = [guard](double fraction, const QString& message) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, fraction, message] {
                if (!guard)
                    return;
                guard->setExportProgress(fraction);
                guard->setExportMessage(message);
            },
            Qt::QueuedConnection);
    };
    std::optional<QString> failure;
    const bool crop =
        job->settings && (job->settings->cropTop > 0 || job->settings->cropLeading > 0 ||
                          job->settings->cropTrailing > 0 || job->settings->cropBottom > 0);
    if (job->clips.isEmpty()) {
        failure = Exporter::ExportError::noClips().errorDescription();
    } else if (const std::optional<QString> refusal =
                   destinationReadByAClip(job->destination.toLocalFile(), job->clips)) {
        failure = refusal; // refused before anything is written
    } else {
        // A source deleted, made unreadable or replaced since it was opened would silently drop
        // out of the composition. Opening them is blocking work: off the main thread.
        QFuture<std::optional<QString>> checking =
            QtConcurrent::run(workPool(), [clips = job->clips] { return unreadableSource(clips); });
        failure = co_await checking;
    }
    if (!failure && crop) {
        const CompositionBuilder::Result built =
            co_await CompositionBuilder::build(job->clips, std::nullopt);
        try {
            co_await Exporter::runCropExport(built.composition, *job->settings, job->temporary,
                                             forward);
        } catch (...) {
            failure = describe(std::current_exception());
        }
    } else if (!failure) {
        const CompositionBuilder::Result built =
            co_await CompositionBuilder::build(job->clips, job->settings);
        const bool passthrough = job->eligible && !built.videoComposition;
        bool retry = false;
        try {
            co_await Exporter::runExport(built.composition, built.videoComposition,
                                         passthrough ? Exporter::kPresetPassthrough
                                                     : Exporter::kPresetHighestQuality,
                                         job->temporary, forward);
        } catch (...) {
            if (passthrough)
                retry = true; // not reported: re-encoded once instead
            else
                failure = describe(std::current_exception());
        }
        if (retry) {
            forward(0, L("Re-encoding…"));
            try {
                co_await Exporter::runExport(built.composition, built.videoComposition,
                                             Exporter::kPresetHighestQuality, job->temporary,
                                             forward);
            } catch (...) {
                failure = describe(std::current_exception());
            }
        }
    }
    // Reports posted before this point land first.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!guard)
        co_return; // the project is gone: the temporary file stays
    guard->finishExport(*job, failure);
}

void Project::finishExport(const ExportJob& job, const std::optional<QString>& failure) {
    const QString temp = job.temporary.toLocalFile();
    if (failure) {
        QFile::remove(temp);
        setExportMessage(L("Failed: %@", {*failure}, ""));
        setIsExporting(false);
        presentExportFailureAlert(m_exportMessage);
        return;
    }
    // A clip added while the run lasted may read the destination too.
    if (const std::optional<QString> refusal =
            destinationReadByAClip(job.destination.toLocalFile(), m_clips)) {
        QFile::remove(temp);
        setExportMessage(L("Failed: %@", {*refusal}, ""));
        setIsExporting(false);
        presentExportFailureAlert(m_exportMessage);
        return;
    }
    if (const std::optional<QString> moveError =
            moveIntoPlace(temp, job.destination.toLocalFile())) {
        QFile::remove(temp);
        setExportMessage(L("Failed to move output: %@", {*moveError}, ""));
        setIsExporting(false);
        presentExportFailureAlert(m_exportMessage);
        return;
    }
    setExportMessage(L("Exported"));
    setIsExporting(false);
    revealInFileManager(job.destination);
}

void Project::presentExportFailureAlert(const QString& message) {
    Panels::current().runAlert(L("Export failed"), message);
}
