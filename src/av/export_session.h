#pragma once
// ExportSession: writes one composition to one file.
//
// Two presets:
// - passthrough copies the sources' own packets, frame-exact. An H.264 track is one continuous
//   timeline: the frames from an in point that is not on an IDR picture up to the next one,
//   and those after the last clean boundary before an out point, are encoded again to match
//   the stream; every other sample is copied as it is and every sample is shown, with one
//   edit per track (after an empty one for the time before the first clip). Other video keeps
//   one edit per piece that hides the frames before its in point. PCM into WAV is cut
//   sample-exact. A copy that cannot be exact (pieces that no single stream can hold, a speed
//   change, more than one audio lane, a container that cannot hold the codec) fails instead,
//   and so does a file that does not check out afterwards (read as a player reads it, every
//   frame at its slot and every piece of sound at its place).
// - highestQuality re-encodes: H.264 (libx264, preset medium, CRF 18, high profile, yuv420p,
//   even sizes, one thread per core) and AAC at 256 kb/s, or 16-bit PCM for WAV, in the
//   container the file type names. Gaps are black and silent. With a custom compositor the
//   compositor draws every frame.
//
// Thread-safety: configure, then call exportSynchronously() on one (background) thread;
// status(), progress() and error() may be read, and cancel() called, from any thread meanwhile.
// A failed or cancelled session removes what it wrote at the destination; a file that was
// there before and that the run never touched stays.
#include "av/composition.h"

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace av {

// Numbered as the export run reports them.
enum class ExportStatus : int {
    unknown = 0,
    waiting = 1,
    exporting = 2,
    completed = 3,
    failed = 4,
    cancelled = 5,
};

enum class ExportPreset { passthrough, highestQuality };

enum class FileType { mpeg4, quickTimeMovie, appleM4A, wave, mpegLayer3 };

QString toString(ExportPreset preset);

// A failed frame of a custom compositor: domain, code and description.
struct FrameError {
    QString domain;
    int code = 0;
    QString description;
};

// Hands out output frames of the render size (32-bit BGRA, QImage::Format_ARGB32 on
// little-endian machines, which is B, G, R, A in memory). Copyable; thread-safe.
class RenderContext {
public:
    RenderContext() = default;
    explicit RenderContext(QSize size) : m_size(size) {}
    QSize size() const { return m_size; }
    // A new black frame of the render size; a null image when the size is empty.
    QImage newPixelBuffer() const;

private:
    QSize m_size;
};

// One output frame to compose. Answered exactly once with finish(), finishWithError() or
// finishCancelled(); further answers are ignored. Thread-safe.
class CompositionRequest {
public:
    CompositionRequest(int64_t compositionTime, QList<int> sourceTrackIDs, QList<QImage> frames);

    int64_t compositionTime() const { return m_time; } // ticks of 1/600 s
    const QList<int>& sourceTrackIDs() const { return m_trackIDs; }
    // The source frame of that track (BGRA), or a null image when it has none.
    QImage sourceFrame(int trackID) const;

    void finish(QImage composed);
    void finishWithError(FrameError error);
    void finishCancelled();

    // For the session: blocks until answered. Returns the frame, or none with the error.
    std::optional<QImage> wait(FrameError* error);

private:
    int64_t m_time;
    QList<int> m_trackIDs;
    QList<QImage> m_frames;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    bool m_cancelled = false;
    QImage m_result;
    FrameError m_error;
};

// A compositor that draws each output frame of a re-encode from the source frames. The
// session calls renderContextChanged() once before the first request, then startRequest()
// for each frame from its own thread and waits for the answer.
class VideoCompositing {
public:
    virtual ~VideoCompositing() = default;
    virtual void renderContextChanged(const RenderContext& context) = 0;
    virtual void startRequest(std::shared_ptr<CompositionRequest> request) = 0;
    virtual void cancelAllPendingVideoCompositionRequests() = 0;
};

// What a re-encode draws with: a compositor and its render size and frame duration.
struct CustomVideoComposition {
    std::shared_ptr<VideoCompositing> compositor;
    QSize renderSize;
    int frameDurationNum = 1;
    int frameDurationDen = 30;
};

class ExportSession {
public:
    ExportSession(Composition composition, QString destination, ExportPreset preset);
    ~ExportSession();
    ExportSession(const ExportSession&) = delete;
    ExportSession& operator=(const ExportSession&) = delete;

    void setOutputFileType(FileType type) { m_fileType = type; }
    void setShouldOptimizeForNetworkUse(bool on) { m_fastStart = on; }
    // A translating video composition (re-encode only; a passthrough with one fails).
    void setVideoComposition(std::optional<VideoComposition> vc) {
        m_videoComposition = std::move(vc);
    }
    void setCustomVideoComposition(std::optional<CustomVideoComposition> c) {
        m_custom = std::move(c);
    }

    // Runs the export on the calling thread and returns when it has ended; status() then
    // says completed or failed. Call once.
    void exportSynchronously();

    // Ends the run soon, from any thread: it stops reading and writing and ends as cancelled.
    // Called before the run, the run ends at once.
    void cancel();
    bool isCancelled() const { return m_cancelled.load(); }
    // Cancels every session of the process that exists now: the program ends without waiting
    // for an export.
    static void cancelAll();

    ExportStatus status() const { return m_status.load(); }
    float progress() const { return m_progress.load(); }
    // The failure's text, or none.
    std::optional<QString> error() const;

    // Internal, for the two export paths: progress and failure.
    void reportProgress(double fraction);
    const Composition& composition() const { return m_composition; }
    const QString& destination() const { return m_destination; }
    FileType fileType() const { return m_fileType; }
    bool fastStart() const { return m_fastStart; }
    const std::optional<VideoComposition>& videoComposition() const { return m_videoComposition; }
    const std::optional<CustomVideoComposition>& customVideoComposition() const { return m_custom; }
    // Pictures of a re-encode that reached the encoder as decoded, neither converted nor copied.
    int64_t sharedFrames() const { return m_sharedFrames.load(); }
    void noteSharedFrames(int64_t n) { m_sharedFrames += n; }
    // What cancel() does besides raising the flag: wakes the run where it waits. Set by the
    // run for its own length (empty clears it); called under a lock, so it must not block.
    void setCancelHook(std::function<void()> hook);

private:
    Composition m_composition;
    QString m_destination;
    ExportPreset m_preset;
    FileType m_fileType = FileType::mpeg4;
    bool m_fastStart = false;
    std::optional<VideoComposition> m_videoComposition;
    std::optional<CustomVideoComposition> m_custom;
    std::atomic<ExportStatus> m_status{ExportStatus::waiting};
    std::atomic<float> m_progress{0.0f};
    std::atomic<int64_t> m_sharedFrames{0};
    std::atomic<bool> m_cancelled{false};
    std::function<void()> m_cancelHook; // guarded by m_mutex
    mutable std::mutex m_mutex;
    std::optional<QString> m_error;
};

} // namespace av
