#include "media/reversed_renderer.h"

#include "av/asset.h"
#include "av/asset_reader.h"
#include "av/asset_writer.h"
#include "av/composition.h"
#include "av/copy_keys.h"
#include "model/source_copy_keys.h"
#include "platform/temporary_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ReversedRenderer {

namespace {

Q_LOGGING_CATEGORY(lcReverse, "org.quenlark.Quenlark.reverse")

constexpr double kWindowSeconds = 2.0;
constexpr QSize kFallbackSize{1280, 720};
constexpr float kFallbackFrameRate = 30.0f;
constexpr int64_t kFallbackBitRate = 8'000'000;

// Threads of one render. The encoder holds pictures for every thread it runs, and past about
// eight threads a 1080p encode hardly gets faster but keeps growing in memory. Decoders run
// one thread each, which costs the least (frame threads each hold pictures of their own and
// wait on one another). Three readers, one filling a run while the others decode their way to
// the next ones, keep ahead of the encoder even where those runs start far into a long group
// of pictures; each more holds a decoder's pictures.
constexpr int kEncoderThreads = 8;
constexpr int kDecoderThreads = 1;
constexpr int kReaders = 3;
// Pictures a decoder holds beside those it hands out, one per frame thread aside: references,
// pictures waiting for their turn to be shown, the one being decoded.
constexpr int kDecoderPictures = 4;
// What one render of a 1080p source holds at most: its frame budget, the encoder's and the
// decoder's pictures, with room to spare.
constexpr int64_t kRenderMemory = int64_t(1) << 30;
constexpr int kMaxSlots = 4;

int cores() {
    return std::max(QThread::idealThreadCount(), 1);
}

int64_t physicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? int64_t(pages) * pageSize : 0;
}

void info(const QString& line) {
    qCInfo(lcReverse, "%s", qUtf8Printable(line));
}
void error(const QString& line) {
    qCCritical(lcReverse, "%s", qUtf8Printable(line));
}

QString orNil(const QString& text) {
    return text.isEmpty() ? QStringLiteral("nil") : text;
}

// 600 / fps rounded half away from zero. A rate so high that this rounds to 0 would put
// every frame at time 0, so the step never goes below one tick.
int frameStep(float fps) {
    if (!(fps > 0) || !std::isfinite(fps))
        return 20;
    const double step = std::round(600.0 / double(fps));
    return int(std::clamp(step, 1.0, 600.0 * 3600.0));
}

struct Window {
    int64_t start = 0; // ticks of 1/600 s
    int64_t end = 0;
};

// The window length for the memory budget: 2 s, shorter when 2 s of frames would not fit,
// never under one tick.
int64_t windowTicks(int64_t bytesPerFrame, float fps, int64_t budget) {
    const int64_t full = int64_t(kWindowSeconds * av::kTimescale);
    const double rate = fps > 0 && std::isfinite(fps) ? double(fps) : double(kFallbackFrameRate);
    if (bytesPerFrame <= 0 || budget <= 0)
        return full;
    const double framesThatFit = double(budget) / double(bytesPerFrame);
    // A window of L ticks can hold L * rate / 600 frames plus one at its edge.
    const double ticks = std::floor((framesThatFit - 1.0) / rate * av::kTimescale);
    return std::clamp<int64_t>(int64_t(std::min(ticks, double(full))), 1, full);
}

// Ascending windows of `length` ticks that tile [from, to]; one empty window when from == to.
std::vector<Window> chunk(int64_t from, int64_t to, int64_t length) {
    std::vector<Window> windows;
    for (int64_t cursor = from;;) {
        const int64_t windowEnd = std::min(cursor + length, to);
        windows.push_back({cursor, windowEnd});
        cursor = windowEnd;
        if (windowEnd >= to)
            return windows;
    }
}

struct Plan {
    int64_t startTicks = 0;
    int64_t endTicks = 0;
    bool toMediaEnd = false;
    float fps = kFallbackFrameRate;
    int64_t bytesPerFrame = 0;
    int64_t frameBudget = 0; // frames held by reader and writer together
};

// Reads the range in runs, the last first, and hands each run over while the one before is
// being written, so decoding overlaps encoding. Reader and writer share one frame budget: the
// reader fills what the writer has released, so the next run grows as the current one drains
// instead of standing beside it whole.
//
// A run ends where the frames still to write end and holds as many frames as the budget does.
// Decoding a run starts at the keyframe before it, and pictures before the run are decoded only
// when others are predicted from them, then dropped; so a run that reaches back over a keyframe
// starts at that keyframe instead (the pictures before it come with the next run, from their
// own keyframe). Within one long group of pictures the runs are the budget's length from its
// end; a short group is read whole.
//
// Each source reader has a thread of its own and takes the next run to read in turn. A run
// keeps frames only once the run before it has been read whole (runs are handed over in order
// and the later one has the room first), so while one reader fills its run the others decode
// their way up to the starts of the next ones: one decoder thread each, which costs the least,
// and the pictures before a run are decoded beside the runs before it rather than after.
class WindowPipeline {
public:
    WindowPipeline(std::vector<av::AssetReader*> readers, const Plan& plan)
        : m_plan(plan), m_cover(plan.endTicks),
          m_times(readers.front()->videoPacketTimes(
              plan.startTicks, plan.toMediaEnd ? av::AssetReader::kToEnd : plan.endTicks,
              av::kTimescale)),
          m_runFrames(framesThatFit(plan.bytesPerFrame)),
          m_runTicks(windowTicks(plan.bytesPerFrame, plan.fps, plan.frameBudget)) {
        for (av::AssetReader* reader : readers)
            m_threads.emplace_back([this, reader] { run(*reader); });
    }
    ~WindowPipeline() { stop(); }

    // The next run's frames in presentation order; none once every run has been read or
    // reading failed (then failure() says why).
    std::optional<std::vector<av::DecodedFrame>> next() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_ready.has_value() || m_done; });
        if (!m_ready)
            return std::nullopt;
        std::optional<std::vector<av::DecodedFrame>> frames = std::move(m_ready);
        m_ready.reset();
        m_cv.notify_all();
        return frames;
    }

    // The writer is done with a frame of `bytes` it was handed: the reader may use the room.
    void released(int64_t bytes) {
        std::lock_guard lock(m_mutex);
        m_writerBytes -= bytes;
        // Only a reader waiting for room needs to hear of it.
        if (m_waitingForRoom > 0)
            m_cv.notify_all();
    }

    bool hasFailed() const { return m_failed.load(); }
    std::optional<QString> failure() {
        std::lock_guard lock(m_mutex);
        return m_failure;
    }

    // Ends reading and waits for the threads. Safe to call more than once.
    void stop() {
        {
            std::lock_guard lock(m_mutex);
            m_abort = true;
        }
        m_cv.notify_all();
        for (std::thread& t : m_threads) {
            if (t.joinable())
                t.join();
        }
    }

private:
    // One run: frames from `from` up to `to`, the `index`th run of the range from its end,
    // planned while the plan was `generation`.
    struct Run {
        int64_t from = 0;
        int64_t to = 0;
        std::optional<int64_t> pictures; // by the packet times
        int64_t index = 0;
        int64_t generation = 0;
        bool leading = false;
        // Pictures presented before it are decoded only when others are predicted from them.
        int64_t referencedBefore = av::AssetReader::kAllPictures;
    };

    int64_t framesThatFit(int64_t bytesPerFrame) const {
        if (bytesPerFrame <= 0)
            return INT64_MAX;
        return std::max<int64_t>(m_plan.frameBudget / bytesPerFrame, 1);
    }

    void fail(const QString& line) {
        m_failure = line;
        m_failed = true;
        m_abort = true;
        m_done = true;
        m_cv.notify_all();
    }

    void run(av::AssetReader& reader) {
        for (;;) {
            Run r;
            {
                std::lock_guard lock(m_mutex);
                if (m_abort || m_planned)
                    return;
                r = planRun();
            }
            std::vector<av::DecodedFrame> frames;
            std::optional<QString> failure;
            bool kept = false;
            try {
                failure = readRun(reader, r, frames, kept);
            } catch (const std::exception& e) {
                // Out of memory on the way: this thread must not end by an exception.
                frames.clear();
                failure =
                    QStringLiteral("chunk reader failed: %1").arg(QString::fromUtf8(e.what()));
            }
            std::unique_lock lock(m_mutex);
            if (failure) {
                fail(*failure);
                return;
            }
            if (!kept)
                continue; // aborted, or planned again
            // In turn, once the writer has taken the run before.
            m_cv.wait(lock, [&] {
                return m_abort || r.generation != m_generation ||
                       (m_turn == r.index && !m_ready);
            });
            if (m_abort)
                return;
            if (r.generation != m_generation)
                continue;
            for (const av::DecodedFrame& f : frames)
                m_writerBytes += f.byteSize();
            m_ready = std::move(frames);
            ++m_turn;
            if (r.leading)
                m_done = true;
            m_cv.notify_all();
        }
    }

    // The next run from where the runs planned so far begin. Under the lock.
    Run planRun() {
        Run r;
        const auto [from, pictures] = runStart();
        r.from = from;
        r.to = m_cover;
        r.pictures = pictures;
        r.index = m_nextIndex++;
        r.generation = m_generation;
        r.leading = from <= m_plan.startTicks;
        r.referencedBefore = from;
        if (r.leading) {
            // The range's first run needs the picture on screen at its start: the last one
            // presented before it, when the packet times say which; any, when they do not.
            r.referencedBefore = av::AssetReader::kAllPictures;
            if (m_times) {
                const std::vector<int64_t>& pictures = m_times->pictures;
                const auto at = std::lower_bound(pictures.begin(), pictures.end(), from);
                if (at != pictures.begin())
                    r.referencedBefore = *(at - 1);
            }
        }
        m_cover = from;
        m_planned = r.leading;
        return r;
    }

    // Where the run that ends at the frames still to plan starts, and how many pictures it
    // holds by the packet times (none when they are unknown).
    std::pair<int64_t, std::optional<int64_t>> runStart() const {
        const int64_t end = m_cover;
        const int64_t start = m_plan.startTicks;
        if (!m_times || m_times->pictures.empty())
            return {std::max(end - m_runTicks, start), std::nullopt};
        const std::vector<int64_t>& pictures = m_times->pictures;
        const std::vector<int64_t>& keys = m_times->keyframes;
        // Pictures of the range presented before the end, of which the run takes the last.
        const auto first = std::lower_bound(pictures.begin(), pictures.end(), start);
        const auto last = std::lower_bound(first, pictures.end(), end);
        int64_t from = start;
        if (last - first > m_runFrames)
            from = *(last - m_runFrames);
        if (last != first) {
            // The keyframe the last of them is decoded from: when the run reaches back to it,
            // the run starts there and needs no lead-in, and holds one group of pictures, each
            // decoded once. Groups much shorter than a run (every picture a keyframe, say) are
            // read several at once, from the earliest keyframe the run reaches.
            const auto key = std::upper_bound(keys.begin(), keys.end(), *(last - 1));
            if (key != keys.begin() && *(key - 1) > from) {
                const int64_t group = last - std::lower_bound(first, last, *(key - 1));
                from = group >= m_runFrames / 4
                           ? *(key - 1)
                           : *std::lower_bound(keys.begin(), keys.end(), from);
            }
        }
        if (from >= end) // several pictures within one tick
            from = std::max(end - 1, start);
        const auto runFirst = std::lower_bound(first, last, from);
        return {from, int64_t(last - runFirst)};
    }

    // Reads run `r` into `frames`; `kept` says whether they are the run's (not when reading
    // was aborted or the run was planned again). Else the line that tells why reading failed.
    std::optional<QString> readRun(av::AssetReader& reader, const Run& r,
                                   std::vector<av::DecodedFrame>& frames, bool& kept) {
        kept = false;
        // A run of one picture cannot be made shorter.
        const bool splittable = r.pictures ? *r.pictures > 1 : r.to - r.from > 1;
        int64_t readEnd = r.to;
        if (m_plan.toMediaEnd && r.to == m_plan.endTicks)
            readEnd = av::AssetReader::kToEnd;
        else if (r.to == r.from)
            readEnd = r.to + 1; // a range shorter than a tick still shows its frame

        int64_t held = 0;
        bool overflow = false;
        bool stale = false;
        // A frame waits until the run before has been read whole, then for room the writer is
        // about to release. With the writer idle and still no room, the run is too long.
        auto makeRoom = [&] {
            std::unique_lock lock(m_mutex);
            ++m_waitingForRoom;
            m_cv.wait(lock, [&] {
                return m_abort || r.generation != m_generation ||
                       (m_turn == r.index &&
                        (held + m_writerBytes <= m_plan.frameBudget || m_writerBytes <= 0));
            });
            --m_waitingForRoom;
            stale = r.generation != m_generation;
        };
        // The range's first run needs the picture on screen at its start, wherever it is.
        const av::ReadStatus status = reader.readVideo(
            r.from, readEnd, av::kTimescale, r.leading ? av::Lead::frameAtStart : av::Lead::none,
            [&](av::DecodedFrame&& frame) {
                if (m_abort)
                    return false;
                held += frame.byteSize();
                frames.push_back(std::move(frame));
                makeRoom();
                overflow = splittable && held > m_plan.frameBudget;
                return !overflow && !stale && !m_abort;
            },
            r.referencedBefore);
        switch (status) {
        case av::ReadStatus::completed:
        case av::ReadStatus::stopped:
            break;
        case av::ReadStatus::noTrack:
        case av::ReadStatus::decoderUnavailable:
            return QStringLiteral("chunk reader create failed");
        case av::ReadStatus::decoderRejected:
            return QStringLiteral("chunk reader rejected output");
        case av::ReadStatus::seekFailed:
            return QStringLiteral("chunk reader.startReading failed: %1")
                .arg(orNil(reader.errorText()));
        case av::ReadStatus::failed:
            return QStringLiteral("chunk reader failed: %1").arg(orNil(reader.errorText()));
        }
        if (m_abort || stale) {
            frames.clear();
            return std::nullopt;
        }
        if (overflow) {
            const int64_t measured = held / std::max<int64_t>(int64_t(frames.size()), 1);
            frames.clear();
            std::lock_guard lock(m_mutex);
            if (r.generation != m_generation)
                return std::nullopt;
            // Pictures larger than estimated shorten every run still to read; more of them
            // than the packets said (or than the nominal rate, without packet times) halve this
            // one. The runs planned after it are planned again.
            if (measured > m_plan.bytesPerFrame) {
                m_plan.bytesPerFrame = measured;
                m_runFrames = std::min(m_runFrames, framesThatFit(measured));
                m_runTicks =
                    std::min(m_runTicks, windowTicks(measured, m_plan.fps, m_plan.frameBudget));
            } else if (r.pictures) {
                m_runFrames = std::max<int64_t>(std::min(m_runFrames, *r.pictures) / 2, 1);
            } else {
                m_runTicks = std::max<int64_t>((r.to - r.from) / 2, 1);
            }
            ++m_generation;
            m_cover = r.to;
            m_nextIndex = r.index;
            m_planned = false;
            m_cv.notify_all();
            return std::nullopt;
        }
        kept = true;
        return std::nullopt;
    }

    Plan m_plan;
    int64_t m_cover; // the runs planned so far cover everything from here to the range's end
    const std::optional<av::AssetReader::PacketTimes> m_times;
    int64_t m_runFrames; // most pictures a run holds, by the packet times
    int64_t m_runTicks;  // most ticks a run spans, without them
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int64_t m_nextIndex = 0;  // of the next run to plan
    int64_t m_turn = 0;       // the run that keeps frames now, and is handed over next
    int64_t m_generation = 0; // a run too long for the budget plans the ones after it again
    bool m_planned = false;   // every run up to the range's start has been planned
    std::optional<std::vector<av::DecodedFrame>> m_ready;
    int64_t m_writerBytes = 0; // frames handed over (or ready to be) that the writer still holds
    int m_waitingForRoom = 0; // readers waiting for their turn or for room
    std::optional<QString> m_failure;
    bool m_done = false;
    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_failed{false};
    std::vector<std::thread> m_threads; // last: they start once everything above exists
};

} // namespace

namespace {

std::optional<Copy> render(const QUrl& source, double fromSeconds, double toSeconds,
                           const Options& options) {
    info(QStringLiteral("start: %1").arg(source.fileName()));

    std::unique_ptr<av::AssetReader> reader;
    if (source.isLocalFile())
        reader = av::AssetReader::open(source.toLocalFile());
    if (!reader) {
        error(QStringLiteral("failed to load asset duration"));
        return std::nullopt;
    }

    const double duration = reader->durationSeconds();
    // A range given as NaN has no extent at all.
    const double start = std::max(std::min(fromSeconds, duration), 0.0);
    const double end = std::max(std::min(toSeconds, duration), start);
    if (std::isnan(fromSeconds) || std::isnan(toSeconds) || !(end - start > 0)) {
        error(QStringLiteral("requested reverse range is empty"));
        return std::nullopt;
    }

    const std::optional<av::VideoTrackInfo> video = reader->video();
    if (!video) {
        error(QStringLiteral("source has no video track"));
        return std::nullopt;
    }
    const QSize size = video->size.isEmpty() ? kFallbackSize : video->size;
    const float fps = video->frameRate.value_or(kFallbackFrameRate);
    // An unknown or zero rate would leave the encoder without a target.
    const int64_t bitRate = video->bitRate > 0 ? video->bitRate : kFallbackBitRate;

    const QString outputPath =
        QDir(temporaryFolder())
            .filePath(QStringLiteral("quenlark-reversed-%1.mov")
                          .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
    std::unique_ptr<av::AssetWriter> writer = av::AssetWriter::create(outputPath);
    if (!writer) {
        error(QStringLiteral("failed to create AVAssetWriter"));
        return std::nullopt;
    }
    // Held frames are dropped one by one as they are written: each needs memory of its own to
    // go back to. Dropped pictures are decoded into again while the frames held, those the
    // decoders hold and those kept for them stay within the frame budget and the decoders' own.
    // More readers of the same file decode up to the next runs meanwhile; a file that does not
    // open again is read by the readers there are.
    std::vector<std::unique_ptr<av::AssetReader>> readers;
    readers.push_back(std::move(reader));
    while (readers.size() < size_t(kReaders)) {
        std::unique_ptr<av::AssetReader> another = av::AssetReader::open(source.toLocalFile());
        if (!another)
            break;
        readers.push_back(std::move(another));
    }
    const int decoderThreads = std::min(cores(), kDecoderThreads);
    const int64_t budget = std::max<int64_t>(options.frameMemoryBudget, 1);
    const int64_t pictureBytes = video->bytesPerFrame > 0
                                     ? video->bytesPerFrame
                                     : int64_t(size.width()) * size.height() * 4;
    // Each reader's frame in hand while it waits for its turn, and each decoder's own pictures.
    const int64_t decoderPictures =
        int64_t(readers.size()) * (1 + decoderThreads + kDecoderPictures);
    readers.front()->setVideoDecoding(decoderThreads, true,
                                      budget + decoderPictures * pictureBytes * 21 / 20);
    for (size_t i = 1; i < readers.size(); ++i)
        readers[i]->shareVideoDecoding(*readers.front());

    const int step = frameStep(fps);
    av::AssetWriter::VideoSettings settings;
    settings.width = size.width();
    settings.height = size.height();
    settings.averageBitRate = bitRate;
    settings.timescale = av::kTimescale;
    settings.frameDuration = step;
    settings.threads = std::min(cores(), kEncoderThreads);
    // The pictures are written as coded: the copy turns them as the source does, so a turned
    // clip plays upright reversed too.
    settings.rotation = video->rotation;
    if (!writer->addVideoInput(settings)) {
        error(QStringLiteral("writer rejected H.264 input"));
        return std::nullopt;
    }
    if (!writer->startWriting()) {
        error(QStringLiteral("writer.startWriting() failed: %1").arg(orNil(writer->errorText())));
        return std::nullopt;
    }

    Plan plan;
    plan.startTicks = av::ticksFromSeconds(start);
    plan.endTicks = std::max(av::ticksFromSeconds(end), plan.startTicks);
    // A range that runs to the end of the media takes every frame up to the end of the
    // stream: a file whose duration ends at its last frame's start would lose that frame.
    plan.toMediaEnd = end >= duration;
    plan.fps = fps;
    // The decoder's pictures are a little larger than their pixels: rows and planes aligned,
    // padding at the end.
    plan.bytesPerFrame = video->bytesPerFrame * 101 / 100;
    plan.frameBudget = budget;
    // The windows the range divides into for the log: 2 s each, shorter where 2 s of frames
    // would take more than two thirds of the budget. What is decoded at once is a run (above).
    const int64_t windowBudget = std::max<int64_t>(plan.frameBudget * 2 / 3, 1);
    const std::vector<Window> windows = chunk(
        plan.startTicks, plan.endTicks, windowTicks(plan.bytesPerFrame, plan.fps, windowBudget));
    info(QStringLiteral("chunked [%1..%2] into %3 windows")
             .arg(QString::asprintf("%f", start), QString::asprintf("%f", end))
             .arg(qint64(windows.size())));

    auto failInWindow = [&](const QString& line) {
        error(line);
        writer->cancelWriting();
        return std::nullopt;
    };

    int64_t frameIndex = 0;
    std::vector<av::AssetReader*> pipelineReaders;
    for (const std::unique_ptr<av::AssetReader>& r : readers)
        pipelineReaders.push_back(r.get());
    WindowPipeline pipeline(std::move(pipelineReaders), plan);
    while (std::optional<std::vector<av::DecodedFrame>> frames = pipeline.next()) {
        // Last frame first; each frame is released as soon as the encoder has it.
        while (!frames->empty() && !pipeline.hasFailed()) {
            if (!writer->append(frames->back(), frameIndex * step)) {
                pipeline.stop();
                return failInWindow(QStringLiteral("adaptor.append failed at frame %1: %2")
                                        .arg(frameIndex)
                                        .arg(orNil(writer->errorText())));
            }
            const int64_t bytes = frames->back().byteSize();
            frames->pop_back();
            pipeline.released(bytes);
            ++frameIndex;
        }
    }
    pipeline.stop();
    if (const std::optional<QString> failure = pipeline.failure())
        return failInWindow(*failure);

    info(QStringLiteral("wrote %1 frames at %2fps")
             .arg(frameIndex)
             .arg(QString::asprintf("%f", double(fps))));
    const av::AssetWriter::Status finished = writer->finishWriting();
    info(QStringLiteral("finishWriting status=%1, error=%2")
             .arg(int(finished))
             .arg(orNil(finished == av::AssetWriter::Status::completed ? QString()
                                                                       : writer->errorText())));
    if (finished != av::AssetWriter::Status::completed)
        return std::nullopt;
    info(QStringLiteral("wrote %1").arg(outputPath));
    const QUrl url = QUrl::fromLocalFile(outputPath);
    // The copy is what an export of the clip copies from: the export decision compares its
    // codec, size and layout with the other clips' files.
    try {
        SourceCopyKeys::record(url, av::copyKeysOf(av::Asset(url)));
    } catch (const std::exception&) {
        // Unknown keys: the decision trusts the fingerprint, and the copy checks again.
    }
    return Copy{url, double(frameIndex * step) / av::kTimescale};
}

} // namespace

std::optional<Copy> renderReversedMedia(const QUrl& source, double fromSeconds, double toSeconds,
                                        const Options& options) {
    try {
        return render(source, fromSeconds, toSeconds, options);
    } catch (const std::exception& e) {
        // The writer and the reading thread are gone by now, and with them any partial file.
        error(QStringLiteral("render failed: %1").arg(QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

int renderSlots(int cores, int64_t memoryBytes) {
    // Each render keeps most of kEncoderThreads busy; renders together take at most a quarter
    // of the memory.
    const int byCores = std::max(cores, 1) / (kEncoderThreads * 3 / 4);
    const int64_t byMemory = std::max<int64_t>(memoryBytes, 0) / 4 / kRenderMemory;
    return int(std::clamp<int64_t>(std::min<int64_t>(byCores, byMemory), 1, kMaxSlots));
}

QThreadPool& renderPool() {
    // Made once, owned by the application when there is one, so that quitting waits for the
    // renders still running rather than pulling the pool from under them.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool(QCoreApplication::instance());
        p->setMaxThreadCount(renderSlots(cores(), physicalMemory()));
        p->setObjectName(QStringLiteral("reversed renders"));
        return p;
    }();
    return *pool;
}

namespace {

// Names the kept copies. Changing what a copy holds for the same key needs a new version in
// the key, so that no copy written before is taken for one written after.
const QUuid kKeptCopyNamespace(QStringLiteral("68d2c03c-101e-44f2-8057-9a64544db689"));
constexpr char kKeptCopyVersion[] = "2"; // 2: the copy turns as its source does

// The kept copy at `path`, when it is one: it opens and has video.
std::optional<Copy> openKeptCopy(const QString& path) {
    if (!hasKeptCopy(path))
        return std::nullopt;
    const std::unique_ptr<av::AssetReader> reader = av::AssetReader::open(path);
    if (!reader || !reader->video() || !(reader->durationSeconds() > 0))
        return std::nullopt;
    return Copy{QUrl::fromLocalFile(path), reader->durationSeconds()};
}

std::optional<Copy> reuseOrRender(const QUrl& source, double fromSeconds, double toSeconds,
                                  const QString& keptPath, bool reuse) {
    const QByteArray kept = QFile::encodeName(keptPath);
    if (reuse && !keptPath.isEmpty()) {
        if (std::optional<Copy> copy = openKeptCopy(keptPath)) {
            // Used again now: the stale-file cleanup counts its age from here.
            ::utimensat(AT_FDCWD, kept.constData(), nullptr, AT_SYMLINK_NOFOLLOW);
            info(QStringLiteral("reused %1").arg(keptPath));
            return copy;
        }
        // What is there does not open as a copy: a new render stands in for it, under its own
        // name. The file is left alone; a clip of another window may still name it.
    }
    std::optional<Copy> copy = renderReversedMedia(source, fromSeconds, toSeconds);
    if (!copy || keptPath.isEmpty() || keptCopyPath(source, fromSeconds, toSeconds) != keptPath)
        return copy;
    // A second name, never over a file that is there: another render for the same range may
    // have been kept meanwhile, and a file of someone else's is never taken.
    const QByteArray written = QFile::encodeName(copy->url.toLocalFile());
    if (::link(written.constData(), kept.constData()) == 0) {
        ::unlink(written.constData());
        copy->url = QUrl::fromLocalFile(keptPath);
    }
    return copy;
}

} // namespace

QString keptCopyPath(const QUrl& source, double fromSeconds, double toSeconds) {
    if (!source.isLocalFile())
        return {};
    struct stat st {};
    if (::stat(QFile::encodeName(source.toLocalFile()).constData(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return {};
    // Exact bits of the range: a copy is only ever of the range asked for.
    const QByteArray key =
        QByteArray(kKeptCopyVersion) + '|' + QByteArray::number(quint64(st.st_dev)) + '|' +
        QByteArray::number(quint64(st.st_ino)) + '|' + QByteArray::number(qint64(st.st_size)) +
        '|' + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' +
        QByteArray::number(qint64(st.st_mtim.tv_nsec)) + '|' +
        QString::asprintf("%a|%a", fromSeconds, toSeconds).toLatin1();
    const QString id =
        QUuid::createUuidV5(kKeptCopyNamespace, key).toString(QUuid::WithoutBraces).toUpper();
    return QDir(temporaryFolder()).filePath(QStringLiteral("quenlark-reversed-%1.mov").arg(id));
}

bool hasKeptCopy(const QString& path) {
    struct stat st {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0 &&
           S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

QFuture<std::optional<Copy>> reversedCopyAsync(const QUrl& source, double fromSeconds,
                                               double toSeconds, const QString& keptPath,
                                               bool reuse) {
    return QtConcurrent::run(&renderPool(), [source, fromSeconds, toSeconds, keptPath, reuse] {
        try {
            return reuseOrRender(source, fromSeconds, toSeconds, keptPath, reuse);
        } catch (const std::exception& e) {
            error(QStringLiteral("render failed: %1").arg(QString::fromUtf8(e.what())));
            return std::optional<Copy>();
        }
    });
}

QFuture<std::optional<Copy>> renderReversedMediaAsync(const QUrl& source, double fromSeconds,
                                                      double toSeconds) {
    return QtConcurrent::run(&renderPool(), [source, fromSeconds, toSeconds] {
        return renderReversedMedia(source, fromSeconds, toSeconds);
    });
}

} // namespace ReversedRenderer
