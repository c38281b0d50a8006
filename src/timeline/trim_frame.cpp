/*
 * Works out which file and time show what a clip plays at a trimmed edge, then decodes that frame
 * on the work pool. The caller gets the url and time from playedFrame and passes them to the
 * function that request() returns, which is grab unless setRequest installed another. A failed
 * decode comes back as an empty optional, so callers need no error path of their own.
 */
#include "timeline/trim_frame.h"

#include "av/asset.h"
#include "av/image_generator.h"
#include "platform/work_pool.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace TrimFrame {

TrimPreviewState playedFrame(const Clip& clip, double seconds) {
    if (!clip.isReversed)
        return {clip.url, seconds};
    if (clip.reversedURL)
        return {*clip.reversedURL, seconds};
    const double forwardOut = clip.forwardOutSeconds.value_or(clip.outSeconds);
    const double t = forwardOut - seconds;
    // Finiteness is tested first because std::max would hand a NaN back. With a forward out point
    // of 10, second 3 of the reversed clip is second 7 of the forward file.
    return {clip.url, std::isfinite(t) ? std::max(t, 0.0) : 0.0};
}

QFuture<std::optional<QImage>> grab(const QUrl& url, double seconds,
                                    std::function<bool()> stillWanted) {
    const double at = (std::isfinite(seconds) && seconds >= 0) ? seconds : 0.0;
    return QtConcurrent::run(workPool(), [url, at, stillWanted]() -> std::optional<QImage> {
        if (stillWanted && !stillWanted())
            return std::nullopt;
        try {
            av::Asset asset(url);
            if (!asset.firstTrack(av::MediaType::video))
                return std::nullopt;
            av::ImageGenerator generator(asset);
            generator.setAppliesRotation(true);
            generator.setMaximumSize(kMaxSize);
            generator.setTolerance(kTolerance, kTolerance);
            QImage image = generator.imageAt(at);
            if (image.isNull())
                return std::nullopt;
            return image;
        } catch (...) { // QuenError and allocation failures alike
            return std::nullopt;
        }
    });
}

namespace {
Request& installed() {
    static Request r;
    return r;
}
} // namespace

void setRequest(Request request) {
    installed() = std::move(request);
}

const Request& request() {
    static const Request fallback = [](const QUrl& url, double seconds,
                                       std::function<bool()> stillWanted) {
        return grab(url, seconds, std::move(stillWanted));
    };
    // An empty installed function tests false, so the fallback serves again.
    return installed() ? installed() : fallback;
}

} // namespace TrimFrame
