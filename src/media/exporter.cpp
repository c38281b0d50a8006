/*
 * Runs an export session on the calling thread while a second thread reports its progress, then
 * turns the final status into a return or an exception. Both kinds of run take the same path:
 * check the input, remove the old file, set up the session, run it, judge the outcome. The
 * progress thread has ended before the outcome is judged, so no late percentage can follow "Done".
 * The plain run finds its preset by name, while the crop run computes pixel geometry from
 * fractions and supplies a compositor of its own. The functions that return a future only move
 * this work to the pool.
 */
#include "media/exporter.h"

#include "platform/localization.h"
#include "platform/work_pool.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

Q_LOGGING_CATEGORY(exportLog, "org.quenlark.Quenlark.export")

namespace Exporter {
namespace {

// Reads the session's progress every 200 ms beside the waiting run; stop() ends it at once.
class ProgressPoll {
public:
    // The session is captured by reference and must outlive the poll; the scale and the callback
    // are copies.
    ProgressPoll(const av::ExportSession& session, double scale, const ProgressCallback& progress)
        : m_thread([this, &session, scale, progress] {
              // The first report comes at once, even when the run ends before it.
              std::unique_lock lock(m_mutex);
              for (;;) {
                  // The callback runs unlocked, so stop() can set the flag meanwhile, though its
                  // join still waits for that callback to return.
                  lock.unlock();
                  const float p = session.progress();
                  if (progress)
                      progress(double(p) * scale, progressMessage(p));
                  lock.lock();
                  // The flag is tested before sleeping, so a stop() that came during the callback
                  // is not missed. A timeout yields false and leads to the next report.
                  if (m_cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return m_stop; }))
                      break;
              }
          }) {}
    // Covers an exception leaving the run, since destroying a std::thread that is still joinable
    // terminates the program. After an explicit stop() there is nothing left to join.
    ~ProgressPoll() { stop(); }
    void stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    std::thread m_thread; // last: starts after the members it uses exist
};

QString localPath(const QUrl& url) {
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

void removeFile(const QString& path) {
    if (!path.isEmpty())
        (void)QFile::remove(path); // failure ignored: the session reports a file it cannot write
}

// Runs the session and returns its final status; the poll is stopped before this returns.
av::ExportStatus runSession(av::ExportSession& session, double scale,
                            const ProgressCallback& progress) {
    ProgressPoll poll(session, scale, progress);
    session.exportSynchronously();
    poll.stop();
    return session.status();
}

// The end of a run: "Done" on completion, else the session's error (or one naming the status)
// thrown. With a preset, the failure is also written to the export log under it.
void finishRun(const av::ExportSession& session, av::ExportStatus status,
               const ProgressCallback& progress, const std::optional<QString>& loggedPreset) {
    const long number = long(status);
    switch (status) {
    case av::ExportStatus::completed:
        if (progress)
            progress(1.0, L("Done"));
        return;
    case av::ExportStatus::failed:
    case av::ExportStatus::cancelled: {
        const std::optional<QString> err = session.error();
        // Only the plain run passes a preset, so a failed crop run is thrown without a log entry
        // here.
        if (loggedPreset) {
            const QByteArray presetText = loggedPreset->toUtf8();
            const QByteArray errText = err ? err->toUtf8() : QByteArray("nil");
            qCCritical(exportLog, "runExport failed: preset=%s status=%ld err=%s",
                       presetText.constData(), number, errText.constData());
        }
        if (err)
            throw QuenError(*err);
        throw ExportError::unknown(QStringLiteral("Export status: %1").arg(number));
    }
    // Any other status after a synchronous run counts as a failure, so the caller never takes an
    // unfinished file for a result.
    default:
        if (loggedPreset)
            qCCritical(exportLog, "runExport unexpected status: %ld", number);
        throw ExportError::unknown(QStringLiteral("Unexpected status: %1").arg(number));
    }
}

} // namespace

ExportError ExportError::noClips() {
    return {Kind::noClips, L("No clips to export.")};
}

ExportError ExportError::sessionInitFailed() {
    return {Kind::sessionInitFailed, L("Could not initialize the export session.")};
}

av::FileType guessOutputType(const QUrl& url) {
    // Only the text after the last dot counts: "take.1.MOV" gives "mov".
    const QString ext = QFileInfo(url.path()).suffix().toLower();
    if (ext == u"mov")
        return av::FileType::quickTimeMovie;
    if (ext == u"m4a")
        return av::FileType::appleM4A;
    if (ext == u"wav")
        return av::FileType::wave;
    if (ext == u"mp3")
        return av::FileType::mpegLayer3;
    return av::FileType::mpeg4;
}

CropSettings cropSettingsFor(const CompositionBuilder::VideoSettings& s) {
    const double w = s.largestSize.width(), h = s.largestSize.height();
    CropSettings c;
    // For 1920x1080 with leading 0.1, trailing 0.2, top 0.25 and bottom 0, the render size is
    // 1344x810 and the offsets are 192 and 270. Insets that add up to more than 1 give a negative
    // size, which the crop run refuses.
    c.renderWidth = std::round(w * ((1 - s.cropLeading) - s.cropTrailing)); // halves away from zero
    c.renderHeight = std::round(h * ((1 - s.cropTop) - s.cropBottom));
    c.largestWidth = w;
    c.largestHeight = h;
    c.cropX = w * s.cropLeading;
    c.cropY = s.cropTop * h;
    return c;
}

QString progressMessage(float p) {
    if (p >= 1.0f)
        return L("Finalizing…");
    // Truncation keeps 0.999 at 99%, so "100%" never appears before the finalizing text takes
    // over.
    const int percent = int(std::trunc(double(p) * 100.0));
    return L("Exporting %d%%", {percent}, "");
}

void runExportNow(const av::Composition& composition,
                  const std::optional<av::VideoComposition>& videoComposition,
                  const QString& preset, const QUrl& destination,
                  const ProgressCallback& progress) {
    std::optional<av::ExportPreset> kind;
    if (preset == kPresetPassthrough)
        kind = av::ExportPreset::passthrough;
    else if (preset == kPresetHighestQuality)
        kind = av::ExportPreset::highestQuality;
    const QString path = localPath(destination);
    // An unknown preset name leaves the kind empty. Both checks come before the removal, so a
    // refused call leaves an existing file untouched.
    if (!kind || path.isEmpty())
        throw ExportError::sessionInitFailed();
    removeFile(path);
    av::ExportSession session(composition, path, *kind);
    session.setOutputFileType(guessOutputType(destination));
    session.setShouldOptimizeForNetworkUse(true);
    session.setVideoComposition(videoComposition);
    // The run is an argument, so it completes before finishRun() starts. A scale of 1.0 passes the
    // session's fraction on unchanged.
    finishRun(session, runSession(session, 1.0, progress), progress, preset);
}

void runCropExportNow(const av::Composition& composition,
                      const CompositionBuilder::VideoSettings& settings, const QUrl& destination,
                      const ProgressCallback& progress) {
    // The finite tests are needed because NaN compares false with both size limits. The upper
    // limit also keeps the later conversions to int in range.
    const CropSettings crop = cropSettingsFor(settings);
    // A crop that leaves nothing to show fails before anything starts.
    if (!std::isfinite(crop.renderWidth) || !std::isfinite(crop.renderHeight) ||
        crop.renderWidth < 1 || crop.renderHeight < 1 || crop.renderWidth > 16384 ||
        crop.renderHeight > 16384 || !std::isfinite(crop.cropX) || !std::isfinite(crop.cropY))
        throw ExportError::unknown(L("The crop leaves no picture."));
    qCInfo(exportLog, "crop export (compositor): render=%ldx%ld crop=(%f,%f)",
           long(crop.renderWidth), long(crop.renderHeight), crop.cropX, crop.cropY);
    // Like the path check after it, this comes before the removal, so a composition without video
    // does not cost the user an existing file.
    if (composition.tracksOf(av::MediaType::video).isEmpty())
        throw ExportError::unknown(QStringLiteral("Composition has no video track"));
    const QString path = localPath(destination);
    if (path.isEmpty())
        throw ExportError::sessionInitFailed();
    removeFile(path);
    // This run's compositor, with this run's geometry: a second crop export at the same time
    // has its own.
    av::CustomVideoComposition custom;
    custom.compositor = std::make_shared<CropCompositor>(crop);
    // The sizes were already rounded to whole numbers, so the conversion cuts nothing off.
    custom.renderSize = QSize(int(crop.renderWidth), int(crop.renderHeight));
    custom.frameDurationNum = 1;
    custom.frameDurationDen = 30;
    // Declared after the custom composition and therefore destroyed before it, so the compositor
    // is still alive while the session goes away.
    av::ExportSession session(composition, path, av::ExportPreset::highestQuality);
    session.setOutputFileType(guessOutputType(destination));
    session.setShouldOptimizeForNetworkUse(true);
    session.setCustomVideoComposition(custom);
    // With the scale of 0.99, a session progress of 1 is reported as 0.99 with the finalizing
    // text, and 1.0 arrives only together with "Done".
    finishRun(session, runSession(session, 0.99, progress), progress, std::nullopt);
}

QFuture<void> runExport(av::Composition composition,
                        std::optional<av::VideoComposition> videoComposition, QString preset,
                        QUrl destination, ProgressCallback progress) {
    // Everything is captured by copy, because this function returns before the pool thread has
    // finished with the arguments.
    return QtConcurrent::run(workPool(), [=] {
        runExportNow(composition, videoComposition, preset, destination, progress);
    });
}

QFuture<void> runCropExport(av::Composition composition, CompositionBuilder::VideoSettings settings,
                            QUrl destination, ProgressCallback progress) {
    return QtConcurrent::run(
        workPool(), [=] { runCropExportNow(composition, settings, destination, progress); });
}

} // namespace Exporter
