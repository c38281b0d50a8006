#include "media/reversed_renderer.h"

#include "av/asset_reader.h"
#include "av/asset_writer.h"
#include "av/composition.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUuid>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ReversedRenderer {

namespace {

Q_LOGGING_CATEGORY(lcReverse, "org.quenlark.Quenlark.reverse")

constexpr double kWindowSeconds = 2.0;
constexpr QSize kFallbackSize{1280, 720};
constexpr float kFallbackFrameRate = 30.0f;
constexpr int64_t kFallbackBitRate = 8'000'000;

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

} // namespace

std::optional<Copy> renderReversedMedia(const QUrl& source, double fromSeconds, double toSeconds,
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
        QDir(QDir::tempPath())
            .filePath(QStringLiteral("quenlark-reversed-%1.mov")
                          .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
    std::unique_ptr<av::AssetWriter> writer = av::AssetWriter::create(outputPath);
    if (!writer) {
        error(QStringLiteral("failed to create AVAssetWriter"));
        return std::nullopt;
    }
    const int step = frameStep(fps);
    av::AssetWriter::VideoSettings settings;
    settings.width = size.width();
    settings.height = size.height();
    settings.averageBitRate = bitRate;
    settings.timescale = av::kTimescale;
    settings.frameDuration = step;
    if (!writer->addVideoInput(settings)) {
        error(QStringLiteral("writer rejected H.264 input"));
        return std::nullopt;
    }
    if (!writer->startWriting()) {
        error(QStringLiteral("writer.startWriting() failed: %1").arg(orNil(writer->errorText())));
        return std::nullopt;
    }

    // Ascending windows over the range; processed from the last.
    const int64_t startTicks = av::ticksFromSeconds(start);
    const int64_t endTicks = std::max(av::ticksFromSeconds(end), startTicks);
    int64_t bytesPerFrame = video->bytesPerFrame;
    int64_t length = windowTicks(bytesPerFrame, fps, options.windowMemoryBudget);
    // A stack: the back is read next. It always tiles the part of the range not yet read.
    std::vector<Window> windows = chunk(startTicks, endTicks, length);
    info(QStringLiteral("chunked [%1..%2] into %3 windows")
             .arg(QString::asprintf("%f", start), QString::asprintf("%f", end))
             .arg(qint64(windows.size())));

    auto failInWindow = [&](const QString& line) {
        error(line);
        writer->cancelWriting();
        return std::nullopt;
    };

    // A range that runs to the end of the media takes every frame up to the end of the
    // stream: a file whose duration ends at its last frame's start would lose that frame.
    const bool toMediaEnd = end >= duration;
    int64_t frameIndex = 0;
    std::vector<av::DecodedFrame> frames;
    while (!windows.empty()) {
        const Window w = windows.back();
        windows.pop_back();
        frames.clear();
        int64_t held = 0;
        const bool splittable = w.end - w.start > 1;
        const int64_t readEnd = toMediaEnd && w.end == endTicks ? av::AssetReader::kToEnd : w.end;
        const av::ReadStatus status = reader->readVideo(
            w.start, readEnd, av::kTimescale, w.start == startTicks, [&](av::DecodedFrame&& frame) {
                held += frame.byteSize();
                frames.push_back(std::move(frame));
                return !(splittable && held > options.windowMemoryBudget);
            });
        switch (status) {
        case av::ReadStatus::completed:
            break;
        case av::ReadStatus::stopped: {
            // The window would hold more than the budget. Decoded pictures larger than
            // estimated shorten every window still to read; otherwise it is a burst above the
            // nominal rate, and the window is read as two halves, the later one first.
            const int64_t measured = held / std::max<int64_t>(int64_t(frames.size()), 1);
            frames.clear();
            if (measured > bytesPerFrame) {
                bytesPerFrame = measured;
                const int64_t shorter = windowTicks(bytesPerFrame, fps, options.windowMemoryBudget);
                if (shorter < length) {
                    length = shorter;
                    windows = chunk(startTicks, w.end, length);
                    continue;
                }
            }
            const int64_t mid = w.start + (w.end - w.start) / 2;
            windows.push_back({w.start, mid});
            windows.push_back({mid, w.end});
            continue;
        }
        case av::ReadStatus::noTrack:
        case av::ReadStatus::decoderUnavailable:
            return failInWindow(QStringLiteral("chunk reader create failed"));
        case av::ReadStatus::decoderRejected:
            return failInWindow(QStringLiteral("chunk reader rejected output"));
        case av::ReadStatus::seekFailed:
            return failInWindow(QStringLiteral("chunk reader.startReading failed: %1")
                                    .arg(orNil(reader->errorText())));
        case av::ReadStatus::failed:
            return failInWindow(
                QStringLiteral("chunk reader failed: %1").arg(orNil(reader->errorText())));
        }
        // Last frame first; each frame is released as soon as the encoder has it.
        while (!frames.empty()) {
            if (!writer->append(frames.back(), frameIndex * step)) {
                return failInWindow(QStringLiteral("adaptor.append failed at frame %1: %2")
                                        .arg(frameIndex)
                                        .arg(orNil(writer->errorText())));
            }
            frames.pop_back();
            ++frameIndex;
        }
    }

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
    return Copy{QUrl::fromLocalFile(outputPath), double(frameIndex * step) / av::kTimescale};
}

QFuture<std::optional<Copy>> renderReversedMediaAsync(const QUrl& source, double fromSeconds,
                                                      double toSeconds) {
    return QtConcurrent::run([source, fromSeconds, toSeconds] {
        return renderReversedMedia(source, fromSeconds, toSeconds);
    });
}

} // namespace ReversedRenderer
