// The media probe, the thumbnail and the filmstrip: the three ways clip data is read from
// media files. Each call opens its own Asset; nothing is cached between calls.
#include "model/clip_probe.h"
#include "model/clip.h"

#include "av/asset.h"
#include "av/image_generator.h"
#include "platform/error.h"

#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

namespace filmstrip {

namespace {
constexpr int kMinFrames = 3;
constexpr int kMaxFrames = 24;
constexpr double kSecondsPerFrame = 1.5;
} // namespace

int frameCount(double fullDurationSeconds) {
    if (!std::isfinite(fullDurationSeconds))
        return 0;
    // Clamp in floating point first: a huge duration must not overflow the conversion.
    const double slices = std::trunc(fullDurationSeconds / kSecondsPerFrame);
    return int(std::clamp(slices, double(kMinFrames), double(kMaxFrames)));
}

QList<double> frameTimes(double fullDurationSeconds) {
    const int count = frameCount(fullDurationSeconds);
    QList<double> times;
    times.reserve(count);
    for (int i = 0; i < count; ++i)
        times << fullDurationSeconds * (i + 0.5) / count;
    return times;
}

} // namespace filmstrip

namespace {

constexpr double kThumbnailSeconds = 0.1;
constexpr QSize kThumbnailSize(240, 140);
constexpr QSize kFilmstripFrameSize(160, 90);
constexpr double kFilmstripTolerance = 0.25;

ImageRef share(QImage image) {
    if (image.isNull())
        return {};
    return std::make_shared<const QImage>(std::move(image));
}

// The clip's one still image; none without video or when the frame cannot be made.
ImageRef generateThumbnail(av::Asset& asset, bool hasVideo) {
    if (!hasVideo)
        return {};
    av::ImageGenerator generator(asset);
    generator.setAppliesRotation(true);
    generator.setMaximumSize(kThumbnailSize);
    return share(generator.imageAt(kThumbnailSeconds));
}

QString fingerprintOf(const av::Asset& asset) {
    if (const av::AssetTrack* v = asset.firstTrack(av::MediaType::video))
        return QStringLiteral("v:%1:%2x%3")
            .arg(v->subtype)
            .arg(v->naturalSize.width())
            .arg(v->naturalSize.height());
    if (const av::AssetTrack* a = asset.firstTrack(av::MediaType::audio))
        return QStringLiteral("a:%1").arg(a->subtype);
    return QStringLiteral("unknown");
}

} // namespace

Clip Clip::probe(const QUrl& url, const std::optional<QByteArray>& bookmark, const QUuid& id) {
    Clip clip;
    clip.id = id;
    clip.url = url;
    clip.bookmark = bookmark;
    clip.displayName = url.fileName();
    clip.streamMask = StreamMask::both;
    clip.rateMultiplier = 1.0;

    av::Asset asset(url); // throws QuenError with the reason
    clip.fullDurationSeconds = asset.durationSeconds();
    const av::AssetTrack* video = asset.firstTrack(av::MediaType::video);
    clip.hasVideo = video != nullptr;
    clip.hasAudio = asset.firstTrack(av::MediaType::audio) != nullptr;
    clip.inSeconds = 0;
    clip.outSeconds = clip.fullDurationSeconds;
    clip.fingerprint = fingerprintOf(asset);
    if (video) {
        // The nominal rate is a single-precision figure in the model.
        clip.frameRate = double(float(video->nominalFrameRate));
        clip.naturalSize = QSizeF(video->naturalSize);
    } else {
        clip.frameRate = 0;
        clip.naturalSize = QSizeF(0, 0);
    }
    clip.thumbnail = generateThumbnail(asset, clip.hasVideo);
    return clip;
}

QFuture<Clip> Clip::load(const QUrl& url, const std::optional<QByteArray>& bookmark,
                         const QUuid& id) {
    return QtConcurrent::run(QThreadPool::globalInstance(),
                             [url, bookmark, id] { return probe(url, bookmark, id); });
}

QList<ImageRef> Clip::generateFilmstrip(const QUrl& url, double fullDurationSeconds) {
    const QList<double> times = filmstrip::frameTimes(fullDurationSeconds);
    if (times.isEmpty())
        return {};
    try {
        av::Asset asset(url);
        if (!asset.firstTrack(av::MediaType::video))
            return {};
        av::ImageGenerator generator(asset);
        generator.setAppliesRotation(true);
        generator.setMaximumSize(kFilmstripFrameSize);
        generator.setTolerance(kFilmstripTolerance, kFilmstripTolerance);
        QList<ImageRef> frames;
        for (double t : times)
            if (ImageRef frame = share(generator.imageAt(t)))
                frames << frame;
        return frames;
    } catch (const std::exception&) { // QuenError and allocation failures alike
        return {};
    }
}
