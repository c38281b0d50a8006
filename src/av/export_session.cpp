/*
 * Runs one export from start to end and holds what both export paths share. exportSynchronously()
 * hands the session to the path its preset picks, turns a thrown exception into the error text,
 * and removes what a failed or cancelled run wrote. Cancelling combines an atomic flag with a hook
 * guarded by the session's mutex, and a process-wide set of live sessions lets all of them be
 * cancelled together. A CompositionRequest carries one frame between the thread that waits and the
 * one that answers. The detail functions open sources, word failures and check the finished movie.
 */
#include "av/export_session.h"

#include "av/export_session_internal.h"
#include "av/input_formats.h"
#include "platform/localization.h"

#include <QFile>
#include <QFileInfo>

#include <set>

#include <sys/stat.h>

extern "C" {
#include <libavutil/dict.h>
}

namespace av {

QString toString(ExportPreset preset) {
    return preset == ExportPreset::passthrough ? QStringLiteral("passthrough")
                                               : QStringLiteral("highestQuality");
}

QImage RenderContext::newPixelBuffer() const {
    if (m_size.isEmpty())
        return {};
    QImage img(m_size, QImage::Format_ARGB32);
    // QImage leaves its new memory uninitialized, so without the fill a compositor that draws only
    // part of the frame would show garbage.
    img.fill(Qt::black);
    return img;
}

CompositionRequest::CompositionRequest(int64_t compositionTime, QList<int> sourceTrackIDs,
                                       QList<QImage> frames)
    : m_time(compositionTime), m_trackIDs(std::move(sourceTrackIDs)), m_frames(std::move(frames)) {}

// Track IDs and frames are paired by position; an unknown ID, or a frame list shorter than the ID
// list, gives a null image.
QImage CompositionRequest::sourceFrame(int trackID) const {
    const qsizetype i = m_trackIDs.indexOf(trackID);
    return i >= 0 && i < m_frames.size() ? m_frames.at(i) : QImage();
}

void CompositionRequest::finish(QImage composed) {
    std::lock_guard lock(m_mutex);
    // The first answer wins: a later one must not change a result that wait() may already have
    // returned.
    if (m_done)
        return;
    m_done = true;
    m_result = std::move(composed);
    m_cv.notify_all();
}

void CompositionRequest::finishWithError(FrameError error) {
    std::lock_guard lock(m_mutex);
    if (m_done)
        return;
    m_done = true;
    m_error = std::move(error);
    m_cv.notify_all();
}

void CompositionRequest::finishCancelled() {
    std::lock_guard lock(m_mutex);
    if (m_done)
        return;
    m_done = true;
    m_cancelled = true;
    m_cv.notify_all();
}

// On failure `error` is written without a check, so it must not be null.
std::optional<QImage> CompositionRequest::wait(FrameError* error) {
    std::unique_lock lock(m_mutex);
    // The predicate also covers an answer given before the wait began, as when startRequest()
    // answers on the spot.
    m_cv.wait(lock, [&] { return m_done; });
    if (m_cancelled) {
        *error = {QString(), 0, L("The frame was cancelled.")};
        return std::nullopt;
    }
    // A null image passed to finish() counts as a failure too. An error without a description is
    // replaced whole, so its domain and code are lost with it.
    if (m_result.isNull()) {
        *error = m_error.description.isEmpty()
                     ? FrameError{QString(), 0, L("The frame could not be drawn.")}
                     : m_error;
        return std::nullopt;
    }
    return m_result;
}

namespace {

// Every session that exists, for cancelAll.
std::mutex& liveMutex() {
    static std::mutex m;
    return m;
}

std::set<ExportSession*>& liveSessions() {
    static std::set<ExportSession*> s;
    return s;
}

// What is at a path, to tell afterwards whether a run wrote there.
struct FileMark {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    // Follows symbolic links. A folder or a device counts as nothing there, so the cleanup after a
    // failed run leaves it alone.
    static FileMark of(const QString& path) {
        FileMark m;
        struct stat st {};
        const QByteArray local = QFile::encodeName(path);
        if (local.isEmpty() || ::stat(local.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return m;
        m.exists = true;
        m.device = st.st_dev;
        m.inode = st.st_ino;
        m.size = st.st_size;
        m.modified = st.st_mtim;
        return m;
    }

    // Device and inode reveal a file that was replaced, size and modification time one that was
    // written in place.
    bool sameAs(const FileMark& o) const {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

} // namespace

ExportSession::ExportSession(Composition composition, QString destination, ExportPreset preset)
    : m_composition(std::move(composition)), m_destination(std::move(destination)),
      m_preset(preset) {
    std::lock_guard lock(liveMutex());
    liveSessions().insert(this);
}

ExportSession::~ExportSession() {
    // Waits for a cancelAll() in progress, which may be using this session; the members are
    // destroyed only after this body.
    std::lock_guard lock(liveMutex());
    liveSessions().erase(this);
}

void ExportSession::cancel() {
    // The flag goes up before the lock is taken, while setCancelHook() stores its hook before it
    // reads the flag. So a hook installed during a cancel is called by at least one side, and
    // possibly by both: it must bear being called twice.
    m_cancelled = true;
    std::lock_guard lock(m_mutex);
    if (m_cancelHook)
        m_cancelHook();
}

void ExportSession::setCancelHook(std::function<void()> hook) {
    // Once a call that clears the hook returns, the old hook is neither running nor about to run,
    // so the run may then destroy what it refers to. The mutex is not recursive: a hook that calls
    // error() or setCancelHook() would deadlock.
    std::lock_guard lock(m_mutex);
    m_cancelHook = std::move(hook);
    if (m_cancelled && m_cancelHook)
        m_cancelHook();
}

void ExportSession::cancelAll() {
    // Held while the hooks run, so a hook must not create or destroy a session.
    std::lock_guard lock(liveMutex());
    for (ExportSession* s : liveSessions())
        s->cancel();
}

std::optional<QString> ExportSession::error() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

void ExportSession::reportProgress(double fraction) {
    if (!std::isfinite(fraction))
        return;
    // Progress never runs backwards, and 1.0 is kept for the end.
    const float f = float(std::clamp(fraction, 0.0, 0.999));
    float cur = m_progress.load();
    // A failed exchange reloads `cur`, so the loop ends when this value is stored or another
    // thread has stored one at least as high.
    while (f > cur && !m_progress.compare_exchange_weak(cur, f)) {
    }
}

void ExportSession::exportSynchronously() {
    m_status = ExportStatus::exporting;
    // Taken before the run can open the destination; taken later, it could not tell an old file
    // from the run's own.
    const FileMark before = FileMark::of(m_destination);
    QString failure;
    try {
        if (m_cancelled)
            throw QuenError(L("The export was cancelled."));
        if (m_composition.isEmpty())
            throw QuenError(L("The composition has no tracks to export."));
        if (m_preset == ExportPreset::passthrough)
            detail::runPassthrough(*this);
        else
            detail::runReencode(*this);
    } catch (const QuenError& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure.isEmpty() && !m_cancelled) {
        m_progress = 1.0f;
        m_status = ExportStatus::completed;
        return;
    }
    // What the run wrote is no file to keep: an empty or partial one, or one that failed its
    // check. A file that was there before and that the run never touched stays.
    if (const FileMark after = FileMark::of(m_destination); after.exists && !after.sameAs(before))
        (void)QFile::remove(m_destination);
    // Stopping a run can surface as a read or write error, which would mislead the user, so the
    // cancel text replaces it.
    if (m_cancelled)
        failure = L("The export was cancelled.");
    {
        std::lock_guard lock(m_mutex);
        m_error = failure;
    }
    // Set after the error text, so a thread that sees the failed status finds the text in place.
    m_status = m_cancelled ? ExportStatus::cancelled : ExportStatus::failed;
}

namespace detail {

FormatInputPtr openSource(const QString& path, AVIOContext* io) {
    const QString name = QFileInfo(path).fileName();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        throw QuenError(L("The source file “%@” is missing.", {name}, ""));
    AVFormatContext* raw = nullptr;
    if (io) {
        raw = avformat_alloc_context();
        if (!raw)
            throw QuenError(L("Out of memory."));
        raw->pb = io;
        raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    AVDictionary* opts = nullptr;
    // Opens that the demuxer makes itself, such as a playlist's entries, are held to local files
    // as well.
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    const QByteArray local = QFileInfo(path).absoluteFilePath().toUtf8();
    const QByteArray url = "file:" + local;
    // A failed open frees the context and nulls `raw`, so the error path has nothing to close. No
    // stream analysis follows: codec parameters are just what the container's headers gave.
    const int err = avformat_open_input(&raw, url.constData(), nullptr, &opts);
    av_dict_free(&opts);
    if (err < 0)
        throw QuenError(readFailure(path, err));
    FormatInputPtr fmt(raw);
    if (!isMediaContainer(fmt->iformat))
        throw QuenError(L("The source file “%@” is not a movie or audio file.", {name}, ""));
    return fmt;
}

int firstStream(AVFormatContext* ctx, MediaType type) {
    const AVMediaType want = type == MediaType::video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        if (st->codecpar->codec_type != want)
            continue;
        if (want == AVMEDIA_TYPE_VIDEO && (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        return int(i);
    }
    return -1;
}

const char* muxerName(FileType type) {
    switch (type) {
    case FileType::mpeg4:
        return "mp4";
    case FileType::quickTimeMovie:
        return "mov";
    case FileType::appleM4A:
        return "ipod";
    case FileType::wave:
        return "wav";
    case FileType::mpegLayer3:
        return "mp3";
    }
    // Reached only by a value outside the enum.
    return "mp4";
}

bool isAudioOnly(FileType type) {
    return type == FileType::appleM4A || type == FileType::wave || type == FileType::mpegLayer3;
}

QString writeFailure(const QString& path, int err) {
    // A full disk is the folder's state: the file may be an intermediate the user never named.
    if (err == AVERROR(ENOSPC))
        return L("The folder “%@” is full.", {QFileInfo(path).absolutePath()}, "");
    return L("Cannot write the file “%@”: %@", {QFileInfo(path).fileName(), errorText(err)}, "");
}

void verifyMovie(const QString& path, const QList<Expect>& expect) {
    FormatInputPtr in;
    try {
        in = openSource(path);
    } catch (const QuenError&) {
        // openSource() words its errors for a source file, which would mislead here.
        throw QuenError(L("The exported file cannot be opened."));
    }
    // Streams are matched by position, so this also keeps the indexing of `expect` below in range.
    if (int(in->nb_streams) != expect.size())
        throw QuenError(L("The exported file does not match the timeline."));
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* st = in->streams[i];
        const Expect& x = expect[int(i)];
        if (st->duration == AV_NOPTS_VALUE)
            throw QuenError(L("The exported file does not match the timeline."));
        const int64_t ticks = av_rescale_q(st->duration, st->time_base, AVRational{1, kTimescale});
        // However slow a source, a stream that ends more than a tenth of a second from the
        // timeline's end does not show it.
        int64_t most = kTimescale / 10 + 1;
        // A long audio packet raises the cap: 1024 samples at 8000 Hz last 77 ticks, so 78 are
        // allowed instead of 61.
        if (const AVCodecParameters* par = st->codecpar;
            x.type == MediaType::audio && par->frame_size > 0 && par->sample_rate > 0)
            most = std::max(most, av_rescale(par->frame_size, kTimescale, par->sample_rate) + 1);
        // The caller's tolerance grows with the frame length, and the cap bounds it: at 2 frames
        // per second 301 ticks become 61, while the 21 of 30 frames per second stay.
        const int64_t tolerance = std::min(x.toleranceTicks, most);
        if (std::llabs(ticks - x.durationTicks) > tolerance)
            throw QuenError(L("The exported file does not match the timeline."));
        if (x.type == MediaType::video) {
            int64_t shown = 0;
            // The MP4 and MOV demuxer applies the edit lists to its index and flags the entries
            // they hide, so counting the others needs no decoding.
            const int n = avformat_index_get_entries_count(st);
            for (int k = 0; k < n; ++k)
                if (!(avformat_index_get_entry(st, k)->flags & AVINDEX_DISCARD_FRAME))
                    ++shown;
            // Catches what the duration lets through: one frame lost at 30 per second is 20 ticks,
            // within a tolerance of 21.
            if (shown != x.shownFrames)
                throw QuenError(L("The exported file does not match the timeline."));
        }
    }
}

QString readFailure(const QString& path, int err) {
    return L("Cannot read the source file “%@”: %@", {QFileInfo(path).fileName(), errorText(err)},
             "");
}

} // namespace detail
} // namespace av
